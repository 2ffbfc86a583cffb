/*
 * Turns clip ids into small square pictures: thumbnail answers from the cache or starts a load,
 * and arrived stores the result and signals the clips that waited. Clips are grouped by address,
 * so those sharing one share a single load. clear empties both tables and raises the generation,
 * which cuts off loads still running.
 */
#include "widgets/library/art_thumbnail_cache.h"

#include "services/library/album_art_service.h"
#include "widgets/album_art_image.h"

namespace {

void fetchWithLoader(QObject *owner, const QString &address, std::function<void(const QImage &)> done)
{
    auto *fetch = new AlbumArtFetch(owner);
    QObject::connect(fetch, &AlbumArtFetch::finished, owner, [fetch, done = std::move(done)](const QImage &picture) {
        // The fetch is still emitting here, so it is deleted later.
        fetch->deleteLater();
        done(picture);
    });
    fetch->start(address);
}

} // namespace

// Entries are inserted at the default cost of 1, so the capacity counts pictures, not bytes.
ArtThumbnailCache::ArtThumbnailCache(AlbumArtService *service, Fetcher fetch, int capacity, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_fetch(std::move(fetch))
    , m_thumbnails(capacity)
{
    if (!m_fetch)
        m_fetch = [this](const QString &address, std::function<void(const QImage &)> done) {
            fetchWithLoader(this, address, std::move(done));
        };
    if (m_service)
        connect(m_service, &AlbumArtService::changesChanged, this, &ArtThumbnailCache::clear);
}

void ArtThumbnailCache::clear()
{
    ++m_generation;
    m_thumbnails.clear();
    m_waiting.clear();
}

QImage ArtThumbnailCache::thumbnail(const QString &clipId)
{
    const QString address = m_service ? m_service->getImageUrl(clipId) : QString();
    if (address.isEmpty())
        return {};
    if (const QImage *cached = m_thumbnails.object(address))
        return *cached;
    const bool loading = m_waiting.contains(address);
    // The indexing creates the entry, so loading is read before it. The clip is registered before
    // the fetch, so a fetcher that answers at once still finds it waiting.
    m_waiting[address].insert(clipId);
    if (!loading) {
        QPointer<ArtThumbnailCache> self(this);
        const int generation = m_generation;
        m_fetch(address, [self, generation, address](const QImage &picture) {
            if (self && self->m_generation == generation)
                self->arrived(address, picture);
        });
    }
    return {};
}

bool ArtThumbnailCache::loading(const QString &clipId) const
{
    const QString address = m_service ? m_service->getImageUrl(clipId) : QString();
    return !address.isEmpty() && m_waiting.contains(address);
}

void ArtThumbnailCache::arrived(const QString &address, const QImage &picture)
{
    QImage thumb;
    if (!picture.isNull()) {
        // Cover the square, cut from the middle.
        const QImage scaled = picture.scaled(kSide, kSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // A 200×100 picture is scaled to 68×34 and cut from x = 17.
        thumb = scaled.copy((scaled.width() - kSide) / 2, (scaled.height() - kSide) / 2, kSide, kSide);
    }
    // A failed load is stored as a null image, so the address is not asked again while it stays
    // cached.
    m_thumbnails.insert(address, new QImage(thumb));
    // Taken out before the signals, so a slot that calls loading sees the load as finished.
    const QSet<QString> clips = m_waiting.take(address);
    for (const QString &clipId : clips)
        emit thumbnailReady(clipId);
}
