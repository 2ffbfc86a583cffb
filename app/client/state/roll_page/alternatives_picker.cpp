/*
 * Maps one JSON entry of an alternatives reply to an item for the panel, giving each missing or
 * mistyped field a fallback so that one poor entry still yields a usable row.
 */
#include "state/roll_page/alternatives_picker.h"

#include "models/library/clip_ids.h"
#include "models/mix/mix_segment.h"
#include "state/mix/inspector_text.h"

#include <cmath>

AlternativeItem alternativeItemFromEntry(const json::object &entry)
{
    AlternativeItem item;
    // The finite check comes first because converting NaN or infinity to int is undefined; a rank
    // of 2.9 becomes 2, and without a usable rank it stays 0.
    if (const auto rank = jsonNumber(entry, "rank"); rank && std::isfinite(*rank))
        item.rank = static_cast<int>(std::trunc(*rank));
    item.rejected = jsonBool(entry, "rejected").value_or(false);
    const bool sameClip = jsonString(entry, "kind") == std::optional<std::string_view>("same_clip_next_segment");
    // Rejection outranks the same-song case, here and in nextBestSameSong, so a rejected next
    // segment of the same song is titled "Rejected".
    item.title = item.rejected ? QStringLiteral("Rejected")
                 : sameClip    ? QStringLiteral("Next best, same song")
                               : QStringLiteral("Alternative");
    item.clipId = jsonQString(entry, "clip_id");
    if (const auto index = jsonNumber(entry, "segment_index"); index && std::isfinite(*index))
        item.segmentIndex = static_cast<int>(std::trunc(*index));
    // An empty preview label counts as missing.
    if (const auto label = jsonQString(entry, "preview_label"); label && !label->isEmpty())
        item.label = *label;
    else
        item.label = clipLabelOrPlaceholder(QString(), item.clipId.value_or(QString())) + QLatin1Char('#')
                     + QString::number(item.segmentIndex.value_or(0));
    item.score = jsonNumber(entry, "score").value_or(0);
    item.nextBestSameSong = sameClip && !item.rejected;
    item.disabledReason = vocalAlternativeDisabledReason(entry);
    item.disabled = item.disabledReason.has_value();
    item.useAlternate = jsonBool(entry, "use_alternate");
    item.gridId = gridIdFromWireOrNull(entry);
    item.alignment = jsonQString(entry, "alignment");
    return item;
}
