#pragma once

#include "main/morvant_monitor_view.h"
#include "models/account/account_status.h"
#include "models/engine_startup.h"
#include "models/guest/arrival_role.h"

#include <QString>

#include <optional>

// The root gate's choice of the one screen the user sees: a pure function of the gate's fields and
// of what it reads from the stores. A store that is not provided gives no facts (none).

enum class GuestPhase { Idle, Joining, Joined };

struct AccountFacts
{
    AccountStatus status = AccountStatus::Unknown;
    bool settingsUnreadable = false;
    bool needsFirstRunChoice = false;
    bool hasHostBinding = false;
};

struct ArrivalFacts
{
    bool loaded = false;
    bool resolved = false;
    std::optional<ArrivalRole> role = std::nullopt;
    bool pendingApproval = false;
};

struct MonitorFacts
{
    MorvantPage page = MorvantPage::None;
    std::optional<QString> phase = std::nullopt; ///< the wire phase of the last status
};

/// What the gate reads from the stores at a build.
struct RouteFacts
{
    bool linkConnected = false;
    std::optional<bool> needsLibraryOnboarding = std::nullopt; ///< none until the engine's capabilities say
    std::optional<AccountFacts> account = std::nullopt;
    std::optional<ArrivalFacts> arrival = std::nullopt;
    std::optional<GuestPhase> guest = std::nullopt;
    std::optional<MonitorFacts> monitor = std::nullopt;
    /// A scan or a first-pack download started by the wizard still runs.
    bool wizardEngaged = false;
};

/// The gate's own fields that the route reads.
struct RootGateFields
{
    QString address = QStringLiteral("localhost:6789");
    bool timedOut = false;
    bool slow = false;
    bool connectedOnce = false;
    bool lost = false;
    EngineStartupStatus engineStartup;
    bool workerStartOverdue = false;
    bool settingsUnreadable = false;
    bool hasLaunchJoin = false;
    bool launchJoinStarted = false;
    bool launchJoinBusy = false;
    bool firstRunCompleted = false;
    bool firstRunDone = false;
    bool landOnLiveMix = false;
    bool wizardShown = false; ///< the previous build showed the wizard
};

enum class GateScreen {
    SettingsError,
    Loading, ///< "account-gate-loading"
    DeviceApproval,
    ArrivalSignIn,
    ArrivalChooser,
    WaitingRoom,
    AccountGate,
    JoinFlow,
    EngineSetup,
    EngineOffline,
    FirstRunWizard,
    Shell,
    EngineStartup,
    Discovery,
};

enum class OfflineVariant { EngineNotRunning, ConnectionLost, WorkerStalled };

/// The five facts the startup screen shows.
struct StartupScreenFacts
{
    bool engineOnThisComputer = false;
    bool workerStarting = false;
    bool reconnecting = false;
    bool connected = false;
    bool longWaitHint = false;
    bool operator==(const StartupScreenFacts &) const = default;
};

/// One screen with what the gate hands it; two equal routes show the same screen.
struct GateRoute
{
    GateScreen screen = GateScreen::EngineStartup;
    std::optional<OfflineVariant> offline = std::nullopt;
    QString address;                                  ///< offline, discovery and startup screens
    std::optional<QString> landingTab = std::nullopt; ///< the shell: "Live Mix", or none for its first tab
    StartupScreenFacts startup;
    std::optional<QString> workerHealth = std::nullopt; ///< the stalled-worker variant
    bool joinAction = false;                            ///< the account gate offers "Join a mix"
    bool hostFramingCard = false;
    bool backFrame = false; ///< the account gate sits in the arrival back frame
    bool operator==(const GateRoute &) const = default;
};

struct RouteDecision
{
    GateRoute route;
    /// This build shows the wizard (the next build reads it back as `wizardShown`).
    bool wizardShown = false;
    /// The launch join starts after this build.
    bool startLaunchJoin = false;
};

[[nodiscard]] RouteDecision buildRoute(const RootGateFields &fields, const RouteFacts &facts);

/// "settings-error", "engine-offline" and so on: for logs and tests.
[[nodiscard]] QString gateScreenName(GateScreen screen);
