/*
 * Turns engine account replies into typed values or a `HostSessionError`. The public calls hand a
 * stored sender to `call`, which checks that the host may be used, awaits the reply and lets it
 * through only when its status is "success". The caller then reads the account state or the token
 * out of that reply, and reports "malformed_reply" when the needed part is not there. No reply is
 * kept between calls.
 */
#include "models/account/engine_host_session.h"

#include <QRegularExpression>

#include <openssl/evp.h>

// A failed digest gives an empty string, which cannot equal a mark of 64 digits, so
// `deletionMatches` then answers false.
QString sha256Hex(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(utf8.constData(), static_cast<std::size_t>(utf8.size()), digest, &length, EVP_sha256(), nullptr)
        != 1)
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex());
}

std::optional<HostAccountState> HostAccountState::fromReply(const json::object &reply)
{
    const json::object *account = jsonObject(reply, "account");
    if (!account)
        return std::nullopt;
    const auto state = jsonString(*account, "state");
    if (state == "claimed") {
        // A claim without a user id counts as unreadable, so a claimed state from here has a
        // non-empty `userId`.
        const auto userId = jsonString(*account, "user_id");
        if (!userId || userId->empty())
            return std::nullopt;
        return HostAccountState{true, toQString(*userId), std::nullopt, std::nullopt};
    }
    if (state != "unclaimed")
        return std::nullopt;
    // Any other reason, or none, gives a plain unclaimed state without a deletion mark.
    if (jsonString(*account, "reason") != "account_deleted")
        return HostAccountState{};
    // Uppercase digits fail, because `deletionMatches` compares the text exactly with the
    // lowercase output of `sha256Hex`.
    static const QRegularExpression kMark(QStringLiteral("^[0-9a-f]{64}$"));
    const auto hash = jsonQString(*account, "deleted_account_hash");
    const auto generation = jsonQString(*account, "generation");
    // The mark is all or nothing: a bad hash or an absent generation makes the whole state
    // unreadable instead of plainly unclaimed.
    if (!hash || !kMark.match(*hash).hasMatch() || !generation || generation->isEmpty())
        return std::nullopt;
    return HostAccountState{false, {}, hash, generation};
}

bool HostAccountState::deletionMatches(const std::optional<QString> &heldUserId) const
{
    // This test comes before the mark is looked at, so the answer is true even for a state that
    // has none.
    if (!heldUserId)
        return true;
    return deletedAccountHash && sha256Hex(*heldUserId) == *deletedAccountHash;
}

QString HostAccountState::text() const
{
    return QStringLiteral("HostAccountState(")
           + (claimed ? QStringLiteral("claimed:") + userId : QStringLiteral("unclaimed")) + QLatin1Char(')');
}

// `m_what` is built by `text()`, which reads `m_code` and `m_message`, so it must stay declared
// after both.
HostSessionError::HostSessionError(QString code, std::optional<QString> message, std::optional<HostAccountState> state,
                                   json::object reply)
    : m_code(std::move(code))
    , m_message(std::move(message))
    , m_state(std::move(state))
    , m_reply(std::move(reply))
    , m_what(text().toStdString())
{}

HostSessionError HostSessionError::fromReply(const json::object &reply)
{
    // The code comes from "code", then from "error", and stays "unknown" when neither is non-empty
    // text.
    QString code = QStringLiteral("unknown");
    if (const auto c = jsonString(reply, "code"); c && !c->empty())
        code = toQString(*c);
    else if (const auto e = jsonString(reply, "error"); e && !e->empty())
        code = toQString(*e);
    std::optional<QString> message;
    if (const json::value *m = reply.if_contains("message"); m && !m->is_null())
        message = jsonValueText(*m);
    return HostSessionError(code, message, HostAccountState::fromReply(reply), reply);
}

bool HostSessionError::appFamilyRevoked() const
{
    return jsonBool(m_reply, "app_family_revoked") == true;
}

QString HostSessionError::text() const
{
    return QStringLiteral("HostSessionError(") + m_code + (m_message ? QStringLiteral(": ") + *m_message : QString())
           + QLatin1Char(')');
}

EngineHostSession::EngineHostSession(std::function<bool()> canUse, Send status, SendAdopt adopt, Send accessToken,
                                     Send signOut)
    : m_canUse(std::move(canUse))
    , m_status(std::move(status))
    , m_adopt(std::move(adopt))
    , m_accessToken(std::move(accessToken))
    , m_signOut(std::move(signOut))
{}

namespace {
bool succeeded(const json::object &reply)
{
    return jsonString(reply, "status") == "success";
}
} // namespace

QCoro::Task<json::object> EngineHostSession::call(const Send &send) const
{
    // An empty `m_canUse` means no check. The check runs once, before sending, and is not repeated
    // when the reply arrives.
    if (m_canUse && !m_canUse())
        throw HostSessionError(QStringLiteral("local_host_only"),
                               QStringLiteral("Host connection changed before account request"));
    json::object reply;
    // `HostSessionError` derives from `std::exception`, so its handler must come first; otherwise
    // a sender's own code would be replaced by "transport", which `isTransient` accepts.
    try {
        reply = co_await send();
    } catch (const HostSessionError &) {
        throw;
    } catch (const std::exception &e) {
        throw HostSessionError(QStringLiteral("transport"), QString::fromUtf8(e.what()));
    } catch (...) {
        throw HostSessionError(QStringLiteral("transport"), QStringLiteral("unknown failure"));
    }
    if (!succeeded(reply))
        throw HostSessionError::fromReply(reply);
    co_return reply;
}

QCoro::Task<json::object> EngineHostSession::callAdopt(QString refreshToken, QString userId) const
{
    const SendAdopt adopt = m_adopt;
    // `call` takes the sender by reference, so it is a named local that lives in this coroutine's
    // frame until the reply is in.
    const Send send = [adopt, refreshToken, userId]() { return adopt(refreshToken, userId); };
    json::object reply = co_await call(send);
    co_return reply;
}

HostAccountState EngineHostSession::stateOf(const json::object &reply)
{
    auto state = HostAccountState::fromReply(reply);
    if (!state)
        throw HostSessionError(QStringLiteral("malformed_reply"),
                               QStringLiteral("engine reply carried no account state"), std::nullopt, reply);
    return *state;
}

QCoro::Task<HostAccountState> EngineHostSession::status() const
{
    const json::object reply = co_await call(m_status);
    co_return stateOf(reply);
}

// A sign-out that the engine reports as a success still throws when the reply has no readable
// account state.
QCoro::Task<HostAccountState> EngineHostSession::signOut() const
{
    const json::object reply = co_await call(m_signOut);
    co_return stateOf(reply);
}

QCoro::Task<QString> EngineHostSession::accessToken() const
{
    const json::object reply = co_await call(m_accessToken);
    const auto token = jsonString(reply, "access_token");
    if (!token || token->empty())
        throw HostSessionError(QStringLiteral("malformed_reply"),
                               QStringLiteral("engine access_token reply carried no token"));
    co_return toQString(*token);
}

QCoro::Task<HostAdoptResult> EngineHostSession::adoptSession(QString refreshToken, QString userId) const
{
    const json::object reply = co_await callAdopt(std::move(refreshToken), std::move(userId));
    // An absent or non-true "adopted" is not an error but gives false; the account state, however,
    // must be readable.
    co_return HostAdoptResult{jsonBool(reply, "adopted") == true, stateOf(reply)};
}
