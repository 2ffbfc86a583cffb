/*
 * Drives the real supervisor executable from outside, as child processes on loopback, and judges
 * it by its log file, its HTTP replies on the control port, the recorded state file and /proc. The
 * fixture holds what a test shares with the programs it starts: the temporary folder, the ports,
 * the extra environment and the log path, all of which must be set before the start that uses
 * them. Requests are answered before their work is done, so a test asks first and then waits on
 * the log or the phase. Log waits count matches over the whole file, so a second run or phase is
 * awaited as the second match. Engines run in process groups of their own and can outlive a
 * supervisor, so tests note their pids for TearDown to kill.
 */
#include "core/files/helper_state_file.h"
#include "core/process/process_group.h"

#include "morvant/loopback_request.h"
#include "support/program_world.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/stat.h>
#include <regex>

namespace {

// One request on a fresh connection.
LoopbackReply call(int port, const std::string &method, const std::string &path, const std::string &body = {})
{
    return loopbackRequest(port, method, path, body);
}

bool groupGone(pid_t pgid)
{
    // Callers pass an engine's or driver's pid as the group id. That works because these processes
    // lead their own groups, so the pid and the group id are the same number.
    return !ProcessGroup::alive(pgid);
}

/// The stand-in engines of any supervisor that run on `port`, by their pids.
std::vector<pid_t> enginesOnPort(int port)
{
    const QString engine = QFileInfo(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH)).canonicalFilePath();
    // /proc separates arguments with NUL bytes. The closing NUL makes the number match whole, so
    // port 4000 does not match 40001, and the two dashes keep "--image-port" from matching.
    const QByteArray portArgument = QByteArray("--port") + '\0' + QByteArray::number(port) + '\0';
    std::vector<pid_t> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // Names in /proc that are not numbers, such as "self", fail the conversion and are
        // skipped.
        const pid_t pid = entry.toInt(&isPid);
        // A process that ended since the listing has no link left to resolve; its path comes back
        // empty and differs from the engine's.
        if (!isPid || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != engine)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(portArgument))
            pids.push_back(pid);
    }
    return pids;
}

} // namespace

