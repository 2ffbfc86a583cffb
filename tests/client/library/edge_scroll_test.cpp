/*
 * Pins the arithmetic for scrolling a list while dragging near its edge, and for turning a drop
 * position into a row index. All functions are pure, and a missing result means no scrolling or no
 * slot.
 */
#include "models/library/edge_scroll.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

TEST(EdgeScroll, TheVelocityGrowsTowardsTheEdgeInsideTheBandOnly)
{
    struct Case
    {
        const char *name;
        double bottom;
        double y;
        double top;
        std::optional<double> velocity;
    };
    // Negative speeds scroll up. With t as the depth into the band from 0 to 1, the rows fit 900 *
    // (0.1 + 0.9 * t) * scale, where scale is height / 400 capped at 1. Height 100 gives scale
    // 0.25 and a 12 px band, so y = 5 has t = 7/12 and the speed is 900 * 0.625 * 0.25 = 140.625.
    const std::vector<Case> cases{
        {"halfway into the top band", 600, 24, 0, -495},
        {"at the top edge", 600, 0, 0, -900},
        {"at the band's inner edge", 600, 48, 0, std::nullopt},
        {"in the middle", 600, 300, 0, std::nullopt},
        {"at the bottom edge", 600, 600, 0, 900},
        {"below the region", 600, 601, 0, std::nullopt},
        {"above the region", 600, -1, 0, std::nullopt},
        {"a short region scales down", 100, 5, 0, -140.625},
        {"a region offset on screen", 700, 676, 100, 495},
        {"zero height", 100, 100, 100, std::nullopt},
        {"negative height", 0, 0, 100, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> v = edgeScrollVelocity(c.bottom, c.y, c.top);
        ASSERT_EQ(v.has_value(), c.velocity.has_value());
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.velocity);
        }
    }
}

TEST(EdgeScroll, TheBandIsAThirdOfATinyRegion)
{
    EXPECT_DOUBLE_EQ(edgeBandFor(600), 48);
    EXPECT_DOUBLE_EQ(edgeBandFor(200), 24);
    // Under 20 px the scale stops at 0.05, and the band at a third of the height.
    EXPECT_DOUBLE_EQ(edgeBandFor(6), 2);
}

TEST(EdgeScroll, ADropSlotFollowsTheRowsHalfHeight)
{
    // With a height of 20, the upper half up to 9.9 drops before row 3 and 10 onwards after it. A
    // height of zero gives no slot.
    EXPECT_EQ(insertSlotFor(9.9, 20, 3), 3);
    EXPECT_EQ(insertSlotFor(10, 20, 3), 4);
    EXPECT_EQ(insertSlotFor(19, 20, 3), 4);
    EXPECT_EQ(insertSlotFor(5, 0, 3), std::nullopt);
    // A row moved down ends one place before the slot it was dropped at; moved up, at the slot.
    EXPECT_EQ(reorderFinalIndex(1, 4), 3);
    EXPECT_EQ(reorderFinalIndex(4, 1), 1);
    EXPECT_EQ(reorderFinalIndex(2, 2), 2);
    EXPECT_EQ(reorderFinalIndex(2, 3), 2);
}
