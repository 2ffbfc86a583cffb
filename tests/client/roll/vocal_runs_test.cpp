/*
 * Tests how a lane's vocal lines become the rects drawn on the roll. Neighbouring lines are first
 * joined into runs, each run is merged into one line, and runs of a song that lie close together
 * form blocks that are placed in the lane, sharing it in halves where songs overlap. The main lane
 * goes by main parts instead of lines. Later tests cover the shared blocks, which are reused while
 * the sections they were read from stay the same for that lane, and the keys and lookups that find
 * a line again.
 */
#include "roll/vocal_runs.h"

#include "models/mix/mix_wire_error.h"
#include "roll_test_util.h"

#include <gtest/gtest.h>

namespace {

using L = LineBuilder;
using S = SegmentBuilder;

// Reduces runs to their line counts, enough to show where the joining stopped.
std::vector<std::size_t> runSizes(const std::vector<VocalRun> &runs)
{
    std::vector<std::size_t> sizes;
    for (const auto &r : runs)
        sizes.push_back(r.size());
    return sizes;
}

// Lists the run indices of each block, so a whole grouping can be compared in one expectation.
std::vector<std::vector<int>> blockRuns(const VocalRectBlocks &b)
{
    std::vector<std::vector<int>> out;
    for (const auto &block : b.blocks)
        out.push_back(block.runIndices);
    return out;
}

} // namespace

TEST(VocalRuns, EmptyAndUnknownLanes)
{
    const MixSegmentList none;
    EXPECT_TRUE(vocalRunGroupsForLane(none, "section").empty());
    const auto blocks = vocalRectBlocks(none, "main");
    EXPECT_TRUE(blocks.blocks.empty() && blocks.runPlacements.empty() && blocks.runRects.empty());
    // The lane name is checked even when there are no segments; an early return for the empty list
    // would hide a misspelt lane.
    try {
        (void)vocalRunGroupsForLane(none, "vocals");
        FAIL() << "expected an argument error";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.name(), "laneType");
        EXPECT_STREQ(e.what(), "unknown vocal lane — expected one of main, section, line");
    }
    EXPECT_THROW((void)vocalRectBlocks(none, "vocals"), ArgumentError);
}

