#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

/// The typed failures of a request to the engine. Each one's `what()` is the text it shows.
class LinkFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    [[nodiscard]] QString text() const { return QString::fromStdString(what()); }
};

/// The engine stayed busy past the retry budget.
class BusyRejectException : public LinkFailure
{
public:
    explicit BusyRejectException(std::optional<QString> heldBy = std::nullopt);
    [[nodiscard]] const std::optional<QString> &heldBy() const { return m_heldBy; }

private:
    std::optional<QString> m_heldBy;
};

/// A request could not be sent because the host handshake waits for the engine build check.
class HostHandshakeHeldException : public LinkFailure
{
public:
    explicit HostHandshakeHeldException(std::optional<QString> action = std::nullopt);
    [[nodiscard]] const std::optional<QString> &action() const { return m_action; }

private:
    std::optional<QString> m_action;
};

/// The host changed while the request waited.
class HostChangedException : public LinkFailure
{
public:
    HostChangedException();
    /// The one instance the link raises.
    static const HostChangedException &instance();
};

/// The reply arrived, but the router threw while applying it.
class ReplyRoutingException : public LinkFailure
{
public:
    ReplyRoutingException(QString requestId, std::exception_ptr cause);
    [[nodiscard]] const QString &requestId() const { return m_requestId; }
    [[nodiscard]] const std::exception_ptr &cause() const { return m_cause; }

private:
    QString m_requestId;
    std::exception_ptr m_cause;
};

/// The engine's chunked reply was more than the link collects (too many pieces announced, or more
/// bytes than it holds for unfinished replies): it was dropped unread.
class ReplyTooLargeException : public LinkFailure
{
public:
    ReplyTooLargeException(QString requestId, const std::string &why);
    [[nodiscard]] const QString &requestId() const { return m_requestId; }

private:
    QString m_requestId;
};

/// No connection, or the frame could not be written: "WebSocket not connected".
class NotConnectedException : public LinkFailure
{
public:
    NotConnectedException();
};

/// The connection dropped while the request waited: "WebSocket disconnected".
class DisconnectedException : public LinkFailure
{
public:
    DisconnectedException();
};

/// No answer before the deadline: "Request timed out".
class RequestTimeoutException : public LinkFailure
{
public:
    RequestTimeoutException();
};

/// What a waiting request is failed with when the link drops or the host changes.
[[nodiscard]] inline std::exception_ptr disconnectedError()
{
    return std::make_exception_ptr(DisconnectedException());
}

[[nodiscard]] inline std::exception_ptr hostChangedError()
{
    return std::make_exception_ptr(HostChangedException::instance());
}
