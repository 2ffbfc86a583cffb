#pragma once

#include "kit/clock.h"
#include "kit/json.h"

#include <QString>

#include <optional>

/// What became of a queued drop.
enum class DropEventKind { Fulfilled, Skipped, Expired };

[[nodiscard]] QString toWire(DropEventKind kind);
/// "fulfilled", "skipped" or "expired"; anything else is absent.
[[nodiscard]] std::optional<DropEventKind> dropEventKindFromWire(std::string_view wire);

/// One "queued_drop_event" push.
struct QueuedDropEvent
{
    QString dropId;
    DropEventKind kind = DropEventKind::Fulfilled;
    std::optional<QString> reason;
    /// When the push arrived, on this computer's clock (not the engine's time).
    WallTime time;

    /// Absent unless `drop_id` and `event_type` are text and `event_type` names a kind.
    [[nodiscard]] static std::optional<QueuedDropEvent> fromJson(const json::object &push, WallTime receivedAt);
    bool operator==(const QueuedDropEvent &) const = default;
};
