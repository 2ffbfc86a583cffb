#pragma once

#include "kit/json.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What the roll hands the alternatives panel: the vocal it is open for and the ranked alternatives
// the engine offered for it.

/// The vocal the panel is open for.
struct AlternativesTarget
{
    int compsegIndex = 0;
    QString kind = QStringLiteral("vocal");
    int segmentrefIndex = 0;
    std::optional<QString> segrefId;
    QString label;
    bool operator==(const AlternativesTarget &) const = default;
};

/// One offered alternative; reject and restore are offered only when the entry names its clip and
/// segment.
struct AlternativeItem
{
    int rank = 0;
    QString title;
    QString label;
    double score = 0;
    bool nextBestSameSong = false;
    bool disabled = false;
    std::optional<QString> disabledReason;
    std::optional<QString> clipId;
    std::optional<int> segmentIndex;
    std::optional<bool> useAlternate;
    std::optional<int> gridId;
    std::optional<QString> alignment;
    bool rejected = false;
    std::function<void()> reject;
    std::function<void()> restore;
};

/// One entry of a "get_segmentref_alternatives" reply; the actions are the caller's to attach.
[[nodiscard]] AlternativeItem alternativeItemFromEntry(const json::object &entry);

/// The panel's state as the roll keeps it.
struct RollPickerState
{
    std::optional<AlternativesTarget> target;
    std::optional<QString> clipId;
    QString lane;
    std::vector<AlternativeItem> items;
    bool loading = false;
    std::optional<QString> error;
    int generation = 0;
};
