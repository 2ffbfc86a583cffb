#include "controller_fixture.h"

#include <QFileInfo>

#include <csignal>

namespace {

// Compared word for word, both as the last line of the panel's body and as the last item of the
// logged list, so a change to the product's wording has to be repeated here.
const std::string kLoginNote = "System Settings still lists Tavolune Engine under Login Items. Turn it off there.";

/// A copy of the desktop program that never ends, however it is asked.
class StuckCopy final : public RunningApp
{
public:
    [[nodiscard]] bool isTerminated() const override { return false; }
    // Reports success although isTerminated stays false: the request was delivered, yet the
    // program lives on. A caller that took the return value as proof of an end would go on to
    // clear the state.
    bool terminate() override
    {
        ++terms;
        return true;
    }
    bool forceTerminate() override
    {
        ++kills;
        return true;
    }
    // Counted so that a test can tell one request from a request repeated at each poll.
    int terms = 0;
    int kills = 0;
};

} // namespace

/// The end of an uninstall in a standard install: the desktop application bundle around the
/// supervisor names itself and its executable, the data root is the default one under the home and
/// the Trash is a folder of the test. The driver is the stand-in; time is virtual.
class UninstallEnd : public ControllerTest
{
protected:
    // Builds the controller around a bundle on disk. The Info.plist is written first, so the
    // identifier and executable name are there when make runs. Calling it again in a loop needs
    // controller.reset() at the end of the previous round.
    void makeStandard(std::vector<std::string> extra = {})
    {
        writeFile("Tavolune.app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>com.tavolune.app</string><key>CFBundleExecutable</key><string>tavolune</string>"
                  "</dict></plist>");
        // The fixed options go in front, so a caller's own options, such as --login-item live,
        // follow them on the command line.
        extra.insert(extra.begin(), {"--data-root", path(kDataRoot), "--trash-dir", path("Trash")});
        make(extra);
        // Out of setup with nothing running, so that an uninstall is taken at once.
        controller->dispatch(HelperEvents::DriverUnavailable{"not needed here"});
    }

    // Replaces the whole behaviour file in the data root. Calling it between two attempts changes
    // how the second one ends.
    void driverBehaviour(const std::string &json) const
    {
        writeFile(std::string(kDataRoot) + "/standin-driver-behaviour.json", json);
    }

    /// The desktop program's settings, caches and data folder.
    void writeClientState() const
    {
        for (const char *file : kClientState)
            writeFile(std::string("home/") + file, "x");
    }
    // One surviving file is enough for false. The opposite answer therefore does not prove that
    // the files are untouched; a test that needs that checks them one by one.
    [[nodiscard]] bool clientStateGone() const
    {
        for (const char *file : kClientState) {
            if (QFileInfo::exists(QString::fromStdString(path(std::string("home/") + file))))
                return false;
        }
        return true;
    }

    // The pointer leads into ui->panels, so it must not be used after that list is cleared. Null
    // means that no panel with this title has come up.
    [[nodiscard]] const PanelSpec *leftoversPanel() const
    {
        for (const PanelSpec &panel : ui->panels) {
            if (panel.title == "Some items were left")
                return &panel;
        }
        return nullptr;
    }

    /// Runs the main queue until the driver's uninstall has ended in a panel or an exit.
    bool pumpToTheEnd()
    {
        // Accepts either ending, because an uninstall with nothing left exits without a panel. A
        // panel or exit code from an earlier round would satisfy it at once, so loops clear both
        // lists first.
        return pumpUntil([&] { return leftoversPanel() || !exits.empty(); });
    }

    static constexpr const char *kDataRoot = "home/.local/share/Tavolune";
    // Paths relative to home. The cache and data files lie deeper than the folders that get
    // cleared, which shows that whole folders go and not just known files.
    static constexpr const char *kClientState[] = {".config/Tavolune/com.tavolune.app.conf",
                                                   ".cache/com.tavolune.app/images/1.png",
                                                   ".local/share/com.tavolune.app/app_log/session.jsonl"};
};

