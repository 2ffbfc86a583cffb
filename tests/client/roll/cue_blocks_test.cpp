/*
 * Builds small mixes in memory and checks how cue state gets from the mix to what the roll shows
 * and what a tap asks for. An overlay first lays local states and line-off sets over a shared,
 * constant segment list. Blocks are then formed from vocal lines, and a tap resolves to a block,
 * its units and its next state. Units are named by string keys: the lane, a bar, then seg: with a
 * line's reference, cs: with a section's id, or ix: with its index when it has no id. Positions
 * are in downbeats.
 */
#include "roll/cue_blocks.h"

#include "models/mix/mix_wire_error.h"
#include "roll_test_util.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using L = LineBuilder;
using S = SegmentBuilder;

// Local changes to lay over a mix, both maps keyed by unit. A key that is absent means no
// override, which is not the same as an entry holding CueState::None.
struct Overrides
{
    std::map<std::string, CueState> states;
    std::map<std::string, CueLinesOff> linesOff;

    // The lambdas answer the overlay's lookups with an empty optional or a null pointer when a key
    // has no entry. The CueLinesOff pointer aims into the linesOff map, so this object has to stay
    // alive and unchanged while the call runs.
    MixSegments apply(const MixSegments &segments) const
    {
        return overlayCueStates(
            segments,
            [this](const std::string &key) -> std::optional<CueState> {
                const auto it = states.find(key);
                return it == states.end() ? std::nullopt : std::optional(it->second);
            },
            [this](const std::string &key) -> const CueLinesOff * {
                const auto it = linesOff.find(key);
                return it == linesOff.end() ? nullptr : &it->second;
            });
    }
};

MixSegments listOf(MixSegmentList segments)
{
    return std::make_shared<const MixSegmentList>(std::move(segments));
}

std::vector<std::optional<CueState>> lineCues(const VocalLineList &lines)
{
    std::vector<std::optional<CueState>> out;
    for (const auto &l : lines)
        out.push_back(l->lineCueState);
    return out;
}

std::vector<std::string> keys(const std::vector<CueTarget> &targets)
{
    std::vector<std::string> out;
    for (const auto &t : targets)
        out.push_back(t.key());
    return out;
}

// Section 0 with a dimmed main part of two lines, a lit section unit of three lines and an
// unlit one; section 1 untouched.
MixSegments overlayMix()
{
    return listOf({S(0, 0, 16)
                       .mainCue(CueState::Dim)
                       .main(L("a", 0, 1).index(0))
                       .main(L("a", 1, 2).index(1))
                       .section(L("s", 2, 3).ref("lit").index(1).cue(CueState::Lit))
                       .section(L("s", 3, 4).ref("lit").index(2).cue(CueState::Lit))
                       .section(L("s", 4, 5).ref("lit").index(3).cue(CueState::Lit))
                       .section(L("t", 6, 7).ref("unlit").index(2).lineCue(CueState::Dim))
                       .line(L("u", 8, 9)),
                   S(1, 16, 16)});
}

} // namespace

// Pointers are compared, not contents: when no override has an effect the overlay must return the
// same shared list, and even an equal copy would fail here.
TEST(CueOverlay, NothingToApplyKeepsTheVeryList)
{
    const auto mix = overlayMix();
    EXPECT_EQ(Overrides{}.apply(mix).get(), mix.get());
    // an override equal to the engine's main state changes nothing
    EXPECT_EQ((Overrides{{{"main|cs:cs-0", CueState::Dim}}, {}}.apply(mix).get()), mix.get());
    // lines-off over a dimmed main part: the part is not on, so every line cue stays absent
    EXPECT_EQ((Overrides{{}, {{"main|cs:cs-0", CueLinesOff{{}, true}}}}.apply(mix).get()), mix.get());
}

