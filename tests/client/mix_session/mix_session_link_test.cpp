// The mix session stores over the real link, against the stand-in engine on loopback.

#include "client/mix_state/mix_state_test_support.h"
#include "engine_standin.h"

#include "kit/fatal_handler.h"
#include "main/app_stores.h"
#include "main/host_scoped_stores.h"
#include "main/mix_session_wiring.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/deck/deck_transport.h"
#include "state/deck/mix_start_intent.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_overview_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/queued_drops_store.h"
#include "state/requests/request_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

namespace {

// Keeps the list's own order, so one comparison against a literal vector checks both which songs
// are present and how they are ordered.
std::vector<QString> clipIds(const std::vector<ClipItem> &items)
{
    std::vector<QString> ids;
    for (const ClipItem &item : items)
        ids.push_back(item.clipId());
    return ids;
}

class MixSessionOverTheLink : public ::testing::Test
{
protected:
    MixSessionOverTheLink()
    {
        // AppStores takes plain addresses of fixture members. They stay valid because `stores` is
        // declared after the stores it points to and so is destroyed before them.
        stores.mixStore = &mix;
        stores.mixStatus = &status;
        stores.mixStartIntent = &intent;
        stores.transcribe = &transcribe;
        stores.regenerate = &regenerate;
        stores.mixLibrary = &library;
        stores.mixOverview = &overview;
        stores.queuedDrops = &drops;
        stores.requests = &requests;
    }

    void SetUp() override
    {
        // The engine has to be listening before its port is read below. A fatal failure in SetUp
        // also keeps the test body from running, so no test goes on without a connection.
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // Wiring comes before connecting, so the stores' hooks are in place before the first frame
        // can arrive.
        wireMixSessionStores(stores, link);
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    /// Runs a load to its end on the real event loop.
    void loadAll()
    {
        // The flag is shared rather than a plain local: if the wait below gives up, this method
        // returns while the coroutine may still be running and may yet write to it.
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing and takes what it needs as parameters. Parameters are moved
        // or copied into the coroutine frame, while captures would live in the temporary lambda
        // and be gone after the first suspension.
        fireAndForget([](RequestStore &store, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            co_await store.loadAll();
            *flag = true;
        }(requests, done));
        // A failed ASSERT returns from this helper only. The calling test carries on, and its own
        // expectations then report the load that did not finish.
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }

    AppLogCapture logs;
    // No test in this file advances this clock. Progress over the socket comes from the event loop
    // that waitUntil runs, not from virtual time.
    VirtualClock clock;
    HostScope hostScope;
    MixStore mix{clock};
    // The status store must precede the intent, which is built on it.
    MixStatusStore status{clock};
    MixStartIntent intent{status};
    TranscribeStore transcribe{clock};
    RegenerateStore regenerate;
    MixLibraryStore library{clock, hostScope};
    MixOverviewStore overview{hostScope};
    QueuedDropsStore drops;
    RequestStore requests{clock, hostScope};
    AppStores stores;
    EngineStandin engine;
    WebSocketService link{clock, WebSocketTransport::factory(), LinkWiring{.hostScope = &hostScope, .mixStore = &mix}};
};

} // namespace

TEST_F(MixSessionOverTheLink, TheRequestPageArrivesInChunks)
{
    // m2 and m1 form the pool, while m3 appears only under requests and takes its title from the
    // directory. The vocals lane has no directory at all, yet v1 must still show up.
    const json::object page = jsonObjectOf(R"({
        "main":{"clip_ids":["m2","m1"],"played_ids":["m1"],
                "clip_directory":{"m1":{"title":"Harbour"},"m2":{"title":"Anchor"},"m3":{"title":"Bay"}},
                "requests":[{"clip_id":"m3","status":"blocked","reasons":["hidden"]}]},
        "vocals":{"clip_ids":["v1"],"pool_loaded":true}})");
    // The reply is split into parts, so the store can only load if the link has joined them into
    // one object again first.
    engine.script("get_request_page_state", {StandinStep::chunked(page, 3)});
    loadAll();
    EXPECT_TRUE(requests.loaded());
    EXPECT_EQ(requests.loadError(), std::nullopt);
    EXPECT_EQ(clipIds(requests.mainSongs()), (std::vector<QString>{"m2", "m1"}));
    // A requested song does not need to be in the lane's clip_ids to be listed.
    EXPECT_EQ(clipIds(requests.mainRequests()), (std::vector<QString>{"m3"}));
    // Stops here when the status is missing, because the next line dereferences it.
    ASSERT_TRUE(requests.mainRequests()[0].requestStatus());
    EXPECT_EQ(requestBadgeCopy(*requests.mainRequests()[0].requestStatus())->text, "Hidden from mixes");
    EXPECT_EQ(clipIds(requests.vocalSongs()), (std::vector<QString>{"v1"}));
}

