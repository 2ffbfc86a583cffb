// Play once the mix is ready, the coalesced rereads, the playlists reply and the store wiring.

#include "link_test_support.h"

#include "support/link_neighbour_fakes.h"

using namespace std::chrono_literals;

namespace {

// The base fixture and its link are built before this constructor runs, so the stores are wired
// before any test body connects.
class MultiStepTest : public LinkTest
{
protected:
    MultiStepTest() { stores.wire(link); }

    // Starts the call without waiting for it, so that a test can feed replies and move the clock
    // while it runs. The result arrives later in the returned outcome as text. Without an
    // argument, the cancel check is an empty function, which the link has to accept.
    std::shared_ptr<CallOutcome> playWhenReady(std::function<bool()> cancelled = {})
    {
        auto out = std::make_shared<CallOutcome>();
        fireAndForget(captureAs(link.playWhenMixReady({.isCancelled = std::move(cancelled)}), out,
                                [](bool played) { return std::string(played ? "played" : "not played"); }));
        return out;
    }

    // The surplus is pasted in as raw JSON, so "2.5" becomes the number 2.5 and not a text.
    static std::string surplusReply(const char *surplus)
    {
        return std::string(R"({"status":"success","generation":{"surplus":)") + surplus + "}}";
    }

    fakes::AllNeighbours stores;
};

// The threshold is a surplus of 3, and 3 itself is enough.
TEST_F(MultiStepTest, PlayWhenMixReadyPlaysAtTheSurplusAndNotBelowIt)
{
    auto *t = connectLink();
    auto out = playWhenReady();
    // The first read goes out at once; 2.5 is short of 3, so the link polls again a second later.
    ASSERT_EQ(t->sentFrames("get_mix_status").size(), 1u);
    reply(t, "get_mix_status", parse(surplusReply("2.5")));
    EXPECT_FALSE(out->done);
    EXPECT_TRUE(t->sentFrames("transport_play").empty());
    advance(1s);
    ASSERT_EQ(t->sentFrames("get_mix_status").size(), 2u);
    reply(t, "get_mix_status", parse(surplusReply("3")));
    // No reply to transport_play is fed, so "played" means that the command was sent, not that the
    // engine confirmed it.
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->text, "played");
    EXPECT_EQ(t->sentFrames("transport_play").size(), 1u);
    // The read went straight to the engine: the status store never saw it.
    EXPECT_FALSE(mixStatus.hasStatus());
}

TEST_F(MultiStepTest, PlayWhenMixReadyGivesUpAtTheDeadlineOrWhenCancelled)
{
    auto *t = connectLink();
    {
        SCOPED_TRACE("an error status is polled past until the deadline");
        auto out = playWhenReady();
        // Each turn answers the read in flight, if there is one, and lets a second pass. The limit
        // of 200 turns makes a link that never gives up fail the test instead of hanging it.
        for (int i = 0; i < 200 && !out->done; ++i) {
            if (link.pendingRequestCount() > 0)
                reply(t, "get_mix_status", parse(R"({"status":"error"})"));
            advance(1s);
        }
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text, "not played");
        // At one read a second, 90 reads mean that the error replies neither ended the polling
        // early nor slowed it down much.
        EXPECT_GE(t->sentFrames("get_mix_status").size(), 90u);
    }
    {
        SCOPED_TRACE("cancelled while a read is in flight");
        bool cancelled = false;
        auto out = playWhenReady([&] { return cancelled; });
        EXPECT_FALSE(out->done);
        // Set while the read is out, so the link has to check again after the reply and not just
        // before it asks.
        cancelled = true;
        // 10 is well above 3, so nothing but the cancellation can keep the mix from playing.
        reply(t, "get_mix_status", parse(surplusReply("10")));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->text, "not played");
    }
    // The socket is shared by both blocks, so this covers the deadline and the cancellation
    // together.
    EXPECT_TRUE(t->sentFrames("transport_play").empty());
}

// The first push sends a reread. The other two arrive while it is in flight and only note that
// another is needed, so its reply triggers one more and not two. The second reply finds nothing
// noted and ends the chain.
TEST_F(MultiStepTest, ThreeCompletedSongsRunOneReadinessRereadAndExactlyOneMore)
{
    auto *t = connectLink();
    for (int i = 0; i < 3; ++i)
        t->receive(parse(R"({"event":"processing_progress","stage":"completed"})"));
    ASSERT_EQ(t->sentFrames("get_readiness").size(), 1u);
    reply(t, "get_readiness", parse(R"({"status":"success"})"));
    ASSERT_EQ(t->sentFrames("get_readiness").size(), 2u);
    reply(t, "get_readiness", parse(R"({"status":"success"})"));
    EXPECT_EQ(t->sentFrames("get_readiness").size(), 2u);
    auto calls = stores.calls.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReadinessStore.ingestReadinessReply(success)"), 2);
}