// Runs the same successful uninstall from different starting points. What differs is who is taken
// to be watching: a person may leave the panel open without limit, while a request with no person
// behind it ends after 300 seconds.
TEST_F(UninstallEnd, TheLeftoversPanelWaitsForAPersonAndForTheControlEndpointAtMost300Seconds)
{
    struct Case
    {
        const char *name;
        /// Starts the uninstall the way the route does.
        std::function<void()> ask;
        // The word the log puts in brackets after "uninstall leftovers shown".
        const char *shownAs;
        // True where the 300-second limit applies.
        bool limited;
    };
    // Two paths the driver does not recognize. They give the panel something to list even without
    // the login item.
    const std::string succeeds = R"({"modes": {"uninstall": {"unrecognized": ["/odd/one", "/odd/two"]}}})";
    const Case cases[] = {
        {"the menu's question",
         [&] {
             // The menu entry alone does not start the uninstall; the question it raises has to be
             // answered with the button.
             controller->menuAction(MenuKind::Uninstall);
             ASSERT_TRUE(ui->press("Uninstall"));
         },
         "person", false},
        // The control endpoint asked first; the person's retry makes it theirs.
        {"the retry button",
         [&] {
             // Makes the first attempt fail, so that a retry button exists to be pressed.
             driverBehaviour(R"({"modes": {"uninstall": {"failure_class": "busy_files"}}})");
             controller->controlHandler().submit(ControlCommands::Uninstall{false});
             // Waits for the failure to reach the state before the behaviour is changed. Rewriting
             // the file earlier could let the first attempt succeed, and no retry would be
             // offered.
             ASSERT_TRUE(pumpUntil([&] {
                 return controller->state().failure
                        && controller->state().failure->kind == HelperFailure::Kind::DuringUninstall;
             })) << logText();
             driverBehaviour(succeeds);
             ASSERT_TRUE(ui->press("Retry Uninstall"));
         },
         "person", false},
        {"the control endpoint", [&] { controller->controlHandler().submit(ControlCommands::Uninstall{false}); },
         "control", true},
        {"no recorded route", [&] { controller->dispatch(HelperEvents::Command{ControlCommands::Uninstall{false}}); },
         "no route", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous round left. An old panel or exit code would end pumpToTheEnd
        // too early, and an old log line could satisfy a check meant for this round.
        ui->panels.clear();
        exits.clear();
        QFile::remove(QString::fromStdString(path("data/Logs/morvant.log")));
        // The previous round moved its bundle here. Emptying the folder keeps the name
        // Trash/Tavolune.app free, which the check of the move expects exactly.
        QDir(QString::fromStdString(path("Trash"))).removeRecursively();
        // The autostart entry cannot be removed: the login item stays listed.
        QDir().mkpath(QString::fromStdString(path("home/.config/autostart/com.tavolune.app.engine.desktop")));
        // Written before the controller is built. The retry case overwrites it with a failure
        // inside ask and later puts it back.
        driverBehaviour(succeeds);
        writeClientState();
        makeStandard({"--login-item", "live"});
        c.ask();
        ASSERT_TRUE(pumpToTheEnd()) << logText();

        const PanelSpec *panel = leftoversPanel();
        ASSERT_NE(panel, nullptr) << logText();
        EXPECT_EQ(panel->body,
                  "Tavolune is removed, except for the items listed below.\n\n/odd/one\n/odd/two\n" + kLoginNote);
        EXPECT_FALSE(panel->checkbox);
        ASSERT_EQ(panel->buttons.size(), 1u);
        EXPECT_EQ(panel->buttons[0].title, "Quit");
        EXPECT_TRUE(panel->buttons[0].isDefault);
        EXPECT_TRUE(logged("INFO uninstall leftovers shown (" + std::string(c.shownAs)
                           + "): [\"/odd/one\", \"/odd/two\", \"" + kLoginNote + "\"]"))
            << logText();
        // Compares two truth values, so the error line has to appear for "no route" and has to be
        // absent for the others.
        EXPECT_EQ(logged("ERROR uninstall finished with no recorded route"), std::string(c.shownAs) == "no route");
        // The application's state went before the panel came up; the supervisor waits.
        EXPECT_TRUE(clientStateGone());
        EXPECT_TRUE(exits.empty());
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path("Tavolune.app"))));

        // Stops one quarter second short of the limit: 299.75 s must not exit, and the next 0.25 s
        // makes exactly 300 s.
        clock->advance(299.75);
        EXPECT_TRUE(exits.empty());
        clock->advance(0.25);
        EXPECT_EQ(logged("INFO the leftovers panel was not closed in 300s; finishing the uninstall"), c.limited);
        // For a person's panel another hour passes without an exit, which rules out a merely
        // longer limit within that time.
        if (!c.limited) {
            clock->advance(3600);
            EXPECT_TRUE(exits.empty());
        }
        // Closing the panel in any way finishes, once.
        panel->onClose();
        // In the limited cases the timer has already finished the uninstall, so closing the panel
        // afterwards must not add a second 0.
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_TRUE(logged("INFO moved " + path("Tavolune.app") + " to " + path("Trash/Tavolune.app")));
        EXPECT_TRUE(logged("INFO exiting 0 after uninstall"));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("Tavolune.app"))));
        // Ends this controller before the next round deletes the log and builds the bundle anew.
        controller.reset();
    }
}

