/*
 * Drives HelperState::reduce with events and checks the effects it returns and the phase it leaves
 * behind. Most tests are scripts: run feeds a list of events to one state, so each step starts
 * from what the step before left, and an optional check looks at the remaining fields at the end.
 * Effects are only compared and never carried out, so a script supplies their outcomes itself as
 * later events. Further tests cover which commands are accepted, how failures and events read as
 * text, and rules that must hold over long random event streams.
 */
#include "core/state/helper_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace std::chrono_literals;
namespace E = HelperEvents;
namespace F = HelperEffects;
namespace C = ControlCommands;

// Time reaches the reducer only as an argument, so a fixed start makes every back-off in the
// scripts repeatable.
const WallTime t0{std::chrono::seconds(1'800'000'000)};

// Turns effects into text so that a mismatch prints readable lists; run also compares the effects
// themselves.
std::vector<std::string> texts(const std::vector<HelperEffect> &effects)
{
    std::vector<std::string> out;
    for (const HelperEffect &effect : effects)
        out.push_back(effectText(effect));
    return out;
}

// Without a failure class this serves both as the result of a successful run and as a failure that
// names no class; the DriverOutcome around it decides which.
DriverResult result(std::optional<std::string> failureClass, std::optional<std::string> message = std::nullopt)
{
    DriverResult r;
    r.mode = "first_launch";
    r.failureClass = std::move(failureClass);
    r.message = std::move(message);
    return r;
}

// Expects a step from 1 to 6. The divisor is 6.0 because an integer division would give 0 for
// steps 1 to 5; step 3 gives 0.5.
DriverProgress progressStep(int step)
{
    return DriverProgress{step, 6, "mac.engine_menu.setup_step_" + std::to_string(step), "driver label", step / 6.0};
}

// Returns the same values on each call, so a test can compare the spec kept in a state with a
// fresh spec().
LaunchSpec spec()
{
    LaunchSpec s;
    s.version = "2.4.0";
    s.argv = {"/opt/engine/bin/engine"};
    s.port = 6789;
    s.audioEnginePort = 6791;
    s.imagePort = 6790;
    return s;
}

// Everything but the phase keeps its default, so no engine is alive and no failure is set, even
// for Phase::Failed. Use runningEngine or failedWith where the reducer needs those fields.
HelperState inPhase(Phase phase)
{
    HelperState s;
    s.phase = phase;
    return s;
}

// Sets the fields that belong together while an engine runs. engineAlive matters most: with it a
// stop or an uninstall has to emit StopEngine, and without it health reports are ignored.
HelperState runningEngine()
{
    HelperState s;
    s.phase = Phase::Running;
    s.setupKind = SetupKind::Check;
    s.engineAlive = true;
    s.healthy = true;
    s.spec = spec();
    return s;
}

// Sets the phase and the failure together, because in Failed the kind of failure decides which
// retry command is accepted and what StartEngine does.
HelperState failedWith(HelperFailure failure)
{
    HelperState s;
    s.phase = Phase::Failed;
    s.failure = std::move(failure);
    return s;
}

const ExitStatus crash = ExitStatus::signaled(11);

// One event with the exact effects it must return, in order, and the phase that must follow.
struct Step
{
    HelperEvent event;
    std::vector<HelperEffect> effects;
    Phase phase;
    // Counted from t0 and not from the step before: two steps at 1s happen at the same moment.
    // Rows that don't depend on time leave it out.
    std::chrono::seconds at = 0s;
};

struct Script
{
    const char *name;
    HelperState start;
    std::vector<Step> steps;
    // Sees the state after the last step only. Empty by default, which run must test for, since
    // calling an empty std::function throws.
    std::function<void(const HelperState &)> check = {};
};

// Applies the steps to one copy of the start state. The checks are EXPECTs, so the script goes on
// after a mismatch; when several steps fail, look at the first, as the later ones may only follow
// from it.
void run(const Script &script)
{
    SCOPED_TRACE(script.name);
    HelperState state = script.start;
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const Step &step = script.steps[i];
        // reduce changes the state in place and returns the effects, so the phase below is the one
        // after the event.
        const std::vector<HelperEffect> effects = state.reduce(step.event, t0 + step.at);
        EXPECT_EQ(texts(effects), texts(step.effects));
        // Compares the values as well, in case two different effects read the same as text.
        EXPECT_TRUE(effects == step.effects);
        EXPECT_EQ(phaseName(state.phase), phaseName(step.phase));
    }
    if (script.check)
        script.check(state);
}

} // namespace

