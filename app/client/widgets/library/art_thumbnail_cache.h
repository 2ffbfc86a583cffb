#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

class AlbumArtService;

/// Small album art for painted list rows: one load per address, kept as 34-pixel thumbnails in a
/// bounded memory cache (nothing on disk) that empties when the art's host changes.
class ArtThumbnailCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSide = 34;
    static constexpr int kCapacity = 400;
    /// Loads `address` and calls `done` once with the picture (null when it failed).
    using Fetcher = std::function<void(const QString &address, std::function<void(const QImage &)> done)>;

    /// `fetch` empty: the album art loader.
    explicit ArtThumbnailCache(AlbumArtService *service, Fetcher fetch = {}, int capacity = kCapacity,
                               QObject *parent = nullptr);

    /// The clip's thumbnail, or a null image while it loads or when there is none (asks at most once
    /// per address while the address stays cached).
    [[nodiscard]] QImage thumbnail(const QString &clipId);
    [[nodiscard]] int size() const { return int(m_thumbnails.size()); }
    /// Whether the clip's picture is on its way (nothing is asked).
    [[nodiscard]] bool loading(const QString &clipId) const;
    void clear();

signals:
    void thumbnailReady(const QString &clipId);

private:
    void arrived(const QString &address, const QImage &picture);

    QPointer<AlbumArtService> m_service;
    Fetcher m_fetch;
    /// Address → thumbnail (a null image: the address had no picture).
    QCache<QString, QImage> m_thumbnails;
    /// Address → clips waiting for it.
    QHash<QString, QSet<QString>> m_waiting;
    /// Raised by `clear`, so that a load from before it is dropped.
    int m_generation = 0;
};
