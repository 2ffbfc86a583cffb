/*
 * Covers the notice that tells a new host the first song is ready, from its stored state up to its
 * card in the app shell. Arming depends on the setup posture, showing also needs a finished song
 * and no problem banner, and closing is final. Preferences outlive the notice object, so building
 * a second one stands for a later launch. The last fixture puts the card and the tip host over a
 * real shell to check that hidden overlays let clicks through.
 */
#include "client/tutorial/invitation_mix.h"
#include "client/tutorial/tutorial_test_kit.h"
#include "services/tutorial/first_mashup_ready_notice.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/navigator.h"
#include "widgets/shell/app_shell.h"
#include "widgets/tutorial/first_mashup_ready_card.h"
#include "widgets/tutorial/tutorial_shell.h"

#include <QPushButton>
#include <QToolButton>

namespace {

struct ReadyNoticeTest : ::testing::Test, TutorialRig
{
    HostScope scope;
    CatalogProcessingStore processing{scope};
    std::unique_ptr<FirstMashupReadyNotice> notice;

    ReadyNoticeTest() { launch(); }
    // Replaces the notice with a fresh one on the same preferences. Loading is waited for here, so
    // tests see the stored state at once; false leaves the notice unloaded, for arming that comes
    // before the load.
    FirstMashupReadyNotice &make(bool load = true)
    {
        notice = std::make_unique<FirstMashupReadyNotice>(&processing, tutorial.get(), &preferences);
        if (load)
            QCoro::waitFor(notice->load());
        return *notice;
    }
    // Sends a progress event in the form the store reads; `done` is the running total, not an
    // increment.
    void songsDone(int done)
    {
        processing.handleProgressEvent(
            obj(QStringLiteral(R"({"pending":5,"in_progress":1,"done":%1,"failed":0})").arg(done).toUtf8().constData()));
    }
};

TEST_F(ReadyNoticeTest, OnlyFastStartArms)
{
    make();
    songsDone(1);
    // Neither the other postures nor a missing one may arm the notice, even though a song is
    // already done.
    for (const std::optional<QString> &posture :
         {std::optional<QString>(QStringLiteral("full")), std::optional<QString>(QStringLiteral("pinned_main_only")),
          std::optional<QString>()}) {
        notice->armForPosture(posture);
        EXPECT_FALSE(notice->armed());
    }
    notice->armForPosture(QStringLiteral("fast_start"));
    EXPECT_TRUE(notice->armed());
    EXPECT_EQ(preferences.getBool(QStringLiteral("first_mashup_ready_notice_armed")), true);
    // The song was done before arming, so the notice shows at once, without another progress
    // event.
    EXPECT_TRUE(notice->visible());
}

TEST_F(ReadyNoticeTest, ShowsWhenTheFirstSongIsDoneAndHidesUnderAProblemBanner)
{
    make().armForPosture(QStringLiteral("fast_start"));
    EXPECT_FALSE(notice->visible());
    int changes = 0;
    QObject::connect(notice.get(), &FirstMashupReadyNotice::changed, [&] { ++changes; });
    songsDone(1);
    EXPECT_TRUE(notice->visible());
    // A second finished song changes the total but not the visibility, so the count stays at 1.
    songsDone(2);
    EXPECT_EQ(changes, 1); // listeners hear only real changes
    // A lost link hides the notice without disarming it; it comes back with the connection.
    mix.setWsStatus(LinkStatus::Reconnecting);
    EXPECT_FALSE(notice->visible());
    mix.setWsStatus(LinkStatus::Connected);
    EXPECT_TRUE(notice->visible());
}

TEST_F(ReadyNoticeTest, ClosedNeverReturnsAlsoForANewNotice)
{
    make().armForPosture(QStringLiteral("fast_start"));
    songsDone(1);
    notice->close();
    EXPECT_FALSE(notice->visible());
    // Closing removes the armed mark and leaves a done mark. The next notice reads that from the
    // same preferences, so arming it again has no visible effect.
    EXPECT_FALSE(preferences.containsKey(QStringLiteral("first_mashup_ready_notice_armed")));
    make();
    notice->armForPosture(QStringLiteral("fast_start"));
    EXPECT_TRUE(notice->done());
    EXPECT_FALSE(notice->visible());
}

TEST_F(ReadyNoticeTest, ArmingBeforeTheLoadIsStoredByIt)
{
    make(false).armForPosture(QStringLiteral("fast_start"));
    // Before the load, arming is held in memory only; load() then writes it instead of overwriting
    // it with the empty stored state.
    EXPECT_FALSE(preferences.containsKey(QStringLiteral("first_mashup_ready_notice_armed")));
    QCoro::waitFor(notice->load());
    EXPECT_EQ(preferences.getBool(QStringLiteral("first_mashup_ready_notice_armed")), true);
    // A later launch shows it once a song is done.
    make();
    songsDone(1);
    EXPECT_TRUE(notice->visible());
}

TEST_F(ReadyNoticeTest, CardOpensLiveMixOrClosesAndHidesWithTheNotice)
{
    WidgetHarness harness;
    auto *host = new QWidget;
    harness.show(host, QSize(900, 500));
    make().armForPosture(QStringLiteral("fast_start"));
    int opened = 0;
    // The card gets its action through a function that returns one, so the action can be looked up
    // when it is needed.
    auto *card = new FirstMashupReadyCard(
        notice.get(), [&]() -> std::function<void()> { return [&] { ++opened; }; }, host);
    EXPECT_FALSE(card->isVisible());
    songsDone(1);
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->geometry().top(), 12);
    EXPECT_EQ(card->width(), 520);
    // Centred in the 900 px host: (900 - 520) / 2 = 190 px from the left.
    EXPECT_EQ(card->geometry().left(), (900 - 520) / 2);
    harness.click(harness.find(QStringLiteral("first-mashup-ready-open")));
    EXPECT_EQ(opened, 1);
    // Opening Live Mix finishes the notice just as closing does.
    EXPECT_TRUE(notice->done());
    EXPECT_FALSE(card->isVisible());
}

} // namespace

