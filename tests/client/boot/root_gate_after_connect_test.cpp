/*
 * Drives the gate through connections, drops and reconnections, and checks what it sends and calls
 * after each one. A test takes a context whose neighbour hooks record into local state, builds the
 * gate with it, connects the fake link, and then reads the frames sent, the recorded calls and the
 * log. The build check comes first and can hold the link; account binding and the boot-state
 * request follow, and the boot-state reply decides which fallback reads go out. The last tests
 * cover what happens before or around a dial: the first-run flag, unreadable settings, an address
 * override and a picked host.
 */
#include "gate_test_support.h"

#include "engine_standin.h"
#include "support/wait.h"

namespace {

struct AfterConnectTest : GateTest
{
    AfterConnectTest() { neighbours.wire(link); }
    ~AfterConnectTest() override
    {
        // Requests still open fail into the neighbours as the link closes: they must still be there.
        gate.reset();
        // The link is closed here in the destructor body because `neighbours` belongs to this
        // derived struct and is destroyed before anything the base fixture owns.
        link.disconnect();
    }

    /// The neighbour hooks the gate calls, recorded in `calls`.
    RootGateContext recording()
    {
        // Only these four hooks are replaced; the others stay as `context()` set them. The lambdas
        // write to `calls` through `this`, so the gate holding them has to go before the fixture's
        // members do, which the destructor sees to.
        RootGateContext c = context();
        c.neighbours.refreshProcessingPosture = [this] { calls.add("posture.refresh"); };
        c.neighbours.refetchCatalogProcessing = [this] { calls.add("catalog.refetch"); };
        c.neighbours.loadPlaylists = [this] { calls.add("playlists.loadAll"); };
        c.neighbours.refetchMixOverview = [this] { calls.add("overview.refetch"); };
        return c;
    }

    /// A checker that finds no release version in this build.
    static std::unique_ptr<EngineBuildChecker> developmentChecker(Clock &clock)
    {
        // Both answers are fixed, no identity and false, so the result does not depend on the
        // executable that runs the tests.
        return std::make_unique<EngineBuildChecker>(
            clock, [] { return std::optional<BuildIdentity>(); }, [] { return false; });
    }

    fakes::AllNeighbours neighbours;
    NeighbourCalls calls;
};

// Matched against the log as a whole text, so a change to the gate's wording has to be made here
// too.
const char *kSkip = "engine build check skipped: this app build has no release version (a development build)";

// A successful boot-state reply. Its readiness, mix status, queued drops and playlists bands stand
// against the reads that the failed boot state below has to make one by one. It carries no library
// band, and so the library is still read after it.
json::object allFourBands()
{
    auto parsed = parseJson(
        R"({"status":"success","bands":{
            "readiness":{"status":"success","total":2},
            "mix_status":{"status":"success","mix_running":false},
            "queued_drops":{"queued_drops":[]},
            "playlists":{"status":"success","playlists":[{"name":"Road"}]},
            "active_playlists_main":{"status":"success","playlist_names":["Road"]},
            "active_playlists_vocals":{"status":"success","playlist_names":[]}}})");
    return parsed->as_object();
}

} // namespace

TEST_F(AfterConnectTest, ADevelopmentBuildLogsTheSkipOncePerConnectionAndNeverHoldsFrames)
{
    auto checker = developmentChecker(clock);
    RootGateContext c = recording();
    c.buildChecker = checker.get();
    makeGate(std::move(c));
    auto *t = connectLatest();
    EXPECT_FALSE(link.handshakeHeld());
    EXPECT_EQ(logged("engine-build", QString::fromUtf8(kSkip)), 1);
    // The boot-state request is already out straight after the connect, which shows that the
    // skipped check held nothing back.
    EXPECT_FALSE(t->sentFrames("get_boot_state").empty());

    t->end();
    reconnect();
    // The log is not cleared between the connections, so 2 is the total: one skip for the first
    // connection and one for the second.
    EXPECT_EQ(logged("engine-build", QString::fromUtf8(kSkip)), 2);
}

