/*
 * Supplies the piano roll with album pictures and processing statuses, and builds a roll wired to
 * both. A paint asks for a picture by clip; a miss starts a fetch and hands back an empty image,
 * and the later arrival signals the roll to paint again. Lookup, arrival, address changes and
 * eviction share one entry map, where an entry dropped while its fetch runs has that fetch
 * aborted. Statuses are read from the store on each call and not kept here.
 */
#include "widgets/roll/roll_sources.h"

#include "main/app_stores.h"
#include "services/library/album_art_service.h"
#include "state/library/catalog_processing_store.h"
#include "widgets/album_art_image.h"
#include "widgets/roll/piano_roll.h"

#include <algorithm>

AlbumArtRollPictures::AlbumArtRollPictures(AlbumArtService *service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    if (service)
        connect(service, &AlbumArtService::changesChanged, this, &AlbumArtRollPictures::forgetChangedAddresses);
}

AlbumArtRollPictures::~AlbumArtRollPictures() = default;

QString AlbumArtRollPictures::imageUrl(const std::string &clipId) const
{
    return m_service && !clipId.empty() ? m_service->getImageUrl(QString::fromStdString(clipId)) : QString();
}

QImage AlbumArtRollPictures::picture(const std::string &clipId) const
{
    const QString address = imageUrl(clipId);
    if (address.isEmpty())
        return {};
    // An entry answers even while its picture is loading or came back null, so repeated paints do
    // not start a second fetch for the clip.
    auto found = m_entries.find(clipId);
    if (found != m_entries.end()) {
        found->second.used = ++m_uses;
        return found->second.image;
    }
    // Painting asks; the load runs on and the roll paints again when it arrives.
    auto *self = const_cast<AlbumArtRollPictures *>(this);
    auto *fetch = new AlbumArtFetch(self);
    // The entry is stored before start(), because arrived() ignores an answer whose clip has no
    // entry.
    m_entries[clipId] = Entry{address, {}, fetch, ++m_uses};
    connect(fetch, &AlbumArtFetch::finished, self,
            [self, clipId, address](const QImage &image) { self->arrived(clipId, address, image); });
    fetch->start(address);
    // The new entry carries the highest use number, so with 97 entries the one asked for longest
    // ago goes, not this one.
    evict();
    return m_entries.count(clipId) ? m_entries.at(clipId).image : QImage();
}

int AlbumArtRollPictures::loading() const
{
    return static_cast<int>(
        std::count_if(m_entries.cbegin(), m_entries.cend(), [](const auto &e) { return e.second.fetch != nullptr; }));
}

void AlbumArtRollPictures::arrived(const std::string &clipId, const QString &address, const QImage &image)
{
    auto found = m_entries.find(clipId);
    // A late answer for a dropped clip or a former address ends here and cannot replace the
    // present picture.
    if (found == m_entries.end() || found->second.address != address)
        return;
    Entry &entry = found->second;
    if (entry.fetch) {
        // This runs inside the fetch's own finished signal, so deletion must wait until the emit
        // has returned.
        entry.fetch->deleteLater();
        entry.fetch = nullptr;
    }
    // The longer side becomes 512 and the shape is kept: 1024 by 512 turns into 512 by 256.
    entry.image = image.width() > kMaxSide || image.height() > kMaxSide
                      ? image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                      : image;
    if (!entry.image.isNull())
        emit pictureArrived();
}

void AlbumArtRollPictures::forgetChangedAddresses()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.address != imageUrl(it->first)) {
            if (it->second.fetch) {
                it->second.fetch->abort();
                it->second.fetch->deleteLater();
            }
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    emit addressesChanged();
}

void AlbumArtRollPictures::evict() const
{
    while (m_entries.size() > kKept) {
        auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                       [](const auto &a, const auto &b) { return a.second.used < b.second.used; });
        if (oldest->second.fetch) {
            oldest->second.fetch->abort();
            oldest->second.fetch->deleteLater();
        }
        m_entries.erase(oldest);
    }
}

// The store is held by reference, so it must outlive this object.
CatalogRollProcessing::CatalogRollProcessing(const CatalogProcessingStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{}

std::optional<QString> CatalogRollProcessing::statusFor(const std::string &clipId) const
{
    return m_store.statusFor(QString::fromStdString(clipId));
}

std::optional<ClipProcessingFailure> CatalogRollProcessing::failureFor(const std::string &clipId) const
{
    return m_store.failureFor(QString::fromStdString(clipId));
}

std::optional<QString> CatalogRollProcessing::batchPhase() const
{
    return m_store.state().phase;
}

std::optional<int> CatalogRollProcessing::phaseIndex() const
{
    return m_store.state().phaseIndex;
}

std::optional<int> CatalogRollProcessing::phaseTotal() const
{
    return m_store.state().phaseTotal;
}

PianoRoll *makeLiveRoll(const AppStores &stores, PianoRollInputs inputs, QWidget *parent)
{
    // The sources are made before the roll reads them and handed to it as its children.
    auto pictures = std::make_unique<AlbumArtRollPictures>(stores.albumArt);
    std::unique_ptr<CatalogRollProcessing> processing;
    if (stores.catalogProcessing)
        processing = std::make_unique<CatalogRollProcessing>(*stores.catalogProcessing);
    // The roll gets plain pointers while the unique_ptrs still own the sources, so a throw in its
    // constructor frees them.
    inputs.pictures = pictures.get();
    inputs.processing = processing.get();
    auto *roll = new PianoRoll(std::move(inputs), parent);
    pictures->setParent(roll);
    QObject::connect(pictures.get(), &AlbumArtRollPictures::pictureArrived, roll, [roll] { roll->update(); });
    QObject::connect(pictures.get(), &AlbumArtRollPictures::addressesChanged, roll, &PianoRoll::sourcesChanged);
    // Released only once the roll is the parent; keeping both owners would delete the source
    // twice.
    pictures.release();
    if (processing) {
        processing->setParent(roll);
        QObject::connect(stores.catalogProcessing, &CatalogProcessingStore::changed, roll, &PianoRoll::sourcesChanged);
        processing.release();
    }
    return roll;
}