// The desktop program runs as a real process started from the bundle's executable.
TEST_F(UninstallEnd, RunningCopiesQuitPolitelyOrByForceBeforeTheStateGoes)
{
    struct Case
    {
        const char *name;
        bool running;
        bool ignoresTerm;
        const char *outcome;
    };
    // The outcome column is the text expected after "app quit: " in the log.
    const Case cases[] = {
        {"nothing running", false, false, "notRunning"},
        {"quits when asked", true, false, "quit"},
        {"ignores the request", true, true, "forced"},
    };
    const std::string executable = path("Tavolune.app/Contents/MacOS/tavolune");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exits.clear();
        QFile::remove(QString::fromStdString(path("data/Logs/morvant.log")));
        // QFile::copy does not overwrite an existing file, so a bundle left from an earlier round
        // has to go before the copy below.
        QDir(QString::fromStdString(path("Tavolune.app"))).removeRecursively();
        QDir().mkpath(QString::fromStdString(path("Tavolune.app/Contents/MacOS")));
        // A copy of sleep inside the bundle gives a harmless process whose executable path is the
        // bundle's own.
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(executable)));
        writeClientState();
        QProcess desktop;
        if (c.running) {
            // An ignored signal stays ignored across exec.
            if (c.ignoresTerm)
                desktop.setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
            desktop.start(QString::fromStdString(executable), {QStringLiteral("1000")});
            ASSERT_TRUE(desktop.waitForStarted(10000));
            // The exe link names the bundle's file once exec has happened. Waiting for it makes
            // sure a search by executable path can find the process when the uninstall starts.
            ASSERT_TRUE(waitUntil([&] {
                return QFileInfo(QStringLiteral("/proc/%1/exe").arg(desktop.processId())).symLinkTarget()
                       == QString::fromStdString(executable);
            }));
        }
        makeStandard();
        controller->controlHandler().submit(ControlCommands::Uninstall{false});
        ASSERT_TRUE(pumpUntil([&] { return logged("running copies of com.tavolune.app"); })) << logText();
        EXPECT_TRUE(logged("INFO closing " + std::string(c.running ? "1" : "0")
                           + " running copies of com.tavolune.app before clearing its preferences"));
        if (c.running) {
            // The process may already be gone, but its end is noticed on a poll of the virtual
            // clock, which has not moved yet, so the files are still there.
            EXPECT_FALSE(clientStateGone());
            if (c.ignoresTerm) {
                // Asked politely for 40 polls, then killed.
                clock->advance(9.75);
                EXPECT_EQ(desktop.state(), QProcess::Running);
                EXPECT_FALSE(logged("app quit:"));
                // Completes 10 s, that is 40 polls of 0.25 s, and brings on the forced end.
                clock->advance(0.25);
            }
            // This wait is in real time, since the process does not follow the virtual clock.
            ASSERT_TRUE(desktop.waitForFinished(30000));
            // Qt reports CrashExit for a process ended by a signal, so SIGTERM and SIGKILL look
            // alike here. The logged outcome below tells them apart.
            EXPECT_EQ(desktop.exitStatus(), QProcess::CrashExit);
            // One more poll lets the controller see that the process has ended.
            clock->advance(0.25);
        }
        EXPECT_TRUE(logged(std::string("INFO app quit: ") + c.outcome)) << logText();
        EXPECT_TRUE(clientStateGone());
        // Three files give four entries: the settings file, the cache folder with its contents,
        // app_log, and then the data folder that held app_log and has become empty.
        EXPECT_TRUE(
            logged("INFO app preferences cleared: removed 4 entries [\".config/Tavolune/com.tavolune.app.conf\", "
                   "\".cache/com.tavolune.app\", \".local/share/com.tavolune.app/app_log\", "
                   "\".local/share/com.tavolune.app\"]; kept []; failed []"))
            << logText();
        // Nothing left: the uninstall ends at once.
        EXPECT_EQ(exits, std::vector<int>{0});
        controller.reset();
    }
}

