/*
 * Tests which song art stays visible in the narrow column at the left of the roll, and what its
 * badge shows. Rows of segments become rects, a strip turns the rects into steps where the shown
 * song changes, and a plan for one anchor downbeat yields the art slots, the badge state and
 * whether the anchor is covered. Most tests feed hand-made rects to the strip; the cue tests go
 * through the segments, where a cue look supplies lit, dim and offer states.
 */
#include "roll/sticky_art.h"

#include "models/mix/mix_wire_error.h"
#include "roll_test_util.h"

#include <gtest/gtest.h>

namespace {

using L = LineBuilder;
using S = SegmentBuilder;

constexpr double kW = 60; // art column
// Pixels per downbeat.
constexpr double kP = 200;
constexpr double kX = 66; // now line
constexpr double kS = 40; // whole-row art for a 40 px rect
// Side of the art when two songs share the row in halves.
constexpr double kS2 = 18;

StickyRect rect(const char *clip, double start, double end, std::vector<LaneHalfSpan> halves = {})
{
    StickyRect r;
    r.clipId = clip;
    r.startDownbeat = start;
    r.endDownbeat = end;
    r.halves = std::move(halves);
    return r;
}

// Plans with the fixed sizes above, so tests vary nothing but the rects and the anchor downbeat.
StickyArtPlan planAt(const std::vector<StickyRect> &rects, double anchor)
{
    return StickyStrip(rects).plan(anchor, kW, kP, kS, kS2, kX);
}

} // namespace

TEST(StickyArt, EmptyAndUnknownSongs)
{
    const auto empty = planAt({}, 10);
    EXPECT_EQ(empty.badge, StickyBadgeState::On);
    EXPECT_FALSE(empty.covered);
    EXPECT_TRUE(empty.artSlots.empty());

    const auto before = planAt({rect("a", 20, 30)}, 10);
    EXPECT_EQ(before.badge, StickyBadgeState::On);
    EXPECT_FALSE(before.covered);

    // a rect without a known song covers its stretch but draws nothing
    const auto unknown = planAt({rect("", 5, 15)}, 10);
    EXPECT_TRUE(unknown.covered);
    EXPECT_EQ(unknown.badge, StickyBadgeState::On);
    EXPECT_TRUE(unknown.artSlots.empty());
}

TEST(StickyArt, StepsCollapseOnlyWithinANanoDownbeat)
{
    // The rects leave a gap of 5e-10, which is swallowed: steps at 0, 1 and 2. A gap of 2e-9 is
    // real and adds a step of its own, hence four.
    EXPECT_EQ(StickyStrip({rect("a", 0, 1), rect("b", 1 + 5e-10, 2)}).steps().size(), 3u);
    EXPECT_EQ(StickyStrip({rect("a", 0, 1), rect("b", 1 + 2e-9, 2)}).steps().size(), 4u);
    const StickyStrip strip({rect("a", 0, 4), rect("b", 2, 6)});
    ASSERT_EQ(strip.steps().size(), 4u);
    // The overlap gives steps at 0, 2, 4 and 6; the one at 6 closes the strip and shows nothing.
    EXPECT_EQ(strip.steps()[3].shown, false);
}

