/*
 * Turns pack state into the texts and flags a card shows. One builder serves the account's packs,
 * from a slot and an index entry; the other serves packs on the host, from a host row together
 * with the same two. Both choose titles with textOr and share the size and label helpers. Nothing
 * is kept between calls, and missing inputs are normal: each leads to a fallback or hides a part
 * of the card.
 */
#include "state/packs/pack_cards.h"

#include "generated/product_copy.h"
#include "models/packs/collection_manifest.h"
#include "models/packs/collections_index.h"
#include "models/packs/host_collection_row.h"

#include <cmath>

namespace {

QString textOr(const QString &first, const QString &second, const QString &last)
{
    if (!first.isEmpty())
        return first;
    return second.isEmpty() ? last : second;
}

} // namespace

std::vector<CollectionLabelChip> collectionLabelChips(const CollectionEntry *entry, const CollectionManifest *manifest)
{
    // An entry decides alone, even with no labels: the manifest is consulted only when there is no
    // entry.
    const QStringList labels = entry ? entry->labels : manifest ? manifest->labels : QStringList();
    std::vector<CollectionLabelChip> chips;
    if (labels.contains(QStringLiteral("with-vocals")))
        chips.push_back({QStringLiteral("vocals"), QStringLiteral("With vocals")});
    if (labels.contains(QStringLiteral("instrumental-only")))
        chips.push_back({QStringLiteral("instrumental"), QStringLiteral("Instrumental only")});
    return chips;
}

QString collectionMegabytes(std::int64_t bytes)
{
    // 1,572,864 bytes are 1.5 and give "2"; 500,000 bytes are about 0.48 and give "0".
    return QString::number(static_cast<std::int64_t>(std::round(static_cast<double>(bytes) / 1'048'576.0)));
}

QString collectionContentsText(std::int64_t trackCount, std::int64_t totalBytes)
{
    // Clamped before the narrowing to int: -1 becomes 0, and a count above 2,147,483,647 becomes
    // that number.
    const int count = static_cast<int>(std::clamp<std::int64_t>(trackCount, 0, INT32_MAX));
    return ProductCopy::demoCollectionsContents(count, collectionMegabytes(totalBytes));
}

QString collectionProgressText(const CollectionDownloadProgress &progress)
{
    return ProductCopy::demoCollectionsDownloadProgress(collectionMegabytes(progress.received),
                                                        collectionMegabytes(progress.total));
}

QString collectionStatusText(CollectionPhase phase, bool upgradeAvailable)
{
    // No default case, so a compiler can warn when a phase is added without a text.
    // upgradeAvailable matters for Installed only.
    switch (phase) {
    case CollectionPhase::Available:
        return QStringLiteral("Not installed");
    case CollectionPhase::Downloading:
        return QStringLiteral("Downloading");
    case CollectionPhase::Installing:
        return QStringLiteral("Installing");
    case CollectionPhase::Installed:
        return upgradeAvailable ? QStringLiteral("Update available") : QStringLiteral("Installed");
    case CollectionPhase::Removing:
        return QStringLiteral("Removing");
    case CollectionPhase::Failed:
        return QStringLiteral("Failed");
    }
    return {};
}