TEST(VocalRuns, JoiningRulesTable)
{
    struct Case
    {
        const char *name;
        MixSegmentList segments;
        std::vector<std::size_t> sizes;
    };
    // Lines with the same reference join across any gap and segment, as 2 and 20 do here. Lines
    // without references join freely inside one segment, but across segments the next must start
    // within 0.01 of the run's end: 2.01 after 2 passes, 17 does not. Different references also
    // need a start near the end, and 1.98 is already too early. A change of clip or cue state
    // splits in every case shown.
    const Case cases[] = {
        {"no reference on both, same segment: joins over a gap",
         {S(0, 0, 16).section(L("c", 1, 2)).section(L("c", 8, 9))},
         {2}},
        {"no reference, next segment, gap: does not join",
         {S(0, 0, 16).section(L("c", 1, 2)), S(1, 16, 16).section(L("c", 17, 18))},
         {1, 1}},
        {"no reference, next segment, within 0.01 of the end: joins",
         {S(0, 0, 16).section(L("c", 1, 2)), S(1, 16, 16).section(L("c", 2.01, 3))},
         {2}},
        {"same reference across segments joins",
         {S(0, 0, 16).section(L("c", 1, 2).ref("u")), S(1, 16, 16).section(L("c", 20, 21).ref("u"))},
         {2}},
        {"another reference starting 0.02 early opens a run",
         {S(0, 0, 16).section(L("c", 1, 2).ref("u")).section(L("c", 1.98, 3).ref("v"))},
         {1, 1}},
        {"another reference starting at the end joins",
         {S(0, 0, 16).section(L("c", 1, 2).ref("u")).section(L("c", 2, 3).ref("v"))},
         {2}},
        {"another clip never joins",
         {S(0, 0, 16).section(L("c", 1, 2).ref("u")).section(L("d", 2, 3).ref("u"))},
         {1, 1}},
        {"another cue state never joins",
         {S(0, 0, 16).section(L("c", 1, 2).ref("u")).section(L("c", 2, 3).ref("u").cue(CueState::Lit))},
         {1, 1}},
        // the end is the greatest end of the run, not the last line's
        {"near the greatest end",
         {S(0, 0, 16).section(L("c", 1, 5).ref("u")).section(L("c", 2, 3).ref("u")).section(L("c", 5, 6).ref("w"))},
         {3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runSizes(vocalRunGroupsForLane(c.segments, "section")), c.sizes);
    }
    // The line lane keeps one run per line, even for touching lines with the same reference that
    // would join in the section lane.
    const MixSegmentList lineLane = {S(0, 0, 16).line(L("c", 1, 2).ref("u")).line(L("c", 2, 3).ref("u"))};
    EXPECT_EQ(runSizes(vocalRunGroupsForLane(lineLane, "line")), (std::vector<std::size_t>{1, 1}));
}

TEST(VocalRuns, MergeTakesOwnTimingsOnlyWhenSomeLineHasThem)
{
    // Passed first although it starts at 4, so the merge has to sort by start to get the text and
    // words in order.
    const VocalLinePtr first
        = L("c", 4, 5).text("three four").ref("u").cue(CueState::Lit).words({{4, 4.5, 0.5}, {4.5, 5, 0.5}}, 0.6);
    const VocalLinePtr second = L("c", 1, 3).text(" one  two ").words({{1, 2, 0.1}, {2, 3, 0.2}}, 0.8);
    // Three words but one timing: the timings do not fit the text and cannot be used as they are.
    const VocalLinePtr mismatched = L("c", 6, 8).text("five six seven").words({{6, 7, 0}}, 0.1);
    const VocalLinePtr blank = L("c", 9, 10).text("  ");

    const auto merged = mergeVocalRun({first, second, mismatched, blank});
    EXPECT_EQ(merged->startDownbeat, 1); // sorted by start: the second line leads
    EXPECT_EQ(merged->endDownbeat, 10);
    // Texts are joined with one space and not trimmed, so the spaces of the second line and of the
    // blank one survive.
    EXPECT_EQ(merged->text, " one  two  three four five six seven   ");
    // A value the lines do not agree on is left unset: one line has a reference and a lit cue, the
    // others have neither.
    EXPECT_FALSE(merged->segrefId);
    EXPECT_EQ(merged->cueState, CueState::None);
    // Two words each from the lines with usable timings, three from the mismatched line and none
    // from the blank one.
    ASSERT_EQ(merged->words.size(), 7u);
    EXPECT_DOUBLE_EQ(merged->words[4].start, 6); // evenly divided "five six seven"
    // The span of 2 downbeats is divided by letters: five, six and seven have 4 + 3 + 5 = 12, so
    // the first word gets 2 × 4 / 12.
    EXPECT_DOUBLE_EQ(merged->words[4].end, 6 + 2.0 * 4 / 12);
    // The mean of 0.6 and 0.8; the mismatched line's 0.1 is left out because its timings were not
    // used.
    EXPECT_DOUBLE_EQ(merged->wordQuality, 0.7);
    EXPECT_FALSE(vocalLineKey(*merged));

    // Without a single usable timing nothing is divided evenly: the merged line has no words at
    // all, and its quality is 0.
    const auto noOwn = mergeVocalRun({mismatched, L("c", 8, 9).text("a b")});
    EXPECT_TRUE(noOwn->words.empty());
    EXPECT_EQ(noOwn->wordQuality, 0);
}

TEST(VocalRuns, BlocksJoinByClipStateAndNeighbours)
{
    struct Case
    {
        const char *name;
        std::vector<VocalLinePtr> lines; // line lane: one run per line
        std::vector<std::vector<int>> blocks;
        std::vector<CueState> states;
    };
    // The gap must be under a whole downbeat: 2 to 2.5 joins, 2 to 3 does not. A lit run takes a
    // dim one in and stays lit. Another song in between blocks the join depending on where it
    // starts against the candidate at 2.5: at 2.25, a quarter before, it still blocks; at 2.2 it
    // does not; at 2.51 it does. Rows with no states leave the cue unchecked.
    const Case cases[] = {
        {"lit then dim half a downbeat later joins and stays lit",
         {L("c", 0, 2).ref("a").cue(CueState::Lit), L("c", 2.5, 4).ref("b").cue(CueState::Dim)},
         {{0, 1}},
         {CueState::Lit}},
        {"dim then none does not join",
         {L("c", 0, 2).ref("a").cue(CueState::Dim), L("c", 2.5, 4).ref("b")},
         {{0}, {1}},
         {CueState::Dim, CueState::None}},
        {"a gap of a whole downbeat does not join", {L("c", 0, 2).ref("a"), L("c", 3, 4).ref("b")}, {{0}, {1}}, {}},
        {"a rect inside the block does not join", {L("c", 0, 4).ref("a"), L("c", 1, 3).ref("b")}, {{0}, {1}}, {}},
        {"a neighbour starting a quarter before keeps it out",
         {L("c", 0, 2).ref("a"), L("c", 2.5, 4).ref("b"), L("d", 2.25, 3).ref("x")},
         {{0}, {1}, {2}},
         {}},
        {"a neighbour further before does not",
         {L("c", 0, 2).ref("a"), L("c", 2.5, 4).ref("b"), L("d", 2.2, 3).ref("x")},
         {{0, 1}, {2}},
         {}},
        {"a neighbour just after the candidate's start keeps it out",
         {L("c", 0, 2).ref("a"), L("c", 2.5, 4).ref("b"), L("d", 2.51, 3).ref("x")},
         {{0}, {1}, {2}},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto seg = S(0, 0, 16);
        // Run indices follow the order in which the lines are added, not their starts, so song d
        // is run 2 although it starts before run 1.
        for (const auto &l : c.lines)
            seg.line(l);
        const auto blocks = vocalRectBlocks({seg}, "line");
        EXPECT_EQ(blockRuns(blocks), c.blocks);
        // The grouping check above does not stop the test, so the loop is also bounded by the
        // blocks actually found.
        for (std::size_t i = 0; i < c.states.size() && i < blocks.blocks.size(); ++i)
            EXPECT_EQ(blocks.blocks[i].state, c.states[i]);
    }
}

TEST(VocalRuns, RunPlacementsCutTheBlockHalves)
{
    // one block of three runs over [0, 6]; another song's block over [3, 5] shares the lane
    const MixSegmentList segs = {S(0, 0, 16)
                                     .line(L("c", 0, 2).ref("a").index(0))
                                     .line(L("c", 2.5, 4).ref("b").index(0))
                                     .line(L("c", 4.5, 6).ref("c").index(0))
                                     .line(L("d", 3, 5).ref("d"))};
    // The gaps of half a downbeat keep runs 0 to 2 in one block, and song d neither starts close
    // enough before a candidate nor just after it to break the block.
    const auto b = vocalRectBlocks(segs, "line");
    ASSERT_EQ(blockRuns(b), (std::vector<std::vector<int>>{{0, 1, 2}, {3}}));
    const auto &p = b.runPlacements;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].startDownbeat, 0);
    // A run reaches to the start of the next one in its block: run 0 ends at 2 but is placed up to
    // 2.5, which leaves no hole inside the block.
    EXPECT_EQ(p[0].endDownbeat, 2.5);
    EXPECT_TRUE(p[0].halves.empty());
    EXPECT_EQ(p[1].endDownbeat, 4.5);
    // The block's shared stretch from 3 to 5 is cut at the run border 4.5, so run 1 gets 3 to 4.5
    // and run 2 the rest.
    EXPECT_EQ(p[1].halves, (std::vector<LaneHalfSpan>{{3, 4.5, LaneHalf::Top}}));
    EXPECT_EQ(p[2].halves, (std::vector<LaneHalfSpan>{{4.5, 5, LaneHalf::Top}}));
    EXPECT_EQ(p[2].endDownbeat, 6);
    EXPECT_EQ(p[3].index, 3);
    EXPECT_EQ(p[3].halves, (std::vector<LaneHalfSpan>{{3, 5, LaneHalf::Bottom}}));
    EXPECT_TRUE(p[3].startCovered && p[3].endCovered);
    // Starts of the runs after the first; the block's own start is not repeated here.
    EXPECT_EQ(b.blocks[0].lineStarts, (std::vector<double>{2.5, 4.5}));
    EXPECT_EQ(b.blocks[0].lines.size(), 3u);
    EXPECT_EQ(b.blocks[0].line->endDownbeat, 6);
    EXPECT_EQ(b.blocks[1].line.get(), b.runRects[3].get()); // a one-run block shows its run rect

    // The lighter call that returns placements must cut the halves the same way as the full block
    // computation.
    const auto placements = vocalRectPlacements(segs, "line");
    ASSERT_EQ(placements.runPlacements.size(), 4u);
    EXPECT_EQ(placements.runPlacements[1].halves, p[1].halves);
}

