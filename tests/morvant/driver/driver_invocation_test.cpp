/*
 * Turns a driver mode, a parsed config and an environment into the one command the setup driver is
 * run with, then judges how a run ended. The first tests compare whole argument lists and whole
 * environments, so an extra, missing or moved entry fails them. The outcome test feeds an exit
 * status with the results and line errors collected during a run into resolve(), and the last test
 * covers the raw wait status such an exit status is decoded from. No process is started here, and
 * the paths are plain strings.
 */
#include "core/config/helper_config.h"
#include "core/driver/driver_invocation.h"
#include "core/driver/driver_outcome.h"

#include <gtest/gtest.h>

namespace {

// Extra flags go after the four fixed path flags in the same parse. The bundle path is nested
// inside /A.app, and the tests expect that outer bundle, not B.app, after --app-bundle.
HelperConfig config(std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--home",      "/h",    "--package",    "/pkg",
                                     "--data-root", "/data", "--cache-root", "/cache"};
    args.insert(args.end(), extra.begin(), extra.end());
    return HelperConfig::parse(args, {}, "/A.app/Contents/Library/LoginItems/B.app").value();
}

// HOME and PATH hold values that differ from the ones expected in the driver's environment, so a
// variable that is merely copied through shows up as a failure. LANG is there to be dropped.
const std::map<std::string, std::string> kHelperEnv = {{"USER", "ana"},      {"LOGNAME", "ana"},
                                                       {"TMPDIR", "/tmp/x"}, {"LANG", "de_DE.UTF-8"},
                                                       {"PATH", "/opt/bin"}, {"HOME", "/other"}};

// The arguments between the executable and the mode's own flags. The default script lies under the
// --package folder; a --driver flag replaces it.
std::vector<std::string> head(const std::string &script = "/pkg/backend/scripts/install/linux_setup.py")
{
    return {"run", "--no-project", "--no-config", "--python", "3.13", script};
}

