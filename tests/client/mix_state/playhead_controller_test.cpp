// The shown playhead on virtual time: ticks are driven by hand with their elapsed time, "now" is
// the virtual clock, and the samples reach it through MixStore as the link writes them.
#include "mix_state_test_support.h"

#include "kit/observable_value.h"
#include "state/mix/mix_store.h"
#include "state/mix/playhead_controller.h"
#include "support/manual_ticker.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

// Fixture in which a test writes a sample into the store, runs a frame and reads what the
// controller shows. tick() doesn't move the clock, so a sample keeps the age it was given however
// many frames follow.
class PlayheadTest : public ::testing::Test
{
protected:
    /// A playback sample at `downbeat`, 120 bpm unless said, that arrived `ageMs` ago.
    void sample(double downbeat, std::int64_t ageMs = 0, std::int64_t roundTripMs = 0, double bpm = 120.0)
    {
        store.updatePlaybackState(jsonObjectOf(R"({"current_downbeat":)" + std::to_string(downbeat) + R"(,"bpm":)"
                                               + std::to_string(bpm) + "}"),
                                  clock.nowMs() - ageMs, roundTripMs);
    }
    /// The next frame, `dt` after the previous one.
    void tick(std::chrono::microseconds dt = 16ms)
    {
        // onTick takes the running total, not the frame's length, so the total must keep growing
        // across calls; the controller works out each step from successive values.
        elapsed += dt;
        controller.onTick(elapsed);
    }
    double shown() const { return controller.shown(); }

    // Declaration order matters: the store takes the clock, and the controller takes the store,
    // the clock and a ticker tied to tickerActive, so those must be built before it and outlive
    // it.
    VirtualClock clock;
    MixStore store{clock};
    bool tickerActive = false;
    PlayheadController controller{store, clock, std::make_unique<ManualTicker>(tickerActive)};
    std::chrono::microseconds elapsed{0};
};

} // namespace

TEST_F(PlayheadTest, TheTickerRunsFromConstructionUntilDispose)
{
    EXPECT_TRUE(tickerActive);
    sample(4.0);
    tick();
    EXPECT_DOUBLE_EQ(shown(), 4.0);
    controller.dispose();
    EXPECT_FALSE(tickerActive);
    EXPECT_EQ(controller.downbeat(), nullptr);
    sample(9.0);
    tick(); // no effect, no crash
    EXPECT_DOUBLE_EQ(controller.shown(), 0.0);
}

TEST_F(PlayheadTest, TheFirstTickLandsOnTheSamplePlayingOrNot)
{
    // Each pass needs a fresh controller, since this landing is special to the first tick. The
    // sample is 500 ms old, yet no lead is added even when playing: exactly 17.25 is shown.
    for (bool playing : {false, true}) {
        SCOPED_TRACE(playing);
        VirtualClock c;
        MixStore s{c};
        bool active = false;
        PlayheadController p{s, c, std::make_unique<ManualTicker>(active)};
        s.setEnginePlaying(playing);
        s.updatePlaybackState(jsonObjectOf(R"({"current_downbeat":17.25,"bpm":120.0})"), c.nowMs() - 500, 80);
        p.onTick(16ms);
        EXPECT_DOUBLE_EQ(p.shown(), 17.25);
    }
}

