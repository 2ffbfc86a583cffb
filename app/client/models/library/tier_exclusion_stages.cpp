/*
 * Reads how many songs each tier kept out, together with the set of tiers that were mentioned at
 * all. wireKey supplies the key both for the presence test and for the count, so the two cannot
 * drift apart.
 */
#include "models/library/tier_exclusion_stages.h"

#include "models/library/eligible_wire.h"

namespace {

// A new tier must be listed here as well as in wireKey, or fromWire will not mark it as reported.
constexpr std::array kAllTiers = {TierStageKey::StillPreparing, TierStageKey::MainOnly, TierStageKey::StemFeatures,
                                  TierStageKey::MetadataUnreadable, TierStageKey::LightWithMashableParts};

} // namespace

std::string_view wireKey(TierStageKey key)
{
    switch (key) {
    case TierStageKey::StillPreparing:
        return "still_preparing_excluded";
    case TierStageKey::MainOnly:
        return "main_only_excluded";
    case TierStageKey::StemFeatures:
        return "stem_features_excluded";
    case TierStageKey::MetadataUnreadable:
        return "metadata_unreadable_excluded";
    case TierStageKey::LightWithMashableParts:
        return "light_with_mashable_parts";
    }
    return {};
}

TierExclusionStages TierExclusionStages::fromWire(const json::value &value)
{
    const auto *obj = value.if_object();
    if (!obj)
        return {};
    TierExclusionStages stages;
    for (const auto tier : kAllTiers) {
        // Tests only that the key exists, so a tier whose value is null still counts as reported
        // while its count stays none.
        if (obj->contains(wireKey(tier)))
            stages.reported.insert(tier);
    }
    if (stages.reported.empty())
        return {};
    stages.stillPreparing = readEligibleCount(*obj, wireKey(TierStageKey::StillPreparing));
    stages.mainOnly = readEligibleCount(*obj, wireKey(TierStageKey::MainOnly));
    stages.stemFeatures = readEligibleCount(*obj, wireKey(TierStageKey::StemFeatures));
    stages.metadataUnreadable = readEligibleCount(*obj, wireKey(TierStageKey::MetadataUnreadable));
    stages.lightWithMashableParts = readEligibleCount(*obj, wireKey(TierStageKey::LightWithMashableParts));
    return stages;
}
