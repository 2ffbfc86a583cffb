/*
 * Exercises RequestStore with scripted link calls and virtual time. A load asks for one page
 * covering both lanes, or falls back to four older calls, and splits each lane into songs and
 * requests. A toggle moves a song at once and then keeps or undoes the move depending on the
 * answer. An answer queued in advance is given as soon as the call is made; without one the call
 * stays open until the test answers it, which is how the overlapping cases are built.
 */
#include "client/mix_state/mix_state_test_support.h"
#include "session_fakes.h"

#include "kit/fatal_handler.h"
#include "state/requests/request_store.h"
#include "support/virtual_clock.h"

#include <QCoreApplication>

using namespace std::chrono_literals;

namespace {

// Parsing happens after the co_await, so a scripted failure is thrown from here and reaches the
// store just as a failed link call would.
QCoro::Task<CollectionState> collectionOf(QCoro::Task<json::object> reply)
{
    co_return parseCollectionState(co_await std::move(reply));
}

QCoro::Task<QStringList> idsOf(QCoro::Task<json::object> reply)
{
    co_return replyTextList(co_await std::move(reply), "clip_ids");
}

std::vector<QString> clipIds(const std::vector<ClipItem> &items)
{
    std::vector<QString> ids;
    for (const ClipItem &item : items)
        ids.push_back(item.clipId());
    return ids;
}

// Mixes valid and broken entries. Main holds Charlie, Alpha and Bravo; the requests name x, which
// is outside the pool, and c, whose status is a number. The request with a numeric clip id and the
// plain text are to be skipped without failing the load, as is the fulfilled entry that has no id.
const char *const kPage = R"({"status":"success",
  "main":{"clip_ids":["c","a","b"],"played_ids":["b"],
          "clip_directory":{"a":{"title":"Alpha"},"b":{"title":"Bravo"},"c":{"title":"Charlie"},"x":{"title":"Xray"}},
          "requests":[{"clip_id":"x","status":"blocked","reasons":["off_theme"]},{"clip_id":"c","status":7},
                      {"clip_id":5},"junk"],
          "fulfilled":[{"clip_id":"z","title":" Zed ","fulfilled_at":12.5},{"title":"no id"}]},
  "vocals":{"clip_ids":["v2","v1"],"played_ids":["v1"],"clip_directory":{"v1":{"title":"Vee one"},"v2":"no map"}}})";

// Connects the store to three scripts: one for the page, one for the older calls and one for
// adding and removing. Each can then be counted and answered separately.
class RequestStoreTest : public ::testing::Test
{
protected:
    RequestStoreTest()
    {
        RequestLinkCalls calls;
        calls.getRequestPageState = [this] { return page.call(); };
        // Both older calls write to the same script with their name and lane as text, so the order
        // across the two can be checked.
        calls.getCollectionState = [this](QString collection) {
            return collectionOf(legacy.call("get_collection_state " + collection.toStdString()));
        };
        calls.getRequests = [this](QString collection) {
            return idsOf(legacy.call("get_requests " + collection.toStdString()));
        };
        calls.addRequest = [this](QString clipId, QString collection) {
            return idsOf(toggles.call("add_request " + clipId.toStdString() + " " + collection.toStdString()));
        };
        calls.removeRequest = [this](QString clipId, QString collection) {
            return idsOf(toggles.call("remove_request " + clipId.toStdString() + " " + collection.toStdString()));
        };
        store.setLinkCalls(std::move(calls));
        // Collects the gestures the store reports, which lets tests tell a confirmed add from one
        // that failed.
        store.recordTutorialGesture = [this](const QString &gesture) { gestures.append(gesture); };
    }

    void loadAll() { fireAndForget(store.loadAll()); }
    // Queues the reply before loading, so the whole load is over when this returns.
    void loadWith(const char *reply)
    {
        page.queue(jsonObjectOf(reply));
        loadAll();
    }
    void toggle(const char *clip, const char *lane) { fireAndForget(store.toggleRequest(clip, lane)); }

    VirtualClock clock;
    HostScope hostScope;
    // Declared ahead of the store because the store's error classifier is built from it. Tests
    // change it to select the disconnected wording.
    bool connected = true;
    RequestStore store{clock, hostScope, scriptedClassifier(connected)};
    ChangeCounter<RequestStore> changes{store};
    ScriptedCall page;
    ScriptedCall legacy;
    ScriptedCall toggles;
    QStringList gestures;
};

} // namespace

