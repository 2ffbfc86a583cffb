/*
 * Tests what the link counts as the same host, and what becomes of waiting requests, host state
 * and the dialled address when the host changes. The tests feed frames into a fake socket, move a
 * fake clock with advance(), and read the result from the request outcomes, the mix store and the
 * identity. The first cases change the host by a scope reset, an address or an install id. The
 * later ones let a handshake time out after 15 s, so that the rediscovery hooks probe TCP, ask for
 * the install's current address and may cause a redial.
 */
#include "link_test_support.h"

#include "services/host/tcp_phase_probe.h"

using ms = std::chrono::milliseconds;

namespace {
constexpr const char *kInstall1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char *kInstall2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A second greeting with a different id on the same socket makes the host change without any
// redial.
json::object hello(const char *installId)
{
    return json::object{{"event", "hello"}, {"host_install_id", installId}};
}
// Compared as a whole, so the exception's wording and this text have to change together.
const std::string kHostChanged
    = "HostChangedException(the request was not answered before the session moved to another host)";
} // namespace

// The three requests are caught in three states: one has a frame out, one sleeps through its busy
// wait, one is held by the registration hook. The last two have no frame out and would have to
// send again, which after the reset could reach the wrong host.
TEST_F(LinkTest, AScopeResetKeepsWaitingRequestsAndFailsOnlyThoseBetweenAttempts)
{
    // The one-shot keeps the hook unanswered until settle(), so the reset lands between the
    // refusal and the second attempt.
    auto registration = std::make_shared<OneShot<int>>();
    link.hooks.requests.onUnregisteredRefusal = [registration] { return answerFrom(registration); };
    auto *t = connectLink();
    auto waiting = request(json::object{{"action", "on_the_wire"}});
    auto busy = request(json::object{{"action", "busy"}});
    auto refused = request(json::object{{"action", "refused"}});
    reply(t, "busy", parse(R"({"status":"processing","retry_hint":1000})"));
    reply(t, "refused", parse(R"({"status":"error","error":"unregistered_connection"})"));

    scope.clear(QStringLiteral("the user switched host"));

    // Ends the 1000 ms busy wait. The request wakes, finds the scope changed and fails instead of
    // sending, so its frame count stays at 1.
    advance(ms(1000));
    EXPECT_EQ(busy->error, kHostChanged);
    EXPECT_EQ(t->sentFrames("busy").size(), 1u);
    // A yes from the hook would otherwise lead to a resend.
    registration->settle(1);
    EXPECT_EQ(refused->error, kHostChanged);
    EXPECT_EQ(t->sentFrames("refused").size(), 1u);
    EXPECT_FALSE(waiting->done);
    reply(t, "on_the_wire", parse(R"({"status":"success"})"));
    ASSERT_TRUE(waiting->done);
    EXPECT_TRUE(waiting->reply);
}

TEST_F(LinkTest, ASecondAddressOfTheSameInstallDoesNotEndTheLink)
{
    auto *t = connectLink(QStringLiteral("host-a.lan"));
    t->receive(hello(kInstall1));
    // Has to come before the redial: the epoch is checked without any greeting from host-b.lan, so
    // the link can only know from the identity that both addresses are one install.
    identity.learn(QStringLiteral("host-b.lan:6789"), QString::fromUtf8(kInstall1));
    auto waiting = request(json::object{{"action", "x"}});
    const auto epoch = link.hostEpoch();
    link.connectVia(at(QStringLiteral("host-b.lan")));
    EXPECT_EQ(waiting->error, "WebSocket disconnected") << "a redial, not a host change";
    EXPECT_EQ(link.hostEpoch(), epoch);
    EXPECT_EQ(mix.connection().wsServerAddress, "host-b.lan:6789");
}

// The counter is connected before the first greeting, so a total of 1 also shows that the first id
// caused no reset.
TEST_F(LinkTest, AnotherInstallAtTheSameAddressResetsTheHostState)
{
    auto *t = connectLink();
    int acsResets = 0;
    QObject::connect(&link, &WebSocketService::acsWindowReportChanged, [&] { ++acsResets; });
    t->receive(hello(kInstall1));
    EXPECT_EQ(link.hostEpoch(), 0) << "the first id a host states only completes its key";
    t->receive(hello(kInstall2));
    EXPECT_EQ(link.hostEpoch(), 1);
    EXPECT_EQ(acsResets, 1) << "the link's own host state is reset with the other stores";
}

TEST_F(LinkTest, LinkStatusLivesInTheMixStore)
{
    link.connectVia(at(QStringLiteral("engine.lan")));
    // Even the very first dial reads as Reconnecting until its handshake completes.
    EXPECT_EQ(mix.wsStatus(), LinkStatus::Reconnecting);
    EXPECT_EQ(mix.connection().wsServerAddress, "engine.lan:6789");
    net.latest()->completeHandshake();
    EXPECT_EQ(mix.wsStatus(), LinkStatus::Connected);
    EXPECT_EQ(identity.target(), "engine.lan:6789");
    link.disconnect();
    EXPECT_EQ(mix.wsStatus(), LinkStatus::Disconnected);
    EXPECT_FALSE(identity.target());
}

