/*
 * Checks how tracked gestures survive busy replies, dropped connections and silence, and how
 * pushes from the engine reach stores, signals and hooks. A test scripts the engine's next
 * replies, sends a gesture through the fixture's track helper, then alternates between waiting for
 * socket traffic and advancing the link's clock. That alternation matters: a timer must have been
 * set by a received frame before the clock is moved past it. Outcomes seen by the client are
 * compared with the frames the engine received and the number of times it applied them.
 */
#include "wired_standin_link.h"

#include "standin_engine_answers.h"

#include "kit/fatal_handler.h"
#include "support/fixtures.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using ms = std::chrono::milliseconds;

/// Waits for a request however it ends.
QCoro::Task<> untilEnded(QCoro::Task<json::object> task, std::shared_ptr<bool> done)
{
    // An exception leaving this coroutine would skip the flag below, and the waiting test would
    // not learn that the request ended.
    try {
        co_await std::move(task);
    } catch (...) {
        // Only that it ended matters here.
    }
    *done = true;
}

/// Tracked gestures and pushes between the link and the stand-in engine over loopback. The
/// link's timers run on a virtual clock; the sockets are real.
class EngineGestureIntegration : public WiredStandinLink
{
protected:
    // Unlike the other fixtures, this one sets no hydrating connect hook and waits only for the
    // connection, so no boot state read mixes with the frames a test counts.
    void SetUp() override
    {
        engine.setReportsReceiveMarks(true);
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        stores.wire(link);
        dial();
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    /// Sends a gesture and keeps every outcome it reports.
    std::shared_ptr<std::vector<ActionAckOutcome>> track(json::object frame, bool replayable = true)
    {
        // A list rather than a single value, so a gesture that reported twice would show: the
        // tests compare the whole list with one Applied.
        auto seen = std::make_shared<std::vector<ActionAckOutcome>>();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(link.sendTracked(
            std::move(frame), replayable,
            [seen](ActionAckOutcome outcome, const std::optional<QString> &) { seen->push_back(outcome); }));
        return seen;
    }
};

TEST_F(EngineGestureIntegration, APlayIsAppliedAndABusyOneKeepsItsId)
{
    auto play = track(json::object{{"action", "transport_play"}});
    ASSERT_TRUE(waitUntil([&] { return !play->empty(); }));
    EXPECT_EQ(*play, std::vector{ActionAckOutcome::Applied});
    EXPECT_EQ(engine.appliedCount("transport_play"), 1);
    EXPECT_EQ(mixStatus.status().isPlaying, true);

    // The steps are used in order: the first pause gets the busy reply, its re-send the normal
    // one.
    engine.script("transport_pause", {StandinStep::busy(json::value(300)), StandinStep::reply()});
    auto pause = track(json::object{{"action", "transport_pause"}});
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("transport_pause").size() == 1; }));
    // The busy reply sets the re-send 300 ms out on the link's clock.
    ASSERT_TRUE(waitUntil([&] {
        // The frame's arrival at the engine does not show that the busy reply came back, so the
        // test looks for it in the link's own log.
        const auto records = logs.records("ws");
        return std::any_of(records.begin(), records.end(), [](const json::object &r) {
            return jsonString(r, "summary").value_or("").find("got status=processing") != std::string_view::npos;
        });
    }));
    // Moved any earlier, the clock would pass before the re-send was scheduled, and the second
    // frame would not come at this step.
    clock.advance(ms(300));
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("transport_pause").size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !pause->empty(); }));
    EXPECT_EQ(*pause, std::vector{ActionAckOutcome::Applied});
    const auto sent = engine.receivedFrames("transport_pause");
    // The id marks both frames as one gesture, which lets the engine apply it once; client_seq
    // counts frames, so the re-send takes a new one.
    EXPECT_EQ(sent[0].at("request_id"), sent[1].at("request_id"));
    EXPECT_NE(sent[0].at("client_seq"), sent[1].at("client_seq"));
    EXPECT_EQ(engine.appliedCount("transport_pause"), 1);
}

TEST_F(EngineGestureIntegration, APlayLostAtADropIsRedeliveredAndAppliedOnce)
{
    engine.script("transport_play", {StandinStep::silence()});
    auto play = track(json::object{{"action", "transport_play"}});
    // The engine must hold the first copy before the drop, or the later count of two received
    // frames would not be certain.
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("transport_play").size() == 1; }));
    engine.dropAll();
    ASSERT_TRUE(waitUntil([&] { return link.linkStatus() == LinkStatus::Reconnecting; }));
    // The unanswered gesture is kept for redelivery because track sends it as replayable, and the
    // drop itself reports no outcome.
    EXPECT_EQ(link.replayOutboxSize(), 1u);
    EXPECT_TRUE(play->empty());

    clock.advance(ms(5000));
    ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    // The first beat's answer is the first frame of the new connection: it carries the play out.
    clock.advance(ms(2000));
    ASSERT_TRUE(waitUntil([&] { return !play->empty(); }));
    EXPECT_EQ(*play, std::vector{ActionAckOutcome::Applied});
    const auto sent = engine.receivedFrames("transport_play");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].at("request_id"), sent[0].at("request_id"));
    EXPECT_EQ(engine.appliedCount("transport_play"), 1) << "the engine applies a repeated id once";
}

