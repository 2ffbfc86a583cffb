/*
 * Tests the path of a request through the link: numbering, sending, matching the reply to its
 * caller, retrying, timing out, and reassembling replies that arrive in chunks. Most tests connect
 * a fake socket, start requests without waiting for them, feed frames by hand and move a fake
 * clock, so each step runs in a fixed order. The counters for dropped frames and unhandled pushes
 * and the captured log show what the link did with frames that reached no caller. Connecting
 * already sends a burst of six frames, which shifts the ids and counts the tests expect.
 */
#include "link_test_support.h"

#include "services/engine_link/chunk_assembler.h"
#include "services/engine_link/frame_codec.h"

#include <set>

using ms = std::chrono::milliseconds;

// Two counters are at work. client_seq starts at 0 on every connection, while the number in the
// generated ids runs on across connections, so that a reply from before a drop cannot match a
// request made after it.
TEST_F(LinkTest, EnvelopeNumbersFramesPerConnectionAndPrefixesIds)
{
    auto *t = connectLink();
    // The cold-open burst takes client_seq 0 to 5 and ids f0 to f5, its engine-state read hb2.
    ASSERT_EQ(t->sent.size(), 6u);
    EXPECT_EQ(encodeJson(t->sent[0]),
              R"({"action":"note_presence","foreground":true,"request_id":"f0","client_seq":0})");
    EXPECT_EQ(jsonString(t->sent[2], "request_id"), "hb2");
    EXPECT_EQ(jsonInt(t->sent[5], "client_seq"), 5);
    auto first = request(json::object{{"action", "get_thing"}, {"x", 1}});
    advance(ms(2000)); // one heartbeat
    // Six frames of the burst, one request and the two reads of the heartbeat.
    ASSERT_EQ(t->sent.size(), 9u);
    EXPECT_EQ(encodeJson(t->sent[6]), R"({"action":"get_thing","x":1,"request_id":"c6","client_seq":6})");
    EXPECT_EQ(jsonString(t->sent[7], "request_id"), "hb7");
    EXPECT_EQ(jsonString(t->sent[7], "action"), "get_playback_state");
    EXPECT_EQ(jsonString(t->sent[8], "request_id"), "f8");
    EXPECT_EQ(jsonString(t->sent[8], "action"), "get_engine_state");
    EXPECT_EQ(jsonInt(t->sent[8], "client_seq"), 8);
    // A frame with its own id keeps it and uses up no number: f8 was the last generated id, and
    // the next connection starts with f9.
    EXPECT_TRUE(link.send(json::object{{"action", "note"}, {"request_id", "mine"}}));
    EXPECT_EQ(jsonString(t->lastSent(), "request_id"), "mine");

    // A drop fails the waiting request; the next connection counts from 0, ids go on.
    t->end();
    EXPECT_TRUE(first->done);
    EXPECT_EQ(first->error, "WebSocket disconnected");
    advance(ms(5000));
    auto *t2 = net.latest();
    // The redial opens a new socket, so the old pointer must not be used for the frames that
    // follow.
    ASSERT_NE(t2, t);
    t2->completeHandshake();
    request(json::object{{"action", "get_thing"}});
    ASSERT_EQ(t2->sent.size(), 7u);
    EXPECT_EQ(encodeJson(t2->sent.at(0)),
              R"({"action":"note_presence","foreground":true,"request_id":"f9","client_seq":0})");
    // The second burst took the numbers 9 to 14, so this request gets 15, while its client_seq is
    // 6 again.
    EXPECT_EQ(encodeJson(t2->sent.at(6)), R"({"action":"get_thing","request_id":"c15","client_seq":6})");
}

