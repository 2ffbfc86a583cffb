/*
 * Builds the message of each typed link failure once, at construction, for the std::runtime_error
 * base to hold, and keeps details such as a request id or a cause in fields beside it.
 */
#include "services/engine_link/link_failures.h"

#include "kit/fatal_handler.h"

namespace {

std::string busyText(const std::optional<QString> &heldBy)
{
    std::string text = "BusyRejectException(server busy";
    // With heldBy set to "desk" the text is "BusyRejectException(server busy, held by desk;
    // retries exhausted)"; with no value the middle part is left out.
    if (heldBy)
        text += ", held by " + heldBy->toStdString();
    return text + "; retries exhausted)";
}

std::string heldText(const std::optional<QString> &action)
{
    return "HostHandshakeHeldException(" + (action ? action->toStdString() : std::string("a request"))
           + " was not sent: the engine build check has not passed yet)";
}

} // namespace

// The base is initialised before the member, so busyText reads heldBy while it is still whole and
// the move comes after.
BusyRejectException::BusyRejectException(std::optional<QString> heldBy)
    : LinkFailure(busyText(heldBy))
    , m_heldBy(std::move(heldBy))
{}

HostHandshakeHeldException::HostHandshakeHeldException(std::optional<QString> action)
    : LinkFailure(heldText(action))
    , m_action(std::move(action))
{}

HostChangedException::HostChangedException()
    : LinkFailure("HostChangedException(the request was not answered before the session moved to another host)")
{}

const HostChangedException &HostChangedException::instance()
{
    // Built on the first call and shared from then on; hostChangedError() puts a copy of it in the
    // pointer it returns.
    static const HostChangedException one;
    return one;
}

// The cause is described for the message before it is moved into its field; a null cause reads as
// "no error".
ReplyRoutingException::ReplyRoutingException(QString requestId, std::exception_ptr cause)
    : LinkFailure("ReplyRoutingException(request_id=" + requestId.toStdString()
                  + "; the reply was delivered but routing it threw: "
                  + (cause ? FatalHandler::describe(cause) : QStringLiteral("no error")).toStdString() + ")")
    , m_requestId(std::move(requestId))
    , m_cause(std::move(cause))
{}

NotConnectedException::NotConnectedException()
    : LinkFailure("WebSocket not connected")
{}

DisconnectedException::DisconnectedException()
    : LinkFailure("WebSocket disconnected")
{}

RequestTimeoutException::RequestTimeoutException()
    : LinkFailure("Request timed out")
{}

ReplyTooLargeException::ReplyTooLargeException(QString requestId, const std::string &why)
    : LinkFailure("ReplyTooLargeException(request_id=" + requestId.toStdString() + "; " + why + ")")
    , m_requestId(std::move(requestId))
{}
