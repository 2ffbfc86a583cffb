// The gate's own steps after the arrival question: starting the guest join, recording a role, and a
// computer picked in the waiting room.
#include "gate_test_support.h"

#include "client/account/await_task.h"
#include "kit/method_channel.h"
#include "main/launch_readers.h"
#include "support/wait.h"

#include <QStringList>

namespace {

// Records the neighbour calls in order and keeps the facts the gate reads back. The hooks change
// `role`, `phase` and `firstRunChoicePending` as a real neighbour would, so each step of the gate
// sees the result of the one before.
struct ArrivalStepsTest : GateTest
{
    QStringList calls;
    std::optional<ArrivalRole> role;
    bool firstRunChoicePending = false;
    // When false, `beginGuestJoin` is still recorded but the phase stays as it was, which is how
    // the gate learns that no journey began.
    bool journeyStarts = true;
    GuestPhase phase = GuestPhase::Idle;

    // With `withJourney` false this sets no `beginGuestJoin` hook, which stands for a build
    // without a guest journey.
    RootGate &make(bool withJourney = true)
    {
        RootGateContext c = context();
        c.neighbours.account = [this] {
            return AccountFacts{.status = AccountStatus::SignedOut, .needsFirstRunChoice = firstRunChoicePending};
        };
        c.neighbours.arrival = [this] { return ArrivalFacts{.loaded = true, .role = role}; };
        c.neighbours.chooseArrival = [this](ArrivalRole chosen) {
            calls << QStringLiteral("choose ") + arrivalRoleName(chosen);
            // The role is stored as well as recorded, so choosing the same role again can be
            // recognised as already done.
            role = chosen;
        };
        c.neighbours.continueAsGuest = [this]() -> QCoro::Task<> {
            calls << QStringLiteral("continueAsGuest");
            // Clearing the flag makes the gate's next look at the account find no first-run choice
            // left to make.
            firstRunChoicePending = false;
            co_return;
        };
        c.neighbours.guest = [this] { return phase; };
        if (withJourney)
            c.neighbours.beginGuestJoin = [this] {
                calls << QStringLiteral("beginJoin");
                if (journeyStarts)
                    phase = GuestPhase::Joining;
            };
        c.neighbours.joinDirect = [this](QString host, int port, QString secret) -> QCoro::Task<> {
            calls << QStringLiteral("joinDirect %1 %2 %3").arg(host).arg(port).arg(secret);
            co_return;
        };
        c.neighbours.submitJoinLink = [this](QString joinLink) -> QCoro::Task<> {
            calls << QStringLiteral("submit ") + joinLink;
            co_return;
        };
        return makeGate(std::move(c));
    }
};

} // namespace