TEST_F(EngineGestureIntegration, EveryPushReachesItsStoreOrSignal)
{
    const auto text = readSharedFixture("mix/small-mix-4.json");
    auto fixture = parseJson(text);
    ASSERT_TRUE(fixture && fixture->is_object());
    const json::object content = *jsonObject(fixture->get_object(), "mix_content");

    // Signals, the listener and the request hooks all write to this one list, so it also records
    // the order between them.
    std::vector<std::string> outputs;
    QObject::connect(&link, &WebSocketService::remotePairingEvent,
                     [&](const json::object &frame) { outputs.push_back(std::string(*jsonString(frame, "event"))); });
    QObject::connect(&link, &WebSocketService::audioFileRenderEvent, [&](const AudioFileRenderEvent &event) {
        outputs.push_back("render " + event.jobId.toStdString());
    });
    link.mixQualityListener = [&](const QString &quality) { outputs.push_back("quality " + quality.toStdString()); };
    link.hooks.requests.onRequestStateChanged = [&](const json::object &) { outputs.push_back("request state"); };
    link.hooks.requests.onRequestFulfilled = [&](const QString &, const QString &clip, std::optional<double>) {
        outputs.push_back("fulfilled " + clip.toStdString());
    };

    const auto pushes = standin::everyPush(content);
    for (const auto &push : pushes)
        engine.push(push);
    ASSERT_TRUE(waitUntil([&] { return mix.backpressure().backpressureTrigger == QStringLiteral("famine"); }));
    // The reads the pushes started are answered too.
    ASSERT_TRUE(waitUntil([&] {
        return !engine.receivedFrames("get_queued_drops").empty() && !engine.receivedFrames("get_audio_health").empty()
               && !engine.receivedFrames("get_engine_capabilities").empty();
    }));

    EXPECT_EQ(mix.mixName(), QStringLiteral("Late Harbour Session"));
    // Compares the whole list, so a missing, repeated, extra or reordered event fails.
    EXPECT_EQ(outputs, (std::vector<std::string>{"remote_pairing_request", "remote_pairing_result",
                                                 "remote_pairing_invite_closed", "remote_pairing_typed_closed",
                                                 "request state", "fulfilled c-1", "render j-1", "quality high"}));
    const auto &calls = stores.calls.calls;
    // Checks only that each call was made at some point, not its order or how often.
    for (const char *call :
         {"MixOverviewStore.clearForMixSwitch", "MixLibraryStore.refresh", "PlaylistStore.loadAll",
          "PlaylistStore.applyPoolChanged(main)", "EligiblePoolStore.refresh", "RegenerateStore.handleProgressEvent",
          "TranscribeStore.handleProgressEvent", "ScanLibraryStore.handleProgressEvent",
          "CatalogProcessingStore.handleProgressEvent", "CatalogProcessingStore.handleReadinessSnapshot",
          "ReadinessStore.ingestRollupSnapshot", "MixOverviewStore.onSelectedVocalsApplied",
          "QueuedDropsStore.recordEvent(d-1,fulfilled)", "QueryLibraryStore.markCatalogChanged"}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    }
    EXPECT_EQ(link.scanFinishedCount(), 1);
    EXPECT_EQ(mix.health().engineHealth, QStringLiteral("ok"));
    EXPECT_EQ(mix.taps().expectedRefusalAction, QStringLiteral("transport_play"));
    EXPECT_NE(link.acsWindowReport().find(QStringLiteral("main")), nullptr);
    EXPECT_EQ(link.droppedMessageCount(), 0);
    // An exact count: a further push without a handler raises it, and handling one of these two
    // lowers it.
    EXPECT_EQ(link.unhandledPushCount(), 2) << "the two views this client does not draw";
}

} // namespace

namespace {

TEST_F(EngineGestureIntegration, TheEnginesMarksHoldAGestureItHasAndAStartingWorkerIsReported)
{
    // The engine has the Play and says so with every answer, but never answers the Play itself.
    engine.script("transport_play", {StandinStep::silence()});
    auto play = track(json::object{{"action", "transport_play"}});
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("transport_play").size() == 1; }));
    for (int beat = 1; beat <= 3; ++beat) {
        // Taken before the clock moves, so the wait below is met only by a read that this beat
        // caused.
        const auto answered = engine.receivedFrames("get_engine_state").size();
        clock.advance(ms(2000));
        // Only the burst's engine-state read keeps its stamp: a host's engine-state answer carries
        // no position.
        ASSERT_TRUE(waitUntil([&] {
            return engine.receivedFrames("get_engine_state").size() > answered && link.heartbeatStampCount() == 1;
        }));
    }
    EXPECT_EQ(mix.taps().tapHostHolding.size(), 1u) << "held at its first time-out, not re-sent";
    // Three beats advance the clock by 6000 ms in all, and still the engine has seen the Play only
    // once.
    EXPECT_EQ(engine.receivedFrames("transport_play").size(), 1u);
    EXPECT_TRUE(play->empty());

    engine.setWorkerStarting(true);
    auto read = std::make_shared<bool>(false);
    json::object request{{"action", "get_mix_status"}};
    // The read may end in an answer or an exception while the worker starts; the test needs only
    // its end, after which the start-up state is checked.
    fireAndForget(untilEnded(link.sendRequest(std::move(request)), read));
    ASSERT_TRUE(waitUntil([&] { return *read; }));
    EXPECT_TRUE(link.engineStartup().workerStarting);
    EXPECT_EQ(link.engineStartup().message, QStringLiteral("the engine worker is starting"));
}

} // namespace
