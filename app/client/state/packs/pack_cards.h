#pragma once

#include "kit/clock.h"
#include "state/packs/collections_store.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct CollectionEntry;
struct CollectionManifest;
struct HostCollectionRow;

/// A label chip of a pack: its key (in control keys) and its text.
struct CollectionLabelChip
{
    QString key;
    QString text;
    bool operator==(const CollectionLabelChip &) const = default;
};

/// The chips of the entry's labels, else the manifest's: "With vocals" before "Instrumental only";
/// other labels give none.
[[nodiscard]] std::vector<CollectionLabelChip> collectionLabelChips(const CollectionEntry *entry,
                                                                    const CollectionManifest *manifest);

/// Whole megabytes of `bytes` (1,048,576 each), halves away from zero.
[[nodiscard]] QString collectionMegabytes(std::int64_t bytes);

/// "3 songs, 2 MB".
[[nodiscard]] QString collectionContentsText(std::int64_t trackCount, std::int64_t totalBytes);
/// "1 of 2 MB".
[[nodiscard]] QString collectionProgressText(const CollectionDownloadProgress &progress);

/// The status chip of an account pack.
[[nodiscard]] QString collectionStatusText(CollectionPhase phase, bool upgradeAvailable);

/// What a pack card of the account shows, apart from the download estimate.
struct CollectionCardModel
{
    QString title;
    QString summary;
    QString status;
    bool isNew = false;
    std::optional<QString> contents;
    std::vector<CollectionLabelChip> labels;
    /// Set while downloading with progress.
    std::optional<CollectionDownloadProgress> progress;
    bool withdrawn = false;
    std::optional<QString> failure;
    bool showInstall = false;
    /// "Update" for an installed pack, else "Install".
    QString installText;
    bool showCancel = false;
    bool showSongs = false;
    bool showRemove = false;
    bool removeEnabled = false;
};

/// `slot` may be null (a pack never touched: available); `entry` null for a pack the index does not list.
[[nodiscard]] CollectionCardModel collectionCardModel(const QString &id, const CollectionSlot *slot,
                                                      const CollectionEntry *entry, bool isNew,
                                                      bool upgradeAvailable, WallTime now);

/// What a card of a pack on the host shows.
struct HostCollectionCardModel
{
    QString title;
    QString summary;
    QString status;
    bool installed = false;
    std::optional<QString> contents;
    std::vector<CollectionLabelChip> labels;
    /// The "Play in my mixes" switch, when installed.
    bool showSwitch = false;
    bool switchOn = false;
    bool switchEnabled = false;
    std::optional<CollectionDownloadProgress> progress;
    std::optional<QString> failure;
    bool showInstall = false;
    /// "Install" without a host row, else "Update".
    QString installText;
    bool showSongs = false;
    bool showRemove = false;
    bool removeEnabled = false;
};

/// `row`, `entry` and `slot` may each be null; `failure` is the host store's for the pack.
[[nodiscard]] HostCollectionCardModel hostCollectionCardModel(const QString &id, const HostCollectionRow *row,
                                                              const CollectionEntry *entry,
                                                              const CollectionSlot *slot, bool busy,
                                                              const std::optional<QString> &failure);