// Follows the driver run from Launched to Starting or Failed, and checks that late driver events
// change nothing once setup is over.
TEST(HelperState, SetupRunsToStarting)
{
    // The order is part of the expectation. When the setup window was shown, CloseSetupWindow
    // comes before these three.
    const std::vector<HelperEffect> afterSuccess = {F::RecordHelperState{}, F::ReconcileLoginItem{},
                                                    F::LoadLaunchSpec{}};
    // The window depends on the step number: step 1 leaves a check in Checking without a window,
    // step 2 turns it into Updating and returns ShowSetupWindow, and step 3 returns nothing
    // because the window is already up. A first launch stays in SettingUp but shows the window at
    // step 2 as well.
    const std::vector<Script> scripts = {
        {"a check that stays in step 1 shows no window",
         HelperState{},
         {{E::Launched{SetupKind::Check}, {F::RunDriver{DriverMode::firstLaunch(false)}}, Phase::Checking},
          {E::DriverProgress{progressStep(1)}, {}, Phase::Checking},
          {E::DriverFinished{DriverOutcome::succeeded(result(std::nullopt))}, afterSuccess, Phase::Starting}},
         [](const HelperState &s) {
             // Success clears the progress that step 1 reported. The prune run stays unarmed
             // because this check never became an update.
             EXPECT_FALSE(s.progress);
             EXPECT_FALSE(s.pruneAfterHealthy);
         }},
        {"a check past step 1 becomes an update and shows the window once",
         HelperState{},
         {{E::Launched{SetupKind::Check}, {F::RunDriver{DriverMode::firstLaunch(false)}}, Phase::Checking},
          {E::DriverProgress{progressStep(2)}, {F::ShowSetupWindow{}}, Phase::Updating},
          {E::DriverProgress{progressStep(3)}, {}, Phase::Updating},
          {E::DriverFinished{DriverOutcome::succeeded(result(std::nullopt))},
           {F::CloseSetupWindow{}, F::RecordHelperState{}, F::ReconcileLoginItem{}, F::LoadLaunchSpec{}},
           Phase::Starting}},
         [](const HelperState &s) { EXPECT_FALSE(s.setupWindowShown); }},
        {"a first launch sets up and notes user-facing notices only",
         HelperState{},
         {{E::Launched{SetupKind::FirstLaunch}, {F::RunDriver{DriverMode::firstLaunch(false)}}, Phase::SettingUp},
          {E::DriverNotice{DriverNotice{"slow_disk", "warning", true, "Your disk is slow"}}, {}, Phase::SettingUp},
          {E::DriverNotice{DriverNotice{"internal", "info", false, "hidden"}}, {}, Phase::SettingUp},
          {E::DriverProgress{progressStep(2)}, {F::ShowSetupWindow{}}, Phase::SettingUp}},
         [](const HelperState &s) {
             // Two notices were sent, but the one whose user-facing flag is false is dropped. This
             // has to be an ASSERT, since the next line reads the first element.
             ASSERT_EQ(s.notices.size(), 1u);
             EXPECT_EQ(s.notices[0].code, "slow_disk");
             ASSERT_TRUE(s.progress);
             EXPECT_EQ(s.progress->step, 2);
         }},
        {"an update arms the prune run",
         HelperState{},
         {{E::Launched{SetupKind::Update}, {F::RunDriver{DriverMode::firstLaunch(false)}}, Phase::Updating}},
         [](const HelperState &s) { EXPECT_TRUE(s.pruneAfterHealthy); }},
        {"a failed driver run fails with its result and keeps the window",
         HelperState{},
         {{E::Launched{SetupKind::FirstLaunch}, {F::RunDriver{DriverMode::firstLaunch(false)}}, Phase::SettingUp},
          {E::DriverProgress{progressStep(2)}, {F::ShowSetupWindow{}}, Phase::SettingUp},
          {E::DriverFinished{DriverOutcome::failed(result("disk_full", "The disk is full."))},
           {F::ShowFailure{HelperFailure::setup(result("disk_full", "The disk is full."))}},
           Phase::Failed}},
         [](const HelperState &s) {
             // A failure clears the progress but leaves the window open: the script expects
             // ShowFailure without a CloseSetupWindow, and the flag has to agree with that.
             EXPECT_FALSE(s.progress);
             EXPECT_TRUE(s.setupWindowShown);
         }},
        {"a broken protocol fails",
         inPhase(Phase::Updating),
         {{E::DriverFinished{DriverOutcome::protocolError("no result line")},
           {F::ShowFailure{HelperFailure::driverProtocol("no result line")}},
           Phase::Failed}}},
        {"a driver that cannot start fails",
         inPhase(Phase::Checking),
         {{E::DriverUnavailable{"no such file"},
           {F::ShowFailure{HelperFailure::driverMissing("no such file")}},
           Phase::Failed}}},
        {"progress while starting is ignored",
         [] {
             // Starts with step 4 on record, so the check can tell that the ignored step 5 did not
             // overwrite it.
             HelperState s = inPhase(Phase::Starting);
             s.progress = progressStep(4);
             return s;
         }(),
         {{E::DriverProgress{progressStep(5)}, {}, Phase::Starting}},
         [](const HelperState &s) { EXPECT_EQ(s.progress, progressStep(4)); }},
        {"progress and a finish while running are ignored",
         runningEngine(),
         {{E::DriverProgress{progressStep(5)}, {}, Phase::Running},
          {E::DriverFinished{DriverOutcome::failed(result("x"))}, {}, Phase::Running},
          {E::DriverUnavailable{"gone"}, {}, Phase::Running}},
         [](const HelperState &s) { EXPECT_FALSE(s.progress); }},
    };
    for (const Script &script : scripts)
        run(script);
}

