/*
 * Checks how rectangles that overlap in one lane share its height, and how that sharing is drawn
 * and hit. The layout trims short overlaps and gives longer ones a top and a bottom half. Hit
 * testing, the spans shown at a point and the search for hidden stretches all work on the
 * placements it returns, in input order. The clipper turns the halves of one rectangle into pixel
 * pieces and a clip path. Separate helpers merge spans and find the stretches that are off.
 */
#include "roll/lane_halves_clipper.h"
#include "roll/lane_rect_layout.h"

#include <QPainterPath>

#include <gtest/gtest.h>

namespace {

using H = LaneHalf;

// What one rectangle should become. The start is left out because the layout does not move it; the
// test compares it with the input instead.
struct Expect
{
    double end;
    std::vector<LaneHalfSpan> halves;
    bool startCovered;
    bool endCovered;
};

} // namespace

TEST(LaneRectLayout, LayoutTable)
{
    struct Case
    {
        const char *name;
        std::vector<DownbeatSpan> spans;
        std::vector<Expect> expect;
    };
    // An overlap under 0.25 is removed by pulling the earlier end back to the later start: [0, 2]
    // and [1.8, 4] leave an end of 1.8. From 0.25 on, both keep their length and split the lane.
    // An edge counts as covered when it lies strictly inside another rectangle, so edges that
    // coincide, such as the three ends at 3, stay uncovered.
    const Case cases[] = {
        {"overlap of 0.2 is trimmed", {{0, 2}, {1.8, 4}}, {{1.8, {}, false, false}, {4, {}, false, false}}},
        {"overlap of exactly 0.25 splits the lane",
         {{0, 2.25}, {2, 4}},
         {{2.25, {{2, 2.25, H::Top}}, false, true}, {4, {{2, 2.25, H::Bottom}}, true, false}}},
        {"a rect inside another is never trimmed",
         {{0, 4}, {1, 1.1}},
         {{4, {{1, 1.1, H::Top}}, false, false}, {1.1, {{1, 1.1, H::Bottom}}, true, true}}},
        {"same start: the shorter takes the top",
         {{0, 4}, {0, 2}},
         {{4, {{0, 2, H::Bottom}}, false, false}, {2, {{0, 2, H::Top}}, false, true}}},
        {"three over one stretch share the bottom",
         {{0, 3}, {1, 3}, {1, 3}},
         {{3, {{1, 3, H::Top}}, false, false},
          {3, {{1, 3, H::Bottom}}, true, false},
          {3, {{1, 3, H::Bottom}}, true, false}}},
        {"an empty rect gets nothing", {{0, 2}, {1, 1}}, {{2, {}, false, false}, {1, {}, false, false}}},
        {"neighbours that touch share nothing", {{0, 1}, {1, 2}}, {{1, {}, false, false}, {2, {}, false, false}}},
        // trimming one rect can bring another overlap under the threshold: passes repeat
        {"a chain of short overlaps",
         {{0, 1.1}, {0.95, 2.1}, {2, 3}},
         {{0.95, {}, false, false}, {2, {}, false, false}, {3, {}, false, false}}},
        // the halves of one rect merge across stretches that meet
        {"halves extend over neighbouring stretches",
         {{0, 4}, {1, 2}, {1.5, 3}},
         {{4, {{1, 3, H::Top}}, false, false},
          {2, {{1, 2, H::Bottom}}, true, true},
          {3, {{1.5, 3, H::Bottom}}, true, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto placements = layoutLaneRects(c.spans);
        // A wrong count has to stop the test here, since the loop indexes the expectations by
        // placement.
        ASSERT_EQ(placements.size(), c.expect.size());
        for (std::size_t i = 0; i < placements.size(); ++i) {
            SCOPED_TRACE(placements[i].text());
            EXPECT_EQ(placements[i].index, static_cast<int>(i));
            EXPECT_EQ(placements[i].startDownbeat, c.spans[i].start);
            EXPECT_DOUBLE_EQ(placements[i].endDownbeat, c.expect[i].end);
            EXPECT_EQ(placements[i].halves, c.expect[i].halves);
            EXPECT_EQ(placements[i].startCovered, c.expect[i].startCovered);
            EXPECT_EQ(placements[i].endCovered, c.expect[i].endCovered);
        }
    }
}

TEST(LaneRectLayout, HitTable)
{
    // 0: [0, 2.25] top over [2, 2.25]; 1: [2, 4] bottom there; 2: empty at 5
    const auto placements = layoutLaneRects({{0, 2.25}, {2, 4}, {5, 5}});
    struct Case
    {
        double x;
        bool upper;
        std::optional<int> hit;
    };
    // At 2.1 both rectangles are present and the half decides between them; at 1 and 3 just one is
    // there, and it answers for the full height. The empty rectangle at 5 cannot be hit, not even
    // on its own position.
    const Case cases[] = {
        {1, true, 0},
        {1, false, 0},
        {2.1, true, 0},
        {2.1, false, 1},
        {3, true, 1},
        {4, true, 1}, // the end counts when nothing contains the point
        {4.5, true, std::nullopt},
        {5, true, std::nullopt},
        {-1, false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(hitLaneRect(placements, c.upper, c.x), c.hit);
    }
    // at the shared edge, the rect that contains the point half-open wins over the one ending there
    const auto touching = layoutLaneRects({{0, 1}, {1, 2}});
    EXPECT_EQ(hitLaneRect(touching, true, 1), 1);
    // Here the rectangle containing 1 is listed first and still wins, so list order does not
    // settle a shared edge.
    const auto lastWins = layoutLaneRects({{1, 2}, {0, 1}});
    EXPECT_EQ(hitLaneRect(lastWins, true, 1), 0);
}

TEST(LaneRectLayout, ShownSpansAt)
{
    const auto placements = layoutLaneRects({{0, 4}, {2, 6}, {3, 5}});
    const auto atOne = shownLaneSpansAt(placements, 1);
    EXPECT_TRUE(atOne.any);
    // These fields are optional indexes: 0u means the first rectangle has the full height, which
    // is different from an empty value.
    EXPECT_EQ(atOne.full, 0u);
    const auto atThree = shownLaneSpansAt(placements, 3.5);
    EXPECT_FALSE(atThree.full);
    EXPECT_EQ(atThree.top, 0u);
    EXPECT_EQ(atThree.bottom, 2u); // the latest start among the bottom spans
    // The end is exclusive here, unlike in hitLaneRect, which accepts an end when nothing contains
    // the point.
    EXPECT_FALSE(shownLaneSpansAt(placements, 6).any);
}

TEST(LaneRectLayout, CoveredByLaterRects)
{
    const auto split = layoutLaneRects({{0, 4}, {2, 6}});
    EXPECT_TRUE(coveredByLaterRects(split, 0).empty()); // top and bottom halves do not hide each other
    // The first rectangle takes the top and the other two share the bottom over [1, 3], so the
    // last one hides the second completely while the first stays visible.
    const auto stacked = layoutLaneRects({{0, 3}, {1, 3}, {1, 3}});
    EXPECT_EQ(coveredByLaterRects(stacked, 1), (std::vector<DownbeatSpan>{{1, 3}})); // both bottom
    EXPECT_TRUE(coveredByLaterRects(stacked, 0).empty());
    const auto partial = layoutLaneRects({{0, 4}, {1, 2}, {1.5, 3}});
    // rect 1 (bottom over [1, 2]) is hidden by rect 2 where both are bottom
    EXPECT_EQ(coveredByLaterRects(partial, 1), (std::vector<DownbeatSpan>{{1.5, 2}}));
    EXPECT_TRUE(coveredByLaterRects(partial, 2).empty());
}

TEST(SpanUnion, UnionAndOffStretches)
{
    // Spans that merely touch stay separate, while spans that overlap are merged whatever their
    // order, and empty ones are dropped.
    EXPECT_EQ(unionOfSpans({{0, 1}, {1, 2}}), (std::vector<DownbeatSpan>{{0, 1}, {1, 2}}));
    EXPECT_EQ(unionOfSpans({{1, 3}, {0, 2}, {5, 5}}), (std::vector<DownbeatSpan>{{0, 3}}));
    struct Case
    {
        const char *name;
        std::vector<OnOffStretch> stretches;
        std::vector<DownbeatSpan> off;
    };
    // Off stretches are joined across a gap unless something on sounds between them. In the first
    // case nothing fills 1 to 2, so the result is one stretch from 0 to 3; in the second an on
    // stretch fills that gap and keeps them apart.
    const Case cases[] = {
        {"a gap nothing fills", {{0, 1, true}, {2, 3, true}}, {{0, 3}}},
        {"an on stretch between", {{0, 1, true}, {1, 2, false}, {2, 3, true}}, {{0, 1}, {2, 3}}},
        {"overlapping offs", {{0, 2, true}, {1, 3, true}}, {{0, 3}}},
        {"on before the first off does not split", {{0, 1, false}, {1, 2, true}, {3, 4, true}}, {{1, 4}}},
        // an on stretch that started earlier but runs past the run's end still breaks it
        {"a long on stretch", {{0, 1, true}, {0.5, 5, false}, {3, 4, true}}, {{0, 1}, {3, 4}}},
        {"empty stretches are dropped", {{2, 2, false}, {0, 1, true}, {3, 4, true}}, {{0, 4}}},
        {"no offs", {{0, 1, false}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offStretchesOf(c.stretches), c.off);
    }
}

TEST(LaneHalvesClipper, PiecesAndCorners)
{
    const double w = 400; // [0, 2] at 200 px per downbeat
    const LaneHalvesClipper none({}, 0, 200, 20);
    EXPECT_EQ(none.pieces(w), (std::vector<LaneClipPiece>{{0, w, std::nullopt, false, false}}));
    EXPECT_TRUE(none.clipShape(w, 44).contains(QPointF(200, 22)));

    // At 200 px per downbeat, 1.5 to 2 becomes 300 to 400, and the rest of the width is a
    // full-height piece. The last piece rounds its right corners because its half reaches the
    // right end.
    const LaneHalvesClipper endHalf({{1.5, 2, LaneHalf::Top}}, 0, 200, 20);
    EXPECT_EQ(endHalf.pieces(w), (std::vector<LaneClipPiece>{{0, 300, std::nullopt, false, false},
                                                             {300, 400, LaneHalf::Top, false, true}}));
    const auto shape = endHalf.clipShape(w, 44);
    EXPECT_TRUE(shape.contains(QPointF(350, 10)));
    EXPECT_FALSE(shape.contains(QPointF(350, 30))); // the bottom half is cut away
    EXPECT_TRUE(shape.contains(QPointF(100, 30)));

    // The half from -1 to 0.5 is cut at the left edge and becomes 0 to 100 px. The one from 5 to 6
    // lies past the 400 px width and yields no piece.
    const LaneHalvesClipper startHalf({{-1, 0.5, LaneHalf::Bottom}, {5, 6, LaneHalf::Top}}, 0, 200, 20);
    EXPECT_EQ(startHalf.pieces(w), (std::vector<LaneClipPiece>{{0, 100, LaneHalf::Bottom, true, false},
                                                               {100, 400, std::nullopt, false, false}}));
    // a trimmed rect's 3 px end gap still counts as reaching the right end
    const LaneHalvesClipper nearEnd({{1, 1.983, LaneHalf::Bottom}}, 0, 200, 20);
    EXPECT_TRUE(nearEnd.pieces(w).at(1).roundRight);

    // Clippers built from equal values need no new clip although they are separate objects; a
    // changed half or a changed last number does force one.
    EXPECT_FALSE(endHalf.shouldReclip(LaneHalvesClipper({{1.5, 2, LaneHalf::Top}}, 0, 200, 20)));
    EXPECT_TRUE(endHalf.shouldReclip(LaneHalvesClipper({{1.5, 2, LaneHalf::Bottom}}, 0, 200, 20)));
    EXPECT_TRUE(endHalf.shouldReclip(LaneHalvesClipper({{1.5, 2, LaneHalf::Top}}, 0, 200, 21)));
}

TEST(LaneHalvesClipper, StackedRectRadii)
{
    EXPECT_EQ(stackedRectRadii(std::nullopt, false, false, std::nullopt), (CornerRadii{8, 8, 8, 8}));
    // With neither flag set all four radii are 8. Each flag that is set squares one corner, and
    // the half given for that end chooses which: both flags give two zeros here, one flag gives a
    // single zero below.
    EXPECT_EQ(stackedRectRadii(LaneHalf::Bottom, true, true, LaneHalf::Top), (CornerRadii{0, 8, 8, 0}));
    EXPECT_EQ(stackedRectRadii(LaneHalf::Top, true, false, LaneHalf::Bottom), (CornerRadii{8, 0, 8, 8}));
    EXPECT_EQ(stackedRectRadii(LaneHalf::Top, false, true, LaneHalf::Bottom), (CornerRadii{8, 8, 0, 8}));
}