TEST(VocalRuns, MainLaneHasOneBlockPerMainPart)
{
    // A transition between two main parts: it gets no block of its own, so three segments give two
    // blocks.
    const MixSegmentList segs = {
        S(0, 0, 16, "a").mainCue(CueState::Dim).main(L("a", 1, 2).text("x y").words({{1, 1.5, 0}, {1.5, 2, 0}}, 0.9)),
        S(1, 16, 8).transition("a", "b").main(L("a", 17, 18).half("from")).main(L("b", 20, 21)), S(2, 24, 16, "b")};
    const auto b = vocalRectBlocks(segs, "main");
    ASSERT_EQ(b.blocks.size(), 2u);
    EXPECT_EQ(b.blocks[0].state, CueState::Dim);
    EXPECT_EQ(b.runRects[0]->clipId, "a");
    EXPECT_EQ(b.runRects[0]->text, "x y");
    EXPECT_EQ(b.runRects[0]->words.size(), 2u);
    EXPECT_EQ(b.runRects[1]->clipId, "b");
    // A part without lyrics still has a rect, with empty text, over its whole section from 24 to
    // 24 + 16 = 40.
    EXPECT_EQ(b.runRects[1]->text, "");
    EXPECT_EQ(b.runRects[1]->startDownbeat, 24);
    EXPECT_EQ(b.runRects[1]->endDownbeat, 40);
    const auto parts = mainPartPlacements(segs);
    ASSERT_EQ(parts.parts.size(), 2u);
    // Parts point back to their segments, so the second part has segment index 2, not 1: the
    // transition keeps its number.
    EXPECT_EQ(parts.parts[1]->compsegIndex, 2);
    EXPECT_EQ(parts.placements[1].startDownbeat, 24);

    // The line of song a names its half, while the one of song b does not and is assigned because
    // its clip matches the incoming side alone.
    const auto halves = transitionHalfLines(*segs[1]);
    EXPECT_EQ(halves.from.size(), 1u);
    EXPECT_EQ(halves.to.size(), 1u); // placed by its clip
    const auto lyrics = transitionHalfLyrics(*segs[1], halves.to, "b");
    ASSERT_TRUE(lyrics);
    // The lyrics rect covers the whole transition from 16 to 24, although the line itself is sung
    // from 20 to 21.
    EXPECT_EQ(lyrics->startDownbeat, 16);
    EXPECT_EQ(lyrics->endDownbeat, 24);
    // Without lines for the half there is no lyrics rect, unlike a main part, which keeps an empty
    // one.
    EXPECT_FALSE(transitionHalfLyrics(*segs[1], {}, "b"));
    EXPECT_TRUE(transitionHalfLines(*segs[0]).from.empty());
    // equal clips on both sides: a line without its half goes nowhere
    const MixSegmentPtr same = S(3, 40, 8).transition("a", "a").main(L("a", 41, 42));
    EXPECT_TRUE(transitionHalfLines(*same).from.empty() && transitionHalfLines(*same).to.empty());
}

