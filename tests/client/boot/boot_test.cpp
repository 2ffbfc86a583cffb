/*
 * Runs the client's start-up without a window or a real network and checks how it connects the
 * stores, the link, the gate and the log. The fixture's boot() passes its own clock, preferences
 * and fake network to mainZoneBody, waits for it to finish and returns the booted client. The
 * tests then dial a fake transport, feed frames or call the link's hooks, and read the outcome
 * from the stores or from the session log. Start-up also sets process-wide state, namely the
 * shared instances, the log and the fatal sink, so each test must drop its client before the log
 * and the sink are put back.
 */
#include "kit/fatal_handler.h"
#include "kit/log/tutorial_gesture.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "main/boot.h"
#include "services/library/album_art_service.h"
#include "services/tutorial/first_mashup_ready_notice.h"
#include "services/tutorial/tutorial_controller.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/connectivity_watcher.h"
#include "services/guest/guest_session_store.h"
#include "services/host/host_address.h"
#include "services/host/engine_build_check.h"
#include "services/identity/host_identity.h"
#include "main/host_scoped_stores.h"
#include "state/deck/mix_start_intent.h"
#include "state/guest/arrival_store.h"
#include "state/host_scope.h"
#include "state/library/library_filter_store.h"
#include "state/library/library_store.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_overview_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/new_mix_attention.h"
#include "state/mix/queued_drops_store.h"
#include "state/requests/request_store.h"
#include "state/preference_flags.h"
#include "support/app_log_capture.h"
#include "support/fake_link_transport.h"
#include "support/wait.h"
#include "support/virtual_clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// The log's lines of this launch's session file, header first.
std::vector<json::object> sessionLines()
{
    return AppLogCapture::sessionLines();
}

// Keeps the log's order, so the first record is the first one reported. A line without a tag
// compares unequal and is left out.
std::vector<json::object> fatalRecords()
{
    std::vector<json::object> out;
    for (const auto &line : sessionLines()) {
        if (jsonString(line, "tag") == "fatal")
            out.push_back(line);
    }
    return out;
}

/// Boots a client on virtual time, fake connections and temporary folders; puts every global the
/// start-up touches back afterwards.
class BootTest : public ::testing::Test
{
protected:
    // The sink in force before the boot is kept here, because start-up puts the log's sink in its
    // place.
    BootTest() { m_previousSink = FatalHandler::setSink({}); }
    ~BootTest() override
    {
        // The client goes while the log and its sink are still in place, and the earlier sink
        // comes back last so that nothing replaces it afterwards.
        client.reset();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }

    // Uses the fixture's preferences unless the test passes its own, which must then outlive the
    // client's use of them. Anything start-up reads has to be written before this call.
    BootedClient &boot(Preferences *prefs = nullptr)
    {
        // The fixture owns the client before start-up fills it, so teardown can release it even
        // when the boot stops part way.
        client = std::make_unique<BootedClient>();
        BootOptions options;
        options.clock = &clock;
        options.preferences = prefs ? prefs : &preferences;
        options.transports = net.factory();
        // The factory returns null, so the client runs without a connectivity monitor and the
        // machine's own network state cannot affect a test.
        options.connectivityMonitor = [] { return std::unique_ptr<ConnectivityMonitor>(); };
        // The path is worked out now and captured by value; it lies inside the temporary folder,
        // so nothing is written to the user's own.
        options.supportDirectory = [p = dir.filePath(QStringLiteral("support"))] { return p; };
        // The checker gets no build identity and a plain false from its two callables, so the
        // outcome does not depend on what is installed on the machine.
        options.buildChecker = [](Clock &c) {
            return std::make_unique<EngineBuildChecker>(
                c, [] { return std::optional<BuildIdentity>(); }, [] { return false; });
        };
        // Counts the call instead of opening the application, so a test can tell that start-up
        // reached this step exactly once.
        options.runApp = [this] { ++appRuns; };
        // Runs the event loop until the start-up task ends. Work that start-up only queued for a
        // later turn may still be waiting when this returns.
        QCoro::waitFor(mainZoneBody(*client, std::move(options)));
        return *client;
    }