/// The real supervisor on loopback ports chosen now, in a temporary home, with the stand-in
/// package and a dry login item; everything waits on its log lines and replies.
class MorvantRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The source root is what stands before "/tests/data": "/src/tests/data" gives "/src", and
        // the package is then "/src/tools/engine-package".
        std::string source = TAVOLUNE_TEST_DATA_DIR;
        source = source.substr(0, source.rfind("/tests/data")) + "/tools/engine-package";
        // The target folder must not exist yet: cp then makes the copy under that name, whereas
        // with an existing folder it would put the copy inside it.
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"),
                                    {QStringLiteral("-R"), QString::fromStdString(source), path("package")}),
                  0);
        QDir().mkpath(path("package/backend/bin"));
        // The link goes into the copy, so the source tree stays as it was. The first argument is
        // the file pointed at, the second the name of the link.
        QFile::link(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH), path("package/backend/bin/tavolune-engine-standin"));
    }

    void TearDown() override
    {
        // Supervisors are killed before the engines, because a live one would answer an engine's
        // death by starting another. The strays below are supervisors too and go before the groups
        // for the same reason.
        for (auto &process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        for (pid_t pid : strays)
            ::kill(pid, SIGKILL);
        // The negative number signals the whole group, so children of an engine go with it. A
        // group that has already ended only makes the call fail, which is ignored.
        for (pid_t pgid : groups)
            ::kill(-pgid, SIGKILL);
    }

    // QTemporaryDir accepts relative names only; an absolute one gives an empty path.
    QString path(const QString &relative) const { return dir.filePath(relative); }
    QString path(const char *relative) const { return dir.filePath(QString::fromUtf8(relative)); }

    void writeFile(const char *relative, const std::string &text)
    {
        // Parent folders are made first, so a test can put files into the data folder before a
        // supervisor has ever run. An existing file is replaced.
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile out(path(relative));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.data(), static_cast<qint64>(text.size()));
    }

    QProcess &startMorvant(QStringList extra = {})
    {
        // A second call in the same test gets the same home, data root, package and ports, so the
        // new supervisor finds what the earlier one left behind.
        const QStringList args = {QStringLiteral("--home"),      path("home"),
                                  QStringLiteral("--data-root"), path("data"),
                                  QStringLiteral("--package"),   path("package")};
        return startProgram(QStringLiteral(TAVOLUNE_MORVANT_PATH), args + portArguments() + extra);
    }

    /// The login item left alone and the ports chosen for this test.
    QStringList portArguments() const
    {
        // The ports are read when this is called, so a test that wants another one has to change
        // the field before it starts the supervisor.
        return {QStringLiteral("--login-item"), QStringLiteral("dry"),      QStringLiteral("--control-port"),
                QString::number(controlPort),   QStringLiteral("--port"),   QString::number(port),
                QStringLiteral("--image-port"), QString::number(imagePort), QStringLiteral("--audio-engine-port"),
                QString::number(audioPort)};
    }

    /// Starts a program in the test's own world (the temporary home as its HOME, offscreen); the
    /// desktop program dials this test's engine and leaves starting a supervisor to the test (its own
    /// would take the default ports). The output of every program goes to one file.
    QProcess &startProgram(const QString &program, const QStringList &args)
    {
        auto process = std::make_unique<QProcess>();
        auto env = isolatedEnvironment(dir.path());
        env.insert(QStringLiteral("TAVOLUNE_ENGINE_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(port));
        env.insert(QStringLiteral("XCTestConfigurationFilePath"), QStringLiteral("tavolune-tests"));
        // These go in last, so a test's own value replaces one set above under the same name.
        for (const auto &[name, value] : environmentChanges)
            env.insert(name, value);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        // Append keeps the output of programs that ran earlier or run at the same time. This is
        // not the log that logText() reads, which the supervisor writes itself.
        process->setStandardOutputFile(path("programs-output.txt"), QIODevice::Append);
        process->start(program, args);
        EXPECT_TRUE(process->waitForStarted(10000));
        // The vector holds pointers, so the returned reference stays valid when later starts make
        // the vector grow.
        processes.push_back(std::move(process));
        return *processes.back();
    }

    [[nodiscard]] std::string logText() const
    {
        // Read anew at each call. A file that is not there yet reads as empty, so a wait may begin
        // before the supervisor has created its log.
        QFile file(path(logFile));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    [[nodiscard]] std::size_t count(const std::string &piece) const
    {
        const std::string text = logText();
        std::size_t n = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++n;
        return n;
    }
    /// Waits until the log holds `piece` `times` times.
    bool waitLog(const std::string &piece, std::size_t times = 1)
    {
        // The count covers the log from its beginning, not from the last wait: after a stop and a
        // new start, "phase running (running)" has to be awaited with 2. More matches than asked
        // for also pass, since the log may already have moved on.
        return waitUntil([&] { return count(piece) >= times; }, 60000);
    }
    /// The pid in the last "engine spawned pid N" line.
    pid_t lastEnginePid() const
    {
        // Searches from the end, so after a restart the newest engine is found. The answer is 0
        // while none was spawned; wait for a spawn or running line before putting it into
        // `groups`, because TearDown's signal to group 0 would reach the test's own group.
        const std::string text = logText();
        const auto at = text.rfind("engine spawned pid ");
        if (at == std::string::npos)
            return 0;
        // 19 is the length of "engine spawned pid ", and stoi stops at the first character that is
        // no digit: "engine spawned pid 4711 (1.0.0-standin)" gives 4711.
        const pid_t pid = std::stoi(text.substr(at + 19));
        return pid;
    }
    std::string phase()
    {
        // Answers "?" when the reply has no phase field, for instance with an empty body, so
        // waitPhase() goes on asking instead of failing.
        const LoopbackReply reply = call(controlPort, "GET", "/v1/status");
        std::smatch m;
        // The raw string needs its own delimiter because the pattern itself contains a parenthesis
        // followed by a quote, which would end a plain one.
        static const std::regex phaseField(R"re("phase":"([a-z_]+)")re");
        return std::regex_search(reply.body, m, phaseField) ? m[1].str() : std::string("?");
    }
    bool waitPhase(const std::string &wanted)
    {
        // Sees only the phase at the moment of each request. A short phase can slip by, and a
        // phase that already holds passes at once; where that matters, wait on the log, which
        // keeps the history.
        return waitUntil([&] { return phase() == wanted; }, 60000);
    }
    std::optional<std::int32_t> recordedPgid() const
    {
        // A failed load, a load without a record and a record without an engine group all come out
        // as nullopt.
        const auto record = HelperStateFile::load(path("data").toStdString());
        return record && record.value() ? record.value()->enginePgid : std::nullopt;
    }
    /// Runs the install step into `app` with `extra` arguments after the build folder and the
    /// bundle; answers what it printed (a failure fails the test).
    std::string installBundle(const QString &app, const QStringList &extra = {})
    {
        const std::string executable = TAVOLUNE_MORVANT_PATH;
        // Cuts the build folder out of the executable's path: "/b/app/desktop/morvant/morvant"
        // gives "/b".
        const QString build = QString::fromStdString(executable.substr(0, executable.rfind("/app/desktop/morvant/")));
        std::string source = TAVOLUNE_TEST_DATA_DIR;
        source = source.substr(0, source.rfind("/tests/data"));
        QProcess install;
        // The script is named relative to the source root, so it has to run from there.
        install.setWorkingDirectory(QString::fromStdString(source));
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral("/bin/bash"),
                      QStringList{QStringLiteral("scripts/install_bundle.sh"), build, app} + extra);
        // EXPECT rather than ASSERT, since gtest's fatal checks work only in functions returning
        // void and this one returns the output.
        EXPECT_TRUE(install.waitForFinished(120000));
        const std::string output = install.readAll().toStdString();
        EXPECT_EQ(install.exitCode(), 0) << output;
        return output;
    }
    bool exitsWith(QProcess &process, int code)
    {
        // The exit status is checked as well as the code, because a process ended by a signal also
        // has an exit code, but one without meaning.
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == code;
    }

    // Declared before the processes and therefore destroyed after them, so the folder is removed
    // when their QProcess objects are gone.
    QTemporaryDir dir;
    /// Set in the environment of every program started after.
    std::map<QString, QString> environmentChanges;
    /// Where the supervisor's log is, under the temporary folder.
    QString logFile = QStringLiteral("data/Logs/morvant.log");
    std::vector<std::unique_ptr<QProcess>> processes;
    // Process groups of engines and drivers, killed in TearDown. Add each pid as soon as it is
    // known, so that a failing ASSERT later in the test leaves nothing running.
    std::vector<pid_t> groups;
    /// Programs started by another (a relaunched supervisor), stopped if a test leaves them behind.
    std::vector<pid_t> strays;
    // gtest builds a new fixture for each test, so the four ports are chosen again every time.
    int controlPort = freePort();
    int port = freePort();
    int imagePort = freePort();
    int audioPort = freePort();
};

TEST_F(MorvantRun, AFirstStartRunsTheEngineAndSigtermStopsItsWholeGroup)
{
    writeFile("data/standin-engine-behaviour.json", R"({"child": true})");
    QProcess &morvant = startMorvant();
    ASSERT_TRUE(waitLog("engine health answers on " + std::to_string(imagePort))) << logText();
    // A snapshot: the order checks below compare positions in this one text, and lines logged
    // later need a new read, as after the SIGTERM.
    const std::string text = logText();
    EXPECT_LT(text.find("phase setting_up (settingUp)"), text.find("phase starting (starting)"));
    EXPECT_LT(text.find("phase starting (starting)"), text.find("phase running (running)"));
    // The banner is the first line, and the menu bar icons (missing outside a bundle) are read once
    // the control endpoint listens.
    EXPECT_EQ(text.find(" INFO helper "), text.find(' ')) << text;
    const auto listening = text.find("INFO control endpoint listening on 127.0.0.1:" + std::to_string(controlPort));
    const auto icon = text.find("ERROR menu bar icon missing: ");
    // Checked first because a missing line is found at npos, the largest position, which would let
    // the order check pass without it.
    ASSERT_NE(icon, std::string::npos) << text;
    EXPECT_LT(listening, icon) << text;
    EXPECT_NE(text.find("setup kind firstLaunch (receipt none, package 1.0.0-standin)"), std::string::npos);
    const pid_t pid = lastEnginePid();
    groups.push_back(pid);
    EXPECT_NE(text.find("engine spawned pid " + std::to_string(pid) + " (1.0.0-standin) on ports "
                        + std::to_string(port) + "/" + std::to_string(audioPort) + "/" + std::to_string(imagePort)),
              std::string::npos);
    const LoopbackReply status = call(controlPort, "GET", "/v1/status");
    EXPECT_NE(status.body.find("\"port\":" + std::to_string(port)), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"image_port\":" + std::to_string(imagePort)), std::string::npos);
    EXPECT_NE(status.body.find("\"engine_version\":\"1.0.0-standin\""), std::string::npos);
    // The state file must name the engine while it runs: after a crash, the next supervisor has
    // only this record to find the engine by.
    EXPECT_EQ(recordedPgid(), pid);

    ::kill(static_cast<pid_t>(morvant.processId()), SIGTERM);
    ASSERT_TRUE(exitsWith(morvant, 0)) << logText();
    const std::string after = logText();
    EXPECT_NE(after.find("engine group " + std::to_string(pid) + " stop on shutdown: exitedOnTerm"), std::string::npos)
        << after;
    EXPECT_NE(after.find("control endpoint closed"), std::string::npos);
    EXPECT_NE(after.find("INFO exiting 0"), std::string::npos);
    // The engine's own child went with its group.
    EXPECT_TRUE(groupGone(pid));
    // An orderly stop clears the record, so a later start finds no orphan to look for.
    EXPECT_EQ(recordedPgid(), std::nullopt);
}

