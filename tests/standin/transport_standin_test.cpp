#include "engine_standin_fixture.h"
#include "standin_engine_answers.h"
#include "standin_transport.h"

#include "support/wait.h"
#include "kit/json.h"


#include <gtest/gtest.h>

#include <cmath>

using standin::StandinTransport;

namespace {

// The shared mix: two sections at 129.97 bpm (0-32), a transition ramping to 110.37 (32-40), then
// 16 downbeats at 110.37; 56 downbeats in all.
constexpr double kFirstBpm = 129.97;
// Both tempos must match those in `standin::mixContent()`, because the expected times below are
// worked out from them.
constexpr double kLastBpm = 110.37;

double msFor(double downbeats, double bpm)
{
    return downbeats * 240000.0 / bpm;
}

class TransportTest : public ::testing::Test
{
protected:
    // Declared before the transport so that it has a value by the time the transport's constructor
    // could read the clock. The lambda reads it anew on each call, so adding to it moves time
    // without sleeping.
    std::int64_t now = 1000;
    StandinTransport transport{standin::mixContent(), [this] { return now; }};
};

} // namespace

TEST_F(TransportTest, PlayingRunsAtEachSectionsTempoAndPauseHoldsThePosition)
{
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_DOUBLE_EQ(transport.totalDownbeats(), 56.0);
    now += 5000;
    EXPECT_DOUBLE_EQ(transport.downbeat(), 0.0) << "a stopped transport stays put";

    transport.play();
    now += 10000;
    // 10 s at 129.97 bpm is about 5.415 downbeats, still well inside the first section.
    EXPECT_NEAR(transport.downbeat(), 10000 * kFirstBpm / 240000, 1e-9);
    EXPECT_EQ(transport.sectionIndex(), 0);
    transport.pause();
    const double held = transport.downbeat();
    now += 60000;
    EXPECT_DOUBLE_EQ(transport.downbeat(), held);

    transport.play();
    // Rounded up because the clock counts whole milliseconds: the remaining 10.585 downbeats take
    // about 19545.3 ms, and cutting that to 19545 would stop just short of downbeat 16.
    now += static_cast<std::int64_t>(std::ceil(msFor(16 - held, kFirstBpm)));
    EXPECT_EQ(transport.sectionIndex(), 1) << "the second section starts at downbeat 16";
    EXPECT_TRUE(transport.isPlaying());
}

TEST_F(TransportTest, ATransitionRampsItsTempoAndTheMixStopsAtItsEnd)
{
    // Through the ramp 129.97 -> 110.37 over 8 downbeats the time is 240000 * 8 / (b - a) * ln(b / a).
    const double rampMs = 240000.0 * 8 / (kLastBpm - kFirstBpm) * std::log(kLastBpm / kFirstBpm);
    // The ramp lasts about 16013 ms, between the 14773 ms that 8 downbeats take at the faster
    // tempo and the 17396 ms at the slower one.
    EXPECT_NEAR(transport.advance(32, rampMs), 40.0, 1e-9);
    // The geometric mean is about 119.77 bpm, which puts the halfway point near downbeat 36.16. It
    // lies past 36 because the faster half of the ramp comes first.
    EXPECT_NEAR(transport.advance(32, rampMs / 2), 32 + 8 * ((std::sqrt(kFirstBpm * kLastBpm) - kFirstBpm) /
                                                             (kLastBpm - kFirstBpm)),
                1e-9)
        << "halfway in time the tempo is the geometric mean of both ends";
    // One call crosses three kinds of stretch: 32 downbeats at the first tempo, 8 through the ramp
    // and 4 at the last tempo make 44.
    EXPECT_NEAR(transport.advance(0, msFor(32, kFirstBpm) + rampMs + msFor(4, kLastBpm)), 44.0, 1e-9);

    transport.seek(55);
    transport.play();
    EXPECT_DOUBLE_EQ(transport.bpm(), kLastBpm);
    const auto wait = transport.msToNextBoundary();
    ASSERT_TRUE(wait);
    // The wait is in whole milliseconds while one downbeat lasts about 2174.5, so the tolerance is
    // a full millisecond.
    EXPECT_NEAR(static_cast<double>(*wait), msFor(1, kLastBpm), 1.0);
    // Overshoots the end by 5 s to show that the position is held at 56 and does not run on.
    now += *wait + 5000;
    EXPECT_FALSE(transport.isPlaying()) << "the mix's end stops it";
    EXPECT_DOUBLE_EQ(transport.downbeat(), 56.0);
    EXPECT_FALSE(transport.msToNextBoundary());

    transport.play();
    EXPECT_DOUBLE_EQ(transport.downbeat(), 0.0) << "play after the end starts the mix again";
    transport.seek(-3);
    EXPECT_DOUBLE_EQ(transport.downbeat(), 0.0);
    transport.seek(1e9);
    EXPECT_DOUBLE_EQ(transport.downbeat(), 56.0);
}

