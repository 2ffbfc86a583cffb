#pragma once

#include "kit/json.h"

#include <array>
#include <optional>
#include <set>
#include <string_view>

/// The tiers that keep songs out of the vocals lane, each with its key in the `eligible` block.
enum class TierStageKey { StillPreparing, MainOnly, StemFeatures, MetadataUnreadable, LightWithMashableParts };

[[nodiscard]] std::string_view wireKey(TierStageKey key);

/// Per-tier counts of songs kept out of the vocals lane, and which tiers the host reported at all
/// (a reported tier may still carry null).
struct TierExclusionStages
{
    std::optional<int> stillPreparing;
    std::optional<int> mainOnly;
    std::optional<int> stemFeatures;
    std::optional<int> metadataUnreadable;
    std::optional<int> lightWithMashableParts;
    std::set<TierStageKey> reported;

    [[nodiscard]] bool reports(TierStageKey key) const { return reported.count(key) != 0; }

    /// Empty unless `value` is a map with at least one tier key. Throws `PoolWireException` for a
    /// count that is not a whole number or null.
    [[nodiscard]] static TierExclusionStages fromWire(const json::value &value);

    bool operator==(const TierExclusionStages &) const = default;
};
