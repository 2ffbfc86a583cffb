// The cold open of a host: the burst, the capability re-probe, the update check and the boot state.

#include "link_test_support.h"

#include "support/link_neighbour_fakes.h"

using namespace std::chrono_literals;

namespace {

// Drives the link over a fake transport and checks which frames it writes, in what order, when a
// host connection opens. The constructor wires recording fakes of the neighbouring stores into the
// link, so a test can connect, feed a canned reply, then compare the sent frames and the recorded
// store calls. Time moves through advance(), which is how the tests reach the 10 s re-probe tick
// and a reconnect. Calls under test are started without waiting, so the reply has to be fed before
// their shared outcome is read.
class ColdOpenTest : public LinkTest
{
protected:
    ColdOpenTest() { stores.wire(link); }

    // Returns at once with an outcome that stays not done until the reply arrives or the
    // connection drops. The set sorts the band names, so a reply listing readiness before
    // queued_drops gives "queued_drops,readiness".
    std::shared_ptr<CallOutcome> hydrate()
    {
        auto out = std::make_shared<CallOutcome>();
        fireAndForget(captureAs(link.hydrateFromBootState(), out, [](const std::set<QString> &bands) {
            QStringList names(bands.begin(), bands.end());
            return names.join(',').toStdString();
        }));
        return out;
    }

    // A frame without an action becomes an empty string instead of being skipped, so positions in
    // the result match positions in the sent list from the given index on.
    std::vector<std::string> newActions(FakeLinkTransport *t, std::size_t from)
    {
        std::vector<std::string> out;
        for (std::size_t i = from; i < t->sent.size(); ++i)
            out.emplace_back(jsonString(t->sent[i], "action").value_or(""));
        return out;
    }

    // Counts records whose summary equals the text exactly; each match adds 1 through the bool.
    int logged(const char *tag, const QString &summary)
    {
        int n = 0;
        for (const auto &record : logs.records(tag))
            n += jsonQString(record, "summary") == summary;
        return n;
    }

