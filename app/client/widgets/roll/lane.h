#pragma once

#include "roll/vocal_runs.h"
#include "widgets/roll/roll_layers.h"

#include <map>
#include <memory>
#include <vector>

enum class LaneContent { Vocals, MainInstrumental };
/// "LaneContent.vocals" and so on.
[[nodiscard]] QString laneContentText(LaneContent content);

struct LaneInputs
{
    std::string laneType;
    LaneContent content = LaneContent::Vocals;
    bool audible = true;
    bool lanePicking = false;
    MixSegments segments;
    double visibleStartDownbeat = 0;
    double visibleEndDownbeat = 0;
    double originDownbeat = 0;
    double laneHeight = 0;
    std::optional<int> switchPendingIndex;
    bool hasPlayhead = false;
    std::map<std::string, VocalEditKind> pendingEdits;
    double pixelsPerDownbeat = kPixelsPerDownbeat;
    bool showWords = true;
    ArtColumn artColumn;
    const CueLook *cueLook = nullptr;
    std::function<void()> onActivate;
};

/// A rect whose lyrics may be drawn again over the pinned art.
struct LaneLyricRect
{
    VocalLineRectInputs rect;
    std::vector<DownbeatSpan> covered;
    bool transition = false;
    double sectionStart = 0;
};

struct LaneBuild
{
    RollNode row; ///< in roll coordinates; its children in column coordinates
    RollA11yNode node;
    std::vector<RollA11yNode> children;
    std::vector<LaneLyricRect> lyricRects;
    bool showsWords = false;
};

/// What of a row lies within 4 downbeats of the visible window, by index: the sections the main
/// lane's rows draw blocks for (with, on the instrumental row, each one's part of `mainParts`, or -1),
/// and the vocals row's rect blocks (of `blocks`, null on the instrumental row). The row is built from
/// exactly these.
struct LaneShownParts
{
    std::shared_ptr<const VocalRectBlocks> blocks;
    std::vector<std::size_t> sections;
    std::vector<std::size_t> blockIndices;
    std::shared_ptr<const VocalRectBlocks> mainParts;
    std::vector<int> sectionParts;
    /// The sections shown (the main lane's rows only).
    std::vector<MixSegmentPtr> sectionViews;

    /// The same parts shown: the same sections, and blocks with the same lines, runs, cues and places
    /// (lines and sections compared by identity, as a newer view keeps the ones that did not change).
    bool operator==(const LaneShownParts &other) const;
    /// The clip ids the row's build reads (songs of its blocks and sections), in order.
    [[nodiscard]] std::vector<std::string> clipIds() const;
};
/// ArgumentError named "laneType" ("only the main lane has an instrumental row") for an
/// instrumental row of another lane; vocalLaneId's error for an unknown lane.
[[nodiscard]] LaneShownParts laneShownParts(const LaneInputs &in);
/// The ArgumentErrors of laneShownParts; laneColorFor's error for an unknown lane.
[[nodiscard]] LaneBuild buildLane(const LaneInputs &in, const RollBuildContext &ctx, double playhead);
[[nodiscard]] LaneBuild buildLane(const LaneInputs &in, const LaneShownParts &shown, const RollBuildContext &ctx,
                                  double playhead);
/// The lyric rects of a lane whose lyrics the lyrics-over-art layer draws again, by index.
[[nodiscard]] std::vector<std::size_t> laneLyricsOverArtShown(const LaneBuild &lane, double threshold,
                                                              const RollBuildContext &ctx);
/// The pieces that the lyrics-over-art layer draws for those rects, in column coordinates.
[[nodiscard]] std::vector<RollNode> laneLyricsOverArt(const LaneBuild &lane, const std::vector<std::size_t> &shown,
                                                      const RollBuildContext &ctx, double playhead);
/// One rect's lyrics alone, clipped to its shown stretches and halves.
[[nodiscard]] RollNode buildRectLyricsPiece(const VocalLineRectInputs &rect, const std::vector<DownbeatSpan> &covered,
                                            WordBacking backing, QString key, const RollBuildContext &ctx,
                                            double playhead);
/// The stretches (pixels from the rect's left) left shown between covered pairs.
[[nodiscard]] std::vector<std::pair<double, double>> shownStretches(
    const std::vector<std::pair<double, double>> &covered, double width);
[[nodiscard]] bool vocalLaneReadyNearPlayhead(const MixSegmentList &segments, double playhead);
[[nodiscard]] QString laneSpokenLabel(const std::string &laneType, LaneContent content);
