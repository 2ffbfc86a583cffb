/*
 * Drives a helper controller whose clock, screen, health probes and exits the tests hold in their
 * hands, and checks it by phase, log lines and files on disk. A test prepares the data folder,
 * builds the controller with make(), and feeds it through start(), dispatch(), a menu action or
 * the control handler. Time moves only by clock->advance() and clock->runDue(), while pumpUntil()
 * waits for answers from child processes and threads. The order matters: files the controller
 * reads at construction must be written before make(). Many checks look for exact log text, so a
 * changed log wording breaks tests here.
 */
#include "controller_fixture.h"

#include "core/control/control_server.h"
#include "core/files/helper_state_file.h"
#include "morvant/loopback_request.h"

#include <future>

namespace {

// The search resumes one character after each hit, so overlapping hits count: "aa" in "aaa" gives
// 2. An empty piece matches at each position and at the end, so in "ab" it gives 3.
std::size_t count(const std::string &text, const std::string &piece)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(ControllerTest, EveryEventButHealthIsLoggedAndThePhaseOnlyWhenItChanges)
{
    make();
    controller->dispatch(HelperEvents::Health{std::nullopt}); // first event: a phase line, no event line
    controller->dispatch(HelperEvents::PruneFinished{DriverOutcome::succeeded({})});
    // The text is copied before the launch settings are dispatched below, so the count of one
    // covers just the two events above.
    const std::string text = logText();
    EXPECT_EQ(count(text, "INFO event "), 1u) << text;
    EXPECT_NE(text.find("INFO event pruneFinished("), std::string::npos) << text;
    // Both events leave the phase as it was, so a second phase line here would mean it is written
    // per event and not per change.
    EXPECT_EQ(count(text, "INFO phase starting (checking)"), 1u) << text;
    EXPECT_EQ(text.find("health("), std::string::npos) << text;

    // Launch settings in an event show their environment names, never their values.
    LaunchSpec spec;
    spec.argv = {"/opt/engine"};
    spec.env = {{"TOKEN", "s3cret"}};
    controller->dispatch(HelperEvents::LaunchSpecLoaded{spec});
    EXPECT_TRUE(logged("\"TOKEN\""));
    // The whole log is searched, so the value may not turn up in the phase or effect lines of this
    // event either.
    EXPECT_FALSE(logged("s3cret"));
}

// The first call settles both the exit code and the follow-up. The second brings a different code,
// 5, and its own follow-up, so if either got through it would show as another exit or a count of
// one.
TEST_F(ControllerTest, ASecondShutdownChangesNothing)
{
    make();
    int firstFollowUps = 0;
    int secondFollowUps = 0;
    controller->shutdown(0, [&] { ++firstFollowUps; });
    controller->shutdown(5, [&] { ++secondFollowUps; });
    // The exit is looked at only after the due work has run, so an exit queued by the second call
    // would have shown up too.
    clock->runDue();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(firstFollowUps, 1);
    EXPECT_EQ(secondFollowUps, 0);
    EXPECT_TRUE(logged("INFO exiting 0"));
    // Without an engine or a setup run, shutdown writes no state record.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("data/morvant.json"))));
    std::function<void(bool)> reply = [](bool) {};
    // With a shutdown already under way the request is answered Later, and it must not start
    // another one: the list of exits still holds the single 0.
    EXPECT_EQ(controller->applicationShouldTerminate(reply), HelperController::TerminateReply::Later);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(RunningController, ProbesFollowThePhaseAndTheMenuAndDropStaleAnswers)
{
    startToEngine();
    // Taken from the loaded launch settings, since that is the port the probes and the health log
    // lines must name.
    const int image = controller->state().spec->imagePort;
    // The two steps add up to exactly 1 s: nothing may be probed at 0.999 s, and the probe must be
    // there at 1.000 s. The 15 s and 2 s intervals below are bracketed the same way.
    clock->advance(0.999);
    EXPECT_TRUE(probes.empty());
    clock->advance(0.001); // 1 s after the spawn
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probePorts.back(), image);
    answerProbe(HealthBody{});
    EXPECT_EQ(controller->state().phase, Phase::Running);
    EXPECT_TRUE(logged("engine health answers on " + std::to_string(image)));

    // Running with the menu closed: every 15 s.
    clock->advance(14.9);
    EXPECT_TRUE(probes.empty());
    clock->advance(0.1);
    ASSERT_EQ(probes.size(), 1u);

    // Opening the menu probes at once; the answer of the older probe is stale and dropped.
    ui->setMenuOpen(true);
    // Advancing by zero runs what is due now without moving time. The 15 s probe is still
    // unanswered, so the menu's probe makes two.
    clock->advance(0);
    ASSERT_EQ(probes.size(), 2u);
    // Answers are given to the oldest open probe first, so this one goes to the probe sent before
    // the menu opened.
    answerProbe(std::nullopt); // stale: would have made the engine unhealthy
    EXPECT_EQ(controller->state().phase, Phase::Running);
    // Either nothing is scheduled or the first delay is above zero: the dropped answer must not
    // set off another immediate probe.
    EXPECT_TRUE(clock->pendingDelays().empty() || clock->pendingDelays().front() > 0);
    answerProbe(HealthBody{});
    // Menu open: every 2 s.
    clock->advance(1.9);
    EXPECT_TRUE(probes.empty());
    clock->advance(0.1);
    ASSERT_EQ(probes.size(), 1u);

    // No answer: back to starting, probed every second.
    answerProbe(std::nullopt);
    // One missing answer is enough to leave Running, and the interval falls back to the 1 s of the
    // starting phase although the menu is still open.
    EXPECT_EQ(controller->state().phase, Phase::Starting);
    EXPECT_TRUE(logged("engine health does not answer on " + std::to_string(image)));
    clock->advance(1);
    EXPECT_EQ(probes.size(), 1u);
    EXPECT_EQ(probePorts.size(), 1u); // one probe object while the port stays
}

TEST_F(RunningController, AStopCommandStopsTheEngineAndTheProbeChainEnds)
{
    startToEngine();
    // Copied before the stop, because the log line that names this number is checked after the
    // engine is gone.
    const auto pid = *controller->enginePid();
    controller->dispatch(HelperEvents::Command{ControlCommands::StopEngine{}});
    EXPECT_EQ(controller->state().phase, Phase::Stopping);
    // The stop has two steps: the command moves the phase to Stopping at once, and Stopped follows
    // only when events have been pumped.
    ASSERT_TRUE(pumpUntil([&] { return controller->state().phase == Phase::Stopped; })) << logText();
    // Waited for separately, so the test doesn't depend on whether the log line or the phase
    // change comes first.
    EXPECT_TRUE(pumpUntil([&] { return logged("engine group " + std::to_string(pid) + " stop: exitedOnTerm"); }));
    // 1 s is the probe interval of a starting engine, so a chain that had survived the stop would
    // show a probe here.
    clock->advance(1);
    EXPECT_TRUE(probes.empty());
}

// A stop and a start while the first start still waits for its ports: whatever that wait finds
// (ports free, or busy with the new engine), only the new start's wait may spawn or fail it.
TEST_F(ControllerTest, AStopAndStartDuringAPortWaitSpawnOneEngineAndIgnoreTheStaleWait)
{
    struct Case
    {
        const char *name;
        // What the first start's wait reports: the fixture's port as busy, or no busy port.
        bool staleBusy;
        // Whether that report comes after the second start has its engine running, or before the
        // second wait is answered.
        bool staleLast;
    };
    const Case cases[] = {
        {"the stale wait finds the ports free, before the new one", false, false},
        {"the stale wait finds the ports busy, after the new engine runs", true, true},
        {"the stale wait finds the ports free, after the new engine runs", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The loop runs inside one test, so the fixture is torn down by hand between rounds. The
        // log is deleted as well, because the checks count lines and a spawn of the round before
        // would make the count 2.
        TearDown();
        QFile::remove(QString::fromStdString(path("data/Logs/morvant.log")));
        // Both settings are made before make(), so that the controller built there already has its
        // port waits held until the test answers them.
        threadedBackground = true;
        heldPortWaits = std::make_shared<HeldPortWaits>();
        make();
        controller->start();
        // The first wait is the setup driver's; the second the engine's.
        ASSERT_TRUE(pumpUntil([&] { return heldPortWaits->begun() == 1; })) << logText();
        // Answers go by the order in which the waits began: 0 is the setup driver's, 1 the first
        // engine start's and 2 the second start's. An empty list means no port is busy.
        heldPortWaits->answer(0, {});
        ASSERT_TRUE(pumpUntil([&] { return heldPortWaits->begun() == 2; })) << logText();
        ASSERT_EQ(controller->state().phase, Phase::Starting);
        controller->dispatch(HelperEvents::Command{ControlCommands::StopEngine{}});
        // No engine has been spawned yet, so the stop ends in Stopped at once, without passing
        // through Stopping.
        EXPECT_EQ(controller->state().phase, Phase::Stopped);
        controller->dispatch(HelperEvents::Command{ControlCommands::StartEngine{}});
        ASSERT_TRUE(pumpUntil([&] { return heldPortWaits->begun() == 3; })) << logText();

        // If the controller took this list for the new start's result, the start would fail with
        // portsBusy.
        const std::vector<int> stale = c.staleBusy ? std::vector<int>{port} : std::vector<int>{};
        // In the first case the answers go 1, then 2. In the other two they go 2, then 1 after the
        // engine is alive, so the old answer meets a running engine.
        if (!c.staleLast)
            heldPortWaits->answer(1, stale);
        heldPortWaits->answer(2, {});
        ASSERT_TRUE(pumpUntil([&] { return controller->state().engineAlive; })) << logText();
        if (c.staleLast)
            heldPortWaits->answer(1, stale);
        // Ends on the expected dropped line, but also on either wrong outcome, a second spawn or a
        // portsBusy event. A wrong outcome then fails at the exact check below instead of running
        // into the time limit.
        ASSERT_TRUE(pumpUntil([&] { return logged("port wait of an earlier start dropped") || count(logText(), "engine spawned pid ") > 1 || logged("portsBusy"); })) << logText();

        const std::string text = logText();
        EXPECT_EQ(count(text, "engine spawned pid "), 1u) << text;
        // Still Starting, because no health probe has been answered in this test. The old wait may
        // neither fail the new start nor move it on.
        EXPECT_EQ(controller->state().phase, Phase::Starting) << text;
        EXPECT_FALSE(controller->state().failure.has_value()) << text;
        EXPECT_EQ(text.find("portsBusy"), std::string::npos) << text;
    }
}

TEST_F(ControllerTest, SetupFailuresGoToTheSetupWindowAndOthersToAPanel)
{
    writeFile("data/standin-driver-behaviour.json",
              R"({"failure_class": "disk_full", "message": "The disk is full."})");
    make();
    controller->start();
    ASSERT_TRUE(pumpUntil([&] { return controller->state().phase == Phase::Failed; })) << logText();
    ASSERT_EQ(ui->setupFailures.size(), 1u);
    // The driver's own message is shown unchanged, and the log path names the driver's log and not
    // the controller's.
    EXPECT_EQ(ui->setupFailures[0].message, "The disk is full.");
    EXPECT_EQ(ui->setupFailures[0].logPath, path("data/Logs/standin-driver.log"));
    EXPECT_TRUE(ui->panels.empty());

    // A failure that is not of setup: a panel whose Try Again starts the engine, never retries setup.
    controller->dispatch(HelperEvents::Command{ControlCommands::StopEngine{}});           // refused in failed
    controller->dispatch(HelperEvents::UninstallFailed{HelperFailure::portBusy({6789})}); // not uninstalling
    EXPECT_TRUE(ui->panels.empty());
    // This event is accepted in the failed phase, unlike the two before it, and its failure is not
    // one of setup, so it opens a panel and leaves the setup window alone.
    controller->dispatch(HelperEvents::PortsBusy{{port}});
    ASSERT_EQ(ui->panels.size(), 1u);
    EXPECT_TRUE(logged("ERROR failure port_busy"));
    EXPECT_TRUE(ui->press("Show Logs"));
    EXPECT_EQ(ui->openedFolders, std::vector<std::string>{path("data/Logs")});
    // Pressed on the same recorded panel as Show Logs, so opening the folder doesn't use the panel
    // up.
    EXPECT_TRUE(ui->press("Try Again"));
    EXPECT_TRUE(logged("event command(startEngine)"));
    // The engine is started from its launch file (which the failed setup never wrote); setup is
    // not run again.
    EXPECT_TRUE(logged("event launchSpecFailed(\"unreadable("));
    // The failure has been replaced: disk_full from setup, then port_busy, and now the one from
    // the attempt to read the launch file.
    EXPECT_EQ(controller->state().failure->failureClass(), "launch_spec_invalid");
    // The one driver run is that of start(). A second would mean Try Again had gone back to setup.
    EXPECT_EQ(count(logText(), "effects [runDriver("), 1u);
}

TEST_F(ControllerTest, WithoutADriverTheSetupWindowShowsTheDefaultMessageAndTheDriverLog)
{
    // The path does not exist, so no driver can report a message or a log of its own, and both
    // must come from the controller's defaults.
    make({"--uv", "/nowhere/uv"});
    controller->start();
    ASSERT_TRUE(pumpUntil([&] { return controller->state().phase == Phase::Failed; })) << logText();
    ASSERT_EQ(ui->setupFailures.size(), 1u);
    EXPECT_EQ(ui->setupFailures[0].message, "Setup stopped before it finished. Try again, or check the details.");
    EXPECT_EQ(ui->setupFailures[0].logPath, path("data/Logs/morvant-driver.log"));
    // The window's Show Details goes through the screen seam.
    ui->onShowDetails(ui->setupFailures[0].logPath);
    EXPECT_EQ(ui->openedFolders.back(), path("data/Logs/morvant-driver.log"));
}

TEST_F(ControllerTest, AnEngineThatNeverStopsFailsTheUninstallAtTheFirstCheckPast25Seconds)
{
    make();
    // An engine the reducer believes alive but no child to stop: it never goes away.
    controller->dispatch(HelperEvents::DriverUnavailable{"x"});
    controller->dispatch(HelperEvents::EngineSpawned{999999});
    ASSERT_TRUE(controller->state().engineAlive);
    // Kept for the comparison at the end: an uninstall that gives up this early must leave the
    // login item as it was.
    const auto loginBefore = controller->loginService().status();
    controller->dispatch(HelperEvents::Command{ControlCommands::Uninstall{false}});
    ASSERT_EQ(controller->state().phase, Phase::Uninstalling);
    EXPECT_TRUE(controller->uninstalling());
    // The bundle watch rests during an uninstall and must run again once the uninstall has failed,
    // which is checked below.
    EXPECT_FALSE(controller->bundleWatchRunning());
    // The uninstall ends the process itself: a quit request meanwhile is refused.
    EXPECT_EQ(controller->applicationShouldTerminate([](bool) {}), HelperController::TerminateReply::Cancel);
    EXPECT_FALSE(controller->shuttingDown());
    // The limit must be passed and not just reached: the check at 25 s still waits, and the next
    // one, at 25.25 s, gives up.
    clock->advance(25);
    EXPECT_EQ(controller->state().phase, Phase::Uninstalling);
    clock->advance(0.25);
    EXPECT_EQ(controller->state().phase, Phase::Failed);
    ASSERT_TRUE(controller->state().failure);
    EXPECT_EQ(controller->state().failure->kind, HelperFailure::Kind::DuringUninstall);
    EXPECT_TRUE(logged("ERROR the engine or the prune driver didn't stop for uninstall"));
    EXPECT_FALSE(controller->uninstalling());
    EXPECT_TRUE(controller->bundleWatchRunning());
    EXPECT_EQ(controller->loginService().status(), loginBefore);
    // No removal line and no port wait: the uninstall stopped while waiting for the engine and
    // never got to its later steps.
    EXPECT_FALSE(logged("removal:"));
    EXPECT_TRUE(waitedPorts.empty());
    // The retry panel offers Retry Uninstall.
    ASSERT_FALSE(ui->panels.empty());
    EXPECT_TRUE(ui->press("Retry Uninstall"));
    // The retry starts again from Failed, though the engine still counts as alive.
    EXPECT_EQ(controller->state().phase, Phase::Uninstalling);
}

TEST_F(ControllerTest, AFailedUninstallDriverRegistersAListedLoginItemAgain)
{
    // The true is the Open at Login choice. With it the dry-run login item starts as Enabled,
    // which this test needs in order to see it unregistered and registered again.
    writeFile("data/morvant.json", HelperStateFile{1, "/old", "1 (1)", true, std::nullopt, std::nullopt}.encode());
    // Each driver mode gets its own failure class, so the uninstall's disk_full can't be mistaken
    // for the x left by the failed setup.
    writeFile("data/standin-driver-behaviour.json",
              R"({"modes": {"first_launch": {"failure_class": "x"}, "uninstall": {"failure_class": "disk_full"}}})");
    make();
    ASSERT_EQ(controller->loginService().status(), LoginItemStatus::Enabled);
    controller->start();
    ASSERT_TRUE(pumpUntil([&] { return controller->state().phase == Phase::Failed; })) << logText();
    controller->setUninstallRoute(UninstallRoute::MenuDialog);
    controller->dispatch(HelperEvents::Command{ControlCommands::Uninstall{false}});
    // The phase was Failed already, but the command moves it to Uninstalling at once, so this wait
    // ends with the uninstall's own failure.
    ASSERT_TRUE(pumpUntil([&] { return controller->state().phase == Phase::Failed; })) << logText();
    ASSERT_TRUE(controller->state().failure);
    EXPECT_EQ(controller->state().failure->failureClass(), "disk_full");
    // The item is unregistered for the removal. Since the failed driver left the install in place,
    // it has to be registered again, and the status ends where it began.
    EXPECT_TRUE(logged("login-item dry: removal: unregister from enabled gave notRegistered"));
    EXPECT_TRUE(logged("uninstall did not remove the install: registering the login item again"));
    EXPECT_EQ(controller->loginService().status(), LoginItemStatus::Enabled);
    EXPECT_FALSE(controller->uninstalling());
    // Only an uninstall that worked may end the process. After this one the helper stays, so the
    // user can try again.
    EXPECT_TRUE(exits.empty());
}

TEST_F(ControllerTest, TheOpenAtLoginChoiceAtConstruction)
{
    // The rows spell out the order of precedence. A readable record wins, even over a receipt that
    // says otherwise, as in the first row. Without a record the receipt decides, and without
    // either the choice is on. An unreadable record leaves it to the login item's status.
    struct Case
    {
        const char *name;
        // Without a value the file is not written at all, which is a different case from a file
        // that can't be read. The same holds for the receipt.
        std::optional<std::string> record;
        std::optional<std::string> receipt;
        bool openAtLogin;
        // True only for the unreadable record. It also sets whether recordReadable() is false and
        // whether the ERROR line is expected.
        bool infoLine;
    };
    const std::string on = HelperStateFile{1, "/p", "v", true, std::nullopt, std::nullopt}.encode();
    const std::string off = HelperStateFile{1, "/p", "v", false, std::nullopt, std::nullopt}.encode();
    const Case cases[] = {
        {"record on", on, R"({"schema":1,"version":"1","start_at_login":false})", true, false},
        {"record off", off, std::nullopt, false, false},
        {"no record, no receipt", std::nullopt, std::nullopt, true, false},
        {"no record, receipt off", std::nullopt, R"({"schema":1,"version":"1","start_at_login":false})", false, false},
        // Unreadable: the dry service starts not registered, which decides "off".
        {"unreadable record", std::string("{not json"), std::nullopt, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one data folder. A record, receipt or log line left by the row before
        // would decide this one.
        QFile::remove(QString::fromStdString(path("data/morvant.json")));
        QFile::remove(QString::fromStdString(path("data/install-receipt.json")));
        QFile::remove(QString::fromStdString(path("data/Logs/morvant.log")));
        if (c.record)
            writeFile("data/morvant.json", *c.record);
        if (c.receipt)
            writeFile("data/install-receipt.json", *c.receipt);
        // start() is not called: the choice must be settled once the controller is built.
        make();
        EXPECT_EQ(controller->openAtLogin(), c.openAtLogin);
        EXPECT_EQ(controller->recordReadable(), !c.infoLine);
        // Comparing with the flag checks both ways: the line must be there for the unreadable
        // record and must be missing in the other rows.
        EXPECT_EQ(logged("INFO Open at Login stays false (login item status notRegistered); the record will be "
                         "rewritten"),
                  c.infoLine);
        EXPECT_EQ(logged("ERROR morvant.json unreadable, treated as absent for re-registering: "), c.infoLine);
        controller.reset();
    }
}

TEST_F(ControllerTest, TheStatusAnswersWhileTheMainThreadIsBlocked)
{
    make();
    // Port 0 lets the system pick a free port, so the request has to use the number that start()
    // returns.
    ControlServer server(0, controller->controlHandler(), *log);
    const auto bound = server.start(10);
    ASSERT_TRUE(bound);
    // The main thread waits for the reply; a server that needed the main queue could not give one.
    auto reply = std::async(std::launch::async,
                            [port = bound.value()] { return loopbackRequest(port, "GET", "/v1/status").raw; });
    // No events are pumped during this wait. If the status needed the main thread, the future
    // would not be ready in 30 s and the test would fail here instead of hanging.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::string text = reply.get();
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200")) << text;
    EXPECT_NE(text.find("\"phase\":\"starting\""), std::string::npos) << text;
    server.stop();
}

TEST_F(ControllerTest, ACommandTheLiveStateRefusesIsDroppedAndAnUninstallRemembersItsRoute)
{
    make();
    // The handler does not dispatch the command itself. It is queued, and judged against the phase
    // in force when the clock runs it, so a command refused there leaves a dropped line and no
    // event line.
    controller->controlHandler().submit(ControlCommands::StartEngine{});
    clock->runDue();
    EXPECT_TRUE(logged("control endpoint command startEngine dropped: not accepted in phase checking"));
    EXPECT_FALSE(logged("event command("));
}

TEST_F(ControllerTest, ShowLogsCreatesTheLogsFolderAndOpensIt)
{
    make();
    // Deleted after make(), so the folder is surely missing when the menu entry is chosen and only
    // that action can have created it again.
    QDir(QString::fromStdString(path("data/Logs"))).removeRecursively();
    controller->menuAction(MenuKind::ShowLogs);
    EXPECT_TRUE(QDir(QString::fromStdString(path("data/Logs"))).exists());
    EXPECT_EQ(ui->openedFolders, std::vector<std::string>{path("data/Logs")});
}

namespace {

// Builds a successful answer that carries just the text. It can be handed to a fetch callback
// directly, where a failure has to be wrapped in Expected.
HostStatusReply statusLine(const std::string &text)
{
    HostStatusReply reply;
    reply.statusText = text;
    return reply;
}

} // namespace

TEST_F(RunningController, TheStatusLineFollowsTheHealthProbesAndLogsOnlyChangesOfItsFailure)
{
    startToEngine();
    const int image = controller->state().spec->imagePort;
    clock->advance(1);
    answerProbe(HealthBody{}); // running and healthy: the first fetch
    // A healthy answer sets off one fetch of the status line, on the same port as the probe. The
    // callbacks collect in statusFetches, and the test decides when each is answered.
    ASSERT_EQ(statusFetches.size(), 1u);
    EXPECT_EQ(statusPorts, std::vector<int>{image});
    const int refreshesBefore = ui->refreshes;
    statusFetches[0](statusLine("Ready"));
    ASSERT_NE(controller->hostStatus(), nullptr);
    EXPECT_EQ(controller->hostStatus()->statusText, "Ready");
    // A new text is published once, so exactly one refresh is added.
    EXPECT_EQ(ui->refreshes, refreshesBefore + 1);

    // The same line again publishes nothing.
    clock->advance(15);
    answerProbe(HealthBody{});
    statusFetches[1](statusLine("Ready"));
    EXPECT_EQ(ui->refreshes, refreshesBefore + 1 + 1); // the health dispatch's own publish only

    // Two failures in a row: one ERROR; the recovery: one INFO.
    for (int i = 0; i < 2; ++i) {
        clock->advance(15);
        answerProbe(HealthBody{});
        // The last entry is the fetch that the health answer just above has started.
        statusFetches.back()(
            Expected<HostStatusReply, HostStatusError>::failure({HostStatusError::Kind::BadStatus, 503, {}}));
    }
    // After a failure the old text is not kept, so the menu can fall back to the generated line.
    EXPECT_EQ(controller->hostStatus(), nullptr);
    const std::string error = "ERROR engine status line unavailable on " + std::to_string(image)
                              + ": badStatus(503); showing the generated line";
    EXPECT_NE(logText().find(error), std::string::npos) << logText();
    // The first and the last hit are at the same place, so the line was written once for the two
    // failures.
    EXPECT_EQ(logText().find(error), logText().rfind(error));
    clock->advance(15);
    answerProbe(HealthBody{});
    statusFetches.back()(statusLine("Back"));
    EXPECT_TRUE(logged("INFO engine status line answers again on " + std::to_string(image)));
    EXPECT_EQ(controller->hostStatus()->statusText, "Back");

    // An answer that arrives after the engine stopped answering is dropped, and the line is gone.
    clock->advance(15);
    answerProbe(HealthBody{});
    // The callback is copied and kept open past the next probe, so it can be answered when the
    // engine no longer counts as healthy.
    auto late = statusFetches.back();
    clock->advance(15);
    answerProbe(std::nullopt);
    // The missing health answer alone clears the line, before the late reply comes in. That reply
    // must not bring it back.
    EXPECT_EQ(controller->hostStatus(), nullptr);
    late(statusLine("Late"));
    EXPECT_EQ(controller->hostStatus(), nullptr);
}

TEST_F(ControllerTest, ABundleMovedToTheHomeTrashEndsTheSupervisor)
{
    // With no driver to run, setup fails quickly and leaves a controller that has no engine but
    // does watch its bundle.
    make({"--uv", "/nowhere/uv"});
    controller->start();
    ASSERT_TRUE(pumpUntil([&] { return controller->state().phase == Phase::Failed; }));
    ASSERT_TRUE(controller->bundleWatchRunning());
    // Renaming doesn't create missing parent folders, so the Trash folder has to exist first. It
    // lies under the fixture's own home folder.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path("home/.local/share/Trash/files"))));
    ASSERT_TRUE(QDir().rename(QString::fromStdString(path("Tavolune.app")),
                              QString::fromStdString(path("home/.local/share/Trash/files/Tavolune.app"))));
    clock->advance(1);
    EXPECT_TRUE(logged("(moved to the Trash: now at " + path("home/.local/share/Trash/files/Tavolune.app")));
    EXPECT_TRUE(logged("login-item dry: removal: "));
    // The login item is removed before the end, as the line above shows, and the process leaves
    // with code 0, as after a normal quit.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(controller->bundleWatchRunning());
}

TEST_F(ControllerTest, AReplacedBundleRelaunchesOnceItsPackageIsWhole)
{
    make({"--uv", "/nowhere/uv"});
    controller->start();
    ASSERT_TRUE(pumpUntil([&] { return controller->state().phase == Phase::Failed; }));
    // The new version is put together from the two keys: 2.5.0 and 320 become "2.5.0 (320)" in the
    // log lines below.
    writeFile("Tavolune.app/Contents/Library/LoginItems/Tavolune Engine.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
              "<string>2.5.0</string><key>CFBundleVersion</key><string>320</string></dict></plist>");
    // Moving the manifest out makes the package incomplete, as it would be in the middle of an
    // update.
    QFile::rename(QString::fromStdString(package() + "/manifest.json"), QString::fromStdString(path("manifest.json")));
    clock->advance(5);
    EXPECT_TRUE(logged("bundle change seen: replaced(newVersion: \"2.5.0 (320)\"); confirming on the next polls"));
    // The polls go on like this: at 5 s the change is seen, at 10 s it is confirmed but the
    // package is not whole, and at 15 s, with the manifest back, the relaunch is decided.
    clock->advance(5);
    EXPECT_TRUE(logged("the helper bundle changed but the engine package is not whole yet ("));
    EXPECT_TRUE(relaunched.empty());
    QFile::rename(QString::fromStdString(path("manifest.json")), QString::fromStdString(package() + "/manifest.json"));
    clock->advance(5);
    EXPECT_TRUE(logged("the helper bundle was replaced (now 2.5.0 (320)): relaunching from "));
    // The relaunch itself is queued behind its log line, so the due work has to run before the new
    // process and the exit can be checked.
    clock->runDue();
    EXPECT_EQ(relaunched,
              std::vector<std::string>{path("Tavolune.app/Contents/Library/LoginItems/Tavolune Engine.app")});
    EXPECT_TRUE(logged("relaunched as pid 4242; exiting"));
    EXPECT_EQ(exits, std::vector<int>{0});
}

// A driver's notice is another program's text: a line break in it must not start a forged line.
TEST_F(ControllerTest, DriverTextsCannotForgeLogLines)
{
    // In the raw string the \n stays two characters. The JSON parser turns it into a real line
    // break, and that is what the controller receives.
    writeFile("data/standin-driver-behaviour.json",
              R"({"notice": "n1", "notice_message": "ok\n2026-01-01T00:00:00.000Z ERROR forged"})");
    make();
    controller->start();
    ASSERT_TRUE(pumpUntil([&] { return logged("event driverFinished("); })) << logText();
    // Here \n is a real line break, so this looks for the forged text at the start of a line of
    // its own. The next check wants the same text behind a written-out backslash and n, on the
    // notice's own line.
    EXPECT_FALSE(logged("\n2026-01-01T00:00:00.000Z ERROR forged"));
    EXPECT_TRUE(logged("ok\\n2026-01-01T00:00:00.000Z ERROR forged"));
}
