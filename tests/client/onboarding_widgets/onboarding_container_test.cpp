/*
 * Drives the onboarding container through a real link on a fake transport. A test opens the
 * container with first-run or settings inputs, answers its requests or pushes progress frames by
 * hand, then checks the screen, the frames sent and the callbacks recorded in `events`. The cases
 * run from the status sync on opening, through reconnects and the first mix, to what happens once
 * the container is deleted. Screen waits use a virtual clock, so they end when a test advances it.
 */
#include "client/mix_widgets/mix_widget_fixture.h"
#include "kit/fatal_handler.h"
#include "kit/one_shot.h"
#include "main/library_wiring.h"
#include "state/deck/mix_start_intent.h"
#include "state/library/playlist_store.h"
#include "state/library/scan_library_store.h"
#include "state/onboarding/onboarding_addresses.h"
#include "support/widgets/first_pack_fakes.h"
#include "widgets/onboarding/onboarding_container.h"
#include "widgets/onboarding/onboarding_wizard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

/// The container over the real link on a fake connection; its own clock for the screen's waits.
class OnboardingContainerTest : public MixWidgetTest
{
protected:
    OnboardingContainerTest() { transport = connectLink(); }

    // The stores are pointers to members of the fixture, so a container must not outlive the test.
    // Without a MixStore it has no connection status to follow.
    OnboardingContainerContext context(bool withMixStore = true)
    {
        OnboardingContainerContext c;
        c.link = &link;
        c.clock = &screenClock;
        c.stores = t.stores();
        if (!withMixStore)
            c.stores.mixStore = nullptr;
        c.stores.playlists = &playlists;
        c.stores.firstPack = &packFactory;
        return c;
    }
    // Each callback adds its name to `events`, which lets a test check the order of calls as well
    // as the calls themselves.
    OnboardingContainerInputs firstRun()
    {
        OnboardingContainerInputs in;
        in.onDone = [this] { events << QStringLiteral("done"); };
        in.onFirstRunComplete = [this]() -> QCoro::Task<> {
            // Logged before the possible throw, so a refused write still shows as an attempt.
            events << QStringLiteral("firstRunComplete");
            if (flagWriteFails)
                throw std::runtime_error("the preferences store refused the write");
            co_return;
        };
        in.onHandOff = [this] { events << QStringLiteral("handOff"); };
        in.showSummary = true;
        return in;
    }
    // Leaves out the first-run and hand-off callbacks and the summary switch; that absence is what
    // sets this mode apart.
    OnboardingContainerInputs fromSettings()
    {
        OnboardingContainerInputs in;
        in.onDone = [this] { events << QStringLiteral("done"); };
        return in;
    }
    OnboardingContainer *open(OnboardingContainerInputs in, OnboardingContainerContext c)
    {
        // `container` follows the newest one. A test that opens several in turn deletes each
        // before the next, as the link holds one scan store at a time.
        container = new OnboardingContainer(std::move(in), std::move(c));
        showInWindow(container);
        return container;
    }
    OnboardingContainer *open(OnboardingContainerInputs in) { return open(std::move(in), context()); }

    void answer(const std::string &action, std::string_view fields) { reply(transport, action, object(fields)); }
    void push(std::string_view fields)
    {
        json::object frame = object(fields);
        // The fixed id equals the one in `kRunning`, so the pushes belong to the scan that the
        // status reply announced.
        frame["event"] = "scan_progress";
        frame["progress_event_id"] = "scan-1";
        transport->receive(frame);
        WidgetHarness::flush();
    }
    void reconnect()
    {
        // A reconnect is played through the MixStore's status alone: the transport stays the same
        // and no handshake is repeated. The step through Reconnecting is needed to make Connected
        // a change.
        t.mixStore().setWsStatus(LinkStatus::Reconnecting);
        t.mixStore().setWsStatus(LinkStatus::Connected);
        WidgetHarness::flush();
    }
    [[nodiscard]] ScanStage screen() const { return container->wizard()->screenStage(); }
    [[nodiscard]] size_t sent(const std::string &action) const { return transport->sentFrames(action).size(); }