// The first list is taken by value, so it can be extended and returned while the caller's list
// stays as it was. That lets calls be nested to join three parts.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(DriverInvocation, CommandLinePerMode)
{
    // These arguments close the command in each mode. No port, label or folder flags appear,
    // because config() without extras sets none of them and an unset option must add nothing.
    const std::vector<std::string> tail = {"--progress",   "jsonl",  "--data-root",  "/data",
                                           "--cache-root", "/cache", "--app-bundle", "/A.app"};
    struct Case
    {
        const char *name;
        DriverMode mode;
        std::vector<std::string> modeArgs;
    };
    // Each bool picks a flag: firstLaunch(true) appends --repair to the first launch arguments,
    // and uninstall(false) gives --keep-library-data while uninstall(true) gives
    // --remove-library-data. The data choice is thus spelled out both ways instead of being left
    // to a default. Of these modes, the two first launch ones name the package.
    const std::vector<Case> cases = {
        {"first launch", DriverMode::firstLaunch(false), {"--first-launch", "--package", "/pkg"}},
        {"repair", DriverMode::firstLaunch(true), {"--first-launch", "--package", "/pkg", "--repair"}},
        {"uninstall keeping data", DriverMode::uninstall(false), {"--uninstall", "--keep-library-data"}},
        {"uninstall removing data", DriverMode::uninstall(true), {"--uninstall", "--remove-library-data"}},
        {"prune", DriverMode::pruneEngines(), {"--prune-engines"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto inv = driverInvocation(c.mode, config(), kHelperEnv);
        EXPECT_EQ(inv.executable, "/pkg/backend/vendor/bin/uv");
        // The order is fixed: runner and script, then the mode's flags, then the shared tail.
        EXPECT_EQ(inv.arguments, concat(concat(head(), c.modeArgs), tail));
    }
}

TEST(DriverInvocation, OptionalFlagsFollowInTheirOrderAndBackgroundPriorityWrapsTheWholeCommand)
{
    // The optional flags are given here in the reverse of the order expected below, so the test
    // fails if the builder just keeps the order of the input. --uv and --driver replace the two
    // paths that otherwise come from the package.
    const auto inv = driverInvocation(DriverMode::firstLaunch(false),
                                      config({"--label", "old label", "--agent-dir", "/agents", "--trash-dir", "/trash",
                                              "--image-port", "7002", "--audio-engine-port", "7003", "--port", "7001",
                                              "--uv", "/u/uv", "--driver", "/d/setup.py", "--background-qos"}),
                                      kHelperEnv);
    // Background priority makes nice the executable and pushes the uv path into the arguments,
    // after "-n 19". The label with a space stays a single argument, as no shell splits the list.
    EXPECT_EQ(inv.executable, "/usr/bin/nice");
    const std::vector<std::string> expected = {"-n",
                                               "19",
                                               "/u/uv",
                                               "run",
                                               "--no-project",
                                               "--no-config",
                                               "--python",
                                               "3.13",
                                               "/d/setup.py",
                                               "--first-launch",
                                               "--package",
                                               "/pkg",
                                               "--progress",
                                               "jsonl",
                                               "--data-root",
                                               "/data",
                                               "--cache-root",
                                               "/cache",
                                               "--app-bundle",
                                               "/A.app",
                                               "--port",
                                               "7001",
                                               "--audio-engine-port",
                                               "7003",
                                               "--image-port",
                                               "7002",
                                               "--trash-dir",
                                               "/trash",
                                               "--agent-dir",
                                               "/agents",
                                               "--label",
                                               "old label"};
    EXPECT_EQ(inv.arguments, expected);
}

TEST(DriverInvocation, EnvironmentPassesOnlyWhatTheDriverNeeds)
{
    // HOME comes from --home, so it is /h and not the /other of the helper's environment, and PATH
    // is a fixed list without /opt/bin. The two uv folders derive from the roots: /cache gives
    // /cache/uv and /data gives /data/Python.
    const std::map<std::string, std::string> full = {{"HOME", "/h"},
                                                     {"LOGNAME", "ana"},
                                                     {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                                                     {"PYTHONDONTWRITEBYTECODE", "1"},
                                                     {"TMPDIR", "/tmp/x"},
                                                     {"USER", "ana"},
                                                     {"UV_CACHE_DIR", "/cache/uv"},
                                                     {"UV_PYTHON_INSTALL_DIR", "/data/Python"}};
    EXPECT_EQ(driverInvocation(DriverMode::pruneEngines(), config(), kHelperEnv).environment, full);
    // Variables the helper lacks are left out, not passed as empty strings. The five that remain
    // don't depend on the environment handed in.
    auto without = full;
    without.erase("TMPDIR");
    without.erase("USER");
    without.erase("LOGNAME");
    EXPECT_EQ(driverInvocation(DriverMode::pruneEngines(), config(), {{"LANG", "C"}}).environment, without);
}

TEST(DriverOutcome, TheExitCodeAndTheResultsDecide)
{
    DriverResult ok;
    ok.mode = "first_launch";
    ok.ok = true;
    // Each of the results below is a copy of an earlier one with little changed, so badArgs and
    // noClass differ from failed in the failure class alone.
    DriverResult failed = ok;
    failed.ok = false;
    failed.failureClass = "installed_copy_changed";
    failed.message = "Changed.";
    DriverResult badArgs = failed;
    badArgs.failureClass = "bad_arguments";
    DriverResult noClass = failed;
    noClass.failureClass.reset();
    const auto garbage = DriverLineError::notJSON("garbage");
    using O = DriverOutcome;
    struct Case
    {
        const char *name;
        ExitStatus exit;
        std::vector<DriverResult> results;
        std::vector<DriverLineError> errors;
        DriverOutcome expected;
    };
    // The rows follow the order of precedence: a signal beats a counted line error, which beats a
    // wrong number of results, and after that the exit code must agree with the one result. Code 0
    // needs ok: true and code 1 needs ok: false. Code 2 needs ok: false with the class
    // bad_arguments, so the same code with installed_copy_changed is a protocol error. Codes such
    // as 3 or -1 are protocol errors even with a good result.
    const std::vector<Case> cases = {
        {"signal wins over all",
         ExitStatus::signaled(9),
         {ok},
         {garbage},
         O::protocolError("driver ended on signal 9")},
        {"counted line error",
         ExitStatus::exited(0),
         {ok},
         {garbage},
         O::protocolError("driver printed a line that isn't a driver event: notJSON(\"garbage\")")},
        {"no result", ExitStatus::exited(0), {}, {}, O::protocolError("driver exited 0 with no result")},
        {"no result, exit 1", ExitStatus::exited(1), {}, {}, O::protocolError("driver exited 1 with no result")},
        {"two results", ExitStatus::exited(0), {ok, ok}, {}, O::protocolError("driver printed 2 results")},
        {"success", ExitStatus::exited(0), {ok}, {}, O::succeeded(ok)},
        {"0 with ok false", ExitStatus::exited(0), {failed}, {}, O::protocolError("driver exited 0 with ok: false")},
        {"failure", ExitStatus::exited(1), {failed}, {}, O::failed(failed)},
        {"1 with ok true", ExitStatus::exited(1), {ok}, {}, O::protocolError("driver exited 1 with ok: true")},
        {"2 with ok true", ExitStatus::exited(2), {ok}, {}, O::protocolError("driver exited 2 with ok: true")},
        {"bad arguments", ExitStatus::exited(2), {badArgs}, {}, O::failed(badArgs)},
        {"2 with another class",
         ExitStatus::exited(2),
         {failed},
         {},
         O::protocolError("driver exited 2 with failure_class installed_copy_changed")},
        {"2 with no class",
         ExitStatus::exited(2),
         {noClass},
         {},
         O::protocolError("driver exited 2 with failure_class nil")},
        {"other code", ExitStatus::exited(3), {ok}, {}, O::protocolError("driver exited 3")},
        {"wait failed", ExitStatus::exited(-1), {ok}, {}, O::protocolError("driver exited -1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DriverOutcome::resolve(c.exit, c.results, c.errors), c.expected);
    }
}

TEST(ExitStatus, DecodesTheWaitStatusAndReadsAsText)
{
    // An exit code sits in the second byte, so 3 << 8 is 768 and reads as exit 3. A signal sits in
    // the low seven bits: 15 | 0x80 is 143, and without the core dump bit 15 is left.
    EXPECT_EQ(ExitStatus::fromWaitStatus(3 << 8), ExitStatus::exited(3));
    EXPECT_EQ(ExitStatus::fromWaitStatus(9), ExitStatus::signaled(9));
    EXPECT_EQ(ExitStatus::fromWaitStatus(15 | 0x80), ExitStatus::signaled(15)); // with a core dump
    EXPECT_EQ(ExitStatus::exited(3).text(), "exit 3");
    EXPECT_EQ(ExitStatus::signaled(15).text(), "signal 15");
}
