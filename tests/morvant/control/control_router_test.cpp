/*
 * Feeds finished HTTP requests to the control router and compares status, body, headers and the
 * commands handed on, with no socket involved. A request passes its checks in a fixed order:
 * origin, marker header, host, path, method, and then the body or the helper's phase. The first
 * check that fails decides the answer, and several rows break more than one rule to prove that
 * order. Each row has its own fake handler, which holds the state the router reads and records
 * what was submitted.
 */
#include "core/control/control_router.h"
#include "core/http/sorted_json.h"

#include "fake_control_handler.h"

#include <gtest/gtest.h>

namespace {

namespace C = ControlCommands;

// Has to agree with the port in the default host header below, or each request would end in 421.
constexpr std::uint16_t kPort = 6788;

HTTPRequest request(std::string method, std::string path, std::map<std::string, std::string> extra = {},
                    std::string body = {})
{
    std::map<std::string, std::string> headers = {{"host", "127.0.0.1:6788"}, {"x-tavolune-helper", "1"}};
    for (auto &[name, value] : extra) {
        if (value == "<none>")
            headers.erase(name);
        else
            headers[name] = value;
    }
    return HTTPRequest{std::move(method), std::move(path), std::move(headers), std::move(body)};
}

HelperState inPhase(Phase phase)
{
    HelperState s;
    s.phase = phase;
    // Sets the flag for the two phases in which an engine is expected: true when running, false
    // while still starting. Other phases keep the default.
    if (phase == Phase::Running || phase == Phase::Starting)
        s.engineAlive = phase == Phase::Running;
    return s;
}

// A failed state that carries its cause, the engine ended by signal 11. A retry is refused with
// 409 in this state.
HelperState gaveUp()
{
    HelperState s = inPhase(Phase::Failed);
    s.failure = HelperFailure::engineGaveUp(ExitStatus::signaled(11));
    return s;
}

std::string error(const std::string &code)
{
    return R"({"error":")" + code + R"("})";
}

// The status body a reply must contain, built with the same encoder so that key order matches. The
// version and the other arguments have to equal those of the fake handler.
std::string statusOf(const HelperState &state)
{
    return *encodeSortedJson(StatusDocument::make(state, "1.0.0", std::nullopt, false).toJson());
}

} // namespace