// Walks one connection through the ways a reply can arrive: out of order, without an id, claimed
// by another branch, and for nobody. The counters add up from step to step, so a new step changes
// the numbers after it.
TEST_F(LinkTest, RepliesFindTheirCallers)
{
    auto *t = connectLink();
    auto a = request(json::object{{"action", "a"}});
    auto b = request(json::object{{"action", "b"}});
    // Answers the later request first, so matching has to go by id and not by order.
    reply(t, "b", json::object{{"status", "success"}, {"v", 2}});
    ASSERT_TRUE(b->done);
    EXPECT_EQ(jsonInt(*b->reply, "v"), 2);
    EXPECT_FALSE(a->done);

    // A reply without any request_id completes the oldest waiting request.
    auto c = request(json::object{{"action", "c"}});
    // a and c are waiting at this point, since b is done, and a is the older one.
    t->receive(json::object{{"status", "success"}});
    EXPECT_TRUE(a->done);
    EXPECT_FALSE(c->done);

    // A branch that claims a frame without completing its caller is backed up.
    auto claimed = request(json::object{{"action", "claimed"}});
    // The event name sends the frame down the path for pushes, yet its id belongs to a waiting
    // request, whose caller would otherwise wait until its time-out.
    reply(t, "claimed", parse(R"({"event":"scan_finished","status":"success"})"));
    ASSERT_TRUE(claimed->done);
    EXPECT_EQ(jsonString(*claimed->reply, "event"), "scan_finished");
    EXPECT_EQ(link.unhandledPushCount(), 0) << "a push that answers a waiting request is not unhandled";

    // Replies nobody waits for are counted, except the quiet kinds.
    t->receive(parse(R"({"request_id":"c999","status":"success"})"));
    EXPECT_EQ(link.droppedMessageCount(), 1);
    // A superseded status and a worker_unavailable code are expected for requests nobody waits for
    // any more, so they leave the count at 1.
    t->receive(parse(R"({"request_id":"a5","status":"superseded"})"));
    t->receive(parse(R"({"request_id":"c7","status":"error","code":"worker_unavailable"})"));
    // A push of an unknown kind goes to a counter of its own and not to the dropped frames.
    t->receive(parse(R"({"event":"two_lane_view"})"));
    EXPECT_EQ(link.droppedMessageCount(), 1);
    EXPECT_EQ(link.unhandledPushCount(), 1);

    // A frame that is not a JSON object is dropped and the connection stays up.
    t->receiveText(QString(500, QLatin1Char('{')));
    // Valid JSON, but a list. With the 500 open braces before it, the count goes from 1 to 3.
    t->receiveText(QStringLiteral("[1]"));
    EXPECT_EQ(link.droppedMessageCount(), 3);
    EXPECT_TRUE(link.isConnected());
    // c has been waiting since before the bad frames, so its reply shows that they disturbed no
    // open request.
    reply(t, "c", json::object{{"status", "success"}});
    EXPECT_TRUE(c->done);
}

TEST_F(LinkTest, AReplyWithoutATextIdCompletesTheOldestWaiter)
{
    // A null, empty or numeric id was once dropped as stale, leaving its caller to wait out the
    // whole deadline.
    struct Case
    {
        const char *name;
        const char *frame;
    };
    const Case cases[] = {
        {"no id", R"({"status":"success","v":1})"},
        {"null id", R"({"request_id":null,"status":"success","v":1})"},
        {"empty id", R"({"request_id":"","status":"success","v":1})"},
        {"numeric id", R"({"request_id":42,"status":"success","v":1})"},
    };
    auto *t = connectLink();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto first = request(json::object{{"action", "first"}});
        auto second = request(json::object{{"action", "second"}});
        t->receive(parse(c.frame));
        ASSERT_TRUE(first->done);
        EXPECT_EQ(jsonInt(*first->reply, "v"), 1);
        EXPECT_FALSE(second->done);
        // Answers the second request too. Left open, it would be the oldest waiter in the next row
        // and take the reply meant for that row's first.
        reply(t, "second", json::object{{"status", "success"}});
        EXPECT_TRUE(second->done);
    }
    // With nobody waiting, such a reply changes nothing and is not counted.
    t->receive(parse(R"({"request_id":"","status":"success"})"));
    EXPECT_EQ(link.droppedMessageCount(), 0);
}

TEST_F(LinkTest, TimeoutsAndMissingConnectionsFailWithTheirTexts)
{
    // Sent before any connection exists, so it fails at once instead of being queued for later.
    auto none = request(json::object{{"action", "a"}});
    EXPECT_TRUE(none->done);
    EXPECT_EQ(none->error, "WebSocket not connected");

    auto *t = connectLink();
    auto slow = request(json::object{{"action", "slow"}}, ms(1000));
    // One millisecond short of the deadline, so the next step hits the boundary exactly.
    advance(ms(999));
    EXPECT_FALSE(slow->done);
    advance(ms(1));
    EXPECT_EQ(slow->error, "Request timed out");
    EXPECT_EQ(link.pendingRequestCount(), 0u);
    reply(t, "slow", json::object{{"status", "success"}});
    EXPECT_EQ(link.droppedMessageCount(), 1) << "the late reply is stale";

    // The socket is open but refuses the frame. The caller gets the same text as without a
    // connection, and no entry may stay behind to wait for a reply that cannot come.
    t->failSends = true;
    auto unsent = request(json::object{{"action", "a"}});
    EXPECT_EQ(unsent->error, "WebSocket not connected");
    EXPECT_EQ(link.pendingRequestCount(), 0u);
}

