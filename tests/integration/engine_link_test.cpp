#include "engine_standin.h"

#include "kit/fatal_handler.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Result slot of one detached request. `done` is set last, on success and on failure alike, so
// `reply` and `error` are only worth reading once it is true.
struct Outcome
{
    bool done = false;
    std::optional<json::object> reply;
    std::string error;
};

// Both parameters are taken by value, so the coroutine frame owns them: the task lives across the
// await, and the caller may drop its pointer before the reply comes.
QCoro::Task<> capture(QCoro::Task<json::object> task, std::shared_ptr<Outcome> out)
{
    // A std::exception ends here as text, so the coroutine still reaches the line that sets `done`
    // and a failed request does not leave its test waiting.
    try {
        out->reply = co_await std::move(task);
    } catch (const std::exception &e) {
        out->error = e.what();
    }
    out->done = true;
}

} // namespace

/// The link over real loopback sockets against the stand-in engine. The link's timers run on a
/// virtual clock, so a reconnect delay passes when the test says so; the sockets are real.
class EngineLinkIntegration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The dial needs the engine's port, so the engine starts first. A fatal failure in SetUp
        // keeps the test body from running.
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    // Returns while the request is still open, which lets a test drop the connection under it.
    std::shared_ptr<Outcome> request(json::object req)
    {
        auto out = std::make_shared<Outcome>();
        fireAndForget(capture(link.sendRequest(std::move(req)), out));
        return out;
    }

    AppLogCapture logs;
    VirtualClock clock;
    EngineStandin engine;
    // Built from `clock`, so it must be declared after it. As the last member it is also destroyed
    // first, before the engine and the clock.
    WebSocketService link{clock, WebSocketTransport::factory()};
};

TEST_F(EngineLinkIntegration, RequestsChunkedRepliesAndAReconnectAfterADrop)
{
    engine.setHostInstallId("0f8fad5b-d9cb-469f-a165-70867728950e");
    engine.script("get_thing", {StandinStep::reply(json::object{{"value", 3}})});
    auto small = request(json::object{{"action", "get_thing"}});
    ASSERT_TRUE(waitUntil([&] { return small->done; }));
    ASSERT_TRUE(small->reply) << small->error;
    EXPECT_EQ(jsonInt(*small->reply, "value"), 3);
    // The first request after the handshake's cold-open burst (f0 to f5).
    EXPECT_EQ(jsonString(engine.receivedFrames("get_thing").at(0), "request_id"), "c6");

    // A reply of a few megabytes in 48 pieces.
    json::array rows;
    // 30,000 rows of over 100 bytes each carry the reply past the size checked below. The values
    // vary by row, so misplaced pieces show in the comparison: row 41 gets 80 times 'p' (41 % 26 =
    // 15) and bpm 97.5.
    for (int i = 0; i < 30000; ++i)
        rows.push_back(json::object{{"clip_id", "clip-" + std::to_string(i)},
                                    {"title", std::string(80, 'a' + i % 26)},
                                    {"bpm", 96.5 + i % 40}});
    json::object content{{"rows", rows}};
    engine.script("query_clips", {StandinStep::chunked(content, 48)});
    auto big = request(json::object{{"action", "query_clips"}, {"accept_chunked", true}});
    ASSERT_TRUE(waitUntil([&] { return big->done; }, 30000));
    ASSERT_TRUE(big->reply) << big->error;
    const auto *got = jsonArray(*big->reply, "rows");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, rows);
    EXPECT_GT(encodeJson(content).size(), 3'000'000u);
    EXPECT_EQ(link.droppedMessageCount(), 0);

    // The engine drops the connection: a waiting request fails, the link redials after 5 s.
    engine.script("slow", {StandinStep::silence()});
    auto waiting = request(json::object{{"action", "slow"}});
    // The drop must wait until the engine holds the frame, or the request might fail without
    // having been in flight.
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("slow").size() == 1; }));
    engine.dropAll();
    ASSERT_TRUE(waitUntil([&] { return waiting->done; }));
    EXPECT_EQ(waiting->error, "WebSocket disconnected");
    EXPECT_EQ(link.linkStatus(), LinkStatus::Reconnecting);
    // The attempt counts as soon as the redial is scheduled, before the clock moves, and goes back
    // to 0 once the link is connected.
    EXPECT_EQ(link.connectRetry().attempts, 1);
    clock.advance(std::chrono::milliseconds(5000));
    ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    EXPECT_EQ(link.connectRetry().attempts, 0);

    // The new connection numbers its frames from 0 again, its burst first, and heartbeats get answered.
    auto again = request(json::object{{"action", "get_thing"}});
    ASSERT_TRUE(waitUntil([&] { return again->done; }));
    EXPECT_EQ(jsonInt(engine.receivedFrames("note_presence").back(), "client_seq"), 0);
    // The six burst frames take 0 to 5, which leaves 6 for this request.
    EXPECT_EQ(jsonInt(engine.receivedFrames("get_thing").back(), "client_seq"), 6);
    clock.advance(std::chrono::milliseconds(2000));
    // The beat's playback read gives its stamp back; the burst's engine-state read keeps its own,
    // as a host's engine-state answer carries no position.
    ASSERT_TRUE(waitUntil(
        [&] { return link.heartbeatStampCount() == 1 && engine.receivedFrames("get_playback_state").size() == 1; }));
    EXPECT_EQ(link.droppedMessageCount(), 0);
}