    // The folder comes first because the preferences take their path from it. The client is given
    // plain pointers to the clock and the preferences, so both must outlive it.
    QTemporaryDir dir;
    VirtualClock clock;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    FakeLinkNetwork net;
    std::unique_ptr<BootedClient> client;
    int appRuns = 0;

private:
    FatalHandler::Sink m_previousSink;
};

/// Counts its resets.
struct CountingStore final : HostScopedStore
{
    // A count rather than a flag, so that a store reset twice shows up as 2.
    int resets = 0;
    void resetForNewHost() override { ++resets; }
};

} // namespace

TEST_F(BootTest, AnUnreadableInstallIdentityStillBootsUnpersistedWithOneFatalRecord)
{
    // A plain file stands where the preferences path needs a folder, so nothing can be created
    // below it. Unlike a permission bit, this also holds for a privileged user.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences broken(dir.filePath(QStringLiteral("not-a-folder/prefs.ini"))); // the identity cannot be kept
    BootedClient &c = boot(&broken);
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(appRuns, 1);
    EXPECT_EQ(c.installBoot().installClass, QStringLiteral("unpersisted"));
    ASSERT_TRUE(c.installBoot().error);

    const auto lines = sessionLines();
    ASSERT_FALSE(lines.empty());
    // The header is the first line of the session and must show the same class and id that the
    // client runs with, even though the id could not be saved.
    EXPECT_EQ(jsonString(lines.front(), "install_class"), "unpersisted");
    EXPECT_EQ(jsonQString(lines.front(), "install_id"), c.installBoot().installId);
    const auto fatal = fatalRecords();
    // The failure is recorded once, with the install error as its summary. It has no stack, and
    // the detail keeps the key with an empty string instead of dropping it.
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(jsonQString(fatal[0], "summary"), *c.installBoot().error);
    EXPECT_EQ(jsonString(fatal[0], "detail"), R"({"kind":"zone_error","stack":""})");
}

TEST_F(BootTest, AReadableInstallIdentityBootsWithNoFatalRecord)
{
    BootedClient &c = boot();
    EXPECT_EQ(c.installBoot().installClass, QStringLiteral("real"));
    EXPECT_FALSE(c.installBoot().error);
    // The counterpart of the test above: with a writable folder, the same boot must leave the log
    // free of fatal records.
    EXPECT_TRUE(fatalRecords().empty());
}

