#pragma once

#include "models/mix/mix_segment.h"
#include "roll/lane_rect_layout.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a vocal lane draws and what its gestures address: runs of lines shown as one rect, the
// rect that stands for a run, main parts, and blocks of runs drawn in one frame. Everything is
// computed from the segments; only `sharedVocalRectBlocks` keeps results.

/// Consecutive lines of one lane that belong together; never empty.
using VocalRun = VocalLineList;

/// The lane id itself when it is "main", "section" or "line"; ArgumentError named "laneType"
/// otherwise.
[[nodiscard]] std::string_view vocalLaneId(std::string_view laneType);
/// The lines of a lane in one segment.
[[nodiscard]] const VocalLineList &laneLinesOf(const MixSegmentView &segment, std::string_view lane);

[[nodiscard]] std::vector<VocalRun> vocalRunGroupsForLane(const MixSegmentList &segments, std::string_view lane);
/// As the roll draws them: on "main" one main part per non-transition segment.
[[nodiscard]] std::vector<VocalRun> rollRunGroupsForLane(const MixSegmentList &segments, std::string_view lane);
/// One view standing for a run: merged text and word timings. The same lines give the same view
/// (UI thread), since builds merge the same runs again and again.
[[nodiscard]] VocalLinePtr mergeVocalRun(const VocalLineList &lines);
[[nodiscard]] VocalLinePtr mainPartRect(const MixSegmentView &segment);

struct MainPartPlacements
{
    MixSegmentList parts; // the non-transition segments
    std::vector<LaneRectPlacement> placements;
};
[[nodiscard]] MainPartPlacements mainPartPlacements(const MixSegmentList &segments);

/// Runs drawn inside one frame.
struct VocalRectBlock
{
    CueState state = CueState::None;
    std::vector<int> runIndices;
    LaneRectPlacement placement;
    VocalLinePtr line;              // the block's single view
    VocalLineList lines;            // every line of its runs, run after run
    std::vector<double> lineStarts; // inner line boundaries, ascending

    /// The merged stretches of off lines inside a lit block; empty for any other state.
    [[nodiscard]] std::vector<DownbeatSpan> offLineSpans() const;
};

struct VocalRectPlacements
{
    std::vector<VocalRun> runs;
    std::vector<LaneRectPlacement> runPlacements; // index i for run i
    VocalLineList runRects;
};

struct VocalRectBlocks : VocalRectPlacements
{
    std::vector<VocalRectBlock> blocks;
};

[[nodiscard]] VocalRectBlocks vocalRectBlocks(const MixSegmentList &segments, std::string_view lane);
/// `vocalRectBlocks`, kept for the last few lists asked about (UI thread). The roll's build, its pinned
/// art, its playing rows and its cue taps read the same lane of the same list many times between two
/// changes of the mix. Lists are the same for "main" when their sections have the same place, song,
/// main cue and main line objects, and for the other lanes when their sections hold the same line
/// objects (lines never change once shared); an entry holds them, so an address is never mistaken
/// for a freed one's. The same blocks thus also tell a reader that those parts did not change.
[[nodiscard]] std::shared_ptr<const VocalRectBlocks> sharedVocalRectBlocks(const MixSegmentList &segments,
                                                                          std::string_view lane);
[[nodiscard]] VocalRectPlacements vocalRectPlacements(const MixSegmentList &segments, std::string_view lane);

struct TransitionHalfLines
{
    VocalLineList from;
    VocalLineList to;
};
[[nodiscard]] TransitionHalfLines transitionHalfLines(const MixSegmentView &segment);
/// One view over the whole segment with the lines' merged words; null for no lines.
[[nodiscard]] VocalLinePtr transitionHalfLyrics(const MixSegmentView &segment, const VocalLineList &lines,
                                                const std::string &clipId);

[[nodiscard]] std::string vocalRunKeyFor(std::string_view clipId, const std::optional<std::string> &segrefId,
                                         double startDownbeat);
[[nodiscard]] std::string vocalRunKey(const VocalLineView &line);
/// "seg:<segref>#line<index>"; none without a line index or segment reference.
[[nodiscard]] std::optional<std::string> vocalLineKey(const VocalLineView &line);
/// Off when its own line cue is dim, or else when its unit is not lit.
[[nodiscard]] bool mashupLineIsOff(const VocalLineView &line);
[[nodiscard]] std::optional<std::string> segrefIdAt(const VocalLineList &lines, double x);
[[nodiscard]] VocalLinePtr addressableLineAt(const VocalLineList &lines, double x);
