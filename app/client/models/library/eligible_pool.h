#pragma once

#include "models/library/eligible_residency.h"
#include "models/library/tier_exclusion_stages.h"
#include "models/mix/mix_status_records.h"

#include <QString>

#include <optional>
#include <vector>

enum class PoolStageId {
    Catalog,
    MixReady,
    InActivePlaylists,
    Hidden,
    ResidentNow,
    InstrumentalOnly,
    StillPreparing,
    MainOnly,
    StemFeatures,
    MetadataUnreadable,
};
enum class PoolStageLane { Catalog, Main, Vocal };
/// Songs that remain at a step, or songs taken out at it.
enum class PoolStageKind { Remainder, Excluded };

/// "PoolStageId.catalog" and so on: how error texts name a stage.
[[nodiscard]] QString poolStageIdText(PoolStageId id);

/// One counted step of the eligible pool. It carries a count or a sentence saying why the count is
/// not known, never both and never neither: a blank on this surface would be unexplained.
class PoolStage
{
public:
    /// Throws `std::invalid_argument` unless exactly one of `count` and a non-empty `unknownReason`
    /// is given.
    PoolStage(PoolStageId id, QString title, QString body, std::optional<int> count, PoolStageLane lane,
              std::optional<QString> unknownReason = std::nullopt, std::optional<QString> note = std::nullopt,
              PoolStageKind kind = PoolStageKind::Remainder);

    PoolStageId id;
    QString title;
    QString body;
    std::optional<int> count;
    PoolStageLane lane;
    std::optional<QString> unknownReason;
    std::optional<QString> note;
    PoolStageKind kind;

    bool operator==(const PoolStage &) const = default;
};

/// The ten stages from the library's songs to those the running mix can pick next.
struct EligiblePoolChain
{
    std::vector<PoolStage> stages;

    /// The first stage with `id`, or null.
    [[nodiscard]] const PoolStage *stage(PoolStageId id) const;
    /// The count of the ready-to-play-next stage.
    [[nodiscard]] std::optional<int> eligibleNow() const;
};

/// What the chain is built from; the counts the sheet does not know stay empty.
struct EligiblePoolFacts
{
    std::optional<int> catalogCount;
    std::optional<int> mixReadyCount;
    PoolCollectionStatus mainPool;
    PoolCollectionStatus vocalsPool;
    EligibleResidency residency;
    TierExclusionStages tiers;
    /// Why the last refresh failed, if it did.
    std::optional<QString> failure;
};

[[nodiscard]] EligiblePoolChain buildEligiblePoolChain(const EligiblePoolFacts &facts);
