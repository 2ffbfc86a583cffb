/*
 * Follows a tracked gesture from its send to the outcome it reports: answered, retried while the
 * engine is busy, held because the engine has the frame, or queued in the replay outbox after a 5
 * s silence or a drop. track sends through link.sendTracked and records what the callback reports;
 * answer and talk then play the engine on the fake transport as virtual time moves. Results are
 * read from the recorded outcomes, the tap data in mix and the link's loss counters. A queued
 * gesture goes out again on a received frame, so tests feed a tick event after the time-out to
 * trigger it.
 */
#include "link_test_support.h"

#include "models/mix/cue_state.h"

#include <optional>
#include <set>
#include <vector>

namespace {

using ms = std::chrono::milliseconds;

/// Every outcome one gesture reported, with its code.
struct Outcomes
{
    std::vector<std::pair<ActionAckOutcome, std::optional<QString>>> seen;

    ActionAckCallback callback()
    {
        return
            [this](ActionAckOutcome outcome, const std::optional<QString> &code) { seen.emplace_back(outcome, code); };
    }
    // An empty result means that nothing has been reported yet, which tests use to show that a
    // gesture is still waiting or queued. A second report fails the expectation without stopping
    // the test, and the first one is still returned.
    [[nodiscard]] std::optional<ActionAckOutcome> only() const
    {
        EXPECT_LE(seen.size(), 1u) << "an outcome is reported once";
        return seen.empty() ? std::nullopt : std::optional(seen.front().first);
    }
};

class GestureTest : public LinkTest
{
protected:
    /// Sends a gesture and answers its latest send with `fields` whenever asked.
    std::shared_ptr<Outcomes> track(json::object frame, bool replayable)
    {
        // The callback owns a share of the record, so a test may discard the returned pointer, as
        // the tap loops do, and a late report still has a place to go.
        auto out = std::make_shared<Outcomes>();
        const bool sent = link.sendTracked(std::move(frame), replayable,
                                           [out](ActionAckOutcome outcome, const std::optional<QString> &code) {
                                               out->seen.emplace_back(outcome, code);
                                           });
        EXPECT_TRUE(sent);
        return out;
    }

    static void answer(FakeLinkTransport *t, const std::string &action, const char *fields)
    {
        reply(t, action, parse(fields));
    }

    /// Moves virtual time by `total`, one second at a time, feeding the engine's receive marks every
    /// five seconds (so the dead-link rule never fires); `mark` gives the contiguous mark at a second.
    void talk(FakeLinkTransport *t, int seconds, const std::function<std::optional<int>(int)> &mark)
    {
        // A frame goes in before the clock moves on, so a deadline at the end of a call sees the
        // marks delivered during it. For example, a first call with 5 seconds delivers the frame
        // of second 0 and stops at 5 s; the frame of second 5 is left to the next call.
        for (int i = 0; i < seconds; ++i) {
            if (m_second % 5 == 0) {
                json::object frame{{"event", "tick"}};
                if (const auto m = mark(m_second)) {
                    frame["recv_seq"] = *m;
                    frame["recv_contiguous_seq"] = *m;
                }
                t->receive(frame);
            }
            advance(ms(1000));
            ++m_second;
        }
    }

    /// Whether a "ws" record's summary contains `text`.
    [[nodiscard]] bool logged(std::string_view text) const
    {
        for (const auto &record : logs.records("ws")) {
            if (jsonString(record, "summary").value_or("").find(text) != std::string_view::npos)
                return true;
        }
        return false;
    }

    // The name must be a counter that the link reports, since a missing one has no value to
    // dereference.
    [[nodiscard]] std::int64_t counter(const char *name) const { return *jsonInt(link.wireLossCounters(), name); }