// A busy reply with a retry_hint is hidden from the caller and the request is sent again after the
// hinted wait. There are at most three attempts, and the waits together must stay below a window
// of 2500 ms.
TEST_F(LinkTest, BusyRepliesAreRetriedWithinTheBudget)
{
    struct Case
    {
        const char *name;
        const char *request;
        std::vector<const char *> replies; // one per attempt the engine answers
        std::string outcome;               // status of the returned reply, or the failure text
        // Whether all attempts carry the same request_id. By default every attempt gets a new one.
        bool oneId;
    };
    // In the first row the waits are 1000 + 1000 = 2000 ms, below 2500, so a third attempt goes
    // out. In the fourth they are 1000 + 1500 = 2500 ms, which reaches the window, so the link
    // gives up without waiting. The hint of 9000 is cut to 2500 and ends the same way after one
    // attempt. In the second row only the first reply names a holder, and that name is kept for
    // the final error.
    const Case cases[] = {
        {"busy twice then success",
         R"({"action":"q"})",
         {R"({"status":"processing","retry_hint":1000})", R"({"status":"overloaded","retry_hint":1000})",
          R"({"status":"success"})"},
         "success",
         false},
        {"third busy attempt gives up with the last held_by",
         R"({"action":"q"})",
         {R"({"status":"processing","retry_hint":100,"held_by":"scan"})", R"({"status":"processing","retry_hint":100})",
          R"({"status":"processing","retry_hint":100})"},
         "BusyRejectException(server busy, held by scan; retries exhausted)",
         false},
        {"a hint of 9000 is clamped to 2500, which reaches the window",
         R"({"action":"q"})",
         {R"({"status":"processing","retry_hint":9000})"},
         "BusyRejectException(server busy; retries exhausted)",
         false},
        {"a wait reaching the window end gives up",
         R"({"action":"q"})",
         {R"({"status":"processing","retry_hint":1000})", R"({"status":"processing","retry_hint":1500})"},
         "BusyRejectException(server busy; retries exhausted)",
         false},
        {"a hint that is no number retries at once",
         R"({"action":"q"})",
         {R"({"status":"processing","retry_hint":"soon"})", R"({"status":"success"})"},
         "success",
         false},
        {"gesture_seq keeps one id",
         R"({"action":"q","gesture_seq":4})",
         {R"({"status":"processing","retry_hint":10})", R"({"status":"success"})"},
         "success",
         true},
        {"an own text request_id is kept",
         R"({"action":"q","request_id":"mine"})",
         {R"({"status":"processing","retry_hint":10})", R"({"status":"success"})"},
         "success",
         true},
        {"busy without retry_hint goes back to the caller",
         R"({"action":"q"})",
         {R"({"status":"processing"})"},
         "processing",
         false},
        {"warming goes back to the caller",
         R"({"action":"q"})",
         {R"({"status":"warming","retry_hint":10})"},
         "warming",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A link and socket of its own for each row, so the frames counted below start at zero.
        WebSocketService busyLink(clock, net.factory());
        busyLink.connectVia(at(QStringLiteral("engine.lan")));
        auto *t = net.latest();
        t->completeHandshake();
        auto out = std::make_shared<RequestResult>();
        const auto start = clock.now();
        fireAndForget(captureRequest(busyLink.sendRequest(parse(c.request)), out));
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            const auto attempts = t->sentFrames("q");
            // Before each reply exactly one more frame must have gone out, which shows that the
            // wait just passed was long enough and caused a single resend.
            ASSERT_EQ(attempts.size(), i + 1);
            reply(t, "q", parse(c.replies[i]));
            // Moves the clock by the wait the link itself works out from the reply, clamping
            // included. A finished request needs no more time.
            if (!out->done)
                advance(ms(engine_link::busyRetryWaitMs(parse(c.replies[i]))));
        }
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->reply ? std::string(jsonString(*out->reply, "status").value_or("")) : out->error, c.outcome);
        const auto attempts = t->sentFrames("q");
        EXPECT_EQ(attempts.size(), c.replies.size());
        // The window bounds the whole exchange and not just each single wait.
        EXPECT_LE(clock.now() - start, std::chrono::milliseconds(2500));
        std::set<std::string> ids;
        std::set<std::int64_t> seqs;
        for (const auto &a : attempts) {
            ids.insert(std::string(*jsonString(a, "request_id")));
            seqs.insert(*jsonInt(a, "client_seq"));
        }
        // A single attempt has one id whatever the rule, so the flag matters only for rows with
        // several attempts.
        EXPECT_EQ(ids.size() == 1, c.oneId || attempts.size() == 1);
        EXPECT_EQ(seqs.size(), attempts.size()) << "every attempt is a new frame";
    }
}