TEST_F(UninstallEnd, ACopyThatWillNotEndKeepsTheStateAndIsNamedAmongTheLeftovers)
{
    auto stuck = std::make_shared<StuckCopy>();
    std::vector<std::string> searched;
    // Replaces the process search before the controller is built, and records the path it is asked
    // for.
    runningApps = [&](const std::string &executable) {
        searched.push_back(executable);
        return std::vector<std::shared_ptr<RunningApp>>{stuck};
    };
    writeClientState();
    makeStandard();
    controller->menuAction(MenuKind::Uninstall);
    ASSERT_TRUE(ui->press("Uninstall"));
    ASSERT_TRUE(pumpUntil([&] { return logged("running copies of com.tavolune.app"); })) << logText();
    EXPECT_EQ(searched, std::vector<std::string>{path("Tavolune.app/Contents/MacOS/tavolune")});
    // Covers the 10 s of polite waiting and a further 3 s after the forced request, with the copy
    // still reported as running.
    clock->advance(13);
    EXPECT_EQ(stuck->terms, 1);
    EXPECT_EQ(stuck->kills, 1);
    EXPECT_TRUE(logged("INFO app quit: stillRunning(count: 1)")) << logText();
    EXPECT_TRUE(logged("ERROR 1 copies of com.tavolune.app are still running; its preferences are left"));
    EXPECT_FALSE(logged("app preferences cleared"));
    for (const char *file : kClientState)
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path(std::string("home/") + file)))) << file;
    const PanelSpec *panel = leftoversPanel();
    ASSERT_NE(panel, nullptr);
    // The two line feeds directly before the path show that it is the sole item listed.
    EXPECT_TRUE(panel->body.ends_with("\n\n~/.local/share/com.tavolune.app")) << panel->body;
    EXPECT_TRUE(exits.empty());
    panel->onClose();
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(UninstallEnd, PortsThatStillAnswerAreNotedAndTheDriverRunsAnyway)
{
    // One port keeps answering, so the wait for the ports cannot end with both free.
    busyPorts = {imagePort};
    makeStandard();
    controller->controlHandler().submit(ControlCommands::Uninstall{false});
    ASSERT_TRUE(pumpUntil([&] { return !exits.empty(); })) << logText();
    // No launch settings loaded: the configured ports are the ones waited for.
    EXPECT_EQ(waitedPorts, (std::vector<std::vector<int>>{{port, imagePort}}));
    EXPECT_TRUE(
        logged("INFO ports [" + std::to_string(imagePort) + "] still answer before uninstall; the driver decides"));
    EXPECT_TRUE(logged("INFO uninstall done; removed 0 entries; unrecognized []"));
    EXPECT_EQ(exits, std::vector<int>{0});
}

// The driver may take the data root's Logs folder with it; the supervisor's log goes on beside the
// driver's own output in the temporary folder.
TEST_F(UninstallEnd, ALogWhoseFileWasRemovedGoesOnInTheTemporaryFolder)
{
    makeStandard();
    // Removed after the controller is built, so the log loses a file it was already using.
    ASSERT_TRUE(QDir(QString::fromStdString(path("data/Logs"))).removeRecursively());
    controller->controlHandler().submit(ControlCommands::Uninstall{false});
    ASSERT_TRUE(pumpUntil([&] { return !exits.empty(); }));
    // The name carries the process id; the controller runs inside the test process, hence
    // getpid().
    const std::string moved = path("tmp/tavolune-uninstall-" + std::to_string(::getpid()) + "-helper.log");
    EXPECT_EQ(log->currentPath(), moved);
    QFile file(QString::fromStdString(moved));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    // The first line of the new file has to explain the move. Comparing its end leaves out
    // whatever precedes the level.
    EXPECT_TRUE(text.substr(0, text.find('\n'))
                    .ends_with(" INFO the uninstall removed Logs/; the helper log goes on in " + moved))
        << text;
    EXPECT_NE(text.find("INFO uninstall done; removed 0 entries"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO exiting 0 after uninstall"), std::string::npos) << text;
    // The driver's standard error went to its own file there.
    EXPECT_TRUE(
        QFile::exists(QString::fromStdString(path("tmp/tavolune-uninstall-" + std::to_string(::getpid()) + ".log"))));
}
