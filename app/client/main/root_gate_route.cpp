/*
 * Turns the gate's fields and the facts read from the stores into one screen, keeping no state
 * between calls. buildRoute tries its cases in a fixed order and returns at the first match, so
 * the order of the cases is the priority of the screens. Small helpers fill a GateRoute per screen
 * and leave the rest at its defaults. What must outlast a build leaves through RouteDecision: the
 * caller feeds wizardShown back through the fields and starts the launch join when told to.
 */
#include "main/root_gate_route.h"

#include "services/host/host_address.h"

namespace {

const QString kLiveMix = QStringLiteral("Live Mix");

GateRoute screenOnly(GateScreen screen)
{
    GateRoute route;
    route.screen = screen;
    return route;
}

GateRoute offline(const RootGateFields &fields, OfflineVariant variant)
{
    GateRoute route = screenOnly(GateScreen::EngineOffline);
    route.offline = variant;
    route.address = fields.address;
    // Copied for this variant alone, so a change in worker health doesn't make two otherwise equal
    // offline routes differ.
    if (variant == OfflineVariant::WorkerStalled)
        route.workerHealth = fields.engineStartup.workerHealth;
    return route;
}

GateRoute discovery(const RootGateFields &fields)
{
    GateRoute route = screenOnly(GateScreen::Discovery);
    route.address = fields.address;
    return route;
}

GateRoute shell(std::optional<QString> landingTab)
{
    GateRoute route = screenOnly(GateScreen::Shell);
    route.landingTab = std::move(landingTab);
    return route;
}

// Any phase but Joined gives the join flow, Idle included, so callers ask guestUnderWay first.
GateRoute guestRoute(GuestPhase phase)
{
    return phase == GuestPhase::Joined ? shell(kLiveMix) : screenOnly(GateScreen::JoinFlow);
}

bool guestUnderWay(const RouteFacts &facts)
{
    return facts.guest && *facts.guest != GuestPhase::Idle;
}

// Dereferences facts.arrival unchecked: the caller must have tested it. None means arrival has
// nothing to ask and buildRoute goes on to its later steps.
std::optional<GateRoute> arrivalRoute(const RootGateFields &fields, const RouteFacts &facts, bool launchJoinBusy)
{
    const ArrivalFacts &arrival = *facts.arrival;
    const auto &account = facts.account;
    // A busy launch join waits here too; otherwise a signed-out user without a role would get the
    // chooser while the join is starting.
    if (!arrival.loaded || (account && account->status == AccountStatus::Unknown) || launchJoinBusy)
        return screenOnly(GateScreen::Loading);
    // Stands before the guest check, so a pending approval wins even over a joined session.
    if (arrival.pendingApproval && account)
        return screenOnly(account->status == AccountStatus::SignedIn ? GateScreen::DeviceApproval
                                                                     : GateScreen::ArrivalSignIn);
    if (guestUnderWay(facts))
        return guestRoute(*facts.guest);
    if (!arrival.resolved && !arrival.role && (!account || account->status == AccountStatus::SignedOut))
        return screenOnly(GateScreen::ArrivalChooser);
    // connectedOnce keeps a later drop of the link from bringing the waiting room back.
    if (arrival.role == ArrivalRole::Waiting && !facts.linkConnected && !fields.connectedOnce)
        return screenOnly(GateScreen::WaitingRoom);
    if (account && account->needsFirstRunChoice) {
        GateRoute route = screenOnly(GateScreen::AccountGate);
        // An unresolved Host role sets both flags, any other unresolved role only backFrame, and a
        // resolved arrival neither.
        route.hostFramingCard = arrival.role == ArrivalRole::Host && !arrival.resolved;
        route.backFrame = arrival.role.has_value() && !arrival.resolved;
        return route;
    }
    return std::nullopt;
}

} // namespace

