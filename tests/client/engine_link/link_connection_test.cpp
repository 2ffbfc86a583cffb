/*
 * Drives a WebSocketService through dialling, retries, heartbeats, the build-check hold and host
 * changes, with a fake network and a virtual clock. A test dials with connectVia or connectLink,
 * takes the fake transport from net, and then plays the engine by completing or failing the
 * handshake, delivering frames or ending the socket. Timers run when advance moves the clock, so
 * several limits are checked one millisecond early and again on time. A transport pointer belongs
 * to one dial: after a reconnect net.latest() has to be read again, while the older pointer can
 * still show that an abandoned connection is ignored.
 */
#include "link_test_support.h"

using ms = std::chrono::milliseconds;

TEST_F(LinkTest, HandshakeLimitIsFifteenSecondsAndALateHandshakeDoesNothing)
{
    link.connectVia(at(QStringLiteral("engine.lan")));
    auto *first = net.latest();
    EXPECT_EQ(link.linkStatus(), LinkStatus::Reconnecting);
    advance(ms(14999));
    EXPECT_FALSE(link.reconnectScheduled());
    advance(ms(1));
    EXPECT_TRUE(link.reconnectScheduled());
    first->completeHandshake();
    EXPECT_EQ(link.linkStatus(), LinkStatus::Reconnecting) << "that dial was already given up";
    // The first retry delay is 5000 ms and runs from the give-up at 15000 ms, so the second dial
    // starts at 20000 ms.
    advance(ms(5000));
    ASSERT_EQ(net.dialCount(), 2);
    net.latest()->completeHandshake();
    EXPECT_EQ(link.linkStatus(), LinkStatus::Connected);
}

TEST_F(LinkTest, ReconnectDelaysDoubleUpToSixtySeconds)
{
    link.connectVia(at(QStringLiteral("engine.lan")));
    net.latest()->failHandshake();
    std::int64_t attempts = 0;
    // Each pass starts with a dial that has just failed and ends by failing the next one. The
    // delays double from 5 s to 40 s, the next step of 80 s is cut to 60 s, and the repeated 60000
    // shows that it stays there.
    for (const int delay : {5000, 10000, 20000, 40000, 60000, 60000}) {
        SCOPED_TRACE(delay);
        ++attempts;
        // The first and last members rise together while dials keep failing: the third failure
        // gives {3, 20000 ms, 3}. They part when a live connection drops, where the status further
        // down is {1, 5000 ms, 0}.
        EXPECT_EQ(link.connectRetry(), (ConnectRetryStatus{attempts, ms(delay), attempts}));
        const int dials = net.dialCount();
        advance(ms(delay - 1));
        EXPECT_EQ(net.dialCount(), dials);
        advance(ms(1));
        ASSERT_EQ(net.dialCount(), dials + 1);
        net.latest()->failHandshake();
    }
    // A completed handshake starts the schedule over; a drop after it is no failed dial.
    advance(ms(60000));
    net.latest()->completeHandshake();
    EXPECT_EQ(link.connectRetry(), ConnectRetryStatus{});
    net.latest()->end();
    EXPECT_EQ(link.connectRetry(), (ConnectRetryStatus{1, ms(5000), 0}));
    const int dials = net.dialCount();
    advance(ms(5000));
    EXPECT_EQ(net.dialCount(), dials + 1);
}

TEST_F(LinkTest, ADialThatCannotStartIsRetried)
{
    // The failed open counts as the first dial, so the retry brings the count to 2. It gets the
    // same 5000 ms first delay as a failed handshake.
    net.failNextOpen = true;
    link.connectVia(at(QStringLiteral("engine.lan")));
    EXPECT_TRUE(link.reconnectScheduled());
    advance(ms(5000));
    ASSERT_EQ(net.dialCount(), 2);
    net.latest()->completeHandshake();
    EXPECT_TRUE(link.isConnected());
}