namespace {

/// The shell as the program gives it the tutorial: the ready card and the tip host as overlays.
struct ShellOverlaysTest : ReadyNoticeTest
{
    HostScope hostScope;
    NavigatorKey key;
    // Declared after the scope and the key, so the harness is destroyed before them.
    WidgetHarness ui;
    AppShell *shell = nullptr;
    int pressedBelow = 0;

    // Call make() first: the notice pointer is copied into the stores here, and a notice made
    // later would not reach the shell. The hooks have to be added before the context is moved into
    // the AppShell.
    void showShell()
    {
        AppStores stores;
        stores.mixStore = &mix;
        stores.mixStatus = &status;
        stores.tutorial = tutorial.get();
        stores.firstMashupReady = notice.get();
        AppShellContext context;
        context.hostScope = &hostScope;
        context.rootNavigator = &key;
        context.clock = &clock;
        addTutorialToShell(context.hooks, stores);
        auto *nav = new Navigator;
        key.attach(nav);
        shell = new AppShell(stores, std::move(context));
        nav->push(shell);
        ui.show(nav, QSize(1280, 720));
        // What the program has at the top left of the shell's content: the deck's play button.
        QWidget *content = ui.find(QStringLiteral("tutorial-flyout-host"))->parentWidget();
        auto *below = new QPushButton(QStringLiteral("Play"), content);
        below->setObjectName(QStringLiteral("below"));
        below->setGeometry(0, 0, 120, 40);
        below->show();
        // Above the content, below the overlays, as the deck lies.
        below->raise();
        // Raising both overlays after the button puts them back on top of it. Otherwise the button
        // would get the click even if an overlay wrongly covered it.
        for (const char *overlay : {"first-mashup-ready-card", "tutorial-flyout-host"})
            ui.find(QString::fromLatin1(overlay))->raise();
        QObject::connect(below, &QPushButton::clicked, below, [this] { ++pressedBelow; });
        WidgetHarness::flush();
    }
};

TEST_F(ShellOverlaysTest, OverlaysWithNothingToShowTakeNoClicks)
{
    make();
    showShell();
    EXPECT_FALSE(ui.find(QStringLiteral("tutorial-flyout-host"))->isVisible()) << "no tip shows";
    EXPECT_FALSE(ui.find(QStringLiteral("first-mashup-ready-card"))->isVisible()) << "the notice is not armed";
    QWidget *below = ui.find(QStringLiteral("below"));
    // The point lies inside the 120 x 40 button, in window coordinates, where the overlays would
    // catch the click if they were shown.
    ui.clickAt(below->mapTo(ui.window(), QPoint(20, 15)));
    EXPECT_EQ(pressedBelow, 1) << "a click at the top left reaches what lies there";
}

TEST_F(ShellOverlaysTest, TheReadyCardOnHomeOffersLiveMixAndItsCloseCloses)
{
    // Arming, hosting and the finished song all come before the shell is built, so the card has to
    // show from the state it finds, without a change signal.
    make().armForPosture(QStringLiteral("fast_start"));
    playAsHost();
    songsDone(1);
    showShell();
    ASSERT_EQ(shell->selectedLabel(), QStringLiteral("Home"));
    ASSERT_TRUE(ui.shows(QStringLiteral("first-mashup-ready-card")));
    EXPECT_TRUE(ui.shows(QStringLiteral("first-mashup-ready-open"))) << "another tab than Live Mix shows";

    ui.click(ui.find(QStringLiteral("first-mashup-ready-close")));
    EXPECT_FALSE(ui.shows(QStringLiteral("first-mashup-ready-card")));
    EXPECT_TRUE(notice->done());
    // The done mark is stored as well, which is what keeps a later launch quiet.
    EXPECT_EQ(preferences.getBool(QStringLiteral("first_mashup_ready_notice_done")), true);
}

} // namespace