// The deadline of 1500 ms is shorter than the retry window and so takes over as the limit.
TEST_F(LinkTest, BusyRetryStopsAtTheDeadline)
{
    auto *t = connectLink();
    auto out = request(json::object{{"action", "q"}}, ms(1500));
    reply(t, "q", parse(R"({"status":"processing","retry_hint":1000})"));
    advance(ms(1000));
    // 1000 ms have passed and 600 more would end at 1600, past the deadline. The link fails at
    // once with the busy error and does not sleep until the request times out.
    reply(t, "q", parse(R"({"status":"processing","retry_hint":600})"));
    EXPECT_EQ(out->error, "BusyRejectException(server busy; retries exhausted)") << "1000 + 600 reaches the deadline";
}

// An unregistered connection is refused by the engine. The link then asks the hook to register
// again and resends the request once if the hook says yes; in every other case the caller receives
// the refusal itself as its reply.
TEST_F(LinkTest, UnregisteredRefusalIsRetriedOnceWhenTheGuestReregisters)
{
    struct Case
    {
        const char *name;
        const char *action;
        int hook; // -2 no hook, -1 throws, 0 false, 1 true
        std::size_t frames;
        const char *outcome;
    };
    const Case cases[] = {
        {"re-registered: sent again", "set_theme", 1, 2, "success"},
        {"no hook: the refusal is returned", "set_theme", -2, 1, "error"},
        {"hook says no", "set_theme", 0, 1, "error"},
        {"hook throws", "set_theme", -1, 1, "error"},
        {"register_guest itself is never retried", "register_guest", 1, 1, "error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketService guestLink(clock, net.factory());
        int hookCalls = 0;
        if (c.hook != -2) {
            guestLink.hooks.requests.onUnregisteredRefusal = [&hookCalls, answer = c.hook]() -> QCoro::Task<bool> {
                ++hookCalls;
                // The co_return below makes the lambda a coroutine, so the exception is stored in
                // the task and appears where the link awaits it, not where it calls the hook.
                if (answer < 0)
                    throw std::runtime_error("registration broke");
                co_return answer == 1;
            };
        }
        guestLink.connectVia(at(QStringLiteral("engine.lan")));
        auto *t = net.latest();
        t->completeHandshake();
        auto out = std::make_shared<RequestResult>();
        fireAndForget(captureRequest(guestLink.sendRequest(json::object{{"action", c.action}}), out));
        reply(t, c.action, parse(R"({"status":"error","error":"unregistered_connection"})"));
        // Still open means that the link has sent the request a second time, and that frame is
        // answered here.
        if (!out->done)
            reply(t, c.action, parse(R"({"status":"success"})"));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(t->sentFrames(c.action).size(), c.frames);
        // A hook that throws must not replace the refusal with its own error, so a reply is
        // expected in every row.
        EXPECT_EQ(jsonString(*out->reply, "status"), c.outcome);
        // For register_guest the hook is not asked at all, as the refused request is itself the
        // registration.
        EXPECT_EQ(hookCalls, std::string(c.action) == "register_guest" || c.hook == -2 ? 0 : 1);
    }
}

TEST_F(LinkTest, ReregisteredRequestFailsWhenTheHostChangedMeanwhile)
{
    auto registration = std::make_shared<OneShot<int>>();
    link.hooks.requests.onUnregisteredRefusal = [registration] { return answerFrom(registration); };
    auto *t = connectLink(QStringLiteral("host-a.lan"));
    auto out = request(json::object{{"action", "set_theme"}});
    reply(t, "set_theme", parse(R"({"status":"error","error":"unregistered_connection"})"));
    // The refusal has taken the request off the wire; from here on only the hook holds it.
    EXPECT_EQ(link.pendingRequestCount(), 0u);
    // Nothing has been learned about either address, so the new one counts as another host.
    link.connectVia(at(QStringLiteral("host-b.lan")));
    EXPECT_FALSE(out->done) << "not waiting on the wire, so the host change does not reach it yet";
    // The hook says yes, but the engine it registered with is no longer the one connected. Sending
    // now would carry a request meant for host-a.lan to host-b.lan.
    registration->settle(1);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error,
              "HostChangedException(the request was not answered before the session moved to another host)");
}

