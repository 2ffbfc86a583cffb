/*
 * Computes the shapes of a pulsing glow around cue targets. cueBlockRollRects and cuePinnedArtRect
 * give target rects, cueGlowIntensity turns a pulse position into a strength, and cueGlowStrokes
 * combines rects and strength into strokes.
 */
#include "roll/cue_glow_rects.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kInset = 3;
constexpr double kHalfGap = 4;
} // namespace

std::vector<GlowRect> cueBlockRollRects(RollRow row, double start, double end, const std::vector<LaneHalfSpan> &halves,
                                        const GlowFrame &frame)
{
    const double top = rollRowTop(row, frame.laneHeight) + kInset;
    const double H = laneRectHeight(frame.laneHeight);
    const double h = (H - kHalfGap) / 2;
    const double left = frame.viewport.leftDownbeat(frame.playhead, frame.nowLineX);
    const double ppd = frame.viewport.pixelsPerDownbeat();

    std::vector<GlowRect> out;
    const auto piece = [&](double s, double e, double y, double height) {
        // Pieces are clipped to the stretch from the now line to the frame's right edge; those
        // left without width are dropped.
        const double x0 = std::max((s - left) * ppd, frame.nowLineX);
        const double x1 = std::min((e - left) * ppd, frame.width);
        if (x0 < x1)
            out.push_back({x0, y, x1 - x0, height});
    };
    // Stretches outside the half spans get full height: a block 0..16 with a top span 4..8 gives
    // full 0..4, top 4..8 and full 8..16. The spans must come in order of their start.
    double cursor = start;
    for (const LaneHalfSpan &span : halves) {
        if (span.start > cursor)
            piece(cursor, span.start, top, H);
        piece(span.start, span.end, span.half == LaneHalf::Top ? top : top + h + kHalfGap, h);
        // Top and bottom spans may overlap in time, so the cursor must not move back.
        cursor = std::max(cursor, span.end);
    }
    if (cursor < end)
        piece(cursor, end, top, H);
    return out;
}

GlowRect cuePinnedArtRect(RollRow row, const GlowFrame &frame)
{
    return {0, rollRowTop(row, frame.laneHeight) + kInset, rollArtWidth(frame.laneHeight, frame.width),
            laneRectHeight(frame.laneHeight)};
}

double easeInOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    constexpr double x1 = 0.42;
    constexpr double x2 = 0.58;
    const auto bezier = [](double a, double b, double s) {
        const double r = 1 - s;
        return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
    };
    // x(s) rises monotonically: bisect for the s whose x is t.
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(x1, x2, mid) < t ? lo : hi) = mid;
    }
    return bezier(0.0, 1.0, (lo + hi) / 2);
}

double cueGlowIntensity(double pulse, bool reducedMotion)
{
    if (reducedMotion)
        return 1.0;
    // Rises and falls once per pulse: 0 and 1 give no glow, 0.5 gives full glow.
    return easeInOut(1 - std::abs(2 * pulse - 1));
}

std::vector<GlowStroke> cueGlowStrokes(const std::vector<GlowRect> &targets, double intensity)
{
    std::vector<GlowStroke> out;
    const double grow = 4 * intensity + 1;
    for (const GlowRect &t : targets) {
        const GlowRect wide{t.left - grow, t.top - grow, t.width + 2 * grow, t.height + 2 * grow};
        // The wide faint stroke precedes the narrow strong one, which lands on top when painted in
        // list order.
        out.push_back({wide, 6, 0.15 + 0.25 * intensity});
        out.push_back({wide, 2, 0.45 + 0.55 * intensity});
    }
    return out;
}