TEST(VocalRuns, OffLineSpansOnlyInsideALitBlock)
{
    auto seg = S(0, 0, 16)
                   .section(L("c", 0, 1).ref("u").index(0).cue(CueState::Lit))
                   .section(L("c", 1, 2).ref("u").index(1).cue(CueState::Lit).lineCue(CueState::Dim))
                   .section(L("c", 2, 3).ref("u").index(2).cue(CueState::Lit).lineCue(CueState::Dim))
                   .section(L("c", 3, 4).ref("u").index(3).cue(CueState::Lit));
    const auto lit = vocalRectBlocks({seg}, "section");
    ASSERT_EQ(lit.blocks.size(), 1u);
    // Two touching lines that are off, 1 to 2 and 2 to 3, come out as one span, not two.
    EXPECT_EQ(lit.blocks[0].offLineSpans(), (std::vector<DownbeatSpan>{{1, 3}}));
    const auto dim = vocalRectBlocks({S(0, 0, 16).section(L("c", 0, 1).ref("u").cue(CueState::Dim))}, "section");
    // In a dim block everything is dimmed already, so single lines are not listed as off.
    EXPECT_TRUE(dim.blocks[0].offLineSpans().empty());
}

// Builds read the blocks of the same list many times; another list must never get a kept answer.
TEST(VocalRuns, SharedBlocksAreKeptPerListAndNeverOutliveAChange)
{
    const MixSegmentPtr first =
        S(0, 0, 16).section(L("c", 0, 1).ref("u").cue(CueState::Lit)).section(L("c", 1, 2).ref("u").cue(CueState::Lit));
    const MixSegmentPtr second = S(1, 16, 16).section(L("d", 16, 18).ref("v").cue(CueState::Lit));
    const MixSegmentList list{first, second};
    const auto blocks = sharedVocalRectBlocks(list, "section");
    // Equality here compares the shared result itself, not its contents. The copied vector holds
    // the same segment pointers, and that is enough to get the kept blocks back.
    EXPECT_EQ(sharedVocalRectBlocks(MixSegmentList(list), "section"), blocks); // same sections, another vector
    EXPECT_NE(sharedVocalRectBlocks(list, "line"), blocks);

    // A cue answer copies the section it changes.
    const MixSegmentPtr dimmed = S(1, 16, 16).section(L("d", 16, 18).ref("v").cue(CueState::Dim));
    // The second segment is a new object with another section cue, so the section lane must be
    // computed again.
    const auto after = sharedVocalRectBlocks({first, dimmed}, "section");
    ASSERT_EQ(after->blocks.size(), 2u);
    EXPECT_EQ(after->blocks[1].state, CueState::Dim);
    // Blocks handed out earlier keep the old cue: a reader still holding them does not see them
    // change.
    EXPECT_EQ(blocks->blocks[1].state, CueState::Lit);
    ASSERT_EQ(blocks->runs[0].size(), 2u);
    EXPECT_EQ(after->runRects[0], blocks->runRects[0]); // the unchanged run is merged once
    // The other lanes read only their own lines: a section copied for a section cue keeps their blocks;
    // the main lane reads the sections' place, song, main cue and main lines (a reader takes the same
    // main blocks to mean the same main cues, a transition's included).
    const auto mainBefore = sharedVocalRectBlocks(list, "main");
    const auto lineBefore = sharedVocalRectBlocks(list, "line");
    // The two segments differ in nothing but the cue of a section line, which neither of these
    // lanes reads, so a new segment pointer alone must not discard the kept result.
    EXPECT_EQ(sharedVocalRectBlocks({first, dimmed}, "line"), lineBefore);
    EXPECT_EQ(sharedVocalRectBlocks({first, dimmed}, "main"), mainBefore);
    const MixSegmentPtr fade = S(1, 16, 16).transition("c", "d");
    // Each pair differs in one input of the main lane. The transition pair is the subtle one: a
    // transition yields no main block, so the blocks would look equal, and the changed cue must
    // show in a different result.
    const struct
    {
        const char *name;
        MixSegmentPtr before;
        MixSegmentPtr after;
    } changes[] = {
        {"a main cue", second, S(1, 16, 16).mainCue(CueState::Dim).section(L("d", 16, 18).ref("v").cue(CueState::Lit))},
        {"a main line", second, S(1, 16, 16).main(L("d", 16, 17)).section(L("d", 16, 18).ref("v").cue(CueState::Lit))},
        {"another place", second, S(1, 17, 16).section(L("d", 16, 18).ref("v").cue(CueState::Lit))},
        {"a transition's main cue", fade, S(1, 16, 16).transition("c", "d").mainCue(CueState::Dim)},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        // Fetched immediately before the changed list is asked for, so the comparison is against
        // the answer that would wrongly be reused.
        const auto kept = sharedVocalRectBlocks({first, c.before}, "main");
        EXPECT_NE(sharedVocalRectBlocks({first, c.after}, "main"), kept);
    }
}

