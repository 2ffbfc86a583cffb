#include "services/packs/qt_collections_http.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

class QtExchange final : public CollectionsHttpExchange
{
public:
    static constexpr qint64 kReadBuffer = 1 << 20;

    QtExchange(QNetworkAccessManager &network, const CollectionsHttpRequest &request)
    {
        const QString scheme = request.url.scheme().toLower();
        if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
            QMetaObject::invokeMethod(
                this, [this] { emit failed(QStringLiteral("only http and https addresses are fetched")); },
                Qt::QueuedConnection);
            return;
        }
        QNetworkRequest r(request.url);
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        for (const auto &[name, value] : request.headers)
            r.setRawHeader(name, value);
        // The reply stays the manager's child: it must not outlive the manager, which it reports to
        // until it ends. An exchange that goes first takes it down below.
        m_reply = network.get(r);
        // Slices of at most this much reach the session, one per turn, so a fast link never hands it
        // one huge chunk to write at once.
        m_reply->setReadBufferSize(kReadBuffer);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &QtExchange::maybeHead);
        connect(m_reply, &QNetworkReply::readyRead, this, [this] {
            maybeHead();
            const QByteArray bytes = m_reply->readAll();
            if (!bytes.isEmpty())
                emit chunkReceived(bytes);
        });
        connect(m_reply, &QNetworkReply::finished, this, &QtExchange::onFinished);
    }

    ~QtExchange() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

    void abort() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
        }
    }

private:
    void maybeHead()
    {
        if (m_headSent)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        m_headSent = true;
        emit headReceived(status.toInt());
    }

    void onFinished()
    {
        maybeHead();
        const QByteArray rest = m_reply->readAll();
        if (!rest.isEmpty())
            emit chunkReceived(rest);
        const int error = m_reply->error();
        // Qt reports 4xx and 5xx answers as errors too; with the head given they are answers.
        const bool httpStatus = (error >= 201 && error < 300) || (error >= 401 && error < 500);
        if (error == QNetworkReply::NoError || (m_headSent && httpStatus))
            emit finished();
        else
            emit failed(m_reply->errorString());
    }

    QPointer<QNetworkReply> m_reply;
    bool m_headSent = false;
};

} // namespace

QtCollectionsHttp::QtCollectionsHttp(QNetworkAccessManager &network)
    : m_network(network)
{}

CollectionsExchangePtr QtCollectionsHttp::get(const CollectionsHttpRequest &request)
{
    return CollectionsExchangePtr(new QtExchange(m_network, request));
}