TEST_F(MixSessionOverTheLink, TheStandinsOwnPageCarriesARequestAddedThroughTheLink)
{
    auto added = std::make_shared<bool>(false);
    fireAndForget([](WebSocketService &l, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        // The add must have been answered before loadAll asks for the page; otherwise the page
        // could be built without the new request.
        co_await l.addRequest(QStringLiteral("clip-2"), QStringLiteral("main"));
        *flag = true;
    }(link, added));
    ASSERT_TRUE(waitUntil([&] { return *added; }));
    loadAll();
    EXPECT_TRUE(requests.loaded());
    EXPECT_EQ(requests.loadError(), std::nullopt);
    EXPECT_EQ(clipIds(requests.mainRequests()), (std::vector<QString>{"clip-2"}));
    ASSERT_TRUE(requests.mainRequests()[0].requestStatus());
    // The request does carry a status, but one for which the badge table has nothing to say. That
    // differs from a request with no status, which the assertion above rules out.
    EXPECT_EQ(requestBadgeCopy(*requests.mainRequests()[0].requestStatus()), std::nullopt);
    EXPECT_TRUE(requests.vocalsPoolLoaded());
}

TEST_F(MixSessionOverTheLink, AnEngineWithoutThePageGetsTheLegacyCalls)
{
    // An unknown_action refusal is the one that sends the store to the older calls instead of
    // ending in a load error.
    engine.script("get_request_page_state",
                  {StandinStep::refuse("unknown_action", json::object{{"message", "Unknown action"}})});
    // The stand-in's requests start empty; add one so the split shows.
    engine.script("get_collection_state",
                  {StandinStep::reply(jsonObjectOf(R"({"clip_ids":["s1","s2"],"played_ids":["s2"],"pool_loaded":true,
                       "clip_directory":{"s1":{"title":"Song 1"},"s2":{"title":"Song 2"}}})")),
                   StandinStep::reply(jsonObjectOf(R"({"clip_ids":["s3"],"pool_loaded":false})"))});
    // Scripted replies are used up in order. The store asks for main first and vocals second, so
    // the first entry of each script belongs to main: s2 is requested there and nothing is
    // requested in vocals.
    engine.script("get_requests", {StandinStep::reply(jsonObjectOf(R"({"clip_ids":["s2"]})")),
                                   StandinStep::reply(jsonObjectOf(R"({"clip_ids":[]})"))});
    // Collects the action names in the order the engine receives them, since the order of the
    // fallback calls is part of what is checked.
    std::vector<QString> asked;
    QObject::connect(&engine, &EngineStandin::frameReceived, &engine,
                     [&asked](const QString &action) { asked.push_back(action); });
    loadAll();
    // Drops what came before the first legacy call, such as the refused page request. If no legacy
    // call was made, the result is empty and the comparison below fails.
    const std::vector<QString> legacy(std::find(asked.begin(), asked.end(), "get_collection_state"), asked.end());
    EXPECT_EQ(legacy,
              (std::vector<QString>{"get_collection_state", "get_collection_state", "get_requests", "get_requests"}));
    EXPECT_TRUE(requests.loaded());
    // The pool holds s1 and s2 and the requests name s2, so s2 leaves the song list and s1
    // remains.
    EXPECT_EQ(clipIds(requests.mainSongs()), (std::vector<QString>{"s1"}));
    EXPECT_EQ(clipIds(requests.mainRequests()), (std::vector<QString>{"s2"}));
    // The played flag comes from the collection reply and stays with s2 when it is moved to the
    // requests.
    EXPECT_TRUE(requests.mainRequests()[0].isPlayed());
    EXPECT_FALSE(requests.vocalsPoolLoaded());
}

