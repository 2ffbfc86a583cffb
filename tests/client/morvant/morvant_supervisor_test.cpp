/*
 * Runs the monitor with the real HTTP client, first against a ControlServer inside the test
 * process with a small state machine behind it, then against the actual supervisor started as a
 * child process. The monitor's virtual clock is never moved and its start() is never called, so
 * status is read only through refresh() and the commands. The client gets the system clock,
 * because its requests take real time. followTo() repeats refresh() until the wanted phase shows,
 * and a command outcome of nullopt means success.
 */
#include "services/morvant/morvant_client.h"
#include "services/morvant/morvant_monitor.h"

#include "core/control/control_server.h"
#include "core/files/helper_log.h"
#include "morvant_fakes.h"
#include "support/program_world.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

namespace {

/// The supervisor's main queue in miniature: a command moves the state one step at once, and each
/// status read after that completes the step (starting → running, stopping → stopped).
class SteppingHandler final : public ControlHandler
{
public:
    explicit SteppingHandler(Phase phase) { m_state.phase = phase; }

    [[nodiscard]] ControlSnapshot snapshot() const override
    {
        // This method is const but moves the state on, hence the mutable members. It takes the
        // same lock as submit(), so a status read and a command on different threads can't mix.
        std::lock_guard guard(m_lock);
        // The step is made before the document is built, so a reader never sees "starting" or
        // "stopping": the first read after a start already says "running". Other phases,
        // Uninstalling among them, stay as they are.
        if (m_state.phase == Phase::Starting)
            m_state.phase = Phase::Running;
        else if (m_state.phase == Phase::Stopping)
            m_state.phase = Phase::Stopped;
        return {StatusDocument::make(m_state, "1.0.0", std::string("1.0.0"), true), m_state};
    }

    void submit(const ControlCommand &command) override
    {
        std::lock_guard guard(m_lock);
        if (std::holds_alternative<ControlCommands::StartEngine>(command))
            m_state.phase = Phase::Starting;
        else if (std::holds_alternative<ControlCommands::StopEngine>(command))
            m_state.phase = Phase::Stopping;
        else if (const auto *uninstall = std::get_if<ControlCommands::Uninstall>(&command)) {
            m_state.phase = Phase::Uninstalling;
            removeLibraryData = uninstall->removeLibraryData;
        }
    }

