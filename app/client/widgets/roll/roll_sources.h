#pragma once

#include "widgets/roll/roll_layers.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class AlbumArtFetch;
class AlbumArtService;
class CatalogProcessingStore;
class PianoRoll;
struct AppStores;
struct PianoRollInputs;
class QWidget;

/// The roll's pictures from the album art service: each clip's address as the service gives it and,
/// once loaded, its picture. A picture loads when it is first asked for; the most recently asked ones
/// are kept, scaled down to at most `kMaxSide` pixels a side. A failed load is not retried until the
/// clip's address changes.
class AlbumArtRollPictures : public QObject, public RollPictureSource
{
    Q_OBJECT
public:
    static constexpr int kMaxSide = 512;
    static constexpr std::size_t kKept = 96;

    /// `service` may be null: then no clip has art.
    explicit AlbumArtRollPictures(AlbumArtService *service, QObject *parent = nullptr);
    ~AlbumArtRollPictures() override;

    [[nodiscard]] QString imageUrl(const std::string &clipId) const override;
    [[nodiscard]] QImage picture(const std::string &clipId) const override;
    /// Loads under way (for tests).
    [[nodiscard]] int loading() const;

signals:
    /// A picture arrived: paint again.
    void pictureArrived();
    /// The service's addresses changed: build again.
    void addressesChanged();

private:
    struct Entry
    {
        QString address;
        QImage image;
        AlbumArtFetch *fetch = nullptr;
        std::uint64_t used = 0;
    };
    void arrived(const std::string &clipId, const QString &address, const QImage &image);
    void forgetChangedAddresses();
    void evict() const;

    QPointer<AlbumArtService> m_service;
    mutable std::map<std::string, Entry> m_entries;
    mutable std::uint64_t m_uses = 0;
};

/// The roll's processing chips from the catalog processing store.
class CatalogRollProcessing : public QObject, public RollProcessingSource
{
    Q_OBJECT
public:
    explicit CatalogRollProcessing(const CatalogProcessingStore &store, QObject *parent = nullptr);

    [[nodiscard]] std::optional<QString> statusFor(const std::string &clipId) const override;
    [[nodiscard]] std::optional<ClipProcessingFailure> failureFor(const std::string &clipId) const override;
    [[nodiscard]] std::optional<QString> batchPhase() const override;
    [[nodiscard]] std::optional<int> phaseIndex() const override;
    [[nodiscard]] std::optional<int> phaseTotal() const override;

private:
    const CatalogProcessingStore &m_store;
};

/// The live roll with its pictures from the album art service and its chips from the processing
/// store of `stores` (each when there); the sources live as long as the roll and it follows them.
[[nodiscard]] PianoRoll *makeLiveRoll(const AppStores &stores, PianoRollInputs inputs, QWidget *parent = nullptr);
