// What the end column previews beyond the window.
#include "roll/end_column_picks.h"

#include "roll_test_util.h"

#include <gtest/gtest.h>

namespace {
using S = SegmentBuilder;
using L = LineBuilder;
} // namespace

TEST(EndColumnPicks, ASongAlreadyHeardIsNeverPreviewed)
{
    // Window [0, 10]; "x" is sung in the window and again at 20, "y" plays at the playhead only.
    const MixSegmentList segs = {
        S(0, 0, 12).section(L("x", 2, 4).ref("a")).line(L("y", 11, 12)),
        S(1, 12, 20).section(L("x", 20, 22).ref("b")).section(L("y", 24, 26).ref("c")).section(L("z", 28, 30).ref("d")),
    };
    // Two rules exclude songs here. x is heard inside the window, which bars its later entry at 20
    // too; y lies outside the window but sounds at the playhead, 11.5, which bars its entry at 24.
    // That leaves z at 28.
    const auto pick = nextOffscreenSectionClip(segs, 11.5, 0, 10);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->clipId, "z");
    EXPECT_EQ(pick->compsegIndex, 1);
    EXPECT_EQ(pick->segrefId, "d");
    EXPECT_EQ(occupiedClipIds(segs, 11.5, 0, 10), (std::set<std::string>{"main-a", "x", "y"}));
}

TEST(EndColumnPicks, TiesGoToTheSmallerSectionThenTheClipId)
{
    const MixSegmentList segs = {
        S(0, 0, 8),
        S(2, 8, 20).section(L("q", 20, 22)).section(L("p", 20, 22)),
        S(1, 8, 20).section(L("r", 20, 22)),
    };
    // All three start at 20. Section 1 wins although it is listed last and r sorts after p and q,
    // so the section index is compared before the clip id.
    EXPECT_EQ(nextOffscreenSectionClip(segs, 0, 0, 8)->clipId, "r");
    const MixSegmentList same = {S(0, 0, 8), S(2, 8, 20).section(L("q", 20, 22)).section(L("p", 20, 22))};
    EXPECT_EQ(nextOffscreenSectionClip(same, 0, 0, 8)->clipId, "p");
    // A window reaching 25 already shows the vocals at 20, so nothing is left off screen.
    EXPECT_FALSE(nextOffscreenSectionClip(same, 0, 0, 25));
}

TEST(EndColumnPicks, TheNextMainSongSkipsPlainSectionsAndOccupiedSongs)
{
    // Kept as a named builder so that the field can be cleared before the builder becomes a
    // segment in the list.
    auto bare = S(3, 30, 8, "t-in").transition("main-a", "t-in");
    bare.s.toClipId.reset(); // a transition without its incoming song previews its instrumental
    const MixSegmentList segs = {
        S(0, 0, 10),
        S(1, 10, 10, "plain"),              // no alternatives: skipped
        S(2, 20, 10, "main-a").alt("o", 0), // main-a plays now: occupied
        bare,
    };
    const auto pick = nextOffscreenMainTransition(segs, 1, 0, 8);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->compsegIndex, 3);
    EXPECT_EQ(mainSongOf(*pick), "t-in");
}

TEST(EndColumnPicks, OnlyTheFirstSectionVocalWithAReferenceIsTheFirstUnit)
{
    const MixSegmentList segs = {
        S(0, 0, 8).section(L("a", 1, 2)).section(L("b", 2, 3).ref("r1")).section(L("c", 3, 4).ref("r2"))};
    // The vocal a has no reference and is passed over, which makes r1 the first unit. Asking
    // without a reference also counts as first, while a section index that does not exist gives
    // false.
    EXPECT_TRUE(isFirstSectionUnit(segs, 0, std::nullopt));
    EXPECT_TRUE(isFirstSectionUnit(segs, 0, "r1"));
    EXPECT_FALSE(isFirstSectionUnit(segs, 0, "r2"));
    EXPECT_FALSE(isFirstSectionUnit(segs, 5, "r1"));
}