TEST_F(MixSessionOverTheLink, TheWiredStoresAnswerThroughTheLink)
{
    auto done = std::make_shared<bool>(false);
    fireAndForget([](MixLibraryStore &store, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await store.refresh();
        *flag = true;
    }(library, done));
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    ASSERT_EQ(library.mixes().size(), 2u);
    EXPECT_EQ(library.mixes()[0].name, "Late Harbour Session");

    // A pause through the link cancels a start-then-play wait.
    fireAndForget([](MixStartIntent &i) -> QCoro::Task<> { (void)co_await i.playWhenBuilt(); }(intent));
    // No wait is needed: the coroutine runs straight away up to its first suspension, and by then
    // the intent counts as running.
    EXPECT_TRUE(intent.running());
    // The intent is cancelled within the pause call itself, so the next line can check it without
    // waiting for an answer from the engine.
    EXPECT_TRUE(DeckTransportActions::overSocket(link).pause());
    EXPECT_FALSE(intent.running());

    // The request pushes reach the store through the link's hooks.
    engine.push(jsonObjectOf(R"({"event":"request_event","event_type":"fulfilled","collection":"main",
                                 "clip_id":"s1","fulfilled_at":3.5})"));
    // A push has to cross the socket, so unlike the pause above it needs the event loop to run
    // before the store changes.
    ASSERT_TRUE(waitUntil([&] { return !requests.fulfilledEvents().empty(); }));
    // Events are keyed by collection and clip id joined with a colon, here main and s1.
    EXPECT_EQ(requests.fulfilledEvents().at("main:s1").fulfilledAt, 3.5);
}

TEST(MixSessionHostScope, StoresAreResetInTheHostScopeOrder)
{
    VirtualClock clock;
    HostScope scope;
    MixStore mix(clock);
    MixStatusStore status(clock);
    MixStartIntent intent(status);
    TranscribeStore transcribe(clock);
    RegenerateStore regenerate;
    MixLibraryStore library(clock, scope);
    MixOverviewStore overview(scope);
    QueuedDropsStore drops;
    RequestStore requests(clock, scope);
    AppStores stores;
    // The pointers are filled in the reverse of the expected order, so a list that followed the
    // order of assignment would fail.
    stores.requests = &requests;
    stores.queuedDrops = &drops;
    stores.mixOverview = &overview;
    stores.mixLibrary = &library;
    stores.regenerate = &regenerate;
    stores.transcribe = &transcribe;
    stores.mixStartIntent = &intent;
    stores.mixStatus = &status;
    stores.mixStore = &mix;
    // The comparison is by address and position, so a store that is missing, doubled or out of
    // place makes the test fail.
    const std::vector<HostScopedStore *> expected = {&mix,     &status,   &intent, &transcribe, &regenerate,
                                                     &library, &overview, &drops,  &requests};
    EXPECT_EQ(hostScopedStoresIn(stores), expected);
}

namespace {

/// Runs a link call to its end on the real event loop; the reply, or none when it failed.
template<class T>
std::optional<T> finish(QCoro::Task<T> task)
{
    // Shared for the same reason as the flag in loadAll: when the wait fails, the function returns
    // while the task may still write its result.
    auto out = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    fireAndForget([](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o, std::shared_ptr<bool> d) -> QCoro::Task<> {
        // A failed call leaves the optional empty instead of letting the exception escape, so
        // callers can wrap the whole call in ASSERT_TRUE.
        try {
            *o = co_await std::move(t);
        } catch (const std::exception &) {
        }
        *d = true;
    }(std::move(task), out, done));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(waitUntil([&] { return *done; }));
    return *out;
}

} // namespace