    // The count runs on across talk calls, so a mark function receives the seconds since the first
    // call and the five-second rhythm does not restart.
    int m_second = 0;
};

TEST_F(GestureTest, BusyRepliesAreRetriedWithOneIdWithinTheirBudget)
{
    struct Case
    {
        const char *name;
        json::object frame;
        const char *busyReply;
        int firstReplyAtMs; // the engine answers every later send at once
        std::vector<std::int64_t> sendsAtMs;
    };
    // Without a hint the retries come every 400 ms and the fourth busy reply ends them. With a
    // hint of 2000 the reply at 2000 ms is still within the budget, so a send follows at 4000 ms,
    // and the reply to that one is too late. A first reply at 2600 ms is already too late, so
    // there is no retry. A frame with a gesture_seq gets none at all.
    const Case cases[] = {
        {"no hint: four sends", {{"action", "transport_play"}}, R"({"status":"processing"})", 0, {0, 400, 800, 1200}},
        // The budget is tested when the busy reply comes, before the wait: the third reply gives up.
        {"hint 2000",
         {{"action", "transport_play"}},
         R"({"status":"overloaded","retry_hint":2000})",
         0,
         {0, 2000, 4000}},
        {"busy after 2500 ms", {{"action", "transport_play"}}, R"({"status":"warming"})", 2600, {0}},
        {"a gesture_seq ends it at once",
         {{"action", "transport_seek_relative"}, {"gesture_seq", 1}},
         R"({"status":"processing"})",
         0,
         {0}},
    };
    std::int64_t givenUp = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *t = connectLink();
        const std::string action(*jsonString(c.frame, "action"));
        const std::int64_t start = clock.nowMs();
        // The play is marked replayable, yet running out of busy retries ends in Lost and not in
        // the outbox.
        auto outcome = track(c.frame, action == "transport_play");
        std::vector<std::int64_t> sendsAt;
        std::set<std::int64_t> seqs;
        std::size_t answered = 0;
        // Sixty-one steps of 100 ms watch the link for 6 s, long enough to show that no further
        // send follows. A step notes a new send, answers it and then moves time, so the recorded
        // times are exact as long as the expected ones are multiples of 100 ms.
        for (int step = 0; step <= 60; ++step) {
            const auto sent = t->sentFrames(action);
            if (sent.size() > sendsAt.size()) {
                sendsAt.push_back(clock.nowMs() - start);
                seqs.insert(*jsonInt(sent.back(), "client_seq"));
                EXPECT_EQ(sent.back().at("request_id"), sent.front().at("request_id"));
            }
            // The threshold delays the first reply only. In the 2600 ms case steps 0 to 25 leave
            // the send unanswered and step 26 answers it.
            if (answered < sent.size() && clock.nowMs() - start >= c.firstReplyAtMs) {
                answer(t, action, c.busyReply);
                ++answered;
            }
            advance(ms(100));
        }
        EXPECT_EQ(sendsAt, c.sendsAtMs);
        EXPECT_EQ(seqs.size(), sendsAt.size()) << "every send has its own client_seq";
        EXPECT_EQ(outcome->only(), ActionAckOutcome::Lost);
        EXPECT_EQ(mix.taps().tapGiveUpCause, QStringLiteral("busy"));
        // The loss counters survive disconnect, so the expected value grows by one with each case.
        EXPECT_EQ(counter("busy_dropped"), ++givenUp);
        EXPECT_EQ(link.pendingAckCount(), 0u);
        link.disconnect();
    }
}