TEST_F(LinkTest, HeartbeatRepliesFeedThePlayhead)
{
    auto *t = connectLink();
    // Two seconds bring the heartbeat, which sends both reads answered below. The 40 ms after it
    // put some time between sending and reply.
    advance(ms(2000));
    advance(ms(40));
    reply(
        t, "get_playback_state",
        parse(
            R"({"status":"success","playback":{"source":"local_engine","is_playing":true,"current_downbeat":12.5}})"));
    // The burst's engine-state read keeps its stamp: a host's engine-state answer carries no position.
    EXPECT_EQ(link.heartbeatStampCount(), 1u);
    EXPECT_TRUE(mix.playback().isPlaying);
    // Turns isPlaying from true to false, which gives the last part of the test a value that a
    // leaking reply would visibly change.
    reply(t, "get_engine_state", parse(R"({"status":"success","state":{"audio_state":"ready","is_playing":false}})"));
    EXPECT_FALSE(mix.playback().isPlaying);
    EXPECT_EQ(link.droppedMessageCount(), 0);

    // A reply with playback to an ordinary request completes it and leaves the playhead alone.
    auto read = request(json::object{{"action", "get_playback_state"}});
    // Says is_playing true while the store holds false. The action is the same as the heartbeat's,
    // so only the request it answers can tell the link to leave the store alone.
    reply(t, "get_playback_state",
          parse(R"({"status":"success","playback":{"source":"local_engine","is_playing":true}})"));
    ASSERT_TRUE(read->done);
    EXPECT_TRUE(read->reply);
    EXPECT_FALSE(mix.playback().isPlaying);
}

namespace {
// Never suspends, so the answer is there within the same advance() that caused the question. The
// parameter is taken by value so that the coroutine frame owns it.
QCoro::Task<std::optional<QString>> lanSays(std::optional<QString> answer)
{
    co_return answer;
}
QCoro::Task<QString> tcpSays(QString diagnosis)
{
    co_return diagnosis;
}
} // namespace