// Covers the engine from launch spec to exit: spawning, health, crashes with back-off, ordered
// stops and failures to start.
TEST(HelperState, EngineLifeAndRestarts)
{
    // The state after a finished update, with the prune run armed. The first healthy report must
    // use it up: when health is lost and comes back, the phase returns to Running but no second
    // RunDriver appears.
    HelperState afterUpdate = inPhase(Phase::Starting);
    afterUpdate.pruneAfterHealthy = true;
    // In the back-off script the delay doubles with each crash: those at 0, 1, 3 and 7 s schedule
    // 1, 2, 4 and 8 s, and the fifth at 15 s gives up. Only the first round sends
    // RestartTimerFired; the later ones go straight to EngineSpawned, which Starting accepts as
    // well. A crash always sweeps the process group before the restart or the failure, while an
    // exit in Stopping returns no effects at all.
    const std::vector<Script> scripts = {
        {"spawned, healthy, running; prune exactly once after an update",
         afterUpdate,
         {{E::LaunchSpecLoaded{spec()}, {F::SpawnEngine{true}}, Phase::Starting},
          {E::EngineSpawned{42}, {}, Phase::Starting},
          {E::Health{HealthBody{}}, {F::RunDriver{DriverMode::pruneEngines()}}, Phase::Running},
          {E::Health{std::nullopt}, {}, Phase::Starting},
          {E::Health{HealthBody{"ok", std::nullopt, true, false}}, {}, Phase::Running}},
         [](const HelperState &s) {
             EXPECT_EQ(s.spec, spec());
             EXPECT_TRUE(s.healthy);
             // Must stop the test when empty, because the next line dereferences it.
             ASSERT_TRUE(s.lastHealth);
             EXPECT_EQ(s.lastHealth->isPlaying, false);
         }},
        {"a launch spec outside starting is not kept",
         inPhase(Phase::Stopped),
         {{E::LaunchSpecLoaded{spec()}, {}, Phase::Stopped}},
         [](const HelperState &s) { EXPECT_FALSE(s.spec); }},
        {"four crashes back off 1, 2, 4, 8 s and the fifth gives up",
         runningEngine(),
         {{E::EngineExited{crash, std::nullopt}, {F::SweepGroup{}, F::ScheduleRestart{1}}, Phase::Starting, 0s},
          {E::RestartTimerFired{}, {F::SpawnEngine{false}}, Phase::Starting, 1s},
          {E::EngineSpawned{43}, {}, Phase::Starting, 1s},
          {E::EngineExited{crash, std::nullopt}, {F::SweepGroup{}, F::ScheduleRestart{2}}, Phase::Starting, 1s},
          {E::EngineSpawned{44}, {}, Phase::Starting, 3s},
          {E::EngineExited{crash, std::nullopt}, {F::SweepGroup{}, F::ScheduleRestart{4}}, Phase::Starting, 3s},
          {E::EngineSpawned{45}, {}, Phase::Starting, 7s},
          {E::EngineExited{crash, std::nullopt}, {F::SweepGroup{}, F::ScheduleRestart{8}}, Phase::Starting, 7s},
          {E::EngineSpawned{46}, {}, Phase::Starting, 15s},
          {E::EngineExited{crash, std::nullopt},
           {F::SweepGroup{}, F::ShowFailure{HelperFailure::engineGaveUp(crash)}},
           Phase::Failed,
           15s},
          // Starting again forgets the crashes: the next one waits 1 s again.
          {E::Command{C::StartEngine{}}, {F::LoadLaunchSpec{}}, Phase::Starting, 20s},
          {E::EngineSpawned{47}, {}, Phase::Starting, 21s},
          {E::EngineExited{crash, std::nullopt}, {F::SweepGroup{}, F::ScheduleRestart{1}}, Phase::Starting, 22s}}},
        {"an ordered stop wins over the single-instance marker",
         [] {
             // An exit that carries a SingleInstanceBlock would normally fail with
             // engineAlreadyRunning. With a stop requested it must end in Stopped without effects,
             // and the request must be cleared so that it cannot affect the next engine.
             HelperState s = runningEngine();
             s.phase = Phase::Stopping;
             s.stopRequested = true;
             return s;
         }(),
         {{E::EngineExited{ExitStatus::exited(0), SingleInstanceBlock{7}}, {}, Phase::Stopped}},
         [](const HelperState &s) { EXPECT_FALSE(s.stopRequested); }},
        {"a blocked engine fails without consulting the restart policy",
         runningEngine(),
         {{E::EngineExited{ExitStatus::exited(1), SingleInstanceBlock{std::nullopt}},
           {F::SweepGroup{}, F::ShowFailure{HelperFailure::engineAlreadyRunning(std::nullopt)}},
           Phase::Failed}},
         [](const HelperState &s) { EXPECT_TRUE(s.restart.failures.empty()); }},
        {"a stop during the back-off ends it; the late timer does nothing",
         runningEngine(),
         {{E::EngineExited{crash, std::nullopt}, {F::SweepGroup{}, F::ScheduleRestart{1}}, Phase::Starting},
          {E::Command{C::StopEngine{}}, {F::CancelRestart{}}, Phase::Stopped},
          {E::RestartTimerFired{}, {}, Phase::Stopped}}},
        {"stop while running, then the exit",
         runningEngine(),
         {{E::Command{C::StopEngine{}}, {F::CancelRestart{}, F::StopEngine{20}}, Phase::Stopping},
          {E::RestartTimerFired{}, {}, Phase::Stopping},
          {E::EngineExited{ExitStatus::signaled(15), std::nullopt}, {}, Phase::Stopped}},
         [](const HelperState &s) {
             // The engine is gone but its launch spec stays on record. A later start does not rely
             // on it: StartEngine from Stopped returns LoadLaunchSpec again.
             EXPECT_FALSE(s.engineAlive);
             EXPECT_EQ(s.spec, spec());
         }},
        {"an engine spawned after a stop is stopped at once",
         inPhase(Phase::Stopped),
         {{E::EngineSpawned{50}, {F::StopEngine{20}}, Phase::Stopping}}},
        {"an engine spawned while failed is stopped and the phase stays",
         failedWith(HelperFailure::portBusy({6789})),
         {{E::EngineSpawned{51}, {F::StopEngine{20}}, Phase::Failed}}},
        {"health while no engine lives is ignored entirely",
         [] {
             // No engine is alive here, so the empty report must not even clear the earlier health
             // body. The seeded value makes such a change visible.
             HelperState s = inPhase(Phase::Starting);
             s.lastHealth = HealthBody{"ok", std::nullopt, std::nullopt, true};
             return s;
         }(),
         {{E::Health{std::nullopt}, {}, Phase::Starting}},
         [](const HelperState &s) {
             // The extra parentheses are needed because the preprocessor would otherwise split the
             // macro argument at the commas inside the braces.
             EXPECT_EQ(s.lastHealth, (HealthBody{"ok", std::nullopt, std::nullopt, true}));
         }},
        {"health in stopping changes no phase",
         [] {
             // The engine still answers while it is being stopped. The report may set healthy
             // again but must not bring the phase back to Running, as it would from Starting.
             HelperState s = runningEngine();
             s.phase = Phase::Stopping;
             s.healthy = false;
             return s;
         }(),
         {{E::Health{HealthBody{}}, {}, Phase::Stopping}},
         [](const HelperState &s) { EXPECT_TRUE(s.healthy); }},
        {"start failures are ignored once stopped",
         inPhase(Phase::Stopped),
         {{E::LaunchSpecFailed{"x"}, {}, Phase::Stopped},
          {E::PortsBusy{{6789}}, {}, Phase::Stopped},
          {E::EngineSpawnFailed{"x"}, {}, Phase::Stopped}}},
        {"start failures while starting fail",
         inPhase(Phase::Starting),
         {{E::PortsBusy{{6789, 6790}}, {F::ShowFailure{HelperFailure::portBusy({6789, 6790})}}, Phase::Failed},
          // Re-entering failed shows the new failure too.
          {E::LaunchSpecFailed{"badJSON"},
           {F::ShowFailure{HelperFailure::launchSpecInvalid("badJSON")}},
           Phase::Failed}}},
        {"spawn failure",
         inPhase(Phase::Starting),
         {{E::EngineSpawnFailed{"no launch spec"},
           {F::ShowFailure{HelperFailure::spawnFailed("no launch spec")}},
           Phase::Failed}}},
        {"prune outcomes add warnings and never move the phase",
         runningEngine(),
         {{E::PruneFinished{DriverOutcome::succeeded(result(std::nullopt))}, {}, Phase::Running},
          {E::PruneFinished{DriverOutcome::failed(result("prune_x", "could not prune"))}, {}, Phase::Running},
          {E::PruneFinished{DriverOutcome::failed(result("prune_y"))}, {}, Phase::Running},
          {E::PruneFinished{DriverOutcome::failed(result(std::nullopt))}, {}, Phase::Running},
          {E::PruneFinished{DriverOutcome::protocolError("prune could not start: x")}, {}, Phase::Running}},
         [](const HelperState &s) {
             // Five prune outcomes give four messages, because the success adds none. A failed run
             // uses its message, else its failure class ("prune_y"), else the fixed "prune
             // failed"; a protocol error uses its own text.
             std::vector<std::string> messages;
             for (const DriverNotice &n : s.notices) {
                 EXPECT_EQ(n.code, "prune_failed");
                 EXPECT_EQ(n.level, "warning");
                 // Unlike notices from the driver, which are dropped during setup when they aren't
                 // user-facing, these are kept in the list with the flag off.
                 EXPECT_FALSE(n.userFacing);
                 messages.push_back(n.message);
             }
             EXPECT_EQ(messages, (std::vector<std::string>{"could not prune", "prune_y", "prune failed",
                                                           "prune could not start: x"}));
         }},
    };
    for (const Script &script : scripts)
        run(script);
}

