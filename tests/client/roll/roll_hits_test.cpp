// The roll's pure gesture decisions: the pinch guard, the hit tests of the other-main-songs row,
// the swipe thresholds and the long-press table.
#include "roll/roll_hits.h"

#include "roll_test_util.h"

#include <gtest/gtest.h>

namespace {

using S = SegmentBuilder;
using L = LineBuilder;

// The pointer times are counted in microseconds, so a value times kMs reads as milliseconds.
constexpr std::int64_t kMs = 1000;

} // namespace

TEST(RollPointers, ATapJustAfterAPinchBelongsToIt)
{
    // The third argument of down tells whether the picker is open. The result is true for the
    // first finger and false for the one that completes a pinch.
    RollPointers p;
    EXPECT_TRUE(p.down(1, {10, 10}, false));
    EXPECT_FALSE(p.down(2, {50, 10}, false));
    EXPECT_TRUE(p.pinchActive());
    EXPECT_TRUE(p.suppressTap(0));
    p.end(2, 1000 * kMs); // one finger left: the pinch is over
    EXPECT_FALSE(p.pinchActive());
    p.end(1, 1010 * kMs);
    // Lifting the last finger at 1010 ms must not move the end of the pinch; it stays at 1000 ms,
    // when the second finger left.
    EXPECT_EQ(p.pinchEndedAt(), 1000 * kMs);
    // Taps are dropped for 100 ms after that end, with the limit itself excluded: 1099 ms is still
    // suppressed, 1100 ms is not.
    EXPECT_TRUE(p.suppressTap(1099 * kMs));
    EXPECT_FALSE(p.suppressTap(1100 * kMs));
}

TEST(RollPointers, TwoFingersWithThePickerOpenAreNoPinchButStillDropTaps)
{
    RollPointers p;
    p.down(1, {10, 10}, true);
    p.down(2, {50, 10}, true);
    EXPECT_FALSE(p.pinchActive());
    EXPECT_TRUE(p.suppressTap(0)); // two pointers down
    // No pinch was recorded, so there is no end time and no waiting period: a tap 1 ms after the
    // second finger lifts already counts.
    p.end(2, 5 * kMs);
    EXPECT_FALSE(p.pinchEndedAt().has_value());
    EXPECT_FALSE(p.suppressTap(6 * kMs));
    p.move(7, {1, 1}); // a pointer never seen down is ignored
    // One finger is still down here; had the move of pointer 7 registered it, the count would be 2
    // and taps would be blocked.
    EXPECT_EQ(p.count(), 1u);
}

TEST(SwipeThresholds, AFastFlickBackWinsOverDistance)
{
    struct Case
    {
        double velocity;
        double delta;
        SwipeSide side;
        bool hint;
    };
    // Distance counts from 48 px inclusive, velocity from above 200 exclusive. A velocity past its
    // limit decides the side by itself, so −250 with a drag of +60 is Negative; at 150 the
    // velocity is too low and the drag of −48 decides.
    const Case cases[] = {
        {0, 47, SwipeSide::None, false},       {0, 48, SwipeSide::Positive, true},
        {-250, 60, SwipeSide::Negative, true}, {0, -48, SwipeSide::Negative, true},
        {200, 0, SwipeSide::None, false},      {201, 0, SwipeSide::Positive, true},
        {-200, -47, SwipeSide::None, false},   {150, -48, SwipeSide::Negative, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "v " << c.velocity << " d " << c.delta);
        EXPECT_EQ(swipeSide(c.velocity, c.delta), c.side);
        EXPECT_EQ(hintSwipeCounts(c.velocity, c.delta), c.hint);
    }
}

TEST(SecondaryTiles, TheTileRowIsClampedAndTheWidthBoundedByTheRoom)
{
    // 350 px high: lane 60, other-main-songs row 90 from y 256, tiles 28.67 high with 2 px gaps.
    EXPECT_EQ(secondaryTileGeometryAt(258 + 1, 350, 1000).tileRow, 0);
    // A tile and its gap take 28.67 + 2 = 30.67 px, so 31 px below the row's top is just inside
    // the second tile.
    EXPECT_EQ(secondaryTileGeometryAt(258 + 31, 350, 1000).tileRow, 1);
    // 100 / 30.67 would give row 3, which does not exist; the index is held at 2. Points above the
    // row are held at 0 in the same way.
    EXPECT_EQ(secondaryTileGeometryAt(348 + 10, 350, 1000).tileRow, 2); // 10 px below the third row
    EXPECT_EQ(secondaryTileGeometryAt(100, 350, 1000).tileRow, 0);      // above the row
    // The last argument is the room for the tile. The width follows it between 120 and 300 px:
    // 1000 gives 300, 200 gives 200, and 50 gives 120 even though the tile is then wider than the
    // room.
    EXPECT_DOUBLE_EQ(secondaryTileGeometryAt(300, 350, 1000).tileWidth, 300);
    EXPECT_DOUBLE_EQ(secondaryTileGeometryAt(300, 350, 200).tileWidth, 200);
    EXPECT_DOUBLE_EQ(secondaryTileGeometryAt(300, 350, 50).tileWidth, 120);
}