TEST_F(LinkTest, HeartbeatEveryTwoSecondsWithWireStatsWhenDue)
{
    auto *t = connectLink();
    // The counts below build on the burst that the handshake triggers: six frames, one of them the
    // engine-state read that also holds a heartbeat stamp.
    ASSERT_EQ(t->sent.size(), kHostColdOpenBurst.size());
    advance(ms(1999));
    EXPECT_EQ(t->sent.size(), kHostColdOpenBurst.size()) << "nothing but the cold-open burst before the first beat";
    advance(ms(1));
    ASSERT_EQ(t->sentFrames("get_playback_state").size(), 1u);
    const auto beat = t->sentFrames("get_playback_state").at(0);
    // `frames` counts what this connection sent before the beat: the burst.
    EXPECT_EQ(
        encodeJson(beat.at("wire_stats")),
        R"({"frames":6,"unacked":0,"wire":0,"host":0,"unknown":0,"busy_dropped":0,"redelivered":0,"superseded":0,"gave_up":0,"expected_refusals":0})");
    EXPECT_EQ(link.heartbeatStampCount(), 2u) << "the beat's read and the burst's engine-state read";
    // Unchanged counters ride again only on the 15th beat after the last.
    for (int i = 2; i <= 16; ++i) {
        t->receive(json::object{{"event", "keepalive"}}); // keep the link alive
        advance(ms(2000));
    }
    const auto beats = t->sentFrames("get_playback_state");
    // One beat came before the loop and fifteen within it. Index 0 carried the stats, so index 15
    // is the fifteenth beat after it and the next to carry them.
    ASSERT_EQ(beats.size(), 16u);
    for (std::size_t i = 1; i < beats.size(); ++i)
        EXPECT_EQ(beats[i].contains("wire_stats"), i == 15) << "beat " << i + 1;
    // Sixteen beats and the burst's read went unanswered, yet 8 stamps remain. The keepalive
    // events carry no request_id, so they answer none of them.
    EXPECT_EQ(link.heartbeatStampCount(), 8u) << "unanswered stamps are capped";
    // An answered stamped read without state is dropped quietly.
    const auto dropped = link.droppedMessageCount();
    // The reply names the newest beat, whose stamp must have survived the cap: 8 becomes 7.
    t->receive(json::object{{"request_id", beats.back().at("request_id")}, {"status", "success"}});
    EXPECT_EQ(link.heartbeatStampCount(), 7u);
    EXPECT_EQ(link.droppedMessageCount(), dropped);
}

TEST_F(LinkTest, GuestHeartbeatReadsOnlyTheEngineState)
{
    // The session kind is set before connecting because the burst goes out with the handshake. A
    // guest sends no burst, so its first beat is the first frame and has client_seq 0.
    link.setGuestSession(true);
    auto *t = connectLink();
    advance(ms(2000));
    ASSERT_EQ(t->sent.size(), 1u);
    EXPECT_EQ(encodeJson(t->sent[0]), R"({"action":"get_engine_state","request_id":"hb0","client_seq":0})");
}

// Both comparisons are strict. Silence of exactly 15 s is tolerated, and a request with a time-out
// of 15000 ms does not count as long, while one of 15001 ms does.
TEST_F(LinkTest, SilenceOverFifteenSecondsForcesAReconnectUnlessALongRequestRuns)
{
    struct Case
    {
        const char *name;
        std::optional<ms> requestTimeout;
        int longInFlight;
        bool reconnects;
    };
    const Case cases[] = {
        {"nothing in flight", std::nullopt, 0, true},
        {"a 10 s request does not pause the rule", ms(10000), 0, true},
        {"exactly 15 s is not long", ms(15000), 0, true},
        {"15.001 s pauses the rule", ms(15001), 1, false},
        {"a 300 s rebuild pauses the rule", ms(300000), 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case starts silence, retries and requests afresh. The network is
        // shared, so net.latest() is read right after this service dials.
        WebSocketService quiet(clock, net.factory());
        quiet.connectVia(at(QStringLiteral("engine.lan")));
        auto *t = net.latest();
        t->completeHandshake();
        advance(ms(1000)); // the handshake was the last thing heard
        std::shared_ptr<RequestResult> pending;
        if (c.requestTimeout) {
            pending = std::make_shared<RequestResult>();
            fireAndForget(
                captureRequest(quiet.sendRequest(json::object{{"action", "rebuild"}}, *c.requestTimeout), pending));
        }
        EXPECT_EQ(quiet.longRequestsInFlight(), c.longInFlight);
        advance(ms(14999)); // the sweep at 15 s finds the silence exactly 15 s old
        EXPECT_FALSE(quiet.reconnectScheduled());
        advance(ms(1)); // the beat at 16 s
        EXPECT_EQ(quiet.reconnectScheduled(), c.reconnects);
        EXPECT_EQ(quiet.linkStatus(), c.reconnects ? LinkStatus::Reconnecting : LinkStatus::Connected);
        // The 10 s request, sent at 1 s, timed out at 11 s, and the 15 s one is finished by 16 s.
        // The 15001 ms request would end at 16001 ms, one millisecond from now, so it and the 300
        // s one are still open and need an answer to bring the long count back to zero.
        if (pending && !pending->done)
            t->receive(
                json::object{{"request_id", t->sentFrames("rebuild").at(0).at("request_id")}, {"status", "success"}});
        EXPECT_EQ(quiet.longRequestsInFlight(), 0);
    }
}

TEST_F(LinkTest, DisconnectEndsTheLinkAndCancelsAScheduledReconnect)
{
    auto *t = connectLink();
    auto waiting = request(json::object{{"action", "a"}});
    t->end(1001, QStringLiteral("going away"));
    EXPECT_EQ(waiting->error, "WebSocket disconnected");
    EXPECT_TRUE(link.reconnectScheduled());
    link.disconnect();
    EXPECT_EQ(link.linkStatus(), LinkStatus::Disconnected);
    EXPECT_FALSE(link.reconnectScheduled());
    // 120 s is far beyond both the 5 s retry delay and the 15 s silence limit, so either timer
    // would have dialled by now if disconnect had left it running.
    advance(ms(120000));
    EXPECT_EQ(net.dialCount(), 1) << "neither the reconnect nor the liveness sweep dials";
}

TEST_F(LinkTest, SocketClosedHookHearsTheCloseCodeOfEveryDrop)
{
    std::vector<std::pair<std::optional<int>, QString>> closes;
    link.hooks.connection.onSocketClosed = [&](std::optional<int> code, const QString &reason) {
        closes.emplace_back(code, reason);
    };
    auto *t = connectLink();
    t->end(4003, QStringLiteral("unregistered"));
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].first, 4003);
    EXPECT_EQ(closes[0].second, "unregistered");
}

