/*
 * Turns clip ids into cover addresses under one base URL, which is built from the host name and
 * cleared on a host change. While a base is set it wins; the local cover map is consulted only
 * without one. Changes to either go through one counter and its signal, which tell listeners that
 * addresses they asked for earlier may be out of date.
 */
#include "services/library/album_art_service.h"

#include <QUrl>

namespace {

AlbumArtService *g_albumArtService = nullptr;

} // namespace

AlbumArtService::AlbumArtService(HostScope *hostScope, quint16 imagePort, QObject *parent)
    : QObject(parent)
    , m_hostScope(hostScope)
    , m_imagePort(imagePort)
{
    // The callback captures this object, so the destructor has to remove the source again.
    if (m_hostScope)
        m_hostScope->addSource(this, [this] { return std::vector<HostScopedStore *>{this}; });
}

AlbumArtService::~AlbumArtService()
{
    if (m_hostScope)
        m_hostScope->removeSource(this);
    // Destroying a service that is not the registered one leaves the registered one in place.
    if (g_albumArtService == this)
        g_albumArtService = nullptr;
}

AlbumArtService *AlbumArtService::instance()
{
    return g_albumArtService;
}

void AlbumArtService::setInstance(AlbumArtService *service)
{
    g_albumArtService = service;
}

void AlbumArtService::bump()
{
    ++m_changes;
    emit changesChanged(m_changes);
}

void AlbumArtService::configure(const QString &host)
{
    const QString trimmed = host.trimmed();
    QString base;
    if (!trimmed.isEmpty()) {
        // An IPv6 literal needs its brackets, or the port would read as part of the address.
        const bool bareIpv6 = trimmed.contains(u':') && !trimmed.startsWith(u'[');
        base = QStringLiteral("http://") + (bareIpv6 ? u'[' + trimmed + u']' : trimmed) + u':'
               + QString::number(m_imagePort);
    }
    // Configuring the same host again must not raise the counter, or listeners would refresh for
    // nothing.
    if (base == m_baseUrl)
        return;
    m_baseUrl = base;
    bump();
}

QString AlbumArtService::getImageUrl(const QString &clipId) const
{
    // The listed characters stay as they are and other reserved ones are encoded, slashes
    // included, so an id stays one path segment: "a/b (1)" becomes "a%2Fb%20(1).png".
    if (!m_baseUrl.isEmpty())
        return m_baseUrl + QStringLiteral("/images/")
               + QString::fromLatin1(QUrl::toPercentEncoding(clipId, QByteArrayLiteral("!*'()")))
               + QStringLiteral(".png");
    if (m_localCovers) {
        const auto it = m_localCovers->find(clipId);
        if (it != m_localCovers->end())
            return QUrl::fromLocalFile(it->second).toString();
    }
    return {};
}

bool AlbumArtService::hasSource() const
{
    return !m_baseUrl.isEmpty() || m_localCovers.has_value();
}

void AlbumArtService::setLocalCovers(std::optional<std::map<QString, QString>> covers)
{
    m_localCovers = std::move(covers);
    // Unlike the base, the map is not compared first, so installing an equal one still counts as a
    // change.
    bump();
}

void AlbumArtService::resetForNewHost()
{
    if (m_hostScope && m_hostScope->clearingForNewInstall())
        return;
    configure(QString());
}
