#include "core/config/helper_config.h"
#include "core/driver/driver_runner.h"
#include "core/engine/launch_spec.h"
#include "core/files/helper_log.h"
#include "core/files/install_receipt.h"
#include "core/process/child_process.h"

#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The package in the source tree.
const std::string kPackage = TAVOLUNE_ENGINE_PACKAGE_DIR;

// std::visit needs an overload for each kind of event, so a new kind stops this from compiling
// until it is described here. The texts are kept short: a progress event shows its step and a
// result just whether it was ok.
struct Describe
{
    std::string operator()(const DriverProgress &p) const { return "progress " + std::to_string(p.step); }
    std::string operator()(const DriverNotice &n) const { return "notice " + n.code; }
    std::string operator()(const DriverResult &r) const { return std::string("result ") + (r.ok ? "ok" : "failed"); }
};

std::string describe(const DriverEvent &event)
{
    return std::visit(Describe{}, event);
}

// One run of the stand-in driver in a temporary home, told how to behave.
struct DriverRun
{
    // Has to stay the first member: data and log are built from its path, and members are
    // destroyed in reverse order, so the folder is removed after the log is closed.
    QTemporaryDir dir;
    std::string data = dir.filePath("data").toStdString();
    HelperLog log{dir.filePath("morvant.log").toStdString(), false};
    std::vector<std::string> calls; // in the order the callbacks ran
    // Empty until the driver's run is over; finish() waits for it to be set.
    std::optional<DriverOutcome> outcome;

    // The ports are fixed numbers that the first test finds again in the launch file. Flags in
    // extra come after the fixed ones.
    HelperConfig config(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--home",       dir.path().toStdString(),
                                         "--package",    kPackage,
                                         "--data-root",  data,
                                         "--cache-root", dir.filePath("cache").toStdString(),
                                         "--port",       "17789",
                                         "--image-port", "17790"};
        args.insert(args.end(), extra.begin(), extra.end());
        return HelperConfig::parse(args, {}, "/nowhere/Engine.app").value();
    }

    // Call it before start(). The data folder doesn't exist yet in a fresh home, so it is made
    // first. The file is closed, and so fully written, when this returns. A failed ASSERT leaves
    // just this method, and the test itself goes on.
    void behave(const std::string &json)
    {
        QDir().mkpath(QString::fromStdString(data));
        QFile file(QString::fromStdString(data + "/standin-driver-behaviour.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json.data(), static_cast<qint64>(json.size()));
    }

    std::unique_ptr<DriverRunner> runner(const HelperConfig &cfg, DriverMode mode = DriverMode::firstLaunch(false))
    {
        // A queued call is delivered from the event loop even when it is posted from the
        // application's own thread, so posted work can't run inside the call that posts it.
        auto post = [](std::function<void()> work) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
        };
        return std::make_unique<DriverRunner>(driverInvocation(mode, cfg, {}), data + "/Logs/morvant-driver.log", log,
                                              post);
    }

    // The callbacks hold this, so the DriverRun must outlive the driver's run, even where the
    // runner is dropped earlier. An empty return value means the driver was started.
    std::optional<DriverRunnerError> start(DriverRunner &r)
    {
        return r.start([this](DriverEvent e) { calls.push_back(describe(e)); },
                       [this](DriverLineError e) { calls.push_back("line error " + e.text()); },
                       [this](DriverOutcome o) {
                           // The marker is recorded before the outcome is set, so once finish()
                           // returns true, calls already ends with "finish".
                           calls.push_back("finish");
                           outcome = o;
                       });
    }

    bool finish()
    {
        return waitUntil([this] { return outcome.has_value(); }, 30000);
    }
};

} // namespace

TEST(DriverRunner, ASuccessfulFirstLaunchWritesTheFilesForTheStandInEngine)
{
    DriverRun run;
    auto runner = run.runner(run.config({"--background-qos"}));
    // Even with background priority, uvPath() names uv itself and not the nice command that wraps
    // it.
    EXPECT_EQ(runner->uvPath(), kPackage + "/backend/vendor/bin/uv");
    EXPECT_EQ(runner->scriptPath(), kPackage + "/backend/scripts/install/linux_setup.py");
    ASSERT_EQ(run.start(*runner), std::nullopt);
    runner.reset(); // the run goes on without its runner
    ASSERT_TRUE(run.finish());
    const std::vector<std::string> expected = {"progress 1", "progress 2", "progress 3", "progress 4",
                                               "progress 5", "progress 6", "result ok",  "finish"};
    EXPECT_EQ(run.calls, expected);
    ASSERT_EQ(run.outcome->kind, DriverOutcome::Kind::Succeeded);
    EXPECT_EQ(run.outcome->result.mode, "first_launch");

    const auto spec = LaunchSpec::load(run.data + "/engine-launch.json");
    ASSERT_TRUE(spec) << spec.error().description();
    const auto &s = spec.value();
    EXPECT_EQ(s.argv.front(), kPackage + "/backend/bin/tavolune-engine-standin");
    EXPECT_EQ(s.port, 17789);
    EXPECT_EQ(s.imagePort, 17790);
    // value() unwraps the load; what is left can still be empty, so it is asserted before it is
    // used.
    const auto receipt = Receipt::load(run.data).value();
    const auto manifest = PackageManifest::load(kPackage).value();
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->version, manifest.version);
    // The kinds of start follow: a check now, an update once the package ships another commit.
    EXPECT_EQ(decideSetupKind(receipt, manifest), SetupKind::Check);
    // Just the commit differs from the installed package. The version stays equal, which shows
    // that another commit is enough for an update.
    auto shipped = manifest;
    shipped.sourceCommit = "another";
    EXPECT_EQ(decideSetupKind(receipt, shipped), SetupKind::Update);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(run.data + "/Logs/morvant-driver.log")));
}

