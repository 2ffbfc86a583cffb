/*
 * Feeds buildRoute hand-made gate fields and facts and checks what comes back: the screen, the
 * offline variant, the landing tab, the startup facts and the remembered wizard flag. Inputs are
 * plain values built afresh for each row, so no engine, store or clock runs here. The large table
 * fixes which rule wins when several apply, mostly by setting a weaker reason beside a stronger
 * one. The smaller tests cover the parts of the result that the table leaves out.
 */
#include "main/root_gate_route.h"

#include <gtest/gtest.h>

namespace {

// The base for rows that must get past the connection rules. Both values matter: a live link whose
// onboarding answer is unset routes to EngineStartup, while a live link with the answer set to
// false reaches the Shell.
RouteFacts connectedHost()
{
    RouteFacts facts;
    facts.linkConnected = true;
    facts.needsLibraryOnboarding = false;
    return facts;
}

} // namespace

// The route for each of the gate's situations; later stores come in as facts, absent when the store is
// not provided.
TEST(RootGateRoute, EachSituationPicksItsScreen)
{
    struct Case
    {
        const char *name;
        RootGateFields fields;
        RouteFacts facts;
        GateScreen screen;
        // A row that names no variant still asserts something: the route must then carry no
        // offline variant at all.
        std::optional<OfflineVariant> offline = std::nullopt;
    };
    // Starts from default fields for each row, so a row states only what differs and cannot
    // inherit anything from its neighbours.
    auto fields = [](auto change) {
        RootGateFields f;
        change(f);
        return f;
    };
    auto facts = [](auto change) {
        RouteFacts f;
        change(f);
        return f;
    };
    // Needed only for remote rows, because the default address already counts as loopback: the
    // rows that leave it alone expect EngineOffline where these expect Discovery.
    const auto remote = [](RootGateFields &f) { f.address = QStringLiteral("engine.lan:6789"); };
    const Case cases[] = {
        {"supervisor setting up, not connected: setup page whatever the clocks say",
         fields([](RootGateFields &f) { f.timedOut = true; }), facts([](RouteFacts &f) {
             // With timedOut set and no monitor, the default address would give EngineOffline, as
             // a later row shows. Expecting EngineSetup here proves that the supervisor's page is
             // looked at first.
             f.monitor = MonitorFacts{MorvantPage::SettingUp, QStringLiteral("setting_up")};
         }),
         GateScreen::EngineSetup},
        {"supervisor setting up with a live connection: the rules go on",
         {},
         facts([](RouteFacts &f) {
             // This assignment replaces the whole struct, so it has to come before the monitor is
             // set; the other way round the monitor would be lost.
             f = connectedHost();
             f.monitor = MonitorFacts{MorvantPage::SettingUp, QStringLiteral("setting_up")};
         }),
         GateScreen::Shell},
        {"removing shows the setup page even when connected",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             // Unlike SettingUp, which gives way to a live link in the row above, Removing keeps
             // the setup page, and it needs no state text to do so.
             f.monitor = MonitorFacts{MorvantPage::Removing, std::nullopt};
         }),
         GateScreen::EngineSetup},
        {"supervisor says stopped on this computer: engine not running",
         {},
         facts([](RouteFacts &f) {
             // Here the state text decides, since the page is None. No timeout is set, so the
             // route goes offline without waiting for one.
             f.monitor = MonitorFacts{MorvantPage::None, QStringLiteral("stopped")};
         }),
         GateScreen::EngineOffline,
         OfflineVariant::EngineNotRunning},
        {"connected, capabilities not in yet, first run done earlier: startup, not the shell",
         fields([](RootGateFields &f) { f.firstRunCompleted = true; }),
         facts([](RouteFacts &f) { f.linkConnected = true; }), GateScreen::EngineStartup},
        {"onboarding asked for but the first run was completed: the shell",
         fields([](RootGateFields &f) { f.firstRunCompleted = true; }), facts([](RouteFacts &f) {
             f = connectedHost();
             // The same facts as in the next row; only firstRunCompleted differs, and it turns the
             // wizard into the Shell.
             f.needsLibraryOnboarding = true;
         }),
         GateScreen::Shell},
        {"onboarding asked for: the wizard",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             f.needsLibraryOnboarding = true;
         }),
         GateScreen::FirstRunWizard},
        {"the wizard stays while its scan runs after onboarding turned to no",
         fields([](RootGateFields &f) { f.wizardShown = true; }), facts([](RouteFacts &f) {
             f = connectedHost();
             // Holding the wizard takes both halves: wizardShown from an earlier build and
             // wizardEngaged now. The next row drops the second and falls through to the Shell.
             f.wizardEngaged = true;
         }),
         GateScreen::FirstRunWizard},
        {"the scan over: the shell", fields([](RootGateFields &f) { f.wizardShown = true; }), connectedHost(),
         GateScreen::Shell},
        {"a loopback address that gave up: engine not running",
         fields([](RootGateFields &f) { f.timedOut = true; }),
         {},
         GateScreen::EngineOffline,
         OfflineVariant::EngineNotRunning},
        {"a remote address that gave up: discovery",
         fields([&](RootGateFields &f) {
             remote(f);
             f.timedOut = true;
         }),
         {},
         GateScreen::Discovery},
        {"lost on loopback: connection lost",
         fields([](RootGateFields &f) {
             f.connectedOnce = true;
             // Both flags are needed for ConnectionLost. With connectedOnce alone, as in the row
             // "dropped but not yet lost", the route stays on EngineStartup.
             f.lost = true;
         }),
         {},
         GateScreen::EngineOffline,
         OfflineVariant::ConnectionLost},
        {"lost on a remote address: discovery",
         fields([&](RootGateFields &f) {
             remote(f);
             f.connectedOnce = true;
             f.lost = true;
         }),
         {},
         GateScreen::Discovery},
        {"dropped but not yet lost: startup",
         fields([](RootGateFields &f) { f.connectedOnce = true; }),
         {},
         GateScreen::EngineStartup},
        {"a degraded worker on a live link: stalled",
         fields([](RootGateFields &f) { f.engineStartup.workerHealth = QStringLiteral("degraded"); }),
         facts([](RouteFacts &f) { f.linkConnected = true; }), GateScreen::EngineOffline,
         OfflineVariant::WorkerStalled},
        {"settings unreadable comes before everything", fields([](RootGateFields &f) { f.settingsUnreadable = true; }),
         connectedHost(), GateScreen::SettingsError},
        {"the account's settings unreadable",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             // A signed-in status would otherwise let the route go on, so this shows that
             // unreadable account settings stop it even then.
             f.account = AccountFacts{.status = AccountStatus::SignedIn, .settingsUnreadable = true};
         }),
         GateScreen::SettingsError},
        {"account still loading",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             // Default account facts mean a store that is present but still loading. That differs
             // from no account facts at all, with which the same host goes straight to the Shell.
             f.account = AccountFacts{};
         }),
         GateScreen::Loading},
        {"account needs its first-run choice",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             f.account = AccountFacts{.status = AccountStatus::SignedOut, .needsFirstRunChoice = true};
         }),
         GateScreen::AccountGate},
        {"arrival not loaded yet",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             f.arrival = ArrivalFacts{};
         }),
         GateScreen::Loading},
        {"arrival unresolved, signed out: the chooser",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             // Loaded but not resolved: the missing resolved member is what leads to the chooser.
             f.arrival = ArrivalFacts{.loaded = true};
             f.account = AccountFacts{.status = AccountStatus::SignedOut};
         }),
         GateScreen::ArrivalChooser},
        {"waiting, never connected: the waiting room",
         {},
         facts([](RouteFacts &f) { f.arrival = ArrivalFacts{.loaded = true, .role = ArrivalRole::Waiting}; }),
         GateScreen::WaitingRoom},
        {"a pending approval, signed in: approve the device",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             f.arrival = ArrivalFacts{.loaded = true, .resolved = true, .pendingApproval = true};
             f.account = AccountFacts{.status = AccountStatus::SignedIn};
         }),
         GateScreen::DeviceApproval},
        {"a guest joining",
         {},
         facts([](RouteFacts &f) {
             f = connectedHost();
             // Joining holds the guest on JoinFlow despite the live link; once the phase is Joined
             // the Shell opens, as the next test checks.
             f.guest = GuestPhase::Joining;
         }),
         GateScreen::JoinFlow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GateRoute route = buildRoute(c.fields, c.facts).route;
        // Compared through their names so that a failing row prints a readable screen instead of a
        // raw enum value.
        EXPECT_EQ(gateScreenName(route.screen), gateScreenName(c.screen));
        EXPECT_EQ(route.offline, c.offline);
    }
}