TEST(ControlRouter, ChecksAndRoutes)
{
    struct Case
    {
        const char *name;
        HTTPRequest request;
        HelperState state;
        int status;
        std::string body;
        // Empty means the reply must not have an Allow header at all. The 405 rows name the one
        // method the path accepts.
        std::string allow = {};
        // Commands the handler must have received, in order. Rows that leave it empty thereby
        // check that a refused request, or a plain status read, submits nothing.
        std::vector<ControlCommand> submitted = {};
    };
    const HelperState running = inPhase(Phase::Running);
    // Paths are compared exactly, apart from a query, which is cut off first: /v1/engine/stop?x
    // works, while a trailing slash or a capital V gives 404. An unknown path gives 404 for any
    // method, since 405 needs a known path. An accepted command answers 202 with the status from
    // before it ran; a refused one answers 409 with a reason, such as "starting" for the Checking
    // phase.
    const std::vector<Case> cases = {
        {"origin before the marker and the host",
         request("GET", "/v1/status", {{"origin", "http://x"}, {"x-tavolune-helper", "<none>"}, {"host", "<none>"}}),
         running, 403, error("origin_not_allowed")},
        {"an empty origin counts too", request("POST", "/nope", {{"origin", ""}}), running, 403,
         error("origin_not_allowed")},
        {"marker before the host", request("GET", "/v1/status", {{"x-tavolune-helper", "<none>"}, {"host", "<none>"}}),
         running, 403, error("missing_helper_header")},
        {"marker before an unknown path", request("GET", "/nope", {{"x-tavolune-helper", "<none>"}}), running, 403,
         error("missing_helper_header")},
        {"marker must be exactly 1", request("GET", "/v1/status", {{"x-tavolune-helper", "true"}}), running, 403,
         error("missing_helper_header")},
        {"host before the path", request("GET", "/nope", {{"host", "<none>"}}), running, 421, error("bad_host")},
        {"host without the port", request("GET", "/v1/status", {{"host", "127.0.0.1"}}), running, 421,
         error("bad_host")},
        {"host with another port", request("GET", "/v1/status", {{"host", "localhost:6789"}}), running, 421,
         error("bad_host")},
        {"host in capitals", request("GET", "/v1/status", {{"host", "LOCALHOST:6788"}}), running, 421,
         error("bad_host")},
        {"localhost passes", request("GET", "/v1/status", {{"host", "localhost:6788"}}), running, 200,
         statusOf(running)},
        {"status with a query", request("GET", "/v1/status?verbose=1"), running, 200, statusOf(running)},
        {"POST status", request("POST", "/v1/status"), running, 405, error("method_not_allowed"), "GET"},
        {"HEAD status", request("HEAD", "/v1/status"), running, 405, error("method_not_allowed"), "GET"},
        {"GET on a command", request("GET", "/v1/engine/start"), running, 405, error("method_not_allowed"), "POST"},
        {"unknown path under v1, any method", request("DELETE", "/v1/engine"), running, 404, error("not_found")},
        {"unknown path elsewhere", request("POST", "/"), running, 404, error("not_found")},
        {"paths are case-sensitive", request("GET", "/V1/status"), running, 404, error("not_found")},
        {"a trailing slash is another path", request("POST", "/v1/engine/stop/"), running, 404, error("not_found")},
        {"start while running", request("POST", "/v1/engine/start"), running, 409,
         R"({"accepted":false,"reason":"running","status":)" + statusOf(running) + "}"},
        {"stop during the first check", request("POST", "/v1/engine/stop"), inPhase(Phase::Checking), 409,
         R"({"accepted":false,"reason":"starting","status":)" + statusOf(inPhase(Phase::Checking)) + "}"},
        {"retry after a give-up", request("POST", "/v1/setup/retry"), gaveUp(), 409,
         R"({"accepted":false,"reason":"failed","status":)" + statusOf(gaveUp()) + "}"},
        {"stop while running is accepted with the status before it",
         request("POST", "/v1/engine/stop?x"),
         running,
         202,
         R"({"accepted":true,"status":)" + statusOf(running) + "}",
         {},
         {C::StopEngine{}}},
        {"start while stopped",
         request("POST", "/v1/engine/start", {}, "ignored"),
         inPhase(Phase::Stopped),
         202,
         R"({"accepted":true,"status":)" + statusOf(inPhase(Phase::Stopped)) + "}",
         {},
         {C::StartEngine{}}},
        {"uninstall with an extra key",
         request("POST", "/v1/uninstall", {}, R"({"remove_library_data":true,"x":1})"),
         running,
         202,
         R"({"accepted":true,"status":)" + statusOf(running) + "}",
         {},
         {C::Uninstall{true}}},
        {"uninstall while setting up", request("POST", "/v1/uninstall", {}, R"({"remove_library_data":false})"),
         inPhase(Phase::SettingUp), 409,
         R"({"accepted":false,"reason":"setting_up","status":)" + statusOf(inPhase(Phase::SettingUp)) + "}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeControlHandler handler(c.state);
        // The body comparison is on the full text, so extra or reordered keys fail as well.
        const HTTPResponse response = ControlRouter{kPort}.respond(c.request, handler);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.headers.at("Content-Type"), "application/json");
        if (c.allow.empty())
            EXPECT_EQ(response.headers.count("Allow"), 0u);
        else
            EXPECT_EQ(response.headers.at("Allow"), c.allow);
        EXPECT_TRUE(handler.submitted() == c.submitted);
    }
}

TEST(ControlRouter, UninstallBodyRules)
{
    struct Case
    {
        const char *body;
        // The parsed choice, or empty when the body is to be rejected. A choice of false is still
        // a valid answer.
        std::optional<bool> choice;
    };
    // The value must be a real JSON boolean at the top level of an object. Neither 1 nor "true" is
    // converted, an array around the object does not count, and text after the object spoils the
    // whole body. Other keys are ignored.
    const std::vector<Case> cases = {
        {R"({"remove_library_data":true})", true},
        {R"({"remove_library_data":false,"other":"x"})", false},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"true", std::nullopt},
        {R"([{"remove_library_data":true}])", std::nullopt},
        {"{}", std::nullopt},
        {R"({"remove_library_data":1})", std::nullopt},
        {R"({"remove_library_data":"true"})", std::nullopt},
        {R"({"remove_library_data":null})", std::nullopt},
        {R"({"remove_library_data":true} trailing)", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(ControlRouter::uninstallChoice(c.body), c.choice);
        // In the running phase an uninstall is allowed, so the body is the one thing that can
        // cause a refusal here.
        FakeControlHandler handler(inPhase(Phase::Running));
        const HTTPResponse response = ControlRouter{kPort}.respond(request("POST", "/v1/uninstall", {}, c.body),
                                                                   handler);
        // Tests whether a choice is present, not its value: the row with false expects 202 too.
        EXPECT_EQ(response.status, c.choice ? 202 : 400);
        if (!c.choice) {
            EXPECT_EQ(response.body, error("bad_body"));
            EXPECT_TRUE(handler.submitted().empty());
        }
    }
}