TEST(VocalRuns, KeysAndLookups)
{
    // Without a reference the key is built from the clip and the start. Whole numbers keep one
    // decimal, 12 becoming 12.0, so the text for a given start is stable. With a reference the
    // start plays no part.
    EXPECT_EQ(vocalRunKeyFor("clip", std::nullopt, 12), "clip@12.0");
    EXPECT_EQ(vocalRunKeyFor("clip", std::nullopt, 12.5), "clip@12.5");
    EXPECT_EQ(vocalRunKeyFor("clip", std::nullopt, 0.1), "clip@0.1");
    EXPECT_EQ(vocalRunKeyFor("clip", std::string("sr-1"), 12), "seg:sr-1");
    const VocalLinePtr line = L("c", 4, 5).ref("sr-1").index(2);
    EXPECT_EQ(vocalLineKey(*line), "seg:sr-1#line2");
    // An index without a reference is not enough for a line key. The cast is needed because the
    // builder converts to a pointer but cannot be dereferenced itself.
    EXPECT_FALSE(vocalLineKey(*static_cast<VocalLinePtr>(L("c", 4, 5).index(2))));

    EXPECT_TRUE(mashupLineIsOff(*static_cast<VocalLinePtr>(L("c", 0, 1).cue(CueState::Lit).lineCue(CueState::Dim))));
    EXPECT_FALSE(mashupLineIsOff(*static_cast<VocalLinePtr>(L("c", 0, 1).cue(CueState::Lit))));
    // A line whose cue was not set counts as off too; being on takes a lit cue and no dim on the
    // line itself.
    EXPECT_TRUE(mashupLineIsOff(*static_cast<VocalLinePtr>(L("c", 0, 1))));

    // One line without a reference, one with a reference but no index, one with both, and again
    // one without an index. Just the third can be addressed as a line.
    const VocalLineList lines = {L("c", 0, 1), L("c", 2, 3).ref("a"), L("c", 5, 6).ref("b").index(0),
                                 L("c", 7, 8).ref("c")};
    struct Case
    {
        double x;
        std::optional<std::string> ref;
        bool addressable;
    };
    // The reference lookup takes the nearest line that has one: 4.6 is 0.4 from b and 1.6 from a.
    // Addressing is stricter, since the point must lie within the line: 4.6 finds the reference b
    // but no line, while 6, the very end of b, finds both.
    const Case cases[] = {
        {0.5, std::string("a"), false}, // the line there has no reference: the nearest one counts
        {2.5, std::string("a"), false}, {4, std::string("a"), false}, // equally near a and b: the earlier wins
        {4.6, std::string("b"), false}, {6, std::string("b"), true},  // span ends count
        {9, std::string("c"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(segrefIdAt(lines, c.x), c.ref);
        EXPECT_EQ(addressableLineAt(lines, c.x) != nullptr, c.addressable);
    }
    // With no referenced line at all there is nothing to fall back to, even for a point inside the
    // only line.
    EXPECT_FALSE(segrefIdAt({L("c", 0, 1)}, 0.5));
}
