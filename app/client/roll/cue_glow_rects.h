#pragma once

#include "roll/lane_rect_layout.h"
#include "roll/roll_geometry.h"

#include <vector>

// Where the cue invitation glows on the roll: the pieces of a block (full height, or the top or
// bottom half where a transition splits the lane) cut at the now line and the roll's right edge, and
// the sticky picture of a row.

struct GlowRect
{
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool operator==(const GlowRect &) const = default;
};

/// What the pieces are laid on: the lane height, the view, the shown playhead, the now line and the
/// roll's width.
struct GlowFrame
{
    double laneHeight = 0;
    RollViewport viewport;
    double playhead = 0;
    double nowLineX = 0;
    double width = 0;
};

/// The on-screen pieces of a block of `row` from `start` to `end` with its lane-half spans.
[[nodiscard]] std::vector<GlowRect> cueBlockRollRects(RollRow row, double start, double end,
                                                      const std::vector<LaneHalfSpan> &halves, const GlowFrame &frame);
/// The sticky picture of a row: the art column at the row's left edge.
[[nodiscard]] GlowRect cuePinnedArtRect(RollRow row, const GlowFrame &frame);

/// The standard ease-in-out: the cubic Bézier through (0.42, 0) and (0.58, 1), for t in [0, 1].
[[nodiscard]] double easeInOut(double t);
/// The glow's strength at pulse value v: 1 with reduced motion, else easeInOut(1 − |2v − 1|).
[[nodiscard]] double cueGlowIntensity(double pulse, bool reducedMotion);

/// One white stroke of the glow around a target: the rectangle widened by 4 × intensity + 1, with
/// 8 px corners.
struct GlowStroke
{
    GlowRect rect;
    double penWidth = 0;
    double opacity = 0;
    bool operator==(const GlowStroke &) const = default;
};
/// Two strokes per target, the wide soft one first.
[[nodiscard]] std::vector<GlowStroke> cueGlowStrokes(const std::vector<GlowRect> &targets, double intensity);
inline constexpr double kGlowCornerRadius = 8;