TEST(CueOverlay, AppliesOverridesAndLinesOffCopyingOnlyWhatChanges)
{
    const auto mix = overlayMix();
    Overrides o;
    o.linesOff["section|seg:lit"] = CueLinesOff{{2}, false};
    o.linesOff["section|seg:unlit"] = CueLinesOff{{2}, false};
    const auto shown = o.apply(mix);
    ASSERT_NE(shown.get(), mix.get());
    // This reference leads into the input mix, so reading it again at the end shows whether either
    // overlay wrote to its input.
    const auto &before = *(*mix)[0];
    const auto &after = *(*shown)[0];
    EXPECT_EQ((*shown)[1].get(), (*mix)[1].get()); // the untouched section is the same object
    EXPECT_EQ(lineCues(after.sectionVocalLines),
              (std::vector<std::optional<CueState>>{std::nullopt, CueState::Dim, std::nullopt, std::nullopt}));
    EXPECT_EQ(after.sectionVocalLines[0].get(), before.sectionVocalLines[0].get());
    EXPECT_NE(after.sectionVocalLines[1].get(), before.sectionVocalLines[1].get());
    EXPECT_EQ(after.mainVocalLines[0].get(), before.mainVocalLines[0].get());
    EXPECT_EQ(after.lineVocalLines[0].get(), before.lineVocalLines[0].get());
    EXPECT_EQ(after.mainCue, CueState::Dim);

    // lighting the unlit unit and the main part, with the main part's line 1 off
    Overrides lit;
    lit.states["section|seg:unlit"] = CueState::Lit;
    lit.states["main|cs:cs-0"] = CueState::Lit;
    lit.linesOff["main|cs:cs-0"] = CueLinesOff{{1}, false};
    const auto on = lit.apply(mix);
    const auto &seg = *(*on)[0];
    EXPECT_EQ(seg.mainCue, CueState::Lit);
    EXPECT_EQ(lineCues(seg.mainVocalLines), (std::vector<std::optional<CueState>>{std::nullopt, CueState::Dim}));
    EXPECT_EQ(seg.sectionVocalLines[3]->cueState, CueState::Lit);
    EXPECT_EQ(seg.sectionVocalLines[3]->lineCueState, CueState::Dim); // no lines-off: left as it was
    EXPECT_EQ(before.mainCue, CueState::Dim);                         // the input is never touched
}

TEST(CueLook, PendingKeysAndStates)
{
    const MixSegmentList segs = {S(0, 0, 16).mainCue(CueState::Lit), S(1, 16, 16).noUid()};
    // Section 0 is keyed by its id and section 1, which has none, by its index, so the pending key
    // main|ix:1 reaches the second section and not the first.
    const auto look = CueLook::forSegments(segs, true, {}, {"main|ix:1", "line|seg:u"});
    EXPECT_EQ(look.mainKeys.at(0), "main|cs:cs-0");
    EXPECT_EQ(look.ofMain(*segs[0]), (CueLook::Shown{false, CueState::Lit}));
    EXPECT_EQ(look.ofMain(*segs[1]), (CueLook::Shown{true, CueState::None}));
    const VocalLineList lines = {L("c", 0, 1), L("c", 1, 2).ref("u").cue(CueState::Dim)};
    // The reference u sits on the second line, so the key is found although the first line has
    // none. Asked for as section vocals, the same lines give a different key and are not pending.
    EXPECT_EQ(look.of("line", lines, std::nullopt), (CueLook::Shown{true, CueState::None}));
    EXPECT_EQ(look.of("section", lines, std::nullopt).pending, false);
    // A main part's key comes from the section index passed in, here 1; without an index nothing
    // is pending.
    EXPECT_EQ(look.of("main", lines, 1).pending, true);
    EXPECT_EQ(look.of("main", lines, std::nullopt).pending, false);
    EXPECT_THROW((void)look.of("line", {}, std::nullopt), std::out_of_range);
}

