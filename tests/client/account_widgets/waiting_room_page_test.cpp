/*
 * Tests the waiting room page: its browsing for computers nearby and its ways of passing on the
 * download link. Discovery is answered by hand, time moves only through the virtual clock, and the
 * save dialog and URL launcher are replaced, so a test picks each outcome. open() hands these to a
 * new page; the tests then click by key and read visible widgets, preferences, message bars, log
 * records or the clipboard. A saved consent must be in the preferences before open(), since the
 * page then browses at once.
 */
#include "kit/log/first_contact_telemetry.h"
#include "kit/one_shot.h"
#include "kit/preferences.h"
#include "services/diagnostics/diagnostics_send.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"
#include "support/widgets/widget_harness.h"
#include "widgets/account/waiting_room_page.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/links/url_opener.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace {

/// Browses the test answers one by one.
struct ScriptedDiscovery
{
    // Unanswered browses, oldest first. The queue and the waiting coroutine share each entry, so
    // either may let go of it first.
    std::deque<std::shared_ptr<OneShot<DiscoveryOutcome>>> pending;
    int browses = 0;

    std::function<QCoro::Task<DiscoveryOutcome>()> discover()
    {
        // The captured pointer is used only before the co_await. What runs after it touches only
        // locals in the coroutine frame, because a lambda's captures live in the closure object,
        // which may be gone by the time the browse resumes.
        return [this]() -> QCoro::Task<DiscoveryOutcome> {
            ++browses;
            auto answer = std::make_shared<OneShot<DiscoveryOutcome>>();
            pending.push_back(answer);
            // Stays suspended until answer() settles the entry, which is how a test keeps a browse
            // running while it advances the clock.
            DiscoveryOutcome outcome = co_await *answer;
            co_return outcome;
        };
    }
    void answer(DiscoveryOutcome outcome)
    {
        ASSERT_FALSE(pending.empty());
        auto next = pending.front();
        // Taken off the queue before it is settled, so anything that settling sets going finds
        // only the browses still open.
        pending.pop_front();
        next->settle(std::move(outcome));
        WidgetHarness::flush();
    }
};

DiscoveredHost host(const char *address, int port, const char *hostName, const char *eventName = nullptr)
{
    DiscoveredHost h;
    h.instanceName = QString::fromUtf8(hostName) + QStringLiteral("._tavolune._tcp.local.");
    h.address = QString::fromUtf8(address);
    h.port = port;
    h.hostName = QString::fromUtf8(hostName);
    // Without an event name the field keeps its default, the case in which the card falls back to
    // the host name.
    if (eventName)
        h.eventName = QString::fromUtf8(eventName);
    return h;
}

class FakeSaveDialog final : public DiagnosticsSaveDialog
{
public:
    // Stands for the user's choice: unset means the dialog was cancelled, a value is the file to
    // write.
    std::optional<QString> path;
    QStringList suggested;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName) override
    {
        suggested << suggestedName;
        std::optional<QString> copy = path;
        co_return copy;
    }
};

class WaitingRoomPageTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    VirtualClock clock;
    QTemporaryDir dir;
    // Members are built in declaration order: the preferences need the folder, the telemetry needs
    // the preferences and clock, and the links need the save dialog. Keep that order when adding
    // fields.
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    FirstContactTelemetry telemetry{prefs, clock};
    ScriptedDiscovery discovery;
    FakeSaveDialog saveDialog;
    DesktopWaitingRoomLinks links{saveDialog, QStringLiteral("https://tavolune.example/get")};
    WidgetHarness harness;
    QPointer<WaitingRoomPage> page;
    QStringList picked;
    int findComputer = 0;
    UrlOpener::Launcher previousLauncher;
    QList<QUrl> launched;
    bool launcherAnswers = true;

    void SetUp() override
    {
        // The launcher is global and this one captures the fixture, so the former one is kept and
        // put back in TearDown; otherwise later tests would call into a destroyed object.
        previousLauncher = UrlOpener::setLauncher([this](const QUrl &url) {
            launched << url;
            return launcherAnswers;
        });
    }
    void TearDown() override { UrlOpener::setLauncher(previousLauncher); }

    void open()
    {
        auto *host = new QWidget;
        auto *column = new QVBoxLayout(host);
        column->setContentsMargins(0, 0, 0, 0);
        // Sits on the page's parent, so that snack() finds it by looking up from the page.
        new OverlayLayer(host, clock);
        WaitingRoomOptions options;
        options.onHostPicked = [this](QString address) -> QCoro::Task<> {
            picked << address;
            co_return;
        };
        options.onFindComputer = [this] { ++findComputer; };
        WaitingRoomServices services;
        // The services are passed as plain pointers to fixture members, which must outlive the
        // page.
        services.clock = &clock;
        services.preferences = &prefs;
        services.telemetry = &telemetry;
        services.links = &links;
        services.discover = discovery.discover();
        page = new WaitingRoomPage(std::move(options), std::move(services));
        column->addWidget(page);
        harness.show(host, QSize(480, 900));
        WidgetHarness::flush();
    }
    bool shows(const char *key) { return harness.shows(QString::fromUtf8(key)); }
    void click(const char *key) { harness.click(harness.find(QString::fromUtf8(key))); }
    QString snack()
    {
        // Gives an empty string when there is no layer or no bar, so comparing with "" checks that
        // no message is showing.
        auto *layer = nearestOverlayLayer(page);
        return layer && layer->currentBar() ? layer->currentBar()->text() : QString();
    }
    bool marked(FirstContactStage stage)
    {
        // Markers may be written after the event, so the telemetry queue is drained before
        // reading. A missing marker counts as not reached.
        waitUntil([&] { return telemetry.pending() == 0; });
        return prefs.getBool(firstContactMarkerKey(stage)).value_or(false);
    }
};

TEST_F(WaitingRoomPageTest, FirstVisitBrowsesOnlyAfterConsentThenFindOpensThePicker)
{
    open();
    EXPECT_TRUE(marked(FirstContactStage::WaitingRoom));
    EXPECT_FALSE(shows("waiting-room-searching"));
    EXPECT_TRUE(shows("waiting-room-find-reason"));
    // Three of the 30-second periods pass, so a timer running without consent would show up as a
    // browse.
    clock.advance(90s);
    EXPECT_EQ(discovery.browses, 0);

    click("waiting-room-find");
    EXPECT_EQ(discovery.browses, 1);
    EXPECT_EQ(prefs.getBool(WaitingRoomPage::kBrowseOkKey), true);
    EXPECT_TRUE(shows("waiting-room-searching"));
    EXPECT_FALSE(shows("waiting-room-find-reason"));
    EXPECT_EQ(findComputer, 0);
    // An outcome with neither hosts nor failure is the "no computer" case, distinct from a failed
    // browse.
    discovery.answer({});
    EXPECT_TRUE(shows("waiting-room-no-computer"));

    // The same button now acts differently: consent is already given, so it opens the picker and
    // starts no further browse.
    click("waiting-room-find");
    EXPECT_EQ(findComputer, 1);
    EXPECT_EQ(discovery.browses, 1);
}

TEST_F(WaitingRoomPageTest, SavedConsentBrowsesAtOnceAndEvery30sSkippingATickWhileBusy)
{
    prefs.setBool(WaitingRoomPage::kBrowseOkKey, true);
    open();
    EXPECT_EQ(discovery.browses, 1);
    EXPECT_TRUE(shows("waiting-room-searching"));
    clock.advance(30s); // the first browse still runs: the tick is skipped
    EXPECT_EQ(discovery.browses, 1);
    DiscoveryOutcome failed;
    failed.failure = DiscoveryFailure{DiscoveryFailureKind::BrowseFailed, QStringLiteral("daemon gone")};
    discovery.answer(failed);
    EXPECT_TRUE(shows("waiting-room-browse-failed"));
    // The tick at 30 seconds was skipped and the first browse has been answered since, so the tick
    // at 60 seconds starts browse number two.
    clock.advance(30s);
    EXPECT_EQ(discovery.browses, 2);
    EXPECT_TRUE(shows("waiting-room-browse-failed")) << "a repeated browse keeps the last line";
    DiscoveryOutcome found;
    found.hosts = {host("192.168.1.5", 6789, "Studio", "Friday"), host("192.168.1.9", 6790, "Den")};
    discovery.answer(found);
    ASSERT_TRUE(shows("waiting-room-found"));
    EXPECT_FALSE(shows("waiting-room-browse-failed"));
    // Cards are keyed by address and port, the same text the pick callback receives.
    QWidget *friday = harness.find(QStringLiteral("waiting-room-host-192.168.1.5:6789"));
    QWidget *den = harness.find(QStringLiteral("waiting-room-host-192.168.1.9:6790"));
    ASSERT_TRUE(friday && den);
    auto labels = [](QWidget *card) {
        QStringList out;
        for (QLabel *l : card->findChildren<QLabel *>())
            out << l->text();
        return out;
    };
    EXPECT_TRUE(labels(friday).contains("Friday"));
    EXPECT_TRUE(labels(den).contains("Den")) << "without an event name the host name is shown";
    harness.click(den);
    EXPECT_EQ(picked, QStringList{"192.168.1.9:6790"});
}

