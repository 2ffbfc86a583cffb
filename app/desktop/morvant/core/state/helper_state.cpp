/*
 * Decides what the supervisor does next: reduce takes one event, updates the state and returns a
 * list of effects for the caller to carry out, performing none itself. Commands arrive as events
 * too, and accepts must admit them before applyCommand acts. The normal path runs through
 * Launched, DriverFinished, LaunchSpecLoaded, EngineSpawned and Health, taking the phase from
 * setup over Starting to Running. The flags engineAlive, stopRequested and restartPending record
 * what is under way, so that a late event can be told from an expected one. The text functions
 * render events, effects and commands in a compact form.
 */
#include "core/state/helper_state.h"

#include "core/state/overloaded.h"

#include "core/json/quoted.h"

#include <sstream>

namespace {

// Seconds; every StopEngine effect made here carries this value.
constexpr double kStopGrace = 20;
// The failure class after which a new setup run is asked to repair.
const char *const kInstalledCopyChanged = "installed_copy_changed";

// The phases in which the driver's progress and result count; outside them such events are
// dropped, and inside them an uninstall is refused.
bool inSetup(Phase phase)
{
    return phase == Phase::Checking || phase == Phase::SettingUp || phase == Phase::Updating;
}

/// Engine-start failures are ignored once the user stopped the engine or began an uninstall.
bool takesStartFailures(Phase phase)
{
    // Failed is let through, so a later start failure replaces the one recorded before.
    return phase != Phase::Stopping && phase != Phase::Stopped && phase != Phase::Uninstalling;
}

std::string number(double seconds)
{
    // Stream formatting drops trailing zeros: 20 gives "20", where std::to_string would give
    // "20.000000".
    std::ostringstream out;
    out << seconds;
    return out.str();
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

std::string portList(const std::vector<int> &ports)
{
    // Ports 80 and 443 give "[80, 443]"; an empty list gives "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < ports.size(); ++i)
        text += (i ? ", " : "") + std::to_string(ports[i]);
    return text + "]";
}

std::string effectText(const HelperEffect &effect)
{
    using namespace HelperEffects;
    // The visitor needs a handler for each alternative, so adding an effect without a line here
    // stops the build.
    return std::visit(Overloaded{
                          [](const RunDriver &e) { return "runDriver(" + e.mode.text() + ")"; },
                          [](const SpawnEngine &e) { return "spawnEngine(rotateLogs: " + flag(e.rotateLogs) + ")"; },
                          [](const StopEngine &e) { return "stopEngine(grace: " + number(e.grace) + ")"; },
                          [](const ScheduleRestart &e) { return "scheduleRestart(after: " + number(e.after) + ")"; },
                          [](const ShowFailure &e) { return "showFailure(" + e.failure.logDetail() + ")"; },
                          [](const BeginUninstall &e) {
                              return "beginUninstall(removeLibraryData: " + flag(e.removeLibraryData) + ")";
                          },
                          [](const LoadLaunchSpec &) { return std::string("loadLaunchSpec"); },
                          [](const SweepGroup &) { return std::string("sweepGroup"); },
                          [](const CancelRestart &) { return std::string("cancelRestart"); },
                          [](const ShowSetupWindow &) { return std::string("showSetupWindow"); },
                          [](const CloseSetupWindow &) { return std::string("closeSetupWindow"); },
                          [](const ReconcileLoginItem &) { return std::string("reconcileLoginItem"); },
                          [](const RecordHelperState &) { return std::string("recordHelperState"); },
                      },
                      effect);
}

std::string effectListText(const std::vector<HelperEffect> &effects)
{
    std::string text = "[";
    for (std::size_t i = 0; i < effects.size(); ++i)
        text += (i ? ", " : "") + effectText(effects[i]);
    return text + "]";
}

std::string commandText(const ControlCommand &command)
{
    using namespace ControlCommands;
    return std::visit(
        Overloaded{
            [](const Uninstall &c) { return "uninstall(removeLibraryData: " + flag(c.removeLibraryData) + ")"; },
            [](const StartEngine &) { return std::string("startEngine"); },
            [](const StopEngine &) { return std::string("stopEngine"); },
            [](const RetrySetup &) { return std::string("retrySetup"); },
            [](const RetryUninstall &) { return std::string("retryUninstall"); },
        },
        command);
}

namespace {

std::string optionalText(const std::optional<std::string> &value)
{
    return value ? quotedText(*value) : std::string("nil");
}

std::string optionalFlag(const std::optional<bool> &value)
{
    return value ? flag(*value) : std::string("nil");
}

} // namespace

std::string eventText(const HelperEvent &event)
{
    using namespace HelperEvents;
    return std::visit(
        Overloaded{
            [](const Launched &e) { return std::string("launched(") + setupKindName(e.kind) + ")"; },
            [](const HelperEvents::DriverProgress &e) {
                const auto &p = e.progress;
                return "driverProgress(step: " + std::to_string(p.step) + ", steps: " + std::to_string(p.steps)
                       + ", labelKey: " + quotedText(p.labelKey) + ", label: " + quotedText(p.label)
                       + ", fraction: " + number(p.fraction) + ")";
            },
            [](const HelperEvents::DriverNotice &e) {
                const auto &n = e.notice;
                return "driverNotice(code: " + quotedText(n.code) + ", level: " + quotedText(n.level)
                       + ", userFacing: " + flag(n.userFacing) + ", message: " + quotedText(n.message) + ")";
            },
            [](const DriverFinished &e) { return "driverFinished(" + e.outcome.text() + ")"; },
            [](const DriverUnavailable &e) { return "driverUnavailable(" + quotedText(e.why) + ")"; },
            [](const LaunchSpecLoaded &e) { return "launchSpecLoaded(" + e.spec.logForm() + ")"; },
            [](const LaunchSpecFailed &e) { return "launchSpecFailed(" + quotedText(e.why) + ")"; },
            [](const PortsBusy &e) { return "portsBusy(" + portList(e.ports) + ")"; },
            [](const EngineSpawned &e) { return "engineSpawned(pid: " + std::to_string(e.pid) + ")"; },
            [](const EngineSpawnFailed &e) { return "engineSpawnFailed(" + quotedText(e.why) + ")"; },
            [](const EngineExited &e) {
                // Three outcomes: "none" without a block, "holder 42" when the block names process
                // 42, and "holder unknown" when it names none.
                std::string block = "none";
                if (e.block)
                    block = e.block->holderPid ? "holder " + std::to_string(*e.block->holderPid) : "holder unknown";
                return "engineExited(status: " + e.status.text() + ", block: " + block + ")";
            },
            [](const Health &e) {
                // Made a std::string because all returns of this lambda must have the same type.
                if (!e.body)
                    return std::string("health(none)");
                const auto &b = *e.body;
                return "health(status: " + optionalText(b.status) + ", warmPhase: " + optionalText(b.warmPhase)
                       + ", warmReady: " + optionalFlag(b.warmReady) + ", isPlaying: " + optionalFlag(b.isPlaying)
                       + ")";
            },
            [](const Command &e) { return "command(" + commandText(e.command) + ")"; },
            [](const PruneFinished &e) { return "pruneFinished(" + e.outcome.text() + ")"; },
            [](const UninstallFailed &e) { return "uninstallFailed(" + e.failure.logDetail() + ")"; },
            [](const RestartTimerFired &) { return std::string("restartTimerFired"); },
        },
        event);
}

// Tells whether a command fits the present phase. applyCommand asks the same question first, so a
// refused command changes nothing and yields no effects. The two retries also look at the recorded
// failure, since Failed alone doesn't say what has to be repeated.
bool HelperState::accepts(const ControlCommand &command) const
{
    using namespace ControlCommands;
    return std::visit(
        Overloaded{
            [&](const StartEngine &) { return phase == Phase::Stopped || phase == Phase::Failed; },
            [&](const StopEngine &) { return phase == Phase::Starting || phase == Phase::Running; },
            [&](const RetrySetup &) { return phase == Phase::Failed && failure && failure->isSetupClass(); },
            [&](const RetryUninstall &) {
                return phase == Phase::Failed && failure && failure->kind == HelperFailure::Kind::DuringUninstall;
            },
            [&](const Uninstall &) { return !inSetup(phase) && phase != Phase::Uninstalling; },
        },
        command);
}

// Starts the driver again after a failed setup. It goes straight to SettingUp or Updating, not
// back to Checking. setupWindowShown is left alone, so a window that was shown before the failure
// is not requested a second time.
std::vector<HelperEffect> HelperState::runSetup(bool repair)
{
    phase = setupKind == SetupKind::FirstLaunch ? Phase::SettingUp : Phase::Updating;
    failure.reset();
    progress.reset();
    notices.clear();
    return {HelperEffects::RunDriver{DriverMode::firstLaunch(repair)}};
}

std::vector<HelperEffect> HelperState::enterFailed(HelperFailure newFailure)
{
    phase = Phase::Failed;
    // Copied, not moved, because the same failure is moved into the effect below.
    failure = newFailure;
    progress.reset();
    return {HelperEffects::ShowFailure{std::move(newFailure)}};
}

std::vector<HelperEffect> HelperState::applyCommand(const ControlCommand &command)
{
    if (!accepts(command))
        return {};
    using namespace ControlCommands;
    return std::visit(Overloaded{
                          [&](const StartEngine &) -> std::vector<HelperEffect> {
                              // After a failed setup there may be nothing usable to launch, so
                              // starting the engine means running setup again.
                              if (phase == Phase::Failed && failure && failure->isSetupClass())
                                  return runSetup(failure->failureClass() == kInstalledCopyChanged);
                              // A start the user asked for begins with a fresh policy, so earlier
                              // crashes don't count against it.
                              restart = RestartPolicy{};
                              phase = Phase::Starting;
                              failure.reset();
                              return {HelperEffects::LoadLaunchSpec{}};
                          },
                          [&](const StopEngine &) -> std::vector<HelperEffect> {
                              // Cancelling can't recall a timer event already on its way; with the
                              // flag cleared, RestartTimerFired ignores it.
                              restartPending = false;
                              // Without a live engine no exit event will follow, so the phase
                              // becomes Stopped at once. If a spawn is still under way,
                              // EngineSpawned finds the phase changed and stops the newcomer.
                              if (!engineAlive) {
                                  phase = Phase::Stopped;
                                  return {HelperEffects::CancelRestart{}};
                              }
                              // Makes the coming EngineExited count as wanted, so it leads to
                              // Stopped and not to a restart.
                              stopRequested = true;
                              phase = Phase::Stopping;
                              return {HelperEffects::CancelRestart{}, HelperEffects::StopEngine{kStopGrace}};
                          },
                          [&](const RetrySetup &) -> std::vector<HelperEffect> {
                              return runSetup(failure && failure->failureClass() == kInstalledCopyChanged);
                          },
                          [&](const RetryUninstall &) -> std::vector<HelperEffect> {
                              // Repeats the uninstall with the choice remembered from the first
                              // attempt. The phase is Failed here, so accepts admits the inner
                              // command.
                              return applyCommand(Uninstall{uninstallRemovesLibraryData});
                          },
                          [&](const Uninstall &c) -> std::vector<HelperEffect> {
                              uninstallRemovesLibraryData = c.removeLibraryData;
                              phase = Phase::Uninstalling;
                              restartPending = false;
                              // With a live engine the list is CancelRestart, StopEngine,
                              // BeginUninstall; without one the middle entry is left out.
                              std::vector<HelperEffect> effects{HelperEffects::CancelRestart{}};
                              if (engineAlive) {
                                  stopRequested = true;
                                  effects.emplace_back(HelperEffects::StopEngine{kStopGrace});
                              }
                              effects.emplace_back(HelperEffects::BeginUninstall{c.removeLibraryData});
                              return effects;
                          },
                      },
                      command);
}

// Handles one event; those that don't fit the phase mostly return an empty list and leave the
// state alone. The time matters just for an unexpected engine exit, where the restart policy needs
// it.
std::vector<HelperEffect> HelperState::reduce(const HelperEvent &event, WallTime now)
{
    using namespace HelperEvents;
    return std::visit(Overloaded{
                          [&](const Launched &e) -> std::vector<HelperEffect> {
                              // Kept because a later retry picks its phase from it.
                              setupKind = e.kind;
                              phase = e.kind == SetupKind::FirstLaunch ? Phase::SettingUp
                                      : e.kind == SetupKind::Update    ? Phase::Updating
                                                                       : Phase::Checking;
                              // The prune after an update waits for the first healthy answer, so
                              // it doesn't run before the new start has proved itself.
                              pruneAfterHealthy = e.kind == SetupKind::Update;
                              return {HelperEffects::RunDriver{DriverMode::firstLaunch(false)}};
                          },
                          [&](const HelperEvents::DriverProgress &e) -> std::vector<HelperEffect> {
                              if (!inSetup(phase))
                                  return {};
                              progress = e.progress;
                              // Steps 0 and 1 are stored but show nothing. From step 2 on there is
                              // real work: a launch that was Checking becomes Updating, and the
                              // setup window is requested.
                              if (e.progress.step < 2)
                                  return {};
                              if (phase == Phase::Checking)
                                  phase = setupKind == SetupKind::FirstLaunch ? Phase::SettingUp : Phase::Updating;
                              if (setupWindowShown)
                                  return {};
                              // Remembered so that step 3 and later don't request the window
                              // again, and so that success knows to close it.
                              setupWindowShown = true;
                              return {HelperEffects::ShowSetupWindow{}};
                          },
                          [&](const HelperEvents::DriverNotice &e) -> std::vector<HelperEffect> {
                              // Other notices are dropped here; this handler has no phase test, so
                              // a notice from a prune run counts too.
                              if (e.notice.userFacing)
                                  notices.push_back(e.notice);
                              return {};
                          },
                          [&](const DriverFinished &e) -> std::vector<HelperEffect> {
                              if (!inSetup(phase))
                                  return {};
                              switch (e.outcome.kind) {
                              case DriverOutcome::Kind::Failed:
                                  return enterFailed(HelperFailure::setup(e.outcome.result));
                              case DriverOutcome::Kind::ProtocolError:
                                  return enterFailed(HelperFailure::driverProtocol(e.outcome.reason));
                              case DriverOutcome::Kind::Succeeded:
                                  // Success continues below the switch; the two other outcomes
                                  // have already returned.
                                  break;
                              }
                              phase = Phase::Starting;
                              progress.reset();
                              failure.reset();
                              std::vector<HelperEffect> effects;
                              if (setupWindowShown) {
                                  // Cleared together with the close effect, so a window is closed
                                  // once.
                                  setupWindowShown = false;
                                  effects.emplace_back(HelperEffects::CloseSetupWindow{});
                              }
                              effects.emplace_back(HelperEffects::RecordHelperState{});
                              effects.emplace_back(HelperEffects::ReconcileLoginItem{});
                              effects.emplace_back(HelperEffects::LoadLaunchSpec{});
                              return effects;
                          },
                          [&](const DriverUnavailable &e) -> std::vector<HelperEffect> {
                              if (!inSetup(phase))
                                  return {};
                              return enterFailed(HelperFailure::driverMissing(e.why));
                          },
                          [&](const LaunchSpecLoaded &e) -> std::vector<HelperEffect> {
                              // A stop or uninstall may have come while the spec was loading;
                              // spawning now would start an engine nobody wants.
                              if (phase != Phase::Starting)
                                  return {};
                              // Kept in the state because a restart after a crash spawns again
                              // without loading a new one.
                              spec = e.spec;
                              // A fresh start asks for log rotation; a restart after a crash does
                              // not.
                              return {HelperEffects::SpawnEngine{true}};
                          },
                          [&](const LaunchSpecFailed &e) -> std::vector<HelperEffect> {
                              if (!takesStartFailures(phase))
                                  return {};
                              return enterFailed(HelperFailure::launchSpecInvalid(e.why));
                          },
                          [&](const PortsBusy &e) -> std::vector<HelperEffect> {
                              if (!takesStartFailures(phase))
                                  return {};
                              return enterFailed(HelperFailure::portBusy(e.ports));
                          },
                          [&](const EngineSpawnFailed &e) -> std::vector<HelperEffect> {
                              if (!takesStartFailures(phase))
                                  return {};
                              return enterFailed(HelperFailure::spawnFailed(e.why));
                          },
                          [&](const EngineSpawned &) -> std::vector<HelperEffect> {
                              // Set even when the phase has moved on, because the process exists
                              // and its exit still has to be awaited.
                              engineAlive = true;
                              healthy = false;
                              if (phase == Phase::Starting)
                                  return {};
                              // A stop or an uninstall came while the engine was being spawned.
                              stopRequested = true;
                              // Stopped was premature, so it goes back to Stopping until the exit
                              // arrives; Uninstalling keeps its phase.
                              if (phase == Phase::Stopped)
                                  phase = Phase::Stopping;
                              return {HelperEffects::StopEngine{kStopGrace}};
                          },
                          [&](const EngineExited &e) -> std::vector<HelperEffect> {
                              engineAlive = false;
                              healthy = false;
                              // A wanted exit needs no sweep and is not recorded as a failure. An
                              // uninstall keeps its phase, since its end is still to come.
                              if (stopRequested) {
                                  stopRequested = false;
                                  if (phase != Phase::Uninstalling)
                                      phase = Phase::Stopped;
                                  return {};
                              }
                              // After an unexpected exit other members of the engine's process
                              // group may still run, so the sweep heads each list returned below.
                              std::vector<HelperEffect> effects{HelperEffects::SweepGroup{}};
                              // Another holder has the engine's place, so a restart would meet the
                              // same block; this fails at once without consulting the restart
                              // policy.
                              if (e.block) {
                                  // The returned list lives until the loop ends, so its elements
                                  // can be moved out; enterFailed runs once.
                                  for (HelperEffect &effect :
                                       enterFailed(HelperFailure::engineAlreadyRunning(e.block->holderPid)))
                                      effects.push_back(std::move(effect));
                                  return effects;
                              }
                              // The policy sees the time of each unexpected exit and answers with
                              // giving up or a delay.
                              const RestartPolicy::Decision decision = restart.recordFailure(now);
                              if (decision.giveUp) {
                                  for (HelperEffect &effect : enterFailed(HelperFailure::engineGaveUp(e.status)))
                                      effects.push_back(std::move(effect));
                                  return effects;
                              }
                              phase = Phase::Starting;
                              // Permits the timer event to spawn. With a delay of 2 the effects
                              // are sweepGroup, then scheduleRestart(after: 2), and the phase
                              // stays Starting meanwhile.
                              restartPending = true;
                              effects.emplace_back(HelperEffects::ScheduleRestart{decision.after});
                              return effects;
                          },
                          [&](const Health &e) -> std::vector<HelperEffect> {
                              // An answer that arrives after the exit must not make a dead engine
                              // look Running.
                              if (!engineAlive)
                                  return {};
                              lastHealth = e.body;
                              // No body means the check got no usable answer. Running falls back
                              // to Starting, but the engine is neither stopped nor restarted for
                              // it.
                              if (!e.body) {
                                  healthy = false;
                                  if (phase == Phase::Running)
                                      phase = Phase::Starting;
                                  return {};
                              }
                              healthy = true;
                              // While Stopping or Uninstalling the answer is recorded, but it must
                              // not pull the phase back to Running.
                              if (phase != Phase::Starting && phase != Phase::Running)
                                  return {};
                              phase = Phase::Running;
                              if (!pruneAfterHealthy)
                                  return {};
                              // Cleared first, so later healthy answers don't start another prune.
                              pruneAfterHealthy = false;
                              return {HelperEffects::RunDriver{DriverMode::pruneEngines()}};
                          },
                          [&](const Command &e) -> std::vector<HelperEffect> { return applyCommand(e.command); },
                          [&](const PruneFinished &e) -> std::vector<HelperEffect> {
                              if (e.outcome.kind == DriverOutcome::Kind::Succeeded)
                                  return {};
                              // A protocol error is told by its reason; a failed run by its
                              // message, then its failure class, then a fixed text.
                              std::string message = e.outcome.reason;
                              if (e.outcome.kind == DriverOutcome::Kind::Failed) {
                                  const DriverResult &r = e.outcome.result;
                                  message = r.message.value_or(r.failureClass.value_or("prune failed"));
                              }
                              // A failed prune leaves the phase alone and just adds a notice not
                              // meant for the user. The leading colons are needed because
                              // HelperEvents has a DriverNotice of its own.
                              notices.push_back(::DriverNotice{"prune_failed", "warning", false, message});
                              return {};
                          },
                          [&](const UninstallFailed &e) -> std::vector<HelperEffect> {
                              // A failure reported after the uninstall phase has ended must not
                              // overwrite the present state.
                              if (phase != Phase::Uninstalling)
                                  return {};
                              return enterFailed(HelperFailure::duringUninstall(e.failure));
                          },
                          [&](const RestartTimerFired &) -> std::vector<HelperEffect> {
                              // The timer may fire although its cancellation was requested;
                              // without this test the engine would start again after a stop.
                              if (!restartPending || stopRequested)
                                  return {};
                              restartPending = false;
                              // Reuses the loaded spec and leaves the logs unrotated, so the
                              // output around the crash stays in place.
                              return {HelperEffects::SpawnEngine{false}};
                          },
                      },
                      event);
}
