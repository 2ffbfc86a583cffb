// What the actions do with their answers and with the stores around them.

#include "link_test_support.h"

#include "kit/log/action_telemetry.h"
#include "models/mix/cue_state.h"
#include "support/link_neighbour_fakes.h"

using namespace std::chrono_literals;

namespace {

class ActionResultsTest : public LinkTest
{
protected:
    ActionResultsTest()
    {
        m_previousObserver = setActionTelemetryObserver(
            [this](const QString &t) { telemetry.push_back(t.toStdString()); });
        fakes.wire(link);
    }
    ~ActionResultsTest() override { setActionTelemetryObserver(m_previousObserver); }

    std::vector<std::string> telemetry;
    fakes::AllNeighbours fakes;
    NeighbourCalls &calls = fakes.calls;

private:
    ActionTelemetryObserver m_previousObserver;
};

TEST_F(ActionResultsTest, ACueTapWithTwoTogetherTargetsSendsOneFrameAndMarksThreePendingUnderItsId)
{
    auto *t = connectLink();
    const auto a = CueTarget::unit("line", "ln-1");
    const auto b = CueTarget::unit("line", "ln-2");
    const auto c = CueTarget::unit("section", "sec-1");
    ASSERT_TRUE(link.sendCueTap(a, CueState::Lit, {b, c}));

    const auto frames = t->sentFrames("set_vocal_cue");
    ASSERT_EQ(frames.size(), 1u);
    const std::string id(frames[0].at("request_id").as_string());
    EXPECT_EQ(id.rfind('a', 0), 0u);
    EXPECT_TRUE(link.hasPendingAck(id));
    for (const auto *target : {&a, &b, &c}) {
        SCOPED_TRACE(target->key());
        const auto found = mix.pendingCues().find(target->key());
        ASSERT_NE(found, mix.pendingCues().end());
        ASSERT_EQ(found->second.size(), 1u);
        EXPECT_EQ(found->second[0].request, id);
        EXPECT_EQ(found->second[0].state, CueState::Lit);
    }

    // Not written: nothing is marked.
    t->failSends = true;
    EXPECT_FALSE(link.sendCueTap(CueTarget::unit("line", "ln-9"), CueState::Dim));
    EXPECT_EQ(mix.pendingCues().count(CueTarget::unit("line", "ln-9").key()), 0u);
}

TEST_F(ActionResultsTest, TransportTelemetryAndThePauseCancelEvenWhenNotWritten)
{
    int cancels = 0;
    link.hooks.cancelMixStartIntent = [&] { ++cancels; };
    // No connection: neither frame is written, but the pause still cancels a start-then-play run.
    EXPECT_FALSE(link.sendTransportPlay());
    EXPECT_FALSE(link.sendTransportPause());
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(mix.playback().pauseRequested);

    connectLink();
    EXPECT_TRUE(link.sendTransportPlay());
    EXPECT_FALSE(mix.playback().pauseRequested);
    EXPECT_EQ(telemetry, (std::vector<std::string>{"send action=transport_play sent=false",
                                                   "send action=transport_pause sent=false",
                                                   "send action=transport_play sent=true"}));
}

TEST_F(ActionResultsTest, TheSecondaryMainSwitchTurnsEveryEndIntoAResult)
{
    // Disconnected: nothing is sent.
    auto offline = started(link.requestSwitchToSecondaryMain(1, 1));
    ASSERT_TRUE(offline->done);
    EXPECT_EQ(offline->text, "AffordanceStatus.transportFailed");

    auto *t = connectLink();
    EXPECT_TRUE(t->sentFrames("switch_to_secondary_main").empty());
    struct Case
    {
        const char *name;
        const char *reply;
        const char *expected;
    };
    const Case cases[] = {
        {"success binds", R"({"status":"success","role":"main"})", "AffordanceStatus.binding"},
        {"a suggestion", R"({"status":"suggestion"})", "AffordanceStatus.suggestion"},
        {"ignored", R"({"status":"ignored"})", "AffordanceStatus.ignored"},
        {"no status is an error", R"({"message":"?"})", "AffordanceStatus.error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = started(link.requestSwitchToSecondaryMain(2, 1));
        reply(t, "switch_to_secondary_main", parse(c.reply));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text, c.expected);
    }
}

TEST_F(ActionResultsTest, TheSectionRegenerationDrivesItsStore)
{
    auto *t = connectLink();
    struct Case
    {
        const char *name;
        std::function<std::shared_ptr<CallOutcome>()> call;
        const char *action;
        const char *reply; // empty: the request times out
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"computing with an id",
         [&] { return started(link.requestRegenerateCompseg(3)); },
         "regenerate_compseg",
         R"({"status":"computing","progress_event_id":"pe-7"})",
         {"RegenerateStore.startRegenerate(3)", "RegenerateStore.recordComputingReply(pe-7)"}},
        {"computing without an id resets",
         [&] { return started(link.requestRegenerateCompseg(3)); },
         "regenerate_compseg",
         R"({"status":"computing"})",
         {"RegenerateStore.startRegenerate(3)", "RegenerateStore.reset"}},
        {"success leaves it",
         [&] { return started(link.requestRegenerateCompseg(4)); },
         "regenerate_compseg",
         R"({"status":"success"})",
         {"RegenerateStore.startRegenerate(4)"}},
        {"a failure resets",
         [&] { return started(link.requestRegenerateCompseg(5)); },
         "regenerate_compseg",
         "",
         {"RegenerateStore.startRegenerate(5)", "RegenerateStore.reset"}},
        {"apply success goes idle",
         [&] { return started(link.requestApplyCompsegAlternative(QStringLiteral("pe"), 1)); },
         "apply_compseg_alternative",
         R"({"status":"success"})",
         {"RegenerateStore.resetToIdle"}},
        {"apply error resets",
         [&] { return started(link.requestApplyCompsegAlternative(QStringLiteral("pe"), 1)); },
         "apply_compseg_alternative",
         R"({"status":"error"})",
         {"RegenerateStore.reset"}},
        {"keep original with an error still goes idle",
         [&] { return started(link.requestKeepOriginalCompseg(QStringLiteral("pe"))); },
         "keep_original_compseg",
         R"({"status":"error"})",
         {"RegenerateStore.resetToIdle"}},
        {"keep original failing resets",
         [&] { return started(link.requestKeepOriginalCompseg(QStringLiteral("pe"))); },
         "keep_original_compseg",
         "",
         {"RegenerateStore.reset"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.take();
        auto out = c.call();
        if (*c.reply) {
            reply(t, c.action, parse(c.reply));
        } else {
            for (int i = 0; i < 120 && !out->done; ++i) {
                advance(1s);
                t->receive(json::object{{"request_id", "gone-0"}});
            }
        }
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text.rfind("error: ", 0) == 0, *c.reply == '\0') << out->text;
        EXPECT_EQ(calls.take(), c.calls);
    }
}

} // namespace
