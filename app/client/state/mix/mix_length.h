#pragma once

#include "models/mix/mix_segment.h"

#include <QString>

#include <optional>

/// The tempo-weighted mean seconds per downbeat over the sections of positive finite length; none
/// when there is none, or when one of them has no usable tempo.
[[nodiscard]] std::optional<double> meanSecondsPerDownbeat(const MixSegmentList &sections);
/// "About 1 h 5 min built" and the like; none unless both inputs are positive finite numbers.
[[nodiscard]] std::optional<QString> approximateMixLength(std::optional<double> secondsPerDownbeat,
                                                          std::optional<double> totalDownbeats);
