#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>
#include <string_view>

enum class DropLane { Main, Vocal };
enum class DropAnchor { NextDownbeat, NextPhraseEnd, Plus2, Plus4, Plus6 };

/// Exact wire words; anything else is absent.
[[nodiscard]] std::optional<DropLane> dropLaneFromWire(std::string_view wire);
[[nodiscard]] std::optional<DropAnchor> dropAnchorFromWire(std::string_view wire);
/// "DropLane.main" and so on.
[[nodiscard]] QString dropLaneText(DropLane lane);
[[nodiscard]] QString dropAnchorText(DropAnchor anchor);

/// A song the engine queued to drop into the running mix. Only the id is kept; the entry is
/// validated whole.
struct QueuedDrop
{
    QString dropId;

    /// None when a key of `drop_id`, `clip_id`, `lane`, `anchor`, `queued_at_ts_utc` is missing or
    /// not text, or the lane or anchor is no known word.
    [[nodiscard]] static std::optional<QueuedDrop> fromJson(const json::object &entry);
    bool operator==(const QueuedDrop &) const = default;
};
