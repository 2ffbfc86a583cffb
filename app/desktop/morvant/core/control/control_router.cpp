/*
 * Maps a parsed HTTP request to a reply and, for an accepted command, hands that command to the
 * handler. respond runs its checks in a fixed order, from the headers over path and method to the
 * body and the supervisor's state, and the first one that fails decides the status code. Nothing
 * is submitted before the last check has passed.
 */
#include "core/control/control_router.h"

#include "core/http/sorted_json.h"
#include "core/json/json_read.h"

#include <boost/json/value.hpp>

#include <map>

namespace {

// Built once, at the first call. A new name also needs its branch in respond, which otherwise
// treats it as a start command.
const std::map<std::string, std::string> &commandPaths()
{
    static const std::map<std::string, std::string> paths = {
        {"/v1/engine/start", "start"},
        {"/v1/engine/stop", "stop"},
        {"/v1/setup/retry", "retry"},
        {"/v1/uninstall", "uninstall"},
    };
    return paths;
}

HTTPResponse errorReply(int status, const std::string &code)
{
    return HTTPResponse::json(status, ErrorBody{code}.toJson());
}

HTTPResponse methodNotAllowed(const std::string &allow)
{
    HTTPResponse response;
    response.status = 405;
    response.headers["Allow"] = allow;
    response.headers["Content-Type"] = "application/json";
    // If the encoding fails, the reply still goes out with its status and Allow header, but with
    // an empty body.
    response.body = encodeSortedJson(ErrorBody{"method_not_allowed"}.toJson()).value_or(std::string());
    return response;
}

std::string header(const HTTPRequest &request, const std::string &name)
{
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

} // namespace

boost::json::object ErrorBody::toJson() const
{
    return boost::json::object{{"error", error}};
}

boost::json::object CommandReply::toJson() const
{
    boost::json::object object{{"accepted", accepted}};
    if (reason)
        object["reason"] = *reason;
    object["status"] = status.toJson();
    return object;
}

std::optional<std::string> ControlRouter::commandName(const std::string &path)
{
    const auto it = commandPaths().find(path);
    if (it == commandPaths().end())
        return std::nullopt;
    return it->second;
}

// The outer optional separates "no valid choice" from a choice of false: {"remove_library_data":
// false} gives false, while 0, "false" or a missing key gives none and leads to a 400.
std::optional<bool> ControlRouter::uninstallChoice(const std::string &body)
{
    const auto document = readJson(body);
    if (!document || !document->is_object())
        return std::nullopt;
    const boost::json::value *value = document->get_object().if_contains("remove_library_data");
    if (!value || !value->is_bool())
        return std::nullopt;
    return value->get_bool();
}

HTTPResponse ControlRouter::respond(const HTTPRequest &request, ControlHandler &handler) const
{
    // Header names are looked up in lower case, so the request's map has to hold them that way.
    if (request.headers.count("origin"))
        return errorReply(403, "origin_not_allowed");
    if (header(request, "x-tavolune-helper") != "1")
        return errorReply(403, "missing_helper_header");
    const std::string host = header(request, "host");
    const std::string portText = std::to_string(port);
    // The port is part of the match: with port 6788, "localhost:6788" passes and plain "localhost"
    // gets 421.
    if (host != "127.0.0.1:" + portText && host != "localhost:" + portText)
        return errorReply(421, "bad_host");

    // Drops the query, so "/v1/status?x=1" matches; without a '?', find gives npos and the whole
    // path is kept.
    const std::string path = request.path.substr(0, request.path.find('?'));
    if (path == "/v1/status") {
        if (request.method != "GET")
            return methodNotAllowed("GET");
        return HTTPResponse::json(200, handler.snapshot().status.toJson());
    }
    const std::optional<std::string> name = commandName(path);
    if (!name)
        return errorReply(404, "not_found");
    if (request.method != "POST")
        return methodNotAllowed("POST");

    // This first value already is the command for "start", which therefore has no branch below.
    ControlCommand command = ControlCommands::StartEngine{};
    if (*name == "stop") {
        command = ControlCommands::StopEngine{};
    } else if (*name == "retry") {
        command = ControlCommands::RetrySetup{};
    } else if (*name == "uninstall") {
        const std::optional<bool> removeLibraryData = uninstallChoice(request.body);
        if (!removeLibraryData)
            return errorReply(400, "bad_body");
        command = ControlCommands::Uninstall{*removeLibraryData};
    }

    // One copy serves both the decision and the reply, so the two agree. In a 202 the status is
    // the one from before the command was submitted.
    const ControlSnapshot snapshot = handler.snapshot();
    if (snapshot.state.accepts(command)) {
        handler.submit(command);
        return HTTPResponse::json(202, CommandReply{true, std::nullopt, snapshot.status}.toJson());
    }
    return HTTPResponse::json(
        409, CommandReply{false, std::string(wirePhase(snapshot.state.phase)), snapshot.status}.toJson());
}