// The reply inside the loop ends each reread before the next push, so two separate rereads fail.
// One line in the log is thus due to the logging and not to the coalescing.
TEST_F(MultiStepTest, AReadinessRereadFailureIsLoggedOnce)
{
    auto *t = connectLink();
    stores.readiness.failIngest = true;
    for (int i = 0; i < 2; ++i) {
        t->receive(parse(R"({"event":"processing_progress","stage":"completed"})"));
        reply(t, "get_readiness", parse(R"({"status":"success"})"));
    }
    int logged = 0;
    // Adds 1 for each record whose summary matches.
    for (const auto &record : logs.records("ws"))
        logged += jsonString(record, "summary")
                  == "could not re-read the readiness rollup after a song finished. Home keeps the last rollup";
    EXPECT_EQ(logged, 1);
}

// The same push is sent twice and only the watcher count differs, so that count alone decides
// whether the overview is read again.
TEST_F(MultiStepTest, TheOverviewRereadWaitsForAWatcher)
{
    auto *t = connectLink();
    const auto view = parse(R"({"event":"mix_view_updated","mix_content":{"mix_name":"A"}})");
    t->receive(view);
    auto calls = stores.calls.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MixOverviewStore.requestMixOverview"), 0)
        << "no screen watches the overview";

    stores.overview.watchers = 1;
    t->receive(view);
    calls = stores.calls.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MixOverviewStore.requestMixOverview"), 1);
}