TEST_F(TransportTest, AMixThatGrowsKeepsThePositionAndPlaysOnIntoItsNewSections)
{
    // A copy of the shared mix; the reference below edits it in place, adding 16 downbeats from 56
    // for a new end at 72.
    json::object grown = standin::mixContent();
    json::array &segments = grown["segments"].as_array();
    segments.push_back(json::object{{"start_downbeat", 56.0}, {"downbeats", 16.0}, {"bpm", kLastBpm}});

    // Grown while playing its last section.
    transport.seek(50);
    transport.play();
    // Rounding to whole milliseconds can shift the position by up to about 0.0002 downbeats, hence
    // the 1e-3 tolerance on the positions checked here.
    now += std::llround(msFor(2, kLastBpm));
    transport.reshape(grown);
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_NEAR(transport.downbeat(), 52.0, 1e-3);
    EXPECT_DOUBLE_EQ(transport.totalDownbeats(), 72.0);
    // Moves from 52 to 60, past the old end at 56 and into the added section, whose zero-based
    // index is 4.
    now += std::llround(msFor(8, kLastBpm));
    EXPECT_TRUE(transport.isPlaying()) << "the old end no longer stops it";
    EXPECT_NEAR(transport.downbeat(), 60.0, 1e-3);
    EXPECT_EQ(transport.sectionIndex(), 4);

    // Grown after it stopped at its end: play goes on from there, not from the start.
    transport.load(standin::mixContent());
    transport.seek(56);
    transport.reshape(grown);
    EXPECT_FALSE(transport.isPlaying());
    // Downbeat 56 is no longer the end once the mix has grown, so the restart from 0 seen in the
    // previous test must not happen here.
    transport.play();
    EXPECT_DOUBLE_EQ(transport.downbeat(), 56.0);
}

class TransportLinkTest : public EngineStandinTest
{
protected:
    void SetUp() override
    {
        EngineStandinTest::SetUp();
        connectSocket();
    }

    /// Whether every read of the transport says `playing`.
    void expectEveryReadSays(bool playing)
    {
        const json::object playback = ask("get_playback_state");
        EXPECT_EQ(jsonBool(*jsonObject(playback, "playback"), "is_playing"), playing) << encodeJson(playback);
        EXPECT_EQ(jsonString(*jsonObject(playback, "playback"), "source"), "local_engine");
        const json::object state = ask("get_engine_state");
        EXPECT_EQ(jsonBool(*jsonObject(state, "state"), "is_playing"), playing) << encodeJson(state);
        const json::object status = ask("get_mix_status");
        EXPECT_EQ(jsonBool(*jsonObject(status, "playback"), "is_playing"), playing) << encodeJson(status);
        // The boot state nests its own copies of the playback and mix status answers, so each must
        // agree with the separate reads above.
        const json::object boot = ask("get_boot_state");
        const json::object *band = jsonObject(*jsonObject(boot, "bands"), "playback");
        EXPECT_EQ(jsonBool(*jsonObject(*band, "playback"), "is_playing"), playing);
        const json::object *bootStatus = jsonObject(*jsonObject(boot, "bands"), "mix_status");
        EXPECT_EQ(jsonBool(*jsonObject(*bootStatus, "playback"), "is_playing"), playing);
    }

    /// The playback pushes received so far.
    std::vector<json::object> playbackPushes() const
    {
        std::vector<json::object> out;
        for (const auto &frame : inbox)
            if (jsonString(frame, "event") == "playback_state")
                out.push_back(*jsonObject(frame, "playback"));
        return out;
    }
};

