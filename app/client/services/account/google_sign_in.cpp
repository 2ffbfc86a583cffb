/*
 * Signs a user in with Google through the system browser and turns failures into a sentence for
 * the user or a short code for the log. obtainIdToken first asks the account service whether it
 * can exchange a desktop code, then starts a loopback receiver, opens the browser and waits on a
 * OneShot that the receiver shares. The browser's redirect or a timeout settles that OneShot. The
 * coroutine then stops the receiver, checks the error, the state and the code in that order, and
 * sends code and verifier to the account service. The receiver must listen before the browser
 * address is built, because that address carries its port.
 */
#include "services/account/google_sign_in.h"

#include "kit/clock.h"
#include "kit/log/app_log.h"
#include "kit/one_shot.h"
#include "services/account/account_settings.h"
#include "services/account/http_auth_transport.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

// Rethrows the stored exception so that the catch clauses can select a sentence by type. Types
// without a clause here, account service errors among them, leave the empty catch and get their
// text from authErrorMessage.
QString googleSignInErrorMessage(const std::exception_ptr &error)
{
    // std::rethrow_exception needs a non-null pointer, so a null error goes straight to
    // authErrorMessage.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const GoogleSignInNoIdToken &) {
            return QStringLiteral("Google didn't finish signing you in. Use your email instead.");
        } catch (const GoogleSignInUnavailable &) {
            return QStringLiteral("Google sign-in isn't available on this device. Use your email instead.");
        } catch (const GoogleSignInBrowserFlowFailed &) {
            return QStringLiteral("Google sign-in didn't finish in your browser. Try again, or use your email.");
        } catch (...) {
        }
    }
    return authErrorMessage(error);
}

// Uses the same dispatch by type as googleSignInErrorMessage, but gives AuthApiError a code of its
// own. A null pointer and an unlisted type both keep "unexpected_failure".
json::object googleSignInDiagnostic(const std::exception_ptr &error)
{
    const char *code = "unexpected_failure";
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const GoogleSignInNoIdToken &) {
            code = "no_id_token";
        } catch (const GoogleSignInUnavailable &) {
            code = "unavailable";
        } catch (const GoogleSignInBrowserFlowFailed &) {
            code = "browser_flow_failed";
        } catch (const AuthApiError &) {
            code = "server_exchange_failed";
        } catch (...) {
        }
    }
    json::object out;
    out["code"] = code;
    return out;
}

// Uses "-" and "_" where plain base64 has "+" and "/", and drops the trailing "=", so the text
// needs no escaping in a query. For example, 32 bytes give 43 characters.
QString base64UrlNoPadding(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Hashes the characters of the verifier text, not the random bytes behind it, because the other
// side can only hash the text it is sent. The 32-byte digest becomes 43 characters.
QString s256Challenge(const QString &verifier)
{
    const QByteArray ascii = verifier.toLatin1();
    // Sized for OpenSSL's largest digest; only the first `length` bytes, 32 for SHA-256, are
    // filled and used.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(ascii.constData(), static_cast<std::size_t>(ascii.size()), digest, &length, EVP_sha256(), nullptr)
        != 1)
        throw std::runtime_error("SHA-256 is not available");
    return base64UrlNoPadding(QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)));
}

namespace {

// Throws when RAND_bytes does not report 1, so the zero-filled buffer can't pass for random data.
QByteArray secureRandom(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw std::runtime_error("the secure random generator failed");
    return bytes;
}

} // namespace

// State and verifier come from separate draws because the state travels through the browser, while
// the verifier stays in the app until the code is exchanged. The 32 random bytes give 43
// characters, the shortest verifier PKCE allows.
PkcePair PkcePair::make()
{
    PkcePair pair;
    pair.state = base64UrlNoPadding(secureRandom(24));
    pair.verifier = base64UrlNoPadding(secureRandom(32));
    pair.challenge = s256Challenge(pair.verifier);
    return pair;
}

