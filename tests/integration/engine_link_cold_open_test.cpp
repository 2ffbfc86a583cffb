// A host's cold open and a reconnect against the stand-in over loopback, with the connect hook
// doing what the root gate does when a host answers: the boot state, the reads it did not bring,
// and the library load. Every frame the client writes is checked as the engine received it.

#include "wired_standin_link.h"

#include "standin_engine_answers.h"

#include "kit/fatal_handler.h"
#include "support/wait.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using ms = std::chrono::milliseconds;

std::string actionOf(const json::object &frame)
{
    return std::string(jsonString(frame, "action").value_or(""));
}

class EngineColdOpenIntegration : public WiredStandinLink
{
protected:
    void SetUp() override
    {
        engine.setReportsReceiveMarks(true);
        // The first boot state is partial: the readiness band is still being computed.
        engine.setBootStatePending({"readiness"});
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        stores.wire(link);
        hydrateOnConnect();
    }

    /// The frames the engine received from `from` on.
    std::vector<json::object> receivedFrom(std::size_t from) const
    {
        const auto &all = engine.receivedFrames();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    static std::vector<std::string> actions(const std::vector<json::object> &frames)
    {
        std::vector<std::string> out;
        for (const auto &frame : frames)
            out.push_back(actionOf(frame));
        return out;
    }
};

TEST_F(EngineColdOpenIntegration, EveryFrameOfAColdOpenAndAReconnectComesInItsOrderAndEnvelope)
{
    // ---- the cold open ----
    dial();
    ASSERT_TRUE(waitUntil([&] { return settled(1); }));
    EXPECT_EQ(link.bootStatePending(), QStringList{QStringLiteral("readiness")});
    // The first beat, then a Play the engine takes but never answers.
    clock.advance(ms(2000));
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("get_playback_state").empty(); }));
    engine.script("transport_play", {StandinStep::silence()});
    std::vector<ActionAckOutcome> play;
    ASSERT_TRUE(
        link.sendTracked(json::object{{"action", "transport_play"}}, true,
                         [&](ActionAckOutcome outcome, const std::optional<QString> &) { play.push_back(outcome); }));
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("transport_play").size() == 1; }));
    const std::vector<json::object> first = receivedFrom(0);

    // ---- the engine drops the connection; the link redials after 5 s ----
    engine.setBootStatePending({});
    engine.dropAll();
    ASSERT_TRUE(waitUntil([&] { return link.linkStatus() == LinkStatus::Reconnecting; }));
    ASSERT_EQ(link.replayOutboxSize(), 1u);
    clock.advance(ms(5000));
    ASSERT_TRUE(waitUntil([&] { return settled(2); }));
    ASSERT_TRUE(waitUntil([&] { return play == std::vector{ActionAckOutcome::Applied}; }));
    clock.advance(ms(2000));
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("get_playback_state").size() == 2; }));
    const std::vector<json::object> second = receivedFrom(first.size());

    const std::vector<std::string> burst{"note_presence",           "get_mix_content",          "get_engine_state",
                                         "get_engine_capabilities", "get_playlist_clip_counts", "get_audio_health"};
    auto expected = burst;
    // The hook's boot state, the update check, then what the partial boot state left out and the
    // library; then the first beat and the Play.
    expected.insert(expected.end(), {"get_boot_state", "get_update_check", "get_readiness", "get_library_with_features",
                                     "get_playback_state", "get_engine_state", "transport_play"});
    EXPECT_EQ(actions(first), expected);
    // The same again, with the Play redelivered on the first answer and a full boot state.
    expected = burst;
    expected.insert(expected.end(), {"get_boot_state", "get_update_check", "transport_play",
                                     "get_library_with_features", "get_playback_state", "get_engine_state"});
    EXPECT_EQ(actions(second), expected);

    // The envelope: client_seq from 0 on each connection, and ids whose prefix names their kind
    // rising across both; the redelivered Play keeps its id.
    const std::map<std::string, std::string> prefixOf{{"get_engine_state", "hb"},
                                                      {"get_boot_state", "c"},
                                                      {"get_update_check", "c"},
                                                      {"get_readiness", "c"},
                                                      {"get_library_with_features", "c"},
                                                      {"get_playback_state", "hb"},
                                                      {"transport_play", "a"}};
    static const QRegularExpression generated(QStringLiteral("^(c|a|f|hb)(\\d+)$"));
    std::int64_t lastId = -1;
    std::optional<std::string> playId;
    for (const auto *connection : {&first, &second}) {
        std::int64_t beats = 0;
        for (std::size_t i = 0; i < connection->size(); ++i) {
            const json::object &frame = connection->at(i);
            const std::string action = actionOf(frame);
            SCOPED_TRACE(encodeJson(frame));
            EXPECT_EQ(jsonInt(frame, "client_seq"), static_cast<std::int64_t>(i));
            const std::string id(jsonString(frame, "request_id").value_or(""));
            const auto m = generated.match(QString::fromStdString(id));
            ASSERT_TRUE(m.hasMatch());
            if (action == "transport_play" && playId) {
                EXPECT_EQ(id, *playId) << "redelivered with its id";
                continue;
            }
            if (action == "transport_play")
                playId = id;
            // The beat's own engine-state read takes an "f" id; the burst's is stamped.
            const bool beatRead = action == "get_engine_state" && i > 0
                                  && actionOf(connection->at(i - 1)) == "get_playback_state";
            const auto it = prefixOf.find(action);
            const std::string prefix = beatRead || it == prefixOf.end() ? "f" : it->second;
            EXPECT_EQ(m.captured(1).toStdString(), prefix);
            EXPECT_GT(m.captured(2).toLongLong(), lastId);
            lastId = m.captured(2).toLongLong();
            if (action == "get_playback_state") {
                ++beats;
                // The first beat of a connection carries the wire statistics, counting what it sent.
                const json::object *stats = jsonObject(frame, "wire_stats");
                ASSERT_NE(stats, nullptr);
                EXPECT_EQ(jsonInt(*stats, "frames"), static_cast<std::int64_t>(i));
            }
        }
        EXPECT_EQ(beats, 1);
    }
    EXPECT_EQ(engine.appliedCount("transport_play"), 1) << "the engine applies a repeated id once";
    EXPECT_EQ(link.droppedMessageCount(), 0);
    EXPECT_EQ(link.unhandledPushCount(), 0);
    // What the answers filled: the mix from its content read (the shared small mix, larger than
    // one piece, so it came in chunks), the hydrated bands.
    EXPECT_EQ(mix.mixName(), QStringLiteral("Late Harbour Session"));
    ASSERT_GT(EngineStandin::chunksNeeded(json::object{{"mix_content", standin::mixContent()}}, engine.chunkBytes()),
              1);
    ASSERT_TRUE(mix.segments());
    EXPECT_EQ(mix.segments()->size(), 4u);
    EXPECT_EQ(mix.guards().viewSeq, 1012);
    EXPECT_EQ(link.openChunkAssemblies(), 0u);
    const auto &calls = stores.calls.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReadinessStore.ingestReadinessReply(success)"), 2)
        << "the first from its own read, the second from the full boot state";
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UpdateNudgeStore.ingestReply(success)"), 2);
}

} // namespace