TEST_F(ArrivalStepsTest, StartingTheGuestJoinContinuesAsAGuestRecordsTheRoleAndSubmitsTheLink)
{
    // Each case leaves out the steps that are already done. A pending choice adds
    // `continueAsGuest`, a role other than Join adds `choose join`, and the link is submitted only
    // if there is one and the phase moved on. In the last case the phase stays Idle, so the link
    // "x" goes nowhere.
    const struct Case
    {
        const char *name;
        bool choicePending;
        std::optional<ArrivalRole> role;
        bool journeyStarts;
        std::optional<QString> link;
        QStringList calls;
    } cases[] = {
        {"first visit with a link", true, std::nullopt, true, QStringLiteral("https://l/join#s=1&h=2"),
         {"continueAsGuest", "choose join", "beginJoin", "submit https://l/join#s=1&h=2"}},
        {"already a guest joining", false, ArrivalRole::Join, true, std::nullopt, {"beginJoin"}},
        {"a waiting device", false, ArrivalRole::Waiting, true, std::nullopt, {"choose join", "beginJoin"}},
        {"a journey that does not start gets no link", false, ArrivalRole::Join, false, QStringLiteral("x"),
         {"beginJoin"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        firstRunChoicePending = c.choicePending;
        role = c.role;
        journeyStarts = c.journeyStarts;
        // The case before may have left the phase at Joining, which would make a journey that does
        // not start look as if it had.
        phase = GuestPhase::Idle;
        RootGate &g = make();
        awaitTask(g.startGuestJoin(c.link));
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(ArrivalStepsTest, WithoutAGuestJourneyAJoinIsLoggedAndNothingElseHappens)
{
    RootGate &g = make(false);
    awaitTask(g.startGuestJoin(QStringLiteral("https://l/join#s=1&h=2")));
    // The role is not recorded either: the missing journey is noticed before any step is taken.
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(logged("root-gate", QStringLiteral("a join was asked for, but this build has no guest journey")), 1);
}

TEST_F(ArrivalStepsTest, TheChoosersJoinStartsTheJourneyAndAnyOtherRoleIsOnlyRecorded)
{
    RootGate &g = make();
    g.onArrivalChosen(ArrivalRole::Host);
    EXPECT_EQ(calls, QStringList{"choose host"});
    calls.clear();
    g.onArrivalChosen(ArrivalRole::Join);
    // The chooser's call is not awaited, so the event loop gets a turn for whatever the join still
    // has to do.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (QStringList{"choose join", "beginJoin"}));
}

TEST_F(ArrivalStepsTest, AComputerPickedInTheWaitingRoomMakesThisDeviceItsRemoteAndIsDialledAndSaved)
{
    role = ArrivalRole::Waiting;
    RootGate &g = make();
    awaitTask(g.onWaitingRoomHostPicked(QStringLiteral("192.168.1.20:6789")));
    EXPECT_EQ(calls, QStringList{"choose remote"});
    EXPECT_EQ(net.latest()->url.toString(), QStringLiteral("ws://192.168.1.20:6789"));
    EXPECT_EQ(preferences.getString(kServerAddressKey), QStringLiteral("192.168.1.20:6789"));

    calls.clear();
    // The first pick stored the role as remote, so the second records nothing. It is still
    // dialled, because only the role is skipped and not the connection.
    awaitTask(g.onWaitingRoomHostPicked(QStringLiteral("192.168.1.21:6789")));
    EXPECT_TRUE(calls.isEmpty()) << "already this computer's remote";
    EXPECT_EQ(net.latest()->url.toString(), QStringLiteral("ws://192.168.1.21:6789"));
}

TEST_F(ArrivalStepsTest, AJoinGivenAtLaunchContinuesAsAGuestAndRecordsTheRoleBeforeItDials)
{
    // The second host has an opening bracket and no closing one, so no address can be read from
    // it. By then the device already continues as a guest, but no role is recorded and nothing is
    // joined.
    const struct Case
    {
        const char *host;
        QStringList calls;
    } cases[] = {
        {"studio.lan:7000", {"continueAsGuest", "choose join", "joinDirect studio.lan 7000 s3cret"}},
        {"[fe80::1:7000", {"continueAsGuest"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        // Answers on the host end of the launch channel and is in place before the gate is built,
        // because the gate asks for the launch host and secret as it starts.
        MethodChannel(kLaunchChannel, ChannelEnd::Host)
            .setMethodCallHandler([host = QString::fromUtf8(c.host)](const QString &method,
                                                                    const QVariant &) -> QCoro::Task<MethodResult> {
                if (method == QLatin1String("getLaunchHost"))
                    co_return MethodResult::success(host);
                if (method == QLatin1String("getLaunchJoinSecret"))
                    co_return MethodResult::success(QStringLiteral("s3cret"));
                co_return MethodResult::notImplemented();
            });
        calls.clear();
        firstRunChoicePending = true;
        role.reset();
        phase = GuestPhase::Idle;
        RootGate &g = make();
        // The launch values arrive through coroutines, so the decision is not asked for until the
        // gate reports them.
        ASSERT_TRUE(waitUntil([&] { return g.fields().hasLaunchJoin; }));
        EXPECT_TRUE(g.decide().startLaunchJoin);
        // The busy flag falls for the unreadable host as well, so this wait ends in both cases.
        ASSERT_TRUE(waitUntil([&] { return !g.fields().launchJoinBusy; }));
        EXPECT_EQ(calls, c.calls);
    }
    // The handler belongs to the channel's name and outlives the temporary object that set it, so
    // it is removed for the tests that follow.
    MethodChannel(kLaunchChannel, ChannelEnd::Host).setMethodCallHandler({});
}