TEST(CueBlocks, MainRowBlocksPutTransitionsFirst)
{
    const MixSegmentList segs = {S(0, 0, 16), S(1, 16, 8).transition("a", "b"), S(2, 24, 16, "b"),
                                 S(3, 40, 8).transition("b", "c")};
    // Parts and placements run in parallel, so a placement's index is a position in this reordered
    // list, not a section number. Transitions 1 and 3 come first, then 0 and 2. Placement 1 is
    // thus section 3, starting at 40, and placement 3 is section 2, ending at 24 + 16 = 40.
    const auto blocks = mainVocalsBlockPlacements(segs);
    ASSERT_EQ(blocks.parts.size(), 4u);
    EXPECT_EQ(blocks.parts[0]->compsegIndex, 1);
    EXPECT_EQ(blocks.parts[1]->compsegIndex, 3);
    EXPECT_EQ(blocks.parts[2]->compsegIndex, 0);
    EXPECT_EQ(blocks.parts[3]->compsegIndex, 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(blocks.placements[static_cast<std::size_t>(i)].index, i);
    EXPECT_EQ(blocks.placements[1].startDownbeat, 40);
    EXPECT_EQ(blocks.placements[3].endDownbeat, 40);

    // The two lines of unit u meet at 3 and form one block from 2 to 5. Its start less the lead of
    // 1.5 gives 0.5. The second line starts inside the block, so 3 - 1.5 = 1.5 is not a boundary,
    // while its edge at 3 is.
    const auto bounds = cueRowTriggerBoundaries(
        {S(0, 0, 16).section(L("s", 2, 3).ref("u")).section(L("s", 3, 5).ref("u"))}, 1.5);
    EXPECT_EQ(bounds, (std::vector<double>{0, 0.5, 2, 3, 5, 16}));
}

TEST(CueBlocks, MashupBlocksTable)
{
    // section 0: song a with a bed of borrowed vocals; section 1 has none; section 2 is the
    // transition into b
    const MixSegmentList segs = {S(0, 0, 16, "a")
                                     .section(L("x", 2, 6).ref("x1").core(3, 5).cue(CueState::Lit))
                                     .line(L("a", 8, 10).ref("own"))
                                     .line(L("y", 12, 18).ref("spill")),
                                 S(1, 16, 8, "a"),
                                 S(2, 24, 8, "b").transition("a", "b").section(L("z", 25, 26).ref("z1")),
                                 S(3, 32, 8, "c").line(L("w", 45, 46).ref("beyond"))};
    // Numbering restarts in each lane. The line of song a lies over a section playing a, so it is
    // its own song. The line of y runs from 12 to 18 into section 1, which has no borrowed vocals,
    // and that alone costs it the bed.
    const auto blocks = cueMashupBlocks(segs);
    ASSERT_EQ(blocks.size(), 5u);
    // the line lane comes first
    EXPECT_EQ(blocks[0].text(), "CueMashupBlock(line #0 a 8.0..10.0 none own-song)");
    EXPECT_EQ(blocks[1].text(), "CueMashupBlock(line #1 y 12.0..18.0 none no-bed)");
    EXPECT_EQ(blocks[2].text(), "CueMashupBlock(line #2 w 45.0..46.0 none no-bed)"); // over no segment
    EXPECT_EQ(blocks[3].text(), "CueMashupBlock(section #0 x 2.0..6.0 lit)");
    EXPECT_EQ(blocks[4].text(), "CueMashupBlock(section #1 z 25.0..26.0 none)");
    EXPECT_EQ(blocks[3].row(), RollRow::Section);
    // The other block differs in index, clip, state and end and still counts as the same one; lane
    // and start are what the two share.
    EXPECT_TRUE(blocks[3].sameAs(CueMashupBlock{"section", 9, "q", CueState::Dim, 2, 3, {}, false, false}));

    EXPECT_EQ(playingSongClipAt(segs, 25), "b"); // the incoming song of a transition
    EXPECT_EQ(playingSongClipAt(segs, 16), "a"); // a segment's end belongs to the next one
    EXPECT_EQ(playingSongClipAt(segs, 32), "c");
    EXPECT_FALSE(playingSongClipAt(segs, 40));
    EXPECT_EQ(cueUnitStart(segs, "section", "z1"), 25);
    EXPECT_EQ(cueUnitStart(segs, "line", "own"), 8);
    EXPECT_FALSE(cueUnitStart(segs, "section", "own"));
}

TEST(CueBlocks, CoreSpanDecidesOwnSongAndBed)
{
    // placement [14, 20) reaches into the bare section 1, but its core [14, 15] does not
    const MixSegmentList segs = {S(0, 0, 16, "a").line(L("x", 14, 20).ref("c").core(14, 15)), S(1, 16, 8, "x")};
    EXPECT_TRUE(cueMashupBlocks(segs)[0].hasBed);
    const MixSegmentList noCore = {S(0, 0, 16, "a").line(L("x", 14, 20).ref("c")), S(1, 16, 8, "x")};
    // Without a core the whole placement decides, and one section that disagrees makes a flag
    // false: section 1 is bare, so there is no bed, and section 0 plays a, so x is not its own
    // song.
    EXPECT_FALSE(cueMashupBlocks(noCore)[0].hasBed);
    EXPECT_FALSE(cueMashupBlocks(noCore)[0].ownSong);
    // The core [17, 19] lies wholly in section 1, which plays x, so section 0 under the start of
    // the placement no longer counts.
    const MixSegmentList ownLater = {S(0, 0, 16, "a").line(L("x", 15, 20).ref("c").core(17, 19)), S(1, 16, 8, "x")};
    EXPECT_TRUE(cueMashupBlocks(ownLater)[0].ownSong);
}

TEST(CueTap, AskForTable)
{
    struct Case
    {
        const char *lane;
        CueState state;
        bool lineOff, atDownbeat, partlyOff;
        CueState next;
    };
    // None means on for a main part but off for a section vocal, so it leads to Dim in one lane
    // and to Lit in the other. Lit asks for Lit again just in the first row, where the tapped line
    // is off in a partly-off block. In the last row the line is off but the block is not partly
    // off, and the answer is Dim.
    const Case cases[] = {
        {"section", CueState::Lit, true, true, true, CueState::Lit},
        {"section", CueState::Lit, false, true, true, CueState::Dim},
        {"section", CueState::Lit, false, false, true, CueState::Dim},
        {"section", CueState::None, false, false, false, CueState::Lit},
        {"main", CueState::None, false, true, false, CueState::Dim},
        {"main", CueState::Dim, false, true, false, CueState::Lit},
        {"line", CueState::Lit, true, true, false, CueState::Dim},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.lane) + " " + cueStateText(c.state));
        EXPECT_EQ(CueTapHit::askFor(c.lane, c.state, c.lineOff, c.atDownbeat, c.partlyOff), c.next);
    }
    // One hit is changed step by step, so each expectation depends on the lane and state set last.
    // The initial state sounds in the main lane, while None in the line lane is silent.
    CueTapHit hit;
    hit.lane = "main";
    EXPECT_TRUE(hit.sounds());
    hit.state = CueState::Dim;
    EXPECT_FALSE(hit.sounds());
    hit.lane = "line";
    hit.state = CueState::None;
    EXPECT_FALSE(hit.sounds());
    hit.state = CueState::Lit;
    EXPECT_TRUE(hit.sounds());
}