TEST_F(GestureTest, TheEngineAnswerDecidesTheOutcome)
{
    struct Case
    {
        const char *name;
        const char *action;
        const char *reply;
        ActionAckOutcome outcome;
        std::optional<QString> code;
        int giveUps;
        int expectedRefusals;
    };
    // A status the link does not know counts as applied, and its code is passed on. An expected
    // refusal reports Refused like the other one but is counted apart and adds no give-up.
    const Case cases[] = {
        {"success", "transport_play", R"({"status":"success"})", ActionAckOutcome::Applied, {}, 0, 0},
        {"an unknown status", "transport_pause", R"({"status":"ignored","code":"noop"})", ActionAckOutcome::Applied,
         QStringLiteral("noop"), 0, 0},
        {"superseded", "set_theme", R"({"status":"superseded"})", ActionAckOutcome::Superseded, {}, 0, 0},
        // Refused once, then given up: the callback still hears only the refusal.
        {"refused", "set_theme", R"({"status":"error","code":"bad_theme"})", ActionAckOutcome::Refused,
         QStringLiteral("bad_theme"), 1, 0},
        {"expected refusal", "transport_play", R"({"status":"error","code":"no_audio","expected_refusal":true})",
         ActionAckOutcome::Refused, QStringLiteral("no_audio"), 0, 1},
    };
    auto *t = connectLink();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one link and its tap counts add up, so a copy taken here lets each case
        // check its own increase.
        const auto before = mix.taps();
        auto outcome = track(json::object{{"action", c.action}}, true);
        answer(t, c.action, c.reply);
        ASSERT_EQ(outcome->seen.size(), 1u);
        EXPECT_EQ(outcome->seen[0].first, c.outcome);
        EXPECT_EQ(outcome->seen[0].second, c.code);
        EXPECT_EQ(mix.taps().tapGiveUpCount - before.tapGiveUpCount, c.giveUps);
        EXPECT_EQ(mix.taps().expectedRefusalCount - before.expectedRefusalCount, c.expectedRefusals);
        EXPECT_FALSE(link.hasPendingAck(*jsonString(t->sentFrames(c.action).back(), "request_id")));
        // 6 s goes past the 5 s time-out, so a gesture left waiting after its answer would report
        // a second time here.
        advance(ms(6000));
        EXPECT_EQ(outcome->seen.size(), 1u) << "a settled gesture has no time-out";
        t->receive(json::object{{"event", "tick"}}); // keeps the link alive
    }
    EXPECT_EQ(counter("superseded"), 1);
    EXPECT_EQ(counter("expected_refusals"), 1);
    EXPECT_EQ(counter("gave_up"), 1);
    // The first case set this to true. The pause with the unknown status reported Applied, but it
    // must not turn the state to false.
    EXPECT_EQ(mixStatus.status().isPlaying, true) << "only a success acknowledges the transport";
}

TEST_F(GestureTest, AnUnknownCueTargetRevertsTheCueAndRereadsTheMix)
{
    auto *t = connectLink();
    const CueTarget target = CueTarget::unit(kLaneLine, "u1");
    const json::object frame = setVocalCueFrame(target, CueState::Lit, link.nextGestureSeq(), "cue-1");
    // The cue is marked pending under the id that the frame carries, which lets the refusal find
    // it and revert it. The assertion after it makes sure that the later check for an empty list
    // has something to prove.
    mix.setCuePending(target, CueState::Lit, std::string("cue-1"));
    ASSERT_FALSE(mix.pendingCues().empty());
    auto outcome = track(frame, false);
    EXPECT_EQ(t->lastSent().at("request_id"), "cue-1") << "the caller's id keys the pending cue";
    EXPECT_EQ(*jsonInt(t->lastSent(), "gesture_seq"), 1);

    ASSERT_EQ(t->sentFrames("get_mix_content").size(), 1u) << "the cold-open burst's";
    answer(t, "set_vocal_cue", R"({"status":"error","code":"unknown_target"})");
    EXPECT_TRUE(mix.pendingCues().empty());
    // The second read is the link's own reaction to unknown_target; the test never asks for it.
    ASSERT_EQ(t->sentFrames("get_mix_content").size(), 2u);
    EXPECT_EQ(jsonBool(t->sentFrames("get_mix_content")[1], "accept_chunked"), true);
    EXPECT_EQ(outcome->only(), ActionAckOutcome::Refused);
    EXPECT_EQ(mix.taps().tapGiveUpCause, QStringLiteral("refused"));
}

TEST_F(GestureTest, TheSixtyFifthGestureEvictsTheOldest)
{
    connectLink();
    std::vector<std::shared_ptr<Outcomes>> outcomes;
    for (int i = 0; i < 65; ++i)
        outcomes.push_back(track(json::object{{"action", "tap_" + std::to_string(i)}}, false));
    // The waiting set holds 64 gestures, so adding tap_64 pushes out tap_0. That one reports Lost
    // at once, without waiting for its time-out, because it is not replayable, while tap_1 is
    // untouched.
    EXPECT_EQ(link.pendingAckCount(), 64u);
    EXPECT_EQ(outcomes[0]->only(), ActionAckOutcome::Lost);
    EXPECT_FALSE(outcomes[1]->only());
    ASSERT_FALSE(eventLog.events().empty());
    EXPECT_EQ(eventLog.events().front().summary, QStringLiteral("tap_0"));
    EXPECT_TRUE(eventLog.events().front().detail->contains(
        QStringLiteral("reason=ack-map-evicted outcome=gave-up:not-replayable")));
}