// Checks what each command does once accepted, and that a refused one returns no effects and
// leaves the phase alone.
TEST(HelperState, Commands)
{
    // A live engine with one crash already on record. Uninstalling must order the stop before
    // BeginUninstall, and the exit that follows must neither schedule a restart nor leave
    // Uninstalling.
    HelperState crashedAlive = runningEngine();
    crashedAlive.restart.failures = {t0};
    // From Failed, StartEngine depends on the failure: installed_copy_changed runs the driver with
    // firstLaunch(true), and another failure of setup runs it with firstLaunch(false).
    // RetryUninstall carries no choice of its own, so the state has to remember the true from the
    // earlier Uninstall and hand it to BeginUninstall again.
    const std::vector<Script> scripts = {
        {"start after a changed copy repairs",
         failedWith(HelperFailure::setup(result("installed_copy_changed"))),
         {{E::Command{C::StartEngine{}}, {F::RunDriver{DriverMode::firstLaunch(true)}}, Phase::Updating}},
         [](const HelperState &s) { EXPECT_FALSE(s.failure); }},
        {"start after another setup failure sets up without repair",
         [] {
             // driverMissing counts as a setup failure, so starting runs the driver again and does
             // not load a launch spec. The setup kind is given because the run has to return to
             // SettingUp, and the old notice because a new run must clear it.
             HelperState s = failedWith(HelperFailure::driverMissing("x"));
             s.setupKind = SetupKind::FirstLaunch;
             s.notices = {DriverNotice{"a", "info", true, "m"}};
             return s;
         }(),
         {{E::Command{C::StartEngine{}}, {F::RunDriver{DriverMode::firstLaunch(false)}}, Phase::SettingUp}},
         [](const HelperState &s) { EXPECT_TRUE(s.notices.empty()); }},
        {"retry setup after a changed copy repairs",
         failedWith(HelperFailure::setup(result("installed_copy_changed"))),
         {{E::Command{C::RetrySetup{}}, {F::RunDriver{DriverMode::firstLaunch(true)}}, Phase::Updating}}},
        {"retry setup is refused after the engine gave up",
         failedWith(HelperFailure::engineGaveUp(crash)),
         {{E::Command{C::RetrySetup{}}, {}, Phase::Failed}}},
        {"start from stopped loads the launch spec",
         inPhase(Phase::Stopped),
         {{E::Command{C::StartEngine{}}, {F::LoadLaunchSpec{}}, Phase::Starting}}},
        {"start while running is refused", runningEngine(), {{E::Command{C::StartEngine{}}, {}, Phase::Running}}},
        {"uninstall with a live engine stops it first",
         crashedAlive,
         {{E::Command{C::Uninstall{true}},
           {F::CancelRestart{}, F::StopEngine{20}, F::BeginUninstall{true}},
           Phase::Uninstalling},
          {E::EngineExited{ExitStatus::exited(0), std::nullopt}, {}, Phase::Uninstalling}}},
        {"uninstall is refused while setting up",
         inPhase(Phase::SettingUp),
         {{E::Command{C::Uninstall{false}}, {}, Phase::SettingUp}}},
        {"retry uninstall reuses the last choice",
         inPhase(Phase::Stopped),
         {{E::Command{C::Uninstall{true}}, {F::CancelRestart{}, F::BeginUninstall{true}}, Phase::Uninstalling},
          {E::UninstallFailed{HelperFailure::spawnFailed("the engine didn't stop")},
           {F::ShowFailure{HelperFailure::duringUninstall(HelperFailure::spawnFailed("the engine didn't stop"))}},
           Phase::Failed},
          {E::Command{C::RetryUninstall{}}, {F::CancelRestart{}, F::BeginUninstall{true}}, Phase::Uninstalling}}},
        {"an uninstall failure outside uninstalling is ignored",
         inPhase(Phase::Stopped),
         {{E::UninstallFailed{HelperFailure::driverMissing("x")}, {}, Phase::Stopped}}},
        {"retry uninstall is refused after another failure",
         failedWith(HelperFailure::portBusy({1})),
         {{E::Command{C::RetryUninstall{}}, {}, Phase::Failed}}},
    };
    for (const Script &script : scripts)
        run(script);
}