TEST(CueTap, PartlyOffBlockOfThreeUnits)
{
    // one lit block of runs A (two lines), B (off) and C (two lines); B shares a cue group with a
    // unit in the next section
    const MixSegmentList segs = {
        S(0, 0, 16)
            .section(L("g", 0, 1).ref("A").index(0).cue(CueState::Lit))
            .section(L("g", 1, 2).ref("A").index(1).cue(CueState::Lit))
            .section(L("g", 2.5, 3.5).ref("B").index(0).cue(CueState::Lit).lineCue(CueState::Dim).group("cg"))
            .section(L("g", 4, 5).ref("C").index(0).cue(CueState::Lit))
            .section(L("g", 5, 6).ref("C").index(1).cue(CueState::Lit)),
        S(1, 16, 16).section(L("g", 17, 18).ref("D").cue(CueState::Lit).group("cg"))};

    const auto onA = resolveCueTap(segs, "section", true, 0.5);
    ASSERT_TRUE(onA);
    EXPECT_EQ(onA->target->key(), "section|seg:A");
    EXPECT_TRUE(onA->partlyOff);
    EXPECT_FALSE(onA->lineOff);
    EXPECT_TRUE(onA->atDownbeat);
    EXPECT_EQ(onA->next(), CueState::Dim); // a sounding line of a partly-off block turns it off
    // The gaps of 0.5 on either side of B do not break the block. The tapped unit is the target,
    // and the block's remaining units are listed here.
    EXPECT_EQ(keys(onA->blockUnits), (std::vector<std::string>{"section|seg:B", "section|seg:C"}));
    EXPECT_EQ(onA->clipIds, (std::vector<std::string>{"g"}));

    const auto onB = resolveCueTap(segs, "section", true, 3);
    ASSERT_TRUE(onB);
    EXPECT_TRUE(onB->lineOff);
    EXPECT_EQ(onB->next(), CueState::Lit); // the off line is brought back by lighting the block
    EXPECT_EQ(keys(onB->together), (std::vector<std::string>{"section|seg:D"}));
    EXPECT_EQ(keys(onB->blockUnits), (std::vector<std::string>{"section|seg:A", "section|seg:C"}));

    // A tap on the art takes no account of the line at that position. Over the same off line of B
    // both line flags stay false, so the lit block goes to Dim where the row tap asked for Lit.
    const auto fromArt = resolveCueArtTap(segs, "section", true, 3);
    ASSERT_TRUE(fromArt);
    EXPECT_FALSE(fromArt->atDownbeat);
    EXPECT_FALSE(fromArt->lineOff);
    EXPECT_EQ(fromArt->next(), CueState::Dim);

    EXPECT_EQ(keys(cuedTogetherWith(segs, "section", "D")), (std::vector<std::string>{"section|seg:B"}));
    EXPECT_TRUE(cuedTogetherWith(segs, "section", "A").empty());
    EXPECT_FALSE(resolveCueTap(segs, "section", true, 10));
}

