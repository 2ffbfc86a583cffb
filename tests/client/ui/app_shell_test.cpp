/*
 * Tests the app shell: its tabs, settings overlay, deck and navigation bar or rail, and what it
 * asks of the code around it. ShellFixture puts a shell on a navigator inside a widget harness,
 * with test stores behind it and hooks that write their calls into one list. A test changes a
 * store, clicks or resizes, flushes where the shell needs a turn of the event loop, and then reads
 * the shell's state or that list. Tests that need more hooks start from context(), add their own
 * and pass the result to show.
 */
#include "widgets/shell/app_shell.h"

#include "kit/json.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/widgets/recording_fakes.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/navigator.h"
#include "widgets/shell/nav_item.h"
#include "widgets/shell/orientation_policy.h"
#include "widgets/style/palette.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

namespace {

// Members are destroyed in reverse order, so ui goes before the list, the menu, the key and the
// stores that the shell's hooks and context point to.
struct ShellFixture
{
    TestStores t;
    NavigatorKey key;
    AppMenuSettings menu;
    QStringList calls;
    WidgetHarness ui;
    Navigator *nav = nullptr;
    AppShell *shell = nullptr;

    // Every hook writes to the same list, which lets a test check the order of calls across
    // different hooks. The hooks hold this and the context holds addresses of members, so the
    // fixture has to stay where it is and outlive the shell.
    AppShellContext context()
    {
        AppShellContext c;
        c.hostScope = &t.hostScope();
        c.rootNavigator = &key;
        c.appMenu = &menu;
        c.clock = &t.clock();
        c.hooks.closeControlsPanel = [this] { calls << "close controls"; };
        c.hooks.ensureRequestsFresh = [this] { calls << "requests fresh"; };
        c.hooks.setActiveSurface = [this](const QString &s) { calls << "surface " + s; };
        c.hooks.disconnectLink = [this] { calls << "disconnect"; };
        c.hooks.connectWithSettings = [this](const QString &a) { calls << "dial " + a; };
        return c;
    }

    void show(QSize size = QSize(1280, 720), std::optional<QString> landing = {})
    {
        show(context(), size, std::move(landing));
    }

    void show(AppShellContext c, QSize size = QSize(1280, 720), std::optional<QString> landing = {})
    {
        nav = new Navigator;
        key.attach(nav);
        nav->setHandlesMouseBack(true);
        shell = new AppShell(t.stores(), std::move(c), std::move(landing));
        nav->push(shell);
        ui.show(nav, size);
        // Building the shell may call hooks too. Clearing here leaves only what the test itself
        // sets off.
        calls.clear();
    }
};

} // namespace

TEST(AppShell, ConnectionChangesRemapTheSelectedTab)
{
    ShellFixture f;
    f.show();
    EXPECT_EQ(f.shell->labels(), QStringList({"Home", "Live Mix", "Library", "Requests"}));
    f.ui.click(f.ui.find("nav-tab-library"));
    EXPECT_EQ(f.shell->selectedLabel(), "Library");
    f.t.setGuest(true); // Library is gone: the nearest earlier tab left is Live Mix
    f.ui.flush();
    EXPECT_EQ(f.shell->selectedLabel(), "Live Mix");
    // The guest's list starts with Live Mix, so its index is 0 there and not the 1 it has for a
    // host.
    EXPECT_EQ(f.shell->selectedIndex(), 0);
    f.ui.click(f.ui.find("nav-tab-requests"));
    f.t.setGuest(false);
    f.ui.flush();
    // The selection follows the label and not the index: Requests is second for a guest and fourth
    // for a host, so the index moves to 3.
    EXPECT_EQ(f.shell->selectedIndex(), 3);
    EXPECT_EQ(f.shell->selectedLabel(), "Requests");
}

TEST(AppShell, SelectingByLabel)
{
    ShellFixture f;
    f.show(QSize(1280, 720), QStringLiteral("Live Mix"));
    f.ui.flush();
    EXPECT_EQ(f.shell->selectedLabel(), "Live Mix");
    // Home comes first so that ending on Live Mix shows that the label View leads there, and not
    // that the landing tab was simply kept.
    f.shell->selectTabByLabel("Home");
    f.shell->selectTabByLabel("View");
    EXPECT_EQ(f.shell->selectedLabel(), "Live Mix");
    f.t.setGuest(true);
    f.ui.flush();
    f.shell->selectTabByLabel("Home"); // a guest has no Home
    EXPECT_EQ(f.shell->selectedLabel(), "Live Mix");
}

