// What the engine receives from the assembled program, frame by frame and connection by connection.
#include "product_rig.h"

#include "services/engine_link/websocket_service.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

/// The `client_seq` of each frame, in the order they arrived (-1 for a frame without one).
std::vector<std::int64_t> sequenceOf(const std::vector<json::object> &frames)
{
    std::vector<std::int64_t> out;
    // A frame without a number becomes -1, a value the expected run never holds, so it fails the
    // comparison instead of being skipped.
    for (const json::object &frame : frames)
        out.push_back(jsonInt(frame, "client_seq").value_or(-1));
    return out;
}

/// 0, 1, 2, … as long as `frames`: every frame the client numbered reached the engine, in order.
void expectWholeSequence(const std::vector<json::object> &frames)
{
    // The expected run is built from the number of frames received: three frames must read 0, 1,
    // 2. A lost frame shows as a gap (0, 2, 3), a repeated one as 0, 1, 1. An empty list passes,
    // so callers first wait for a frame to arrive.
    std::vector<std::int64_t> expected(frames.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<std::int64_t>(i);
    EXPECT_EQ(sequenceOf(frames), expected) << "frames were lost or came out of order";
}

// Turns the end of a request into a value a test can poll: `answered` stays empty while the
// request runs, becomes true when it returns and false when it throws. The task is taken by value
// so the coroutine owns it across the suspension; `answered` is written through a plain pointer
// and must outlive the request.
QCoro::Task<> outcomeOf(QCoro::Task<json::object> request, std::optional<bool> *answered)
{
    try {
        co_await std::move(request);
        *answered = true;
    } catch (...) {
        *answered = false;
    }
}

// The order matters: the test looks for these six actions as one unbroken run, so another action
// between two of them counts as a failure.
const std::vector<std::string> kColdOpenBurst{"note_presence",           "get_mix_content",
                                              "get_engine_state",        "get_engine_capabilities",
                                              "get_playlist_clip_counts", "get_audio_health"};

} // namespace

class ProductFramesOnTheWire : public ProductTest
{};

TEST_F(ProductFramesOnTheWire, EveryConnectionStartsAtZeroAndCarriesTheColdOpenBurstWholeAfterTheBuildCheck)
{
    rig.asReturningGuest();
    rig.launch();
    ASSERT_TRUE(rig.waitForShell());

    for (std::size_t connection : {0u, 1u}) {
        SCOPED_TRACE(connection == 0 ? "the launch's connection" : "a reconnect");
        // The frames are read once, as soon as get_boot_state is in, so the burst has to be there
        // by then.
        ASSERT_TRUE(ProductRig::waitForFrame(rig.engine, "get_boot_state", connection));
        const std::vector<json::object> frames = rig.engine.connectionFrames(connection);
        expectWholeSequence(frames);
        const std::vector<std::string> actions = ProductRig::actionsOf(frames);
        const auto burst = std::search(actions.begin(), actions.end(), kColdOpenBurst.begin(), kColdOpenBurst.end());
        EXPECT_NE(burst, actions.end()) << "the cold-open burst is not whole and in order";
        // Dropping the first connection makes the client open the second, which the next pass
        // waits for; after that pass nothing more is dropped.
        if (connection == 0)
            rig.engine.dropAll();
    }
    ASSERT_FALSE(rig.engine.healthzServedAfterFrames().empty());
    EXPECT_EQ(rig.engine.healthzServedAfterFrames().front(), 0u) << "a frame went out before the build check";
}

TEST_F(ProductFramesOnTheWire, TheFirstBeatCarriesWireStatsAndEveryThirdBeatPollsTheMixStatus)
{
    rig.asReturningGuest();
    rig.launch();
    const auto beats = [&] { return rig.engine.receivedFrames("get_playback_state").size(); };
    // The heartbeat beats every 2 s: ten beats take about twenty.
    ASSERT_TRUE(waitUntil([&] { return beats() >= 10; }, 4 * ProductRig::kLimitMs));

    const std::vector<std::string> actions = ProductRig::actionsOf(rig.engine.connectionFrames(0));
    const std::vector<json::object> frames = rig.engine.connectionFrames(0);
    std::vector<std::size_t> beatAt;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i] == "get_playback_state")
            beatAt.push_back(i);
    }
    // The wait above did not look at single connections, so this makes sure that the first one
    // alone carried ten beats.
    ASSERT_GE(beatAt.size(), 10u);
    EXPECT_TRUE(frames[beatAt[0]].contains("wire_stats")) << "the first beat the engine sees carries no wire_stats";
    std::vector<int> polledAfter;
    // Each beat owns the frames from itself up to the next beat. The last beat has no next one and
    // is left out, so ten beats give nine stretches, and polls in the third, sixth and ninth read
    // as 3, 6, 9.
    for (std::size_t beat = 0; beat + 1 < beatAt.size(); ++beat) {
        const auto from = actions.begin() + static_cast<std::ptrdiff_t>(beatAt[beat]);
        const auto to = actions.begin() + static_cast<std::ptrdiff_t>(beatAt[beat + 1]);
        if (std::find(from, to, "get_mix_status") != to)
            polledAfter.push_back(static_cast<int>(beat) + 1);
    }
    std::string seen;
    for (const std::string &action : actions)
        seen += action + ' ';
    EXPECT_EQ(polledAfter, (std::vector<int>{3, 6, 9})) << "the frames of the connection: " << seen;
}

TEST_F(ProductFramesOnTheWire, ARequestMadeWhileTheConnectionOpensGoesOutOnceTheBuildCheckReleasesIt)
{
    // Set before the launch, so that the very first upgrade is already held.
    rig.engine.setHoldUpgrades(true);
    rig.asReturningGuest();
    rig.launch();
    ASSERT_TRUE(waitUntil([&] { return rig.engine.heldUpgradeCount() == 1; }, ProductRig::kLimitMs));

    std::optional<bool> answered;
    QCoro::Task<> request = outcomeOf(
        rig.client().link()->sendRequest(json::object{{"action", "get_scan_status"}}), &answered);
    // Empty means still waiting; a request refused at once would already hold false here.
    EXPECT_FALSE(answered.has_value()) << "the request ended while the connection was still opening";
    rig.engine.releaseHeldUpgrades();

    ASSERT_TRUE(waitUntil([&] { return answered.has_value(); }, ProductRig::kLimitMs));
    EXPECT_TRUE(*answered) << "the request failed instead of waiting for the connection";
    const std::vector<json::object> frames = rig.engine.connectionFrames(0);
    expectWholeSequence(frames);
    EXPECT_TRUE(ProductRig::indexOf(frames, "get_scan_status").has_value());
    ASSERT_FALSE(rig.engine.healthzServedAfterFrames().empty());
    EXPECT_EQ(rig.engine.healthzServedAfterFrames().front(), 0u) << "a frame went out before the build check";
}
