/*
 * Drives a real starter-pack controller over PackRig's fakes and virtual time, from choosing a
 * pack to starting the first mix, and checks the panel that shows it. A test first scripts what
 * the host or pack service will answer, then calls refresh() so the host store reads it, then asks
 * the controller. To look at a step midway, a test parks the flow on a OneShot gate, waits for the
 * step with drainUntil, and settles the gate to let it go on. The last test swaps in a controller
 * whose sign-in action is scripted too.
 */
#include "client/tutorial/first_pack_rig.h"
// After the pack fakes: their digests are the byte ones.
#include "client/account/account_fakes.h"

#include "models/packs/collections_index.h"
#include "support/widgets/widget_harness.h"
#include "widgets/tutorial/first_pack_panel.h"

#include <QLabel>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

// An index entry whose title equals its id and whose single version is 1. Without retainUntil the
// version stays live; with it, the version counts as retired from that moment.
CollectionEntry pack(const char *id, std::optional<WallTime> retainUntil = std::nullopt)
{
    CollectionEntry e;
    e.id = QString::fromLatin1(id);
    e.title = e.id;
    e.currentVersion = 1;
    e.versions.push_back(CollectionVersionRow{1, QString(), 1000, 1, retainUntil});
    return e;
}

// Checks the order of choice without a controller: the index's own offer if it is live, then the
// pack called "starter", then the first live entry, else nothing.
TEST(StarterPack, PicksTheOfferedThenStarterThenFirstLivePack)
{
    const WallTime now(std::chrono::seconds(1'700'000'000));
    // Equal to now rather than before it, so the cases pin the boundary: a pack is already out at
    // the instant its time is reached.
    const auto retired = std::optional<WallTime>(now);
    const auto index = [](std::vector<CollectionEntry> packs, std::optional<QString> offerFirst) {
        CollectionsIndex i;
        i.collections = std::move(packs);
        i.offerFirst = std::move(offerFirst);
        return std::optional<CollectionsIndex>(i);
    };
    struct Case
    {
        const char *name;
        std::optional<CollectionsIndex> index;
        std::optional<QString> starter;
    };
    // In the second retired-offer case "a" has run out and there is no "starter", so the choice
    // falls to "c". An offer of "zzz" matches no entry and is passed over the same way, which
    // leaves "a". When everything has run out, even "starter" is not picked.
    const Case cases[] = {
        {"no index", std::nullopt, std::nullopt},
        {"offered first", index({pack("a"), pack("starter"), pack("b")}, QStringLiteral("b")), QStringLiteral("b")},
        {"offered one retired, starter next", index({pack("a"), pack("starter"), pack("b", retired)}, QStringLiteral("b")),
         QStringLiteral("starter")},
        {"offered one retired, no starter", index({pack("a", retired), pack("c")}, QStringLiteral("a")),
         QStringLiteral("c")},
        {"offered one unknown", index({pack("a")}, QStringLiteral("zzz")), QStringLiteral("a")},
        {"all retired", index({pack("a", retired), pack("starter", retired)}, std::nullopt), std::nullopt},
    };
    for (const Case &c : cases) {
        // Every row fails on the same line, so the trace puts the row's name in the message.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(starterPackId(c.index, now), c.starter);
    }
}

// Inheriting the rig gives each test its own fakes, clock and controller, already attached to the
// host store but to no account.
struct FirstPackTest : ::testing::Test, PackRig
{};

// Takes one controller through its offers in turn. The two unavailable states differ in whether
// asking again can help.
TEST_F(FirstPackTest, OfferFollowsTheHostListAndTheIndex)
{
    EXPECT_EQ(controller->offer(), FirstPackOffer::Checking) << "the host has not answered";
    // A library that is switched off is a lasting answer, so no retry is offered, unlike the
    // unreadable index below.
    verbs.listRefusal = QStringLiteral("demo_library_off");
    refresh();
    EXPECT_EQ(controller->offer(), FirstPackOffer::Unavailable);
    EXPECT_EQ(controller->unavailableReason(), QStringLiteral("Packs are off in this version of Tavolune."));
    EXPECT_FALSE(controller->canRetryList());

    // The refusal is cleared first so that the absent index is the one thing wrong in this step.
    verbs.listRefusal.reset();
    service.index.reset();
    refresh();
    EXPECT_EQ(controller->offer(), FirstPackOffer::Unavailable) << "the index could not be read";
    EXPECT_TRUE(controller->canRetryList());

    // This pack is published but left out of the list that publishStarter() gives to setIndex, so
    // it cannot become the offer.
    service.published[{QStringLiteral("other"), 1}] =
        packs_test::publish("other", 1, {QStringLiteral("clip-9")}, {QByteArray("x")});
    publishStarter();
    refresh();
    EXPECT_EQ(controller->offer(), FirstPackOffer::Ready);
    EXPECT_EQ(controller->packId(), QStringLiteral("starter"));

    // Without a host store: nothing to offer, or sign in first when an account is attached.
    controller->attach(nullptr, nullptr);
    EXPECT_EQ(controller->offer(), FirstPackOffer::None);
}

// No refresh() is made, so the host stays silent. The limit is inclusive: after 29 s the
// controller still checks, and at exactly 30 s it gives up and leaves one log record.
TEST_F(FirstPackTest, ThirtySecondsWithoutAnAnswerMakePacksUnavailable)
{
    EXPECT_EQ(controller->offer(), FirstPackOffer::Checking);
    clock.advance(29s);
    EXPECT_EQ(controller->offer(), FirstPackOffer::Checking);
    clock.advance(1s);
    EXPECT_EQ(controller->offer(), FirstPackOffer::Unavailable);
    EXPECT_EQ(controller->unavailableReason(), QStringLiteral("Packs aren't available right now."));
    EXPECT_EQ(log.records("collections").size(), 1u);
}

// With the starter pack listed as on, a press has nothing to download or switch, so it goes
// directly to the scripted start. The empty install and switch lists prove the skipped steps.
TEST_F(FirstPackTest, APackInstalledAndOnGoesStraightToTheFirstMix)
{
    publishStarter();
    hostLists("starter", true);
    refresh();
    play();
    EXPECT_EQ(controller->step(), FirstPackStep::Done);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(installer.installs.empty());
    EXPECT_TRUE(verbs.switches.empty());
    EXPECT_TRUE(controller->engaged()) << "stays engaged after a finished flow";
    EXPECT_TRUE(FirstPackController::anyEngaged());
    // anyEngaged() is asked without naming a controller, so it covers more than this object.
    // Finishing the flow does not clear it; dispose() does.
    controller->dispose();
    EXPECT_FALSE(FirstPackController::anyEngaged());
}

TEST_F(FirstPackTest, AFailedFirstMixLeavesThePackOnAndSaysSo)
{
    publishStarter();
    hostLists("starter", true);
    refresh();
    // The scripted start reads this flag when it runs, so it can be changed after the controller
    // was made.
    startWorks = false;
    play();
    // The flow returns to Idle instead of Done, which leaves the button free for another try while
    // the failure text stays.
    EXPECT_EQ(controller->step(), FirstPackStep::Idle);
    EXPECT_EQ(controller->failure(),
              QStringLiteral("The pack is on, but the mix didn't start. Try again, or add your own music."));
    EXPECT_TRUE(controller->showsAt(FirstPackPlace::AfterScan)) << "a failure shows after the scan too";
}

// Two gates hold the flow, one at the manifest and one at the switch, so both intermediate steps
// can be seen. The counts at the end show one install, one switch and one start for one press.
TEST_F(FirstPackTest, PlayDownloadsInstallsTurnsOnThenStarts)
{
    publishStarter();
    refresh();
    // Set before the press, because an ungated download could run past Downloading before the test
    // looks.
    service.manifestGate = std::make_shared<OneShot<bool>>();
    auto pressed = pressUntil(FirstPackStep::Downloading);
    hostLists("starter", false); // what the host lists once the install is through
    // This gate must be in place before the manifest is released, since the flow then runs on to
    // the switch by itself.
    verbs.gate = std::make_shared<OneShot<bool>>();
    service.manifestGate->settle(true);
    ASSERT_TRUE(packs_test::drainUntil([&] { return controller->step() == FirstPackStep::Enabling; }));
    // The list changes before the switch is answered, so a read made after the switch finds the
    // pack on.
    hostLists("starter", true);
    verbs.gate->settle(true);
    ASSERT_TRUE(packs_test::drainUntil([&] { return pressed->done; }));
    EXPECT_EQ(controller->step(), FirstPackStep::Done);
    EXPECT_EQ(installer.installs.size(), 1u);
    ASSERT_EQ(verbs.switches.size(), 1u);
    EXPECT_EQ(verbs.switches.front(), std::pair(QStringLiteral("starter"), true));
    EXPECT_EQ(starts, 1);
}

// Stops the flow twice in the middle of a download, once by cancel() and once by dispose(). In
// both cases the manifest arrives afterwards and must not lead to an install.
TEST_F(FirstPackTest, CancelStopsTheDownloadWithANoteAndDisposeCancelsItsOwn)
{
    publishStarter();
    refresh();
    service.manifestGate = std::make_shared<OneShot<bool>>();
    auto pressed = pressUntil(FirstPackStep::Downloading);
    ASSERT_TRUE(controller->canCancel());
    controller->cancel();
    // The cancelled press is still waiting here, so the gate has to be settled for it to finish.
    service.manifestGate->settle(true);
    ASSERT_TRUE(packs_test::drainUntil([&] { return pressed->done; }));
    EXPECT_EQ(controller->step(), FirstPackStep::Idle);
    EXPECT_EQ(controller->note(), QStringLiteral("Download stopped. Tap Play the pack to finish it."));
    EXPECT_TRUE(installer.installs.empty());

    // Closing the wizard mid-download cancels the download this controller started.
    service.manifestGate = std::make_shared<OneShot<bool>>();
    pressed = pressUntil(FirstPackStep::Downloading);
    controller->dispose();
    service.manifestGate->settle(true);
    ASSERT_TRUE(packs_test::drainUntil([&] { return pressed->done; }));
    EXPECT_TRUE(installer.installs.empty());
    // Covers both presses: neither the cancelled nor the disposed flow went on to the mix.
    EXPECT_EQ(starts, 0);
}

// Changes the host's answer step by step and asks again where the panel belongs. Each change needs
// a refresh(), because the controller goes by the list the store last read.
TEST_F(FirstPackTest, WherethePanelShows)
{
    using Place = FirstPackPlace;
    // Checking: the first screen only.
    EXPECT_TRUE(controller->showsAt(Place::FirstScreen));
    EXPECT_FALSE(controller->showsAt(Place::WhileWaiting));
    EXPECT_FALSE(controller->showsAt(Place::ShortOfMusic));
    // Ready and nothing on yet: everywhere but after the scan.
    publishStarter();
    refresh();
    EXPECT_TRUE(controller->showsAt(Place::WhileWaiting));
    EXPECT_TRUE(controller->showsAt(Place::ShortOfMusic));
    EXPECT_FALSE(controller->showsAt(Place::AfterScan));
    // A pack already on: no offer while waiting.
    hostLists("starter", true);
    refresh();
    EXPECT_FALSE(controller->showsAt(Place::WhileWaiting));
    // Unavailable: only where the user is short of music.
    verbs.listRefusal = QStringLiteral("storage_error");
    // The list reply still names the pack as on, but the refusal takes precedence, so the offer
    // becomes unavailable.
    refresh();
    EXPECT_FALSE(controller->showsAt(Place::FirstScreen));
    EXPECT_TRUE(controller->showsAt(Place::ShortOfMusic));
}

TEST_F(FirstPackTest, PanelKeysAndTexts)
{
    publishStarter();
    refresh();
    WidgetHarness harness;
    auto *root = new QWidget;
    auto *first = new FirstPackPanel(*controller, FirstPackPlace::FirstScreen, false, root);
    first->setGeometry(0, 0, 400, 300);
    harness.show(root, QSize(420, 640));
    // The panel is passed as the place to search, because a second panel with the same controller
    // joins this root below.
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("first-pack-lead"), first)->text(),
              QStringLiteral("Download a pack of songs and start a mix with it. You can add your own music later from Home."));
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("first-pack-title"), first)->text(), QStringLiteral("Title"));
    // The published pack holds one track of four bytes, far below a megabyte, so the size reads 0
    // MB.
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("first-pack-contents"), first)->text(), QStringLiteral("1 song, 0 MB"));
    EXPECT_TRUE(harness.findAs<QPushButton>(QStringLiteral("first-pack-play"), first)->isEnabled());

    auto *short1 = new FirstPackPanel(*controller, FirstPackPlace::ShortOfMusic, true, root);
    short1->setGeometry(0, 300, 400, 300);
    // The root is already on screen, and a child added to a visible parent stays hidden until it
    // is shown.
    short1->show();
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("first-pack-short-of-music"), short1)->text(),
              QStringLiteral("Play a pack while your music gets ready."));
    verbs.listRefusal = QStringLiteral("storage_error");
    refresh();
    // Lets the panel take in the new state before its labels are read; the panel itself is not
    // rebuilt.
    WidgetHarness::flush();
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("first-pack-unavailable"), short1)->text(),
              QStringLiteral("This computer couldn't save the pack. Check that it has free disk space, then try again."));
    EXPECT_TRUE(harness.shows(QStringLiteral("first-pack-retry"), short1));
}

} // namespace