TEST(StickyArt, PinnedSlotIsPushedOutByTheNext)
{
    struct Case
    {
        const char *name;
        std::vector<StickyRect> rects;
        std::vector<std::pair<double, double>> spans; // left, right of each slot
        std::vector<double> itemX;                    // first item of each slot
    };
    // anchor 10: x = 66 + (d − 10) × 200
    const Case cases[] = {
        {"pinned at 0 while the next is beyond the column", {rect("a", 7, 12), rect("b", 12, 20)}, {{0, 60}}, {10}},
        {"pushed by a slot starting at 0.3 W",
         {rect("a", 7, 9.76), rect("b", 9.76, 20)},
         {{-42, 18}, {18, 78}},
         {-22, 18}},
        {"never further left than its own start",
         {rect("a", 9.52, 9.76), rect("b", 9.76, 20)},
         {{-30, 18}, {18, 78}},
         {-22, 18}},
        {"a gap beginning at 10 px ends the slot there", {rect("a", 7, 9.72)}, {{-50, 10}}, {-30}},
    };
    // The art aims for the middle of the column, x = (60 − 40) / 2 = 10, but must stay inside its
    // slot. In the second case downbeat 9.76 lies at 66 − 0.24 × 200 = 18: the old slot ends there
    // and its art moves to 18 − 40 = −22, while the new slot's art starts at 18. In the third case
    // the old slot would begin at −42, but its rect starts at 9.52, which is x = −30.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = planAt(c.rects, 10);
        // Has to stop the test, because the loop below indexes the slots by the expected count.
        ASSERT_EQ(plan.artSlots.size(), c.spans.size());
        for (std::size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_NEAR(plan.artSlots[i].left, c.spans[i].first, 1e-9);
            EXPECT_NEAR(plan.artSlots[i].right, c.spans[i].second, 1e-9);
            ASSERT_FALSE(plan.artSlots[i].items.empty());
            EXPECT_NEAR(plan.artSlots[i].items[0].x, c.itemX[i], 1e-9);
            EXPECT_EQ(plan.artSlots[i].items[0].side, kS);
        }
    }
}

TEST(StickyArt, HalvesSitTopLeftAndBottomRight)
{
    // Both songs share 8 to 20, and downbeat 8 lies at x = −334, so the whole column falls into
    // the shared stretch. That gives one slot with two items instead of two slots; the bottom one
    // sits at 60 − 18 = 42.
    const auto plan = planAt(
        {rect("a", 5, 20, {{8, 20, LaneHalf::Top}}), rect("b", 8, 30, {{8, 20, LaneHalf::Bottom}})}, 10);
    ASSERT_EQ(plan.artSlots.size(), 1u);
    const auto &items = plan.artSlots[0].items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text(), "StickyArtItem(a, LaneHalf.top, x=0.0, side=18.0)");
    EXPECT_EQ(items[1].text(), "StickyArtItem(b, LaneHalf.bottom, x=42.0, side=18.0)");
    // rectX is where the song's whole rect begins, not where its half begins: downbeat 5, far left
    // of the column.
    EXPECT_DOUBLE_EQ(items[0].rectX, 66 - 5 * 200);
    EXPECT_EQ(artSideOf(60, 40), 40);
    EXPECT_EQ(stackedHalfSideOf(60, 40), 18);
    // A negative width gives no art instead of a negative side.
    EXPECT_EQ(artSideOf(-1, 40), 0);
}

TEST(StickyArt, BadgeInCueMode)
{
    // Two touching lines with one reference and one cue state form a single rect from 6 to 12.
    // Anchor 10 falls into the second line, the one that lineOff switches off.
    const auto sectionWith = [](CueState state, bool lineOff) {
        auto second = L("s", 9, 12).ref("u").index(1).cue(state);
        if (lineOff)
            second.lineCue(CueState::Dim);
        return MixSegmentList{S(0, 0, 16).section(L("s", 6, 9).ref("u").index(0).cue(state)).section(second)};
    };
    struct Case
    {
        const char *name;
        CueState state;
        bool lineOff;
        bool canAct;
        StickyBadgeState badge;
    };
    // Offer appears when the cue is undecided and the user may act; a dim cue is a decision and
    // stays Off even then. In the last row the rect is lit as a whole, yet the badge follows the
    // line under the anchor.
    const Case cases[] = {
        {"lit", CueState::Lit, false, true, StickyBadgeState::On},
        {"unlit, may act", CueState::None, false, true, StickyBadgeState::Offer},
        {"unlit, guest", CueState::None, false, false, StickyBadgeState::Off},
        {"dim", CueState::Dim, false, true, StickyBadgeState::Off},
        {"lit with the line under the anchor off", CueState::Lit, true, true, StickyBadgeState::Off},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto segs = sectionWith(c.state, c.lineOff);
        const auto look = CueLook::forSegments(segs, c.canAct, {}, {});
        const auto rects = stickyRectsForRow(segs, RollRow::Section, &look);
        ASSERT_EQ(rects.size(), 1u);
        const auto plan = planAt(rects, 10);
        EXPECT_EQ(plan.badge, c.badge) << stickyBadgeStateText(plan.badge);
        EXPECT_TRUE(plan.covered);
    }
    // without a look there is no cue information
    const auto plain = stickyRectsForRow(sectionWith(CueState::None, false), RollRow::Section, nullptr);
    EXPECT_FALSE(plain[0].block);
    EXPECT_FALSE(plain[0].offByDefault);
    EXPECT_EQ(planAt(plain, 10).badge, StickyBadgeState::On);
}