TEST(SecondaryTiles, StrictAndLenientHits)
{
    // Tile of the section at 0: from 0.14 to 1.64 downbeats (28 px in, 300 px wide).
    const MixSegmentList segs = {S(0, 0, 16).alt("b", 0).alt("c", 1), S(1, 16, 16).alt("d", 0)};
    // One screen pixel in downbeats at 200 px per downbeat, which lets the table state its
    // distances in pixels.
    const double px = 1.0 / 200;
    struct Case
    {
        const char *name;
        bool lenient;
        int row;
        double downbeat;
        double playhead;
        int expected; // compseg, -1 for none
    };
    // Strict hits need the point on the tile; lenient ones also take the inset before it and a
    // short stretch after it, where 20 px still counts and 30 px does not. With the playhead at 16
    // the first section has ended, and its tiles can no longer be hit in either mode.
    const Case cases[] = {
        {"on the tile", false, 0, 1.0, 0, 0},
        {"1 px left of the tile, strict", false, 0, 0.14 - px, 0, -1},
        {"1 px left of the tile, lenient", true, 0, 0.14 - px, 0, 0},
        {"20 px right of its end", true, 0, 1.64 + 20 * px, 0, 0},
        {"30 px right of its end", true, 0, 1.64 + 30 * px, 0, -1},
        {"20 px right, strict", false, 0, 1.64 + 20 * px, 0, -1},
        {"a row the section does not offer", false, 1, 16.5, 0, -1},
        {"the second row", false, 1, 1.0, 0, 0},
        {"an ended section, over its tile", false, 0, 1.0, 16, -1},
        {"an ended section, lenient", true, 0, 0.1, 16, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto hit = findSecondaryMainAt(segs, c.lenient, c.row, c.downbeat, c.playhead, 200, 300);
        EXPECT_EQ(hit ? hit->compsegIndex : -1, c.expected);
    }
}

TEST(SecondaryTiles, LenientPrefersAPointBeforeATileOverOneAfterAnother)
{
    // 120 px tiles: 0.8 lies 12 px after the first tile and 28 px before the second, in the second.
    const MixSegmentList segs = {S(0, 0, 0.8).alt("b", 0), S(1, 0.8, 16).alt("c", 0)};
    // The first tile runs from 0.14 to 0.74 and the second starts at 0.94. The point is nearer to
    // the first, so a plain nearest-tile search would return section 0 and fail here.
    const auto hit = findSecondaryMainAt(segs, true, 0, 0.8, 0, 200, 120);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->compsegIndex, 1);
}

TEST(VocalHits, TheOwningSectionAndTheMainPartUnderAPoint)
{
    const MixSegmentList segs = {
        S(0, 0, 8).section(L("v", 1, 3).lane("section").ref("sr-a").index(0)).main(L("m", 0.5, 2).lane("main")),
        S(1, 8, 4).transition("main-a", "main-b"),
        S(2, 12, 8, "main-b").line(L("w", 13, 14).lane("line").ref("sr-b")),
    };
    EXPECT_EQ(compsegIndexOwningVocal(segs, "section", "sr-a"), 0);
    // The same reference is looked up per lane: sr-a exists among the section lines, so asking the
    // line lane for it must find nothing.
    EXPECT_EQ(compsegIndexOwningVocal(segs, "line", "sr-a"), std::nullopt);
    EXPECT_EQ(compsegIndexOwningVocal(segs, "line", "sr-b"), 2);
    const auto hit = findVocalRectAt(segs, "section", 2.0, 10, 60);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->segrefId, "sr-a");
    ASSERT_TRUE(hit->line);
    EXPECT_EQ(hit->line->lineIndex, 0);
    // Downbeat 5 is still inside section 0 but past its vocal, which ends at 3; the hit test goes
    // by the vocal's own span.
    EXPECT_FALSE(findVocalRectAt(segs, "section", 5.0, 10, 60));
    ASSERT_TRUE(mainPartAt(segs, true, 3.0));
    EXPECT_EQ(mainPartAt(segs, true, 3.0)->compsegIndex, 0);
    ASSERT_TRUE(mainPartAt(segs, false, 9.0));
    EXPECT_TRUE(mainPartAt(segs, false, 9.0)->isTransition);
    // The last section ends at 12 + 8 = 20, so 25 lies past the mix and belongs to no part.
    EXPECT_FALSE(mainPartAt(segs, false, 25.0));
}

