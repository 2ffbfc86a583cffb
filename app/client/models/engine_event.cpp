/*
 * Gives engine events their wire names and their lines in the recent-activity list. One table
 * holds both texts, and the lookups in either direction scan it, so a kind's name and wording stay
 * together.
 */
#include "models/engine_event.h"

#include "generated/product_copy.h"
#include "kit/log/iso_time.h"

namespace {

struct KindEntry
{
    EngineEventKind kind;
    const char *wire;
    const char *activity;
};

// Every kind needs a row. Order matters only for the first one, which entryFor also uses as its
// fallback.
constexpr KindEntry kKinds[] = {
    {EngineEventKind::QueuedDropFulfilled, "queued_drop_fulfilled", "Queued drop played"},
    {EngineEventKind::QueuedDropSkipped, "queued_drop_skipped", "Queued drop skipped"},
    {EngineEventKind::QueuedDropExpired, "queued_drop_expired", "Queued drop expired"},
    {EngineEventKind::MashupVeto, "mashup_veto", "Mashup rejected"},
    {EngineEventKind::MashupSaveOverride, "mashup_save_override", "Mashup kept"},
    {EngineEventKind::SaveRecording, "save_recording", "Recording saved"},
    {EngineEventKind::ActionUnacked, "action_unacked", "Tap got no reply"},
    {EngineEventKind::ActionLate, "action_late", "Tap reply was slow"},
};

const KindEntry &entryFor(EngineEventKind kind)
{
    for (const auto &entry : kKinds)
        if (entry.kind == kind)
            return entry;
    // Keeps the returned reference valid for a value without a row; such a value would take on the
    // texts of the first kind.
    return kKinds[0];
}

} // namespace

QString toWire(EngineEventKind kind)
{
    return QLatin1String(entryFor(kind).wire);
}

std::optional<EngineEventKind> engineEventKindFromWire(QStringView wire)
{
    for (const auto &entry : kKinds)
        if (wire == QLatin1String(entry.wire))
            return entry.kind;
    return std::nullopt;
}

std::optional<QString> EngineEvent::activityLine() const
{
    // Tested before the kind, so the marker stays out of the list whichever kind carries it.
    if (summary == QLatin1String(kTapAckTelemetrySuppressed))
        return std::nullopt;
    // Only a saved recording puts its summary into the line; without a file name it gets the
    // table's plain "Recording saved".
    if (kind == EngineEventKind::SaveRecording && !summary.isEmpty())
        return ProductCopy::engineEventRecordingSavedNamed(summary);
    return QString::fromUtf8(entryFor(kind).activity);
}

QString EngineEvent::toString() const
{
    return QStringLiteral("EngineEvent(") + toWire(kind) + QStringLiteral(", ") + formatIsoUtc(timestamp)
           + QStringLiteral(", summary=") + summary + QStringLiteral(", detail=")
           + detail.value_or(QStringLiteral("null")) + QLatin1Char(')');
}
