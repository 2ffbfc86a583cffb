/*
 * Talks to the account service: each call builds a JSON body, sends it through the injected
 * transport and turns the reply into a typed result or an `AuthApiError`. Every endpoint method
 * goes through `AuthApi::post`, which checks the base address and decodes the answer, then through
 * a small helper that picks out the expected fields. Error codes from the service and codes made
 * here, such as "bad_response", travel in the same exception type, and `authErrorMessage` turns
 * them into sentences for the user. Malformed replies are reported by their keys, so tokens in
 * them stay out of the error text.
 */
#include "models/account/auth_api.h"

#include <QHostAddress>
#include <QUrl>

#include <stdexcept>

// `m_what` is built by `text()`, which reads the other three members, so it must stay declared
// last in the class. Storing the string lets `what()` return a pointer that lives as long as the
// exception.
AuthApiError::AuthApiError(QString code, std::optional<int> status, std::optional<QString> detail)
    : m_code(std::move(code))
    , m_status(status)
    , m_detail(std::move(detail))
    , m_what(text().toStdString())
{}

QString AuthApiError::text() const
{
    QString out = QStringLiteral("AuthApiError(") + m_code;
    if (m_status)
        out += QStringLiteral(", HTTP %1").arg(*m_status);
    if (m_detail)
        out += QStringLiteral(", ") + *m_detail;
    return out + QLatin1Char(')');
}

// Codes without a branch, "bad_response" among them, get the last sentence. A new service code
// therefore reads as a general sign-in failure until it is given its own branch here.
QString authErrorMessage(const AuthApiError &error)
{
    const QString support = QStringLiteral(TAVOLUNE_SUPPORT_EMAIL);
    const QString &code = error.code();
    if (code == u"invalid_code")
        return QStringLiteral("That code isn't right, or it expired. Check your email, or ask for a new code.");
    if (code == u"rate_limited")
        return QStringLiteral("Too many tries. Wait a while, then try again.");
    if (code == u"signups_closed")
        return QStringLiteral("New accounts are paused right now. If you already have one, sign in with the same "
                              "email as before, or email ")
               + support + QLatin1Char('.');
    if (code == u"turnstile_failed")
        return QStringLiteral("Couldn't confirm you're a person. Try again.");
    if (code == u"bad_request")
        return QStringLiteral("Check the email address and try again.");
    if (code == u"account_deleted")
        return QStringLiteral("This account was deleted. You're signed out on this device.");
    if (code == u"account_suspended")
        return QStringLiteral("This account is suspended. Email ") + support + QStringLiteral(" for help.");
    if (code == u"invalid_refresh" || code == u"unauthorized" || code == u"no_session")
        return QStringLiteral("You've been signed out. Sign in again.");
    if (code == u"guid_taken")
        return QStringLiteral("This device is linked to a different account. Sign in to that account, or contact us "
                              "to move it.");
    if (code == u"email_not_configured")
        return QStringLiteral("Email sign-in isn't available yet. Try again later.");
    if (code == u"google_not_configured")
        return QStringLiteral("Google sign-in isn't available yet. Use your email instead.");
    if (code == u"invalid_google_token")
        return QStringLiteral("Google couldn't confirm your sign-in. Try again, or use your email.");
    if (code == u"apple_not_configured")
        return QStringLiteral("Apple sign-in isn't available yet. Use your email instead.");
    if (code == u"invalid_apple_token" || code == u"invalid_apple_code")
        return QStringLiteral("Apple couldn't confirm your sign-in. Try again, or use your email.");
    if (code == u"apple_unreachable")
        return QStringLiteral("Couldn't reach Apple. Try again in a moment, or use your email.");
    if (code == u"network")
        return QStringLiteral("Couldn't reach Tavolune. Check your internet connection, then try again.");
    if (code == u"engine_claimed_other_account")
        return QStringLiteral(
            "This computer is signed in to a different account. Sign out in Settings, then sign in again.");
    return QStringLiteral("Couldn't sign you in. Try again.");
}