TEST(AppShell, TappingTheSelectedTabClosesSettingsAndTheControlsPanel)
{
    ShellFixture f;
    f.show();
    f.ui.click(f.ui.find("shell-settings-gear"));
    EXPECT_TRUE(f.shell->settingsOpen());
    // Opening settings may have logged calls, so the list is emptied to tie the next entries to
    // the tap on the tab.
    f.calls.clear();
    f.ui.click(f.ui.find("nav-tab-home"));
    EXPECT_FALSE(f.shell->settingsOpen());
    EXPECT_TRUE(f.calls.contains("close controls"));
    f.ui.click(f.ui.find("nav-tab-requests"));
    EXPECT_TRUE(f.calls.contains("requests fresh"));
}

TEST(AppShell, BackClosesSettingsAndOtherwisePassesOn)
{
    ShellFixture f;
    f.show();
    f.shell->openSettings();
    f.ui.back();
    EXPECT_FALSE(f.shell->settingsOpen());
    // The first back is used up by the overlay, so the shell stays on top. In the second round a
    // page covers the shell and back removes that page instead.
    EXPECT_EQ(f.nav->topPage(), f.shell);
    f.nav->push(new QWidget);
    f.ui.back();
    EXPECT_EQ(f.nav->topPage(), f.shell);
}

TEST(AppShell, OpenSettingsFromTheMenuClosesDialogsAndIsCoveredUnderAPage)
{
    ShellFixture f;
    f.show();
    installAppMenuHandler(f.key, f.menu);
    ChannelPeer host(kAppMenuChannel);
    f.nav->openDialog(new QDialog);
    f.ui.flush();
    EXPECT_EQ(host.call("openSettings").value, QVariant(true));
    EXPECT_FALSE(f.nav->hasPopups());
    EXPECT_TRUE(f.shell->settingsOpen());

    f.shell->closeSettings();
    f.nav->push(new QWidget);
    // A dialog is closed to make way for settings, but a pushed page is left alone: the caller is
    // told covered and nothing opens.
    EXPECT_EQ(host.call("openSettings").value, QVariant("covered"));
    EXPECT_FALSE(f.shell->settingsOpen());
    MethodChannel(kAppMenuChannel).setMethodCallHandler({});
}

TEST(AppShell, AHostSwitchLogsEmptiesTheStoresBeforeTheLinkClosesAndDialsLast)
{
    AppLogCapture log;
    ShellFixture f;
    f.show();
    // Recording the store's signal in the hooks' list shows that the reset comes before the
    // disconnect.
    QObject::connect(&f.t.mixStore(), &MixStore::changed, [&] { f.calls << "mix store reset"; });
    // A fresh context works here because its hooks write to the same list as the shell's.
    switchHost(f.t.stores(), f.context(), "192.168.1.9:6789");
    EXPECT_EQ(f.calls, QStringList({"mix store reset", "disconnect", "dial 192.168.1.9:6789"}));
    const auto records = log.records("ws");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(jsonString(records[0], "summary"), "deliberate host switch — resetting host-scoped state");
    EXPECT_EQ(jsonString(records[0], "detail"), "192.168.1.9:6789");
}

TEST(AppShell, ATabReportedTwiceReportsOnce)
{
    ShellFixture f;
    f.show();
    f.ui.click(f.ui.find("nav-tab-mix"));
    f.ui.click(f.ui.find("nav-tab-mix"));
    f.ui.click(f.ui.find("nav-tab-library"));
    // The second tap on Live Mix adds no entry. The names are those of surfaces, so the mix tab
    // reports piano_roll and the library tab browse.
    EXPECT_EQ(f.calls.filter("surface"), QStringList({"surface piano_roll", "surface browse"}));
}

TEST(AppShell, TheRailOnlyForVeryWideWindows)
{
    ShellFixture f;
    f.show(QSize(1280, 720));
    EXPECT_FALSE(f.shell->navIsVertical());
    EXPECT_TRUE(f.ui.shows("shell-bottom-strip"));
    // The window is now 2600 / 650 = 4 times as wide as it is high, against less than 2 before,
    // and the strip gives way to the rail.
    f.ui.resize(QSize(2600, 650));
    EXPECT_TRUE(f.shell->navIsVertical());
    EXPECT_TRUE(f.ui.shows("shell-nav-rail"));
    f.ui.resize(QSize(320, 640));
    EXPECT_TRUE(f.shell->stripIsCompact());
}