// A chunked reply starts with a header that gives the number of pieces. The pieces may come in any
// order, and once the last gap is filled the joined text is treated like a normal frame.
TEST_F(LinkTest, ChunkedRepliesReassembleThroughTheLink)
{
    auto *t = connectLink();
    auto out = request(json::object{{"action", "get_mix_content"}, {"accept_chunked", true}});
    // The request's own read, not the burst's.
    const json::value id = t->sentFrames("get_mix_content").back().at("request_id");
    ASSERT_EQ(id, "c6");
    // The text is 69 characters long, so the pieces hold 25, 25 and 19, and substr cuts the last
    // one short by itself.
    const std::string whole = R"({"request_id":"c6","status":"success","mix_content":{"rows":[1,2,3]}})";
    t->receive(json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", 3}});
    const auto piece = [&](int seq) {
        return json::object{
            {"chunk_of", id}, {"seq", seq}, {"data", whole.substr(static_cast<std::size_t>(seq) * 25, 25)}};
    };
    // The last piece comes first and piece 0 comes twice. The repeat is ignored without being
    // counted, which is why the total below is 1, for the piece with seq 3 alone.
    t->receive(piece(2));
    t->receive(piece(0));
    t->receive(piece(0));
    t->receive(json::object{{"chunk_of", id}, {"seq", 3}, {"data", "x"}}); // seq == total: dropped
    EXPECT_FALSE(out->done);
    t->receive(piece(1));
    ASSERT_TRUE(out->done) << out->error;
    EXPECT_EQ(encodeJson(*out->reply), whole);
    EXPECT_EQ(link.droppedMessageCount(), 1);

    // A header with total_chunks 0 is dropped; the request then times out.
    auto zero = request(json::object{{"action", "query_clips"}}, ms(3000));
    // A header does not answer its request, so the caller goes on waiting after this one is
    // refused.
    t->receive(json::object{
        {"request_id", t->sentFrames("query_clips").at(0).at("request_id")}, {"chunked", true}, {"total_chunks", 0}});
    EXPECT_EQ(link.droppedMessageCount(), 2);
    advance(ms(3000));
    EXPECT_EQ(zero->error, "Request timed out");

    // A reassembled text that is no JSON object is dropped and counted.
    auto notObject = request(json::object{{"action", "query_clips"}, {"accept_chunked", true}, {"request_id", "c77"}});
    t->receive(json::object{{"request_id", "c77"}, {"chunked", true}, {"total_chunks", 1}});
    // The pieces are complete, but the joined text does not parse. It is counted once, as a plain
    // bad frame would be.
    t->receive(json::object{{"chunk_of", "c77"}, {"seq", 0}, {"data", "[1,"}});
    EXPECT_EQ(link.droppedMessageCount(), 3);
}

// A header opens an assembly only if its id belongs to a request the link sent and still expects.
// Otherwise chunked text that no caller wants would take up memory.
TEST_F(LinkTest, AChunkedHeaderForNoRequestTheLinkSentIsRefusedWithItsPieces)
{
    auto *t = connectLink();
    // The connection may have logged already, so only the records after this point are looked at.
    const std::size_t logged = logs.records("ws").size();
    // Whole and valid: it would complete, and the link would collect it for nobody.
    const std::string whole = R"({"request_id":"c90","status":"success","mix_content":{"rows":[1,2,3]}})";
    t->receive(json::object{{"request_id", "c90"}, {"chunked", true}, {"total_chunks", 2}});
    EXPECT_EQ(link.openChunkAssemblies(), 0u);
    t->receive(json::object{{"chunk_of", "c90"}, {"seq", 0}, {"data", whole.substr(0, 30)}});
    t->receive(json::object{{"chunk_of", "c90"}, {"seq", 1}, {"data", whole.substr(30)}});
    EXPECT_EQ(link.droppedMessageCount(), 3) << "the header and both pieces";
    EXPECT_EQ(link.openChunkAssemblies(), 0u);
    const auto records = logs.records("ws");
    std::vector<std::string> warnings;
    for (std::size_t i = logged; i < records.size(); ++i)
        if (jsonString(records[i], "level") == "warn")
            warnings.emplace_back(jsonString(records[i], "summary").value_or(""));
    ASSERT_EQ(warnings.size(), 1u) << "one line for the header, none for its pieces";
    EXPECT_TRUE(warnings[0].starts_with("chunked header for c90 answers no request the link is waiting for"))
        << warnings[0];

    // A read sent without a waiting caller (its reply is routed by its shape) is collected.
    ASSERT_TRUE(link.sendGetMixContent());
    const json::value id = t->sentFrames("get_mix_content").back().at("request_id");
    // The link keeps track of this id although no caller waits for it, and so accepts the header.
    t->receive(json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", 1}});
    EXPECT_EQ(link.openChunkAssemblies(), 1u);
    // A timed-out request's late header is refused like any other.
    auto late = request(json::object{{"action", "query_clips"}, {"accept_chunked", true}, {"request_id", "c91"}},
                        ms(3000));
    advance(ms(3000));
    ASSERT_EQ(late->error, "Request timed out");
    const auto dropped = link.droppedMessageCount();
    // The id was known once, but the time-out has ended the link's interest in it. The open
    // assembly counted below is still the one for the mix content.
    t->receive(json::object{{"request_id", "c91"}, {"chunked", true}, {"total_chunks", 1}});
    EXPECT_EQ(link.droppedMessageCount(), dropped + 1);
    EXPECT_EQ(link.openChunkAssemblies(), 1u);
}

// At most eight chunked replies are open at a time. The place in the queue comes from the first
// header of a reply, and neither pieces nor a repeated header renew it.
TEST_F(LinkTest, NinthOpenChunkedReplyEvictsTheOldest)
{
    auto *t = connectLink();
    std::vector<std::shared_ptr<RequestResult>> waiting;
    // Every header below needs a waiting request, or it would be refused before the limit matters.
    for (int i = 0; i < 10; ++i)
        waiting.push_back(request(
            json::object{{"action", "query_clips"}, {"accept_chunked", true}, {"request_id", "r" + std::to_string(i)}}));
    for (int i = 0; i < 9; ++i)
        t->receive(json::object{{"request_id", "r" + std::to_string(i)}, {"chunked", true}, {"total_chunks", 2}});
    // Nine headers came in, r0 to r8, and the ninth pushed out r0.
    EXPECT_EQ(link.openChunkAssemblies(), 8u);
    t->receive(json::object{{"chunk_of", "r0"}, {"seq", 0}, {"data", "{"}});
    EXPECT_EQ(link.droppedMessageCount(), 1) << "the evicted reply's chunks count as unknown";
    t->receive(json::object{{"chunk_of", "r1"}, {"seq", 0}, {"data", "{"}});
    EXPECT_EQ(link.droppedMessageCount(), 1);
    // A repeated header keeps its reply's place: the next header evicts r1 again, not r2.
    t->receive(json::object{{"request_id", "r1"}, {"chunked", true}, {"total_chunks", 2}});
    // r1 to r8 fill the eight places, so r9 needs one, and r1 is still first in line.
    t->receive(json::object{{"request_id", "r9"}, {"chunked", true}, {"total_chunks", 2}});
    t->receive(json::object{{"chunk_of", "r2"}, {"seq", 0}, {"data", "{"}});
    EXPECT_EQ(link.droppedMessageCount(), 1) << "r2 is still open";
    t->receive(json::object{{"chunk_of", "r1"}, {"seq", 0}, {"data", "{"}});
    EXPECT_EQ(link.droppedMessageCount(), 2) << "r1 was the oldest and went";
    // Every drop empties the assemblies.
    t->end();
    EXPECT_EQ(link.openChunkAssemblies(), 0u);
}

/// The summaries of the link's warning lines since `from`.
std::vector<std::string> warningsOf(const AppLogCapture &logs, std::size_t from = 0)
{
    std::vector<std::string> out;
    const auto records = logs.records("ws");
    // The start index counts records of the "ws" channel, so a caller has to take it from that
    // channel's size.
    for (std::size_t i = from; i < records.size(); ++i) {
        if (jsonString(records[i], "level") == "warn")
            out.emplace_back(jsonString(records[i], "summary").value_or(""));
    }
    return out;
}

// Two bounds are tested: 32 MiB for one reply and 64 MiB for all open replies together. Going over
// the first fails the reply itself, and going over the second fails the oldest one. In both cases
// the caller gets an error at once instead of waiting for its deadline.
TEST_F(LinkTest, UnfinishedChunkedRepliesHoldNoMoreThanTheirBound)
{
    using engine_link::ChunkAssembler;
    auto *t = connectLink();
    // 4 << 20 is 4,194,304 bytes. Eight pieces come to exactly 33,554,432, the bound of one reply,
    // so the cost added for each piece is what makes the eighth too much.
    const std::string piece(std::size_t{4} << 20, 'x');
    const auto header = [&](const std::string &id, std::int64_t total) {
        t->receive(json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", total}});
    };
    const auto chunk = [&](const std::string &id, std::int64_t seq) {
        t->receive(json::object{{"chunk_of", id}, {"seq", seq}, {"data", piece}});
    };
    struct Case
    {
        const char *name;
        std::int64_t total;
        std::int64_t firstSeq; // 0: the pieces join as they come; 1: they all wait for a missing first one
        const char *why;       // what the waiting caller is told
    };
    const Case cases[] = {
        {"a header announcing more pieces than are ever collected", ChunkAssembler::kMaxChunks + 1, 0,
         "more than the 65536 the link collects"},
        {"pieces in order past the bound of one reply", 1000, 0, "bound of 33554432 bytes"},
        {"pieces ahead of a missing one past the bound of one reply", 1000, 1, "bound of 33554432 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logged = logs.records("ws").size();
        const auto dropped = link.droppedMessageCount();
        // The row's index in the table gives each request its own id, big-0, big-1 and big-2.
        const std::string id = std::string("big-") + std::to_string(&c - cases);
        auto out = request(json::object{{"action", "get_mix_content"}, {"accept_chunked", true}, {"request_id", id}});
        header(id, c.total);
        // The bound's worth of pieces and a few more: what went over is dropped with all that follow it.
        for (std::int64_t seq = c.firstSeq; seq < c.firstSeq + 20; ++seq)
            chunk(id, seq);
        // Everything collected so far is released, not only the piece that went over.
        EXPECT_EQ(link.openChunkAssemblies(), 0u);
        ASSERT_TRUE(out->done) << "the caller is not left to its time-out";
        EXPECT_TRUE(out->error.starts_with("ReplyTooLargeException(request_id=" + id + ";")) << out->error;
        EXPECT_NE(out->error.find(c.why), std::string::npos) << out->error;
        const auto warnings = warningsOf(logs, logged);
        ASSERT_EQ(warnings.size(), 1u) << "one line, not one per piece";
        EXPECT_NE(warnings[0].find(id), std::string::npos) << warnings[0];
        // The eighth piece of 4 MiB, with what each piece costs besides, goes over 32 MiB.
        EXPECT_EQ(link.droppedMessageCount() - dropped, c.total > ChunkAssembler::kMaxChunks ? 21 : 13)
            << "the header or the pieces past the bound count as dropped";
    }

    // All together: a reply that goes over the bound of all of them pushes out the oldest, whose
    // caller fails; the others go on and the newest completes.
    const std::size_t logged = logs.records("ws").size();
    auto oldest = request(json::object{{"action", "query_clips"}, {"accept_chunked", true}, {"request_id", "oldest"}});
    auto older = request(json::object{{"action", "query_clips"}, {"accept_chunked", true}, {"request_id", "older"}});
    auto newer = request(json::object{{"action", "get_mix_content"}, {"accept_chunked", true}, {"request_id", "newer"}});
    // The order of the headers decides which reply counts as the oldest.
    header("oldest", 100);
    header("older", 100);
    header("newer", 7);
    // Seven pieces are 28 MiB, below the bound of one reply. Both replies together hold 56 MiB,
    // below the common bound.
    for (std::int64_t seq = 0; seq < 7; ++seq) {
        chunk("oldest", seq); // 28 MiB each
        chunk("older", seq);
    }
    const std::string head = R"({"request_id":"newer","status":"success","blob":")";
    t->receive(json::object{{"chunk_of", "newer"}, {"seq", 0}, {"data", head}});
    // The first piece brings the total to about 60 MiB and the second over 64, so the oldest goes
    // and frees 28. The rest ends at about 48 MiB, which is why older survives.
    for (std::int64_t seq = 1; seq < 6; ++seq)
        chunk("newer", seq); // 20 MiB more: over 64 MiB at the second
    ASSERT_TRUE(oldest->done);
    EXPECT_TRUE(oldest->error.starts_with("ReplyTooLargeException(request_id=oldest;")) << oldest->error;
    EXPECT_FALSE(older->done);
    EXPECT_FALSE(newer->done);
    // The last of the seven pieces closes the text and the object. Only now can the reply be
    // parsed.
    t->receive(json::object{{"chunk_of", "newer"}, {"seq", 6}, {"data", "\"}"}});
    ASSERT_TRUE(newer->done) << newer->error;
    ASSERT_TRUE(newer->reply);
    EXPECT_EQ(jsonString(*newer->reply, "blob")->size(), 5 * piece.size());
    EXPECT_EQ(link.openChunkAssemblies(), 1u) << "older is still being collected";
    const auto warnings = warningsOf(logs, logged);
    ASSERT_EQ(warnings.size(), 1u);
    // The second "oldest" in the message is the request id.
    EXPECT_NE(warnings[0].find("evicting the oldest, oldest"), std::string::npos) << warnings[0];
}

// Bad frames are counted one by one but written at most about once a second, so a flood cannot
// fill the log. The count in brackets is the running total of dropped frames.
TEST_F(LinkTest, AFloodOfBadFramesIsCountedInOneLineAndADropForAViolationSaysWhy)
{
    auto *t = connectLink();
    const auto summaries = [&](std::size_t from) { return warningsOf(logs, from); };
    // The first bad frame is written as it is; the rest of that second is counted in one line.
    for (int i = 0; i < 2000; ++i)
        t->receiveText(QStringLiteral("{not json"));
    auto lines = summaries(0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "dropping malformed/unhandled inbound frame (droppedMessageCount=1)");
    // Ends the second that the first bad frame began. Of the 2000 frames one was written, so 1999
    // are left for the summary line.
    advance(ms(1000));
    lines = summaries(0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "dropping malformed/unhandled inbound frame — 1999 more like it in the last second, not "
                        "written one by one (droppedMessageCount=2000)");
    // While the flood goes on, only its count is written, once a second.
    for (int i = 0; i < 500; ++i)
        t->receiveText(QStringLiteral("[1"));
    // The flood went on without a quiet second, so its first frame gets no line of its own: all
    // 500 appear in the summary, and the total is 2500.
    advance(ms(1000));
    lines = summaries(0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "dropping malformed/unhandled inbound frame — 500 more like it in the last second, not "
                        "written one by one (droppedMessageCount=2500)");
    // After a quiet second, the next one is written again.
    advance(ms(1000));
    t->receiveText(QStringLiteral("{not json"));
    lines = summaries(0);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "dropping malformed/unhandled inbound frame (droppedMessageCount=2501)");

    // What is still counted when the connection ends is written then; the end names its cause.
    t->receiveText(QStringLiteral("{not json"));
    const std::size_t before = lines.size();
    // 1009 is the WebSocket close code for a message that is too big.
    t->end(1009, QStringLiteral("Maximum framesize exceeded"));
    lines = summaries(0);
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], "connection dropped for a protocol violation (close code 1009: Maximum framesize exceeded)");
    // This frame was still waiting for its second to end. The end of the connection writes the
    // count out, or it would be lost.
    EXPECT_NE(lines[before + 1].find("1 more like it"), std::string::npos) << lines[before + 1];
    // An ordinary end is no violation.
    advance(ms(5000));
    net.latest()->completeHandshake();
    // 1001 means that the other side is going away, a normal end that adds no warning.
    net.latest()->end(1001);
    EXPECT_EQ(summaries(0).size(), before + 2);
}