namespace {

const QString kVerify = QStringLiteral("/v1/otp/verify");

// Follows a press on the sign-in button until the pack is offered. It must end at the offer,
// because the user asked to sign in and not to play.
TEST_F(FirstPackTest, SigningInShowsLoadingPacksThenOffersThePackWithoutStartingIt)
{
    AccountRig account;
    account.make();
    controller->attach(account.store.get(), nullptr);
    EXPECT_EQ(controller->offer(), FirstPackOffer::SignIn);

    WidgetHarness harness;
    auto *panel = new FirstPackPanel(*controller, FirstPackPlace::FirstScreen, false);
    harness.show(panel, QSize(420, 400));
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("first-pack-sign-in-body"))->text(),
              QStringLiteral("Sign in to play a pack. Your own music works without an account."));

    // The gate signs in; the host's pack store for the account appears, still without a list.
    controller = std::make_unique<StarterPackController>(
        FirstPackActions{[&](AccountStore *store) -> QCoro::Task<> {
                             // The server's reply is queued before the sign-in that consumes it.
                             account.service.once(kVerify, 200, sessionBody("at-1", "rt-1", "user-1"));
                             auto signingIn = store->signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("123"));
                             co_await std::move(signingIn);
                             // Attaching the host store inside the action means the controller
                             // already has a store, but no list, when the action returns. That is
                             // what puts the flow in WaitingForPack.
                             controller->attach(store, host.get());
                         },
                         [this]() -> QCoro::Task<bool> {
                             ++starts;
                             co_return true;
                         }},
        clock);
    // Starts again from an account without a host store, so the new panel shows the sign-in
    // button.
    controller->attach(account.store.get(), nullptr);
    delete panel;
    panel = new FirstPackPanel(*controller, FirstPackPlace::FirstScreen, false);
    harness.show(panel, QSize(420, 400));
    harness.click(harness.find(QStringLiteral("first-pack-sign-in")));
    ASSERT_TRUE(packs_test::drainUntil([&] { return controller->step() == FirstPackStep::WaitingForPack; }));
    EXPECT_EQ(harness.findAs<QLabel>(QStringLiteral("first-pack-checking"))->text(), QStringLiteral("Loading packs…"));

    publishStarter();
    refresh();
    // Once the list arrives the flow drops back to Idle instead of moving on to Downloading.
    ASSERT_TRUE(packs_test::drainUntil([&] { return controller->step() == FirstPackStep::Idle; }));
    WidgetHarness::flush();
    EXPECT_EQ(controller->offer(), FirstPackOffer::Ready);
    EXPECT_FALSE(controller->failure());
    EXPECT_TRUE(harness.shows(QStringLiteral("first-pack-play")));
    EXPECT_EQ(starts, 0) << "no automatic start";
}

} // namespace
