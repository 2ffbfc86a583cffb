/*
 * Checks which rectangles the cue layer lights up as the playhead moves, and when it pulses. The
 * fixture takes its rig from InvitedRoll: the invitation picks a line or a nudge, and the layer
 * turns that into glow targets, anchors and an intensity. Time comes from a test clock moved by
 * hand.
 */
#include "client/tutorial/invited_roll.h"

using namespace std::chrono_literals;

namespace {

struct CueLayerTest : ::testing::Test, InvitedRoll
{
};

TEST_F(CueLayerTest, InvitedBlockPulsesAndUnderTheNowLineThePictureGlows)
{
    v.at(17);
    ASSERT_TRUE(invitation->line());
    ASSERT_EQ(invitation->line()->kind, InvitationLineKind::TapBlock);
    EXPECT_EQ(layer->glowTargets(), cueBlockRollRects(RollRow::Section, 20, 24, {}, frame()));
    EXPECT_TRUE(layer->pulseRepeats());
    v.t.clock().advance(700ms); // mid-pulse
    EXPECT_NEAR(layer->intensity(), 1.0, 0.02);
    EXPECT_FALSE(layer->anchorRect(QStringLiteral("cue-line-up")).isEmpty());

    // The block runs from 20 to 24, so at 21 it has reached the now line and the pinned picture is
    // the target instead of the block.
    v.at(21);
    ASSERT_EQ(invitation->line()->kind, InvitationLineKind::TapPicture);
    EXPECT_EQ(layer->glowTargets(), std::vector<GlowRect>{cuePinnedArtRect(RollRow::Section, frame())});
}

TEST_F(CueLayerTest, CueModeOffMeansNoGlowAndNoCueAnchors)
{
    v.at(17);
    v.t.mixStore().setCueMode(false);
    EXPECT_TRUE(layer->glowTargets().empty());
    for (const char *id : {"cue-tap-again", "cue-line-up", "cue-main-vocals"})
        EXPECT_TRUE(layer->anchorRect(QString::fromLatin1(id)).isEmpty()) << id;
    EXPECT_FALSE(tutorial->anchorVisible(QStringLiteral("cue-line-up")));
}

TEST_F(CueLayerTest, ReducedMotionGlowsSteadyAndANudgeGoesAfterItsHold)
{
    reduced = true;
    tutorial->setTipsEnabled(false); // no invitation line: only the nudge glows
    v.at(17);
    layer->refresh();
    EXPECT_FALSE(layer->pulse());
    ASSERT_TRUE(invitation->pointFromNowhere());
    EXPECT_TRUE(layer->heldNudge());
    EXPECT_FALSE(layer->pulse()); // a nudge does not pulse either
    EXPECT_EQ(layer->intensity(), 1.0);
    EXPECT_EQ(layer->glowTargets().size(), 1u);
    // Pins the hold to the millisecond: the nudge still stands at 1399 ms and is gone at 1400.
    v.t.clock().advance(1399ms);
    EXPECT_TRUE(layer->heldNudge());
    v.t.clock().advance(1ms);
    EXPECT_FALSE(layer->heldNudge());
    EXPECT_TRUE(layer->glowTargets().empty());
}

} // namespace