TEST_F(WaitingRoomPageTest, AGonePageDropsItsBrowseAndStopsTheTimer)
{
    prefs.setBool(WaitingRoomPage::kBrowseOkKey, true);
    open();
    ASSERT_EQ(discovery.browses, 1);
    delete page.data();
    // Settles a browse whose page is already deleted; resuming it must not reach the page.
    discovery.answer({});
    clock.advance(90s);
    EXPECT_EQ(discovery.browses, 1);
}

TEST_F(WaitingRoomPageTest, MailtoNamesNoRecipientAndEncodesSubjectAndBody)
{
    // Colon and slashes in the address become %3A and %2F, so characters of the link cannot be
    // taken for parts of the mailto query.
    EXPECT_EQ(waitingRoomMailto(QStringLiteral("https://tavolune.example/get")),
              "mailto:?subject=Your%20Tavolune%20download%20link&body=https%3A%2F%2Ftavolune.example%2Fget");
    EXPECT_EQ(waitingRoomShownAddress(QStringLiteral("https://tavolune.example/get")), "tavolune.example/get");
    EXPECT_TRUE(waitingRoomDownloadAddress().endsWith(QStringLiteral("/get")));
}

TEST_F(WaitingRoomPageTest, EmailOpensTheMailtoOrSaysToCopy)
{
    open();
    click("waiting-room-email");
    ASSERT_EQ(launched.size(), 1);
    // The default text form of a QUrl decodes escapes such as %20, so the fully encoded form is
    // needed to compare with the mailto string.
    EXPECT_EQ(launched.front().toString(QUrl::FullyEncoded), waitingRoomMailto());
    EXPECT_EQ(snack(), "");
    launcherAnswers = false;
    click("waiting-room-email");
    EXPECT_EQ(snack(), "Couldn't open a mail app. Copy the link instead.");
}

TEST_F(WaitingRoomPageTest, ShareSavesTheAddressOrSaysToCopyAndIsRecordedEitherWay)
{
    open();
    // cancelled: nothing
    click("waiting-room-share");
    // The name is recorded even though no path was chosen: the dialog was asked, then cancelled,
    // and cancelling shows no message.
    EXPECT_EQ(saveDialog.suggested, QStringList{"Your Tavolune download link.txt"});
    EXPECT_EQ(snack(), "");
    EXPECT_TRUE(marked(FirstContactStage::ShareTapped));

    saveDialog.path = dir.filePath(QStringLiteral("link.txt"));
    click("waiting-room-share");
    QFile saved(*saveDialog.path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The file holds the bare address, with no line break at the end.
    EXPECT_EQ(saved.readAll(), "https://tavolune.example/get");

    // The parent folder does not exist, so the file cannot be opened for writing and the failure
    // message is due.
    saveDialog.path = dir.filePath(QStringLiteral("no-such-folder/link.txt"));
    click("waiting-room-share");
    EXPECT_EQ(snack(), "Couldn't share the link. Copy it instead.");
    // Other records may share this log name, so one matching summary among them is enough.
    bool logged = false;
    for (const auto &r : logs.records("waiting-room"))
        logged |= jsonQString(r, "summary") == QStringLiteral("share failed");
    EXPECT_TRUE(logged);
}

TEST_F(WaitingRoomPageTest, CopyPutsTheAddressOnTheClipboard)
{
    open();
    click("waiting-room-copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://tavolune.example/get");
    EXPECT_EQ(snack(), "Link copied.");
}

} // namespace
