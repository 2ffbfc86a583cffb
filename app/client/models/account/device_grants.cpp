/*
 * Handles signing in a computer by device code, from two sides. `DeviceSigninSnapshot::fromReply`
 * reads the engine's report on its own sign-in and throws `HostSessionError` when it is malformed.
 * `DeviceGrantApi` asks the account service about the grant behind a `DeviceApprovalLink`, then
 * approves or denies it, and fails with `AuthApiError`. Its requests share one `post`, which sends
 * the link's user code and install id with the access token.
 */
#include "models/account/device_grants.h"

// These names are also the texts `fromReply` matches against, so changing one changes which engine
// replies are understood. A value outside the enumeration gives a null string.
QString deviceSigninStateName(DeviceSigninState state)
{
    switch (state) {
    case DeviceSigninState::Idle:
        return QStringLiteral("idle");
    case DeviceSigninState::Pending:
        return QStringLiteral("pending");
    case DeviceSigninState::Approved:
        return QStringLiteral("approved");
    case DeviceSigninState::Denied:
        return QStringLiteral("denied");
    case DeviceSigninState::Expired:
        return QStringLiteral("expired");
    case DeviceSigninState::Cancelled:
        return QStringLiteral("cancelled");
    case DeviceSigninState::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

namespace {

// Treats an empty text like a missing one, so the snapshot's optional fields hold either real
// content or none.
std::optional<QString> nonEmptyText(const json::object &object, std::string_view key)
{
    const auto text = jsonString(object, key);
    if (!text || text->empty())
        return std::nullopt;
    return toQString(*text);
}

HostSessionError malformed(const QString &message)
{
    return HostSessionError(QStringLiteral("malformed_reply"), message);
}

} // namespace

DeviceSigninSnapshot DeviceSigninSnapshot::fromReply(const json::object &reply)
{
    const json::object *signin = jsonObject(reply, "device_signin");
    if (!signin)
        throw malformed(QStringLiteral("engine reply carried no device_signin"));
    const json::value *stateValue = signin->if_contains("state");
    std::optional<DeviceSigninState> state;
    // Finds the state by comparing the text with each name from 0 up to `Failed`. A state numbered
    // after `Failed` would not be reached and would be refused as unknown, so the upper bound has
    // to move with the enumeration.
    if (stateValue && stateValue->is_string())
        for (int i = 0; i <= static_cast<int>(DeviceSigninState::Failed); ++i)
            if (deviceSigninStateName(static_cast<DeviceSigninState>(i)) == toQString(stateValue->get_string()))
                state = static_cast<DeviceSigninState>(i);
    if (!state)
        throw malformed(QStringLiteral("unknown device_signin state ")
                        + (stateValue ? jsonValueText(*stateValue) : QStringLiteral("null")));
    DeviceSigninSnapshot snapshot;
    snapshot.state = *state;
    snapshot.userCode = nonEmptyText(*signin, "user_code");
    snapshot.verificationUri = nonEmptyText(*signin, "verification_uri");
    snapshot.verificationUriComplete = nonEmptyText(*signin, "verification_uri_complete");
    // Only a lifetime of at least one second is kept: 600 becomes 600 seconds, while 0 or a
    // negative number leaves `expiresIn` unset without failing the reply.
    if (const auto seconds = jsonInt(*signin, "expires_in"); seconds && *seconds >= 1)
        snapshot.expiresIn = std::chrono::seconds(*seconds);
    snapshot.error = nonEmptyText(*signin, "error");
    snapshot.lastError = nonEmptyText(*signin, "last_error");
    // A pending sign-in must have both its code and the complete address; `verification_uri` alone
    // does not meet this. Other states may lack all three.
    if (snapshot.state == DeviceSigninState::Pending && (!snapshot.userCode || !snapshot.verificationUriComplete))
        throw malformed(QStringLiteral("a pending device sign-in without a code"));
    return snapshot;
}

// Shows whether there is a join secret but not its value, so the secret does not spread through
// text made from a link.
QString DeviceApprovalLink::text() const
{
    return QStringLiteral("DeviceApprovalLink(userCode: ") + userCode + QStringLiteral(", hostInstallId: ")
           + hostInstallId + QStringLiteral(", joinSecret: ")
           + (joinSecret ? QStringLiteral("<redacted>") : QStringLiteral("none")) + u')';
}

std::optional<JoinPayload> DeviceApprovalLink::joinPayload() const
{
    if (!joinSecret)
        return std::nullopt;
    return JoinPayload{*joinSecret, hostInstallId};
}

DeviceGrantApi::DeviceGrantApi(QString baseUrl, AuthTransport transport)
    : m_baseUrl(std::move(baseUrl))
    , m_transport(std::move(transport))
{}

namespace {

// Unlike `decodeAuthReply`, this lets an unparsable body count as an empty object and decides by
// status afterwards. A 2xx answer with `{}` therefore fails as unreadable, and a 502 with an HTML
// page fails for having no error code.
QCoro::Task<json::object> readGrantReply(QCoro::Task<AuthResponse> call, QString path)
{
    const AuthResponse response = co_await std::move(call);
    json::object reply;
    const QByteArray utf8 = response.body.toUtf8();
    if (auto parsed = parseJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        parsed && parsed->is_object())
        reply = std::move(parsed->get_object());
    const int status = response.statusCode;
    if (status >= 200 && status <= 299) {
        if (reply.empty())
            throw AuthApiError(QStringLiteral("bad_response"), status,
                               QStringLiteral("unreadable ") + path + QStringLiteral(" reply"));
        co_return reply;
    }
    const json::value *error = reply.if_contains("error");
    if (error && error->is_string())
        throw AuthApiError(
            error->get_string().empty() ? QStringLiteral("bad_response") : toQString(error->get_string()), status);
    throw AuthApiError(QStringLiteral("bad_response"), status,
                       QStringLiteral("no error code in ") + path + QStringLiteral(" reply"));
}

} // namespace

QCoro::Task<json::object> DeviceGrantApi::post(QString path, DeviceApprovalLink link, QString accessToken) const
{
    // Thrown directly from the call, since this method is no coroutine. `lookup` and `decide` are
    // coroutines, so for their callers it still arrives through the awaited task.
    if (!isAllowedAccountBase(m_baseUrl))
        throw AuthApiError(QStringLiteral("network"), std::nullopt,
                           QStringLiteral("the account service address is not an https origin: ") + m_baseUrl);
    AuthRequest request{m_baseUrl + path,
                        textFields({{"user_code", link.userCode}, {"host_install_id", link.hostInstallId}}),
                        std::move(accessToken), QStringLiteral("POST")};
    return readGrantReply(m_transport(std::move(request)), std::move(path));
}

QCoro::Task<DeviceGrantView> DeviceGrantApi::lookup(DeviceApprovalLink link, QString accessToken) const
{
    // Copied before `link` is moved into the request, because the reply is compared with it
    // further down.
    const QString installId = link.hostInstallId;
    const json::object reply = co_await post(QStringLiteral("/v1/device/lookup"), std::move(link),
                                             std::move(accessToken));
    const auto hostName = jsonString(reply, "host_name");
    const auto platform = jsonString(reply, "platform");
    const auto replyInstallId = jsonString(reply, "host_install_id");
    const json::value *sameNetwork = reply.if_contains("same_network");
    const bool sameNetworkOk = !sameNetwork || sameNetwork->is_null() || sameNetwork->is_bool();
    // `same_network` may be absent or null and then stays unset in the view, but any other type
    // than a boolean is refused. `expires_in` is required as an integer although the view does not
    // carry it.
    if (!hostName || !platform || !replyInstallId || !sameNetworkOk || !jsonInt(reply, "expires_in"))
        throw AuthApiError(QStringLiteral("bad_response"), std::nullopt,
                           QStringLiteral("device lookup reply: ") + replyKeys(reply));
    // The user decides by the name and platform shown, so details of a computer other than the
    // link's must not get through.
    if (toQString(*replyInstallId) != installId)
        throw AuthApiError(QStringLiteral("bad_response"), std::nullopt,
                           QStringLiteral("device lookup named a different computer"));
    DeviceGrantView view;
    view.hostName = toQString(*hostName);
    view.platform = toQString(*platform);
    if (sameNetwork && sameNetwork->is_bool())
        view.sameNetwork = sameNetwork->get_bool();
    view.account = AccountDisplay::fromJson(reply.if_contains("account"), QStringLiteral("device lookup reply"));
    co_return view;
}

QCoro::Task<> DeviceGrantApi::decide(QString path, QString what, DeviceApprovalLink link, QString accessToken) const
{
    const json::object reply = co_await post(std::move(path), std::move(link), std::move(accessToken));
    // A 2xx status is not enough to count as decided: the reply must also hold a true `ok`, or the
    // call fails with "bad_response".
    if (jsonBool(reply, "ok") != true)
        throw AuthApiError(QStringLiteral("bad_response"), std::nullopt,
                           QStringLiteral("device ") + what + QStringLiteral(" reply: ") + replyKeys(reply));
}

QCoro::Task<> DeviceGrantApi::approve(DeviceApprovalLink link, QString accessToken) const
{
    return decide(QStringLiteral("/v1/device/approve"), QStringLiteral("approve"), std::move(link),
                  std::move(accessToken));
}

// Differs from `approve` only in the path and the word used in the error text; both finish without
// a value and report failure by exception.
QCoro::Task<> DeviceGrantApi::deny(DeviceApprovalLink link, QString accessToken) const
{
    return decide(QStringLiteral("/v1/device/deny"), QStringLiteral("deny"), std::move(link), std::move(accessToken));
}