TEST_F(LinkTest, ForegroundReturnsSendOnePresenceAndProbeForAStaleSocket)
{
    auto *t = connectLink();
    ASSERT_EQ(t->sentFrames("note_presence").size(), 1u) << "the cold-open burst's";
    link.didChangeAppLifecycleState(Qt::ApplicationActive);
    advance(ms(500));
    link.didChangeAppLifecycleState(Qt::ApplicationActive);
    // The second resume comes 500 ms after the first and is absorbed. The one get_playback_state
    // is the probe and not a heartbeat, since the first beat is due at 2000 ms.
    EXPECT_EQ(t->sentFrames("note_presence").size(), 2u);
    EXPECT_EQ(t->sentFrames("get_playback_state").size(), 1u);
    // No reply within 2 s of the resume: the socket is stale.
    advance(ms(1500));
    // The 2 s run from the first resume, 500 + 1500 ms; the second one did not extend them.
    EXPECT_TRUE(link.reconnectScheduled());

    // With a reply in time the connection stays.
    advance(ms(5000));
    auto *t2 = net.latest();
    t2->completeHandshake();
    link.didChangeAppLifecycleState(Qt::ApplicationActive);
    advance(ms(500));
    // A keepalive without a request_id is enough to show that the socket lives; the probe itself
    // stays unanswered.
    t2->receive(json::object{{"event", "keepalive"}});
    advance(ms(1500));
    EXPECT_TRUE(link.isConnected());
}

TEST_F(LinkTest, AForegroundReturnWhileDiallingWritesNothingAndTheHandshakeAnnouncesThePresence)
{
    link.connectVia(at(QStringLiteral("engine.lan")));
    auto *t = net.latest();
    // With failing sends an attempted write leaves a log record, so the missing record below shows
    // that nothing was tried, not merely that nothing arrived.
    t->failSends = true; // a socket takes no frame before its handshake
    link.didChangeAppLifecycleState(Qt::ApplicationActive);
    t->failSends = false;
    for (const json::object &record : logs.records("ws"))
        EXPECT_NE(jsonString(record, "summary"), "send failed — frame dropped") << encodeJson(record);
    t->completeHandshake();
    EXPECT_EQ(t->sentFrames("note_presence").size(), 1u);
}

