#pragma once

#include "models/mix/cue_state.h"
#include "models/mix/mix_segment.h"
#include "roll/lane_rect_layout.h"
#include "roll/roll_geometry.h"
#include "roll/vocal_runs.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Cue state on the roll: the overlay of pending and answered cues over the engine's segments, the
// per-build cue facts, the cue-able blocks of the line and section lanes, and the resolution of a
// tap (on a rect, the pinned art, the lane ahead, or a row key) into a cue unit.

/// The store's override of a cue key, and its lines-off (null when none).
using CueOverrideLookup = std::function<std::optional<CueState>(const std::string &key)>;
using CueLinesOffLookup = std::function<const CueLinesOff *(const std::string &key)>;

/// The segments as they must be drawn with the overrides applied. Returns the very list it was
/// given when nothing changes; unchanged segments and lines stay the same objects.
[[nodiscard]] MixSegments overlayCueStates(const MixSegments &segments, const CueOverrideLookup &overrideFor,
                                           const CueLinesOffLookup &linesOffFor);

/// The roll's cue facts for one build in cue mode.
struct CueLook
{
    using Activate = std::function<void(std::string_view laneId, double downbeat, bool inTopHalf)>;
    struct Shown
    {
        bool pending = false;
        CueState state = CueState::None;
        bool operator==(const Shown &) const = default;
    };

    bool canAct = false;
    Activate onActivate;
    std::unordered_set<std::string> pendingKeys;
    std::unordered_map<int, std::string> mainKeys; // compseg index → main part cue key

    [[nodiscard]] static CueLook forSegments(const MixSegmentList &segments, bool canAct, Activate onActivate,
                                             std::unordered_set<std::string> pendingKeys);
    /// The look of a block's lines; std::out_of_range ("no element") for an empty list.
    [[nodiscard]] Shown of(std::string_view laneId, const VocalLineList &lines, std::optional<int> compsegIndex) const;
    [[nodiscard]] Shown ofMain(const MixSegmentView &segment) const;
};

/// The main row's cue blocks: the transition segments, then the main parts, with placements
/// index for index.
[[nodiscard]] MainPartPlacements mainVocalsBlockPlacements(const MixSegmentList &segments);

/// The downbeats at which the unit a cue row key acts on can change, ascending and distinct.
[[nodiscard]] std::vector<double> cueRowTriggerBoundaries(const MixSegmentList &segments, double lead);
/// Its parts, each ascending and distinct, for a reader that keeps those whose source did not change:
/// the sections' and the main row's, and one vocal lane's (its run placements, `lead` before each
/// start, and its lines); `mergeTriggerBoundaries` joins them.
[[nodiscard]] std::vector<double> sectionTriggerBoundaries(const MixSegmentList &segments);
[[nodiscard]] std::vector<double> laneTriggerBoundaries(const VocalRectPlacements &placements, double lead);
[[nodiscard]] std::vector<double> mergeTriggerBoundaries(const std::vector<const std::vector<double> *> &parts);

/// A cue-able block of the line or section lane.
struct CueMashupBlock
{
    std::string lane;
    int index = 0;
    std::string clipId;
    CueState state = CueState::None;
    double start = 0;
    double end = 0;
    std::vector<LaneHalfSpan> halves;
    bool hasBed = false;
    bool ownSong = false;

    [[nodiscard]] RollRow row() const { return rollRowForLane(lane); }
    [[nodiscard]] bool sameAs(const CueMashupBlock &other) const { return lane == other.lane && start == other.start; }
    [[nodiscard]] std::string text() const;
};

[[nodiscard]] std::vector<CueMashupBlock> cueMashupBlocks(const MixSegmentList &segments);
[[nodiscard]] std::optional<std::string> playingSongClipAt(const MixSegmentList &segments, double x);
[[nodiscard]] std::optional<double> cueUnitStart(const MixSegmentList &segments, std::string_view laneId,
                                                 std::string_view segrefId);

struct CuePartlyOff
{
    bool lineOff = false;
    bool partlyOff = false;
    bool operator==(const CuePartlyOff &) const = default;
};

[[nodiscard]] CuePartlyOff cueBlockPartlyOff(bool lit, const VocalLineList &lines, std::optional<double> x,
                                             const std::function<bool(const VocalLineView &)> &isOff);
[[nodiscard]] CuePartlyOff mashupBlockPartlyOff(const VocalRectBlock &block, std::optional<double> x);

/// The other units of the same cue group, in timeline order; ArgumentError for a lane other than
/// "line" or "section" when there are any.
[[nodiscard]] std::vector<CueTarget> cuedTogetherWith(const MixSegmentList &segments, std::string_view laneId,
                                                      std::string_view segrefId);

/// What a cue gesture acts on and the state it asks for.
struct CueTapHit
{
    std::string lane;
    std::optional<CueTarget> target;
    CueState state = CueState::None;
    std::vector<CueTarget> together;
    std::vector<std::string> clipIds;
    bool partlyOff = false;
    bool lineOff = false;
    bool atDownbeat = false;
    std::vector<CueTarget> blockUnits;

    [[nodiscard]] CueState next() const { return askFor(lane, state, lineOff, atDownbeat, partlyOff); }
    /// Whether the unit is heard now.
    [[nodiscard]] bool sounds() const;
    [[nodiscard]] static CueState askFor(std::string_view lane, CueState state, bool lineOff, bool atDownbeat,
                                         bool partlyOff);
};

[[nodiscard]] std::optional<CueTapHit> resolveCueTap(const MixSegmentList &segments, std::string_view laneId,
                                                     bool inTopHalf, double x);
[[nodiscard]] std::optional<CueTapHit> resolveCueArtTap(const MixSegmentList &segments, std::string_view laneId,
                                                        bool inTopHalf, double anchor);
[[nodiscard]] std::optional<CueTapHit> resolveCueNextComing(const MixSegmentList &segments, std::string_view laneId,
                                                            bool inTopHalf, double from, double before);
[[nodiscard]] std::optional<CueTapHit> resolveCueRowTrigger(const MixSegmentList &segments, std::string_view laneId,
                                                            double anchor, double rightEdge);
