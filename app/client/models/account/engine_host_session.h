#pragma once

#include "kit/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>

/// The engine's account state as a reply's `account` object gives it.
struct HostAccountState
{
    bool claimed = false;
    QString userId;                            ///< present when claimed
    std::optional<QString> deletedAccountHash; ///< 64 lowercase hex digits, for a deleted account
    std::optional<QString> generation;

    /// None when the reply carries no readable state.
    [[nodiscard]] static std::optional<HostAccountState> fromReply(const json::object &reply);
    /// True when no user id is held, else when the deletion mark is the SHA-256 of `userId`.
    [[nodiscard]] bool deletionMatches(const std::optional<QString> &heldUserId) const;
    [[nodiscard]] QString text() const;
    bool operator==(const HostAccountState &) const = default;
};

struct HostAdoptResult
{
    bool adopted = false;
    HostAccountState state;
};

/// A failure of an engine account call.
class HostSessionError : public std::exception
{
public:
    HostSessionError(QString code, std::optional<QString> message = std::nullopt,
                     std::optional<HostAccountState> state = std::nullopt, json::object reply = {});

    /// A failure reply as the engine words it.
    [[nodiscard]] static HostSessionError fromReply(const json::object &reply);

    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const std::optional<QString> &message() const { return m_message; }
    [[nodiscard]] const std::optional<HostAccountState> &state() const { return m_state; }
    [[nodiscard]] const json::object &reply() const { return m_reply; }
    [[nodiscard]] bool isTransient() const { return m_code == u"auth_unavailable" || m_code == u"transport"; }
    /// The refusal came before the engine saw the session, so the session stays in the app.
    [[nodiscard]] bool refusedBeforePresented() const
    {
        return m_code == u"local_host_only" || m_code == u"not_available" || m_code == u"bad_request";
    }
    [[nodiscard]] bool appFamilyRevoked() const;
    [[nodiscard]] QString text() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    std::optional<QString> m_message;
    std::optional<HostAccountState> m_state;
    json::object m_reply;
    std::string m_what;
};

/// The engine on this computer as holder of the account session. Each call sends one engine action
/// and fails only with `HostSessionError`.
class EngineHostSession
{
public:
    using Send = std::function<QCoro::Task<json::object>()>;
    using SendAdopt = std::function<QCoro::Task<json::object>(QString refreshToken, QString userId)>;

    EngineHostSession(std::function<bool()> canUse, Send status, SendAdopt adopt, Send accessToken, Send signOut);

    QCoro::Task<HostAccountState> status() const;
    QCoro::Task<QString> accessToken() const;
    QCoro::Task<HostAdoptResult> adoptSession(QString refreshToken, QString userId) const;
    QCoro::Task<HostAccountState> signOut() const;

private:
    QCoro::Task<json::object> call(const Send &send) const;
    QCoro::Task<json::object> callAdopt(QString refreshToken, QString userId) const;
    [[nodiscard]] static HostAccountState stateOf(const json::object &reply);

    std::function<bool()> m_canUse;
    Send m_status;
    SendAdopt m_adopt;
    Send m_accessToken;
    Send m_signOut;
};

/// Lowercase hexadecimal SHA-256 of the text's UTF-8 bytes.
[[nodiscard]] QString sha256Hex(const QString &text);