    FakeLinkTransport *transport = nullptr;
    VirtualClock screenClock;
    // The link is looked up through the lambda at the time of a call.
    PlaylistStore playlists{t.hostScope(), t.clock(), playlistCallsOver([this] { return &link; })};
    FakeFirstPackFactory fakePacks;
    // Built from `fakePacks`, so it must stay below it.
    FirstPackFactory packFactory = fakePacks.factory();
    QStringList events;
    bool flagWriteFails = false;
    // Becomes null when the container is deleted, so no stale pointer is left between rounds.
    QPointer<OnboardingContainer> container;
};

// Running and without a summary: this reply takes a container to the scanning screen.
const char *kRunning = R"({"status":"success","running":true,"progress_event_id":"scan-1"})";
const char *kFinishedEarlier =
    R"({"status":"success","running":false,"summary":{"status":"success","scanned":30,"localized":30,"ready_to_mix":30}})";

} // namespace

TEST(OnboardingAddresses, LocalFilesystemAndTheFolderAReplyNames)
{
    const struct
    {
        const char *url;
        // `false` means that the engine's files are on another machine. An empty value leaves the
        // question open, which is the result for loopback in its various spellings, in capitals
        // too, and for an empty address.
        std::optional<bool> local;
    } urls[] = {
        {"ws://192.168.1.20:6789", false}, {"ws://localhost:6789", std::nullopt}, {"ws://127.0.0.1:6789", std::nullopt},
        {"ws://[::1]:6789", std::nullopt},  {"", std::nullopt},                    {"ws://LOCALHOST:1", std::nullopt},
        {"ws://engine.lan:6789", false},
    };
    for (const auto &u : urls) {
        SCOPED_TRACE(u.url);
        EXPECT_EQ(localFilesystemForServerUrl(QString::fromUtf8(u.url)), u.local);
    }
    const struct
    {
        const char *reply;
        // The order is `directory`, then `resume.directory`, then `library_resume_directory`. A
        // blank string counts as missing, and so does a value of the wrong type: with
        // "resume":"/b" there is no object to look into, so "/c" is taken, and a numeric directory
        // yields nothing.
        std::optional<QString> folder;
    } replies[] = {
        {R"({"directory":"/a","resume":{"directory":"/b"}})", QStringLiteral("/a")},
        {R"({"directory":"  ","resume":{"directory":"/b"}})", QStringLiteral("/b")},
        {R"({"resume":"/b","library_resume_directory":"/c"})", QStringLiteral("/c")},
        {R"({"directory":5})", std::nullopt},
    };
    for (const auto &r : replies) {
        SCOPED_TRACE(r.reply);
        EXPECT_EQ(scanStatusDirectory(boost::json::parse(r.reply).as_object()), r.folder);
    }
}

TEST_F(OnboardingContainerTest, OpeningMidScanReachesScanningWithoutAClick)
{
    open(firstRun());
    // Opening the container registers its store with the link, which is how progress pushes reach
    // it.
    EXPECT_EQ(link.scanLibraryStore(), &container->store());
    EXPECT_EQ(sent("get_engine_capabilities"), 1u);
    // The pending folder fills the path before the scan status is known, so the two replies can be
    // handled independently.
    answer("get_engine_capabilities", R"({"status":"success","library_resume_pending":true,"library_resume_directory":"/m"})");
    EXPECT_EQ(container->wizard()->path(), QStringLiteral("/m"));
    answer("get_scan_status", kRunning);
    EXPECT_EQ(screen(), ScanStage::Scanning);
}

TEST_F(OnboardingContainerTest, OnlyTheFirstRunShowsAnEarlierSummary)
{
    const struct
    {
        const char *name;
        bool firstRunMode;
        ScanStage screen;
    } cases[] = {{"first run", true, ScanStage::Completed}, {"from the settings", false, ScanStage::Idle}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds share one transport, so the frames of the previous container are cleared
        // first.
        transport->sent.clear();
        open(c.firstRunMode ? firstRun() : fromSettings());
        answer("get_scan_status", kFinishedEarlier);
        EXPECT_EQ(screen(), c.screen);
        delete container;
    }
}

