/*
 * Checks the arithmetic that puts the roll's rows and downbeats on screen, using a 350 px high
 * roll whose numbers come out round. The lane height is worked out first, and row tops, rect
 * heights, art width and now line follow from it; a viewport then turns downbeats into x and back.
 * The other tests take the edges: rolls too low for lanes, points on row borders, refused widths
 * and rounded offsets.
 */
#include "roll/roll_geometry.h"

#include "models/mix/mix_wire_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(RollGeometry, WorkedExample)
{
    // Four lanes of L, one of 1.5 L and five gaps of 4 px make up the height: 5.5 L + 20 = 350, so
    // L = 60 and the slots are L + 4 = 64 px apart.
    const double L = pianoRollLaneHeight(350);
    EXPECT_DOUBLE_EQ(L, 60);
    EXPECT_DOUBLE_EQ(alternateMainsLaneHeight(L), 90);
    const double slotTops[] = {0, 64, 128, 192, 256};
    for (std::size_t i = 0; i < kRollRows.size(); ++i) {
        SCOPED_TRACE(rollRowText(kRollRows[i]));
        EXPECT_DOUBLE_EQ(rollRowSlotTop(kRollRows[i], L), slotTops[i]);
        EXPECT_DOUBLE_EQ(rollRowTop(kRollRows[i], L), slotTops[i] + 2);
    }
    EXPECT_EQ(rollRowBand(RollRow::AlternateMains, 350), (RollRowBand{258, 90}));
    EXPECT_DOUBLE_EQ(topLaneBandsHeight(350), 256);
    EXPECT_DOUBLE_EQ(laneRectHeight(L), 54);
    EXPECT_DOUBLE_EQ(rollArtWidth(L, 1200), 54);
    EXPECT_DOUBLE_EQ(rollNowLineX(L, 1200), 60);
    const RollViewport view;
    // The left edge lies 60 / 200 = 0.3 downbeats before the playhead, so downbeat 12 lands at (12
    // − 9.7) × 200 = 460 px.
    EXPECT_DOUBLE_EQ(view.leftDownbeat(10.0, 60), 9.7);
    EXPECT_DOUBLE_EQ(view.xOf(12, 10.0, 60), 460);
    EXPECT_DOUBLE_EQ(view.downbeatAtX(460, 10.0, 60), 12);
    // the five rows with their gaps fill the roll exactly
    EXPECT_DOUBLE_EQ(rollRowSlotTop(RollRow::AlternateMains, L) + alternateMainsLaneHeight(L) + 4, 350);
}

TEST(RollGeometry, TinyRollHasNoLanes)
{
    // At 20 px the gaps alone use up the height; lower rolls must stay at 0 and not turn negative.
    // The now line keeps its 6 px margin without any art.
    for (double h : {20.0, 5.0, 0.0}) {
        const double L = pianoRollLaneHeight(h);
        EXPECT_EQ(L, 0);
        EXPECT_EQ(laneRectHeight(L), 0);
        EXPECT_EQ(rollArtWidth(L, 800), 0);
        EXPECT_EQ(rollNowLineX(L, 800), 6);
    }
    // Three tiles share the height with two 2 px gaps: (94 − 4) / 3 = 30, whereas 3 px does not
    // even hold the gaps.
    EXPECT_EQ(secondaryTileHeight(3), 0);
    EXPECT_DOUBLE_EQ(secondaryTileHeight(94), 30);
}

TEST(RollGeometry, RowAtYOnSlotEdges)
{
    const double L = 60;
    struct Case
    {
        double y;
        RollRow row;
    };
    const Case cases[] = {
        {-5, RollRow::Line},
        {0, RollRow::Line},
        {63.999, RollRow::Line},
        {64, RollRow::Section}, // a boundary belongs to the row below
        {127.5, RollRow::Section},
        {128, RollRow::MainVocals},
        {192, RollRow::MainInstrumental},
        {256, RollRow::AlternateMains},
        {349, RollRow::AlternateMains},
        {10000, RollRow::AlternateMains},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(rollRowAtY(c.y, L), c.row);
    }
    // A lane height of −4 makes the slot pitch L + 4 zero, and the lookup must still answer with a
    // row.
    EXPECT_EQ(rollRowAtY(50, -4), RollRow::Line);
}

TEST(RollGeometry, ArtWidthRefusesABadRollWidth)
{
    EXPECT_EQ(cappedArtWidth(54, 0), 0);
    EXPECT_DOUBLE_EQ(cappedArtWidth(54, 200), 30);
    struct Case
    {
        double width;
        const char *message;
    };
    const Case cases[] = {
        {std::numeric_limits<double>::infinity(),
         "cappedArtWidth: the roll width must be finite and not negative, got Infinity."},
        {std::numeric_limits<double>::quiet_NaN(),
         "cappedArtWidth: the roll width must be finite and not negative, got NaN."},
        {-1, "cappedArtWidth: the roll width must be finite and not negative, got -1.0."},
    };
    for (const auto &c : cases) {
        try {
            (void)cappedArtWidth(54, c.width);
            ADD_FAILURE() << "no error for " << c.width;
        } catch (const StateError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(RollGeometry, ColumnOffsetMovesByWholePixels)
{
    const RollViewport view;
    // exact offset −(left − origin) × 200 with left = playhead − nowLineX / 200
    struct Case
    {
        double playhead, nowLineX, origin, exact, whole;
    };
    // 10.0625 and 9.9375 are exact in binary, so their offsets are true halves and really test the
    // tie rule. In the last row left is 11.701, and −1.701 × 200 = −340.2.
    const Case cases[] = {
        {10.0625, 0, 10, -12.5, -13}, // halves away from zero
        {9.9375, 0, 10, 12.5, 13},
        {10.3, 60, 10, 0, 0},
        {12.001, 60, 10, -340.2, -340},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.playhead);
        EXPECT_NEAR(view.exactColumnOffsetPx(c.playhead, c.nowLineX, c.origin), c.exact, 1e-9);
        EXPECT_EQ(view.laneColumnOffsetPx(c.playhead, c.nowLineX, c.origin), c.whole);
        EXPECT_NEAR(view.laneColumnRounding(c.playhead, c.nowLineX, c.origin), c.whole - c.exact, 1e-9);
    }
}

TEST(RollGeometry, LanesAndRows)
{
    EXPECT_EQ(rollRowForLane("line"), RollRow::Line);
    EXPECT_EQ(rollRowForLane("main"), RollRow::MainVocals);
    EXPECT_THROW((void)rollRowForLane("vocals"), ArgumentError);
    EXPECT_EQ(audibleRowsFor("section"), (std::array<RollRow, 2>{RollRow::Section, RollRow::MainInstrumental}));
    EXPECT_EQ(audibleRowsFor("main"), (std::array<RollRow, 2>{RollRow::MainVocals, RollRow::MainInstrumental}));
    EXPECT_EQ(laneIdOf(RollRow::Section), "section");
    EXPECT_FALSE(laneIdOf(RollRow::MainInstrumental));
    EXPECT_EQ(rollRowText(RollRow::MainVocals), "RollRow.mainVocals");
    EXPECT_EQ(rollBoxHeightForLane(), 328);
    // The lane box needs 328 px: 300 leaves nothing, 350 leaves 22, and of the 172 left by 500 no
    // more than the wanted 50 is used.
    EXPECT_EQ(usableChromeHeight(300, 50), 0);
    EXPECT_EQ(usableChromeHeight(350, 50), 22);
    EXPECT_EQ(usableChromeHeight(500, 50), 50);
}