TEST(CueTap, MainPartsAndTransitions)
{
    const MixSegmentList segs = {
        S(0, 0, 16, "a").main(L("a", 1, 2).index(0)).main(L("a", 3, 4).index(1).lineCue(CueState::Dim)),
        S(1, 16, 8, "b").transition("a", "b"), S(2, 24, 16, "b").noUid()};
    for (bool top : {true, false}) {
        const auto hit = resolveCueArtTap(segs, "main", top, 20);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->target->key(), "main|cs:cs-1");
        EXPECT_EQ(hit->clipIds, (std::vector<std::string>{"a", "b"}));
    }
    // A section without an id gives a hit with no target, though its clip is still reported, so
    // target has to be tested before its key is read.
    const auto noUid = resolveCueArtTap(segs, "main", true, 30);
    ASSERT_TRUE(noUid);
    EXPECT_FALSE(noUid->target);
    EXPECT_EQ(noUid->clipIds, (std::vector<std::string>{"b"}));

    // a main part that is on with a line off: partly off, the off line under the tap
    const auto onOff = resolveCueTap(segs, "main", true, 3.5);
    ASSERT_TRUE(onOff);
    EXPECT_TRUE(onOff->partlyOff);
    EXPECT_TRUE(onOff->lineOff);
    EXPECT_EQ(onOff->next(), CueState::Lit);
    // The tap is 0.2 past the first line and 0.8 before the dimmed one, so the first line decides.
    const auto between = resolveCueTap(segs, "main", true, 2.2); // the nearest line decides
    EXPECT_FALSE(between->lineOff);
    EXPECT_EQ(resolveCueTap(segs, "main", false, 18)->target->key(), "main|cs:cs-1");
    EXPECT_FALSE(resolveCueArtTap(segs, "main", true, 50));
    EXPECT_FALSE(resolveCueRowTrigger(segs, "main", 50, 60));
}

TEST(CueTap, NextComingPrefersTheWantedHalf)
{
    // two blocks start at 5, Y (shorter) in the top half, X in the bottom half
    const MixSegmentList segs = {S(0, 0, 16).line(L("x", 5, 8).ref("X")).line(L("y", 5, 7).ref("Y"))};
    // Both blocks start at 5, inside the open range from 2 to 10, so the start cannot separate
    // them and the wanted half does.
    EXPECT_EQ(resolveCueNextComing(segs, "line", false, 2, 10)->target->key(), "line|seg:X");
    EXPECT_EQ(resolveCueNextComing(segs, "line", true, 2, 10)->target->key(), "line|seg:Y");
    // No block lies at 2, so the trigger falls back to the next one to start, preferring the
    // bottom half.
    EXPECT_EQ(resolveCueRowTrigger(segs, "line", 2, 10)->target->key(), "line|seg:X");
    EXPECT_FALSE(resolveCueNextComing(segs, "line", false, 2, 5));  // starting exactly at b
    EXPECT_FALSE(resolveCueNextComing(segs, "line", false, 5, 10)); // not strictly after a
    EXPECT_FALSE(resolveCueNextComing(segs, "main", false, 2, 10));
    EXPECT_THROW((void)resolveCueNextComing(segs, "vocals", false, 2, 10), ArgumentError);
    // the row key prefers what the art shows at the anchor
    EXPECT_EQ(resolveCueRowTrigger(segs, "line", 6, 10)->target->key(), "line|seg:X");
}
