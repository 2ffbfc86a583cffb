#pragma once

#include "models/mix/cue_state.h"
#include "models/mix/mix_wire_error.h"

#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

// Records of the mix timeline. They are immutable and shared: a reader compares pointers to learn
// whether anything changed, so copies are made only where a value really differs.

/// The timing of one sung word, in downbeats on the mix timeline.
struct WordTiming
{
    double start = 0;
    double end = 0;
    double c = 0; // carried into the word layout, not interpreted
    bool operator==(const WordTiming &) const = default;

    [[nodiscard]] static MixWire<WordTiming> fromJson(const json::object &map);
};

struct VocalLineView;
using VocalLinePtr = std::shared_ptr<const VocalLineView>;
using VocalLineList = std::vector<VocalLinePtr>;

/// One sung line laid over the mix.
struct VocalLineView
{
    std::string clipId;
    std::string text;
    double startDownbeat = 0;
    double endDownbeat = 0;
    std::vector<WordTiming> words;
    double wordQuality = 0;
    std::optional<std::string> lane;
    std::optional<std::string> segrefId;
    std::optional<int> lineIndex;
    std::optional<std::string> wordSource;
    CueState cueState = CueState::None;
    std::optional<double> coreStartDownbeat;
    std::optional<double> coreEndDownbeat;
    std::optional<std::string> cueGroup;
    std::optional<std::string> transitionHalf;
    std::optional<CueState> lineCueState;

    bool operator==(const VocalLineView &) const = default;
    [[nodiscard]] static MixWire<VocalLinePtr> fromJson(const json::object &map);
    /// The same line with another cue state; the line itself when the state is its own.
    [[nodiscard]] static VocalLinePtr withCue(const VocalLinePtr &line, CueState state);
    /// The same line with another per-line cue; the line itself when it is its own.
    [[nodiscard]] static VocalLinePtr withLineCue(const VocalLinePtr &line, std::optional<CueState> state);
};

/// Another main song the mix could switch to in a section.
struct SecondaryMainView
{
    std::string toClipId;
    bool isTransition = false;
    std::optional<double> baseRating;
    int originalIndex = 0;
    std::optional<int> toSegmentIndex;
    std::optional<int> toSegmentCount;

    bool operator==(const SecondaryMainView &) const = default;
    [[nodiscard]] static MixWire<SecondaryMainView> fromJson(const json::object &map);
};

/// A vocal the user rejected in a section.
struct RejectedVocalSegment
{
    std::string clipId;
    int segmentIndex = 0;

    bool operator==(const RejectedVocalSegment &) const = default;
    [[nodiscard]] static MixWire<RejectedVocalSegment> fromJson(const json::object &map);
};

/// Names and numbers in the order the engine sent them.
using NamedNumbers = std::vector<std::pair<std::string, double>>;

/// How a section joins the one before it. Its maps are read leniently; the inspector lists their
/// entries as sent.
struct SeamView
{
    NamedNumbers ratings;
    double baseRating = 0;
    bool rated = false;
    NamedNumbers thresholds;

    bool operator==(const SeamView &) const = default;
    /// Null (or a missing value) gives no seam; a value that is not a map is a type failure.
    [[nodiscard]] static MixWire<std::optional<SeamView>> fromJson(const json::value *value);
};

struct MixSegmentView;
using MixSegmentPtr = std::shared_ptr<const MixSegmentView>;
using MixSegmentList = std::vector<MixSegmentPtr>;
/// The timeline as the store keeps it; the list object itself is shared so that an unchanged
/// overlay hands back the very same list.
using MixSegments = std::shared_ptr<const MixSegmentList>;

/// One section (compseg) of the mix timeline.
struct MixSegmentView
{
    double startDownbeat = 0;
    double downbeats = 0;
    std::string instrumentalClipId;
    bool isTransition = false;
    double bpm = 0;
    std::optional<std::string> fromClipId;
    std::optional<std::string> toClipId;
    std::optional<double> fromBpm;
    std::optional<double> toBpm;
    int compsegIndex = 0;
    std::optional<std::string> segmentType;
    std::vector<SecondaryMainView> secondaryMains;
    VocalLineList mainVocalLines;
    VocalLineList sectionVocalLines;
    VocalLineList lineVocalLines;
    std::vector<RejectedVocalSegment> rejectedVocalSegments;
    std::optional<SeamView> seam;
    CueState mainCue = CueState::None;
    std::optional<std::string> compsegUid;

    [[nodiscard]] double endDownbeat() const { return startDownbeat + downbeats; }
    [[nodiscard]] bool isTransitionFriendly() const;
    [[nodiscard]] bool isHighEnergy() const;

    /// Any violation fails the whole section (and so the whole mix content update).
    [[nodiscard]] static MixWire<MixSegmentPtr> fromJson(const json::object &map);
};

/// A section's three vocal line lists read ahead of the rest of its map; a list that is absent
/// here is read from the map.
struct SectionVocalLines
{
    std::optional<VocalLineList> main;
    std::optional<VocalLineList> section;
    std::optional<VocalLineList> line;
};
/// One entry of a `segments` list: a section map, with the line lists already read taking the place
/// of the map's, or the failure the list would report for it.
[[nodiscard]] MixWire<MixSegmentPtr> readMixSegment(const json::value &item, SectionVocalLines lines = {});

/// The `segments` list of a mix content map: every entry a section map, or the first failure.
[[nodiscard]] MixWire<MixSegments> parseMixSegments(const json::array &segments);

class JsonTextReader;
/// A `segments` list read straight from the text at the reader's cursor, which may open `depthLeft`
/// containers more: exactly what `parseMixSegments` gives for that list once parsed. Null when the
/// value there is not a list it reads so (another kind of value, or text that is not JSON): the
/// caller then reads the value through the general parser, from where it starts.
[[nodiscard]] std::optional<MixWire<MixSegments>> readMixSegmentsText(JsonTextReader &reader, std::size_t depthLeft);

/// `next` with every section and line equal to its counterpart in `kept` (the section at the same place
/// with the same uid, and its line at the same place) taken from `kept`: readers that compare records
/// by identity then see only what changed. `kept` itself when nothing changed.
[[nodiscard]] MixSegments shareUnchangedSections(const MixSegments &kept, MixSegments next);
/// The same content, lines compared by value.
[[nodiscard]] bool sameSectionContent(const MixSegmentView &a, const MixSegmentView &b);

/// The timing grid of an alternative: `grid_id` when it is an integer (2.0 is not), else 1 when
/// `use_alternate` is exactly true, else 0.
[[nodiscard]] int gridIdFromWire(const json::object &map);
/// No grid id unless `grid_id` is an integer or `use_alternate` a bool.
[[nodiscard]] std::optional<int> gridIdFromWireOrNull(const json::object &map);