TEST_F(MultiStepTest, MixViewsDuringAnOverviewRereadRunExactlyOneMore)
{
    auto *t = connectLink();
    stores.overview.watchers = 1;
    // Makes the fake store send a real get_mix_overview through the link. Without it no reread
    // would ever be in flight for the other views to meet.
    stores.overview.readsThroughLink = true;
    const auto view = parse(R"({"event":"mix_view_updated","mix_content":{"mix_name":"A"}})");
    struct Case
    {
        const char *name;
        const char *answer; // to each reread
    };
    const Case cases[] = {
        {"the reread succeeds", R"({"status":"success","compsegs":[]})"},
        // The store records its own failures; the coalescing goes on the same way.
        {"the reread is refused", R"({"status":"error","code":"no_mix"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows use the same socket, so the counts are taken relative to what earlier rows
        // sent.
        const std::size_t before = t->sentFrames("get_mix_overview").size();
        t->receive(view);
        ASSERT_EQ(t->sentFrames("get_mix_overview").size(), before + 1);
        // Three more views while it is in flight fold into one more reread, sent once it ends.
        for (int i = 0; i < 3; ++i)
            t->receive(view);
        EXPECT_EQ(t->sentFrames("get_mix_overview").size(), before + 1);
        reply(t, "get_mix_overview", parse(c.answer));
        ASSERT_EQ(t->sentFrames("get_mix_overview").size(), before + 2);
        reply(t, "get_mix_overview", parse(c.answer));
        EXPECT_EQ(t->sentFrames("get_mix_overview").size(), before + 2) << "nothing asked during the second";
        const json::value last = t->sentFrames("get_mix_overview").back().at("request_id");
        // The last reread must not leave a completer behind, or a later reply without an id could
        // be handed to it.
        EXPECT_FALSE(link.hasPendingCompleter(last.as_string()));
    }

    // A drop fails the reread in flight and clears its flag: the next connection's view rereads.
    t->receive(view);
    t->end();
    // Five seconds is the wait before the link dials again.
    advance(5s);
    auto *t2 = net.latest();
    t2->completeHandshake();
    t2->receive(view);
    // A flag left set by the dropped reread would hold this one back for good, as no reply would
    // ever come to clear it.
    EXPECT_EQ(t2->sentFrames("get_mix_overview").size(), 1u);
}

TEST_F(MultiStepTest, TheWiredStoresCallTheLink)
{
    auto *t = connectLink();
    // Checked first, because calling an empty std::function throws.
    ASSERT_TRUE(stores.overview.callbacks.getSegmentrefAlternatives);
    fireAndForget(captureRequest(stores.overview.callbacks.getSegmentrefAlternatives(2, "vocal", 10, {}, {}),
                                 std::make_shared<RequestResult>()));
    EXPECT_EQ(t->sentFrames("get_segmentref_alternatives").size(), 1u);
    ASSERT_TRUE(stores.library.listMixes);
    fireAndForget(captureRequest(stores.library.listMixes(), std::make_shared<RequestResult>()));
    EXPECT_EQ(t->sentFrames("list_mixes").size(), 1u);

    ASSERT_TRUE(stores.playlists.mixRunning);
    EXPECT_FALSE(stores.playlists.mixRunning()) << "unknown counts as not running";
    auto stale = started(link.requestGetMixStatus());
    // The two mix_running values contradict each other on purpose, so the check shows which one is
    // read.
    reply(t, "get_mix_status", parse(R"({"status":"success","mix_running":true,"generation":{"mix_running":false}})"));
    EXPECT_FALSE(stores.playlists.mixRunning()) << "the generation's word counts, not a top-level one";
    auto status = started(link.requestGetMixStatus());
    reply(t, "get_mix_status", parse(R"({"status":"success","generation":{"mix_running":true}})"));
    EXPECT_TRUE(stores.playlists.mixRunning());

    // Only the wired scan store is forgotten.
    fakes::ScanLibraryStore other{stores.calls};
    // The other store has the right type but is a different object. Clearing goes by identity, so
    // a store that is going away cannot unhook one wired in its place.
    link.clearScanLibraryStore(&other);
    t->receive(parse(R"({"event":"scan_progress","stage":"scanning"})"));

    {
        auto calls = stores.calls.take();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ScanLibraryStore.handleProgressEvent"), 1);
    }
    link.clearScanLibraryStore(&stores.scan);
    t->receive(parse(R"({"event":"scan_progress","stage":"scanning"})"));
    // take() emptied the record above, so this counts the second push alone.
    auto calls = stores.calls.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ScanLibraryStore.handleProgressEvent"), 0);
}

// The new form drops an entry with an empty name and skips one that is no map, such as 3; an
// origin of the wrong type, such as 7, reads as none. The old form is stricter about types and
// throws, yet it keeps an empty name.
TEST(PlaylistReplies, BothFormsAndThePackLabels)
{
    struct Case
    {
        const char *name;
        const char *reply;
        std::vector<PlaylistRecord> records;
        bool fails = false;
    };
    const QString road = QStringLiteral("Road");
    const std::vector<Case> cases{
        {"an unnamed entry is dropped, no origin kept as none",
         R"({"playlists":[{"name":"","origin":"user"},{"name":"Road"}]})",
         {{road, std::nullopt}}},
        {"origins and non-map entries",
         R"({"playlists":[3,{"name":"Pack","origin":"collection"},{"name":"Road","origin":7}]})",
         {{QStringLiteral("Pack"), QStringLiteral("collection")}, {road, std::nullopt}}},
        {"the old names", R"({"playlist_names":["Road",""]})", {{road, std::nullopt}, {QString(), std::nullopt}}},
        {"neither", R"({})", {}},
        {"old names not a list", R"({"playlist_names":"Road"})", {}, true},
        {"an old name not text", R"({"playlist_names":["Road",1]})", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the object, since the parsed value it comes from is a temporary that ends with
        // the statement.
        const auto reply = parseJson(c.reply)->get_object();
        if (c.fails) {
            EXPECT_THROW((void)WebSocketService::parsePlaylistsReply(reply), std::runtime_error);
            continue;
        }
        EXPECT_EQ(WebSocketService::parsePlaylistsReply(reply), c.records);
    }

    // Only entries of origin "collection" get a label, so Road has none despite its collection_id.
    // The two Pack entries share a key and the later one replaces the earlier as a whole: p2 wins,
    // and its display_name of 5 reads as none instead of falling back to "First".
    const auto labels = WebSocketService::parsePackPlaylistLabels(parseJson(R"({"playlists":[
        {"name":"Pack","origin":"collection","collection_id":"p1","display_name":"First"},
        {"name":"Road","origin":"user","collection_id":"x"},
        {"name":"Pack","origin":"collection","collection_id":"p2","collection_pool":"vocals","display_name":5}]})")
                                                                      ->get_object());
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels.at(QStringLiteral("Pack")),
              (PackPlaylistLabel{QStringLiteral("p2"), QStringLiteral("vocals"), std::nullopt}));
    // A playlists value that is no list gives no labels and does not throw.
    EXPECT_TRUE(WebSocketService::parsePackPlaylistLabels(parseJson(R"({"playlists":{}})")->get_object()).empty());
}

} // namespace