TEST(LongPress, WhatAPressOpens)
{
    struct Case
    {
        const char *name;
        LongPressFacts facts;
        LongPressAction action;
    };
    // Builds the facts of one press. The trailing flags default to the common case, so a row in
    // the table spells out a flag when it differs or stands before one that does.
    auto f = [](RollRow row, bool hit, bool swipes, bool readOnly = false, bool opener = false,
                bool addressable = true) {
        LongPressFacts facts;
        facts.hasSelection = true;
        facts.row = row;
        facts.vocalHit = hit;
        facts.vocalAddressable = addressable;
        facts.swipeEditsOn = swipes;
        facts.readOnly = readOnly;
        facts.openerApplies = opener;
        return facts;
    };
    LongPressFacts none = f(RollRow::Section, true, true);
    none.hasSelection = false;
    // The rows fix the precedence. A missing selection store stops everything; then a section
    // vocal opens the picker if swipes are on and the user may edit, or reports an unknown vocal
    // when it has no reference. The opener repick comes after vocals and is withheld from guests
    // and from the other-main-songs row. What remains selects and opens the sheet.
    const Case cases[] = {
        {"no selection store", none, LongPressAction::Nothing},
        {"section vocal, swipes on", f(RollRow::Section, true, true), LongPressAction::OpenPicker},
        {"section vocal without segref", f(RollRow::Section, true, true, false, false, false),
         LongPressAction::UnknownVocal},
        {"section vocal, swipes off", f(RollRow::Section, true, false), LongPressAction::SelectAndSheet},
        {"line vocal, swipes on", f(RollRow::Line, true, true), LongPressAction::SelectAndSheet},
        {"first section's main rows, stopped at 0", f(RollRow::MainInstrumental, false, true, false, true),
         LongPressAction::OpenerRepick},
        {"main vocals row, playing", f(RollRow::MainVocals, false, true), LongPressAction::SelectAndSheet},
        {"empty vocal row at the opener", f(RollRow::Section, false, true, false, true), LongPressAction::OpenerRepick},
        {"a vocal wins over the opener", f(RollRow::Section, true, true, false, true), LongPressAction::OpenPicker},
        {"guest on a section vocal", f(RollRow::Section, true, true, true), LongPressAction::SelectAndSheet},
        {"guest at the opener", f(RollRow::MainVocals, false, true, true, true), LongPressAction::SelectAndSheet},
        {"other main songs", f(RollRow::AlternateMains, false, true, false, true), LongPressAction::SelectAndSheet},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(longPressAction(c.facts), c.action);
    }
}

TEST(LongPress, TheOpenerRepickNeedsAStoppedMixAtItsStart)
{
    const MixSegmentList segs = {S(0, 0, 16), S(1, 16, 16)};
    // The base row meets every condition; each variant below copies it and breaks a single one, so
    // a failing row names the condition that was lost.
    OpenerFacts stopped{true, true, false, 0};
    struct Case
    {
        const char *name;
        OpenerFacts facts;
        double downbeat;
        bool applies;
    };
    OpenerFacts at05 = stopped;
    at05.playheadDownbeat = 0.5;
    OpenerFacts playing = stopped;
    playing.isPlaying = true;
    OpenerFacts unknown = stopped;
    // An unknown playing state is not the same as stopped: the repick must be refused until the
    // state is known.
    unknown.isPlaying.reset();
    OpenerFacts noStatus = stopped;
    noStatus.statusProvided = false;
    OpenerFacts offline = stopped;
    offline.connected = false;
    const Case cases[] = {
        {"stopped at 0", stopped, 3, true},      {"at 0.5", at05, 3, false},
        {"playing", playing, 3, false},          {"playing unknown", unknown, 3, false},
        {"no status store", noStatus, 3, false}, {"not connected", offline, 3, false},
        {"second section", stopped, 16, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openerLongPressApplies(segs, c.facts, c.downbeat), c.applies);
    }
    // With no segments there is no first section for the press to fall in, even though the other
    // facts allow the repick.
    EXPECT_FALSE(openerLongPressApplies({}, stopped, 0));
}