// Asks accepts directly, without reducing. The random streams below check that reduce agrees with
// its answers.
TEST(HelperState, AcceptsByPhase)
{
    struct Row
    {
        ControlCommand command;
        // The complete list of phases that accept the command; the loop expects a refusal in all
        // others.
        std::vector<Phase> phases;
    };
    // StopEngine has to work in Starting because the wait between restarts is spent there.
    // Uninstall is refused in Checking, SettingUp, Updating and Uninstalling.
    const std::vector<Row> rows = {
        {C::StartEngine{}, {Phase::Stopped, Phase::Failed}},
        {C::StopEngine{}, {Phase::Starting, Phase::Running}},
        {C::Uninstall{false}, {Phase::Starting, Phase::Running, Phase::Stopping, Phase::Stopped, Phase::Failed}},
    };
    for (const Row &row : rows) {
        for (const Phase phase : kAllPhases) {
            // The state for Failed has no failure set, so these three commands must be decided by
            // the phase alone.
            const bool expected = std::find(row.phases.begin(), row.phases.end(), phase) != row.phases.end();
            EXPECT_EQ(inPhase(phase).accepts(row.command), expected)
                << row.command.index() << " in " << phaseName(phase);
        }
    }
    // The expected answers to the two retry commands in Failed, where the kind of failure decides.
    struct FailureRow
    {
        HelperFailure failure;
        bool retrySetup;
        bool retryUninstall;
    };
    // RetrySetup is accepted only for setup, driverProtocol and driverMissing, the failures of the
    // driver run itself. The others happen after setup, so running it again is not offered.
    const std::vector<FailureRow> failures = {
        {HelperFailure::setup(result("x")), true, false},
        {HelperFailure::driverProtocol("x"), true, false},
        {HelperFailure::driverMissing("x"), true, false},
        {HelperFailure::launchSpecInvalid("x"), false, false},
        {HelperFailure::engineGaveUp(crash), false, false},
        {HelperFailure::engineAlreadyRunning(3), false, false},
        {HelperFailure::portBusy({1}), false, false},
        {HelperFailure::spawnFailed("x"), false, false},
        // An uninstall failure wrapping a setup failure is not itself of the setup class.
        {HelperFailure::duringUninstall(HelperFailure::setup(result("x"))), false, true},
    };
    for (const FailureRow &row : failures) {
        SCOPED_TRACE(row.failure.logDetail());
        EXPECT_EQ(failedWith(row.failure).accepts(C::RetrySetup{}), row.retrySetup);
        EXPECT_EQ(failedWith(row.failure).accepts(C::RetryUninstall{}), row.retryUninstall);
        // Keeps the failure but leaves Failed. A failure still on record must not be enough to
        // accept a retry.
        HelperState stopped = failedWith(row.failure);
        stopped.phase = Phase::Stopped;
        EXPECT_FALSE(stopped.accepts(C::RetrySetup{}));
        EXPECT_FALSE(stopped.accepts(C::RetryUninstall{}));
    }
}