TEST_F(MixSessionOverTheLink, JobsFollowTheirRepliesAndPushes)
{
    // The id in this reply ties the job to its later pushes, which name r7 again.
    engine.script("regenerate_compseg", {StandinStep::reply(jsonObjectOf(R"({"status":"computing",
        "progress_event_id":"r7"})"))});
    ASSERT_TRUE(finish(link.requestRegenerateCompseg(4)));
    // The reply does not contain the index, so the 4 must have been kept from the request.
    EXPECT_EQ(regenerate.compsegIndex(), 4);
    EXPECT_EQ(regenerate.progressEventId(), QString("r7"));
    engine.push(jsonObjectOf(R"({"event":"compseg_regenerate_progress","progress_event_id":"r7",
        "stage":"alternative_ready","alternative_index":0,"rng_seed":41})"));
    engine.push(
        jsonObjectOf(R"({"event":"compseg_regenerate_progress","progress_event_id":"r7","stage":"completed"})"));
    // The completed push was sent after the alternative on the same connection, so once it has
    // been seen the alternative must have been handled too.
    ASSERT_TRUE(waitUntil([&] { return regenerate.completed(); }));
    ASSERT_EQ(regenerate.alternatives().size(), 1u);
    EXPECT_EQ(regenerate.alternatives()[0].rngSeed, 41);

    engine.script("transcribe_clip", {StandinStep::reply(jsonObjectOf(R"({"status":"computing",
        "progress_event_id":"t1"})"))});
    ASSERT_TRUE(finish(link.requestTranscribeClip(QStringLiteral("song"))));
    // Transcriptions are looked up by clip id, while the push below carries both the clip id and
    // the progress id.
    EXPECT_EQ(transcribe.requestFor("song")->status, TranscribeStatus::Computing);
    engine.push(jsonObjectOf(R"({"event":"stt_progress","progress_event_id":"t1","clip_id":"song",
        "stage":"completed","n_lines":9})"));
    ASSERT_TRUE(waitUntil([&] { return transcribe.requestFor("song")->status == TranscribeStatus::Completed; }));
    EXPECT_EQ(transcribe.requestFor("song")->nLines, 9);
}

TEST_F(MixSessionOverTheLink, DropsAndTheOverviewFollowTheirPushes)
{
    engine.script("get_queued_drops", {StandinStep::reply(jsonObjectOf(R"({"queued_drops":[
        {"drop_id":"d1","clip_id":"c","lane":"main","anchor":"plus_2","queued_at_ts_utc":"t"}]})"))});
    // This push carries no drops. It only makes the client ask for them again, which is why the
    // reply is scripted before it is sent.
    engine.push(jsonObjectOf(R"({"event":"queued_drops_state_changed"})"));
    ASSERT_TRUE(waitUntil([&] { return !drops.drops().empty(); }));
    EXPECT_EQ(drops.drops()[0].dropId, "d1");
    // The event is stored by drop id, apart from the list of drops, and keeps its reason.
    engine.push(jsonObjectOf(R"({"event":"queued_drop_event","drop_id":"d1","event_type":"skipped","reason":"late"})"));
    ASSERT_TRUE(waitUntil([&] { return !drops.events().empty(); }));
    EXPECT_EQ(drops.events().at("d1").reason, QString("late"));

    engine.script("get_mix_overview", {StandinStep::chunked(jsonObjectOf(R"({"current_compseg_index":0,
        "clip_directory":{"m":{"title":"Harbour","artists":["Ada"]}},
        "compsegs":[{"index":0,"start_downbeat":0,"downbeats":16,"main_clip_id":"m"}]})"),
                                                            2)});
    (void)finish([](MixOverviewStore &store) -> QCoro::Task<bool> {
        // The task returns a bool only so that finish has a value to hold; the outcome itself is
        // read from the store afterwards.
        co_await store.requestMixOverview();
        co_return true;
    }(overview));
    ASSERT_EQ(overview.overview().size(), 1u);
    // The section names only clip m. The label is put together from that clip's directory entry,
    // artist first and then title.
    EXPECT_EQ(overview.overview()[0].mainLabel, "Ada — Harbour");
    engine.push(jsonObjectOf(R"({"event":"selected_vocals_applied","compseg_index":0,"mash_indices_applied":[1]})"));
    ASSERT_TRUE(waitUntil([&] { return !overview.appliedVocals().empty(); }));
}
