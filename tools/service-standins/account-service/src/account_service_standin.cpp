/*
 * Serves account sign-in over HTTP and keeps the accounts and tokens behind it. Requests reach
 * handle() through m_http and are routed by path; the e-mail code, Google and device routes end in
 * session(), which hands out an access and a refresh token. bearerUser() later turns the access
 * token back into a user for the signed-in routes. Users, token digests and deleted accounts go to
 * the state store through save() and come back in restore() at construction, while codes, id
 * tokens and device requests end with the process. Code that changes a stored container has to
 * call save() afterwards.
 */
#include "account_service_standin.h"

#include "standin_state_store.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <boost/json.hpp>

namespace json = boost::json;

namespace {

StandinResponse reply(int status, const json::object &body)
{
    return StandinHttpServer::json(status, QByteArray::fromStdString(json::serialize(body)));
}

// The body is an object with the one key "error". Several cases share a status, such as
// bad_request and invalid_code under 400, so the code is what tells them apart.
StandinResponse failure(int status, const char *code)
{
    json::object body;
    body["error"] = code;
    return reply(status, body);
}

// A missing key and a value that is not a string both give an empty text, so the routes check for
// emptiness and need no type handling.
QString text(const json::object &body, const char *key)
{
    const json::value *v = body.if_contains(key);
    return v && v->is_string()
               ? QString::fromUtf8(v->get_string().data(), static_cast<qsizetype>(v->get_string().size()))
               : QString();
}

std::string s(const QString &t)
{
    return t.toStdString();
}

/// Tokens are looked up by their digest, so the kept file holds none that would work.
QString digest(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

json::object mapOf(const QHash<QString, QString> &hash)
{
    json::object out;
    for (auto it = hash.begin(); it != hash.end(); ++it)
        out[s(it.key())] = s(it.value());
    return out;
}

/// A kept map of texts; none when it is anything else.
std::optional<QHash<QString, QString>> hashOf(const json::value *kept)
{
    QHash<QString, QString> out;
    // A missing map reads as an empty one; nullopt is left for a value of the wrong kind, which
    // makes restore() refuse the whole part.
    if (!kept)
        return out;
    if (!kept->is_object())
        return std::nullopt;
    for (const auto &[key, value] : kept->get_object()) {
        if (!value.is_string())
            return std::nullopt;
        out.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                   QString::fromUtf8(value.get_string().data(), static_cast<qsizetype>(value.get_string().size())));
    }
    return out;
}

} // namespace