RouteDecision buildRoute(const RootGateFields &fields, const RouteFacts &facts)
{
    RouteDecision decision;
    const bool previousWasWizard = fields.wizardShown;
    const bool connected = facts.linkConnected;
    const bool loopback = addressIsLoopbackHost(fields.address);
    // Captures the decision by reference, so flags set before the call, such as startLaunchJoin,
    // go out with whichever screen is chosen.
    auto done = [&decision](GateRoute route) {
        decision.route = std::move(route);
        return decision;
    };

    // 1. The saved settings cannot be read.
    if (fields.settingsUnreadable || (facts.account && facts.account->settingsUnreadable))
        return done(screenOnly(GateScreen::SettingsError));

    // 2. The launch join starts after this build; it shows nothing of its own.
    bool launchJoinBusy = fields.launchJoinBusy;
    if (fields.hasLaunchJoin && !fields.launchJoinStarted && facts.guest && facts.account
        && facts.account->status != AccountStatus::Unknown) {
        // The busy field isn't set yet in this build, so the local copy is raised to make
        // arrivalRoute answer Loading at once.
        decision.startLaunchJoin = true;
        launchJoinBusy = true;
    }

    // 3. Arrival.
    if (facts.arrival) {
        // With an arrival store, a guest under way or a first-run choice has returned by here, so
        // those checks in steps 4 and 5 matter only without one.
        if (auto route = arrivalRoute(fields, facts, launchJoinBusy))
            return done(std::move(*route));
    }

    // 4. Account.
    if (facts.account) {
        if (facts.account->status == AccountStatus::Unknown)
            return done(screenOnly(GateScreen::Loading));
        if (facts.account->needsFirstRunChoice) {
            GateRoute route = screenOnly(GateScreen::AccountGate);
            route.joinAction = facts.guest.has_value();
            return done(std::move(route));
        }
    }

    // 5. A guest session under way.
    if (guestUnderWay(facts))
        return done(guestRoute(*facts.guest));

    // 6. The supervisor.
    if (facts.monitor) {
        // Removal pages take the screen even over a live link; the other pages only while the link
        // is down. A "stopped" phase on a loopback address reports the engine as not running
        // without waiting for the timeout.
        const MorvantPage page = facts.monitor->page;
        if (page == MorvantPage::Removing || page == MorvantPage::UninstallFailed)
            return done(screenOnly(GateScreen::EngineSetup));
        if (!connected && page != MorvantPage::None)
            return done(screenOnly(GateScreen::EngineSetup));
        if (!connected && facts.monitor->phase == QStringLiteral("stopped") && loopback)
            return done(offline(fields, OfflineVariant::EngineNotRunning));
    }

    // 7. Lost for good.
    if (fields.lost && !connected)
        return done(loopback ? offline(fields, OfflineVariant::ConnectionLost) : discovery(fields));

    // 8a. The first-run wizard.
    if ((facts.needsLibraryOnboarding == true || (previousWasWizard && facts.wizardEngaged)) && !fields.firstRunDone
        && !fields.firstRunCompleted) {
        // A wizard already on screen stays while its work runs, even once onboarding is no longer
        // needed: with needs false and previous true, engaged true keeps the wizard and engaged
        // false moves on to the shell. Either completion flag ends it. The link isn't tested, so a
        // short drop leaves the wizard up until step 7 applies.
        decision.wizardShown = true;
        return done(screenOnly(GateScreen::FirstRunWizard));
    }
    // 8b. The shell.
    if (facts.needsLibraryOnboarding.has_value() || fields.firstRunDone)
        return done(shell(fields.landOnLiveMix ? std::optional<QString>(kLiveMix) : std::nullopt));
    // 8c. A stalled worker.
    const EngineStartupStatus &startup = fields.engineStartup;
    // Reached only while the onboarding need is unknown. The overdue flag counts only together
    // with workerStarting, so it has no effect once the worker is up.
    if (connected && (startup.restartBudgetExhausted() || (fields.workerStartOverdue && startup.workerStarting)))
        return done(offline(fields, OfflineVariant::WorkerStalled));
    // 8d. Starting.
    if (!fields.timedOut || connected || fields.connectedOnce) {
        GateRoute route = screenOnly(GateScreen::EngineStartup);
        route.address = fields.address;
        // The hint reads workerStarting without asking for a connection, so it can stay up while
        // reconnecting. Slowness alone raises it only for a loopback address that never connected.
        route.startup = StartupScreenFacts{
            .engineOnThisComputer = loopback,
            .workerStarting = connected && startup.workerStarting,
            .reconnecting = fields.connectedOnce && !connected,
            .connected = connected,
            .longWaitHint = startup.workerStarting || (loopback && fields.slow && !fields.connectedOnce),
        };
        return done(std::move(route));
    }
    // 8e. Not running here; 8f. somewhere else.
    if (loopback)
        return done(offline(fields, OfflineVariant::EngineNotRunning));
    // Left for an address elsewhere that timed out without ever connecting.
    return done(discovery(fields));
}

QString gateScreenName(GateScreen screen)
{
    // Without a default label, compilers can warn when a new screen has no name here; the final
    // return covers values outside the enum.
    switch (screen) {
    case GateScreen::SettingsError:
        return QStringLiteral("settings-error");
    case GateScreen::Loading:
        return QStringLiteral("loading");
    case GateScreen::DeviceApproval:
        return QStringLiteral("device-approval");
    case GateScreen::ArrivalSignIn:
        return QStringLiteral("arrival-sign-in");
    case GateScreen::ArrivalChooser:
        return QStringLiteral("arrival-chooser");
    case GateScreen::WaitingRoom:
        return QStringLiteral("waiting-room");
    case GateScreen::AccountGate:
        return QStringLiteral("account-gate");
    case GateScreen::JoinFlow:
        return QStringLiteral("join-flow");
    case GateScreen::EngineSetup:
        return QStringLiteral("engine-setup");
    case GateScreen::EngineOffline:
        return QStringLiteral("engine-offline");
    case GateScreen::FirstRunWizard:
        return QStringLiteral("first-run-wizard");
    case GateScreen::Shell:
        return QStringLiteral("shell");
    case GateScreen::EngineStartup:
        return QStringLiteral("engine-startup");
    case GateScreen::Discovery:
        return QStringLiteral("discovery");
    }
    return QStringLiteral("?");
}