namespace {

using Parameters = QMap<QString, QString>;

// In bytes. A head that is still incomplete may grow to 8192 bytes; one byte more drops the
// connection.
constexpr qsizetype kMaxHead = 8 * 1024;

// Inserts `text` into the markup unescaped, so pass only fixed HTML such as the literals used
// below, and no value from the redirect.
QByteArray page(const char *text)
{
    return QByteArray(
               "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tavolune</title></head>"
               "<body style=\"background:#111;color:#eee;font-family:sans-serif;display:flex;"
               "align-items:center;justify-content:center;height:100vh;margin:0\"><p style=\"text-align:center\">")
           + text + "</p></body></html>";
}

// Fits only the statuses 200 and 404, since every other number would get the words "Not Found".
// disconnectFromHost sends the pending bytes before it closes, so the page still goes out, and the
// later `disconnected` signal is what read() waits for.
void answer(QTcpSocket *socket, int status, const QByteArray &body)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found")
                      + "\r\ncontent-type: text/html; charset=utf-8\r\ncache-control: no-store\r\ncontent-length: "
                      + QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

/// Our receiver of the browser's redirect: a GET reader that takes at most 8 KiB of head per
/// connection and reads only the address's query.
class RedirectReceiver : public QObject
{
public:
    // The result is shared because a queued call that settles it can run after this receiver is
    // destroyed.
    explicit RedirectReceiver(std::shared_ptr<OneShot<std::optional<Parameters>>> result)
        : m_result(std::move(result))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &RedirectReceiver::accept);
    }
    ~RedirectReceiver() override { close(); }

    bool listen() { return m_server.listen(QHostAddress(QHostAddress::LocalHost), 0); }
    [[nodiscard]] QString errorString() const { return m_server.errorString(); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // Can be called twice: obtainIdToken resets the receiver through the destructor, and an
    // emptied list leaves nothing to abort. abort() drops unsent data, so a page has to be out
    // before this runs.
    void close()
    {
        m_server.close();
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets))
            if (socket)
                socket->abort();
        m_sockets.clear();
    }

private:
    void accept()
    {
        // One newConnection signal can stand for several waiting connections, so the queue is
        // emptied here.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sockets.push_back(socket);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            // Frees the socket as soon as it is disconnected instead of keeping it until its
            // parent, the server, goes.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // A request can arrive in pieces, so bytes are collected for each socket until the blank line
    // that ends the head. Headers after the request line are not looked at.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer.size() > kMaxHead) {
                m_buffers.remove(socket);
                socket->abort();
            }
            return;
        }
        // The check above sees only heads without an end. A long head that arrives complete in one
        // read has to be measured here as well.
        if (end > kMaxHead) {
            m_buffers.remove(socket);
            socket->abort();
            return;
        }
        // For "GET /?code=a&state=b HTTP/1.1" the second part is "/?code=a&state=b". left() makes
        // a copy, which matters because the next line removes the entry that `buffer` refers to.
        const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
        m_buffers.remove(socket);
        const QList<QByteArray> parts = requestLine.split(' ');
        Parameters parameters;
        if (parts.size() >= 2) {
            const QUrl target(QString::fromLatin1(parts.at(1)));
            // A key that occurs twice keeps its last value, since insert() replaces the earlier
            // one.
            for (const auto &[key, value] : QUrlQuery(target).queryItems(QUrl::FullyDecoded))
                parameters.insert(key, value);
        }
        // Browsers also ask for things like a site icon. Such a request has neither key, gets a
        // 404 and leaves the wait running.
        if (!parameters.contains(QStringLiteral("code")) && !parameters.contains(QStringLiteral("error"))) {
            answer(socket, 404, page("Waiting for Google."));
            return;
        }
        // Selects only the wording of the page; obtainIdToken decides the outcome from the same
        // parameters.
        const bool cancelled = parameters.contains(QStringLiteral("error"));
        // The result is taken once the page went out (the flow closes this receiver as soon as it
        // resumes), from the event loop. A second redirect is answered and ignored.
        connect(socket, &QTcpSocket::disconnected, this, [result = m_result, parameters] {
            // Result and parameters are captured by value, so the queued call needs neither the
            // receiver nor the socket.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [result, parameters] { result->settle(parameters); },
                Qt::QueuedConnection);
        });
        // Must come after the connect above, because answer() starts the disconnect that the
        // handler listens for.
        answer(socket, 200,
               page(cancelled ? "Sign-in cancelled &mdash; you can close this tab and return to Tavolune."
                              : "You&rsquo;re signed in &mdash; you can close this tab and return to Tavolune."));
    }

    QTcpServer m_server;
    // A QPointer turns null when its socket deletes itself, which is why close() tests each one.
    std::vector<QPointer<QTcpSocket>> m_sockets;
    // Holds heads still being read; an entry goes once its head is complete or too long.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    // The receiver settles this with parameters only; the empty value is the timeout's.
    std::shared_ptr<OneShot<std::optional<Parameters>>> m_result;
};

} // namespace