// A stop and a start while a start waits for busy ports (held here by another program): once the
// ports are free, one engine runs, the state file names it, and none is left after SIGTERM.
TEST_F(MorvantRun, AStopAndStartWhileThePortsAreBusyRunOneTrackedEngine)
{
    QProcess &morvant = startMorvant();
    ASSERT_TRUE(waitLog("phase running (running)")) << logText();
    const pid_t first = lastEnginePid();
    groups.push_back(first);
    // 202 means only that the request was taken. The phase and the group are awaited separately
    // before the test goes on.
    EXPECT_EQ(call(controlPort, "POST", "/v1/engine/stop").status, 202);
    ASSERT_TRUE(waitLog("phase stopped (stopped)")) << logText();
    ASSERT_TRUE(waitUntil([&] { return groupGone(first); }));

    auto holder = std::make_unique<QTcpServer>();
    // Possible only once the engine's group is gone, since the engine listened on this port
    // itself.
    ASSERT_TRUE(holder->listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    EXPECT_EQ(call(controlPort, "POST", "/v1/engine/start").status, 202);
    // The first such line came from the supervisor's own start. The second belongs to the start
    // just asked for, which now waits for the held port.
    ASSERT_TRUE(waitLog("spawnEngine(rotateLogs", 2)) << logText();
    EXPECT_EQ(call(controlPort, "POST", "/v1/engine/stop").status, 202);
    ASSERT_TRUE(waitLog("phase stopped (stopped)", 2)) << logText();
    EXPECT_EQ(call(controlPort, "POST", "/v1/engine/start").status, 202);
    // The third line shows that the new start has also reached its port wait. Letting go of the
    // port earlier could end a wait before the stop and start had crossed it.
    ASSERT_TRUE(waitLog("spawnEngine(rotateLogs", 3)) << logText();
    holder.reset();

    ASSERT_TRUE(waitLog("phase running (running)", 2)) << logText();
    ASSERT_TRUE(waitLog("port wait of an earlier start dropped")) << logText();
    const pid_t engine = lastEnginePid();
    groups.push_back(engine);
    // One engine from the first start and one after the ports were freed. A third would mean that
    // the dropped wait had spawned one too.
    EXPECT_EQ(count("engine spawned pid "), 2u) << logText();
    // Looks at the processes themselves, so an engine that the supervisor neither logged nor
    // recorded would show up here.
    EXPECT_EQ(enginesOnPort(port), std::vector<pid_t>{engine});
    EXPECT_EQ(recordedPgid(), engine);
    EXPECT_EQ(phase(), "running");

    ::kill(static_cast<pid_t>(morvant.processId()), SIGTERM);
    ASSERT_TRUE(exitsWith(morvant, 0)) << logText();
    EXPECT_TRUE(groupGone(engine));
    EXPECT_TRUE(enginesOnPort(port).empty());
}

TEST_F(MorvantRun, AKilledEngineRestartsUntilTheFifthKillInARowGivesUp)
{
    startMorvant();
    ASSERT_TRUE(waitLog("phase running (running)")) << logText();
    for (int kill = 1; kill <= 5; ++kill) {
        SCOPED_TRACE(kill);
        // Spawn lines add up over the log, so the round number is also the number of lines to wait
        // for: in round 3, the first engine and two restarts.
        ASSERT_TRUE(waitLog("engine spawned pid ", static_cast<std::size_t>(kill))) << logText();
        // The kill comes only after the supervisor has handled the spawn event, so each round ends
        // an engine it already counts as started.
        ASSERT_TRUE(waitLog("event engineSpawned(", static_cast<std::size_t>(kill)));
        const pid_t pid = lastEnginePid();
        groups.push_back(pid);
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(waitLog("engine pid " + std::to_string(pid) + " exited (signal 9)")) << logText();
    }
    EXPECT_TRUE(waitLog("engine restart in 1.0 s"));
    // Five kills give four restarts: the first four are each followed by one, and the fifth ends
    // in the failed phase instead.
    EXPECT_EQ(count("engine restart in "), 4u);
    ASSERT_TRUE(waitPhase("failed"));
    EXPECT_NE(call(controlPort, "GET", "/v1/status").body.find("\"failure_class\":\"engine_gave_up\""),
              std::string::npos);
    EXPECT_TRUE(waitLog("ERROR failure engine_gave_up: last signal 9"));
    // Giving up on the engine is no setup failure, so a setup retry is refused with the current
    // phase in the reply, while an engine start is accepted from the same phase.
    const LoopbackReply retry = call(controlPort, "POST", "/v1/setup/retry");
    EXPECT_EQ(retry.status, 409);
    EXPECT_NE(retry.body.find("\"failed\""), std::string::npos) << retry.body;
    EXPECT_EQ(call(controlPort, "POST", "/v1/engine/start").status, 202);
    ASSERT_TRUE(waitPhase("running")) << logText();
    groups.push_back(lastEnginePid());
}

TEST_F(MorvantRun, AnOrphanedEngineIsStoppedAndAnUnrelatedGroupLeftAlone)
{
    QProcess &first = startMorvant();
    ASSERT_TRUE(waitLog("phase running (running)")) << logText();
    const pid_t orphan = lastEnginePid();
    groups.push_back(orphan);
    // QProcess::kill sends SIGKILL, which leaves the supervisor no chance to stop its engine. The
    // engine leads its own group and stays alive, which is checked below.
    first.kill();
    first.waitForFinished(10000);
    ASSERT_FALSE(groupGone(orphan));

    startMorvant();
    ASSERT_TRUE(waitLog("stopping the orphaned engine group " + std::to_string(orphan) + " left by an earlier helper"))
        << logText();
    EXPECT_TRUE(waitLog("orphaned engine group " + std::to_string(orphan) + " stopped"));
    // Both supervisors write to the same log, so the second one's running phase is the second
    // match.
    ASSERT_TRUE(waitLog("phase running (running)", 2)) << logText();
    EXPECT_NE(lastEnginePid(), orphan);
    groups.push_back(lastEnginePid());
    EXPECT_TRUE(groupGone(orphan));
}

TEST_F(MorvantRun, AGroupLedByAnUnrelatedProgramIsLeftAlone)
{
    QProcess unrelated;
    // setsid makes the sleep the leader of a new group, so its pid can be recorded as a group id
    // just like an engine's.
    unrelated.setProgram(QStringLiteral("/usr/bin/setsid"));
    unrelated.setArguments({QStringLiteral("/bin/sleep"), QStringLiteral("1000")});
    unrelated.start();
    ASSERT_TRUE(unrelated.waitForStarted());
    // setsid forks when it leads a group already; the sleep is the leader of its own group.
    ASSERT_TRUE(waitUntil([&] { return ProcessGroup::alive(static_cast<pid_t>(unrelated.processId())); }, 10000));
    const auto pid = static_cast<std::int32_t>(unrelated.processId());
    groups.push_back(pid);
    // The launch record names "/opt/engine", but the recorded group is led by a sleep. This
    // mismatch is what must keep the supervisor from signalling the group.
    writeFile("data/engine-launch.json",
              R"({"schema":1,"version":"1","argv":["/opt/engine"],"cwd":"/tmp","env":{},"stdout":"/tmp/o",)"
              R"("stderr":"/tmp/e","port":1,"audio_engine_port":2,"image_port":3})");
    // Names the sleep's group as the engine's. Both files must be in place before the start,
    // because the supervisor looks for an orphan when it starts.
    writeFile("data/morvant.json", HelperStateFile{1, "/p", "v", false, pid, std::nullopt}.encode());
    startMorvant();
    ASSERT_TRUE(waitLog("pgid " + std::to_string(pid) + " from morvant.json is not our engine; left alone"))
        << logText();
    EXPECT_TRUE(ProcessGroup::alive(pid));
}

TEST_F(MorvantRun, TheControlApiStopsStartsAndUninstalls)
{
    QProcess &morvant = startMorvant();
    ASSERT_TRUE(waitLog("phase running (running)")) << logText();
    ASSERT_EQ(phase(), "running");
    // A start while the engine runs is refused with 409, and the reply names the phase that stood
    // in its way.
    const LoopbackReply refused = call(controlPort, "POST", "/v1/engine/start");
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("\"running\""), std::string::npos) << refused.body;
    const pid_t pid = lastEnginePid();
    groups.push_back(pid);
    const LoopbackReply stop = call(controlPort, "POST", "/v1/engine/stop");
    EXPECT_EQ(stop.status, 202);
    // The reply shows the phase at the time of the request, which is still running although the
    // stop was accepted.
    EXPECT_NE(stop.body.find("\"phase\":\"running\""), std::string::npos) << stop.body;
    ASSERT_TRUE(waitPhase("stopped"));
    EXPECT_TRUE(waitUntil([&] { return groupGone(pid); }, 30000));

    const LoopbackReply uninstall = call(controlPort, "POST", "/v1/uninstall", R"({"remove_library_data": false})");
    EXPECT_EQ(uninstall.status, 202) << uninstall.body;
    ASSERT_TRUE(exitsWith(morvant, 0)) << logText();
    EXPECT_NE(logText().find("uninstall done; removed 2 entries"), std::string::npos) << logText();
    EXPECT_NE(logText().find("exiting 0 after uninstall"), std::string::npos);
    EXPECT_FALSE(QFile::exists(path("data/engine-launch.json")));
}

