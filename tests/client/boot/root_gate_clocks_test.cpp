/*
 * Checks the gate's connect, give-up, lost and worker clocks to the millisecond by moving a
 * controlled clock and reading the gate's fields. Most tests step to 1 ms before a limit, expect
 * no change, then take the last millisecond. Other events restart or stop these clocks: a
 * connection, the end of the supervisor's setup, a healthy engine frame or a newly adopted
 * address. The remaining tests cover how address text becomes a dial target, how hooks are put
 * back when the gate goes, and the path each dial takes.
 */
#include "gate_test_support.h"

#include "services/guest/phone_session_owner.h"
#include "services/host/host_address.h"

namespace {

struct ClocksTest : GateTest
{};

} // namespace

TEST_F(ClocksTest, WithoutASavedAddressTheGateDialsThisComputerAndWaitsThreeMinutes)
{
    RootGate &g = makeGate();
    EXPECT_EQ(g.fields().address, QStringLiteral("localhost:6789"));
    ASSERT_EQ(net.dialCount(), 1);
    EXPECT_EQ(net.dialledUrl(0).toString(), QStringLiteral("ws://localhost:6789"));

    advance(s(4) - ms(1));
    EXPECT_FALSE(g.fields().slow);
    advance(ms(1));
    EXPECT_TRUE(g.fields().slow);
    // Counted from the first dial: 4 s have passed, so this step ends at 179.999 s and the next
    // millisecond reaches the three minutes.
    advance(s(180) - s(4) - ms(1));
    EXPECT_FALSE(g.fields().timedOut);
    advance(ms(1));
    EXPECT_TRUE(g.fields().timedOut);
}

TEST_F(ClocksTest, ARemoteAddressIsSlowAtFourSecondsGivenUpAtEightAndALateConnectionClearsIt)
{
    RootGate &g = makeGateAt(QStringLiteral("engine.lan:6789"));
    advance(s(4));
    EXPECT_TRUE(g.fields().slow);
    EXPECT_FALSE(g.fields().timedOut);
    // The two steps add up to 7.999 s, just short of the limit of 8 s for a remote address.
    advance(s(4) - ms(1));
    EXPECT_FALSE(g.fields().timedOut);
    advance(ms(1));
    EXPECT_TRUE(g.fields().timedOut);
    EXPECT_EQ(buildRoute(g.fields(), g.facts()).route.screen, GateScreen::Discovery);

    advance(s(12)); // by 20 s the link redialled after its own handshake limit
    reconnect();
    EXPECT_TRUE(g.fields().connectedOnce);
    EXPECT_FALSE(g.fields().timedOut);
}

TEST_F(ClocksTest, ADropSetsLostOnlyAfterTwoMinutesAndAReconnectionCancelsIt)
{
    RootGate &g = makeGateAt(QStringLiteral("engine.lan:6789"));
    connectLatest()->end();
    advance(s(120) - ms(1));
    EXPECT_FALSE(g.fields().lost);
    advance(ms(1));
    EXPECT_TRUE(g.fields().lost);

    // The reconnection clears the lost flag, and ending it at once starts a new two-minute clock.
    reconnect()->end();
    EXPECT_FALSE(g.fields().lost);
    // Back within the two minutes: the clock stops.
    advance(s(60));
    auto *t = reconnect();
    // By now 180 s have passed since the second drop, well beyond the limit of 120 s, so a clock
    // that was not cancelled would have set the flag.
    advanceConnected(t, s(120));
    EXPECT_FALSE(g.fields().lost);
}

TEST_F(ClocksTest, ALinkThatNeverConnectedIsNeverLost)
{
    RootGate &g = makeGateAt(QStringLiteral("engine.lan:6789"));
    advance(s(600));
    // Lost needs an earlier connection. Without one, even ten minutes count only as a connect that
    // timed out.
    EXPECT_FALSE(g.fields().lost);
    EXPECT_TRUE(g.fields().timedOut);
}