TEST(AppShell, LaneTapOnlyWhenTheGestureWasSent)
{
    TestStores t;
    AppShellHooks hooks;
    QStringList gestures;
    bool sent = false;
    // Its result says whether the lane change went out, and the gesture is recorded only when it
    // did. The lambda reads sent by reference, so the test can change the answer between taps.
    hooks.sendSetActiveLane = [&](const QString &) { return sent; };
    hooks.recordTutorialGesture = [&](const QString &g) { gestures << g; };
    handleLaneTap(&t.mixStore(), hooks, "section");
    EXPECT_TRUE(gestures.isEmpty());
    sent = true;
    handleLaneTap(&t.mixStore(), hooks, "section");
    EXPECT_EQ(gestures, QStringList{"lane_switch"});
}

TEST(AppShell, LiveMixHoldsLandscapeUntilAPageCoversTheShell)
{
    ShellFixture f;
    OrientationPolicy policy(nullptr);
    policy.setWindowSize({844, 390});
    PageRouteCoverObserver observer;
    // The shell is put together by hand because the observer has to be on the navigator before the
    // shell is pushed, which show does not allow for.
    f.nav = new Navigator;
    f.key.attach(f.nav);
    f.nav->addObserver(&observer);
    AppShellContext c = f.context();
    c.landscapeRequests = &policy.requests();
    c.coverObserver = &observer;
    f.shell = new AppShell(f.t.stores(), c);
    f.nav->push(f.shell);
    f.ui.show(f.nav, QSize(1280, 720));
    EXPECT_FALSE(policy.requests().active()); // Home
    f.shell->selectTabByLabel("Live Mix");
    EXPECT_TRUE(policy.requests().active());
    f.nav->push(new QWidget);
    EXPECT_FALSE(policy.requests().active());
    f.nav->pop();
    EXPECT_TRUE(policy.requests().active());
    // The observer is declared after the fixture and so is destroyed before it. It has to leave
    // the navigator while both still exist.
    f.nav->removeObserver(&observer);
}

TEST(AppShell, TheDeckSecondLineJoinsTheMixNameAndItsBuiltLength)
{
    ShellFixture f;
    f.show();
    EXPECT_EQ(f.shell->deckSecondLine(), std::nullopt); // no status yet
    const std::string section = R"({"start_downbeat":0.0,"downbeats":16.0,"instrumental_clip_id":"song-a",
        "is_transition":false,"bpm":120.0,"compseg_index":0,"main_vocal_lines":[],"section_vocal_lines":[],
        "line_vocal_lines":[],"main_on":true,"main_chosen":false,"compseg_uid":"cs0"})";
    const auto content = parseJson(R"({"view_seq":1,"mix_name":"Evening","segments":[)" + section + "]}");
    ASSERT_TRUE(content && content->is_object());
    f.t.mixStore().updateMixContent(content->as_object());
    // The line needs both stores: the content gives the length of a downbeat and the status gives
    // how many are built. 1950 * 2 s = 3900 s, which is 65 minutes.
    const auto status = parseJson(
        R"({"status":"success","mix_name":"Evening","compseg_count":1,"total_downbeats":1950})");
    ASSERT_TRUE(status && status->is_object());
    f.t.mixStatus().applyFromWire(status->as_object());
    f.ui.flush();
    // 16 downbeats at 120 bpm: 2 s each; 1950 of them are 65 minutes.
    EXPECT_EQ(f.shell->deckSecondLine(), QString("Evening · About 1 h 5 min built"));
    EXPECT_EQ(f.ui.findAs<QLabel>("shell-deck-second-line")->text(), "Evening · About 1 h 5 min built");
}

namespace {

/// Stands in for the deck's keyboard handler: records the key presses it sees and whether the
/// shell allowed them.
class RecordingKeyHandler : public QObject
{
public:
    explicit RecordingKeyHandler(AppShellHooks::DeckKeyInputs given)
        : inputs(std::move(given))
    {}
    AppShellHooks::DeckKeyInputs inputs;
    QStringList seen;

protected:
    // The inputs are asked at the moment of the press, so each entry shows the shell's state at
    // that time. Returning false lets the event go on to its target.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            seen << QStringLiteral("key enabled=%1").arg(inputs.enabled());
        return false;
    }
};

} // namespace