TEST_F(RequestStoreTest, APageFillsBothLanesSorted)
{
    loadWith(kPage);
    EXPECT_TRUE(store.loaded());
    EXPECT_FALSE(store.loading());
    // c is in the pool too, but it is requested and so appears only among the requests. The rest
    // is ordered by title, Alpha before Bravo, not as the page listed it.
    EXPECT_EQ(clipIds(store.mainSongs()), (std::vector<QString>{"a", "b"}));
    // A requested song need not be in the pool; one without a text status carries none.
    EXPECT_EQ(clipIds(store.mainRequests()), (std::vector<QString>{"c", "x"}));
    // This is c: a status of 7 is ignored, but the request itself stays.
    EXPECT_EQ(store.mainRequests()[0].requestStatus(), std::nullopt);
    ASSERT_TRUE(store.mainRequests()[1].requestStatus());
    EXPECT_TRUE(store.mainRequests()[1].requestStatus()->isBlocked());
    EXPECT_TRUE(store.mainSongs()[1].isPlayed());
    // The vocals lane reads no played flags.
    EXPECT_EQ(clipIds(store.vocalSongs()), (std::vector<QString>{"v2", "v1"}));
    // v1 is listed in the page's played_ids for vocals, and the flag is still not set.
    EXPECT_FALSE(store.vocalSongs()[1].isPlayed());
    EXPECT_TRUE(store.mainPoolLoaded());
    // The page does not mention pool_loaded, which counts as loaded, so no re-read is scheduled.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(RequestStoreTest, MalformedPagesFailTheLoad)
{
    struct Case
    {
        const char *name;
        // Either a reply object or a kind of failure, so malformed pages and failed calls can
        // share one table.
        Answer reply;
        bool connected;
        QString error;
    };
    // A reply that cannot be used asks the user to try again, whatever is wrong with it. Failed
    // calls have their own sentences, and the time-out has no advice to retry.
    const Case cases[] = {
        {"neither lane", jsonObjectOf(R"({"status":"success"})"), true, "Couldn't load your requests. Try again."},
        {"clip ids not a list", jsonObjectOf(R"({"status":"success","main":{"clip_ids":"a"}})"), true,
         "Couldn't load your requests. Try again."},
        {"a clip id that is not text", jsonObjectOf(R"({"status":"success","vocals":{"clip_ids":["a",3]}})"), true,
         "Couldn't load your requests. Try again."},
        {"a fulfilled title that is not text",
         jsonObjectOf(R"({"status":"success","main":{"fulfilled":[{"clip_id":"a","title":3}]}})"), true,
         "Couldn't load your requests. Try again."},
        {"a tempo gap that is not a number",
         jsonObjectOf(
             R"({"status":"success","main":{"requests":[{"clip_id":"a","status":"ok","detail":{"tempo_gap":"x"}}]}})"),
         true, "Couldn't load your requests. Try again."},
        {"another refusal", jsonObjectOf(R"({"status":"error","message":"nope"})"), true,
         "Couldn't load your requests. Try again."},
        {"busy", Fail::Busy, true, "Couldn't load your requests because the host is busy. Try again in a moment."},
        {"held", Fail::Held, true, "Still connecting to the host. Try again in a moment."},
        {"not connected", Fail::NotConnected, false, "Not connected to the host. Couldn't load your requests."},
        {"a time-out", Fail::Timeout, true, "Couldn't load your requests."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the error of the previous case and keeps the store in its unloaded state, where
        // failures belong in loadError.
        store.resetForNewHost();
        connected = c.connected;
        page.queue(c.reply);
        loadAll();
        EXPECT_FALSE(store.loaded());
        EXPECT_FALSE(store.loading());
        EXPECT_EQ(store.loadError(), c.error);
        EXPECT_EQ(store.transientError(), std::nullopt);
    }
    // Once loaded, a failed reload goes to the transient error and keeps the lists.
    connected = true;
    loadWith(kPage);
    // The same time-out as in the table, but now with lists on screen, so it is worded as a failed
    // refresh.
    page.queue(Fail::Timeout);
    loadAll();
    EXPECT_EQ(store.transientError(), "Couldn't refresh your requests.");
    EXPECT_EQ(store.loadError(), std::nullopt);
    EXPECT_EQ(store.mainSongs().size(), 2u);
}

TEST_F(RequestStoreTest, OnlyVocalsLeavesMainEmptyAndLoaded)
{
    // A missing main lane is not an error as long as vocals is there. A null pool_loaded is read
    // as loaded, the same as leaving it out.
    loadWith(R"({"status":"success","vocals":{"clip_ids":["v"],"pool_loaded":null}})");
    EXPECT_TRUE(store.mainSongs().empty());
    EXPECT_TRUE(store.mainPoolLoaded());
    EXPECT_TRUE(store.vocalsPoolLoaded());
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(RequestStoreTest, LoadsAskedForDuringALoadMakeExactlyOneMore)
{
    // Nothing is queued, so this load stays open while the next three are asked for.
    loadAll();
    EXPECT_TRUE(store.loading());
    loadAll();
    loadAll();
    loadAll();
    EXPECT_EQ(page.count(), 1u);
    // Finishing the first load starts the one that stands for all three later requests.
    page.answer(jsonObjectOf(kPage));
    EXPECT_EQ(page.count(), 2u);
    page.answer(jsonObjectOf(kPage));
    // The second answer starts nothing more, because no load was asked for while it ran.
    EXPECT_EQ(page.count(), 2u);
    EXPECT_EQ(page.waiting(), 0u);
}

TEST_F(RequestStoreTest, AnUnknownActionFallsBackToTheFourLegacyCalls)
{
    // The refusal is recognised by its message in any letter case and with text after it. Another
    // error message would fail the load instead.
    page.queue(jsonObjectOf(R"({"status":"error","message":"UNKNOWN ACTION: get_request_page_state"})"));
    // Replies are used in the order of the calls: both collections first, then both request lists.
    legacy.queue(jsonObjectOf(R"({"clip_ids":["b","a","gone"],"played_ids":["a"],"pool_loaded":false,
        "clip_directory":{"a":{"title":"Alpha"},"b":{"title":"Bravo"}}})"));
    legacy.queue(jsonObjectOf(R"({"clip_ids":["v"],"played_ids":["v"]})"));
    legacy.queue(jsonObjectOf(R"({"clip_ids":["b","outside"]})"));
    // Null in place of the requested ids is taken as no requests, and the load still succeeds.
    legacy.queue(jsonObjectOf(R"({"clip_ids":null})"));
    loadAll();
    ASSERT_EQ(legacy.count(), 4u);
    EXPECT_EQ(legacy.args(0), "get_collection_state main");
    EXPECT_EQ(legacy.args(1), "get_collection_state vocals");
    EXPECT_EQ(legacy.args(2), "get_requests main");
    EXPECT_EQ(legacy.args(3), "get_requests vocals");
    EXPECT_TRUE(store.loaded());
    // b moves to the requests. The id without a directory entry stays listed, even though it has
    // no title.
    EXPECT_EQ(clipIds(store.mainSongs()), (std::vector<QString>{"a", "gone"}));
    // Requested ids outside the pool are not shown; none carries a status.
    EXPECT_EQ(clipIds(store.mainRequests()), (std::vector<QString>{"b"}));
    EXPECT_EQ(store.mainRequests()[0].requestStatus(), std::nullopt);
    EXPECT_TRUE(store.mainSongs()[0].isPlayed());
    EXPECT_FALSE(store.vocalSongs()[0].isPlayed());
    EXPECT_FALSE(store.mainPoolLoaded());
}

TEST_F(RequestStoreTest, AnUnloadedPoolIsRereadEveryThreeSecondsTwentyTimes)
{
    // With pool_loaded false the load itself succeeds, but the store has to ask again later
    // because the pool may still fill up.
    const char *unloaded = R"({"status":"success","main":{"clip_ids":[],"pool_loaded":false}})";
    page.queue(jsonObjectOf(unloaded));
    loadAll();
    // The first load makes the count 1, so before re-read n it stands at n and afterwards at n +
    // 1. After the twentieth it is 21.
    for (int reread = 1; reread <= 20; ++reread) {
        SCOPED_TRACE(reread);
        page.queue(jsonObjectOf(unloaded));
        // One millisecond short of three seconds nothing may be sent; the step below completes the
        // interval.
        clock.advance(2999ms);
        EXPECT_EQ(page.count(), static_cast<std::size_t>(reread));
        clock.advance(1ms);
        EXPECT_EQ(page.count(), static_cast<std::size_t>(reread + 1));
    }
    EXPECT_EQ(clock.activeTimerCount(), 0);
    // Enough time for twenty more re-reads, which shows that the limit holds and the timer was not
    // merely late.
    clock.advance(60s);
    EXPECT_EQ(page.count(), 21u);
    EXPECT_FALSE(store.mainPoolLoaded());

    // A load that finds both pools loaded starts the count over.
    loadWith(kPage);
    // With the count back at zero, a pool that becomes unloaded later gets its full number of
    // attempts again.
    EXPECT_EQ(store.poolRetryCount(), 0);
}

TEST_F(RequestStoreTest, StatePushesReloadOnlyWhereARequestPageShows)
{
    store.onRequestStateChanged(); // nothing loaded yet: ignored
    EXPECT_EQ(page.count(), 0u);
    loadWith(kPage);

    // With no page showing, the pushes are only remembered. Two of them lead to a single reload
    // once a surface attaches.
    store.onRequestStateChanged();
    store.onRequestStateChanged();
    EXPECT_EQ(page.count(), 1u);
    // Queued before the surface attaches, so the delayed reload finds its answer ready.
    page.queue(jsonObjectOf(kPage));
    store.attachSurface();
    EXPECT_EQ(page.count(), 1u); // at the end of this turn of the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(page.count(), 2u);
    QCoreApplication::processEvents();
    // A further turn of the event loop sends nothing, so the remembered push has been used up.
    EXPECT_EQ(page.count(), 2u);

    page.queue(jsonObjectOf(kPage));
    store.onRequestStateChanged(); // visible now: at once
    EXPECT_EQ(page.count(), 3u);

    store.detachSurface();
    // An extra detach must not push the count below zero, or the next attach would not make the
    // page visible.
    store.detachSurface(); // never below zero
    store.onRequestStateChanged();
    EXPECT_EQ(page.count(), 3u);
}

TEST_F(RequestStoreTest, ARefusedAddMovesTheSongBack)
{
    loadWith(kPage);
    // With the refusal already queued, the song moves to the requests and back within the toggle
    // call.
    toggles.queue(Fail::Refused);
    toggle("a", "main");
    ASSERT_EQ(toggles.count(), 1u);
    EXPECT_EQ(toggles.args(0), "add_request a main");
    EXPECT_EQ(clipIds(store.mainSongs()), (std::vector<QString>{"a", "b"}));
    EXPECT_EQ(clipIds(store.mainRequests()), (std::vector<QString>{"c", "x"}));
    // The sentence uses the song's title, not its id.
    EXPECT_EQ(store.transientError(), "Couldn't add \"Alpha\". Try again.");
    // The gesture is recorded only after the host has accepted the add.
    EXPECT_TRUE(gestures.isEmpty());

    store.clearTransientError();
    changes.take();
    store.clearTransientError();
    EXPECT_EQ(changes.take(), 0);
}

TEST_F(RequestStoreTest, TogglesMoveSongsAndRecordTheGesture)
{
    loadWith(kPage);
    toggle("a", "main");
    // No answer has come yet, so this is the store's own early move, already sorted in by title.
    EXPECT_EQ(clipIds(store.mainRequests()), (std::vector<QString>{"a", "c", "x"}));
    toggles.answer(jsonObjectOf(R"({"status":"success","clip_ids":["a"]})"));
    EXPECT_EQ(gestures, QStringList{"request_toggle"});

    toggles.queue(jsonObjectOf(R"({"status":"success","clip_ids":[]})"));
    toggle("v1", "vocals");
    // The reply's clip_ids list is empty, yet v1 remains requested: success confirms the local
    // move, and the returned list does not replace it.
    EXPECT_EQ(clipIds(store.vocalRequests()), (std::vector<QString>{"v1"}));
    toggles.queue(jsonObjectOf(R"({"status":"success","clip_ids":[]})"));
    toggle("v1", "vocals");
    // The store decides between add and remove by where the song is now. This is the third call,
    // after the adds of a and v1.
    EXPECT_EQ(toggles.args(2), "remove_request v1 vocals");
    EXPECT_TRUE(store.vocalRequests().empty());
    // Two gestures for three successful toggles, because the remove does not record one.
    EXPECT_EQ(gestures.size(), 2);

    // A song in neither list sends nothing.
    toggle("nowhere", "main");
    EXPECT_EQ(toggles.count(), 3u);

    // A refused remove, while not connected, moves it back with the disconnected text.
    connected = false;
    toggles.queue(Fail::NotConnected);
    toggle("x", "main");
    // x returns to its sorted place, and a is still there from the add confirmed earlier.
    EXPECT_EQ(clipIds(store.mainRequests()), (std::vector<QString>{"a", "c", "x"}));
    EXPECT_EQ(store.transientError(), "Not connected to the host. Couldn't remove \"Xray\".");
}

TEST_F(RequestStoreTest, AnUnconfirmedToggleKeepsTheMoveAndReloads)
{
    loadWith(kPage);
    // After a time-out the host may or may not have taken the request, so the store keeps the move
    // and asks for the page to find out. No page reply is queued, so the lists here are still the
    // local ones.
    toggles.queue(Fail::Timeout);
    toggle("b", "main");
    EXPECT_EQ(clipIds(store.mainRequests()), (std::vector<QString>{"b", "c", "x"}));
    EXPECT_EQ(store.transientError(), "No reply from the host about \"Bravo\". Checking again…");
    EXPECT_EQ(page.count(), 2u);
}

TEST_F(RequestStoreTest, ARefusalAfterAReloadLeavesTheNewListsAlone)
{
    loadWith(kPage);
    toggle("a", "main");
    // This page replaces the lists while the add is still unanswered, and it already shows a as
    // requested by the host.
    loadWith(R"({"status":"success","main":{"clip_ids":["a","b"],"requests":[{"clip_id":"a","status":"ok"}]}})");
    toggles.answer(Fail::Refused);
    EXPECT_EQ(clipIds(store.mainRequests()), (std::vector<QString>{"a"}));
    // Undoing the move now would put a back among the songs and contradict the newer page.
    EXPECT_EQ(clipIds(store.mainSongs()), (std::vector<QString>{"b"}));
}

TEST_F(RequestStoreTest, AHostChangeDuringALoadDropsItsAnswer)
{
    loadAll();
    EXPECT_TRUE(store.loading());
    // Clearing resets the store immediately, so loading ends without waiting for the open call.
    hostScope.clear(QStringLiteral("test"), {&store});
    EXPECT_FALSE(store.loading());
    changes.take();
    page.answer(jsonObjectOf(kPage));
    EXPECT_FALSE(store.loaded());
    EXPECT_TRUE(store.mainSongs().empty());
    // The old host's answer must not even notify, since nothing visible has changed.
    EXPECT_EQ(changes.take(), 0);

    // The same for a failure, and for the legacy load halfway.
    loadAll();
    hostScope.clear(QStringLiteral("test"), {&store});
    page.answer(Fail::Timeout);
    EXPECT_EQ(store.loadError(), std::nullopt);

    page.queue(jsonObjectOf(R"({"status":"error","message":"unknown action"})"));
    loadAll();
    // Answers only the first of the four older calls, so the host changes while the second is
    // open.
    legacy.answer(jsonObjectOf(R"({"clip_ids":["a"]})"));
    hostScope.clear(QStringLiteral("test"), {&store});
    EXPECT_EQ(legacy.waiting(), 1u);
    legacy.answer(jsonObjectOf(R"({"clip_ids":["v"]})"));
    // The abandoned load stops here. The two get_requests calls that would follow are not sent to
    // the new host.
    EXPECT_EQ(legacy.count(), 2u);
    EXPECT_FALSE(store.loaded());
}

TEST_F(RequestStoreTest, ResetEmptiesEverythingAndFulfilledEventsAreKeyedByLaneAndClip)
{
    // An unloaded pool leaves a timer pending, which gives the reset below something to cancel.
    loadWith(R"({"status":"success","main":{"clip_ids":[],"pool_loaded":false}})");
    store.recordFulfilledEvent("main", "a", 12.5);
    // A second event for the same lane and clip replaces the first, even though it has no time.
    // The vocals event has its own key, so two remain.
    store.recordFulfilledEvent("main", "a", std::nullopt);
    store.recordFulfilledEvent("vocals", "a", 1.0);
    ASSERT_EQ(store.fulfilledEvents().size(), 2u);
    EXPECT_EQ(store.fulfilledEvents().at("main:a").fulfilledAt, std::nullopt);

    store.resetForNewHost();
    EXPECT_FALSE(store.loaded());
    // The flag returns to its starting value of true, so an empty store does not look as if it
    // were waiting for a pool.
    EXPECT_TRUE(store.mainPoolLoaded());
    EXPECT_TRUE(store.fulfilledEvents().empty());
    EXPECT_EQ(clock.activeTimerCount(), 0);
    EXPECT_EQ(store.poolRetryCount(), 0);

    // A pending pool re-read does nothing once the store is disposed.
    loadWith(R"({"status":"success","main":{"clip_ids":[],"pool_loaded":false}})");
    store.dispose();
    // Well past the three-second interval. The count below stays at the two loads made in this
    // test.
    clock.advance(10s);
    EXPECT_EQ(page.count(), 2u);
}

TEST(RequestBadgeCopy, OneTableForEveryStatus)
{
    // The second badge field is true for the blocked rows and false for the others. It depends on
    // the status word, since out_of_rotation appears with both values and a different text each
    // time.
    struct Case
    {
        const char *name;
        const char *status;
        std::optional<RequestBadgeCopy> badge;
    };
    // In the row with two reasons, off_theme decides the text and not hidden. Progress is shown
    // only when the total is above zero: 3 of 5 gives numbers, while 3 of 0 gives the plain
    // sentence.
    const Case cases[] = {
        {"blocked out of rotation", R"({"status":"blocked","reasons":["out_of_rotation"]})",
         RequestBadgeCopy{"Playlist not in use", true}},
        {"blocked off theme", R"({"status":"blocked","reasons":["off_theme","hidden"]})",
         RequestBadgeCopy{"Doesn't fit the theme", true}},
        {"blocked hidden", R"({"status":"blocked","reasons":["hidden"]})", RequestBadgeCopy{"Hidden from mixes", true}},
        {"blocked not loadable", R"({"status":"blocked","reasons":["not_loadable"]})",
         RequestBadgeCopy{"Can't play", true}},
        {"blocked by the filter", R"({"status":"blocked","reasons":["content_filter"]})",
         RequestBadgeCopy{"Blocked by content filter", true}},
        {"blocked for another reason", R"({"status":"blocked","reasons":["mystery"]})",
         RequestBadgeCopy{"May not play", true}},
        {"blocked without a reason", R"({"status":"blocked"})", RequestBadgeCopy{"May not play", true}},
        {"unchecked", R"({"status":"queued","reasons":["content_unchecked"]})",
         RequestBadgeCopy{"Content unchecked", false}},
        {"preparing", R"({"status":"queued","reasons":["still_preparing"]})",
         RequestBadgeCopy{"Plays without mashups", false}},
        {"played", R"({"status":"queued","reasons":["already_played_main"]})", RequestBadgeCopy{"Will replay", false}},
        {"out of rotation, unblocked", R"({"status":"queued","reasons":["out_of_rotation"]})",
         RequestBadgeCopy{"Might still play", false}},
        {"tempo", R"({"status":"queued","reasons":["tempo_out_of_reach"]})",
         RequestBadgeCopy{"Needs a closer tempo", false}},
        {"playing with progress",
         R"({"status":"playing","reasons":["playing"],"detail":{"segments_used":3,"segments_total":5}})",
         RequestBadgeCopy{"Playing (3 of 5 sections used)", false}},
        {"playing with total zero",
         R"({"status":"playing","reasons":["playing"],"detail":{"segments_used":3,"segments_total":0}})",
         RequestBadgeCopy{"Playing now", false}},
        {"playing without progress", R"({"status":"playing","reasons":["playing"]})",
         RequestBadgeCopy{"Playing now", false}},
        {"nothing to say", R"({"status":"queued","reasons":["fine"]})", std::nullopt},
        {"no reason", R"({"status":"queued"})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = RequestStatus::fromJson(jsonObjectOf(c.status));
        // Stops the test when a status cannot be read, because the next line dereferences it.
        ASSERT_TRUE(status);
        EXPECT_EQ(requestBadgeCopy(*status), c.badge);
    }
}

TEST_F(RequestStoreTest, AToggleAnsweredAfterAHostChangeLeavesNoTrace)
{
    loadWith(kPage);
    toggle("a", "main");
    hostScope.clear(QStringLiteral("test"), {&store});
    changes.take();
    // The toggle belongs to the previous host, so its failure must neither restore the song into
    // the emptied lists nor show an error.
    toggles.answer(Fail::Busy);
    EXPECT_EQ(store.transientError(), std::nullopt);
    EXPECT_TRUE(store.mainSongs().empty());
    EXPECT_EQ(changes.take(), 0);

    // On the same host a busy refusal moves the song back with the busy sentence.
    loadWith(kPage);
    toggles.queue(Fail::Busy);
    toggle("a", "main");
    // Busy means that the host did not take the request, so the move is undone as for a refusal,
    // unlike after a time-out.
    EXPECT_EQ(clipIds(store.mainSongs()), (std::vector<QString>{"a", "b"}));
    EXPECT_EQ(store.transientError(), "Couldn't add \"Alpha\" because the host is busy. Try again in a moment.");
}