// Both stores are present but settled, so neither claims the screen. The landing tab comes from
// the joined guest here, as landOnLiveMix is left at its default.
TEST(RootGateRoute, AJoinedGuestOpensTheShellOnLiveMixOnceArrivalAndAccountYieldNothing)
{
    RouteFacts facts = connectedHost();
    facts.guest = GuestPhase::Joined;
    facts.arrival = ArrivalFacts{.loaded = true, .resolved = true, .role = ArrivalRole::Join};
    facts.account = AccountFacts{.status = AccountStatus::Guest};
    const GateRoute route = buildRoute({}, facts).route;
    EXPECT_EQ(route.screen, GateScreen::Shell);
    EXPECT_EQ(route.landingTab, QStringLiteral("Live Mix"));
}

// firstRunDone stays set for both builds, so the change of landing tab can only come from
// landOnLiveMix.
TEST(RootGateRoute, TheShellOpensOnLiveMixOnlyAfterTheWizardsHandOff)
{
    RootGateFields fields;
    fields.firstRunDone = true;
    EXPECT_EQ(buildRoute(fields, connectedHost()).route.landingTab, std::nullopt);
    fields.landOnLiveMix = true;
    EXPECT_EQ(buildRoute(fields, connectedHost()).route.landingTab, QStringLiteral("Live Mix"));
}