TEST_F(MorvantRun, AFailedFirstLaunchIsRetriedAndAFailedUninstallCanBeAskedAgain)
{
    // Each driver mode fails with a class of its own, so the status shows which run failed:
    // disk_full for the first launch, busy_files for the uninstall.
    writeFile("data/standin-driver-behaviour.json",
              R"({"modes": {"first_launch": {"failure_class": "disk_full", "message": "The disk is full."},)"
              R"( "uninstall": {"failure_class": "busy_files"}}})");
    startMorvant();
    ASSERT_TRUE(waitPhase("failed")) << logText();
    const LoopbackReply status = call(controlPort, "GET", "/v1/status");
    EXPECT_NE(status.body.find("\"failure_class\":\"disk_full\""), std::string::npos) << status.body;
    EXPECT_NE(status.body.find("\"message\":\"The disk is full.\""), std::string::npos) << status.body;

    // Uninstalling from failed: the driver fails, the phase is failed with its class, and a new
    // uninstall is taken.
    const LoopbackReply first = call(controlPort, "POST", "/v1/uninstall", R"({"remove_library_data": false})");
    EXPECT_EQ(first.status, 202) << first.body;
    // The phase is already failed from the first launch, so waiting for the phase alone would pass
    // before the uninstall had run. The event line proves that it did.
    ASSERT_TRUE(waitLog("event uninstallFailed(")) << logText();
    ASSERT_TRUE(waitPhase("failed"));
    EXPECT_NE(call(controlPort, "GET", "/v1/status").body.find("busy_files"), std::string::npos);
    EXPECT_EQ(call(controlPort, "POST", "/v1/uninstall", R"({"remove_library_data": false})").status, 202);
    ASSERT_TRUE(waitLog("event uninstallFailed(", 2)) << logText();
    EXPECT_TRUE(waitPhase("failed"));
}