TEST_F(GestureTest, TapEventsStopAtTheirCapForTheLifeOfTheLink)
{
    auto *t = connectLink();
    // Each silent gesture of its own group records one event when it times out.
    for (int i = 0; i < 51; ++i)
        track(json::object{{"action", "tap_" + std::to_string(i)}}, false);
    // All 51 gestures time out here, in the order they were sent. The first 50, tap_0 to tap_49,
    // are logged, and the 51st leaves the suppression notice in place of its own event, so the
    // notice is newest with tap_49 right behind it.
    advance(ms(5000));
    ASSERT_FALSE(eventLog.events().empty());
    // Newest first.
    EXPECT_EQ(eventLog.events()[0].summary, QString::fromLatin1(kTapAckTelemetrySuppressed));
    EXPECT_EQ(eventLog.events()[1].summary, QStringLiteral("tap_49"));
    const auto before = eventLog.events();

    t->receive(json::object{{"event", "tick"}});
    track(json::object{{"action", "one_more"}}, false);
    advance(ms(5000));
    EXPECT_EQ(eventLog.events(), before);
    EXPECT_EQ(counter("unacked"), 52) << "the counters go on counting";

    // Not even another host starts the count again.
    t->receive(json::object{{"event", "hello"}, {"host_install_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}});
    // Two different install ids in a row make the second one a change of host, whatever the link
    // knew before.
    t->receive(json::object{{"event", "hello"}, {"host_install_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}});
    // The count lives in the link and not in the log, so emptying the log must not make room for
    // new events.
    eventLog.clear();
    track(json::object{{"action", "after_the_change"}}, false);
    advance(ms(5000));
    EXPECT_TRUE(eventLog.events().empty());
}

TEST_F(GestureTest, AHostThatHasTheFrameHoldsItWhileItsMarkRises)
{
    auto *t = connectLink();
    // Fillers after the cold-open burst up to client_seq 6.
    while (t->sent.size() < 7)
        link.send(json::object{{"action", "filler"}});
    // client_seq starts at 0, so the seven frames sent so far use 0 to 6 and this gesture gets 7.
    auto outcome = track(json::object{{"action", "set_active_lane"}, {"gesture_seq", link.nextGestureSeq()}}, false);
    ASSERT_EQ(*jsonInt(t->lastSent(), "client_seq"), 7);
    const std::string id(*jsonString(t->lastSent(), "request_id"));

    // Mark 7 covers client_seq 7: held at 5 s for 15 s more.
    talk(t, 5, [](int) { return 7; });
    EXPECT_TRUE(link.hasPendingAck(id));
    EXPECT_EQ(mix.taps().tapHostHolding.count(QString::fromStdString(id)), 1u);
    // The mark rises to 9 before the next deadline (20 s): renewed for 45 s.
    talk(t, 15, [](int second) { return second >= 10 ? 9 : 7; });
    // The frames at 10 s and 15 s bring the mark to 9, above the 7 seen when the hold began. That
    // rise is what renews the hold at 20 s; covering client_seq 7 was enough just for the first 15
    // s.
    EXPECT_TRUE(link.hasPendingAck(id));
    // Unmoved at 65 s: the hold ends and the gesture is resolved.
    talk(t, 44, [](int) { return 9; });
    // Renewed at 20 s for 45 s, the hold runs out at 65 s, so at 64 s the gesture must still be
    // pending. The mark has stayed at 9 since the renewal, and one that does not rise buys no more
    // time.
    EXPECT_TRUE(link.hasPendingAck(id));
    talk(t, 1, [](int) { return 9; });
    EXPECT_FALSE(link.hasPendingAck(id));
    EXPECT_EQ(outcome->only(), ActionAckOutcome::Lost);
    EXPECT_EQ(mix.taps().tapGiveUpCause, QStringLiteral("not-replayable"));
    EXPECT_TRUE(mix.taps().tapHostHolding.empty());
    EXPECT_TRUE(logged("host hold NOT renewed for action=set_active_lane"));
}

TEST_F(GestureTest, AHoldNeverOutlastsItsCap)
{
    auto *t = connectLink();
    // The mark starts at 100, above this gesture's client_seq, and rises with each frame, so every
    // deadline finds progress and just the cap can end the hold. From 155 s a full step of 45 s
    // would reach 200 s, 20 s past the cap.
    auto outcome = track(json::object{{"action", "set_active_lane"}, {"gesture_seq", link.nextGestureSeq()}}, false);
    const std::string id(*jsonString(t->lastSent(), "request_id"));
    // Deadlines at 5, 20, 65, 110 and 155 s, then 180 s: the last step is cut to 25 s.
    talk(t, 179, [](int second) { return 100 + second; });
    EXPECT_TRUE(link.hasPendingAck(id));
    talk(t, 1, [](int second) { return 100 + second; });
    EXPECT_FALSE(link.hasPendingAck(id));
    EXPECT_EQ(outcome->only(), ActionAckOutcome::Lost);
    EXPECT_TRUE(logged("host hold EXPIRED for action=set_active_lane"));
}

TEST_F(GestureTest, WithoutAContiguousMarkNothingIsHeld)
{
    auto *t = connectLink();
    auto outcome = track(json::object{{"action", "set_active_lane"}, {"gesture_seq", link.nextGestureSeq()}}, false);
    // The value 40 is above this gesture's client_seq, but recv_seq alone does not say that all
    // lower frames arrived, and the missing one could be this gesture. Without a contiguous mark
    // the normal 5 s time-out therefore applies.
    t->receive(json::object{{"recv_seq", 40}});
    advance(ms(5000));
    EXPECT_EQ(link.pendingAckCount(), 0u);
    EXPECT_EQ(outcome->only(), ActionAckOutcome::Lost);
    EXPECT_TRUE(logged("server_contiguous_seq=none"));
}

TEST_F(GestureTest, ALostPlayIsRedeliveredOnceWithItsId)
{
    auto *t = connectLink();
    auto outcome = track(json::object{{"action", "transport_play"}}, true);
    advance(ms(5000));
    // The time-out moves the play into the outbox without sending it. The link waits for a
    // received frame, which shows that the engine can be heard again, before it redelivers.
    EXPECT_EQ(link.replayOutboxSize(), 1u);
    EXPECT_FALSE(outcome->only()) << "held for redelivery reports nothing yet";
    t->receive(json::object{{"event", "tick"}});
    const auto sent = t->sentFrames("transport_play");
    ASSERT_EQ(sent.size(), 2u);
    // The request_id stays because both sends are one gesture, while client_seq is new because it
    // numbers frames and not gestures.
    EXPECT_EQ(sent[1].at("request_id"), sent[0].at("request_id"));
    EXPECT_NE(sent[1].at("client_seq"), sent[0].at("client_seq"));
    EXPECT_EQ(counter("redelivered"), 1);

    // A second silence gives it up.
    advance(ms(5000));
    EXPECT_EQ(outcome->only(), ActionAckOutcome::Lost);
    // A gesture gets one redelivery. After the second time-out it is given up and not queued
    // again, although it was sent as replayable.
    EXPECT_EQ(mix.taps().tapGiveUpCause, QStringLiteral("redelivery-unacked"));
    EXPECT_EQ(link.replayOutboxSize(), 0u);
}

TEST_F(GestureTest, TheOutboxGivesUpWhatIsStaleSupersededOrTooMany)
{
    auto *t = connectLink();
    {
        SCOPED_TRACE("too stale at 16 s");
        auto outcome = track(json::object{{"action", "transport_play"}}, true);
        advance(ms(1000));
        t->receive(json::object{{"event", "tick"}}); // nothing to redeliver yet
        // The play is queued at 5 s and gets its first chance to go out at 16 s, when it is too
        // old. The tick at 1 s also keeps the link up: it makes the silence exactly 15 s at this
        // point, and a longer one would force a reconnect.
        advance(ms(15000));
        t->receive(json::object{{"event", "tick"}});
        EXPECT_EQ(outcome->only(), ActionAckOutcome::Lost);
        EXPECT_EQ(mix.taps().tapGiveUpCause, QStringLiteral("too-stale"));
        EXPECT_EQ(t->sentFrames("transport_play").size(), 1u);
    }
    {
        SCOPED_TRACE("a pause supersedes the play in the outbox");
        auto play = track(json::object{{"action", "transport_play"}}, true);
        advance(ms(5000));
        ASSERT_EQ(link.replayOutboxSize(), 1u);
        auto pause = track(json::object{{"action", "transport_pause"}}, true);
        t->receive(json::object{{"event", "tick"}});
        // One of these two sends belongs to the block above, which used the same transport, so a
        // count of 2 means that this play went out once.
        EXPECT_EQ(t->sentFrames("transport_play").size(), 2u) << "skipped, not redelivered";
        EXPECT_FALSE(play->only()) << "a superseded gesture is dropped without a report";
        answer(t, "transport_pause", R"({"status":"success"})");
        EXPECT_EQ(pause->only(), ActionAckOutcome::Applied);
    }
    {
        SCOPED_TRACE("a pause supersedes the waiting play at its time-out");
        auto play = track(json::object{{"action", "transport_play"}}, true);
        advance(ms(1000));
        auto pause = track(json::object{{"action", "transport_pause"}}, true);
        // The play reaches its 5 s deadline while the pause is 4 s old and still waiting for its
        // answer. A play superseded at this moment does report, unlike the one dropped from the
        // outbox in the block above.
        advance(ms(4000));
        EXPECT_EQ(play->only(), ActionAckOutcome::Superseded);
        answer(t, "transport_pause", R"({"status":"success"})");
        t->receive(json::object{{"event", "tick"}});
    }
    {
        SCOPED_TRACE("the seventeenth overflows");
        std::vector<std::shared_ptr<Outcomes>> outcomes;
        // Distinct actions keep the gestures from superseding one another, so the outbox really
        // fills up: 16 fit, and the oldest is given up to make room for the last.
        for (int i = 0; i < 17; ++i)
            outcomes.push_back(track(json::object{{"action", "replayable_" + std::to_string(i)}}, true));
        advance(ms(5000));
        EXPECT_EQ(link.replayOutboxSize(), 16u);
        EXPECT_EQ(outcomes[0]->only(), ActionAckOutcome::Lost);
        EXPECT_EQ(mix.taps().tapGiveUpCause, QStringLiteral("outbox-overflow"));
        EXPECT_FALSE(outcomes[1]->only());
    }
}

TEST_F(GestureTest, HeldGesturesCrossADropButNotADisconnectOrAHostChange)
{
    auto *t = connectLink(QStringLiteral("host-a.lan"));
    t->receive(json::object{{"event", "hello"}, {"host_install_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}});
    const std::string id = "play-1";
    auto play = track(json::object{{"action", "transport_play"}, {"request_id", id}}, true);
    advance(ms(2000));
    t->end();
    EXPECT_EQ(link.replayOutboxSize(), 1u) << "resolved at the drop and held";
    EXPECT_FALSE(play->only());
    ASSERT_FALSE(eventLog.events().empty());
    // The cleanup resolves it before the status leaves "connected".
    EXPECT_EQ(eventLog.events().front().detail,
              QStringLiteral("age_ms=2000 socket=connected reason=link-drop outcome=held-for-redelivery"));

    advance(ms(5000));
    auto *second = net.latest();
    ASSERT_NE(second, t);
    second->completeHandshake();
    // The play is now 7 s old, 2 s before the drop and 5 s of retry delay, which is still fresh
    // enough to be redelivered on the new connection.
    second->receive(json::object{{"event", "tick"}});
    ASSERT_EQ(second->sentFrames("transport_play").size(), 1u);
    EXPECT_EQ(jsonString(second->sentFrames("transport_play")[0], "request_id"), id);
    reply(second, "transport_play", parse(R"({"status":"success"})"));
    EXPECT_EQ(play->only(), ActionAckOutcome::Applied);

    // disconnect empties the outbox without a word.
    auto again = track(json::object{{"action", "transport_play"}}, true);
    advance(ms(5000));
    ASSERT_EQ(link.replayOutboxSize(), 1u);
    link.disconnect();
    EXPECT_EQ(link.replayOutboxSize(), 0u);

    // A held theme is superseded when the session moves to another host.
    auto *third = connectLink(QStringLiteral("host-a.lan"));
    auto theme = track(json::object{{"action", "set_theme"}, {"description", "dusk"}}, true);
    advance(ms(5000));
    ASSERT_EQ(link.replayOutboxSize(), 1u);
    third->receive(json::object{{"event", "tick"}}); // redelivered once
    advance(ms(1000));
    // The tick above took the theme out of the outbox and made it a waiting gesture again, so the
    // host change meets it in flight. It ends as Superseded rather than Lost, and it must not be
    // queued for host-b.
    auto *fourth = connectLink(QStringLiteral("host-b.lan"));
    (void)fourth;
    EXPECT_EQ(theme->only(), ActionAckOutcome::Superseded);
    EXPECT_EQ(link.replayOutboxSize(), 0u);
    EXPECT_EQ(link.pendingAckCount(), 0u);
}

TEST_F(GestureTest, TheBeatReportsTheRealLossCounters)
{
    auto *t = connectLink();
    // With a gesture_seq the seek gets no busy retry, so one reply ends it and raises both
    // busy_dropped and gave_up. The pause below raises superseded alone.
    track(json::object{{"action", "transport_seek_relative"}, {"gesture_seq", link.nextGestureSeq()}}, false);
    answer(t, "transport_seek_relative", R"({"status":"processing"})");
    track(json::object{{"action", "transport_pause"}}, true);
    answer(t, "transport_pause", R"({"status":"superseded"})");
    // The first beat is due at 2 s and carries wire_stats, so the last beat read here is sure to
    // have them.
    advance(ms(2000));
    const auto beats = t->sentFrames("get_playback_state");
    ASSERT_FALSE(beats.empty());
    const json::object *stats = jsonObject(beats.back(), "wire_stats");
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(jsonInt(*stats, "busy_dropped"), 1);
    EXPECT_EQ(jsonInt(*stats, "gave_up"), 1);
    EXPECT_EQ(jsonInt(*stats, "superseded"), 1);
    EXPECT_EQ(jsonInt(*stats, "unacked"), 0);
}

TEST_F(GestureTest, ACallbackThatThrowsStaysInsideTheLink)
{
    auto *t = connectLink();
    ASSERT_TRUE(link.sendTracked(
        json::object{{"action", "set_active_lane"}, {"gesture_seq", 1}}, false,
        [](ActionAckOutcome, const std::optional<QString> &) { throw std::runtime_error("the screen is gone"); }));
    advance(ms(5000)); // the time-out reports from a timer
    // The gesture has to leave the waiting set even though its callback threw, and the link must
    // go on sending and receiving afterwards.
    EXPECT_EQ(link.pendingAckCount(), 0u);
    EXPECT_TRUE(logged("a gesture's outcome callback threw"));
    // The callback may be left out; the gesture is then sent and accepted in the same way.
    EXPECT_TRUE(link.sendTracked(json::object{{"action", "transport_play"}}, true));
    t->receive(json::object{{"event", "tick"}});
    EXPECT_TRUE(link.isConnected());
}

TEST_F(GestureTest, TheOutboxWaitsOutTheBuildCheckHold)
{
    // While the hold refuses every send, a drained outbox would give each gesture up as
    // "replay-send-failed"; it waits for the first frame after the release instead.
    auto verdict = std::make_shared<OneShot<int>>();
    // The hook reads this flag through a reference at each handshake, so one hook lets the first
    // connection through and holds the second.
    bool holdNext = false;
    link.hooks.connection.buildCheckHold = [&, verdict]() -> std::optional<QCoro::Task<bool>> {
        if (!holdNext)
            return std::nullopt;
        return answerFrom(verdict);
    };
    auto *t = connectLink();
    auto play = track(json::object{{"action", "transport_play"}}, true);
    advance(ms(2000));
    holdNext = true;
    // The drop at 2 s puts the unanswered play into the outbox, which gives the held connection
    // something to redeliver.
    t->end();
    advance(ms(5000));
    auto *second = net.latest();
    second->completeHandshake();
    ASSERT_TRUE(link.handshakeHeld());
    // A held link ignores this tick, so the frame that would otherwise drain the outbox leaves the
    // play in it.
    second->receive(json::object{{"event", "tick"}});
    EXPECT_EQ(link.replayOutboxSize(), 1u);
    EXPECT_FALSE(play->only());

    verdict->settle(1);
    ASSERT_FALSE(link.handshakeHeld());
    // The same event now gets through and sends the play, which moves from the outbox back to the
    // waiting gestures and needs an answer again.
    second->receive(json::object{{"event", "tick"}});
    EXPECT_EQ(second->sentFrames("transport_play").size(), 1u);
    EXPECT_EQ(link.replayOutboxSize(), 0u);
    EXPECT_TRUE(link.hasPendingAck(*jsonString(second->sentFrames("transport_play")[0], "request_id")));
}

} // namespace