TEST_F(OnboardingContainerTest, AReconnectMidScanReSyncsTheStatus)
{
    const struct
    {
        const char *name;
        const char *reply;
        ScanStage screen;
        // Set just for the row that ends on the error screen; the other rows have no body text to
        // compare.
        const char *body;
    } cases[] = {
        {"interrupted", R"({"status":"success","running":false})", ScanStage::Error,
         "The scan was interrupted. Scan the same folder again to pick up where it left off."},
        {"finished meanwhile", kFinishedEarlier, ScanStage::Completed, nullptr},
        {"still running", kRunning, ScanStage::Scanning, nullptr},
        {"refused", R"({"status":"error","message":"busy"})", ScanStage::Scanning, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport->sent.clear();
        open(firstRun());
        answer("get_scan_status", kRunning);
        ASSERT_EQ(screen(), ScanStage::Scanning);
        reconnect();
        // The first request came from opening the container, the second from the reconnect.
        ASSERT_EQ(sent("get_scan_status"), 2u);
        // Not running and without a summary means the scan was cut off, while a summary means it
        // finished during the gap. An error reply says nothing about the scan, so the screen has
        // to stay as it was.
        answer("get_scan_status", c.reply);
        EXPECT_EQ(screen(), c.screen);
        if (c.body) {
            EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("onboarding-error-body"))->text(), QString::fromUtf8(c.body));
        }
        delete container;
    }
}

TEST_F(OnboardingContainerTest, AReconnectOutsideAScanSendsNothing)
{
    const struct
    {
        const char *name;
        const char *status;
    } cases[] = {
        {"idle", R"({"status":"success","running":false})"},
        {"completed", kFinishedEarlier},
        {"failed", R"({"status":"success","running":false,"summary":{"status":"error","message":"boom"}})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport->sent.clear();
        open(firstRun());
        answer("get_scan_status", c.status);
        // Counts frames of every kind, so a reconnect that sent some other request would fail as
        // well.
        const size_t before = transport->sent.size();
        reconnect();
        EXPECT_EQ(transport->sent.size(), before);
        delete container;
    }
}

TEST_F(OnboardingContainerTest, EnrichmentAsksOnceMoreWhileTheEngineStillRuns)
{
    open(fromSettings());
    answer("get_scan_status", R"({"status":"success","running":false})");
    push(R"({"stage":"started","total":3})");
    push(R"({"stage":"completed","scanned":3,"localized":3})");
    // One request from opening and one prompted by the completed push, which carries the counts
    // but no list of failed files.
    ASSERT_EQ(sent("get_scan_status"), 2u);
    answer("get_scan_status", R"({"status":"success","running":true,"progress_event_id":"scan-1"})");
    // The repeat is due 500 ms after a reply that still says running: at 499 ms the count stays at
    // 2, one more millisecond makes it 3.
    screenClock.advance(499ms);
    WidgetHarness::flush();
    EXPECT_EQ(sent("get_scan_status"), 2u);
    screenClock.advance(1ms);
    WidgetHarness::flush();
    ASSERT_EQ(sent("get_scan_status"), 3u);
    answer("get_scan_status", R"({"status":"success","running":false,"summary":{"status":"success","scanned":3,
        "localized":3,"analyze_errors":[{"file":"bad.mp3","error":"KeyError: x"}]}})");
    // The late summary is the source of this failure, so the store must take it in although the
    // scan already counted as completed.
    EXPECT_EQ(container->store().progress().fileFailures.size(), 1u);
    // Only once per scan.
    push(R"({"stage":"backfill_completed","localized":1})");
    EXPECT_EQ(sent("get_scan_status"), 3u);
}

TEST_F(OnboardingContainerTest, WithoutAMixStoreItRunsButNeverReSyncs)
{
    // The capture has to exist before the container opens, because the notice is logged during
    // opening.
    AppLogCapture log;
    open(fromSettings(), context(false));
    const auto lines = log.records("onboarding");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().at("summary"), "no MixStore above this container — the reconnect scan re-sync is inactive "
                                           "(test harness?)");
    answer("get_scan_status", kRunning);
    reconnect();
    // The one request is from opening; the status change made by reconnect() has no listener here.
    EXPECT_EQ(sent("get_scan_status"), 1u);
}