TEST_F(MorvantRun, ASetupFailureIsRetriedToRunning)
{
    writeFile("data/standin-driver-behaviour.json",
              R"({"failure_class": "disk_full", "message": "The disk is full."})");
    startMorvant();
    ASSERT_TRUE(waitPhase("failed")) << logText();
    // The driver's next run finds no failure in its file any more, so the same supervisor can go
    // from failed to running without being started again.
    writeFile("data/standin-driver-behaviour.json", "{}");
    EXPECT_EQ(call(controlPort, "POST", "/v1/setup/retry").status, 202);
    ASSERT_TRUE(waitPhase("running")) << logText();
    groups.push_back(lastEnginePid());
}

TEST_F(MorvantRun, TheSingleInstanceMarkerFailsWithoutARestart)
{
    // The engine reports that another instance, pid 4242, holds its place. Trying again could not
    // help, so unlike after a kill there must be no restart and just one spawn.
    writeFile("data/standin-engine-behaviour.json", R"({"single_instance_blocked": {"holder_pid": 4242}})");
    startMorvant();
    ASSERT_TRUE(waitPhase("failed")) << logText();
    EXPECT_NE(call(controlPort, "GET", "/v1/status").body.find("\"failure_class\":\"engine_already_running\""),
              std::string::npos);
    EXPECT_TRUE(waitLog("single-instance block, holder 4242"));
    EXPECT_EQ(count("engine restart in"), 0u);
    EXPECT_EQ(count("engine spawned pid "), 1u);
}