TEST(AppShell, TheDeckKeyHandlerWrapsTheShellAndIsOffWhileSettingsAreOpen)
{
    ShellFixture f;
    bool running = false;
    std::function<void()> intentChanged;
    RecordingKeyHandler *handler = nullptr;
    AppShellHooks::SelectTab launcherSelect;
    AppShellContext c = f.context();
    c.hooks.startWaiting = [&] { return running; };
    // The callback is kept so that the test can announce a change of the start intent itself.
    c.hooks.watchStartIntent = [&](QObject *, std::function<void()> onChange) { intentChanged = std::move(onChange); };
    c.hooks.deckKeyHandler = [&](QWidget *, AppShellHooks::DeckKeyInputs inputs) {
        return handler = new RecordingKeyHandler(std::move(inputs));
    };
    c.hooks.mixLauncher = [&](QWidget *, AppShellHooks::SelectTab select) {
        launcherSelect = std::move(select);
        return new QObject;
    };
    f.show(c);
    ASSERT_TRUE(handler && intentChanged && launcherSelect);
    // The shell is the handler's parent, so the two are deleted together.
    EXPECT_EQ(handler->parent(), f.shell);

    f.ui.key(f.shell, Qt::Key_Space);
    f.shell->openSettings();
    f.ui.key(f.shell, Qt::Key_Space);
    // With settings open the press still arrives at the handler; what changes is that the shell
    // reports it as disabled.
    EXPECT_EQ(handler->seen, QStringList({"key enabled=1", "key enabled=0"}));

    // start waiting follows the start intent as it changes
    EXPECT_FALSE(handler->inputs.startWaiting());
    running = true;
    // Setting the variable tells the shell nothing. It takes up the new value when the callback
    // runs.
    intentChanged();
    EXPECT_TRUE(f.shell->startWaiting());
    EXPECT_TRUE(handler->inputs.startWaiting());

    // no status: no section count; then the status's
    EXPECT_EQ(handler->inputs.sectionCount(), std::nullopt);
    const auto status = parseJson(R"({"status":"success","mix_name":"Evening","compseg_count":7})");
    ASSERT_TRUE(status && status->is_object());
    f.t.mixStatus().applyFromWire(status->as_object());
    EXPECT_EQ(handler->inputs.sectionCount(), 7);

    // a mix starter below the launcher lands on Live Mix
    f.shell->closeSettings();
    launcherSelect("Live Mix");
    EXPECT_EQ(f.shell->selectedLabel(), "Live Mix");
}

TEST(AppShell, ThePlayheadIsMadeOnceAndOwnedAndTheTransportActionsFollowEachBuild)
{
    ShellFixture f;
    int playheadsMade = 0;
    MixStore *madeFrom = nullptr;
    // A QPointer becomes null when its object is deleted, which is how the last line can see that
    // the playhead went with the shell.
    QPointer<QObject> playhead;
    QObject *pageGot = nullptr;
    int transportAsks = 0;
    RecordingKeyHandler *handler = nullptr;
    AppShellContext c = f.context();
    c.hooks.makePlayhead = [&](MixStore *mix) {
        ++playheadsMade;
        madeFrom = mix;
        return playhead = new QObject;
    };
    c.hooks.mixPage = [&](QWidget *parent, AppShellHooks::SelectTab, std::function<void(const QString &)>,
                          QObject *given) {
        pageGot = given;
        return new QWidget(parent);
    };
    c.hooks.deckTransportActions = [&] {
        ++transportAsks;
        // An empty pointer will do, since the test counts how often the shell asks and never uses
        // the actions.
        return std::shared_ptr<DeckTransportActions>();
    };
    c.hooks.deckKeyHandler = [&](QWidget *, AppShellHooks::DeckKeyInputs inputs) {
        return handler = new RecordingKeyHandler(std::move(inputs));
    };
    f.show(c);
    ASSERT_TRUE(playhead && handler);
    EXPECT_EQ(madeFrom, &f.t.mixStore());
    EXPECT_EQ(f.shell->playhead(), playhead.data());
    EXPECT_TRUE(handler->inputs.transportActions);

    f.ui.click(f.ui.find("nav-tab-mix"));
    EXPECT_EQ(pageGot, playhead.data());
    const int asksBefore = transportAsks;
    f.t.setGuest(true); // a rebuild asks for the actions again, the playhead stays
    f.ui.flush();
    // The comparison is with the count before the change, so the test does not depend on how many
    // rebuilds a change of role causes.
    EXPECT_GT(transportAsks, asksBefore);
    EXPECT_EQ(playheadsMade, 1);

    // Deleting the navigator deletes the pages on it. The fixture's pointers are cleared
    // afterwards so that they do not point to deleted widgets.
    delete f.nav; // the shell goes, and its playhead with it
    f.nav = nullptr;
    f.shell = nullptr;
    EXPECT_FALSE(playhead);
}

