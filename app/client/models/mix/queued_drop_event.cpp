/*
 * Reads a pushed drop outcome into a record stamped with the caller's arrival time, and maps its
 * kind to and from the wire word.
 */
#include "models/mix/queued_drop_event.h"

QString toWire(DropEventKind kind)
{
    switch (kind) {
    case DropEventKind::Fulfilled:
        return QStringLiteral("fulfilled");
    case DropEventKind::Skipped:
        return QStringLiteral("skipped");
    case DropEventKind::Expired:
        return QStringLiteral("expired");
    }
    // Reached only by a value outside the three enumerators, which then reads as "fulfilled".
    return QStringLiteral("fulfilled");
}

std::optional<DropEventKind> dropEventKindFromWire(std::string_view wire)
{
    if (wire == "fulfilled")
        return DropEventKind::Fulfilled;
    if (wire == "skipped")
        return DropEventKind::Skipped;
    if (wire == "expired")
        return DropEventKind::Expired;
    return std::nullopt;
}

std::optional<QueuedDropEvent> QueuedDropEvent::fromJson(const json::object &push, WallTime receivedAt)
{
    const auto dropId = jsonQString(push, "drop_id");
    const auto eventType = jsonString(push, "event_type");
    if (!dropId || !eventType)
        return std::nullopt;
    const auto kind = dropEventKindFromWire(*eventType);
    if (!kind)
        return std::nullopt;
    // A missing reason does not reject the push; only the id and the kind are required.
    return QueuedDropEvent{*dropId, *kind, jsonQString(push, "reason"), receivedAt};
}