TEST_F(LinkTest, AHandshakeTimeoutAsksTheLanWhereTheHostWent)
{
    struct Case
    {
        const char *name;
        const char *dialled;
        const char *learnedId; // null: none learned
        std::optional<QString> answer;
        QString diagnosis;
        const char *newUrl; // null: no new address dialled
    };
    const QString down = TcpPhase::kUnreachable;
    // Ids learned in one row stay in the identity for the rows after it. The row without an id
    // therefore needs a name of its own, fresh.lan; with old.lan it would find the id from the
    // first row.
    const Case cases[] = {
        {"moved host is superseded", "old.lan", kInstall1, QStringLiteral("192.168.1.20:6789"), down,
         "ws://192.168.1.20:6789"},
        {"an IPv6 answer is dialled in brackets", "old.lan", kInstall1, QStringLiteral("fe80::2"), down,
         "ws://[fe80::2]:6789"},
        {"the same IPv6 address, written differently, is current", "[fe80::1]:6789", kInstall1,
         QStringLiteral("FE80::1"), down, nullptr},
        {"no install id learned: the LAN is not asked", "fresh.lan", nullptr, QStringLiteral("192.168.1.20"), down,
         nullptr},
        {"loopback is never rediscovered", "localhost", kInstall1, QStringLiteral("192.168.1.20"), down, nullptr},
        {"a host whose TCP still connects is kept", "old.lan", kInstall1, QStringLiteral("192.168.1.20"),
         TcpPhase::kEstablished, nullptr},
        {"an answer that cannot be dialled", "old.lan", kInstall1, QStringLiteral("bad host!"), down, nullptr},
        {"no answer", "old.lan", kInstall1, std::nullopt, down, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HostAddress dialled = at(QString::fromUtf8(c.dialled));
        if (c.learnedId)
            identity.learn(dialled.normalized(), QString::fromUtf8(c.learnedId));
        WebSocketService lan(clock, net.factory(), LinkWiring{.hostIdentity = &identity});
        int asked = 0;
        QStringList adopted;
        lan.hooks.rediscovery.rediscoverHostAddress = [&, answer = c.answer](const QString &) {
            ++asked;
            return lanSays(answer);
        };
        lan.hooks.rediscovery.tcpProbe = [diagnosis = c.diagnosis](const QString &, int) { return tcpSays(diagnosis); };
        lan.hooks.rediscovery.onAddressAdopted = [&](const QString &address) { adopted << address; };
        lan.connectVia(dialled);
        // Taken after the first dial, so it is also the index of the next one, which
        // dialledUrl(dials) reads below.
        const int dials = net.dialCount();
        // Read before the time-out, because the link's url may move to the new address while the
        // diagnosis still names the old one.
        const QString timedOut = lan.url();
        // Earlier rows wrote the same kind of line to this log, and old.lan repeats. Starting past
        // them keeps an old line from passing for this row's.
        const auto joinsBefore = static_cast<std::ptrdiff_t>(logs.records("join").size());
        advance(ms(15000));
        // The LAN is asked even when TCP still connects; in that row the answer is just not used.
        EXPECT_EQ(asked, c.learnedId && std::string(c.dialled) != "localhost" ? 1 : 0);
        // The diagnosis of the address that timed out is written also when the LAN moves the link on.
        const std::string diagnosis
            = ("ws handshake TIMEOUT diagnosis url=" + timedOut + " — " + c.diagnosis).toStdString();
        const auto joins = logs.records("join");
        EXPECT_TRUE(std::any_of(joins.begin() + joinsBefore, joins.end(), [&](const json::object &r) {
            return jsonString(r, "summary") == diagnosis;
        })) << diagnosis;
        if (c.newUrl) {
            ASSERT_EQ(net.dialCount(), dials + 1);
            EXPECT_EQ(net.dialledUrl(dials).toString(), QString::fromUtf8(c.newUrl));
            EXPECT_EQ(adopted, QStringList{net.dialledUrl(dials).toString().mid(5)});
            EXPECT_EQ(lan.reconnectDelayMs(), 5000);
        } else {
            // The ordinary reconnect is due only 5 s later, so any dial seen here would come from
            // the rediscovery.
            EXPECT_EQ(net.dialCount(), dials);
            EXPECT_TRUE(adopted.isEmpty());
        }
        lan.disconnect();
    }
}

// A superseding address is on trial until its handshake completes. Adopted means the link now
// points at it, confirmed means it may be kept. A failed trial leads back to the old address, and
// a later time-out may try the same new address again.
TEST_F(LinkTest, ASupersedingAddressIsRememberedOnlyOnceItsHandshakeCompletes)
{
    identity.learn(QStringLiteral("old.lan:6789"), QString::fromUtf8(kInstall1));
    QStringList adopted, confirmed;
    link.hooks.rediscovery.rediscoverHostAddress = [](const QString &) {
        return lanSays(QStringLiteral("192.168.1.20:6789"));
    };
    link.hooks.rediscovery.tcpProbe = [](const QString &, int) { return tcpSays(TcpPhase::kUnreachable); };
    link.hooks.rediscovery.onAddressAdopted = [&](const QString &a) { adopted << a; };
    link.hooks.rediscovery.onAddressConfirmed = [&](const QString &a) { confirmed << a; };

    // Dropped before its handshake: back to the old address, which the next reconnect dials.
    link.connectVia(at(QStringLiteral("old.lan")));
    advance(ms(15000));
    ASSERT_EQ(link.url(), "ws://192.168.1.20:6789");
    net.latest()->failHandshake();
    EXPECT_EQ(link.url(), "ws://old.lan:6789");
    // The rollback is reported as an adoption too, so a listener that follows this hook ends on
    // the address the link really uses.
    EXPECT_EQ(adopted, (QStringList{QStringLiteral("192.168.1.20:6789"), QStringLiteral("old.lan:6789")}));
    EXPECT_EQ(mix.connection().wsServerAddress, "old.lan:6789");
    EXPECT_TRUE(confirmed.isEmpty());
    advance(ms(5000));
    EXPECT_EQ(net.latest()->url.toString(), "ws://old.lan:6789");

    // Completed: remembered in place of the old one.
    advance(ms(15000));
    ASSERT_EQ(link.url(), "ws://192.168.1.20:6789");
    net.latest()->completeHandshake();
    EXPECT_EQ(confirmed, QStringList{QStringLiteral("192.168.1.20:6789")});
    net.latest()->end();
    EXPECT_EQ(link.url(), "ws://192.168.1.20:6789") << "a confirmed address is not rolled back";
}

// Timeline: dial at 0 s, time-out and question at 15 s, redial of the old address at 20 s,
// question given up at 30 s. An answer after that must not move the link.
TEST_F(LinkTest, ASlowLanAnswerIsAbandonedAfterFifteenSeconds)
{
    identity.learn(QStringLiteral("old.lan:6789"), QString::fromUtf8(kInstall1));
    auto never = std::make_shared<OneShot<int>>();
    int asked = 0;
    // The coroutine reads its captures through the closure, so the closure has to outlive the
    // wait; the link's hook holds it.
    link.hooks.rediscovery.rediscoverHostAddress = [&, never](const QString &) -> QCoro::Task<std::optional<QString>> {
        ++asked;
        co_await *never;
        co_return QStringLiteral("192.168.1.20:6789");
    };
    link.hooks.rediscovery.tcpProbe = [](const QString &, int) { return tcpSays(TcpPhase::kUnreachable); };
    link.connectVia(at(QStringLiteral("old.lan")));
    advance(ms(15000)); // the handshake times out: the LAN is asked
    advance(ms(15000)); // the question is abandoned; the reconnect at 20 s redialled the old address
    // The redial of 20 s would time out only at 35 s, so no second question is due yet.
    EXPECT_EQ(asked, 1);
    const int dials = net.dialCount();
    never->settle(1); // too late
    EXPECT_EQ(net.dialCount(), dials);
    EXPECT_EQ(link.url(), "ws://old.lan:6789");
}