TEST(StickyArt, MainRowsAddTransitionHalves)
{
    // Song a, a transition from 16 to 24, then song b. The rects come out with the two main parts
    // first and the transition's halves after them, so indexes 2 and 3 are the halves.
    const MixSegmentList segs = {S(0, 0, 16, "a")
                                     .mainCue(CueState::Lit)
                                     .main(L("a", 1, 2).index(0))
                                     .main(L("a", 3, 4).index(1).lineCue(CueState::Dim)),
                                 S(1, 16, 8).transition("a", "b").mainCue(CueState::Dim), S(2, 24, 8, "b")};
    const auto look = CueLook::forSegments(segs, true, {}, {});
    const auto vocals = stickyRectsForRow(segs, RollRow::MainVocals, &look);
    ASSERT_EQ(vocals.size(), 4u);
    EXPECT_EQ(vocals[0].clipId, "a");
    EXPECT_EQ(vocals[0].block, (CueBlockState{true, true}));
    // The main part is lit, and its second line, switched off, is left as a dim stretch inside it.
    EXPECT_EQ(vocals[0].dimSpans, (std::vector<DownbeatSpan>{{3, 4}}));
    EXPECT_EQ(vocals[2].text(), "StickyRect(a 16.0..24.0, [LaneHalfSpan(16.0..24.0, LaneHalf.top)])");
    EXPECT_TRUE(vocals[2].dimmed);
    EXPECT_EQ(vocals[3].clipId, "b");
    // in the transition the art stacks the outgoing song on top of the incoming one
    const auto plan = planAt(vocals, 20);
    ASSERT_FALSE(plan.artSlots.empty());
    EXPECT_EQ(plan.artSlots[0].items.size(), 2u);
    EXPECT_EQ(plan.badge, StickyBadgeState::Off); // both halves dimmed

    // The same four rects as for the vocals, but the look passed in must leave no trace on this
    // row.
    const auto instrumental = stickyRectsForRow(segs, RollRow::MainInstrumental, &look);
    ASSERT_EQ(instrumental.size(), 4u);
    EXPECT_FALSE(instrumental[2].dimmed); // no cue information on the instrumental row
    EXPECT_FALSE(instrumental[0].block);
    try {
        (void)stickyRectsForRow(segs, RollRow::AlternateMains, &look);
        // FAIL ends the test by returning, so it does not land in the handler below; an exception
        // of another type would escape the handler and fail the test too.
        FAIL() << "expected an argument error";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.name(), "row");
        EXPECT_STREQ(e.what(), "the alternate-mains row has no sticky art");
    }
}

TEST(StickyArt, BadgeBoxAndAnchor)
{
    // In these samples the badge is a third of the second argument: 60 / 3 = 20 and 90 / 3 = 30.
    // When the first argument is smaller, 40 against 60, half of the difference is added to the
    // top margin: 3 + 10 = 13.
    EXPECT_EQ(stickyBadgeBox(90, 60), (StickyBadgeBox{20, 3, 3}));
    EXPECT_EQ(stickyBadgeBox(120, 90), (StickyBadgeBox{30, 3, 3}));
    EXPECT_EQ(stickyBadgeBox(40, 60), (StickyBadgeBox{20, 13, 3}));
    EXPECT_EQ(stickyBadgeBox(90, 60).text(), "StickyBadgeBox(d=20.0, top=3.0, right=3.0)");
    // The anchor is the downbeat under the now line, which is the playhead itself.
    EXPECT_DOUBLE_EQ(stickyAnchorDownbeat(RollViewport{}, 66, 12.25), 12.25);
}
