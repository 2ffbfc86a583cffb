#pragma once

#include "models/mix/mix_segment.h"

#include <optional>
#include <set>
#include <string>

// What the end column previews: the next section vocal and the next main song that are not yet on
// screen, leaving out songs already heard in the window or at the playhead.

/// A section vocal beyond the window.
struct OffscreenSectionTarget
{
    std::string clipId;
    int compsegIndex = 0;
    double startDownbeat = 0;
    std::optional<std::string> segrefId;
    bool operator==(const OffscreenSectionTarget &) const = default;
};

/// Songs audible in [start, end] (ends inclusive) or at the playhead.
[[nodiscard]] std::set<std::string> occupiedClipIds(const MixSegmentList &segments, double playhead, double start,
                                                    double end);
[[nodiscard]] std::optional<OffscreenSectionTarget> nextOffscreenSectionClip(const MixSegmentList &segments,
                                                                             double playhead, double start, double end);
[[nodiscard]] MixSegmentPtr nextOffscreenMainTransition(const MixSegmentList &segments, double playhead, double start,
                                                        double end);
/// Both previews at once (the songs on screen gathered once: the column is picked every frame).
struct EndColumnPicks
{
    std::optional<OffscreenSectionTarget> section;
    MixSegmentPtr main;
};
[[nodiscard]] EndColumnPicks pickEndColumn(const MixSegmentList &segments, double playhead, double start, double end);
/// The song a main segment brings: a transition's incoming song, else its instrumental.
[[nodiscard]] const std::string &mainSongOf(const MixSegmentView &segment);
/// Whether the segment reference is the first of its section's section vocals (none always is).
[[nodiscard]] bool isFirstSectionUnit(const MixSegmentList &segments, int compsegIndex,
                                      const std::optional<std::string> &segrefId);