TEST_F(AfterConnectTest, AnEngineOnAnotherMachineIsNeverCheckedAndTheAccountIsUnboundOnEveryConnection)
{
    EngineStandin standin; // would answer the build probe, were one sent
    ASSERT_TRUE(standin.start());
    auto checker = EngineBuildChecker::forThisExecutable(clock);
    // A precondition for the result below: this checker can check the app, so NotApplicable must
    // come from the engine's address and not from a build without a version.
    ASSERT_TRUE(checker->checksThisApp());
    int unbinds = 0;
    int binds = 0;
    RootGateContext c = recording();
    c.buildChecker = checker.get();
    // Signed in, so that an account is there to bind and a zero count of binds says something.
    c.neighbours.account = [] { return AccountFacts{.status = AccountStatus::SignedIn}; };
    c.neighbours.unbindAccount = [&unbinds] { ++unbinds; };
    c.neighbours.bindAccountToHost = [&binds](std::function<bool()>) -> QCoro::Task<> {
        ++binds;
        co_return;
    };
    // The port is the test engine's own, but the host name is another machine's. The gate must
    // judge by the host, even though a probe to that port on this computer would be answered.
    preferences.setString(kServerAddressKey, QStringLiteral("engine.lan:%1").arg(standin.port()));
    RootGate &g = makeGate(std::move(c));
    auto *t = connectLatest();
    EXPECT_FALSE(link.handshakeHeld());
    EXPECT_EQ(g.engineBuild().status, EngineBuildStatus::NotApplicable);
    EXPECT_EQ(g.engineBuild().explanation, QStringLiteral("not checked"));
    t->end();
    reconnect();
    // One unbind for each of the two connections, so the account is released again after a
    // reconnection and not just the first time.
    EXPECT_EQ(unbinds, 2);
    EXPECT_EQ(binds, 0);
}

TEST_F(AfterConnectTest, AReleaseBuildHoldsTheLinkUntilTheLocalEngineIsFoundTheSameBuild)
{
    EngineStandin standin;
    ASSERT_TRUE(standin.start());
    auto checker = EngineBuildChecker::forThisExecutable(clock);
    std::vector<std::function<bool()>> canBind;
    RootGateContext c = recording();
    c.buildChecker = checker.get();
    c.neighbours.account = [] { return AccountFacts{.status = AccountStatus::SignedIn}; };
    c.neighbours.bindAccountToHost = [&canBind](std::function<bool()> test) -> QCoro::Task<> {
        // The test passed in by the gate is stored and not called, so that it can be asked twice:
        // while the connection is up and after it has ended.
        canBind.push_back(std::move(test));
        co_return;
    };
    preferences.setString(kServerAddressKey, QStringLiteral("127.0.0.1:%1").arg(standin.port()));
    RootGate &g = makeGate(std::move(c));
    auto *t = connectLatest();
    // The check is still waiting for the engine's answer here, so the hold can be seen before the
    // event loop runs again.
    EXPECT_TRUE(link.handshakeHeld());
    EXPECT_TRUE(t->sentFrames("get_boot_state").empty()) << "nothing goes out while the check runs";

    // The probe goes over a real local socket, so its answer needs the event loop; the wait ends
    // when the hold is lifted.
    ASSERT_TRUE(waitUntil([&] { return !link.handshakeHeld(); }));
    EXPECT_EQ(g.engineBuild().status, EngineBuildStatus::Match);
    // The gate remembers which connection it verified by its epoch. Once that connection ends the
    // value goes back to -1, so the match cannot carry over to a later connection.
    EXPECT_EQ(g.verifiedConnection(), link.connectionEpoch());
    EXPECT_FALSE(t->sentFrames("get_boot_state").empty());
    ASSERT_EQ(canBind.size(), 1u);
    EXPECT_TRUE(canBind[0]());
    t->end();
    EXPECT_FALSE(canBind[0]()) << "a bind asked on a connection that went must not happen";
    EXPECT_EQ(g.verifiedConnection(), -1);
}

TEST_F(AfterConnectTest, ABootStateThatBroughtAllFourBandsLeavesOnlyTheAlwaysReads)
{
    makeGate(recording());
    auto *t = connectLatest();
    // Taken after the connect, so the boot-state request itself is not counted among the actions
    // that follow the reply.
    const std::size_t before = t->sent.size();
    reply(t, "get_boot_state", allFourBands());
    EXPECT_EQ(actionsSince(t, before), std::vector<std::string>{"get_library_with_features"});
    // `playlists.loadAll` is missing because the playlists band arrived in the reply; the three
    // calls left are made after a failed boot state as well.
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"posture.refresh", "catalog.refetch", "overview.refetch"}));
}

