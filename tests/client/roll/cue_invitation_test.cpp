/*
 * Checks which block the roll should invite the user to light, given a playhead p and the right
 * edge v of what is on screen. Mashup blocks are filtered by state, bed, own song and remaining
 * length, then ranked by start, end and lane. Related searches find a lit block, an unlit one far
 * enough ahead, and a part where the user could sing, and a last helper turns downbeats into
 * seconds.
 */
#include "roll/cue_invitation.h"

#include "roll_test_util.h"

#include <gtest/gtest.h>

namespace {

using L = LineBuilder;
using S = SegmentBuilder;

// Defaults describe an invitable block, so a case spells out just what rules it out. The static
// counter gives each block a new index for the whole run of the program, so tests compare indexes
// with one another and not with fixed numbers.
CueMashupBlock block(const char *lane, double start, double end, CueState state = CueState::None, bool bed = true,
                     bool own = false)
{
    static int index = 0;
    return CueMashupBlock{lane, index++, "clip", state, start, end, {}, bed, own};
}

} // namespace

TEST(CueInvitation, PickTable)
{
    struct Case
    {
        const char *name;
        std::vector<CueMashupBlock> blocks;
        double p, v;
        std::optional<double> onScreenStart;
        std::optional<double> upcomingStart;
        const char *lane; // of the on-screen pick
    };
    // Blocks that began before the playhead rank as if they started at it: with p = 10, the starts
    // 8 and 10 tie, and the end at 16 beats 14. The start reported is still the block's own.
    const Case cases[] = {
        {"ends exactly a downbeat ahead: not invitable", {block("line", 5, 11)}, 10, 20, {}, {}, nullptr},
        {"ends a little more than a downbeat ahead", {block("line", 5, 11.01)}, 10, 20, 5, {}, "line"},
        {"lit, bedless and own-song blocks are skipped",
         {block("line", 12, 14, CueState::Lit), block("line", 12, 14, CueState::None, false),
          block("line", 12, 14, CueState::None, true, true)},
         10,
         20,
         {},
         {},
         nullptr},
        {"dim blocks are invitable", {block("section", 12, 14, CueState::Dim)}, 10, 20, 12, {}, "section"},
        // under the playhead counts as starting at it: a tie on start, the later end wins
        {"tie on effective start, later end wins",
         {block("line", 8, 14), block("line", 10, 16)},
         10,
         20,
         10,
         {},
         "line"},
        {"tie on start and end, section wins",
         {block("line", 10, 16), block("section", 10, 16)},
         10,
         20,
         10,
         {},
         "section"},
        {"on screen suppresses upcoming", {block("line", 25, 30), block("line", 15, 18)}, 10, 20, 15, {}, "line"},
        {"only upcoming", {block("line", 30, 34), block("line", 25, 30)}, 10, 20, {}, 25, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pick = pickCueInvitation(c.blocks, c.p, c.v);
        EXPECT_EQ(pick.onScreen.has_value(), c.onScreenStart.has_value());
        // The check above does not stop the test on a mismatch, so both sides are tested before
        // they are dereferenced.
        if (pick.onScreen && c.onScreenStart) {
            EXPECT_EQ(pick.onScreen->start, *c.onScreenStart);
            EXPECT_EQ(pick.onScreen->lane, c.lane);
        }
        EXPECT_EQ(pick.upcoming.has_value(), c.upcomingStart.has_value());
        if (pick.upcoming && c.upcomingStart) {
            EXPECT_EQ(pick.upcoming->start, *c.upcomingStart);
        }
    }
    // the later of two equally near blocks of one lane never replaces the earlier
    const std::vector<CueMashupBlock> twins = {block("line", 12, 14), block("line", 12, 14)};
    EXPECT_EQ(pickCueInvitation(twins, 10, 20).onScreen->index, twins[0].index);
}

TEST(CueInvitation, LitAndUpcomingUnlit)
{
    // An upcoming block has to start at least two downbeats ahead and before the right edge. With
    // p = 10 and v = 20 that admits 12 and rejects 11.5 and 20.
    const std::vector<CueMashupBlock> blocks = {block("line", 11.5, 14), block("line", 12, 14),
                                                block("section", 20, 24), block("line", 13, 15, CueState::Lit)};
    // 11.5 starts only 1.5 ahead, 20 is exactly at the right edge
    EXPECT_EQ(upcomingUnlitBlock(blocks, 10, 20)->start, 12);
    EXPECT_FALSE(upcomingUnlitBlock({blocks[0], blocks[2]}, 10, 20));
    // only lit blocks: the pick is empty while the lit one is found
    const std::vector<CueMashupBlock> lit = {block("line", 13, 15, CueState::Lit, false, true)};
    const auto pick = pickCueInvitation(lit, 10, 20);
    EXPECT_FALSE(pick.onScreen || pick.upcoming);
    EXPECT_EQ(litBlockOnScreen(lit, 10, 20)->start, 13);
    // The lit block ends at 15, just 0.5 after this playhead, too little to count as on screen.
    EXPECT_FALSE(litBlockOnScreen(lit, 14.5, 20));
}

TEST(CueInvitation, SingerOffPart)
{
    const MixSegmentList segs = {S(0, 0, 16).mainCue(CueState::Dim).section(L("s", 1, 2)), // dimmed
                                 S(1, 16, 8).main(L("a", 17, 18)),                         // only main vocals
                                 S(2, 24, 8).line(L("s", 25, 26)), // ends within a downbeat of p = 31.5
                                 S(3, 32, 8).transition("a", "b").section(L("s", 33, 34)),
                                 S(4, 40, 8).section(L("s", 41, 42)),
                                 S(5, 48, 8).section(L("s", 49, 50))};
    // Sections 0 to 3 each fail for the reason beside them; section 2 ends at 32, only 0.5 ahead.
    // Section 4 is the first that fits, and section 5 loses by coming later.
    const auto part = singerOffPart(segs, 31.5, 60);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->start, 40);
    EXPECT_EQ(part->end, 48);
    EXPECT_FALSE(singerOffPart(segs, 31.5, 40)); // the part starts at the right edge
    EXPECT_EQ(singerOffPart(segs, 24, 60)->start, 24);
}

TEST(CueInvitation, SecondsBetween)
{
    const MixSegmentList segs = {S(0, 0, 1).bpm(120), S(1, 1, 1).bpm(60)};
    // A downbeat spans four beats: 2 s at 120 bpm and 4 s at 60 bpm, hence 2 + 4 = 6. Half of each
    // gives 1 + 2 = 3 in the next check.
    EXPECT_EQ(secondsBetween(segs, 0, 2), 6.0);
    EXPECT_EQ(secondsBetween(segs, 0.5, 1.5), 3.0);
    EXPECT_EQ(secondsBetween(segs, 3, 3), 0.0);
    EXPECT_EQ(secondsBetween(segs, 4, 3), 0.0);
    EXPECT_FALSE(secondsBetween({S(0, 0, 1).bpm(120), S(1, 1.5, 1).bpm(60)}, 0, 2.5)); // a hole
    EXPECT_FALSE(secondsBetween({S(0, 0, 1).bpm(120), S(1, 1, 1).bpm(0)}, 0, 2));      // no tempo
    EXPECT_EQ(secondsBetween({S(0, 0, 1).bpm(120), S(1, 1, 1).bpm(0)}, 0, 1), 2.0);    // not reached
    EXPECT_FALSE(secondsBetween(segs, 1, 3));                                          // past the end
}