TEST_F(BootTest, EveryUncaughtKindBecomesOneFatalRecordAndAToolkitErrorWithoutAStackHasAnEmptyOne)
{
    boot();
    int handedOn = 0;
    // A screen's error also reaches the handler that was there before the log's.
    FatalHandler::Sink logSink = FatalHandler::setSink({});
    // setSink returns the sink it replaces, so the swap above took out the log's own. This one
    // wraps it: both reports below are logged, but only the widget error is counted, which gives
    // two records and a count of 1.
    FatalHandler::setSink([&handedOn, logSink](const FatalReport &report) {
        logSink(report);
        if (report.kind == QLatin1String("widget_error"))
            ++handedOn;
    });
    FatalHandler::report({QStringLiteral("widget_error"), QStringLiteral("paint failed"), {}});
    FatalHandler::report({QStringLiteral("zone_error"), QStringLiteral("task failed"), QStringLiteral("#0 here")});
    const auto fatal = fatalRecords();
    ASSERT_EQ(fatal.size(), 2u);
    EXPECT_EQ(jsonString(fatal[0], "detail"), R"({"kind":"widget_error","stack":""})");
    EXPECT_EQ(jsonString(fatal[1], "detail"), R"({"kind":"zone_error","stack":"#0 here"})");
    EXPECT_EQ(handedOn, 1);
}

TEST_F(BootTest, TheStoresAreTheObjectsStartUpMadeAndTheLinkWritesTheSameOnes)
{
    BootedClient &c = boot();
    const AppStores &s = c.stores();
    // These are asserted because the lines below dereference several of them.
    ASSERT_TRUE(s.mixStore && s.requests && s.queuedDrops && s.engineEventLog && s.regenerate && s.transcribe
                && s.mixOverview && s.mixLibrary && s.mixStatus && s.mixStartIntent && s.newMixAttention
                && s.followDetach && s.liveMixOrientation && s.expertMode);
    // Code that reaches for the shared instances must get the very objects that this boot made,
    // not a second set.
    EXPECT_EQ(WebSocketService::instance(), c.link());
    EXPECT_EQ(HostScope::instance(), c.hostScope());
    EXPECT_EQ(HostIdentity::instance(), c.hostIdentity());
    EXPECT_TRUE(s.mixOverview->fetchBound()) << "the overview reads through the link";

    c.link()->connectVia(*parseHostAddress(QStringLiteral("engine.lan:7000")).address);
    // Checked before the handshake, so dialling alone has to write the address. The status is
    // checked once the handshake is complete.
    EXPECT_EQ(s.mixStore->connection().wsServerAddress, QStringLiteral("engine.lan:7000"));
    auto *t = net.latest();
    t->completeHandshake();
    EXPECT_EQ(s.mixStore->connection().wsStatus, LinkStatus::Connected);
    // Answers the latest frame sent for the action. The reply copies that frame's request_id,
    // which ties it to the request still waiting in the link.
    const auto answer = [t](const char *action, json::object reply) {
        ASSERT_FALSE(t->sentFrames(action).empty()) << action;
        reply["request_id"] = t->sentFrames(action).back().at("request_id");
        reply["status"] = "success";
        t->receive(reply);
    };

    // Readings and pushes the link takes land in the stores the screens read.
    fireAndForget([](WebSocketService *link) -> QCoro::Task<> { co_await link->requestGetMixStatus(); }(c.link()));
    // A mix that is not running is still a reading, so the store has a status after this.
    answer("get_mix_status", json::object{{"mix_running", false}});
    EXPECT_TRUE(s.mixStatus->hasStatus());

    // The event carries no drops itself. It makes the link send get_queued_drops, and the store is
    // filled from the answer to that read.
    t->receive(json::object{{"event", "queued_drops_state_changed"}});
    answer("get_queued_drops", json::object{{"queued_drops", json::array{json::object{{"drop_id", "d1"},
                                                                                      {"clip_id", "c"},
                                                                                      {"lane", "main"},
                                                                                      {"anchor", "plus_2"},
                                                                                      {"queued_at_ts_utc", "t"}}}}});
    ASSERT_EQ(s.queuedDrops->drops().size(), 1u);

    // The hook is called directly, as no frame is needed to show that it leads to the request
    // store.
    c.link()->hooks.requests.onRequestFulfilled(QStringLiteral("main"), QStringLiteral("c"), 12.0);
    EXPECT_EQ(s.requests->fulfilledEvents().size(), 1u);

    ASSERT_TRUE(c.link()->hooks.cancelMixStartIntent) << "a pause cancels the one start intent";
}

TEST_F(BootTest, TheEndOfAGuestSessionResetsEachHostScopedStoreOnceAndForgetsTheHost)
{
    BootedClient &c = boot();
    // Stands in for a store that only the registered source knows, so its count shows that the
    // source was used.
    CountingStore registered;
    // As the application root registers them: every provided host-scoped store, and one more.
    c.hostScope()->addSource(&registered, [&registered, &c] {
        auto stores = hostScopedStoresIn(c.stores());
        stores.push_back(&registered);
        return stores;
    });
    c.link()->connectVia(*parseHostAddress(QStringLiteral("engine.lan:6789")).address);
    net.latest()->completeHandshake();
    // The handshake gives the scope a current host. Without this check, the test that the key is
    // gone after the reset would prove nothing.
    ASSERT_TRUE(c.hostScope()->currentKey());
    MixStatusStore &status = *c.stores().mixStatus;
    TranscribeStore &transcribe = *c.stores().transcribe;
    // Both stores are given something to clear before the counters are connected, so these two
    // changes are not counted as notices.
    status.markStatusUnavailable();
    transcribe.startTranscribe(QStringLiteral("song"));
    int statusNotices = 0;
    int transcribeNotices = 0;
    QObject::connect(&status, &MixStatusStore::changed, [&statusNotices] { ++statusNotices; });
    QObject::connect(&transcribe, &TranscribeStore::changed, [&transcribeNotices] { ++transcribeNotices; });

    // The mix status and the transcriptions are reached by two routes, by name and through the
    // source. One notice from each shows that the second route does not reset them again.
    c.resetHostScopedState();
    EXPECT_EQ(registered.resets, 1);
    EXPECT_FALSE(status.statusUnavailable());
    EXPECT_FALSE(transcribe.requestFor(QStringLiteral("song")));
    EXPECT_EQ(statusNotices, 1) << "named and registered, the mix status is reset once";
    EXPECT_EQ(transcribeNotices, 1) << "named and registered, the transcriptions are reset once";
    EXPECT_FALSE(c.hostScope()->currentKey());
    // The source holds pointers to a local store, while the client lives on until the fixture is
    // torn down, so it is removed here. That also sets up the case below.
    c.hostScope()->removeSource(&registered);

    // Without a registered source the named stores are still reset.
    transcribe.startTranscribe(QStringLiteral("other"));
    c.resetHostScopedState();
    EXPECT_FALSE(transcribe.requestFor(QStringLiteral("other")));
}

TEST_F(BootTest, AConfirmedSupersedingAddressIsSaved)
{
    BootedClient &c = boot();
    ASSERT_TRUE(c.link()->hooks.rediscovery.onAddressConfirmed);
    EXPECT_TRUE(c.link()->hooks.rediscovery.rediscoverHostAddress) << "a stalled known host is looked for on the LAN";
    // The key is spelled out in the check below, so a change to the name under which the address
    // is stored would fail here.
    c.link()->hooks.rediscovery.onAddressConfirmed(QStringLiteral("10.0.0.7:6789"));
    EXPECT_EQ(preferences.getString(QStringLiteral("tavolune_server_address")), QStringLiteral("10.0.0.7:6789"));
}

TEST_F(BootTest, TheLibraryStoresTalkThroughTheLinkAndItsRouterFeedsThem)
{
    // Both choices must be stored before the boot, because the stores read them while starting.
    preferences.setBool(PlaylistStore::kFollowKey, false);
    preferences.setString(LibraryFilterStore::kQuerySortKey, QStringLiteral("bpmAsc"));
    BootedClient &c = boot();
    const AppStores &s = c.stores();
    ASSERT_TRUE(s.playlists && s.libraryFilter && s.library && s.queryLibrary);
    EXPECT_FALSE(s.playlists->vocalsFollowMain()) << "the follow choice is read at start-up";
    EXPECT_EQ(s.libraryFilter->querySortName(), u"bpmAsc") << "the filters are loaded at start-up";
    const std::vector<HostScopedStore *> scoped = hostScopedStoresIn(s);
    // The explicit list type turns the three store pointers into base pointers, which is what the
    // search through the scoped stores compares.
    for (HostScopedStore *store : std::initializer_list<HostScopedStore *>{s.playlists, s.library, s.queryLibrary})
        EXPECT_NE(std::find(scoped.begin(), scoped.end(), store), scoped.end());

    c.link()->connectVia(*parseHostAddress(QStringLiteral("engine.lan:7000")).address);
    auto *t = net.latest();
    t->completeHandshake();

    // The push alone must set both the selection and the count; no read is answered in between.
    t->receive(json::object{
        {"event", "pool_changed"}, {"collection", "main"}, {"playlist_names", json::array{"Road"}}, {"new_count", 5}});
    EXPECT_EQ(s.playlists->mainSelection(), QStringList{QStringLiteral("Road")});
    EXPECT_EQ(s.playlists->mainCount(), 5);

    // The count read goes out without a waiter; its reply reaches the store by its shape.
    const std::size_t countReads = t->sentFrames("get_playlist_clip_counts").size();
    // Connecting may already have sent such a read or left requests waiting, so the checks compare
    // with these starting numbers, not with zero.
    const std::size_t waiting = c.link()->pendingRequestCount();
    s.playlists->requestClipCounts();
    ASSERT_EQ(t->sentFrames("get_playlist_clip_counts").size(), countReads + 1);
    EXPECT_EQ(c.link()->pendingRequestCount(), waiting) << "nothing waits for the counts";
    // The reply has no request_id, so it is recognised by its counts object. Road keeps its 4, and
    // Odd is dropped because its value is not a number.
    t->receive(json::object{{"counts", json::object{{"Road", 4}, {"Odd", "x"}}}});
    EXPECT_EQ(s.playlists->clipCounts(), (std::map<QString, std::int64_t>{{QStringLiteral("Road"), 4}}));

    // The query goes out at once and the task then stays suspended until the reply below.
    fireAndForget(s.queryLibrary->setQuery(ClipQuery({QStringLiteral("identity")}, QueryScope::catalog())));
    ASSERT_EQ(t->sentFrames("query_clips").size(), 1u);
    const json::object sent = t->sentFrames("query_clips").front();
    // The query is compared as text, which fixes the order of its keys as well as the first page
    // of offset 0 and limit 100.
    EXPECT_EQ(
        encodeJson(sent.at("query")),
        R"({"query_version":1,"scope":{"kind":"catalog"},"fields":["identity"],"page":{"offset":0,"limit":100}})");
    // The id of the sent frame leads the reply back to the waiting query. Its status is ok, where
    // the library load below is answered with success.
    t->receive(json::object{{"request_id", sent.at("request_id")},
                            {"status", "ok"},
                            {"rows", json::array{json::object{{"clip_id", "c1"}, {"title", "One"}}}},
                            {"total_matched", 1},
                            {"total_in_scope", 1}});
    ASSERT_EQ(s.queryLibrary->rows().size(), 1u);

    // A cold-open library load lands in the library store.
    fireAndForget([](WebSocketService *link) -> QCoro::Task<> {
        // Nobody awaits this task, so a failed load ends here and the test judges by the store
        // alone. The link is passed as a parameter, which the coroutine's frame keeps; a capture
        // would be gone with the temporary lambda.
        try {
            co_await link->sendGetLibraryWithFeatures();
        } catch (...) {
        }
    }(c.link()));
    const auto loads = t->sentFrames("get_library_with_features");
    ASSERT_EQ(loads.size(), 1u);
    t->receive(json::object{{"request_id", loads.front().at("request_id")},
                            {"status", "success"},
                            {"clips", json::array{json::object{{"clip_id", "c1"}, {"scalars", json::object{}}}}},
                            {"total_in_library", 7}});
    // The 7 can only come from total_in_library, since the reply holds a single clip.
    EXPECT_EQ(s.library->totalInLibrary(), 7);
}

TEST_F(BootTest, AnAdoptedAddressPointsTheAlbumArtAtItsHost)
{
    BootedClient &c = boot();
    ASSERT_TRUE(c.stores().albumArt);
    ASSERT_TRUE(c.link()->hooks.rediscovery.onAddressAdopted);
    c.link()->hooks.rediscovery.onAddressAdopted(QStringLiteral("10.0.0.9:6789"));
    EXPECT_EQ(c.stores().albumArt->baseUrl(), QStringLiteral("http://10.0.0.9:6790"));
}

TEST_F(BootTest, TheGuestJourneyIsWiredToTheLinkTheGateAndTheArrival)
{
    BootedClient &c = boot();
    GuestSessionStore *session = c.stores().guestSession;
    ASSERT_TRUE(session);
    ASSERT_TRUE(c.stores().guestPhase);
    ASSERT_TRUE(c.stores().guestWifi);
    // The context is a copy held by the test, and the reference to its neighbours below is valid
    // only as long as it lives.
    RootGateContext context = c.rootGateContext();
    ASSERT_TRUE(context.phoneSession);
    RootGateNeighbours &gate = context.neighbours;
    ASSERT_TRUE(gate.guest && gate.arrival && gate.guestSocketConnected && gate.consumePairedNotice);
    // The neighbours are callables that read the present state, so the same one answers Idle here
    // and Joining after beginJoin, without a new context.
    EXPECT_EQ(gate.guest(), GuestPhase::Idle);
    EXPECT_TRUE(gate.arrival()->loaded);

    session->beginJoin();
    EXPECT_EQ(gate.guest(), GuestPhase::Joining);
    EXPECT_EQ(c.stores().guestPhase->phase(), QStringLiteral("entry"));
    int hooked = 0;
    // What is set through the gate must come out as the session's postJoinHook. Awaiting that hook
    // below runs this body once and brings the count to 1.
    gate.setAfterReregistration([&hooked]() -> QCoro::Task<> {
        ++hooked;
        co_return;
    });
    ASSERT_TRUE(session->postJoinHook);
    QCoro::waitFor(session->postJoinHook());
    EXPECT_EQ(hooked, 1);

    // The link's callbacks reach the journey: no re-registration outside a session, and the host's
    // revocation ends the journey.
    ASSERT_TRUE(c.link()->hooks.requests.onUnregisteredRefusal);
    // The journey is joining but has no session yet, so the refusal is answered with false and
    // nothing is registered again.
    EXPECT_FALSE(QCoro::waitFor(c.link()->hooks.requests.onUnregisteredRefusal()));
    // The host's close reason decides the outcome: the journey ends as GuestsOff and not as an
    // ordinary lost connection.
    c.link()->hooks.connection.onSocketClosed(1008, QStringLiteral("guest access revoked"));
    EXPECT_EQ(session->failure(), GuestJoinFailure::GuestsOff);
}

TEST_F(BootTest, TheTutorialIsTheGestureSinkAndCountsGesturesReportedBeforeItsLoad)
{
    BootedClient &c = boot();
    TutorialController *tutorial = c.stores().tutorial;
    ASSERT_TRUE(tutorial);
    ASSERT_TRUE(c.stores().firstMashupReady);
    EXPECT_EQ(c.stores().tips, tutorial) << "the settings' tips switch is the tutorial";
    // Nothing may run the event loop between the boot and the two gestures, or the load could
    // finish first and the case under test would be gone.
    EXPECT_FALSE(tutorial->loaded()) << "the load runs on the next turn";
    // The two gestures take different routes, one through the global function and one through the
    // request store's callback. Both must reach the same tutorial.
    recordTutorialGesture(QStringLiteral("lane_switch"));
    ASSERT_TRUE(c.stores().requests->recordTutorialGesture);
    c.stores().requests->recordTutorialGesture(QStringLiteral("request_toggle"));
    ASSERT_TRUE(waitUntil([&] { return tutorial->loaded() && c.stores().firstMashupReady->loaded(); }));
    // The load counts this launch as the first session and must keep the early gestures. One is
    // checked in the controller, the other in the preferences, where its count has to be saved as
    // 1.
    EXPECT_EQ(tutorial->sessionCount(), 1);
    EXPECT_EQ(tutorial->gestureCount(QStringLiteral("lane_switch")), 1);
    EXPECT_EQ(preferences.getInt(tutorialGestureCountKey(QStringLiteral("request_toggle"))), 1);

    const RootGateContext gate = c.rootGateContext();
    ASSERT_TRUE(gate.neighbours.noteWizardCompleted && gate.neighbours.armFirstMashupReadyNotice);
    gate.neighbours.armFirstMashupReadyNotice(); // no posture read yet: not armed
    EXPECT_FALSE(c.stores().firstMashupReady->armed());
}
