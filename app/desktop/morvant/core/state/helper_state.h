#pragma once

#include "core/driver/driver_event.h"
#include "core/driver/driver_mode.h"
#include "core/driver/driver_outcome.h"
#include "core/engine/launch_spec.h"
#include "core/engine/restart_policy.h"
#include "core/engine/single_instance_marker.h"
#include "core/files/install_receipt.h"
#include "core/process/exit_status.h"
#include "core/state/health_body.h"
#include "core/state/helper_failure.h"
#include "core/state/phase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/// "[8080, 8081]": how port lists read in the log and in event names.
std::string portList(const std::vector<int> &ports);

/// What reaches the reducer: every outcome of the world, one at a time.
namespace HelperEvents {
struct Launched
{
    SetupKind kind = SetupKind::Check;
    bool operator==(const Launched &) const = default;
};
struct DriverProgress
{
    ::DriverProgress progress;
    bool operator==(const DriverProgress &) const = default;
};
struct DriverNotice
{
    ::DriverNotice notice;
    bool operator==(const DriverNotice &) const = default;
};
struct DriverFinished
{
    DriverOutcome outcome;
    bool operator==(const DriverFinished &) const = default;
};
struct DriverUnavailable
{
    std::string why;
    bool operator==(const DriverUnavailable &) const = default;
};
struct LaunchSpecLoaded
{
    LaunchSpec spec;
    bool operator==(const LaunchSpecLoaded &) const = default;
};
struct LaunchSpecFailed
{
    std::string why;
    bool operator==(const LaunchSpecFailed &) const = default;
};
struct PortsBusy
{
    std::vector<int> ports;
    bool operator==(const PortsBusy &) const = default;
};
struct EngineSpawned
{
    std::int32_t pid = 0;
    bool operator==(const EngineSpawned &) const = default;
};
struct EngineSpawnFailed
{
    std::string why;
    bool operator==(const EngineSpawnFailed &) const = default;
};
struct EngineExited
{
    ExitStatus status;
    std::optional<SingleInstanceBlock> block;
    bool operator==(const EngineExited &) const = default;
};
struct Health
{
    std::optional<HealthBody> body; ///< absent when the probe got no valid answer
    bool operator==(const Health &) const = default;
};
struct Command
{
    ControlCommand command;
    bool operator==(const Command &) const = default;
};
struct PruneFinished
{
    DriverOutcome outcome;
    bool operator==(const PruneFinished &) const = default;
};
struct UninstallFailed
{
    HelperFailure failure;
    bool operator==(const UninstallFailed &) const = default;
};
struct RestartTimerFired
{
    bool operator==(const RestartTimerFired &) const = default;
};
} // namespace HelperEvents

using HelperEvent = std::variant<
    HelperEvents::Launched, HelperEvents::DriverProgress, HelperEvents::DriverNotice, HelperEvents::DriverFinished,
    HelperEvents::DriverUnavailable, HelperEvents::LaunchSpecLoaded, HelperEvents::LaunchSpecFailed,
    HelperEvents::PortsBusy, HelperEvents::EngineSpawned, HelperEvents::EngineSpawnFailed, HelperEvents::EngineExited,
    HelperEvents::Health, HelperEvents::Command, HelperEvents::PruneFinished, HelperEvents::UninstallFailed,
    HelperEvents::RestartTimerFired>;

/// What the reducer asks the controller to do, in list order.
namespace HelperEffects {
struct RunDriver
{
    DriverMode mode;
    bool operator==(const RunDriver &) const = default;
};
struct SpawnEngine
{
    bool rotateLogs = false;
    bool operator==(const SpawnEngine &) const = default;
};
struct StopEngine
{
    double grace = 20; ///< seconds
    bool operator==(const StopEngine &) const = default;
};
struct ScheduleRestart
{
    double after = 0; ///< seconds
    bool operator==(const ScheduleRestart &) const = default;
};
struct ShowFailure
{
    HelperFailure failure;
    bool operator==(const ShowFailure &) const = default;
};
struct BeginUninstall
{
    bool removeLibraryData = false;
    bool operator==(const BeginUninstall &) const = default;
};
struct LoadLaunchSpec
{
    bool operator==(const LoadLaunchSpec &) const = default;
};
struct SweepGroup
{
    bool operator==(const SweepGroup &) const = default;
};
struct CancelRestart
{
    bool operator==(const CancelRestart &) const = default;
};
struct ShowSetupWindow
{
    bool operator==(const ShowSetupWindow &) const = default;
};
struct CloseSetupWindow
{
    bool operator==(const CloseSetupWindow &) const = default;
};
struct ReconcileLoginItem
{
    bool operator==(const ReconcileLoginItem &) const = default;
};
struct RecordHelperState
{
    bool operator==(const RecordHelperState &) const = default;
};
} // namespace HelperEffects

using HelperEffect = std::variant<
    HelperEffects::RunDriver, HelperEffects::SpawnEngine, HelperEffects::StopEngine, HelperEffects::ScheduleRestart,
    HelperEffects::ShowFailure, HelperEffects::BeginUninstall, HelperEffects::LoadLaunchSpec, HelperEffects::SweepGroup,
    HelperEffects::CancelRestart, HelperEffects::ShowSetupWindow, HelperEffects::CloseSetupWindow,
    HelperEffects::ReconcileLoginItem, HelperEffects::RecordHelperState>;

/// For log lines: runDriver(firstLaunch(repair: false)), stopEngine(grace: 20), showFailure(port_busy: [6789]).
[[nodiscard]] std::string effectText(const HelperEffect &effect);
/// "[loadLaunchSpec, spawnEngine(rotateLogs: true)]".
[[nodiscard]] std::string effectListText(const std::vector<HelperEffect> &effects);
/// For log lines: the case name and its payload, e.g. engineExited(status: signal 9, block: none).
/// The engine's launch settings show only the names of their `env` entries: the values may be tokens.
[[nodiscard]] std::string eventText(const HelperEvent &event);
/// startEngine, uninstall(removeLibraryData: true).
[[nodiscard]] std::string commandText(const ControlCommand &command);

/// Every decision of the supervisor about the setup driver and the engine. Pure: no input or
/// output, no clock, no timers; the world reaches it as events and leaves it as effects.
struct HelperState
{
    Phase phase = Phase::Checking;
    SetupKind setupKind = SetupKind::Check;
    std::optional<DriverProgress> progress;
    std::optional<HelperFailure> failure;
    std::vector<DriverNotice> notices;
    bool engineAlive = false;
    bool healthy = false;
    std::optional<HealthBody> lastHealth;
    bool stopRequested = false;
    bool restartPending = false;
    bool pruneAfterHealthy = false;
    std::optional<LaunchSpec> spec;
    RestartPolicy restart;
    bool setupWindowShown = false;
    bool uninstallRemovesLibraryData = false;

    /// Applies one event at `now` (used only by the restart policy) and returns the effects to run,
    /// in order. Never fails; an event that does not fit the phase changes nothing.
    std::vector<HelperEffect> reduce(const HelperEvent &event, WallTime now);

    /// Whether the current phase takes the command.
    [[nodiscard]] bool accepts(const ControlCommand &command) const;

    bool operator==(const HelperState &) const = default;

private:
    std::vector<HelperEffect> runSetup(bool repair);
    std::vector<HelperEffect> enterFailed(HelperFailure failure);
    std::vector<HelperEffect> applyCommand(const ControlCommand &command);
};
