/*
 * Builds a real controller around fakes, so a test can drive it step by step. Fields on the
 * fixture are set first, make() turns them into arguments and callbacks, and the callbacks write
 * what the controller asks for back into the fixture's lists. From there a test starts the
 * controller, calls pumpUntil to let real processes report back, and answers probes by hand.
 * TearDown frees blocked port waits, kills the engine and drops the controller while the lists it
 * writes to still exist.
 */
#pragma once

#include "controller_fakes.h"
#include "core/config/helper_config.h"
#include "core/controller/helper_controller.h"
#include "core/files/helper_log.h"

#include "support/program_world.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

/// A controller in a temporary home with the stand-in engine package, a fake screen, virtual time
/// and scripted health answers. Driver runs and engines are real processes.
class ControllerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The port-wait callback inside the controller shares ownership of this object, so its
        // destructor cannot be relied on here: blocked waits are released by hand before the
        // controller goes.
        if (heldPortWaits)
            heldPortWaits->releaseAll();
        if (controller) {
            // A negative number signals the whole process group, so children of the engine in that
            // group go too. The number comes from the controller, so this has to precede the
            // reset.
            if (const auto pid = controller->enginePid())
                ::kill(-*pid, SIGKILL);
        }
        // Reset here because the callbacks hold this fixture and use fields declared after the
        // controller, which would otherwise be destroyed before it.
        controller.reset();
        // A driver's reading thread may still write to the log after the test; the program's log
        // lives as long as the process, so these do too.
        static std::vector<std::shared_ptr<HelperLog>> kept;
        if (log)
            kept.push_back(log);
    }

    std::string path(const std::string &relative) const
    {
        return dir.filePath(QString::fromStdString(relative)).toStdString();
    }

    void writeFile(const std::string &relative, const std::string &text) const
    {
        const QString file = dir.filePath(QString::fromStdString(relative));
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.data(), static_cast<qint64>(text.size()));
    }

    /// The stand-in package with the stand-in engine in it.
    std::string package()
    {
        const std::string target = path("package");
        // Copied once per test. The check also matters to cp -R, which would put the copy inside
        // an existing target instead of making the target itself.
        if (!QDir(QString::fromStdString(target)).exists()) {
            std::string source = TAVOLUNE_TEST_DATA_DIR;
            // Cuts the path at its last /tests/data, so /work/tests/data leads to
            // /work/tools/engine-package.
            source = source.substr(0, source.rfind("/tests/data")) + "/tools/engine-package";
            EXPECT_EQ(
                QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-R"), QString::fromStdString(source),
                                                              QString::fromStdString(target)}),
                0);
            QDir().mkpath(QString::fromStdString(target + "/backend/bin"));
            QFile::link(QStringLiteral(TAVOLUNE_ENGINE_STANDIN_PATH),
                        QString::fromStdString(target + "/backend/bin/tavolune-engine-standin"));
        }
        return target;
    }

    /// A supervisor bundle inside a desktop application bundle, with version texts.
    std::string bundle()
    {
        const std::string helper = path("Tavolune.app/Contents/Library/LoginItems/Tavolune Engine.app");
        writeFile("Tavolune.app/Contents/Library/LoginItems/Tavolune Engine.app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>com.tavolune.app.engine</string><key>CFBundleShortVersionString</key>"
                  "<string>2.4.1</string><key>CFBundleVersion</key><string>311</string></dict></plist>");
        return helper;
    }

    // Fields read here, such as the ports, withImagePort, heldPortWaits and runningApps, must be
    // set before the call. threadedBackground, busyPorts and publishedRelease are looked up when a
    // callback runs, so they can be changed later.
    void make(std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments = {"--home",
                                              path("home"),
                                              "--data-root",
                                              path("data"),
                                              "--package",
                                              package(),
                                              "--login-item",
                                              "dry",
                                              "--port",
                                              std::to_string(port),
                                              "--audio-engine-port",
                                              std::to_string(audioPort),
                                              "--control-port",
                                              std::to_string(freePort())};
        if (withImagePort)
            arguments.insert(arguments.end(), {"--image-port", std::to_string(imagePort)});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto config = HelperConfig::parse(arguments, {{"USER", "ana"}}, bundle());
        ASSERT_TRUE(config) << config.error().text();
        log = std::make_shared<HelperLog>(path("data/Logs/morvant.log"), false);
        HelperControllerParts parts;
        parts.clock = clock;
        parts.ui = ui;
        // Runs inline by default, so the work has finished when the call returns.
        parts.background = [this](std::function<void()> work) {
            if (threadedBackground)
                std::thread(std::move(work)).detach();
            else
                work();
        };
        parts.waitFree = [this, held = heldPortWaits](const std::vector<int> &ports) {
            // Ports are not recorded on this path. Use it with threadedBackground: a wait run
            // inline would block the test's thread, which is the one that has to answer.
            if (held)
                return held->wait();
            waitedPorts.push_back(ports);
            return busyPorts;
        };
        parts.exitProcess = [this](int code) { exits.push_back(code); };
        parts.makeHealthProbe = [this](int p) {
            probePorts.push_back(p);
            return std::make_unique<ScriptedHealth>(p, &probes);
        };
        parts.makeHostStatusSource = [this](int p) {
            statusPorts.push_back(p);
            return std::make_unique<ScriptedHostStatus>(&statusFetches);
        };
        parts.fetchPublishedRelease = [this](std::function<void(Expected<PublishedRelease, std::string>)> done) {
            ++releaseReads;
            // The answer is posted rather than given inside the call, and publishedRelease is read
            // when the posted work runs.
            clock->post([this, done = std::move(done)] { done(publishedRelease); });
        };
        parts.relaunch = [this](const std::string &bundlePath, const std::vector<std::string> &,
                                const std::map<std::string, std::string> &) -> Expected<std::int64_t, std::string> {
            relaunched.push_back(bundlePath);
            return std::int64_t{4242};
        };
        parts.runningApps = runningApps;
        parts.temporaryDirectory = path("tmp");
        QDir().mkpath(QString::fromStdString(parts.temporaryDirectory));
        parts.executable = "/opt/Tavolune Engine/morvant";
        controller = std::make_unique<HelperController>(
            std::move(config).value(), log, HelperController::Environment{{"USER", "ana"}, {"TMPDIR", path("tmp")}},
            std::move(parts));
    }

    [[nodiscard]] std::string logText() const
    {
        QFile file(QString::fromStdString(path("data/Logs/morvant.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().toStdString();
    }
    [[nodiscard]] bool logged(const std::string &piece) const { return logText().find(piece) != std::string::npos; }

    /// Runs the main queue (virtual time standing still) until `done` holds.
    bool pumpUntil(const std::function<bool()> &done)
    {
        // Due work runs before each check, so a result posted by another thread can satisfy it in
        // the same pass. Work scheduled half a second ahead stays queued however long this waits,
        // and needs clock->advance.
        return waitUntil(
            [&] {
                clock->runDue();
                return done();
            },
            30000);
    }

    /// Answers the oldest pending health probe.
    void answerProbe(std::optional<HealthBody> body)
    {
        ASSERT_FALSE(probes.empty());
        auto done = std::move(probes.front());
        // Taken out before the call, because the callback may start another probe, which appends
        // to this same list.
        probes.erase(probes.begin());
        done(std::move(body));
    }

    // Declared first so that it is destroyed last, after the members that use files under it.
    QTemporaryDir dir;
    std::shared_ptr<VirtualSupervisorClock> clock = std::make_shared<VirtualSupervisorClock>();
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    std::shared_ptr<HelperLog> log;
    std::unique_ptr<HelperController> controller;
    bool threadedBackground = false;
    bool withImagePort = true;
    std::vector<std::vector<int>> waitedPorts;
    // What a port wait returns when heldPortWaits is not set; empty means no port was busy.
    std::vector<int> busyPorts;
    /// When set, port waits run on threads of their own and wait for the test's answer.
    std::shared_ptr<HeldPortWaits> heldPortWaits;
    std::vector<int> exits;
    std::vector<int> probePorts;
    std::vector<std::function<void(std::optional<HealthBody>)>> probes;
    std::vector<std::string> relaunched;
    std::vector<int> statusPorts;
    std::vector<ScriptedHostStatus::Done> statusFetches;
    /// What the published download record read gives.
    Expected<PublishedRelease, std::string> publishedRelease = Expected<PublishedRelease, std::string>::failure(
        "offline");
    int releaseReads = 0;
    /// Finds the running copies of the desktop program; the real search of the process table by default.
    std::function<std::vector<std::shared_ptr<RunningApp>>(const std::string &)> runningApps = runningCopies;
    // Chosen with the fixture, so a test knows them before make(); the control port is picked
    // inside make() and not kept.
    int port = freePort();
    int imagePort = freePort();
    int audioPort = freePort();
};

class RunningController : public ControllerTest
{
protected:
    /// Starts the supervisor and waits until the stand-in driver has set up and the engine runs.
    void startToEngine()
    {
        make();
        controller->start();
        ASSERT_TRUE(pumpUntil([&] { return controller->state().engineAlive; })) << logText();
        // The engine process is up, but no health probe has been answered yet, so the phase must
        // not have moved past Starting. A test goes on from here with answerProbe.
        ASSERT_EQ(controller->state().phase, Phase::Starting);
    }
};