// Checks the three readings of a failure: its class, the message meant for the user, which may be
// absent, and the line for the log.
TEST(HelperFailure, ClassMessageAndLogDetail)
{
    // Has both a message and a detail, to show that the log line prefers the detail while
    // message() still returns the user's text. Without a detail the log falls back to the message,
    // and with neither it ends after "failed: ".
    DriverResult detailed = result("disk_full", "The disk is full.");
    detailed.detail = "ENOSPC on /data";
    struct Case
    {
        HelperFailure failure;
        std::string failureClass;
        std::optional<std::string> message;
        std::string logDetail;
    };
    // An uninstall failure passes on the class and message of the failure it wraps; only its log
    // line differs, by the "uninstall: " in front. The class alone therefore cannot tell the two
    // apart.
    const std::vector<Case> cases = {
        {HelperFailure::setup(detailed), "disk_full", "The disk is full.", "disk_full: ENOSPC on /data"},
        {HelperFailure::setup(result("disk_full", "The disk is full.")), "disk_full", "The disk is full.",
         "disk_full: The disk is full."},
        {HelperFailure::setup(result(std::nullopt)), "failed", std::nullopt, "failed: "},
        {HelperFailure::driverProtocol("no result"), "driver_protocol", std::nullopt, "driver_protocol: no result"},
        {HelperFailure::driverMissing("ENOENT"), "driver_missing", std::nullopt, "driver_missing: ENOENT"},
        {HelperFailure::launchSpecInvalid("badJSON"), "launch_spec_invalid", std::nullopt,
         "launch_spec_invalid: badJSON"},
        {HelperFailure::engineGaveUp(ExitStatus::exited(3)), "engine_gave_up", std::nullopt,
         "engine_gave_up: last exit 3"},
        {HelperFailure::engineAlreadyRunning(812), "engine_already_running", std::nullopt,
         "engine_already_running: holder 812"},
        {HelperFailure::engineAlreadyRunning(std::nullopt), "engine_already_running", std::nullopt,
         "engine_already_running: holder unknown"},
        {HelperFailure::portBusy({6789, 6790}), "port_busy", std::nullopt, "port_busy: [6789, 6790]"},
        {HelperFailure::spawnFailed("EACCES"), "spawn_failed", std::nullopt, "spawn_failed: EACCES"},
        {HelperFailure::duringUninstall(HelperFailure::setup(detailed)), "disk_full", "The disk is full.",
         "uninstall: disk_full: ENOSPC on /data"},
        {HelperFailure::duringUninstall(HelperFailure::spawnFailed("the engine didn't stop")), "spawn_failed",
         std::nullopt, "uninstall: spawn_failed: the engine didn't stop"},
    };
    for (const Case &c : cases) {
        // The log line is different in each row, whereas several rows share a class.
        SCOPED_TRACE(c.logDetail);
        EXPECT_EQ(c.failure.failureClass(), c.failureClass);
        EXPECT_EQ(c.failure.message(), c.message);
        EXPECT_EQ(c.failure.logDetail(), c.logDetail);
    }
    // Each side builds its own inner failure, so equality has to compare the wrapped contents and
    // not where they are stored. The next check differs only in the inner port.
    EXPECT_EQ(HelperFailure::duringUninstall(HelperFailure::portBusy({1})),
              HelperFailure::duringUninstall(HelperFailure::portBusy({1})));
    EXPECT_NE(HelperFailure::duringUninstall(HelperFailure::portBusy({1})),
              HelperFailure::duringUninstall(HelperFailure::portBusy({2})));
}

