/*
 * Takes the package through its whole path with real processes: copy it, run the setup driver on
 * the copy, load the launch file the driver wrote, spawn the engine from that file and stop it
 * again. Each stage uses what the one before it left on disk, so the asserts end the test at the
 * first stage that fails. The ports are picked at the start and travel through the config and the
 * launch file to the engine.
 */
#include "core/config/helper_config.h"
#include "core/driver/driver_runner.h"
#include "core/engine/launch_spec.h"
#include "core/engine/port_probe.h"
#include "core/files/helper_log.h"
#include "core/process/child_process.h"

#include "support/program_world.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The package as the bundle holds it: the setup driver writes a launch file from which the
// stand-in engine starts, answers on its ports and stops with its group.
TEST(EngineLaunch, TheDriversLaunchFileStartsTheStandInEngine)
{
    QTemporaryDir dir;
    const std::string source = TAVOLUNE_ENGINE_PACKAGE_DIR;
    const QString package = dir.filePath(QStringLiteral("engine-package"));
    // The engine's link is added to a copy, so the source tree stays untouched. The target doesn't
    // exist yet, which makes cp create it under that name instead of placing the copy inside it.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-R"), QString::fromStdString(source), package}),
        0);
    ASSERT_TRUE(QDir().mkpath(package + "/backend/bin"));
    ASSERT_TRUE(
        QFile::link(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH), package + "/backend/bin/tavolune-engine-standin"));

    // Nothing holds these ports between here and the engine's start, so another process could take
    // them; they are checked again right before the spawn.
    const int port = freePort();
    const int imagePort = freePort();
    const std::string data = dir.filePath(QStringLiteral("data")).toStdString();
    const auto config = HelperConfig::parse({"--home", dir.path().toStdString(), "--package", package.toStdString(),
                                             "--data-root", data, "--port", std::to_string(port), "--image-port",
                                             std::to_string(imagePort)},
                                            {}, "/nowhere/Engine.app")
                            .value();
    HelperLog log(data + "/Logs/morvant.log", false);
    std::optional<DriverOutcome> outcome;
    DriverRunner runner(driverInvocation(DriverMode::firstLaunch(false), config, {}), data + "/Logs/morvant-driver.log",
                        log, [](std::function<void()> work) {
                            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work),
                                                      Qt::QueuedConnection);
                        });
    // Events and line errors are dropped, as the outcome is what counts here. It is captured by
    // reference and so has to live until the run is over.
    ASSERT_EQ(runner.start([](DriverEvent) {}, [](DriverLineError) {}, [&](DriverOutcome o) { outcome = o; }),
              std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 30000));
    ASSERT_EQ(outcome->kind, DriverOutcome::Kind::Succeeded) << outcome->text();

    const auto loaded = LaunchSpec::load(data + "/engine-launch.json");
    ASSERT_TRUE(loaded) << loaded.error().description();
    const auto &spec = loaded.value();
    // waitFree() returns the ports that still answer, so an empty list means both are free.
    ASSERT_TRUE(PortProbe::waitFree({spec.port, spec.imagePort}, 30, 0.25).empty());
    const auto env = spec.environment(LaunchSpec::baseEnvironment({{"USER", "ana"}, {"PATH", "/bin"}}, config.home));
    // A PATH is handed in on purpose: the engine's environment must come out without one.
    EXPECT_EQ(env.count("PATH"), 0u);
    // The launch file keeps the program as the first element of argv, while spawn() takes the
    // program and its arguments apart.
    auto spawned = ChildProcess::spawn({spec.argv.front(),
                                        {spec.argv.begin() + 1, spec.argv.end()},
                                        env,
                                        spec.cwd,
                                        ChildProcess::Output::file(spec.stdoutPath),
                                        ChildProcess::Output::file(spec.stderrPath)},
                                       nullptr);
    ASSERT_TRUE(spawned) << spawned.error().text();
    auto engine = spawned.value();
    // The kernel accepts connections as soon as a socket listens, which can be before the engine
    // has printed its line: wait for the line, then the ports answer too.
    QFile out(QString::fromStdString(spec.stdoutPath));
    // Each poll goes back to the start and reads the whole file again, because the previous read
    // left the position at the end. A file that can't be opened yet counts as not ready.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!out.isOpen() && !out.open(QIODevice::ReadOnly))
                return false;
            out.seek(0);
            return out.readAll().contains('\n');
        },
        30000));
    out.seek(0);
    EXPECT_TRUE(out.readAll().startsWith("listening"));
    EXPECT_TRUE(PortProbe::answers(spec.port));
    EXPECT_TRUE(PortProbe::answers(spec.imagePort));
    EXPECT_EQ(engine->stopSync(20), StopResult::ExitedOnTerm);
    // Both ports must be released after the stop, which would fail if a process left over from the
    // engine still listened.
    EXPECT_TRUE(PortProbe::waitFree({spec.port, spec.imagePort}, 30, 0.25).empty());
}
