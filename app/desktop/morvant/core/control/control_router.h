#pragma once

#include "core/http/http_message.h"
#include "core/state/helper_state.h"
#include "core/state/status_document.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

/// The pair the main queue publishes after every change of the supervisor's state.
struct ControlSnapshot
{
    StatusDocument status;
    HelperState state;
};

/// What the router needs of the supervisor controller.
class ControlHandler
{
public:
    virtual ~ControlHandler() = default;
    /// A consistent copy of the last published pair; called on the control thread.
    [[nodiscard]] virtual ControlSnapshot snapshot() const = 0;
    /// Hands the command to the main queue and returns at once; called on the control thread.
    virtual void submit(const ControlCommand &command) = 0;
};

struct ErrorBody
{
    std::string error;
    [[nodiscard]] boost::json::object toJson() const;
};

struct CommandReply
{
    bool accepted = false;
    std::optional<std::string> reason; // the wire phase, only on a refusal
    StatusDocument status;
    [[nodiscard]] boost::json::object toJson() const;
};

/// Turns one parsed request into one reply. Keeps no state between requests.
struct ControlRouter
{
    std::uint16_t port = 0; // the port the server bound; the Host check compares with it

    [[nodiscard]] HTTPResponse respond(const HTTPRequest &request, ControlHandler &handler) const;

    /// The command behind a path, or absent; `uninstall` carries no body choice yet.
    [[nodiscard]] static std::optional<std::string> commandName(const std::string &path);
    /// `removeLibraryData` from the body of POST /v1/uninstall, or absent when the body is not an
    /// object with a boolean "remove_library_data".
    [[nodiscard]] static std::optional<bool> uninstallChoice(const std::string &body);
};