// m_api reads the base address from m_settings because `settings` has been moved from by then.
// This relies on m_settings being declared before m_api. The clock is kept by reference and must
// outlive the adapter.
DesktopLoopbackGoogleSignInAdapter::DesktopLoopbackGoogleSignInAdapter(Settings settings, AuthTransport transport,
                                                                       AuthGet get, BrowserOpener opener, Clock &clock)
    : m_settings(std::move(settings))
    , m_api(m_settings.baseUrl, std::move(transport))
    , m_get(std::move(get))
    , m_opener(std::move(opener))
    , m_clock(clock)
{}

// Runs before the browser opens, so the user isn't sent through a consent page whose code nobody
// could exchange. Each failed check throws GoogleSignInUnavailable with its own reason.
QCoro::Task<> DesktopLoopbackGoogleSignInAdapter::requireDesktopExchangeSurface()
{
    const QString base = m_api.baseUrl();
    if (!isAllowedAccountBase(base))
        throw GoogleSignInUnavailable(QStringLiteral("the account service at ") + base
                                      + QStringLiteral(" is unreachable (not an https origin)"));
    // Still empty after the try block when the request threw; `failure` then holds the reason.
    std::optional<AuthResponse> response;
    QString failure;
    try {
        response = co_await m_get(base + QStringLiteral("/health"));
    } catch (const AuthApiError &e) {
        failure = e.text();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!response)
        throw GoogleSignInUnavailable(QStringLiteral("the account service at ") + base
                                      + QStringLiteral(" is unreachable (") + failure + u')');
    if (response->statusCode != 200)
        throw GoogleSignInUnavailable(base + QStringLiteral("/health answered HTTP ")
                                      + QString::number(response->statusCode));
    const QByteArray utf8 = response->body.toUtf8();
    const auto parsed = parseJson(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (!parsed)
        throw GoogleSignInUnavailable(base + QStringLiteral("/health is not JSON (")
                                      + QString::fromStdString(parsed.error()) + u')');
    // Stays null when the body is not an object, or when "surfaces" or the key is absent. Only the
    // JSON boolean true passes: the string "true" or the number 1 is rejected, and its value is
    // shown in the reason.
    const json::value *flag = nullptr;
    if (parsed->is_object())
        if (const json::object *surfaces = jsonObject(parsed->get_object(), "surfaces"))
            flag = surfaces->if_contains("google_desktop_exchange");
    if (!flag || !flag->is_bool() || !flag->get_bool())
        throw GoogleSignInUnavailable(
            QStringLiteral("authServer at ") + base + QStringLiteral(" reports no google_desktop_exchange surface (")
            + (flag ? jsonValueText(*flag) : QStringLiteral("absent"))
            + QStringLiteral(") — the code could not be exchanged even if the user consented"));
}

// Returns nullopt when the user declines in the browser; a timeout, a refusal or a failed check
// throws instead.
QCoro::Task<std::optional<QString>> DesktopLoopbackGoogleSignInAdapter::obtainIdToken()
{
    co_await requireDesktopExchangeSurface();

    auto result = std::make_shared<OneShot<std::optional<Parameters>>>();
    auto receiver = std::make_unique<RedirectReceiver>(result);
    if (!receiver->listen())
        throw GoogleSignInUnavailable(QStringLiteral("could not bind a loopback receiver on 127.0.0.1: ")
                                      + receiver->errorString());
    const QString redirect = QStringLiteral("http://127.0.0.1:%1/").arg(receiver->port());
    const PkcePair pkce = PkcePair::make();

    QUrl address(m_settings.authorizationEndpoint);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_settings.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirect);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("state"), pkce.state);
    query.addQueryItem(QStringLiteral("code_challenge"), pkce.challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    address.setQuery(query);

    AppLog::i(QStringLiteral("account"), QStringLiteral("opening the browser for desktop Google sign-in"),
              QStringLiteral("redirect_uri=") + redirect);
    // An empty opener, one that returns false and one that throws all count as "not opened", so
    // the flow fails at once instead of waiting for the timeout.
    bool opened = false;
    try {
        opened = m_opener && m_opener(address.toString(QUrl::FullyEncoded));
    } catch (...) {
        opened = false;
    }
    if (!opened)
        throw GoogleSignInBrowserFlowFailed(QStringLiteral("this desktop could not open a browser for ")
                                            + m_settings.authorizationEndpoint
                                            + QStringLiteral(" — sign in with your email instead"));

    // The time starts after the opener has returned, so a slow browser launch does not use up the
    // wait.
    result->settleAfter(m_clock, m_settings.browserWait, std::nullopt);
    const std::optional<Parameters> redirected = co_await *result;
    receiver.reset(); // stop listening and drop open connections before answering
    if (!redirected)
        throw GoogleSignInBrowserFlowFailed(
            QStringLiteral("timed out after %1s waiting for the browser to come back to ")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_settings.browserWait).count())
            + redirect);
    const Parameters &parameters = *redirected;
    // A missing key reads as an empty string, so a redirect without "error" goes on to the next
    // checks.
    const QString error = parameters.value(QStringLiteral("error"));
    if (!error.isEmpty()) {
        // OAuth's code for a user who said no, which is a normal end and not a failure.
        if (error == u"access_denied") {
            AppLog::i(QStringLiteral("account"), QStringLiteral("Google sign-in declined in the browser"));
            co_return std::nullopt;
        }
        throw GoogleSignInBrowserFlowFailed(QStringLiteral("Google refused the sign-in: ") + error);
    }
    // Ties the redirect to this run before its code is used. A missing state reads as empty and
    // cannot equal the 32-character one made above.
    if (parameters.value(QStringLiteral("state")) != pkce.state)
        throw GoogleSignInBrowserFlowFailed(QStringLiteral(
            "the browser came back with the wrong state parameter — aborting (possible cross-site request forgery)"));
    const QString code = parameters.value(QStringLiteral("code"));
    // Lists the names of the parameters that did arrive, leaving their values out of the error
    // text.
    if (code.isEmpty()) {
        QStringList names = parameters.keys();
        names.sort();
        throw GoogleSignInBrowserFlowFailed(QStringLiteral("the browser came back without an authorization code: [")
                                            + names.join(QStringLiteral(", ")) + u']');
    }
    // The verifier leaves the app here for the first time; it must be the one whose challenge went
    // to the browser.
    const QString idToken = co_await m_api.googleDesktopExchange(code, pkce.verifier, redirect);
    co_return idToken;
}

// The settings leave out browserWait, so its default of 180 seconds applies. Both HTTP functions
// and the adapter use the same `clock`.
std::unique_ptr<GoogleSignInAdapter> defaultGoogleSignInAdapter(
    Clock &clock, DesktopLoopbackGoogleSignInAdapter::BrowserOpener opener)
{
    return std::make_unique<DesktopLoopbackGoogleSignInAdapter>(
        DesktopLoopbackGoogleSignInAdapter::Settings{googleDesktopClientId(), accountApiBase(),
                                                     googleAuthorizationEndpoint()},
        httpAuthTransport(clock), httpAuthGet(clock), std::move(opener), clock);
}