// The hook returns nullopt when no hold is wanted; a task keeps the link held until it ends. A
// pass releases the link, a fail leaves it held, and a check that breaks releases it too.
TEST_F(LinkTest, BuildCheckHoldRefusesSendsAndIgnoresFramesUntilReleased)
{
    struct Case
    {
        const char *name;
        int verdict; // 1 pass, 0 fail, -1 error, 2 no hold asked
        bool heldAfter;
    };
    const Case cases[] = {
        {"passes", 1, false},
        {"not our build: stays held", 0, true},
        {"the check breaks: released", -1, false},
        {"no hold needed", 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketService host(clock, net.factory());
        auto verdict = std::make_shared<OneShot<int>>();
        int connectedCalls = 0;
        host.hooks.connection.onHostConnected = [&] { ++connectedCalls; };
        host.hooks.connection.buildCheckHold = [&, verdict]() -> std::optional<QCoro::Task<bool>> {
            if (c.verdict == 2)
                return std::nullopt;
            return answerFrom(verdict);
        };
        host.connectVia(at(QStringLiteral("localhost")));
        auto *t = net.latest();
        t->completeHandshake();
        EXPECT_TRUE(host.isConnected()) << "connected also while held";
        if (c.verdict != 2) {
            EXPECT_TRUE(host.handshakeHeld());
            auto refused = std::make_shared<RequestResult>();
            // The two ways to send refuse differently: sendRequest fails its task with the
            // exception text, while send returns false.
            fireAndForget(captureRequest(host.sendRequest(json::object{{"action", "get_thing"}}), refused));
            EXPECT_EQ(refused->error,
                      "HostHandshakeHeldException(get_thing was not sent: the engine build check has not passed yet)");
            EXPECT_FALSE(host.send(json::object{{"action", "fire"}}));
            t->receive(json::object{{"request_id", "c1"}, {"status", "success"}});
            EXPECT_EQ(host.droppedMessageCount(), 0) << "ignored, not routed";
            advance(ms(2000));
            EXPECT_TRUE(t->sent.empty()) << "no heartbeat while held";
            EXPECT_EQ(connectedCalls, 0);
            verdict->settle(c.verdict);
        }
        // heldAfter decides the three checks that follow: a link that stays held must neither
        // report the host as connected nor send a beat in the next 2 s.
        EXPECT_EQ(host.handshakeHeld(), c.heldAfter);
        EXPECT_EQ(connectedCalls, c.heldAfter ? 0 : 1);
        advance(ms(2000));
        EXPECT_EQ(t->sentFrames("get_playback_state").empty(), c.heldAfter);
    }
}

TEST_F(LinkTest, AVerdictForAnEarlierConnectionDoesNothing)
{
    auto verdict = std::make_shared<OneShot<int>>();
    auto verdicts = std::vector<std::shared_ptr<OneShot<int>>>{verdict};
    // verdicts.back() is read when the hook is called, so a connection waits on the verdict that
    // was newest at its handshake.
    link.hooks.connection.buildCheckHold = [&]() -> std::optional<QCoro::Task<bool>> {
        return answerFrom(verdicts.back());
    };
    auto *t = connectLink(QStringLiteral("localhost"));
    t->end();
    verdicts.push_back(std::make_shared<OneShot<int>>());
    advance(ms(5000));
    net.latest()->completeHandshake();
    ASSERT_TRUE(link.handshakeHeld());
    // The old verdict is a pass, so it would release the second connection if verdicts were not
    // tied to the connection that asked for them.
    verdict->settle(1);
    EXPECT_TRUE(link.handshakeHeld()) << "the first connection's verdict";
    // The manual release returns whether it ended a hold, so the second call gives false.
    EXPECT_TRUE(link.resumeHeldHostHandshake());
    EXPECT_FALSE(link.resumeHeldHostHandshake());
    verdicts.back()->settle(0); // a verdict after the release changes nothing
    EXPECT_FALSE(link.handshakeHeld());
}

TEST_F(LinkTest, DialToAnotherHostFailsEveryWaitingRequest)
{
    auto *a = connectLink(QStringLiteral("host-a.lan"));
    auto first = request(json::object{{"action", "x"}});
    auto second = request(json::object{{"action", "y"}});
    // A caller that answers its failure with another frame at once.
    const auto sendOnFailure = [](WebSocketService &l, QCoro::Task<json::object> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &) {
            l.send(json::object{{"action", "after_failure"}});
        }
    };
    fireAndForget(sendOnFailure(link, link.sendRequest(json::object{{"action", "z"}})));
    // connectVia fails the waiting requests while it switches hosts, and the caller of z sends
    // from inside that failure. The old transport must be out of reach by then, or after_failure
    // would still be written to host-a.
    link.connectVia(at(QStringLiteral("host-b.lan")));
    for (const auto &r : {first, second}) {
        ASSERT_TRUE(r->done);
        EXPECT_EQ(r->error,
                  "HostChangedException(the request was not answered before the session moved to another host)");
    }
    EXPECT_TRUE(a->closed);
    EXPECT_TRUE(a->sentFrames("after_failure").empty()) << "nothing new goes to the old host";
    EXPECT_EQ(net.dialledUrl(1), QUrl(QStringLiteral("ws://host-b.lan:6789")));
    // A late answer from the old host reaches nobody.
    a->receive(json::object{{"request_id", "c0"}, {"status", "success"}});
    EXPECT_EQ(link.droppedMessageCount(), 0);
}