TEST(AppShell, WithoutAStartIntentStartWaitingIsFalse)
{
    ShellFixture f;
    f.show();
    // The fixture's context sets no startWaiting hook, so the shell has to manage without one.
    EXPECT_FALSE(f.shell->startWaiting());
    EXPECT_EQ(f.shell->sectionCount(), std::nullopt);
}

TEST(AppShell, TheDeckKeepsClearOfTheInsetsTheNavigationDoesNotTake)
{
    ShellFixture f;
    AppShellContext c = f.context();
    // The four values all differ, so each expected margin shows which edge it came from: left 10,
    // top 20, right 30, bottom 40.
    c.hooks.systemInsets = [] { return QMarginsF(10, 20, 30, 40); };
    f.show(c);
    EXPECT_EQ(f.shell->deckInsets(), QMarginsF(10, 20, 30, 0)); // the bar takes the bottom
    EXPECT_EQ(f.ui.find("shell-bottom-strip")->layout()->contentsMargins(), QMargins(10, 0, 30, 0));
    f.ui.resize(QSize(2600, 650));
    EXPECT_EQ(f.shell->deckInsets(), QMarginsF(0, 20, 30, 40)); // the rail takes the left
    EXPECT_EQ(f.ui.find("shell-nav-rail")->layout()->contentsMargins(), QMargins(10, 20, 0, 40));
    f.shell->openSettings(); // the overlay keeps clear of what the deck does
    EXPECT_EQ(f.ui.find("shell-settings-panel")->contentsMargins(), QMargins(0, 20, 30, 40));
}

TEST(AppShell, TheStripSqueezesIntoEqualTabsOnTheBarsFill)
{
    struct Case
    {
        const char *name;
        bool guest;
        int width;
        const char *style;
        QColor fill;
    };
    // Both the width and the number of tabs decide the style: the host's four tabs shift when
    // there is room, and the guest's shorter list gets equal widths on the surface fill even at
    // 1280.
    const Case cases[] = {
        // four tabs with the style unset shift, on the canvas
        {"host, wide", false, 1280, "shifting", Palette::background},
        // squeezed, the bar keeps the fill it had
        {"host, compact", false, 320, "equal-width", Palette::background},
        {"guest, wide", true, 1280, "equal-width", Palette::surface},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShellFixture f;
        // The role is set before the shell is built, so the first layout is already the one for
        // that role.
        f.t.setGuest(c.guest);
        f.show(QSize(c.width, 720));
        QWidget *bar = f.ui.find("shell-bottom-bar");
        EXPECT_EQ(bar->property("barStyle").toString(), c.style);
        EXPECT_EQ(f.ui.find("shell-bottom-strip")->palette().color(QPalette::Window), c.fill);
        // the strip is only as tall as its tallest control: no band above the tabs
        EXPECT_EQ(f.ui.find("shell-bottom-strip")->height(), bar->height());
    }
}

TEST(AppShell, ASelectionChangeFadesTheRailsPillsInsteadOfRebuildingThem)
{
    ShellFixture f;
    f.show(QSize(2600, 650));
    auto *home = f.ui.findAs<NavItemButton>("nav-tab-home");
    auto *mix = f.ui.findAs<NavItemButton>("nav-tab-mix");
    ASSERT_TRUE(home && mix);
    EXPECT_EQ(home->pillFraction(), 1);
    f.ui.click(mix);
    f.ui.flush();
    // The same pointer as before the click shows that the button was kept. A rebuilt one would
    // start at its final state and have nothing to fade.
    EXPECT_EQ(f.ui.findAs<NavItemButton>("nav-tab-mix"), mix);
    EXPECT_EQ(mix->pillFraction(), 0);
    // The fade runs on the test's clock and takes 200 ms, so after 100 ms both pills stand at 0.5,
    // one on its way in and the other on its way out.
    f.t.clock().advance(std::chrono::milliseconds(100));
    EXPECT_DOUBLE_EQ(mix->pillFraction(), 0.5);
    EXPECT_DOUBLE_EQ(home->pillFraction(), 0.5);
    f.t.clock().advance(std::chrono::milliseconds(100));
    EXPECT_EQ(mix->pillFraction(), 1);
    EXPECT_EQ(home->pillFraction(), 0);
}