TEST_F(EngineLinkIntegration, AnEngineThatNeverFinishesTheUpgradeTimesOut)
{
    // Set before the drop, so that it is the redial that meets the stalled upgrade.
    engine.setHoldUpgrades(true);
    engine.dropAll();
    ASSERT_TRUE(waitUntil([&] { return link.linkStatus() == LinkStatus::Reconnecting; }));
    clock.advance(std::chrono::milliseconds(5000));
    ASSERT_TRUE(waitUntil([&] { return engine.heldUpgradeCount() == 1; }));
    // In virtual time: 5 s to the first redial, 15 s until its handshake is given up, then 10 s to
    // the next dial.
    clock.advance(std::chrono::milliseconds(15000));
    EXPECT_TRUE(link.reconnectScheduled()) << "given up after the handshake limit";
    EXPECT_EQ(link.connectRetry().failedDials, 1);
    engine.setHoldUpgrades(false);
    clock.advance(std::chrono::milliseconds(10000));
    ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
}

TEST_F(EngineLinkIntegration, TheCloseHookHearsTheEnginesCloseCodeOrAnAbnormalEnd)
{
    struct Case
    {
        const char *name;
        std::function<void()> end;
        std::optional<int> code;
        QString reason;
    };
    const Case cases[] = {
        {"a close frame", [&] { engine.closeAll(1008, QStringLiteral("guests off")); }, 1008,
         QStringLiteral("guests off")},
        // No close frame came, so nothing may read as a normal closure.
        {"an abrupt drop", [&] { engine.dropAll(); }, 1006, QString()},
        {"the link gives up on a silent engine",
         [&] {
             // Nothing turns the silence off again, so this case has to stay last. The link ends
             // the connection itself, so there is no code from the engine to report.
             engine.setSilent(true);
             clock.advance(std::chrono::milliseconds(16000));
         },
         std::nullopt, QString()},
    };
    std::vector<std::pair<std::optional<int>, QString>> closes;
    link.hooks.connection.onSocketClosed = [&](std::optional<int> code, const QString &reason) {
        closes.emplace_back(code, reason);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        closes.clear();
        // From the second case on, the link was ended by the case before. Advancing by the pending
        // delay lets the redial happen without knowing how long it is.
        if (!link.isConnected()) {
            clock.advance(link.connectRetry().nextRetryIn);
            ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
        }
        c.end();
        ASSERT_TRUE(waitUntil([&] { return !closes.empty(); }));
        EXPECT_EQ(closes[0].first, c.code);
        EXPECT_EQ(closes[0].second, c.reason);
    }
}
