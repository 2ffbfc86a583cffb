#pragma once

#include "widgets/roll/roll_layers.h"

#include <map>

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

/// ArgumentError named "laneType" ("only the main lane has an instrumental row") for an
/// instrumental row of another lane; laneColorFor's error for an unknown lane.
[[nodiscard]] LaneBuild buildLane(const LaneInputs &in, const RollBuildContext &ctx, double playhead);
/// The pieces that the lyrics-over-art layer draws for one lane, in column coordinates.
[[nodiscard]] std::vector<RollNode> laneLyricsOverArt(const LaneBuild &lane, double threshold,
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