// wizardShown is handed back beside the route and is also an input field. The table's row about a
// running scan depends on it being carried from one build into the next.
TEST(RootGateRoute, TheWizardBuildIsRememberedForTheNext)
{
    RouteFacts facts = connectedHost();
    facts.needsLibraryOnboarding = true;
    EXPECT_TRUE(buildRoute({}, facts).wizardShown);
    EXPECT_FALSE(buildRoute({}, connectedHost()).wizardShown);
}

TEST(RootGateRoute, TheStartupScreenIsToldItsFiveFacts)
{
    struct Case
    {
        const char *name;
        bool loopback;
        bool connected;
        bool connectedOnce;
        bool slow;
        bool workerStarting;
        // Members a row leaves out keep their defaults, and the whole struct is compared, so a
        // fact raised by mistake fails the row too. The last row shows two such rules:
        // reconnecting stays off because the link is live, and the long-wait hint is on although
        // slow is false.
        StartupScreenFacts expected;
    };
    const Case cases[] = {
        {"loopback, slow, never connected: the long-wait hint",
         true,
         false,
         false,
         true,
         false,
         {.engineOnThisComputer = true, .longWaitHint = true}},
        {"remote and slow: no hint", false, false, false, true, false, {}},
        {"reconnecting", true, false, true, true, false, {.engineOnThisComputer = true, .reconnecting = true}},
        {"connected, worker starting",
         false,
         true,
         true,
         false,
         true,
         {.workerStarting = true, .connected = true, .longWaitHint = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RootGateFields fields;
        fields.address = c.loopback ? QStringLiteral("localhost:6789") : QStringLiteral("engine.lan:6789");
        fields.connectedOnce = c.connectedOnce;
        fields.slow = c.slow;
        fields.engineStartup.workerStarting = c.workerStarting;
        RouteFacts facts;
        facts.linkConnected = c.connected;
        // needsLibraryOnboarding is left unset on purpose: with an answer, the connected row would
        // leave the startup screen.
        const GateRoute route = buildRoute(fields, facts).route;
        ASSERT_EQ(route.screen, GateScreen::EngineStartup);
        EXPECT_EQ(route.startup, c.expected);
    }
}
