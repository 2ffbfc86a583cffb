/*
 * Performs the account service's HTTP requests as a coroutine that both factories wrap with the
 * caller's clock. perform() waits first for the answer's head and then, if needed, for the rest of
 * the body. Each wait is a OneShot settled by a reply signal or by the clock. An answer with an
 * error status such as 404 is returned like any other; a broken connection throws.
 */
#include "services/account/http_auth_transport.h"

#include "kit/clock.h"
#include "kit/one_shot.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kLimit = 20s;

AuthApiError network(const QString &detail)
{
    return AuthApiError(QStringLiteral("network"), std::nullopt, detail);
}

/// An error of the connection itself, as opposed to an answer with an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers its errors in groups: a refused connection is 1 and counts, while "content not
    // found" is 203, past the bound, and is left to the status code.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

/// Resumes the waiting coroutine from the event loop, never from inside the reply's signal.
void settleLater(const std::shared_ptr<OneShot<bool>> &shot)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [shot] { shot->settle(true); }, Qt::QueuedConnection);
}

QCoro::Task<AuthResponse> perform(Clock &clock, AuthRequest request)
{
    // A wrong method is the caller's mistake, so it is not reported as a network error.
    if (request.method != u"GET" && request.method != u"POST")
        throw std::invalid_argument("method: only GET and POST are sent");
    // Deleted later: the coroutine may end inside one of the reply's own signals.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> owner(
        new QNetworkAccessManager, [](QNetworkAccessManager *m) { m->deleteLater(); });
    QNetworkAccessManager &manager = *owner;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest http{QUrl(request.url)};
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    http.setTransferTimeout(0); // the limits below run on the injected clock
    for (const auto &[name, value] : request.headers)
        http.setRawHeader(name, value);
    // Set after the loop, so the token replaces an authorization header given in request.headers.
    if (request.bearerToken)
        http.setRawHeader("authorization", "Bearer " + request.bearerToken->toUtf8());
    QNetworkReply *reply = nullptr;
    // A raw body goes out unchanged, with the content type left to request.headers; the JSON
    // branch sets its own.
    if (request.method == u"POST" && request.rawBody) {
        reply = manager.post(http, *request.rawBody);
    } else if (request.method == u"POST") {
        http.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
        reply = manager.post(http, QByteArray::fromStdString(encodeJson(request.body)));
    } else {
        reply = manager.get(http);
    }
    // Declared after `owner`, so the reply is released before its manager. Signals are
    // disconnected first because abort() can emit `finished`.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) {
        r->disconnect();
        r->abort();
        r->deleteLater();
    });

    // Shared with the queued calls, which may run after this coroutine has ended.
    auto head = std::make_shared<OneShot<bool>>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [head] { settleLater(head); });
    // A connection that fails before any header arrives still finishes, so this ends the wait
    // early.
    QObject::connect(reply, &QNetworkReply::finished, reply, [head] { settleLater(head); });
    head->settleAfter(clock, kLimit, false);
    if (!co_await *head)
        throw network(QStringLiteral("no answer from ") + request.url + QStringLiteral(" within 20 s"));
    if (isTransportError(reply->error()))
        throw network(reply->errorString());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw network(QStringLiteral("no HTTP status from ") + request.url);

    // A finished reply will not signal again, so waiting for it would only run into the timeout.
    if (!reply->isFinished()) {
        auto body = std::make_shared<OneShot<bool>>();
        QObject::connect(reply, &QNetworkReply::finished, reply, [body] { settleLater(body); });
        body->settleAfter(clock, kLimit, false);
        if (!co_await *body)
            throw network(QStringLiteral("the answer's body did not arrive within 20 s"));
    }
    // The connection can also break between head and body, so the error is read again.
    if (isTransportError(reply->error()))
        throw network(reply->errorString());
    // Stateless makes a character cut off at the end of the body an error instead of holding it
    // back for more input.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(reply->readAll());
    if (utf8.hasError())
        throw network(QStringLiteral("the answer's body is not valid UTF-8"));
    co_return AuthResponse{status.toInt(), text};
}

} // namespace

AuthTransport httpAuthTransport(Clock &clock)
{
    // perform() takes the request by value, so its coroutine keeps the data after this lambda
    // returns.
    return [&clock](AuthRequest request) { return perform(clock, std::move(request)); };
}

AuthGet httpAuthGet(Clock &clock)
{
    return [&clock](QString url) {
        AuthRequest request;
        request.url = std::move(url);
        request.method = QStringLiteral("GET");
        return perform(clock, std::move(request));
    };
}