// A reply is routed into the stores as well as handed to its caller. If the routing throws, some
// of it may already have been applied, so the caller gets an error instead of the reply.
TEST_F(LinkTest, ARouterErrorFailsTheWaitingCallerAndDropsTheFrame)
{
    auto *t = connectLink();
    auto read = request(json::object{{"action", "get_engine_state"}});
    ASSERT_EQ(t->sentFrames("get_engine_state").back().at("request_id"), "c6") << "after the cold-open burst";
    // The index is a text where a number is expected, which makes the routing throw.
    reply(t, "get_engine_state", parse(R"({"status":"success","state":{"compseg_index":"two"}})"));
    ASSERT_TRUE(read->done);
    EXPECT_FALSE(read->reply) << "a half-applied reply is not reported as clean";
    EXPECT_TRUE(read->error.starts_with(
        "ReplyRoutingException(request_id=c6; the reply was delivered but routing it threw: compseg_index is not"))
        << read->error;
    EXPECT_EQ(link.droppedMessageCount(), 1);

    // The same fault in a push nobody waits for only drops the frame.
    t->receive(parse(R"({"playback":{"source":"local_engine","bpm":"fast"}})"));
    EXPECT_EQ(link.droppedMessageCount(), 2);
    // A bad field costs one frame and not the connection.
    EXPECT_TRUE(link.isConnected());
}