TEST_F(TransportLinkTest, EveryAnswerAndPushAgreesWithTheTransportFromPlayToPause)
{
    expectEveryReadSays(false);
    ask("transport_play");
    // The push is awaited apart from the verb's reply, and `back()` below needs at least one
    // entry.
    ASSERT_TRUE(waitUntil([&] { return !playbackPushes().empty(); }));
    EXPECT_EQ(jsonBool(playbackPushes().back(), "is_playing"), true);
    expectEveryReadSays(true);
    // The reply is a temporary that lives until the end of this statement, so the number is copied
    // out of it here.
    const double before = *jsonNumber(*jsonObject(ask("get_playback_state"), "playback"), "current_downbeat");
    ASSERT_TRUE(waitUntil([&] {
        return *jsonNumber(*jsonObject(ask("get_mix_status"), "playback"), "playhead_downbeat") > before;
    })) << "the playhead moves while playing";

    ask("transport_pause");
    ASSERT_TRUE(waitUntil([&] { return jsonBool(playbackPushes().back(), "is_playing") == false; }));
    expectEveryReadSays(false);
}

TEST_F(TransportLinkTest, SectionStartsAndTheEndArePushedWithThePositionAndTheLane)
{
    // A mix at its length limit: nothing is built past its four sections.
    engine.setKnob("mix_limit", 4);
    ask("set_active_lane", json::object{{"lane", "section"}});
    // Leaves 0.1 downbeat, about 185 ms, before the section start at 16. The wait below asks for a
    // position of at least 16, so a push sent for the start of play does not satisfy it.
    ask("transport_seek_downbeat", json::object{{"downbeat", 15.9}});
    ask("transport_play");
    ASSERT_TRUE(waitUntil([&] {
        const auto pushes = playbackPushes();
        return !pushes.empty() && *jsonNumber(pushes.back(), "current_downbeat") >= 16.0;
    })) << "the next section's start is pushed";
    EXPECT_EQ(jsonString(playbackPushes().back(), "active_lane_id"), "section");
    EXPECT_EQ(jsonBool(playbackPushes().back(), "is_playing"), true);

    // From just past 16 this lands near 55.95, leaving roughly 109 ms of play before the end.
    ask("transport_seek_relative", json::object{{"offset_downbeats", 39.95}});
    ASSERT_TRUE(waitUntil([&] { return jsonBool(playbackPushes().back(), "is_playing") == false; }))
        << "the end of the mix stops it and says so";
    EXPECT_DOUBLE_EQ(*jsonNumber(playbackPushes().back(), "current_downbeat"), 56.0);
    expectEveryReadSays(false);
}

TEST_F(TransportLinkTest, MixVerbsChangeTheMixTheStatusAndTheContentReport)
{
    // Playing first gives the load something to stop, which the status check below relies on.
    ask("transport_play");
    const json::object loaded = ask("load_mix", json::object{{"name", "Friday"}});
    EXPECT_EQ(jsonString(loaded, "mix_name"), "Friday");
    const json::object status = ask("get_mix_status");
    EXPECT_EQ(jsonString(status, "mix_name"), "Friday");
    EXPECT_EQ(jsonBool(*jsonObject(status, "playback"), "is_playing"), false) << "an opened mix waits at its start";
    const json::object content = *jsonObject(ask("get_mix_content"), "mix_content");
    EXPECT_EQ(jsonString(content, "mix_name"), "Friday");
    EXPECT_DOUBLE_EQ(*jsonNumber(content, "current_downbeat"), 0.0);
    // The first `mix_view_updated` frame carrying content decides the result, as the loop returns
    // there without looking at later ones.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &frame : inbox)
            if (const json::object *view = jsonObject(frame, "mix_content");
                view && jsonString(frame, "event") == "mix_view_updated")
                return jsonString(*view, "mix_name") == "Friday"
                       && jsonInt(*view, "view_seq") > jsonInt(standin::mixContent(), "view_seq");
        return false;
    })) << "every client hears of the opened mix with a newer view";

    // The name is copied into a string because the reply it is read from is gone after this
    // statement.
    const std::string created(*jsonString(ask("new_mix"), "mix_name"));
    EXPECT_EQ(jsonString(ask("get_mix_status"), "mix_name"), created);
    // Searching the encoded reply finds the name without tying the test to the shape of the list.
    const json::object listed = ask("list_mixes");
    EXPECT_NE(encodeJson(listed).find(created), std::string::npos);

    ask("set_theme", json::object{{"description", "neon rain"}});
    EXPECT_EQ(jsonString(*jsonObject(ask("get_mix_status"), "theme"), "description"), "neon rain");
    ask("clear_theme");
    EXPECT_EQ(jsonString(*jsonObject(ask("get_mix_status"), "theme"), "description"), "") << "no theme, said";
}