TEST_F(OnboardingContainerTest, RepliesAfterTheContainerWentTouchNothing)
{
    open(firstRun());
    delete container;
    // Deleting the container takes its store off the link, which itself lives on.
    EXPECT_EQ(link.scanLibraryStore(), nullptr);
    // These answer requests that went out before the deletion, so their handlers may still be
    // waiting. Getting through them without a crash is the check.
    answer("get_scan_status", kRunning);
    answer("get_engine_capabilities", R"({"status":"success","library_resume_directory":"/m"})");
    push(R"({"stage":"started","total":3})");
    SUCCEED();
}

TEST_F(OnboardingContainerTest, AFailedSelectionStartsNoMix)
{
    open(firstRun());
    answer("get_scan_status", kFinishedEarlier);
    ui.click(ui.findAs<QPushButton>(QStringLiteral("onboarding-mix-my-music")));
    // One failed reply is enough: the chain stops there, so neither the second selection nor the
    // start request is answered in this test.
    answer("set_playlists", R"({"status":"error"})");
    EXPECT_EQ(barText(), QStringLiteral("Couldn't use Everything for the mix. Try again."));
    EXPECT_EQ(barKey(), QStringLiteral("onboarding-mix-start-error"));
    EXPECT_EQ(sent("start_mix"), 0u);
    // The busy state has to be cleared on failure too, or the wizard would stay stuck in starting
    // and the advised retry would not be possible.
    EXPECT_FALSE(container->wizard()->startingMix());
}

TEST_F(OnboardingContainerTest, TheFirstMixCompletesTheFirstRunBeforeHandingOff)
{
    open(firstRun());
    answer("get_scan_status", kFinishedEarlier);
    ui.click(ui.findAs<QPushButton>(QStringLiteral("onboarding-mix-my-music")));
    answer("set_playlists", R"({"status":"success","applied":true})");
    answer("set_playlists", R"({"status":"success","applied":true})");
    // The start request goes out after both selections are confirmed, and exactly once.
    ASSERT_EQ(sent("start_mix"), 1u);
    const json::object start = transport->sentFrames("start_mix").back();
    EXPECT_EQ(start.at("main_playlists"), json::array{});
    EXPECT_EQ(start.at("vocal_playlists"), json::array{});
    answer("start_mix", R"({"status":"success"})");
    // Completion is recorded first, so that leaving the wizard can't happen with the first run
    // still marked as open.
    EXPECT_EQ(events, (QStringList{"firstRunComplete", "handOff"}));
    EXPECT_EQ(barText(), QStringLiteral("Your mix starts playing once its first sections are built."));
}

TEST_F(OnboardingContainerTest, ASupersededPlayWaitEndsTheRunCancelled)
{
    auto waits = std::make_shared<std::vector<std::shared_ptr<OneShot<bool>>>>();
    MixStartIntent intent(t.mixStatus());
    MixStartLinkCalls calls;
    // Each play call waits on a OneShot of its own, kept in `waits`, so the test decides when it
    // ends and with which result.
    calls.playWhenMixReady = [waits](PlayWhenReadyAsk) -> QCoro::Task<bool> {
        auto shot = std::make_shared<OneShot<bool>>();
        waits->push_back(shot);
        co_return co_await *shot;
    };
    intent.setLinkCalls(std::move(calls));
    OnboardingContainerContext c = context();
    c.stores.mixStartIntent = &intent;
    open(firstRun(), c);
    auto result = std::make_shared<std::optional<bool>>();
    // The container and the result are passed as parameters rather than captured: this closure is
    // a temporary that is gone after the statement, while the coroutine keeps running and would
    // read dangling captures.
    [](QPointer<OnboardingContainer> self, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        *out = co_await self->startFirstMix();
    }(container, result);
    answer("set_playlists", R"({"status":"success","applied":true})");
    answer("set_playlists", R"({"status":"success","applied":true})");
    answer("start_mix", R"({"status":"success"})");
    ASSERT_EQ(waits->size(), 1u);
    // The deck asks for the same wait: the onboarding's run is superseded.
    [](MixStartIntent *i) -> QCoro::Task<> { co_await i->playWhenBuilt(); }(&intent);
    waits->front()->settle(false);
    WidgetHarness::flush();
    // The wait ended with false, just as an unsuccessful one would. Since a newer wait replaced
    // it, the run must still report true and show no time-out message.
    EXPECT_EQ(*result, true);
    EXPECT_NE(barKey(), QStringLiteral("onboarding-mix-play-timeout"));
    // Ends the second wait as well, so that its coroutine finishes while `intent` is still in
    // scope.
    waits->back()->settle(false);
    WidgetHarness::flush();
}