TEST_F(MorvantRun, ATakenControlPortEndsTheProcessWithStatus3)
{
    QTcpServer taken;
    // Without a port argument the system picks a free one. The server stays in scope to the end of
    // the test and so holds the port while the supervisor tries to bind it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    controlPort = taken.serverPort();
    QProcess &morvant = startMorvant();
    ASSERT_TRUE(exitsWith(morvant, 3)) << logText();
    EXPECT_NE(logText().find("control endpoint could not bind 127.0.0.1:" + std::to_string(controlPort)),
              std::string::npos);
}

TEST_F(MorvantRun, SigtermDuringASetupRunStopsTheHangingDriver)
{
    writeFile("data/standin-driver-behaviour.json", R"({"progress_only": true})");
    QProcess &morvant = startMorvant();
    ASSERT_TRUE(waitLog("driver started pid ")) << logText();
    // Waiting for step 6 makes sure the signal meets a driver that is at work, not one that has
    // only just been started.
    ASSERT_TRUE(waitLog("event driverProgress(step: 6"));
    const std::string text = logText();
    const auto at = text.find("driver started pid ");
    // 19 is the length of "driver started pid "; stoi reads the digits after it. The driver leads
    // its own group, so its pid is also what groupGone() takes.
    const pid_t driver = std::stoi(text.substr(at + 19));
    groups.push_back(driver);
    ::kill(static_cast<pid_t>(morvant.processId()), SIGTERM);
    ASSERT_TRUE(exitsWith(morvant, 0)) << logText();
    EXPECT_TRUE(groupGone(driver));
}