TEST(DriverRunner, ScriptedDriversEndAsTheExitContractSays)
{
    // The quotes are escaped because this text is placed inside a JSON string of the behaviour
    // file. Once that file is parsed, the line reads {"event":"result",...}.
    const std::string ok = R"({\"event\":\"result\",\"mode\":\"first_launch\",\"ok\":true})";
    const std::string failedOther
        = R"({\"event\":\"result\",\"mode\":\"first_launch\",\"ok\":false,\"failure_class\":\"disk_full\",\"message\":\"m\"})";
    struct Case
    {
        const char *name;
        std::string behaviour;
        std::string outcome;
        std::vector<std::string> calls;
    };
    // The place of a bad line matters. "Installing..." before the result turns the run into a
    // protocol error, while "{}" after the result is still reported to the line error callback but
    // leaves the run succeeded. Results are passed on as they arrive, so two of them give two
    // calls before the outcome rejects them.
    const std::vector<Case> cases = {
        {"failure class",
         R"({"failure_class": "installed_copy_changed", "notice": "slow_disk"})",
         "failed(mode: \"first_launch\", ok: false, failure_class: \"installed_copy_changed\", message: \"The stand-in "
         "driver was told to fail.\")",
         {"progress 1", "notice slow_disk", "progress 2", "progress 3", "progress 4", "progress 5", "progress 6",
          "result failed", "finish"}},
        {"bad arguments",
         R"({"failure_class": "bad_arguments", "message": "no"})",
         "failed(mode: \"first_launch\", ok: false, failure_class: \"bad_arguments\", message: \"no\")",
         {}},
        {"garbage before the result",
         "{\"lines\": [\"Installing...\", \"" + ok + "\"]}",
         "protocolError(\"driver printed a line that isn't a driver event: notJSON(\\\"Installing...\\\")\")",
         {"line error notJSON(\"Installing...\")", "result ok", "finish"}},
        {"garbage after the result",
         "{\"lines\": [\"" + ok + "\", \"{}\"]}",
         "succeeded(mode: \"first_launch\", ok: true)",
         {"result ok", "line error missingField(event: \"\", field: \"event\")", "finish"}},
        {"no result", R"({"lines": []})", "protocolError(\"driver exited 0 with no result\")", {"finish"}},
        {"two results",
         "{\"lines\": [\"" + ok + "\", \"" + ok + "\"]}",
         "protocolError(\"driver printed 2 results\")",
         {"result ok", "result ok", "finish"}},
        {"exit 3",
         "{\"lines\": [\"" + ok + "\"], \"exit\": 3}",
         "protocolError(\"driver exited 3\")",
         {"result ok", "finish"}},
        {"exit 2 with another class",
         "{\"lines\": [\"" + failedOther + "\"], \"exit\": 2}",
         "protocolError(\"driver exited 2 with failure_class disk_full\")",
         {"result failed", "finish"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run;
        run.behave(c.behaviour);
        auto runner = run.runner(run.config());
        ASSERT_EQ(run.start(*runner), std::nullopt);
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.outcome->text(), c.outcome);
        // An empty list means the calls aren't compared for that case, as with bad arguments; it
        // doesn't mean that none are expected.
        if (!c.calls.empty()) {
            EXPECT_EQ(run.calls, c.calls);
        }
        // None of these runs may leave a launch file, not even the one that ends as succeeded,
        // because its lines are scripted.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(run.data + "/engine-launch.json")));
    }
}

TEST(DriverRunner, ADriverStoppedByASignalIsAProtocolError)
{
    DriverRun run;
    run.behave(R"({"progress_only": true})");
    auto runner = run.runner(run.config());
    ASSERT_EQ(run.start(*runner), std::nullopt);
    // Waiting for the six progress calls makes sure the driver is up and past its last step, so
    // the signal meets a running process that has sent no result.
    ASSERT_TRUE(waitUntil([&] { return run.calls.size() == 6; }, 30000));
    EXPECT_EQ(runner->child()->stopSync(10), StopResult::ExitedOnTerm);
    ASSERT_TRUE(run.finish());
    // Signal 15 is SIGTERM, the one stopSync() reports the driver to have ended on.
    EXPECT_EQ(run.outcome->text(), "protocolError(\"driver ended on signal 15\")");
}

TEST(DriverRunner, AMissingRunnerOrScriptStartsNothing)
{
    DriverRun run;
    // The second case points --uv at a file that does exist but is a JSON manifest: it is reported
    // as missing too, so existence alone isn't enough.
    for (const auto &[flags, missing] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--driver", "/nowhere/setup.py"}, "missing(\"/nowhere/setup.py\")"},
             {{"--uv", kPackage + "/manifest.json"}, "missing(\"" + kPackage + "/manifest.json\")"},
             {{"--uv", "/nowhere/uv"}, "missing(\"/nowhere/uv\")"}}) {
        auto runner = run.runner(run.config(flags));
        const auto error = run.start(*runner);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), missing);
        EXPECT_EQ(runner->child(), nullptr);
    }
    // Delivers whatever might have been queued, so the empty list below proves that no callback
    // was posted. The three attempts share one DriverRun, and the checks after the loop cover them
    // together.
    QCoreApplication::processEvents();
    EXPECT_TRUE(run.calls.empty());
    // A refused start must also leave no log folder behind.
    EXPECT_FALSE(QDir(QString::fromStdString(run.data + "/Logs")).exists());
}
