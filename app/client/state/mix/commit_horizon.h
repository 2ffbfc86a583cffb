#pragma once

#include "models/mix/mix_segment.h"

#include <QString>

#include <optional>

/// How far ahead the mix is already decided: the sections after the current one and the seconds to
/// the end of the known timeline, or why that cannot be told. Exactly one of seconds and reason is set.
struct CommitHorizon
{
    std::optional<int> sectionsAhead;
    std::optional<double> seconds;
    std::optional<QString> reason;

    [[nodiscard]] static CommitHorizon fromTimeline(bool positionArrived, const MixSegmentList &sections,
                                                    double playhead);
    /// "45s", "2m 5s"; "unknown" for none. Whole seconds, halves away from zero.
    [[nodiscard]] static QString formatSeconds(std::optional<double> seconds);

    bool operator==(const CommitHorizon &) const = default;
};