TEST_F(AfterConnectTest, AFailedBootStateSendsEveryFallbackInItsOrder)
{
    makeGate(recording());
    auto *t = connectLatest();
    const std::size_t before = t->sent.size();
    reply(t, "get_boot_state", json::object{{"status", "error"}, {"error", "not here"}});
    // The vectors are compared whole, so order counts as well as content. Frames and neighbour
    // calls are recorded in separate lists, which leaves the order between the two kinds open.
    EXPECT_EQ(actionsSince(t, before), (std::vector<std::string>{"get_queued_drops", "get_readiness",
                                                                 "get_library_with_features", "get_mix_status"}));
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"posture.refresh", "catalog.refetch", "playlists.loadAll",
                                                      "overview.refetch"}));
}

TEST_F(AfterConnectTest, ADropDuringTheBootStateDefersTheHydrationToTheNextConnection)
{
    RootGate &g = makeGate(recording());
    auto *t = connectLatest();
    const std::size_t before = t->sent.size();
    // The connection ends while the boot-state request is unanswered. The gate must not start the
    // fallback reads on a dead link, so it records that the hydration is still owed.
    t->end();
    EXPECT_EQ(actionsSince(t, before), std::vector<std::string>{});
    EXPECT_TRUE(calls.take().empty());
    EXPECT_TRUE(g.hydrationDeferred());
    const auto skipped = logs.records("root-gate");
    ASSERT_FALSE(skipped.empty());
    EXPECT_EQ(jsonQString(skipped.back(), "detail"), QStringLiteral("bands from the bundle: (none)"));

    reconnect();
    // The deferred run is logged once and the flag is cleared by the reconnection, so a later
    // connection would not count it as owed again.
    EXPECT_EQ(logged("root-gate", QStringLiteral("re-running the cold-open hydration a drop deferred")), 1);
    EXPECT_FALSE(g.hydrationDeferred());
}

TEST_F(AfterConnectTest, AGuestHandshakeUnbindsTheAccountAndLetsTheGuestSessionRegister)
{
    std::vector<std::string> steps;
    RootGateContext c = recording();
    c.neighbours.guest = [] { return GuestPhase::Joining; };
    c.neighbours.account = [] { return AccountFacts{.status = AccountStatus::Guest}; };
    c.neighbours.unbindAccount = [&steps] { steps.push_back("unbind"); };
    // A bind would add its own step, so the exact comparison below also proves that none was asked
    // for.
    c.neighbours.bindAccountToHost = [&steps](std::function<bool()>) -> QCoro::Task<> {
        steps.push_back("bind");
        co_return;
    };
    c.neighbours.guestSocketConnected = [&steps]() -> QCoro::Task<> {
        steps.push_back("register");
        co_return;
    };
    makeGate(std::move(c));
    // Set before connecting, since the gate chooses between the guest and the account path when
    // the handshake comes through.
    link.setGuestSession(true);
    auto *t = connectLatest();
    // The order matters: the account is released before the guest session registers on the same
    // connection.
    EXPECT_EQ(steps, (std::vector<std::string>{"unbind", "register"}));
    EXPECT_TRUE(t->sentFrames("get_boot_state").empty());
}

TEST_F(AfterConnectTest, TheHostNoticeShowsAfterTheBindAndThePairedNoticeAfterAReRegistration)
{
    std::vector<std::pair<QString, QString>> notices;
    std::function<QCoro::Task<>()> afterReregistration;
    RootGateContext c = recording();
    c.neighbours.account = [] { return AccountFacts{.status = AccountStatus::SignedIn}; };
    c.neighbours.bindAccountToHost = [](std::function<bool()>) -> QCoro::Task<> { co_return; };
    c.neighbours.consumeHostNotice = [] { return std::optional<QString>(QStringLiteral("Signed in on this engine")); };
    c.neighbours.consumePairedNotice = [] { return std::optional<QString>(QStringLiteral("Paired")); };
    // The gate hands its own coroutine over through this hook. Keeping it lets the test play the
    // part of the session that has just registered again.
    c.neighbours.setAfterReregistration = [&afterReregistration](std::function<QCoro::Task<>()> hook) {
        afterReregistration = std::move(hook);
    };
    c.neighbours.loadRequests = [this]() -> QCoro::Task<> {
        calls.add("requests.loadAll");
        co_return;
    };
    c.neighbours.showNotice = [&notices](const QString &text, std::chrono::milliseconds duration, const QString &key) {
        // Key, text and whole seconds are folded into one pair for comparison. The division drops
        // the remainder: 8000 ms gives 8s, and so would 8900 ms.
        notices.emplace_back(key, text + QStringLiteral(" %1s").arg(duration.count() / 1000));
    };
    makeGate(std::move(c));
    connectLatest();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              std::make_pair(QStringLiteral("account-host-notice"), QStringLiteral("Signed in on this engine 8s")));

    // A re-registration that left this device a guest reloads the requests page state.
    ASSERT_TRUE(afterReregistration);
    mix.setConnectionClass(ConnectionClass::Guest);
    // Empties what the first connection recorded, so that the next take holds only what the hook
    // causes.
    calls.take();
    QCoro::waitFor(afterReregistration());
    EXPECT_EQ(calls.take(), std::vector<std::string>{"requests.loadAll"});
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1], std::make_pair(QStringLiteral("paired-with-host"), QStringLiteral("Paired 6s")));
}

