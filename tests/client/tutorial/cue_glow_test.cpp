/*
 * Checks the geometry and strength of the tutorial's cue glow as plain numbers, without a widget.
 * A GlowFrame describes the visible roll, cueBlockRollRects and cuePinnedArtRect turn it into
 * rectangles, and cueGlowStrokes turns rectangles and an intensity into two outlines. The
 * intensity comes from the pulse position through cueGlowIntensity.
 */
#include "roll/cue_glow_rects.h"

#include <gtest/gtest.h>

namespace {

/// Lane height 56 (rows at 2, 62, 122 …), the now line at 100, 1000 wide, the playhead at 10: the
/// roll's left edge is downbeat 9.5 and a downbeat is 200 px.
GlowFrame frameAt(double playhead = 10)
{
    GlowFrame f;
    f.laneHeight = 56;
    f.playhead = playhead;
    f.nowLineX = 100;
    f.width = 1000;
    return f;
}

TEST(CueGlowRects, BlocksAreCutAtTheNowLineAndSplitIntoHalves)
{
    const double rowTop = rollRowTop(RollRow::Section, 56);
    const double H = laneRectHeight(56);
    // The two halves share the lane height with a 4 px gap between them, so the bottom half starts
    // at h + 4.
    const double h = (H - 4) / 2;
    struct Case
    {
        const char *name;
        double start;
        double end;
        std::vector<LaneHalfSpan> halves;
        std::vector<GlowRect> rects;
    };
    // With the frame above, x = (downbeat - 9.5) * 200. Downbeat 11 gives 300; downbeat 9 gives
    // -100 and is cut at the now line, 100; downbeat 20 gives 2100 and is cut at the width, 1000.
    // Time that no half span covers gets a rectangle of full height.
    const Case cases[] = {
        {"ahead", 11, 12, {}, {{300, rowTop + 3, 200, H}}},
        {"starting left of the now line", 9, 11, {}, {{100, rowTop + 3, 200, H}}},
        {"entirely left of it", 8, 9.9, {}, {}},
        {"past the right edge", 13, 20, {}, {{700, rowTop + 3, 300, H}}},
        {"halves and a remainder",
         11,
         13,
         {{11, 11.5, LaneHalf::Top}, {11.5, 12, LaneHalf::Bottom}},
         {{300, rowTop + 3, 100, h}, {400, rowTop + 3 + h + 4, 100, h}, {500, rowTop + 3, 200, H}}},
        {"a gap before a span", 11, 12, {{11.5, 12, LaneHalf::Top}}, {{300, rowTop + 3, 100, H}, {400, rowTop + 3, 100, h}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cueBlockRollRects(RollRow::Section, c.start, c.end, c.halves, frameAt()), c.rects);
    }
    EXPECT_EQ(cuePinnedArtRect(RollRow::Line, frameAt()),
              (GlowRect{0, rollRowTop(RollRow::Line, 56) + 3, rollArtWidth(56, 1000), H}));
}

TEST(CueGlowRects, PulseIntensityAndStrokes)
{
    struct Case
    {
        double pulse;
        double intensity;
    };
    // The pulse runs from 0 to 1 but the glow peaks in the middle, so both ends are dark.
    for (const Case c : {Case{0, 0}, Case{0.5, 1}, Case{1, 0}}) {
        SCOPED_TRACE(c.pulse);
        const double i = cueGlowIntensity(c.pulse, false);
        EXPECT_NEAR(i, c.intensity, 1e-9);
        const auto strokes = cueGlowStrokes({{10, 20, 30, 40}}, i);
        // The wide stroke grows from 1 px outside the block to 5 px at the peak, where {10, 20,
        // 30, 40} becomes {5, 15, 40, 50}.
        const double grow = 4 * c.intensity + 1;
        const GlowRect wide{10 - grow, 20 - grow, 30 + 2 * grow, 40 + 2 * grow};
        ASSERT_EQ(strokes.size(), 2u);
        EXPECT_EQ(strokes[0].rect, wide);
        EXPECT_EQ(strokes[0].penWidth, 6);
        EXPECT_NEAR(strokes[0].opacity, 0.15 + 0.25 * c.intensity, 1e-9);
        EXPECT_EQ(strokes[1].penWidth, 2);
        EXPECT_NEAR(strokes[1].opacity, 0.45 + 0.55 * c.intensity, 1e-9);
    }
    // Reduced motion: steady at full strength.
    EXPECT_EQ(cueGlowIntensity(0.2, true), 1.0);
    // The standard curve: slow at both ends, symmetric about the middle.
    EXPECT_NEAR(easeInOut(0.5), 0.5, 1e-9);
    EXPECT_LT(easeInOut(0.1), 0.1);
    EXPECT_NEAR(easeInOut(0.25) + easeInOut(0.75), 1.0, 1e-9);
}

} // namespace