AccountServiceStandin::AccountServiceStandin(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_http(std::make_unique<StandinHttpServer>([this](const StandinRequest &r) { return handle(r); }))
{
    // The lambda shares ownership of the timer and so keeps it alive as long as the clock is in
    // use. Times are milliseconds since construction, so a deadline taken from this clock means
    // nothing in another run.
    auto steady = std::make_shared<QElapsedTimer>();
    steady->start();
    m_nowMs = [steady] { return steady->elapsed(); };
    m_store = std::make_unique<standin::StandinStateStore>(dataFolder, QStringLiteral("accounts.json"),
                                                           "account stand-in");
    // Needs m_store, and comes before listen() can be called, so the first request already finds
    // the kept accounts.
    restore();
}

void AccountServiceStandin::restore()
{
    const json::value *kept = m_store->part("accounts");
    if (!kept)
        return;
    // All of it or none: accounts without their tokens (or tokens without accounts) are no state.
    const json::object *accounts = kept->if_object();
    // When the kept part is not an object, accounts is null and these three become nullopt, which
    // leads to the unreadable branch below.
    const auto users = accounts ? hashOf(accounts->if_contains("users")) : std::nullopt;
    const auto refresh = accounts ? hashOf(accounts->if_contains("refresh_tokens")) : std::nullopt;
    const auto access = accounts ? hashOf(accounts->if_contains("access_tokens")) : std::nullopt;
    QSet<QString> deleted;
    bool deletedReadable = true;
    // Without a "deleted" list no account counts as deleted. One entry that is not a text makes
    // the whole list unreadable.
    if (const json::value *list = accounts ? accounts->if_contains("deleted") : nullptr) {
        deletedReadable = list->is_array();
        for (const json::value &user : deletedReadable ? list->get_array() : json::array{}) {
            if (!user.is_string()) {
                deletedReadable = false;
                break;
            }
            deleted.insert(QString::fromUtf8(user.get_string().data(), static_cast<qsizetype>(user.get_string().size())));
        }
    }
    if (!users || !refresh || !access || !deletedReadable) {
        m_store->partUnreadable("accounts", "its users, tokens or deleted accounts are not of the kind kept");
        return;
    }
    // Assigned only after the checks above, so a refused part leaves the members as they were
    // constructed.
    m_users = *users;
    m_refresh = *refresh;
    m_access = *access;
    m_deleted = std::move(deleted);
}

// Writes the whole part anew from the four containers instead of adding a single change. The key
// names have to match those restore() reads.
void AccountServiceStandin::save() const
{
    if (!m_store->keeps())
        return;
    json::array deleted;
    for (const QString &user : m_deleted)
        deleted.push_back(json::value(s(user)));
    m_store->put("accounts", json::object{{"users", mapOf(m_users)},
                                          {"refresh_tokens", mapOf(m_refresh)},
                                          {"access_tokens", mapOf(m_access)},
                                          {"deleted", std::move(deleted)}});
}

// handle() runs this before routing, so an expired request looks the same to the device routes as
// an unknown one. A deadline equal to the current time counts as expired. erase() returns the next
// element, so the loop advances itself only when nothing is removed.
void AccountServiceStandin::dropExpiredDevices()
{
    const qint64 now = m_nowMs();
    for (auto it = m_devices.begin(); it != m_devices.end();)
        it = it->expiresAtMs <= now ? m_devices.erase(it) : std::next(it);
}

// With 1 ms left the result is (1 + 999) / 1000 = 1, with 1500 ms it is 2499 / 1000 = 2, and a
// deadline already passed gives 0 rather than a negative number.
qint64 AccountServiceStandin::secondsLeft(qint64 expiresAtMs) const
{
    // Rounded up: a sign-in that has not run out has at least a second left.
    return std::max<qint64>(0, (expiresAtMs - m_nowMs() + 999) / 1000);
}

// Defined here, where the types m_http and m_store point to are complete, as deleting them
// requires.
AccountServiceStandin::~AccountServiceStandin() = default;

bool AccountServiceStandin::listen(const QHostAddress &address, quint16 port)
{
    return m_http->listen(address, port);
}

QString AccountServiceStandin::baseUrl() const
{
    return m_http->baseUrl();
}

// Gives nothing once the code was used, since a successful verify removes it.
std::optional<QString> AccountServiceStandin::lastCode(const QString &email) const
{
    if (const auto it = m_codes.find(email); it != m_codes.end())
        return *it;
    return std::nullopt;
}

std::optional<QString> AccountServiceStandin::userIdOf(const QString &email) const
{
    if (const auto it = m_users.find(email); it != m_users.end())
        return *it;
    return std::nullopt;
}

// Counts tokens, not accounts: a user signed in twice counts as two. Tokens of deleted accounts
// remain in m_refresh and have to be left out here.
int AccountServiceStandin::activeRefreshTokens() const
{
    int active = 0;
    for (const QString &user : m_refresh)
        active += m_deleted.contains(user) ? 0 : 1;
    return active;
}

// Refresh tokens stay, so a client whose access token is now refused can still get a new pair from
// the refresh route.
void AccountServiceStandin::expireAccessTokens()
{
    m_access.clear();
    save();
}

// Hex doubles the byte count: mint("at-", 24) gives 3 + 48 = 51 characters. Secret values are also
// noted in m_issued; user ids are minted with secret false and stay out of it.
QString AccountServiceStandin::mint(const char *prefix, int bytes, bool secret)
{
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    const QString token = QString::fromLatin1(prefix) + QString::fromLatin1(raw.toHex());
    if (secret)
        m_issued << token;
    return token;
}

// Ties the code to the challenge and to the exact redirect text; the desktop exchange compares
// both before it gives an id token.
QString AccountServiceStandin::issueGoogleCode(const QString &email, const QString &codeChallenge,
                                               const QString &redirectUri)
{
    const QString code = mint("gcode-");
    m_googleCodes.insert(code, GoogleCode{email, codeChallenge, redirectUri});
    return code;
}

// The request gets an empty device code, so polling /v1/device/token cannot find it; its outcome
// is read with deviceRequestState(). A request already held under the same user code is replaced.
void AccountServiceStandin::addDeviceRequest(const QString &userCode, const QString &hostInstallId,
                                             const QString &hostName)
{
    m_devices.insert(
        userCode,
        DeviceRequest{
            hostInstallId, hostName, QStringLiteral("pending"), {}, {}, m_nowMs() + kDeviceGrantSeconds * 1000LL});
}

// Gives "pending", "denied", or "approved:" followed by the user id. The text is empty when the
// user code is unknown, which includes a request whose result was already collected by polling.
QString AccountServiceStandin::deviceRequestState(const QString &userCode) const
{
    const auto it = m_devices.find(userCode);
    if (it == m_devices.end())
        return {};
    return it->state == u"approved" ? QStringLiteral("approved:") + it->userId : it->state;
}

// The maps get digests, and the plain tokens go out in the reply. Earlier tokens of the user are
// left alone, so one account can be signed in on several devices.
StandinResponse AccountServiceStandin::session(const QString &userId)
{
    const QString access = mint("at-", 24);
    const QString refresh = mint("rt-", 24);
    m_access.insert(digest(access), userId);
    m_refresh.insert(digest(refresh), userId);
    // Also stores what callers changed just before, such as a new user or a spent refresh token,
    // so they need no save() of their own.
    save();
    json::object body;
    body["access_token"] = s(access);
    body["refresh_token"] = s(refresh);
    body["expires_in"] = 3600;
    body["user_id"] = s(userId);
    return reply(200, body);
}

// Serves both steps of the consent page: without an e-mail it shows the form, and the submitted
// form comes back to the same path and ends in a redirect carrying a code or an error.
StandinResponse AccountServiceStandin::googleConsent(const StandinRequest &request)
{
    const QUrlQuery query(request.query);
    const auto value = [&](const char *key) { return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };
    const QUrl redirect(value("redirect_uri"));
    const QString state = value("state");
    const QString challenge = value("code_challenge");
    // Only the app's own receiver on this computer gets a code: never a redirect elsewhere.
    const bool loopback = redirect.scheme() == u"http"
                          && (redirect.host() == u"127.0.0.1" || redirect.host() == u"localhost") && redirect.port() > 0;
    if (!loopback || state.isEmpty() || challenge.isEmpty())
        return {400, QByteArrayLiteral("<html><body><p>This sign-in link is not valid.</p></body></html>"),
                "text/html; charset=utf-8"};
    // Adds to whatever query the redirect address already has. Values are percent-encoded first: a
    // state of "a&b=1" becomes "a%26b%3D1" and stays one item, so the client gets back the state
    // it sent.
    const auto back = [&](const QList<QPair<QString, QString>> &items) {
        QUrl to = redirect;
        QUrlQuery answer(to.query());
        for (const auto &[key, item] : items)
            answer.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(item)));
        answer.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
        to.setQuery(answer);
        StandinResponse out{302, {}, "text/html; charset=utf-8"};
        out.headers.append({QByteArrayLiteral("location"), to.toEncoded()});
        return out;
    };
    // Checked before the e-mail because the Cancel button submits the e-mail field along with it.
    if (query.hasQueryItem(QStringLiteral("cancel")))
        return back({{QStringLiteral("error"), QStringLiteral("access_denied")}});
    const QString email = value("email").trimmed();
    if (email.contains(u'@'))
        return back({{QStringLiteral("code"), issueGoogleCode(email, challenge, value("redirect_uri"))}});
    // The form carries the app's parameters back with the e-mail the user types.
    QString hidden;
    // A GET form replaces the query of its action address with its own fields, so without these
    // hidden inputs the state, challenge and redirect would be lost. The e-mail is left out
    // because the form has a field for it.
    for (const auto &[key, item] : query.queryItems(QUrl::FullyDecoded)) {
        if (key != u"email")
            hidden += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
                          .arg(key.toHtmlEscaped(), item.toHtmlEscaped());
    }
    // Both texts go in through one arg() call, so a "%1" or "%2" inside the hidden values is not
    // taken for a placeholder.
    const QString page = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in with Google</title></head><body>"
        "<h1>Sign in with Google</h1><p>The account service on this computer signs in any e-mail address.</p>"
        "<form method=\"get\" action=\"%1\">%2<label>E-mail <input name=\"email\" type=\"email\" autofocus></label> "
        "<button type=\"submit\">Continue</button> <button type=\"submit\" name=\"cancel\" value=\"1\">Cancel</button>"
        "</form></body></html>")
                             .arg(QString::fromLatin1(kGoogleConsentPath), hidden);
    return {200, page.toUtf8(), "text/html; charset=utf-8"};
}

