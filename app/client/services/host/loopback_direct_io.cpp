/*
 * Keeps traffic to this computer off any proxy, for HTTP and WebSocket connections alike.
 * isLoopbackHostForProxy decides for both: the HTTP client reaches it through its proxy factory,
 * while a WebSocket is given its proxy once, before it opens. Other hosts get the system's proxy
 * choice.
 */
#include "services/host/loopback_direct_io.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QWebSocket>

namespace {

class LoopbackDirectProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (isLoopbackHostForProxy(query.peerHostName()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

} // namespace

bool isLoopbackHostForProxy(const QString &hostText)
{
    QString host = hostText.trimmed().toLower();
    // QHostAddress does not parse the bracketed form, so "[::1]" has to become "::1" first.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // The name is matched as text, since setAddress below parses address literals and looks up no
    // names.
    if (host == QStringLiteral("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QNetworkProxy loopbackDirectProxyFor(const QUrl &url)
{
    if (isLoopbackHostForProxy(url.host()))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const auto proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    return proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
}

QString findProxyDirectForLoopback(const QUrl &url)
{
    const QNetworkProxy proxy = loopbackDirectProxyFor(url);
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
        return QStringLiteral("DIRECT");
    // Any other proxy type, SOCKS included, is also written as PROXY.
    return QStringLiteral("PROXY %1:%2").arg(proxy.hostName(), QString::number(proxy.port()));
}

std::unique_ptr<QNetworkAccessManager> loopbackDirectHttpClient()
{
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setProxyFactory(new LoopbackDirectProxyFactory); // the manager takes ownership
    return client;
}

std::unique_ptr<QWebSocket> connectEngineSocket(const QUrl &url)
{
    auto socket = std::make_unique<QWebSocket>();
    socket->setProxy(loopbackDirectProxyFor(url));
    socket->open(url);
    return socket;
}