// Random streams of events: a failure is shown exactly when failed is entered (again), a refused
// command changes nothing, and a few invariants hold throughout.
TEST(HelperState, RandomEventStreamsShowFailuresExactlyOnEntry)
{
    // One maker for each kind of event, picked without regard to the phase, so many events arrive
    // where they make no sense. Values come straight from g() % n, and the sequence of mt19937 is
    // fixed by the standard, so a seed always replays the same stream.
    const std::vector<std::function<HelperEvent(std::mt19937 &)>> makers = {
        [](std::mt19937 &g) { return E::Launched{static_cast<SetupKind>(g() % 3)}; },
        [](std::mt19937 &g) { return E::DriverProgress{progressStep(1 + static_cast<int>(g() % 6))}; },
        [](std::mt19937 &g) {
            return E::DriverNotice{DriverNotice{"n", "info", g() % 2 == 0, "m"}};
        },
        [](std::mt19937 &) { return E::DriverFinished{DriverOutcome::succeeded(result(std::nullopt))}; },
        [](std::mt19937 &g) {
            return E::DriverFinished{DriverOutcome::failed(result(g() % 2 ? "installed_copy_changed" : "x"))};
        },
        [](std::mt19937 &) { return E::DriverFinished{DriverOutcome::protocolError("p")}; },
        [](std::mt19937 &) { return E::DriverUnavailable{"u"}; },
        [](std::mt19937 &) { return E::LaunchSpecLoaded{spec()}; },
        [](std::mt19937 &g) { return E::LaunchSpecFailed{g() % 2 ? "a" : "b"}; },
        [](std::mt19937 &) { return E::PortsBusy{{6789}}; },
        [](std::mt19937 &g) { return E::EngineSpawned{static_cast<std::int32_t>(g() % 1000)}; },
        [](std::mt19937 &) { return E::EngineSpawnFailed{"s"}; },
        [](std::mt19937 &g) {
            std::optional<SingleInstanceBlock> block;
            // About one exit in four carries a block, so both the restart policy and the
            // already-running failure are reached.
            if (g() % 4 == 0)
                block = SingleInstanceBlock{static_cast<std::int32_t>(g() % 100)};
            return E::EngineExited{crash, block};
        },
        [](std::mt19937 &g) { return E::Health{g() % 3 ? std::optional<HealthBody>(HealthBody{}) : std::nullopt}; },
        [](std::mt19937 &g) {
            // The whole array is built before one entry is picked, so the flag for Uninstall uses
            // up a random number whichever command is sent. Adding or removing a draw here changes
            // the rest of every stream.
            const ControlCommand commands[] = {C::StartEngine{}, C::StopEngine{}, C::RetrySetup{}, C::RetryUninstall{},
                                               C::Uninstall{g() % 2 == 0}};
            return E::Command{commands[g() % 5]};
        },
        [](std::mt19937 &) { return E::PruneFinished{DriverOutcome::protocolError("x")}; },
        [](std::mt19937 &) { return E::UninstallFailed{HelperFailure::driverMissing("d")}; },
        [](std::mt19937 &) { return E::RestartTimerFired{}; },
    };
    // Counts entries into Failed over 200 streams of 200 events. The minimum checked at the end is
    // 1000 of these 40000 events, or one in 40.
    int entries = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 g(seed);
        HelperState state;
        WallTime now = t0;
        for (int i = 0; i < 200; ++i) {
            const HelperEvent event = makers[g() % makers.size()](g);
            // Moves on by 0 to 119 s and never back, so crashes come both close together and far
            // apart.
            now += std::chrono::seconds(g() % 120);
            // reduce overwrites the state, and the checks below need the phase, the failure and
            // the answer of accepts from before the event.
            const HelperState before = state;
            const std::vector<HelperEffect> effects = state.reduce(event, now);
            // Names the seed and the event number, which are enough to replay a failing stream.
            // The kind is the event's position in the variant.
            const std::string where = "seed " + std::to_string(seed) + " event " + std::to_string(i) + " kind "
                                      + std::to_string(event.index()) + " from " + std::string(phaseName(before.phase));

            // A ShowFailure may only come with the phase already Failed, and must carry the very
            // failure stored in the state. The ASSERTs come first because the comparison
            // dereferences that failure.
            int shown = 0;
            for (const HelperEffect &effect : effects) {
                if (const auto *show = std::get_if<F::ShowFailure>(&effect)) {
                    ++shown;
                    ASSERT_EQ(state.phase, Phase::Failed) << where;
                    ASSERT_TRUE(state.failure) << where;
                    EXPECT_EQ(show->failure, *state.failure) << where;
                }
            }
            ASSERT_LE(shown, 1) << where;
            // Being in Failed already counts as an entry only if the failure changed: "a" followed
            // by "b" does, "a" followed by "a" does not. For such a repeat, only the limit of one
            // ShowFailure applies.
            const bool entered = state.phase == Phase::Failed
                                 && (before.phase != Phase::Failed || before.failure != state.failure);
            if (entered) {
                ++entries;
                EXPECT_EQ(shown, 1) << where;
            }
            if (state.phase == Phase::Failed) {
                EXPECT_TRUE(state.failure) << where;
            }
            // An exit has to clear healthy together with engineAlive, or a dead engine would still
            // be reported as healthy.
            if (!state.engineAlive) {
                EXPECT_FALSE(state.healthy) << where;
            }

            if (const auto *command = std::get_if<E::Command>(&event)) {
                // Asks the state from before the event, since the command has already changed the
                // current one. A refusal must leave every compared field as it was, and an
                // accepted command must return at least one effect.
                if (!before.accepts(command->command)) {
                    EXPECT_TRUE(effects.empty()) << where;
                    EXPECT_TRUE(state == before) << where;
                } else {
                    EXPECT_FALSE(effects.empty()) << where;
                }
            }
        }
    }
    // The streams must actually reach failed often enough to say something.
    EXPECT_GT(entries, 1000);
}

