/*
 * Turns the playlist store's selections into the texts of the mix source card and words the notice
 * after a lane write. For each lane a running rebuild comes first, then the loading text, then the
 * selection itself through mixSourceSlotValue. The functions keep no state, so the card has to be
 * computed again when the store changes.
 */
#include "state/library/mix_source_values.h"

#include "generated/product_copy.h"
#include "state/library/playlist_store.h"

QString mixSourceSlotValue(const QStringList &names, std::optional<std::int64_t> songCount,
                           const std::function<QString(const QString &)> &nameOf)
{
    // No names means no restriction. A single name goes through nameOf when one is given and is
    // shown raw otherwise; two or more give only their number.
    QString base;
    if (names.isEmpty())
        base = QStringLiteral("Everything");
    else if (names.size() == 1)
        base = nameOf ? nameOf(names.front()) : names.front();
    else
        base = ProductCopy::mixSourcePlaylistCount(QString::number(names.size()));
    if (!songCount)
        return base;
    const QString count = QString::number(*songCount);
    // Only exactly 1 takes the singular wording, so 0 songs uses the plural.
    return *songCount == 1 ? ProductCopy::mixSourceSongCountSingle(base, count)
                           : ProductCopy::mixSourceSongCountPlural(base, count);
}

MixSourceCardValues mixSourceCardValues(const PlaylistStore &store, bool expertMode)
{
    const auto nameOf = [&store](const QString &name) { return store.displayName(name); };
    const QString loading = QStringLiteral("Loading…");
    const std::optional<QString> mainRebuild = store.rebuildLabelFor(QStringLiteral("main"));
    const std::optional<QString> vocalsRebuild = store.rebuildLabelFor(QStringLiteral("vocals"));
    MixSourceCardValues v;
    v.mainRebuilding = mainRebuild.has_value();
    v.vocalsRebuilding = vocalsRebuild.has_value();
    if (mainRebuild)
        v.mainValue = *mainRebuild;
    else if (store.loaded())
        v.mainValue = mixSourceSlotValue(store.mainSelection(), store.selectionClipCount(store.mainSelection()), nameOf);
    else
        v.mainValue = loading;
    // Read even before the store has loaded, because showVocals below depends on it.
    const bool matches = store.vocalsLaneMatchesMain();
    if (vocalsRebuild)
        v.vocalsValue = *vocalsRebuild;
    else if (!store.loaded())
        v.vocalsValue = loading;
    else if (matches)
        v.vocalsValue = QStringLiteral("Same as main");
    else
        v.vocalsValue =
            mixSourceSlotValue(store.vocalsSelection(), store.selectionClipCount(store.vocalsSelection()), nameOf);
    // Outside expert mode the vocals slot appears when its selection differs from main or while it
    // rebuilds: with matching lanes and a vocals rebuild running it is shown, so the rebuild label
    // is not lost.
    v.showVocals = expertMode || !matches || v.vocalsRebuilding;
    return v;
}

MixSourceApplyNotice mixSourceApplyNotice(bool outcomeUnknown, const std::optional<QString> &failure)
{
    // An unknown outcome wins over a given failure, since the write may still take effect.
    if (outcomeUnknown)
        return {QStringLiteral("Checking with the host…"), QStringLiteral("mix-source-apply-checking")};
    return {ProductCopy::mixSourceApplyFailed(failure.value_or(QStringLiteral("Try again."))).trimmed(),
            QStringLiteral("mix-source-apply-failed")};
}