// The end of the supervisor's setup gives the engine a fresh three minutes; without it the gate
// would give up at 180 s from its first dial.
TEST_F(ClocksTest, TheEndOfTheSupervisorsSetupReArmsTheLoopbackGiveUp)
{
    monitor.set(MorvantPage::SettingUp, QStringLiteral("setting_up"));
    RootGateContext c = context();
    c.monitor = &monitor;
    RootGate &g = makeGate(std::move(c));
    advance(s(100));
    monitor.set(MorvantPage::None, QStringLiteral("starting"));
    // This is 279 s after the first dial but 179 s after the setup ended; the give-up comes at 280
    // s, the full 180 s from the new start.
    advance(s(179));
    EXPECT_FALSE(g.fields().timedOut);
    advance(s(1));
    EXPECT_TRUE(g.fields().timedOut);
}

TEST_F(ClocksTest, TheSetupEndRuleNeedsAStartingEngine)
{
    monitor.set(MorvantPage::SettingUp, QStringLiteral("setting_up"));
    RootGateContext c = context();
    c.monitor = &monitor;
    RootGate &g = makeGate(std::move(c));
    advance(s(100));
    monitor.set(MorvantPage::None, QStringLiteral("failed"));
    // With the status "failed" the clock is not restarted, so 100 s and 80 s reach the first limit
    // of 180 s.
    advance(s(80));
    EXPECT_TRUE(g.fields().timedOut);
}

TEST_F(ClocksTest, AWorkerStartingForFourMinutesIsOverdueUntilItStops)
{
    RootGate &g = makeGateAt(QStringLiteral("engine.lan:6789"));
    auto *t = connectLatest();
    // This error is what the gate reads as a worker that is still starting, and it starts the
    // four-minute clock.
    t->receive(json::object{{"status", "error"}, {"code", "worker_unavailable"}});
    ASSERT_TRUE(g.fields().engineStartup.workerStarting);
    advanceConnected(t, s(240) - ms(1));
    EXPECT_FALSE(g.fields().workerStartOverdue);
    advanceConnected(t, ms(1));
    EXPECT_TRUE(g.fields().workerStartOverdue);
    EXPECT_EQ(buildRoute(g.fields(), g.facts()).route.offline, OfflineVariant::WorkerStalled);

    // A healthy reply ends the start: the overdue flag is cleared together with the starting flag.
    t->receive(json::object{{"supports_transport", true}, {"needs_library_onboarding", false}});
    EXPECT_FALSE(g.fields().engineStartup.workerStarting);
    EXPECT_FALSE(g.fields().workerStartOverdue);

    // A new start gets its own full four minutes.
    t->receive(json::object{{"status", "error"}, {"code", "worker_unavailable"}});
    // Were the old clock still counting, it would be far past its 240 s; 239 s into the new one
    // nothing is due.
    advanceConnected(t, s(239));
    EXPECT_FALSE(g.fields().workerStartOverdue);
}

TEST_F(ClocksTest, ASupersededAddressReArmsTheClocksOnceAndTheKeptCallbackStillRuns)
{
    QStringList adopted;
    // Set before the gate is built, so the gate finds a callback already there and must go on
    // calling it beside its own.
    link.hooks.rediscovery.onAddressAdopted = [&adopted](const QString &address) { adopted << address; };
    RootGate &g = makeGateAt(QStringLiteral("engine.lan:6789"));
    advance(s(5));
    ASSERT_TRUE(g.fields().slow);

    link.hooks.rediscovery.onAddressAdopted(QStringLiteral("10.0.0.9:6789"));
    EXPECT_EQ(g.fields().address, QStringLiteral("10.0.0.9:6789"));
    EXPECT_FALSE(g.fields().slow);
    EXPECT_EQ(net.dialCount(), 1) << "the link already dials the new address";
    // Another 5 s pass the 4 s limit again, which shows that the clock was restarted for the new
    // address and not just switched off.
    advance(s(5));
    EXPECT_TRUE(g.fields().slow);

    link.hooks.rediscovery.onAddressAdopted(QStringLiteral("10.0.0.9:6789"));
    EXPECT_TRUE(g.fields().slow) << "the same address again re-arms nothing";
    EXPECT_EQ(logged("root-gate", QStringLiteral("the socket was superseded onto 10.0.0.9:6789 — re-arming the "
                                                 "connect clocks for the new target")),
              1);
    // The kept callback hears both calls, although the gate restarts its clocks and logs for the
    // first one only.
    EXPECT_EQ(adopted, (QStringList{QStringLiteral("10.0.0.9:6789"), QStringLiteral("10.0.0.9:6789")}));
}