TEST_F(MorvantRun, AnUninstallWhileRunningStopsTheEngineBeforeTheDriverAndExits)
{
    writeFile("data/standin-driver-behaviour.json", R"({"modes": {"uninstall": {"unrecognized": ["/odd/file"]}}})");
    QProcess &morvant = startMorvant();
    ASSERT_TRUE(waitLog("phase running (running)")) << logText();
    const pid_t pid = lastEnginePid();
    groups.push_back(pid);
    const LoopbackReply accepted = call(controlPort, "POST", "/v1/uninstall", R"({"remove_library_data": false})");
    EXPECT_EQ(accepted.status, 202) << accepted.body;
    ASSERT_TRUE(exitsWith(morvant, 0)) << logText();
    EXPECT_TRUE(groupGone(pid));
    const std::string text = logText();
    // The exit is handled before the uninstall goes on, so its line comes before the driver's.
    const auto stopped = text.find("engine pid " + std::to_string(pid) + " exited (signal 15)");
    const auto driver = text.find("--uninstall");
    // Both positions must be real before they are compared: a missing driver line would be npos
    // and satisfy the order check.
    ASSERT_NE(stopped, std::string::npos) << text;
    ASSERT_NE(driver, std::string::npos) << text;
    EXPECT_LT(stopped, driver);
    EXPECT_NE(text.find("uninstall done; removed 2 entries; unrecognized [\"/odd/file\"]"), std::string::npos) << text;
    // Not the default data root: the leftovers are only logged, nothing waits for a person.
    EXPECT_NE(text.find("INFO uninstall leftovers, not shown (control endpoint, data root not the default): "
                        "[\"/odd/file\"]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("app preferences not cleared: the data root "), std::string::npos) << text;
    EXPECT_NE(text.find("control endpoint closed"), std::string::npos);
    EXPECT_NE(text.find("exiting 0 after uninstall"), std::string::npos);
}

namespace {

/// The executable a running process was started from, or empty once it is gone.
QString executableOf(qint64 pid)
{
    // Reads the link itself, so the answer can be compared with the path the program was started
    // by.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

} // namespace

namespace {

struct SettingsPlace
{
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    bool configHomeOutsideTheHome; ///< XDG_CONFIG_HOME names a folder beside the home
};

} // namespace

/// A standard install, with the settings where XDG_CONFIG_HOME puts them.
class MorvantStandardInstall : public MorvantRun, public ::testing::WithParamInterface<SettingsPlace>
{};

// A standard install: the install step lays the bundle out in <home>/Applications, the supervisor
// runs from inside it with the default data root, and the desktop program runs from the bundle.
TEST_P(MorvantStandardInstall, AnUninstallQuitsTheDesktopProgramClearsItsStateAndTrashesTheBundle)
{
    const QString home = path("home");
    // Without XDG_CONFIG_HOME, settings belong in .config below the home, which is the other case
    // tested.
    const QString config = GetParam().configHomeOutsideTheHome ? path("xdg-config") : home + QStringLiteral("/.config");
    if (GetParam().configHomeOutsideTheHome) {
        ASSERT_TRUE(QDir().mkpath(config));
        // Set before either program starts, so the desktop program and the supervisor look for the
        // settings in the same folder.
        environmentChanges[QStringLiteral("XDG_CONFIG_HOME")] = config;
    }
    // A path as the supervisor reports it: below the home without it, else whole.
    const auto reported = [&home](const QString &file) {
        // With the home "/t/home", "/t/home/.config/a" becomes ".config/a". The slash in the
        // comparison keeps "/t/home2/a" whole, as it does "/t/xdg-config/a".
        return file.startsWith(home + u'/') ? file.mid(home.size() + 1) : file;
    };
    const QString app = home + QStringLiteral("/Applications/Tavolune.app");
    ASSERT_NO_FATAL_FAILURE(installBundle(app));

    // What the desktop program and the supervisor keep in the home, and files of the user's: one
    // in the client's data folder keeps that folder.
    const QString preferences = config + QStringLiteral("/Tavolune/com.tavolune.app.conf");
    const QString supervisorPreferences = config + QStringLiteral("/Tavolune/com.tavolune.app.engine.conf");
    // All of these must be gone after the uninstall; the loop near the end checks the same list.
    const QStringList state = {preferences, supervisorPreferences,
                               home + QStringLiteral("/.cache/com.tavolune.app/images/1.png"),
                               home + QStringLiteral("/.local/share/com.tavolune.app/app_log/session.jsonl"),
                               home + QStringLiteral("/.local/share/com.tavolune.app/DemoCollections/a/b")};
    // writeFile() takes names relative to the temporary folder, so the absolute paths are turned
    // into such names first.
    for (const QString &file : state)
        writeFile(QDir(dir.path()).relativeFilePath(file).toUtf8().constData(), "x");
    writeFile("home/Music/song.flac", "x");
    writeFile("home/.local/share/com.tavolune.app/my-setlist.txt", "x");

    const QString desktopExecutable = app + QStringLiteral("/Contents/MacOS/tavolune");
    QProcess &desktop = startProgram(desktopExecutable, {});
    // The uninstall has to find this program as a running copy of the bundle, so the test waits
    // until the pid really runs the bundle's executable.
    ASSERT_TRUE(waitUntil([&] { return executableOf(desktop.processId()) == desktopExecutable; }, 30000));

    // Changed before the supervisor starts: with the default data root its log lies in the home,
    // and the waits below would otherwise look at a file nobody writes.
    logFile = QStringLiteral("home/.local/share/Tavolune/Logs/morvant.log");
    // Only the login item and the ports are given. Home, data root and package are left to the
    // supervisor's defaults, which is what makes this a standard install.
    QProcess &morvant = startProgram(
        app + QStringLiteral("/Contents/Library/LoginItems/Tavolune Engine.app/Contents/MacOS/morvant"),
        portArguments());
    ASSERT_TRUE(waitLog("phase running (running)")) << logText();
    const pid_t engine = lastEnginePid();
    groups.push_back(engine);
    ASSERT_EQ(desktop.state(), QProcess::Running);
    // The window's frame is kept with the application's preferences.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(preferences);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("TavoluneMainWindow");
    }));

    const LoopbackReply accepted = call(controlPort, "POST", "/v1/uninstall", R"({"remove_library_data": false})");
    EXPECT_EQ(accepted.status, 202) << accepted.body;
    ASSERT_TRUE(exitsWith(morvant, 0)) << logText();
    const std::string text = logText();
    EXPECT_NE(text.find("INFO closing 1 running copies of com.tavolune.app before clearing its preferences"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("INFO app quit: quit"), std::string::npos) << text;
    const auto cleared = text.find("INFO app preferences cleared: removed ");
    ASSERT_NE(cleared, std::string::npos) << text;
    // Takes just this one line, so a path mentioned elsewhere in the log cannot satisfy the checks
    // on it.
    const std::string clearedLine = text.substr(cleared, text.find('\n', cleared) - cleared);
    for (const QString &entry :
         {reported(preferences), reported(supervisorPreferences), QStringLiteral(".cache/com.tavolune.app"),
          QStringLiteral(".local/share/com.tavolune.app/app_log"),
          QStringLiteral(".local/share/com.tavolune.app/DemoCollections")})
        EXPECT_NE(clearedLine.find('"' + entry.toStdString() + '"'), std::string::npos) << clearedLine;
    EXPECT_TRUE(clearedLine.ends_with("; kept [\".local/share/com.tavolune.app/my-setlist.txt\"]; failed []"))
        << clearedLine;

    // The desktop program was asked to quit and is gone.
    ASSERT_TRUE(desktop.waitForFinished(30000));
    EXPECT_TRUE(groupGone(engine));

    for (const QString &file : state) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.cache/com.tavolune.app")));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/Music/song.flac")));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/.local/share/com.tavolune.app/my-setlist.txt")));
    // The desktop program kept its window frame with its preferences: nothing else of it is left.
    const QStringList settings = QDir(config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The settings folder may be left without entries or with the Tavolune folder alone, and the
    // next check demands that this folder is empty or gone.
    EXPECT_TRUE(settings.isEmpty() || settings == QStringList{QStringLiteral("Tavolune")})
        << settings.join(u' ').toStdString();
    EXPECT_TRUE(QDir(config + QStringLiteral("/Tavolune")).isEmpty());

    // The bundle is in the home Trash with the record of where it came from.
    const QString trashed = home + QStringLiteral("/.local/share/Trash/files/Tavolune.app");
    EXPECT_FALSE(QFileInfo::exists(app));
    EXPECT_TRUE(QFileInfo::exists(trashed + QStringLiteral("/Contents/Info.plist")));
    QFile info(home + QStringLiteral("/.local/share/Trash/info/Tavolune.app.trashinfo"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const std::string record = info.readAll().toStdString();
    EXPECT_TRUE(record.starts_with("[Trash Info]\n")) << record;
    // The record holds the path percent-encoded with its slashes kept, so a space in the temporary
    // folder's name would stand there as %20.
    EXPECT_NE(record.find("\nPath=" + QUrl::toPercentEncoding(app, "/").toStdString() + "\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("\nDeletionDate="), std::string::npos) << record;
    EXPECT_NE(text.find("INFO moved " + app.toStdString() + " to the Trash at " + trashed.toStdString()),
              std::string::npos)
        << text;
    EXPECT_EQ(count("INFO control endpoint closed"), 1u) << text;
    EXPECT_NE(text.find("INFO exiting 0 after uninstall"), std::string::npos) << text;
    // Nothing was left, so nothing waited for a person.
    EXPECT_EQ(text.find("uninstall leftovers"), std::string::npos) << text;
}

// The whole test runs twice, with the settings below the home and beside it. The lambda names the
// runs after the parameter, so a failure shows which place it belongs to.
INSTANTIATE_TEST_SUITE_P(SettingsPlaces, MorvantStandardInstall,
                         ::testing::Values(SettingsPlace{"UnderTheHome", false},
                                           SettingsPlace{"WhereXdgConfigHomeSays", true}),
                         [](const ::testing::TestParamInfo<SettingsPlace> &place) { return place.param.name; });

// The run command installs the bundle each time it starts: the supervisor running from it compares the
// bundle folder's inode and version, so identical files must leave it be, and any change must reach it.
TEST_F(MorvantRun, ReinstallingTheSameFilesLeavesTheEngineRunningAndAChangedFileRestartsIt)
{
    const QString app = path("home") + QStringLiteral("/Applications/Tavolune.app");
    const QString helper = app + QStringLiteral("/Contents/Library/LoginItems/Tavolune Engine.app");
    const auto inode = [](const QString &folder) {
        // The word struct is needed because the function stat hides the type of the same name.
        struct stat info
        {};
        // Answers 0 when the folder cannot be read, which differs from the inode of an existing
        // folder.
        return ::stat(QFile::encodeName(folder).constData(), &info) == 0 ? info.st_ino : ino_t{0};
    };
    ASSERT_NO_FATAL_FAILURE(installBundle(app));
    logFile = QStringLiteral("home/.local/share/Tavolune/Logs/morvant.log");
    startProgram(helper + QStringLiteral("/Contents/MacOS/morvant"), portArguments());
    ASSERT_TRUE(waitLog("phase running (running)")) << logText();
    const pid_t engine = lastEnginePid();
    groups.push_back(engine);
    // Taken before the second install, as the value that must stay the same for identical files
    // and change with the replaced bundle.
    const ino_t launched = inode(helper);

    const std::string again = installBundle(app);
    EXPECT_NE(again.find("unchanged"), std::string::npos) << again;
    EXPECT_EQ(inode(helper), launched) << "the same files leave the bundle folder in place";
    // Signal 0 sends nothing and only asks whether the pid still exists.
    EXPECT_EQ(::kill(engine, 0), 0);
    EXPECT_EQ(phase(), "running");

    // A changed file (here: a data folder for the engine) replaces the whole bundle; the supervisor
    // relaunches from it and the engine starts again with what changed.
    const QString engineData = path("engine-data");
    // The data folder is the second of the extra arguments, so the one before it has to be passed
    // as well for it to arrive in its place.
    installBundle(app, {QString(), engineData});
    EXPECT_NE(inode(helper), launched);
    ASSERT_TRUE(waitLog("relaunched as pid ")) << logText();
    const std::string text = logText();
    // 18 is the length of "relaunched as pid ", and stoi reads the digits after it.
    const auto relaunched = static_cast<pid_t>(std::stoi(text.substr(text.find("relaunched as pid ") + 18)));
    // The old supervisor started this one, so no QProcess here owns it, and TearDown can reach it
    // only through this list.
    strays.push_back(relaunched);
    // Running again: the restarted engine answers its health probe, so it runs its own program.
    ASSERT_TRUE(waitLog("phase running (running)", 2)) << logText();
    const pid_t restarted = lastEnginePid();
    groups.push_back(restarted);
    EXPECT_NE(restarted, engine);
    EXPECT_TRUE(waitUntil([&] { return groupGone(engine); }, 30000));
    EXPECT_EQ(count("engine spawned pid "), 2u) << "the identical install restarted nothing";
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(restarted));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray arguments = cmdline.readAll();
    // Name and value are neighbouring arguments, hence the NUL between them. For the failure
    // message the NULs become spaces, so the whole command line can be read.
    EXPECT_TRUE(arguments.contains(QByteArray("--data-dir") + '\0' + engineData.toUtf8()))
        << QString::fromUtf8(arguments).replace(QChar(0), u' ').toStdString();

    // The relaunched supervisor is no child of this test: it is gone when /proc no longer lists it
    // running (a zombie waits for whoever adopted it).
    const auto running = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The state letter follows the program's name, which stands in parentheses and may hold
        // spaces or parentheses itself, so the search is for the last one. In "4711 (morvant) Z
        // 1", skipping two characters from there lands on Z.
        return !line.mid(line.lastIndexOf(')') + 2, 1).startsWith('Z');
    };
    ::kill(relaunched, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !running(relaunched); }, 60000));
    // The relaunched supervisor must also stop the engine it started, just as a first one does on
    // SIGTERM.
    EXPECT_TRUE(waitUntil([&] { return groupGone(restarted); }, 30000));
}