TEST(AppShell, TheDeckShowsOnlyWithSomethingToShow)
{
    ShellFixture f;
    f.show();
    // There is no status yet, so the deck has no second line, and the fixture gives it no host
    // either.
    EXPECT_FALSE(f.ui.shows("shell-deck"));
}

TEST(AppShell, OpenLiveMixIsOfferedOnlyFromAnotherTab)
{
    struct Case
    {
        const char *name;
        QStringList labels;
        QString selected;
        bool offered;
    };
    // The last case has no Live Mix tab at all, so being on another tab is not enough for the
    // offer.
    const Case cases[] = {
        {"host on Home", shellTabLabels(true), "Home", true},
        {"host on Live Mix", shellTabLabels(true), "Live Mix", false},
        {"guest on Requests", shellTabLabels(false), "Requests", true},
        {"no Live Mix in the list", {"Home"}, "Home", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openLiveMixOffered(c.labels, c.selected), c.offered);
    }
}

TEST(AppShell, TheDeckHostReadsTheShellsActionsAfterEveryRebuild)
{
    ShellFixture f;
    AppShell *seen = nullptr;
    int rebuilds = 0;
    AppShellContext c = f.context();
    c.hooks.requestNewMixAttention = [&] { f.calls << "attention"; };
    // The hook gets the shell while it is being built and can connect to rebuilt from there, as a
    // real deck would to read the actions anew.
    c.hooks.deckHost = [&](QWidget *parent, AppShell *shell) {
        seen = shell;
        QObject::connect(shell, &AppShell::rebuilt, [&] { ++rebuilds; });
        auto *deck = new QWidget(parent);
        deck->setObjectName("test-deck");
        return deck;
    };
    f.show(c);
    ASSERT_EQ(seen, f.shell);
    EXPECT_TRUE(f.ui.shows("test-deck"));
    EXPECT_FALSE(f.ui.shows("shell-deck")); // the deck host shows the second line itself

    // Home: Live Mix is offered; New mix pulses the button first, then selects Home
    auto openLiveMix = f.shell->openLiveMixAction();
    ASSERT_TRUE(openLiveMix);
    openLiveMix();
    EXPECT_EQ(f.shell->selectedLabel(), "Live Mix");
    EXPECT_FALSE(f.shell->openLiveMixAction());
    // After this the first entry must come from newMix, so checking it shows that the pulse
    // precedes anything logged by the change of tab.
    f.calls.clear();
    auto newMix = f.shell->newMixAction();
    ASSERT_TRUE(newMix);
    newMix();
    EXPECT_EQ(f.calls.first(), "attention");
    EXPECT_EQ(f.shell->selectedLabel(), "Home");

    const int before = rebuilds;
    f.t.setGuest(true);
    // No flush comes between the change of role and this check, so the rebuild has to happen
    // within the call that sets it.
    EXPECT_GT(rebuilds, before);
    EXPECT_FALSE(f.shell->newMixAction()); // a guest starts no mix
}

TEST(AppShell, TheShiftingBarWidensAndLabelsOnlyTheSelectedTab)
{
    ShellFixture f;
    f.show(QSize(1280, 720));
    auto *home = f.ui.findAs<NavItemButton>("nav-tab-home");
    auto *mix = f.ui.findAs<NavItemButton>("nav-tab-mix");
    ASSERT_TRUE(home && mix);
    // A host at this width gets the shifting style, where the selected tab takes more room than
    // the others. The click below has to swap both the widths and the labels.
    EXPECT_GT(home->width(), mix->width());
    EXPECT_TRUE(home->labelShown());
    EXPECT_FALSE(mix->labelShown());
    f.ui.click(mix);
    f.ui.flush();
    EXPECT_GT(mix->width(), home->width());
    EXPECT_TRUE(mix->labelShown());
    EXPECT_FALSE(home->labelShown());
}