TEST_F(ClocksTest, RemovingTheGateClosesTheLinkAndRestoresItsHooks)
{
    int adopted = 0;
    link.hooks.rediscovery.onAddressAdopted = [&adopted](const QString &) { ++adopted; };
    makeGateAt(QStringLiteral("engine.lan:6789"));
    connectLatest();
    ASSERT_TRUE(link.hooks.connection.onHostConnected);
    gate.reset();

    EXPECT_FALSE(link.isConnected());
    EXPECT_FALSE(link.reconnectScheduled());
    EXPECT_FALSE(link.hooks.connection.onHostConnected);
    EXPECT_FALSE(link.hooks.connection.buildCheckHold);
    // The hook still works once the gate is gone, and the count of 1 shows that the test's own
    // callback is back in place.
    link.hooks.rediscovery.onAddressAdopted(QStringLiteral("10.0.0.9:6789"));
    EXPECT_EQ(adopted, 1);
    // Ten minutes without a new dial show that no reconnect or gate timer is left running.
    advance(s(600));
    EXPECT_EQ(net.dialCount(), 1);
}

TEST(ConnectWithSettings, IPv6TextsDialTheirAddressOtherTextsSplitAtTheColon)
{
    struct Case
    {
        const char *text;
        const char *host;
        int port;
    };
    // A port that is no number, or is too large like 99999, falls back to 6789. For
    // "engine.lan:7000:9000" the second part is the port and the rest is ignored. A bare "fe80::1"
    // is taken whole as the host, since its colons belong to the address.
    const Case cases[] = {
        {"engine.lan", "engine.lan", 6789},
        {"engine.lan:abc", "engine.lan", 6789},
        {"engine.lan:7000:9000", "engine.lan", 7000},
        {"engine.lan:99999", "engine.lan", 6789},
        // A plain split would dial host "[" and "fe80" here.
        {"[::1]:6789", "::1", 6789},
        {"[fe80::1]:7000", "fe80::1", 7000},
        {"fe80::1", "fe80::1", 6789},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const HostAddress target = dialTargetFor(QString::fromUtf8(c.text));
        EXPECT_EQ(target.host, QString::fromUtf8(c.host));
        EXPECT_EQ(target.port, c.port);
    }
}

TEST_F(ClocksTest, ConnectWithSettingsDialsTheLinkAndNamesThisComputer)
{
    connectWithSettings(link, &identity, QStringLiteral("[::1]:6789"));
    // The brackets come off when the text is read and must be back in the URL, where they keep the
    // address apart from the port.
    EXPECT_EQ(net.dialledUrl(0).toString(), QStringLiteral("ws://[::1]:6789"));
    EXPECT_TRUE(identity.targetIsThisDevice());
    connectWithSettings(link, &identity, QStringLiteral("engine.lan:7000:x"));
    EXPECT_EQ(net.dialledUrl(1).toString(), QStringLiteral("ws://engine.lan:7000"));
    EXPECT_FALSE(identity.targetIsThisDevice());
}

TEST_F(ClocksTest, EveryDialGoesThroughTheSessionOwnerAndAWatchedStoreRebuilds)
{
    PhoneSessionOwner owner;
    QObject guestStore;
    RootGateContext c = context();
    c.phoneSession = &owner;
    c.neighbours.watchStores = [&guestStore](QObject *receiver, std::function<void()> onChange) {
        // An object name change serves as the store's signal. Passing `receiver` as the context
        // ends the connection when that object is destroyed.
        QObject::connect(&guestStore, &QObject::objectNameChanged, receiver, std::move(onChange));
    };
    preferences.setString(kServerAddressKey, QStringLiteral("engine.lan:6789"));
    RootGate &g = makeGate(std::move(c));
    int builds = 0;
    QObject::connect(&g, &RootGate::changed, [&builds] { ++builds; });
    guestStore.setObjectName(QStringLiteral("changed"));
    EXPECT_EQ(builds, 1);

    QStringList heard;
    // Set after the gate's first dial, so the list holds only the address from the explicit
    // connect.
    owner.setDialHook(&owner, [&heard](const QString &address) { heard << address; });
    g.connect(QStringLiteral("10.0.0.9:6789"));
    EXPECT_EQ(heard, QStringList{QStringLiteral("10.0.0.9:6789")});
    // One dial from building the gate and one from `connect`: going through the owner neither
    // swallows a dial nor doubles it.
    EXPECT_EQ(net.dialCount(), 2);
}
