/*
 * Gathers what a song panel shows into one header, then derives the fact list and the speech
 * origin from that header alone. Only building the header needs the mix store.
 */
#include "state/mix/song_panel_facts.h"

#include "generated/product_copy.h"
#include "kit/json.h"
#include "models/display_identity.h"
#include "models/library/clip_item.h"
#include "state/mix/mix_store.h"

SongPanelHeaderData songPanelHeaderForClip(const MixStore *mix, const QString &clipId, int section,
                                           const QString &roleLabel, std::optional<double> bpm)
{
    // The entry is null without a store, so each direct read from it below is guarded; the item is
    // built from the clip id either way.
    const json::object *entry = mix ? mix->clipDirectoryEntry(clipId.toStdString()) : nullptr;
    const ClipItem item = ClipItem::fromDirectoryEntry(clipId, entry);
    SongPanelHeaderData header;
    header.title = labelOrPlaceholderWithVersion(item.title(), item.version(), clipId);
    header.artistLine = artistLine(item.artists(), item.artist());
    header.clipId = clipId;
    header.roleLabel = roleLabel;
    header.partLabel = ProductCopy::compsegCardPart(QString::number(section));
    header.bpm = bpm;
    // The directory is asked only when the caller gave no tempo; a given 0 counts as given and is
    // dropped later by `songPanelFacts`.
    if (!header.bpm && entry)
        header.bpm = jsonNumber(*entry, "bpm");
    if (entry) {
        header.musicalKey = jsonQString(*entry, "key").value_or(QString());
        header.camelot = jsonQString(*entry, "camelot").value_or(QString());
    }
    header.isSpeech = item.isSpeech();
    // For songs the source and date stay unset.
    if (header.isSpeech) {
        header.speechSource = item.speechSource();
        header.speechDate = item.speechDate();
    }
    return header;
}

std::vector<std::pair<QString, QString>> songPanelFacts(const SongPanelHeaderData &header)
{
    std::vector<std::pair<QString, QString>> facts;
    if (!header.partLabel.isEmpty())
        facts.emplace_back(QStringLiteral("part"), header.partLabel);
    // Tempos of zero or below are left out. Others get one decimal, so 127.96 reads 128.0.
    if (header.bpm && *header.bpm > 0)
        facts.emplace_back(QStringLiteral("bpm"), ProductCopy::targetBpmValue(QString::number(*header.bpm, 'f', 1)));
    // The Camelot value only accompanies a key; without a key it is not shown.
    if (!header.musicalKey.isEmpty()) {
        facts.emplace_back(QStringLiteral("key"),
                           header.camelot.isEmpty()
                               ? ProductCopy::songPanelKeyValue(header.musicalKey)
                               : ProductCopy::songPanelKeyCamelotValue(header.camelot, header.musicalKey));
    }
    return facts;
}

std::optional<QString> songPanelSpeechOrigin(const SongPanelHeaderData &header)
{
    if (!header.isSpeech)
        return std::nullopt;
    if (header.speechSource && header.speechDate)
        return ProductCopy::songPanelSpeechOriginValue(*header.speechDate, *header.speechSource);
    // With one part known, that part stands alone; with neither, the unset date is returned as the
    // empty result.
    if (header.speechSource)
        return header.speechSource;
    return header.speechDate;
}