// The "event" log line goes into diagnostic bundles: the engine's launch settings appear with the
// names of its environment entries only.
TEST(HelperStateText, EventsReadAsCaseNameAndPayloadWithoutSecrets)
{
    // Hides the spec() helper within this test. That helper sets no environment, and the check
    // needs an entry with a name and a value.
    LaunchSpec spec;
    spec.version = "2.4.0";
    spec.argv = {"/opt/engine"};
    spec.env = {{"TOKEN", "s3cret"}};
    const std::string loaded = eventText(HelperEvents::LaunchSpecLoaded{spec});
    EXPECT_TRUE(loaded.starts_with("launchSpecLoaded(")) << loaded;
    // Both checks are needed: text that left out the environment altogether would pass the second
    // one alone.
    EXPECT_NE(loaded.find("TOKEN"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("s3cret"), std::string::npos) << loaded;

    struct Case
    {
        HelperEvent event;
        const char *text;
    };
    // An event without a payload reads as its bare name, with no parentheses. Strings are quoted
    // and their inner quotes escaped, so argv "x" is logged as "argv \"x\"" and the end of the
    // payload stays clear.
    const Case cases[] = {
        {HelperEvents::Launched{SetupKind::FirstLaunch}, "launched(firstLaunch)"},
        {HelperEvents::EngineExited{ExitStatus::signaled(9), std::nullopt},
         "engineExited(status: signal 9, block: none)"},
        {HelperEvents::EngineExited{ExitStatus::exited(3), SingleInstanceBlock{4242}},
         "engineExited(status: exit 3, block: holder 4242)"},
        {HelperEvents::PortsBusy{{6789, 6790}}, "portsBusy([6789, 6790])"},
        {HelperEvents::Command{ControlCommands::Uninstall{true}}, "command(uninstall(removeLibraryData: true))"},
        {HelperEvents::LaunchSpecFailed{"argv \"x\""}, "launchSpecFailed(\"argv \\\"x\\\"\")"},
        {HelperEvents::RestartTimerFired{}, "restartTimerFired"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eventText(c.event), c.text);
}