QString authErrorMessage(const std::exception_ptr &error)
{
    if (error) {
        // An `exception_ptr` can't be inspected directly, so it is rethrown to find its type. Null
        // and every other exception type fall through to the general sentence below, which does
        // not speak of signing in.
        try {
            std::rethrow_exception(error);
        } catch (const AuthApiError &e) {
            return authErrorMessage(e);
        } catch (...) {
        }
    }
    return QStringLiteral("Couldn't finish that. Try again.");
}

QString shortId(const QString &id)
{
    return id.size() > 8 ? id.left(8) : id;
}

// A key given twice keeps its first place but takes the later value, because `operator[]` finds
// the existing member.
json::object textFields(std::initializer_list<std::pair<const char *, QString>> fields)
{
    json::object out;
    for (const auto &[key, value] : fields)
        out[key] = value.toStdString();
    return out;
}

QString replyKeys(const json::object &reply)
{
    QStringList keys;
    for (const auto &member : reply)
        keys << toQString(member.key());
    return keys.join(QLatin1Char(','));
}

AccountDisplay AccountDisplay::fromJson(const json::value *value, const QString &context)
{
    if (!value || !value->is_object())
        throw AuthApiError(QStringLiteral("bad_response"), std::nullopt,
                           context + QStringLiteral(" carried no account"));
    const json::object &account = value->get_object();
    const json::value *email = account.if_contains("email");
    const json::value *isPrivate = account.if_contains("is_private_email");
    // The email may be absent or null, but an empty string breaks the format. `is_private_email`
    // has no such leeway: it must be present and a boolean.
    const bool emailOk = !email || email->is_null() || (email->is_string() && !email->get_string().empty());
    if (!emailOk || !isPrivate || !isPrivate->is_bool())
        throw AuthApiError(QStringLiteral("bad_response"), std::nullopt,
                           context + QStringLiteral(" account fields: ") + replyKeys(account));
    AccountDisplay display;
    if (email && email->is_string())
        display.email = toQString(email->get_string());
    display.isPrivateEmail = isPrivate->get_bool();
    return display;
}

// Unclear answers count as work left for the user. A missing or unlisted `apple_revoke` becomes
// "unknown", which sets the Apple flag just as "queued" and "manual_required" do; only "none" and
// "revoked" can leave it false, and an explicit true in the reply still wins. For Google only the
// exact text "none" clears the flag, so an empty object `{}` gives "unknown" with both flags true.
AccountDeletionResult AccountDeletionResult::fromJson(const json::object &reply)
{
    AccountDeletionResult result;
    const auto apple = jsonString(reply, "apple_revoke");
    result.appleRevoke = apple
                                 && (*apple == "none" || *apple == "revoked" || *apple == "queued"
                                     || *apple == "manual_required")
                             ? toQString(*apple)
                             : QStringLiteral("unknown");
    result.appleManualRevokeRequired = jsonBool(reply, "apple_manual_revoke_required") == true
                                       || (result.appleRevoke != u"none" && result.appleRevoke != u"revoked");
    result.googleManualRevokeRequired = jsonBool(reply, "google_manual_revoke_required") == true
                                        || jsonString(reply, "google_revoke")
                                               != std::optional<std::string_view>("none");
    return result;
}

AccountDeletionResult AccountDeletionResult::withGoogleDisconnected() const
{
    AccountDeletionResult copy = *this;
    copy.googleManualRevokeRequired = false;
    return copy;
}

bool isAllowedAccountBase(const QString &baseUrl)
{
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(url.path().isEmpty() || url.path() == u"/"))
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    if (url.host() == u"localhost")
        return true;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

