#pragma once

#include "state/host_scope.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

/// The one source of album-art addresses: the engine's image server on the engine's host. Forgets the
/// host when the client moves to another one. UI thread.
class AlbumArtService : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    static constexpr quint16 kImagePort = 6790;

    /// Registers with `hostScope` (when given) as a source of host-scoped state.
    explicit AlbumArtService(HostScope *hostScope, quint16 imagePort = kImagePort, QObject *parent = nullptr);
    ~AlbumArtService() override;

    /// The process-wide service the start-up code made, or null before that.
    [[nodiscard]] static AlbumArtService *instance();
    static void setInstance(AlbumArtService *service);

    /// "http://<host>:<port>" (an IPv6 host in brackets), or empty while no host is set.
    [[nodiscard]] const QString &baseUrl() const { return m_baseUrl; }
    /// Raised by one whenever the address rule changes.
    [[nodiscard]] std::int64_t changes() const { return m_changes; }

    /// Trims `host`; an empty host clears the base. Raises `changes` only when the base differs.
    void configure(const QString &host);
    /// The address of a clip's cover, or empty when there is no source for it.
    [[nodiscard]] QString getImageUrl(const QString &clipId) const;
    [[nodiscard]] bool hasSource() const;

    /// Clip id to cover file; nothing in the product installs one.
    void setLocalCovers(std::optional<std::map<QString, QString>> covers);
    [[nodiscard]] bool hasLocalCovers() const { return m_localCovers.has_value(); }

    /// Clears the base, except while the same address answers with another install (same host).
    void resetForNewHost() override;

signals:
    void changesChanged(qint64 changes);

private:
    void bump();

    HostScope *m_hostScope;
    quint16 m_imagePort;
    QString m_baseUrl;
    std::int64_t m_changes = 0;
    std::optional<std::map<QString, QString>> m_localCovers;
};
