#include "kit/one_shot.h"
#include "services/host/connectivity_watcher.h"
#include "services/host/tcp_phase_probe.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using R = ConnectivityResult;

// One unmetered link is enough to make the result unmetered, whatever else is reported.
TEST(NetworkKind, FromMonitorResults)
{
    struct Case
    {
        const char *name;
        std::vector<ConnectivityResult> results;
        NetworkKind kind;
    };
    // In the row with mobile and none, the none entry is ignored and the result is metered. A VPN
    // alone says nothing about the link beneath it, so the kind stays unknown.
    const Case cases[] = {
        {"nothing reported", {}, NetworkKind::Unknown},
        {"none", {R::None}, NetworkKind::None},
        {"none twice", {R::None, R::None}, NetworkKind::None},
        {"wifi and mobile", {R::Mobile, R::Wifi}, NetworkKind::Unmetered},
        {"ethernet", {R::Ethernet}, NetworkKind::Unmetered},
        {"mobile", {R::Mobile, R::None}, NetworkKind::Metered},
        {"vpn alone", {R::Vpn}, NetworkKind::Unknown},
        {"bluetooth and other", {R::Bluetooth, R::Other}, NetworkKind::Unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(networkKindFor(c.results), c.kind);
    }
}

/// A monitor whose answer waits until the test advances its clock, after events of its choosing.
class ScriptedMonitor final : public ConnectivityMonitor
{
public:
    using Answer = Expected<Results, ConnectivityFailure>;

    // Keeps both callbacks so that a test can raise events by hand.
    void subscribe(std::function<void(Results)> onChange, std::function<void(ConnectivityFailure)> onError) override
    {
        ++subscriptions;
        change = std::move(onChange);
        error = std::move(onError);
    }
    QCoro::Task<Answer> check() override
    {
        // Suspends until the test advances the clock by a second. The answer is read after that,
        // so a test may still change it while the check is pending.
        co_await clock.sleep(std::chrono::seconds(1));
        co_return answer;
    }

    std::function<void(Results)> change;
    std::function<void(ConnectivityFailure)> error;
    // Starts as an empty list, which maps to the unknown kind.
    Answer answer = Results{};
    VirtualClock clock; // advanced by the test to release the answer
    int subscriptions = 0;
};

/// The monitor's answer is ready at once.
class ImmediateMonitor final : public ConnectivityMonitor
{
public:
    explicit ImmediateMonitor(Expected<Results, ConnectivityFailure> answer)
        : m_answer(std::move(answer))
    {}
    void subscribe(std::function<void(Results)> onChange, std::function<void(ConnectivityFailure)> onError) override
    {
        change = std::move(onChange);
        error = std::move(onError);
    }
    // Returns a copy, so a second start receives the same answer as the first.
    QCoro::Task<Expected<Results, ConnectivityFailure>> check() override { co_return m_answer; }

    std::function<void(Results)> change;
    std::function<void(ConnectivityFailure)> error;

private:
    Expected<Results, ConnectivityFailure> m_answer;
};

/// A monitor whose answer waits for a gate that outlives it, so a test can answer after the watcher
/// (and with it the monitor) is gone.
class GatedMonitor final : public ConnectivityMonitor
{
public:
    using Answer = Expected<Results, ConnectivityFailure>;
    using Gate = std::shared_ptr<OneShot<Answer>>;

    explicit GatedMonitor(Gate gate)
        : m_gate(std::move(gate))
    {}
    // Drops the callbacks, because the gated test raises no events.
    void subscribe(std::function<void(Results)>, std::function<void(ConnectivityFailure)>) override {}
    QCoro::Task<Answer> check() override
    {
        const Gate gate = m_gate; // the frame keeps the gate once the monitor is destroyed
        co_return co_await *gate;
    }

private:
    Gate m_gate;
};

TEST(ConnectivityWatcher, ReadsTheCurrentKindAndFollowsChanges)
{
    auto monitor = std::make_unique<ImmediateMonitor>(ConnectivityMonitor::Results{R::Wifi});
    // The watcher takes ownership of the monitor in the next line; this pointer is borrowed and
    // valid only while the watcher lives.
    ImmediateMonitor *raw = monitor.get();
    ConnectivityWatcher watcher(std::move(monitor));
    EXPECT_EQ(watcher(), NetworkKind::Unknown);
    QCoro::waitFor(watcher.start());
    EXPECT_EQ(watcher(), NetworkKind::Unmetered);
    // Calls the function stored by subscribe(). Before the watcher has subscribed it is empty, and
    // calling it would throw.
    raw->change({R::Mobile});
    EXPECT_EQ(watcher.kind(), NetworkKind::Metered);
    QCoro::waitFor(watcher.start());
    EXPECT_EQ(watcher(), NetworkKind::Metered) << "after a change event the answers of the monitor are older";
}

// Both references are used after a suspension. The flag must outlive the coroutine; the watcher is
// not touched here once start() has returned, which lets a test destroy it in between.
QCoro::Task<> startAndMark(ConnectivityWatcher &watcher, bool &done)
{
    co_await watcher.start();
    done = true;
}

TEST(ConnectivityWatcher, AChangeBeforeTheFirstAnswerWins)
{
    auto monitor = std::make_unique<ScriptedMonitor>();
    ScriptedMonitor *raw = monitor.get();
    raw->answer = ConnectivityMonitor::Results{R::Wifi};
    ConnectivityWatcher watcher(std::move(monitor));
    bool done = false;
    // The task runs at once up to its first suspension, so the watcher has subscribed and is
    // waiting for the answer when this returns.
    auto started = startAndMark(watcher, done);
    raw->change({R::Mobile});
    EXPECT_EQ(watcher(), NetworkKind::Metered);
    EXPECT_FALSE(done);
    // The same second that check() sleeps for, so this releases the answer.
    raw->clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(watcher(), NetworkKind::Metered) << "the answer said wifi, but the change event is newer";
    EXPECT_EQ(raw->subscriptions, 1);
}

// The answer arrives after the watcher was destroyed: the start must end without writing to it
// (the asan build reports the write this pins).
TEST(ConnectivityWatcher, AnAnswerAfterTheWatcherIsGoneIsDropped)
{
    // The test holds its own share of the gate, which allows it to settle the answer after the
    // monitor is destroyed.
    const auto gate = std::make_shared<OneShot<GatedMonitor::Answer>>();
    auto watcher = std::make_unique<ConnectivityWatcher>(std::make_unique<GatedMonitor>(gate));
    bool done = false;
    auto started = startAndMark(*watcher, done);
    EXPECT_FALSE(done);
    // Destroys the monitor too, as the watcher owns it, while the check is still suspended.
    watcher.reset();
    gate->settle(ConnectivityMonitor::Results{R::Wifi});
    // Checked without running the event loop, so settling the gate must resume the waiting
    // coroutine within the call.
    EXPECT_TRUE(done);
}

// A failed read or a stream error must not overwrite what is known: the kind is unknown until the
// ethernet event and unmetered after it, despite two later errors.
TEST(ConnectivityWatcher, FailuresKeepTheLastKind)
{
    const ConnectivityFailure missing = ConnectivityFailure::fromText(QStringLiteral(
        "org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.NetworkManager was not provided"));
    EXPECT_TRUE(missing.missingNetworkManager);
    EXPECT_FALSE(ConnectivityFailure::fromText(QStringLiteral("timeout")).missingNetworkManager);

    AppLogCapture log;
    auto monitor = std::make_unique<ImmediateMonitor>(
        Expected<ConnectivityMonitor::Results, ConnectivityFailure>::failure(missing));
    ImmediateMonitor *raw = monitor.get();
    ConnectivityWatcher watcher(std::move(monitor));
    QCoro::waitFor(watcher.start());
    EXPECT_EQ(watcher(), NetworkKind::Unknown);
    raw->change({R::Ethernet});
    // The same failure was already logged by the start, so this adds no record; the next error has
    // another text and is logged.
    raw->error(missing);
    raw->error(ConnectivityFailure::fromText(QStringLiteral("stream broke")));
    EXPECT_EQ(watcher(), NetworkKind::Unmetered);

    const auto records = log.records("connectivity");
    ASSERT_EQ(records.size(), 2u) << "the missing network manager is reported once";
    EXPECT_EQ(jsonString(records[0], "level"), "warn");
    EXPECT_EQ(jsonString(records[0], "summary"),
              "NetworkManager is not on the system bus, so connectivity-change hints are unavailable; the link kind "
              "stays UNKNOWN (metered-link guards apply) ("
                  + missing.text.toStdString() + ")");
    EXPECT_EQ(jsonString(records[1], "summary"), "connectivity stream error: stream broke");

    // A second watcher that fails while reading shows the other wording, which differs from the
    // one for an error on the stream.
    AppLogCapture other;
    ConnectivityWatcher failing(
        std::make_unique<ImmediateMonitor>(Expected<ConnectivityMonitor::Results, ConnectivityFailure>::failure(
            ConnectivityFailure::fromText(QStringLiteral("denied")))));
    QCoro::waitFor(failing.start());
    const auto failed = other.records("connectivity");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(jsonString(failed[0], "summary"), "could not read the link kind: denied");
}

/// The kind the monitor's own answer maps to; unknown when it cannot answer.
QCoro::Task<NetworkKind> kindReportedBy(ConnectivityMonitor &monitor)
{
    const auto answer = co_await monitor.check();
    co_return answer ? networkKindFor(*answer) : NetworkKind::Unknown;
}

TEST(ConnectivityWatcher, ThePlatformMonitorReportsWhatTheSystemSays)
{
    // The watcher's kind is the one the platform's own answer maps to; a monitor that cannot
    // answer leaves it unknown instead of failing the start.
    auto reference = createPlatformConnectivityMonitor();
    // Taken from the system at run time, since the right kind depends on the machine running the
    // test.
    const NetworkKind expected = QCoro::waitFor(kindReportedBy(*reference));

    ConnectivityWatcher watcher(createPlatformConnectivityMonitor());
    QCoro::waitFor(watcher.start());
    EXPECT_EQ(watcher.kind(), expected);
    EXPECT_EQ(watcher(), watcher.kind());
}

// A known error code is enough, and so is "refused" in either text, in any case. Code 113 with "No
// route to host" has neither.
TEST(TcpPhaseProbe, LooksRefused)
{
    struct Case
    {
        const char *name;
        // Holds an optional code, the message and the system's own message, in that order.
        SocketFailure failure;
        bool refused;
    };
    const Case cases[] = {
        {"macOS code", {61, QStringLiteral("connect failed"), QString()}, true},
        {"Linux code", {111, QString(), QString()}, true},
        {"Windows code", {10061, QString(), QString()}, true},
        {"message only, any case", {std::nullopt, QStringLiteral("Connection REFUSED"), QString()}, true},
        {"os message", {std::nullopt, QStringLiteral("connect failed"), QStringLiteral("refused by peer")}, true},
        {"no route", {113, QStringLiteral("No route to host"), QString()}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looksRefused(c.failure), c.refused);
    }
    EXPECT_EQ(tcpPhaseUnknown(QStringLiteral("StateError")), QStringLiteral("tcp=unknown (StateError)"));
}

TEST(TcpPhaseProbe, EstablishedAgainstAListenerAndClosedAtOnce)
{
    QTcpServer server;
    // No port is given, so the system picks a free one, which serverPort() then reports.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString phase = QCoro::waitFor(probeTcpPhase(QStringLiteral("127.0.0.1"), server.serverPort()));
    EXPECT_EQ(phase, TcpPhase::kEstablished);

    // The connection can be established for the client before the server object has noticed it, so
    // the test waits for the pending entry.
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_TRUE(waitUntil([&] { return accepted->state() == QAbstractSocket::UnconnectedState; }))
        << "the probe closes its socket at once";
}

TEST(TcpPhaseProbe, RefusedByAClosedPort)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // Read before closing, because a server that isn't listening reports port 0. Listening first
    // and then closing yields a port that was free a moment ago.
    const quint16 port = server.serverPort();
    server.close();
    EXPECT_EQ(QCoro::waitFor(probeTcpPhase(QStringLiteral("127.0.0.1"), port)), TcpPhase::kRefused);
}

} // namespace