TEST_F(LinkTest, AnIpv6HostIsDialledInBrackets)
{
    link.connectVia(at(QStringLiteral("fe80::1")));
    // Without brackets the colons of the address would run into the port separator. QUrl::host()
    // gives the address back without them.
    EXPECT_EQ(link.url(), "ws://[fe80::1]:6789");
    EXPECT_EQ(net.dialledUrl(0).host(), "fe80::1");
    EXPECT_EQ(net.dialledUrl(0).port(), 6789);
}

TEST_F(LinkTest, ABrokenTokenReplyIsDroppedWithoutItsTextInTheLog)
{
    link.hooks.connection.buildCheckHold = []() -> std::optional<QCoro::Task<bool>> { return std::nullopt; };
    auto *t = connectLink();
    // The closing brace is missing, so the frame fails to parse and takes the malformed path,
    // which logs a snippet of the text.
    t->receiveText(QStringLiteral(R"({"request_id":"c1","status":"success","access_token":"eyJ-secret-value")"));

    std::string detailText;
    for (const auto &record : logs.records("ws"))
        if (jsonString(record, "summary").value_or("").starts_with("dropping malformed"))
            detailText = std::string(jsonString(record, "detail").value_or(""));
    const auto detail = parseJson(detailText);
    ASSERT_TRUE(detail && detail->is_object()) << detailText;
    EXPECT_EQ(jsonString(detail->as_object(), "snippet"), "(withheld: the frame carries a secret)");
    EXPECT_EQ(detailText.find("eyJ-secret-value"), std::string::npos);
}

TEST_F(LinkTest, LogsNameWhatWasHeldIgnoredAndDropped)
{
    link.hooks.connection.buildCheckHold = []() -> std::optional<QCoro::Task<bool>> { return std::nullopt; };
    auto *t = connectLink();
    // The frame has 500 characters and the logged snippet keeps 120 of them: the brace, 119 x and
    // then an ellipsis. It is sent before the hold is set up, since a held link ignores incoming
    // frames.
    t->receiveText(QStringLiteral("{") + QString(499, QLatin1Char('x')));
    auto verdict = std::make_shared<OneShot<int>>();
    link.hooks.connection.buildCheckHold = [verdict]() -> std::optional<QCoro::Task<bool>> {
        return answerFrom(verdict);
    };
    t->end();
    advance(ms(5000));
    net.latest()->completeHandshake();
    link.send(json::object{{"action", "set_theme"}});
    net.latest()->receive(json::object{{"event", "pool_changed"}});
    net.latest()->receive(json::object{{"event", "pool_changed"}});
    verdict->settle(1);

    std::vector<std::string> summaries;
    std::string snippet;
    for (const auto &record : logs.records("ws")) {
        summaries.emplace_back(jsonString(record, "summary").value_or(""));
        if (summaries.back().starts_with("dropping malformed"))
            snippet = std::string(jsonString(record, "detail").value_or(""));
    }
    // Lines are compared whole, so the counts and frame names in them are part of the check.
    const auto has = [&](const std::string &line) {
        return std::find(summaries.begin(), summaries.end(), line) != summaries.end();
    };
    EXPECT_TRUE(has("dropping malformed/unhandled inbound frame (droppedMessageCount=1)"));
    const auto detail = parseJson(snippet);
    ASSERT_TRUE(detail && detail->is_object()) << snippet;
    EXPECT_EQ(jsonString(detail->as_object(), "snippet"), "{" + std::string(119, 'x') + "…");
    EXPECT_TRUE(has("frame held back: set_theme (the engine build check has not passed yet)"));
    EXPECT_TRUE(has("ignoring frames from the engine until the build check passes (first: pool_changed)"));
    EXPECT_TRUE(has("host handshake released; 1 frame(s) were held back and 2 incoming frame(s) were ignored"));
}
