/*
 * Sends uncached GETs through a QNetworkAccessManager and reports each as an HttpAnswer. A call to
 * get returns at once; the finished handler later builds the answer, using a shared flag to learn
 * whether the whole-exchange timer cut the reply off. The empty URL that loopbackUrl gives for a
 * bad port ends in get's invalid-address branch.
 */
#include "core/net/http_get.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

HttpClient::HttpClient(Proxy proxy, int timeoutMs, Limit limit)
    : m_manager(std::make_unique<QNetworkAccessManager>())
    , m_timeoutMs(timeoutMs)
    , m_limit(limit)
{
    if (proxy == Proxy::None)
        m_manager->setProxy(QNetworkProxy::NoProxy);
    m_manager->setCache(nullptr);
    m_manager->setCookieJar(nullptr);
    m_manager->setAutoDeleteReplies(false);
}

HttpClient::~HttpClient() = default;

void HttpClient::get(const QUrl &url, std::function<void(HttpAnswer)> done)
{
    if (!url.isValid()) {
        // Still later, never inline: callers may hold state they change after the call.
        QTimer::singleShot(0, m_manager.get(), [done = std::move(done)] {
            done(HttpAnswer{0, {}, QStringLiteral("the address could not be formed")});
        });
        return;
    }
    QNetworkRequest request(url);
    // This limit restarts whenever bytes move, so a body dripping in every second would never
    // reach 2000 ms; WholeExchange therefore adds its own timer.
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply *reply = m_manager->get(request);
    auto expired = std::make_shared<bool>(false);
    if (m_limit == Limit::WholeExchange) {
        // With the reply as context, the timer dies with it. The flag is set before abort because
        // abort can emit finished before it returns.
        QTimer::singleShot(m_timeoutMs, reply, [reply, expired] {
            *expired = true;
            reply->abort();
        });
    }
    // The manager as context drops the callback once the client is destroyed.
    QObject::connect(reply, &QNetworkReply::finished, m_manager.get(), [reply, expired, done = std::move(done)] {
        HttpAnswer answer;
        // An exchange cut off at its limit is no answer, whatever status and bytes had arrived.
        answer.status = *expired ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 404 still counts as a response and keeps its body; error is filled only for an expired
        // or unanswered request.
        if (*expired)
            answer.error = QStringLiteral("the request timed out");
        else if (answer.status != 0)
            answer.body = reply->readAll();
        else
            answer.error = reply->errorString();
        reply->deleteLater();
        done(std::move(answer));
    });
}

QUrl loopbackUrl(int port, const QString &path, const QString &query)
{
    if (port < 1 || port > 65535)
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}