// Deleting an account leaves its access tokens in m_access, so the check against m_deleted is what
// stops them from working. mid(7) skips the seven characters of "Bearer ".
std::optional<QString> AccountServiceStandin::bearerUser(const StandinRequest &request) const
{
    const QByteArray header = request.headers.value("authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const auto it = m_access.find(digest(QString::fromUtf8(header.mid(7))));
    if (it == m_access.end() || m_deleted.contains(*it))
        return std::nullopt;
    return *it;
}

// The order of the routes matters. Health answers before the body is read, the sign-in routes
// prove themselves with a code or token in the body, and what follows the bearerUser() check near
// the end needs an access token. Where a new route is placed decides which of these applies to it.
StandinResponse AccountServiceStandin::handle(const StandinRequest &request)
{
    dropExpiredDevices();
    const QString &path = request.path;
    if (path == u"/health") {
        json::object surfaces;
        surfaces["google_desktop_exchange"] = m_googleSurface;
        json::object body;
        body["ok"] = true;
        body["surfaces"] = surfaces;
        return reply(200, body);
    }
    json::object body;
    // An empty body leaves an empty object, so text() gives empty fields. Anything else that is
    // not a JSON object is refused, on a GET too.
    if (!request.body.isEmpty()) {
        boost::system::error_code ec;
        json::value parsed = json::parse(
            std::string_view(request.body.constData(), static_cast<std::size_t>(request.body.size())), ec);
        if (ec || !parsed.is_object())
            return failure(400, "bad_request");
        body = parsed.get_object();
    }
    const bool post = request.method == "POST";
    if (path == u"/v1/account/identities" && request.method == "GET") {
        const auto user = bearerUser(request);
        if (!user)
            return failure(401, "unauthorized");
        json::object account;
        // m_users maps e-mail to user id, so key() searches by value to find the e-mail.
        account["email"] = s(m_users.key(*user));
        account["is_private_email"] = false;
        json::object out;
        out["account"] = account;
        return reply(200, out);
    }
    if (path == QLatin1String(kGoogleConsentPath) && request.method == "GET")
        return googleConsent(request);
    if (!post)
        return failure(404, "not_found");

    if (path == u"/v1/otp/request") {
        const QString email = text(body, "email");
        if (!email.contains(u'@'))
            return failure(400, "bad_request");
        // Gives 100000 to 999999, so the code has six digits without padding. A new request
        // replaces the earlier code for that e-mail.
        m_codes.insert(email, QString::number(100000 + QRandomGenerator::system()->bounded(900000)));
        m_issued << m_codes.value(email);
        emit codeMailed(email, m_codes.value(email));
        return reply(200, json::object{});
    }
    if (path == u"/v1/otp/verify") {
        const QString email = text(body, "email");
        // The contains() test is needed: for an e-mail without a code, value() is empty and would
        // equal a missing "code" field. A wrong code leaves the mailed one in place.
        if (!m_codes.contains(email) || m_codes.value(email) != text(body, "code"))
            return failure(400, "invalid_code");
        m_codes.remove(email);
        if (!m_users.contains(email))
            m_users.insert(email, mint("user-", 8, false));
        return session(m_users.value(email));
    }
    if (path == u"/v1/token/refresh") {
        const auto it = m_refresh.find(digest(text(body, "refresh_token")));
        if (it == m_refresh.end())
            return failure(401, "invalid_refresh");
        // Copied first, because erase() invalidates the iterator.
        const QString userId = *it;
        m_refresh.erase(it); // rotation: a refresh token works once
        if (m_deleted.contains(userId)) {
            // This path does not reach session(), so the removal of the token has to be stored
            // here.
            save();
            return failure(401, "account_deleted");
        }
        StandinResponse out = session(userId);
        return out;
    }
    if (path == u"/v1/token/revoke") {
        // An unknown token gets the same 200 as a known one.
        m_refresh.remove(digest(text(body, "refresh_token")));
        save();
        return reply(200, json::object{});
    }
    if (path == u"/v1/google/desktop-exchange") {
        const auto it = m_googleCodes.find(text(body, "code"));
        if (it == m_googleCodes.end())
            return failure(400, "invalid_google_token");
        const GoogleCode code = *it;
        // Removed before the checks below, so an attempt with a wrong verifier or redirect spends
        // the code as well.
        m_googleCodes.erase(it);
        if (const QString verifier = text(body, "code_verifier"); !verifier.isEmpty())
            m_issued << verifier;
        // The PKCE S256 check: the SHA-256 of the verifier, in base64url without padding, has to
        // equal the challenge given at consent. The 32 bytes make 43 characters. This local name
        // hides the function digest().
        const QByteArray digest = QCryptographicHash::hash(text(body, "code_verifier").toLatin1(),
                                                           QCryptographicHash::Sha256);
        const QString challenge = QString::fromLatin1(
            digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (challenge != code.challenge || text(body, "redirect_uri") != code.redirect)
            return failure(400, "invalid_google_token");
        // The id token is a random key into m_idTokens and carries no data; /v1/google/signin
        // trades it once for a session.
        const QString idToken = mint("gid-", 24);
        m_idTokens.insert(idToken, code.email);
        json::object out;
        out["id_token"] = s(idToken);
        return reply(200, out);
    }
    // The engine's side of a device sign-in: it starts one for its computer and polls with the
    // device code until a signed-in device approved or denied it.
    if (path == u"/v1/device/start") {
        const QString hostInstallId = text(body, "host_install_id");
        if (hostInstallId.isEmpty())
            return failure(400, "bad_request");
        QString userCode;
        // Draws eight digits, 10000000 to 99999999, until the code is free; inserting under a code
        // in use would replace another computer's request.
        do {
            userCode = QString::number(10000000 + QRandomGenerator::system()->bounded(90000000));
        } while (m_devices.contains(userCode));
        const QString deviceCode = mint("dc-", 24);
        m_devices.insert(userCode, DeviceRequest{hostInstallId,
                                                 text(body, "host_name"),
                                                 QStringLiteral("pending"),
                                                 {},
                                                 deviceCode,
                                                 m_nowMs() + kDeviceGrantSeconds * 1000LL});
        const QString verify = baseUrl() + QStringLiteral("/device");
        json::object out;
        out["device_code"] = s(deviceCode);
        out["user_code"] = s(userCode);
        out["verification_uri"] = s(verify);
        out["verification_uri_complete"] = s(verify + QStringLiteral("?user_code=") + userCode
                                             + QStringLiteral("&host_install_id=") + hostInstallId);
        out["expires_in"] = kDeviceGrantSeconds;
        return reply(200, out);
    }
    if (path == u"/v1/device/token") {
        const QString deviceCode = text(body, "device_code");
        auto it = m_devices.begin();
        // Requests are keyed by user code, so the device code needs a scan. The empty test keeps a
        // poll without a device code from matching requests that addDeviceRequest() made with
        // none.
        while (it != m_devices.end() && (deviceCode.isEmpty() || it->deviceCode != deviceCode))
            ++it;
        if (it == m_devices.end())
            return failure(400, "expired_token");
        if (it->state == u"pending") {
            json::object out;
            out["error"] = "authorization_pending";
            out["expires_in"] = secondsLeft(it->expiresAtMs);
            return reply(400, out);
        }
        if (it->state == u"denied") {
            m_devices.erase(it);
            return failure(400, "access_denied");
        }
        // Copied before the erase. An approval yields one session; a further poll with the same
        // device code gets expired_token.
        const QString userId = it->userId;
        m_devices.erase(it);
        return session(userId);
    }
    if (path == u"/v1/google/signin") {
        const auto it = m_idTokens.find(text(body, "id_token"));
        if (it == m_idTokens.end())
            return failure(401, "invalid_google_token");
        const QString email = *it;
        m_idTokens.erase(it);
        // Uses the same m_users map as the e-mail code route, so one address leads to the same
        // user id either way.
        if (!m_users.contains(email))
            m_users.insert(email, mint("user-", 8, false));
        return session(m_users.value(email));
    }

    // A POST to an unknown path gets here too, so without a valid access token it is answered 401
    // rather than 404.
    const auto user = bearerUser(request);
    if (!user)
        return failure(401, "unauthorized");
    if (path == u"/v1/guid/convert")
        return reply(200, json::object{});
    if (path == u"/v1/lan-host-proof") {
        json::object out;
        out["proof"] = s(mint("proof-", 8));
        return reply(200, out);
    }
    if (path == u"/v1/account/delete") {
        const QString expected = text(body, "expected_user_id");
        // The client may name the account it means to delete; a mismatch with the token's user
        // stops the deletion, and without the field no comparison is made.
        if (!expected.isEmpty() && expected != *user)
            return failure(409, "user_mismatch");
        // The account's refresh tokens stay known, so that spending one says the account is gone.
        m_deleted.insert(*user);
        save();
        json::object out;
        out["apple_revoke"] = "none";
        out["google_revoke"] = "none";
        return reply(200, out);
    }
    if (path.startsWith(u"/v1/device/")) {
        const auto it = m_devices.find(text(body, "user_code"));
        // The user code and the computer's install id have to match together; either one being
        // wrong gives the same answer.
        if (it == m_devices.end() || it->hostInstallId != text(body, "host_install_id"))
            return failure(404, "unknown_device_request");
        if (path == u"/v1/device/lookup") {
            json::object account;
            account["email"] = s(m_users.key(*user));
            account["is_private_email"] = false;
            json::object out;
            out["host_name"] = s(it->hostName);
            out["platform"] = "linux";
            out["host_install_id"] = s(it->hostInstallId);
            out["same_network"] = true;
            out["expires_in"] = secondsLeft(it->expiresAtMs);
            out["account"] = account;
            return reply(200, out);
        }
        if (path == u"/v1/device/approve" || path == u"/v1/device/deny") {
            // Only the outcome is recorded here. The engine learns it at its next poll of
            // /v1/device/token, which compares these exact texts and opens the session for userId.
            it->state = path.endsWith(u"approve") ? QStringLiteral("approved") : QStringLiteral("denied");
            it->userId = *user;
            json::object out;
            out["ok"] = true;
            return reply(200, out);
        }
    }
    return failure(404, "not_found");
}