TEST_F(OnboardingContainerTest, FromTheSettingsNoPlayMixAndNoPackOffer)
{
    open(fromSettings());
    // The context does offer a factory, so zero shows that this mode makes no use of it.
    EXPECT_EQ(fakePacks.made, 0);
    EXPECT_EQ(container->firstPack(), nullptr);
    answer("get_scan_status", R"({"status":"success","running":false})");
    push(R"({"stage":"started","total":30})");
    push(R"({"stage":"completed","scanned":30,"localized":30})");
    EXPECT_FALSE(ui.shows(QStringLiteral("onboarding-mix-my-music")));
    ui.click(ui.findAs<QPushButton>(QStringLiteral("onboarding-done")));
    EXPECT_EQ(events, QStringList{QStringLiteral("done")});
}

TEST_F(OnboardingContainerTest, TheFirstRunMakesAPackControllerAndDisposesIt)
{
    open(firstRun());
    ASSERT_EQ(fakePacks.made, 1);
    QPointer<FakeFirstPackController> pack = fakePacks.last;
    EXPECT_GE(pack->attachCalls, 1);
    pack->setEngaged(true);
    // Confirms that the pack counts as engaged first; otherwise the check after the deletion would
    // pass without any disposal.
    EXPECT_TRUE(FirstPackController::anyEngaged());
    delete container;
    EXPECT_FALSE(FirstPackController::anyEngaged());
}

TEST_F(OnboardingContainerTest, AFailedFlagWriteKeepsTheWizard)
{
    std::vector<FatalReport> reports;
    // The sink refers to the local `reports`, so the previous one is put back before this test
    // returns.
    auto previous = FatalHandler::setSink([&](const FatalReport &r) { reports.push_back(r); });
    flagWriteFails = true;
    open(firstRun());
    answer("get_scan_status", R"({"status":"success","running":false})");
    ui.click(ui.findAs<QPushButton>(QStringLiteral("onboarding-skip")));
    FatalHandler::setSink(std::move(previous));
    // "done" is missing because the failed write has to stop the exit.
    EXPECT_EQ(events, QStringList{QStringLiteral("firstRunComplete")});
    // The exception is not swallowed: it reaches the fatal handler, and just once.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(screen(), ScanStage::Idle);
}

TEST_F(OnboardingContainerTest, ScanLibrarySendsTheFolderWithoutWaiting)
{
    QTemporaryDir music;
    open(firstRun());
    answer("get_scan_status", R"({"status":"success","running":false})");
    // The engine runs elsewhere here (engine.lan): the path is typed.
    auto *field = ui.findAs<QLineEdit>(QStringLiteral("onboarding-path-field"));
    ASSERT_NE(field, nullptr);
    field->setText(music.path());
    // setText() emits textChanged but not textEdited, which Qt keeps for edits by the user, so
    // typing has to be signalled by hand.
    emit field->textEdited(music.path());
    WidgetHarness::flush();
    ui.click(ui.findAs<QPushButton>(QStringLiteral("onboarding-scan-button")));
    ASSERT_EQ(sent("scan_and_match_library"), 1u);
    const json::object frame = transport->sentFrames("scan_and_match_library").back();
    EXPECT_EQ(frame.at("directory"), json::value(music.path().toStdString()));
    EXPECT_EQ(frame.at("wait"), json::value(false));
    // The screen changes although the request has not been answered yet.
    EXPECT_EQ(screen(), ScanStage::Scanning);
}