CollectionCardModel collectionCardModel(const QString &id, const CollectionSlot *slot, const CollectionEntry *entry,
                                        bool isNew, bool upgradeAvailable, WallTime now)
{
    // A default slot replaces a null one, so the code below needs no null checks on it.
    CollectionSlot empty;
    empty.id = id;
    const CollectionSlot &s = slot ? *slot : empty;
    const CollectionManifest *manifest = s.manifest ? &*s.manifest : nullptr;
    const bool installed = s.phase == CollectionPhase::Installed;
    const bool downloading = s.phase == CollectionPhase::Downloading;

    CollectionCardModel m;
    m.title = textOr(entry ? entry->title : QString(), manifest ? manifest->title : QString(), id);
    m.summary = textOr(entry ? entry->summary : QString(), manifest ? manifest->summary : QString(), QString());
    m.status = collectionStatusText(s.phase, upgradeAvailable);
    m.isNew = isNew;
    // The size is that of the index's current version, which for an installed pack with an update
    // is the version on offer.
    if (entry) {
        if (const auto *row = entry->versionRow(entry->currentVersion))
            m.contents = collectionContentsText(row->trackCount, row->totalBytes);
    }
    m.labels = collectionLabelChips(entry, manifest);
    if (downloading && s.progress)
        m.progress = s.progress;
    m.withdrawn = s.withdrawnRemoved;
    m.failure = s.failure;
    // An installed pack gets the button only for an update, and a retired entry gets neither
    // install nor update. A failed pack that is not busy can show both this and Remove.
    m.showInstall = entry && !entry->isRetired(now) && !s.isBusy() && (!installed || upgradeAvailable);
    m.installText = installed ? QStringLiteral("Update") : QStringLiteral("Install");
    m.showCancel = downloading;
    m.showSongs = manifest != nullptr;
    m.showRemove = installed || s.phase == CollectionPhase::Failed;
    m.removeEnabled = !s.isBusy();
    return m;
}

HostCollectionCardModel hostCollectionCardModel(const QString &id, const HostCollectionRow *row,
                                                const CollectionEntry *entry, const CollectionSlot *slot, bool busy,
                                                const std::optional<QString> &failure)
{
    // Without a slot the phase is Available, so a phase of Downloading further down implies that
    // slot is not null.
    const CollectionPhase phase = slot ? slot->phase : CollectionPhase::Available;
    const bool installed = row && row->state == QStringLiteral("installed");
    // A row without a version never counts as behind the index.
    const bool upgrade = installed && entry && row->version && *row->version < entry->currentVersion;

    HostCollectionCardModel m;
    m.title = textOr(entry ? entry->title : QString(), row ? row->title : QString(), id);
    m.summary = entry ? entry->summary : QString();
    m.installed = installed;
    // Work under way in the account's slot goes before the row's state: an installed pack that is
    // being updated reads "Downloading". Next, a missing row gives "Failed" or "Not installed" by
    // phase, and a row in a state other than installed reads "Failed". With the row at version 3
    // and the index at 4 the text is "Update available".
    if (phase == CollectionPhase::Downloading)
        m.status = QStringLiteral("Downloading");
    else if (phase == CollectionPhase::Installing)
        m.status = QStringLiteral("Installing");
    else if (phase == CollectionPhase::Removing)
        m.status = QStringLiteral("Removing");
    else if (!row)
        m.status = phase == CollectionPhase::Failed ? QStringLiteral("Failed") : QStringLiteral("Not installed");
    else if (!installed)
        m.status = QStringLiteral("Failed");
    else
        m.status = upgrade ? QStringLiteral("Update available") : QStringLiteral("Installed");

    // The size on offer is shown only until the pack is installed.
    if (entry && !installed) {
        if (const auto *version = entry->versionRow(entry->currentVersion))
            m.contents = collectionContentsText(version->trackCount, version->totalBytes);
    }
    // Declared outside the branch because the songs flag below reads it too. With a row, the
    // labels come from what the host holds, even if the index entry differs.
    std::optional<CollectionManifest> manifest;
    if (row) {
        manifest = row->toManifest();
        m.labels = collectionLabelChips(nullptr, &*manifest);
    } else {
        m.labels = collectionLabelChips(entry, nullptr);
    }
    m.showSwitch = installed;
    m.switchOn = installed && row->enabled;
    m.switchEnabled = !busy;
    if (phase == CollectionPhase::Downloading && slot->progress)
        m.progress = slot->progress;
    // The host store's failure goes before the one in the account's slot.
    m.failure = failure ? failure : slot ? slot->failure : std::nullopt;
    // Offered for a pack without a row or one behind the index. A row that is not installed never
    // counts as an upgrade, so it offers Remove but no install.
    m.showInstall = entry && !busy && (!row || upgrade);
    m.installText = row ? QStringLiteral("Update") : QStringLiteral("Install");
    m.showSongs = manifest && !manifest->tracks.empty();
    m.showRemove = row != nullptr;
    m.removeEnabled = !busy;
    return m;
}