TEST_F(PlayheadTest, StoppedItEasesSmallGapsAndJumpsOthers)
{
    struct Case
    {
        const char *name;
        double behind;
        std::chrono::microseconds dt;
        double expected; // shown after one tick, the sample at 10
    };
    // A gap that eases closes by dt / 180 ms of itself, capped at the whole: 1.0 over 90 ms moves
    // 0.5, from 9.0 to 9.5. Gaps too large or too tiny to ease are taken in one step.
    const Case cases[] = {
        {"1.0 behind closes fully in one 180 ms tick", 1.0, 180ms, 10.0},
        {"1.0 behind closes half in 90 ms", 1.0, 90ms, 9.5},
        {"a tick longer than 180 ms still lands exactly", 1.0, 400ms, 10.0},
        {"2.5 behind jumps", 2.5, 16ms, 10.0},
        {"0.002 behind jumps", 0.002, 16ms, 10.0},
        {"1.0 ahead eases back", -1.0, 90ms, 10.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Parking at 100 makes the following move to the start position a jump. Without it, going
        // from 10 to 9 would be a 1.0 gap that eases, and the ASSERT below would fail.
        sample(100.0);
        tick();
        sample(10.0 - c.behind); // a jump from far away
        tick();
        ASSERT_DOUBLE_EQ(shown(), 10.0 - c.behind);
        sample(10.0);
        tick(c.dt);
        EXPECT_DOUBLE_EQ(shown(), c.expected);
        EXPECT_EQ(controller.correction(), 0.0);
    }
}

TEST_F(PlayheadTest, PlayingFollowsTheWorkedExampleInsideTheDeadBand)
{
    store.setEnginePlaying(true);
    sample(32.040);
    tick(); // lands on 32.040
    ASSERT_DOUBLE_EQ(shown(), 32.040);
    // 120 bpm, arrived 40 ms ago after a 100 ms round trip: lead 96 ms, target 32.048
    sample(32.0, 40, 100);
    tick(16ms);
    EXPECT_NEAR(shown(), 32.048, 1e-12); // err 0.008 is ignored: one plain 16 ms step of 0.008
    EXPECT_EQ(controller.correction(), 0.0);
}

TEST_F(PlayheadTest, PlayingCorrectsAnErrorOutsideTheDeadBand)
{
    store.setEnginePlaying(true);
    sample(32.0);
    tick();
    sample(32.0, 79, 0); // lead 80 ms: target 32.04, err 0.04
    tick(16ms);
    // One downbeat lasts 2000 ms at 120 bpm, so the plain step is 0.008. Half the error is added
    // to the speed, and the correction of 0.5 * 0.04 * 0.008 = 0.00016 already counts in the same
    // tick: 32 + 0.008 * 1.02016 = 32.00816128.
    const double step = 16.0 / 2000.0;
    const double correction = 0.5 * 0.04 * step;
    EXPECT_NEAR(controller.correction(), correction, 1e-15);
    EXPECT_NEAR(shown(), 32.0 + step * (1.0 + 0.5 * 0.04 + correction), 1e-12);
}

TEST_F(PlayheadTest, PlayingFarFromTheTargetJumpsAndResetsTheCorrection)
{
    store.setEnginePlaying(true);
    sample(10.0);
    tick();
    sample(10.0, 999); // err 0.5: builds up a correction
    tick();
    ASSERT_GT(controller.correction(), 0.0);
    sample(13.0, 0, 0);
    tick();
    // The gap of almost 3 is jumped onto the target itself, with no frame step on top: age 0 still
    // gives a 1 ms lead, hence 13.0005.
    EXPECT_DOUBLE_EQ(shown(), 13.0 + 1.0 / 2000.0);
    EXPECT_EQ(controller.correction(), 0.0);
}

TEST_F(PlayheadTest, TheLeadIsClampedAndOneMillisecondWithoutASample)
{
    struct Case
    {
        const char *name;
        std::int64_t receivedOffsetMs; // from now; 0 with `none`
        bool none;
        double lead;
    };
    const Case cases[] = {
        {"no sample time: 1 ms", 0, true, 1.0},
        {"a sample from the future: 0", 5000, false, 0.0},
        {"a sample 30 s old: 10 s", -30'000, false, 10'000.0},
    };
    store.setEnginePlaying(true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Going back to 0 first makes the move to 20 a jump, so the shown value is the target
        // itself and exposes the lead: 10,000 ms adds 5 downbeats, giving 25.
        sample(0.0);
        tick();
        store.updatePlaybackState(jsonObjectOf(R"({"current_downbeat":20.0,"bpm":120.0})"),
                                  c.none ? 0 : clock.nowMs() + c.receivedOffsetMs, 0);
        tick();
        EXPECT_DOUBLE_EQ(shown(), 20.0 + c.lead / 2000.0);
    }
}

TEST_F(PlayheadTest, WithoutAnyTempo120BpmIsUsed)
{
    store.setEnginePlaying(true); // no sample ever: tempo 0, no segments
    tick();
    tick(16ms);
    EXPECT_DOUBLE_EQ(shown(), 16.0 / 2000.0);
}

TEST_F(PlayheadTest, APauseRequestFreezesTheNextFrame)
{
    store.setEnginePlaying(true);
    sample(8.0);
    tick();
    tick();
    const double before = shown();
    store.markPauseRequested();
    ASSERT_TRUE(store.playback().pauseRequested);
    // Clock and frame time both move on by 500 ms, which would carry a running playhead about 0.25
    // downbeats; the test never sets the engine to stopped, so the request alone must hold it.
    clock.advance(500ms);
    tick(500ms);
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(controller.correction(), 0.0);
}

TEST(PlayheadTempo, InstantaneousBpmRampsAcrossATransition)
{
    auto segment = [](double start, double length, bool transition, double bpm, std::optional<double> from,
                      std::optional<double> to) {
        auto s = std::make_shared<MixSegmentView>();
        s->startDownbeat = start;
        s->downbeats = length;
        s->isTransition = transition;
        s->bpm = bpm;
        s->fromBpm = from;
        s->toBpm = to;
        return MixSegmentPtr(s);
    };
    // Sections run end to end from 0 to 64, and a section's end is exclusive, so 64.0 gives the
    // fallback. The first transition ramps linearly: 36 is 4/8 through it, so 120 + 0.5 * 8 = 124.
    // The last one lacks toBpm and keeps its own 126.
    const MixSegmentList segments = {segment(0, 32, false, 120, {}, {}), segment(32, 8, true, 125, 120.0, 128.0),
                                     segment(40, 16, false, 0, {}, {}), segment(56, 8, true, 126, 120.0, {})};
    struct Case
    {
        const char *name;
        double at;
        double expected;
    };
    const Case cases[] = {
        {"halfway through 120 to 128", 36.0, 124.0},
        {"at the transition's start", 32.0, 120.0},
        {"inside a main part", 31.9, 120.0},
        {"a section of tempo 0 gives the fallback", 41.0, 99.0},
        {"a transition without its incoming tempo uses its own", 57.0, 126.0},
        {"past every section", 64.0, 99.0},
        {"before every section", -1.0, 99.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(PlayheadController::instantaneousBpm(segments, c.at, 99.0), c.expected);
    }
}