    // Empty until an uninstall arrives, so a command that never came differs from one sent with
    // false.
    std::optional<bool> removeLibraryData;

private:
    mutable std::mutex m_lock;
    mutable HelperState m_state;
};

QUrl loopbackBase(int port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

std::optional<QString> phaseOf(const MorvantMonitor &monitor)
{
    return monitor.status() ? std::optional(morvantPhaseWire(monitor.status()->phase)) : std::nullopt;
}

/// Polls until the monitor's phase is `wanted` (each poll is one real request).
bool followTo(MorvantMonitor &monitor, const char *wanted, int limitMs = 60000)
{
    return waitUntil(
        [&] {
            QCoro::waitFor(monitor.refresh());
            // Without a status the phase is nullopt, which equals no name, so the wait goes on.
            return phaseOf(monitor) == QLatin1String(wanted);
        },
        limitMs);
}

} // namespace

TEST(MorvantAgainstItsControlServer, FollowsTheSupervisorThroughStopAndStartAndAnUninstallToItsEnd)
{
    AppLogCapture log;
    QTemporaryDir dir;
    HelperLog helperLog(dir.filePath(QStringLiteral("morvant.log")).toStdString(), false);
    SteppingHandler handler(Phase::Starting);
    // Port 0 lets the system pick a free port, so the client's address can be built only after
    // start(), from boundPort().
    ControlServer server(0, handler, helperLog);
    ASSERT_TRUE(server.start(1));

    VirtualClock clock;
    HttpMorvantClient client(Clock::system(), loopbackBase(server.boundPort()));
    int quits = 0;
    MorvantMonitor monitor(client, clock, [&]() -> QCoro::Task<> {
        ++quits;
        co_return;
    });
    ASSERT_TRUE(followTo(monitor, "running"));

    EXPECT_EQ(waitOrThrow(monitor.stopEngine()), std::nullopt);
    // No refresh() is needed in between: the command reads the status again before it ends, and
    // that read completes the step from stopping to stopped.
    EXPECT_EQ(phaseOf(monitor), QStringLiteral("stopped"));
    // Stopping what is stopped is refused with "stopped", which is what was wanted.
    EXPECT_EQ(waitOrThrow(monitor.stopEngine()), std::nullopt);
    EXPECT_EQ(waitOrThrow(monitor.startEngine()), std::nullopt);
    EXPECT_EQ(phaseOf(monitor), QStringLiteral("running"));

    EXPECT_EQ(waitOrThrow(monitor.uninstall(true)), std::nullopt);
    EXPECT_EQ(handler.removeLibraryData, true);
    EXPECT_EQ(monitor.page(), MorvantPage::Removing);
    server.stop(); // the supervisor has moved itself away and exits
    // The first failed read leaves `quits` at 0; the second in a row brings the one call.
    QCoro::waitFor(monitor.refresh());
    EXPECT_EQ(quits, 0);
    QCoro::waitFor(monitor.refresh());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(monitor.lastError()->kind, MorvantErrorKind::Unreachable);
}

/// The real supervisor on free ports, in a temporary home, with the stand-in engine package.
class MorvantProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cuts the data directory back to the project root: "/src/tests/data" becomes "/src", and
        // the package is then looked up as "/src/tools/engine-package".
        std::string source = TAVOLUNE_TEST_DATA_DIR;
        source = source.substr(0, source.rfind("/tests/data")) + "/tools/engine-package";
        // Works on a copy, because the engine link is added to the package below and the source
        // tree must stay unchanged. The target must not exist yet, or cp -R would put the copy
        // inside it and not in its place.
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"),
                                    {QStringLiteral("-R"), QString::fromStdString(source), path("package")}),
                  0);
        QDir().mkpath(path("package/backend/bin"));
        QFile::link(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH), path("package/backend/bin/tavolune-engine-standin"));

        morvant.setProcessEnvironment(isolatedEnvironment(dir.path()));
        morvant.setProcessChannelMode(QProcess::MergedChannels);
        morvant.setStandardOutputFile(path("morvant-output.txt"));
        // Home, data and package all lie in the temporary directory, and the ports are picked free
        // for each run. Only the control port is kept in a member, because the tests need it for
        // the client's address.
        const QStringList args{
            QStringLiteral("--home"),
            path("home"),
            QStringLiteral("--data-root"),
            path("data"),
            QStringLiteral("--package"),
            path("package"),
            QStringLiteral("--login-item"),
            QStringLiteral("dry"),
            QStringLiteral("--control-port"),
            QString::number(controlPort),
            QStringLiteral("--port"),
            QString::number(freePort()),
            QStringLiteral("--image-port"),
            QString::number(freePort()),
            QStringLiteral("--audio-engine-port"),
            QString::number(freePort()),
        };
        morvant.start(QStringLiteral(TAVOLUNE_MORVANT_PATH), args);
        ASSERT_TRUE(morvant.waitForStarted(10000));
    }

    void TearDown() override
    {
        // A clean stop takes the engine's process group with it.
        ::kill(static_cast<pid_t>(morvant.processId()), SIGTERM);
        // The stop gets up to 30 s after SIGTERM. Only then is the process killed, with up to 10 s
        // more to wait for its end.
        if (!morvant.waitForFinished(30000)) {
            morvant.kill();
            morvant.waitForFinished(10000);
        }
    }

    [[nodiscard]] QString path(const char *relative) const { return dir.filePath(QString::fromUtf8(relative)); }
    // Added to failure messages; it is empty when the log can't be opened, for instance because it
    // has not been created yet.
    [[nodiscard]] std::string logText() const
    {
        QFile file(path("data/Logs/morvant.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // Declared before `morvant`, so it is destroyed after it and the directory outlasts the
    // process object.
    QTemporaryDir dir;
    int controlPort = freePort();
    QProcess morvant;
};

TEST_F(MorvantProgram, TheMonitorStopsAndStartsTheRealSupervisorsEngine)
{
    AppLogCapture log;
    VirtualClock clock;
    HttpMorvantClient client(Clock::system(), loopbackBase(controlPort));
    // The quit function is left empty, as this test never uninstalls.
    MorvantMonitor monitor(client, clock, {});
    ASSERT_TRUE(followTo(monitor, "running")) << logText();
    EXPECT_EQ(monitor.status()->engineVersion, QStringLiteral("1.0.0-standin"));

    EXPECT_EQ(waitOrThrow(monitor.stopEngine()), std::nullopt);
    // A real engine takes time to stop, so the phase is waited for here and not checked directly
    // as with SteppingHandler.
    ASSERT_TRUE(followTo(monitor, "stopped")) << logText();
    EXPECT_EQ(waitOrThrow(monitor.stopEngine()), std::nullopt);

    // The wire says "stopped" while the engine is still stopping, and a start is refused until the
    // group has gone: try again, each time after another status read.
    MorvantCommandOutcome started = MorvantException(MorvantErrorKind::NotAccepted, QStringLiteral("not tried"));
    ASSERT_TRUE(waitUntil(
        [&] {
            started = waitOrThrow(monitor.startEngine());
            // Ends on success and also on an error other than a refusal, so a different failure
            // shows at once and not after 60 s.
            return !started || started->kind != MorvantErrorKind::NotAccepted;
        },
        60000));
    // The message is built only when the check fails, and then `started` holds an error; on
    // success the dereference is not reached.
    EXPECT_EQ(started, std::nullopt) << started->toString().toStdString();
    EXPECT_TRUE(followTo(monitor, "running")) << logText();
}