TEST_F(AfterConnectTest, TheFirstRunFlagIsRestoredAndAnUnreadableOneIsLogged)
{
    preferences.setBool(kFirstRunCompleteKey, true);
    EXPECT_TRUE(makeGate().fields().firstRunCompleted);
    gate.reset();

    RootGateContext c = context();
    c.hasCompletedFirstRun = []() -> QCoro::Task<bool> {
        throw std::runtime_error("unreadable");
        // Not reached, but a `co_return` makes the lambda a coroutine. The exception is then kept
        // in the task and comes out where the gate awaits it, not at the call.
        co_return false;
    };
    // The saved preference is still true at this point, so the false comes from the reader that
    // throws.
    EXPECT_FALSE(makeGate(std::move(c)).fields().firstRunCompleted);
    EXPECT_EQ(logged("root-gate", QStringLiteral("The first-run flag could not be read")), 1);
}

TEST_F(AfterConnectTest, UnreadableSettingsDialNothingUntilTheRetryReadsThem)
{
    bool unreadable = true;
    RootGateContext c = context();
    c.loadSettings = [&unreadable]() -> QCoro::Task<QString> {
        if (unreadable)
            throw std::runtime_error("the store is gone");
        co_return QStringLiteral("engine.lan:7000");
    };
    RootGate &g = makeGate(std::move(c));
    EXPECT_TRUE(g.fields().settingsUnreadable);
    EXPECT_EQ(net.dialCount(), 0);
    EXPECT_EQ(buildRoute(g.fields(), g.facts()).route.screen, GateScreen::SettingsError);
    const auto records = logs.records("root-gate");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(jsonQString(records.back(), "summary"), QStringLiteral("Saved connection settings could not be read"));
    // The detail names the exception's type; its message, "the store is gone", is not what gets
    // logged there.
    EXPECT_EQ(jsonQString(records.back(), "detail"), QStringLiteral("std::runtime_error"));

    unreadable = false;
    // The retry runs the same start step again with the same reader, which now succeeds because
    // the lambda sees `unreadable` by reference.
    QCoro::waitFor(g.initServices());
    EXPECT_FALSE(g.fields().settingsUnreadable);
    // Index 0 is the first dial of the whole test, so the failed read caused none.
    EXPECT_EQ(net.dialledUrl(0).toString(), QStringLiteral("ws://engine.lan:7000"));
}

TEST_F(AfterConnectTest, TheRunsAddressOverrideIsDialledAndNeverSaved)
{
    preferences.setString(kServerAddressKey, QStringLiteral("engine.lan:7000"));
    RootGateContext c = context();
    c.addressOverride = QStringLiteral("127.0.0.1:7100");
    RootGate &g = makeGate(std::move(c));
    EXPECT_EQ(g.fields().address, QStringLiteral("127.0.0.1:7100"));
    EXPECT_EQ(net.dialledUrl(0).toString(), QStringLiteral("ws://127.0.0.1:7100"));
    // The saved address differs from the override, so a write of the override would show here.
    EXPECT_EQ(preferences.getString(kServerAddressKey), QStringLiteral("engine.lan:7000"));
}

TEST_F(AfterConnectTest, APickedHostIsDialledAndSavedAsPicked)
{
    RootGate &g = makeGate();
    QCoro::waitFor(g.onHostPicked(QStringLiteral("studio.lan:7001")));
    EXPECT_EQ(g.fields().address, QStringLiteral("studio.lan:7001"));
    // Building the gate has already dialled once, so the picked host is looked for in the latest
    // socket and not the first.
    EXPECT_EQ(net.latest()->url.toString(), QStringLiteral("ws://studio.lan:7001"));
    EXPECT_EQ(preferences.getString(kServerAddressKey), QStringLiteral("studio.lan:7001"));
}
