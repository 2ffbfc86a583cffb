#include "core/net/http_get.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

HttpClient::HttpClient(Proxy proxy, int timeoutMs)
    : m_manager(std::make_unique<QNetworkAccessManager>())
    , m_timeoutMs(timeoutMs)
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
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply *reply = m_manager->get(request);
    QObject::connect(reply, &QNetworkReply::finished, m_manager.get(), [reply, done = std::move(done)] {
        HttpAnswer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (answer.status != 0)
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