AuthApi::AuthApi(QString baseUrl, AuthTransport transport)
    : m_baseUrl(std::move(baseUrl))
    , m_transport(std::move(transport))
{
    // The endpoint paths start with "/", so a base kept with its trailing slash would give
    // "//v1/…".
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

// A 2xx answer must carry a JSON object, and an empty body there is a failure. Other statuses may
// have an empty body; the reply then stays empty and ends in the last throw. A 502 with an HTML
// page fails earlier, in parsing, as "bad_response" with status 502.
json::object decodeAuthReply(const AuthResponse &response)
{
    const int status = response.statusCode;
    const bool ok = status >= 200 && status <= 299;
    json::object reply;
    if (response.body.trimmed().isEmpty()) {
        if (ok)
            throw AuthApiError(QStringLiteral("bad_response"), status, QStringLiteral("empty body"));
    } else {
        const QByteArray utf8 = response.body.toUtf8();
        auto parsed = parseJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        if (!parsed)
            throw AuthApiError(QStringLiteral("bad_response"), status, QString::fromStdString(parsed.error()));
        if (!parsed->is_object())
            throw AuthApiError(QStringLiteral("bad_response"), status,
                               QStringLiteral("body is ") + QString::fromLatin1(jsonTypeName(*parsed)));
        reply = std::move(parsed->get_object());
    }
    if (ok)
        return reply;
    const json::value *error = reply.if_contains("error");
    if (error && error->is_string()) {
        const QString code = toQString(error->get_string());
        // An empty error text would leave callers with no code to match, so it is reported as
        // "bad_response".
        throw AuthApiError(code.isEmpty() ? QStringLiteral("bad_response") : code, status);
    }
    throw AuthApiError(QStringLiteral("bad_response"), status, QStringLiteral("no error code in body"));
}

// `expires_in` must be present as an integer for the reply to count as a session, though its value
// is not kept. An empty user id is refused when one is required and otherwise treated as absent,
// so `userId` never holds an empty string.
AuthSession readAuthSession(const json::object &reply, bool requireUserId)
{
    const auto access = jsonString(reply, "access_token");
    const auto refresh = jsonString(reply, "refresh_token");
    const auto expires = jsonInt(reply, "expires_in");
    const auto userId = jsonString(reply, "user_id");
    if (!access || access->empty() || !refresh || refresh->empty() || !expires
        || (requireUserId && (!userId || userId->empty())))
        throw AuthApiError(QStringLiteral("bad_response"), std::nullopt,
                           QStringLiteral("session reply missing fields: ") + replyKeys(reply));
    AuthSession session{toQString(*access), toQString(*refresh), std::nullopt};
    if (userId && !userId->empty())
        session.userId = toQString(*userId);
    return session;
}

QCoro::Task<json::object> AuthApi::post(QString path, json::object body, std::optional<QString> bearerToken,
                                        QString method) const
{
    // Checked before the request is built, so neither body nor bearer token reaches the transport
    // for a refused base. As this is a coroutine, the caller meets the exception when awaiting the
    // task.
    if (!isAllowedAccountBase(m_baseUrl))
        throw AuthApiError(QStringLiteral("network"), std::nullopt,
                           QStringLiteral("the account service address is not an https origin: ") + m_baseUrl);
    // A named request: GCC mishandles a braced temporary inside a co_await expression.
    AuthRequest request;
    request.url = m_baseUrl + path;
    request.body = std::move(body);
    request.bearerToken = std::move(bearerToken);
    request.method = std::move(method);
    QCoro::Task<AuthResponse> sending = m_transport(std::move(request));
    const AuthResponse response = co_await std::move(sending);
    co_return decodeAuthReply(response);
}

// The bodies are built outside the coroutines below: GCC rejects braced initialiser lists inside them.
namespace {

// Drops the reply's content but still awaits the call, so failures reach the caller. The body has
// been decoded by then, which means a 2xx answer with an empty body fails here too.
QCoro::Task<> discardReply(QCoro::Task<json::object> call)
{
    co_await std::move(call);
}

QCoro::Task<AuthSession> sessionOf(QCoro::Task<json::object> call, bool requireUserId)
{
    const json::object reply = co_await std::move(call);
    co_return readAuthSession(reply, requireUserId);
}

// `missing` is the start of the error text; the reply's keys are appended to it, so it should end
// with a separator such as ": ".
QCoro::Task<QString> textOf(QCoro::Task<json::object> call, const char *key, QString missing)
{
    const json::object reply = co_await std::move(call);
    const auto text = jsonString(reply, key);
    if (!text || text->empty())
        throw AuthApiError(QStringLiteral("bad_response"), std::nullopt, missing + replyKeys(reply));
    co_return toQString(*text);
}

QCoro::Task<AccountDeletionResult> deletionOf(QCoro::Task<json::object> call)
{
    const json::object reply = co_await std::move(call);
    co_return AccountDeletionResult::fromJson(reply);
}

QCoro::Task<AccountDisplay> displayOf(QCoro::Task<json::object> call)
{
    const json::object reply = co_await std::move(call);
    co_return AccountDisplay::fromJson(reply.if_contains("account"), QStringLiteral("identities reply"));
}

} // namespace

QCoro::Task<> AuthApi::requestOtp(QString email) const
{
    return discardReply(post(QStringLiteral("/v1/otp/request"), textFields({{"email", email}})));
}

QCoro::Task<AuthSession> AuthApi::verifyOtp(QString email, QString code) const
{
    return sessionOf(post(QStringLiteral("/v1/otp/verify"), textFields({{"email", email}, {"code", code}})), true);
}

QCoro::Task<AuthSession> AuthApi::refreshSession(QString refreshToken) const
{
    // Passes false because a refresh reply may leave out the user id. The caller must then be
    // ready for a session whose `userId` is none.
    return sessionOf(post(QStringLiteral("/v1/token/refresh"), textFields({{"refresh_token", refreshToken}})), false);
}

QCoro::Task<> AuthApi::revoke(QString refreshToken) const
{
    return discardReply(post(QStringLiteral("/v1/token/revoke"), textFields({{"refresh_token", refreshToken}})));
}

QCoro::Task<> AuthApi::convertGuid(QString accessToken, QString guid) const
{
    return discardReply(post(QStringLiteral("/v1/guid/convert"), textFields({{"guid", guid}}), accessToken));
}

QCoro::Task<AuthSession> AuthApi::googleSignIn(QString idToken) const
{
    return sessionOf(post(QStringLiteral("/v1/google/signin"), textFields({{"id_token", idToken}})), true);
}

QCoro::Task<QString> AuthApi::googleDesktopExchange(QString code, QString codeVerifier, QString redirectUri) const
{
    return textOf(post(QStringLiteral("/v1/google/desktop-exchange"),
                       textFields({{"code", code}, {"code_verifier", codeVerifier}, {"redirect_uri", redirectUri}})),
                  "id_token", QStringLiteral("desktop-exchange reply carried no id_token: "));
}

QCoro::Task<QString> AuthApi::lanHostProof(QString accessToken, QString hostInstallId,
                                           std::optional<QString> pairingPubkey) const
{
    // This method is not a coroutine, so the exception leaves the call itself, before there is a
    // task to await and before anything is sent.
    if (pairingPubkey && pairingPubkey->isEmpty())
        throw std::invalid_argument("pairingPubkey: an empty key; leave it out instead");
    json::object body = textFields({{"host_install_id", hostInstallId}});
    if (pairingPubkey)
        body["pairing_pubkey"] = pairingPubkey->toStdString();
    return textOf(post(QStringLiteral("/v1/lan-host-proof"), std::move(body), accessToken), "proof",
                  QStringLiteral("lan-host-proof reply carried no proof: "));
}

QCoro::Task<AccountDeletionResult> AuthApi::deleteAccount(QString accessToken,
                                                          std::optional<QString> expectedUserId) const
{
    json::object body;
    // The field is sent only when the caller names a user; without it the body is an empty object
    // and the bearer token alone identifies the account.
    if (expectedUserId)
        body["expected_user_id"] = expectedUserId->toStdString();
    return deletionOf(post(QStringLiteral("/v1/account/delete"), std::move(body), accessToken));
}

QCoro::Task<AccountDisplay> AuthApi::accountDisplay(QString accessToken) const
{
    // A reply without "account" hands `fromJson` a null pointer, which it turns into
    // "bad_response".
    return displayOf(
        post(QStringLiteral("/v1/account/identities"), json::object(), accessToken, QStringLiteral("GET")));
}