    fakes::AllNeighbours stores;
};

TEST_F(ColdOpenTest, AFinishedHostHandshakeSendsTheBurstThenTheUpdateCheckAndTheReprobeStopsOnceOnboardingIsKnown)
{
    // What was written when the root gate's hook ran and when the host scope heard the answer.
    std::vector<std::string> atHook;
    std::vector<std::string> atAnswer;
    // Starts at -1, so a hook that never ran fails the later check for 0.
    std::int64_t arrivalsAtHook = -1;
    link.hooks.connection.onHostConnected = [&] {
        atHook = newActions(net.latest(), 0);
        arrivalsAtHook = scope.arrivals();
    };
    QObject::connect(&scope, &HostScope::arrivalsChanged, [&] { atAnswer = newActions(net.latest(), 0); });
    scope.clear(QStringLiteral("a new host: its answer is awaited"));
    auto *t = connectLink();
    std::vector<std::string> withUpdateCheck = kHostColdOpenBurst;
    withUpdateCheck.emplace_back("get_update_check");
    EXPECT_EQ(newActions(t, 0), withUpdateCheck);
    EXPECT_EQ(atHook, kHostColdOpenBurst) << "the hook runs after the burst";
    EXPECT_EQ(atAnswer, kHostColdOpenBurst) << "the host scope hears the answer before the update check";
    EXPECT_EQ(arrivalsAtHook, 0) << "the hook runs before the host scope hears the answer";
    EXPECT_EQ(scope.arrivals(), 1);
    // The engine-state read of the burst is stamped like a heartbeat's.
    EXPECT_EQ(std::string(t->sent[2].at("request_id").as_string()).rfind("hb", 0), 0u);
    ASSERT_TRUE(link.capabilityReprobeRunning());

    advance(10s);
    // One request came from the burst at 0 s and one from the tick at 10 s. The tick at 20 s finds
    // onboarding known and adds none.
    EXPECT_EQ(t->sentFrames("get_engine_capabilities").size(), 2u);
    mix.setNeedsLibraryOnboarding(false);
    advance(10s);
    EXPECT_EQ(t->sentFrames("get_engine_capabilities").size(), 2u) << "the first tick after it is known stops";
    EXPECT_FALSE(link.capabilityReprobeRunning());

    // A later burst starts none: the fact is known.
    link.sendHostColdOpenBurst();
    EXPECT_FALSE(link.capabilityReprobeRunning()) << "nothing to probe once known";
}

TEST_F(ColdOpenTest, AGuestHandshakeSendsNoBurstAndAHeldOneSendsItOnlyOnRelease)
{
    link.setGuestSession(true);
    auto *guest = connectLink();
    EXPECT_TRUE(newActions(guest, 0).empty());

    link.setGuestSession(false);
    auto verdict = std::make_shared<OneShot<int>>();
    // The hook returns a task that waits on the verdict, so the handshake stays held until the
    // test settles it.
    link.hooks.connection.buildCheckHold = [verdict]() -> std::optional<QCoro::Task<bool>> {
        return answerFrom(verdict);
    };
    // Ending the guest connection and waiting 5 s makes the link open a fresh transport. The guest
    // flag is already cleared by then, so the next handshake counts as a host's.
    guest->end();
    advance(5s);
    auto *host = net.latest();
    host->completeHandshake();
    ASSERT_TRUE(link.handshakeHeld());
    EXPECT_TRUE(host->sent.empty()) << "nothing goes out while the build check runs";
    // The release runs inside this call: the frames are checked right after it with no time
    // advanced.
    verdict->settle(1);
    std::vector<std::string> withUpdateCheck = kHostColdOpenBurst;
    withUpdateCheck.emplace_back("get_update_check");
    EXPECT_EQ(newActions(host, 0), withUpdateCheck);
}

TEST_F(ColdOpenTest, ACapabilitiesAnswerThatSettlesOnboardingStopsTheReprobe)
{
    struct Case
    {
        const char *name;
        const char *answer;
        bool scanRunning;
        bool stillProbing;
    };
    // In this order: once settled, the fact stays known for the rest of the test.
    const Case cases[] = {
        {"no word on onboarding", R"({"supports_transport":true})", false, true},
        // The first scan still runs: its false is held back, so the question stays open.
        {"held back during the first scan", R"({"supports_transport":true,"needs_library_onboarding":false})", true,
         true},
        {"onboarding settled", R"({"supports_transport":true,"needs_library_onboarding":true})", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stores.scan.running = c.scanRunning;
        auto *t = connectLink();
        // Holds for the third case too, because the false held back in the second left the
        // question open.
        ASSERT_TRUE(link.capabilityReprobeRunning());
        reply(t, "get_engine_capabilities", parse(c.answer));
        EXPECT_EQ(link.capabilityReprobeRunning(), c.stillProbing);
        // Counted after the reply, so the difference covers the next tick alone: one more request
        // while probing, none once settled.
        const std::size_t asked = t->sentFrames("get_engine_capabilities").size();
        advance(10s);
        EXPECT_EQ(t->sentFrames("get_engine_capabilities").size(), asked + (c.stillProbing ? 1 : 0));
        link.disconnect();
    }
}

TEST_F(ColdOpenTest, TheCleanupStopsTheReprobe)
{
    auto *t = connectLink();
    // Starts a second burst while the re-probe from the handshake is already running; one cleanup
    // must still leave nothing running.
    link.sendHostColdOpenBurst();
    ASSERT_TRUE(link.capabilityReprobeRunning());
    t->end();
    EXPECT_FALSE(link.capabilityReprobeRunning());
}

TEST_F(ColdOpenTest, TheUpdateCheckFailureIsLoggedOnce)
{
    connectLink();
    for (int i = 0; i < 2; ++i) {
        auto out = std::make_shared<CallOutcome>();
        fireAndForget(captureAs(
            [](WebSocketService &l) -> QCoro::Task<int> {
                co_await l.refreshUpdateNudge();
                co_return 0;
            }(link),
            out, [](int) { return std::string(); }));
        // No update check answer is fed, so the call has to end by itself, within 30 steps of one
        // second.
        for (int s = 0; s < 30 && !out->done; ++s) {
            advance(1s);
            net.latest()->receive(json::object{{"request_id", "gone-0"}});
        }
        ASSERT_TRUE(out->done);
    }
    EXPECT_EQ(logged("ws", QStringLiteral("get_update_check unavailable — update nudge stays hidden")), 1);
    auto *t = net.latest();
    // After two failures a good answer must still reach the store, exactly once, even when it says
    // nothing is available.
    fireAndForget(link.refreshUpdateNudge());
    reply(t, "get_update_check", parse(R"({"status":"success","available":false})"));
    auto calls = stores.calls.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UpdateNudgeStore.ingestReply(success)"), 1);
}

TEST_F(ColdOpenTest, BootStateBandsApplyWhatIsReady)
{
    auto *t = connectLink();
    // The three playlist bands apply as one unit: Road comes from the main selection, Pack from
    // the vocals one. With the vocals band missing, the other two are not applied either, although
    // both report success.
    const std::string playlistBands =
        R"("playlists":{"status":"success","playlists":[{"name":"Road"},{"name":"Pack","origin":"collection","collection_id":"p"}]},
           "active_playlists_main":{"status":"success","playlist_names":["Road"]},
           "active_playlists_vocals":{"status":"success","playlist_names":["Pack"]})";
    struct Case
    {
        const char *name;
        std::string reply; // empty: the connection drops while it waits
        const char *applied;
        // Each listed call must appear, in any order and among others. An empty list means no
        // playlist hydration and no readiness ingest.
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"partial: a pending readiness band is left out",
         R"({"status":"success","pending":["readiness"],"bands":{"readiness":{"status":"success","pending":true},
             "mix_status":{"status":"success","generation":{"mix_running":true}}}})",
         "mix_status",
         {}},
        {"bands at the top level",
         R"({"status":"success","readiness":{"status":"success","total":2},"queued_drops":{"queued_drops":[]}})",
         "queued_drops,readiness",
         {"ReadinessStore.ingestReadinessReply(success)", "QueuedDropsStore.replaceFromWire([])"}},
        {"playlists all together",
         R"({"status":"success","bands":{)" + playlistBands + "}}",
         "playlists",
         {"PlaylistStore.applyHydration(Road;Pack;2 playlists;1 labels)"}},
        {"playlists, one band missing",
         R"({"status":"success","bands":{"playlists":{"status":"success","playlists":[]},
             "active_playlists_main":{"status":"success","playlist_names":[]}}})",
         "",
         {}},
        {"not a success", R"({"status":"error"})", "", {}},
        {"a drop while waiting", "", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one connection, and a new one is opened when an earlier case dropped it.
        auto *now = net.latest();
        if (now->closed || !link.isConnected())
            now = connectLink();
        // Discards calls recorded while connecting or by the previous case.
        stores.calls.take();
        auto out = hydrate();
        ASSERT_EQ(now->sentFrames("get_boot_state").back().at("accept_chunked"), json::value(true));
        if (c.reply.empty())
            now->end();
        else
            reply(now, "get_boot_state", parse(c.reply));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text, c.applied);
        auto calls = stores.calls.take();
        std::erase_if(calls, [](const std::string &call) { return call.starts_with("PlaylistStore.reconcile"); });
        for (const std::string &call : c.calls)
            EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
        if (c.calls.empty()) {
            const bool appliedSomething = std::any_of(calls.begin(), calls.end(), [](const std::string &call) {
                return call.find("applyHydration") != std::string::npos
                       || call.find("ingestReadinessReply") != std::string::npos;
            });
            EXPECT_FALSE(appliedSomething);
        }
    }
    (void)t;
    // Of the six cases the first alone names a pending slot, hence a single record.
    EXPECT_EQ(logged("ws", QStringLiteral(
                               "get_boot_state came back PARTIAL — refetching only the pending slots individually")),
              1);
    // The first case's pending list is still there: later answers did not empty it, not even the
    // one that applied readiness.
    EXPECT_EQ(link.bootStatePending(), QStringList{QStringLiteral("readiness")});
}

TEST_F(ColdOpenTest, TheLibraryLoadFeedsTheLibraryAndReadiness)
{
    auto *t = connectLink();
    struct Case
    {
        const char *name;
        const char *reply;
        std::vector<std::string> calls;
    };
    // The bare 3 among the clips is not an object. The library receives all three raw entries with
    // the total of 40, while readiness counts 2. A refused load records the failure and touches
    // neither.
    const Case cases[] = {
        {"success",
         R"({"status":"success","clips":[{"id":"a"},{"id":"b"},3],"total_in_library":40})",
         {"LibraryStore.replaceFromWire(3,40)", "ReadinessStore.ingestLibraryReadiness(2)"}},
        {"refused", R"({"status":"busy"})", {"LibraryStore.recordLoadFailure(server returned status busy)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stores.calls.take();
        auto out = started(link.sendGetLibraryWithFeatures());
        reply(t, "get_library_with_features", parse(c.reply));
        ASSERT_TRUE(out->done);
        // Compares the whole list, so an extra call or a changed order fails too.
        EXPECT_EQ(stores.calls.take(), c.calls);
    }
}

} // namespace
