/*
 * Checks the store that holds the playlists, the main and vocals selections (the lanes) and the
 * state of a rebuild on each. Its state arrives by several routes: replies to its own requests,
 * pushes from the host, and polled status, which may be older than either. The tests feed these in
 * by hand through a fake engine and a virtual clock, then check which source wins. A rebuild's id
 * and epoch decide whether news about it is current. Nothing is answered by itself, so a test has
 * to answer a pending request before it waits for its task.
 */
#include "state/library/playlist_store.h"

#include "kit/preferences.h"
#include "models/mix/mix_status_records.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Thrown in place of a real time-out; the fixture's classifier turns it into
// FailureCause::NotConfirmed.
struct Timeout : std::runtime_error
{
    Timeout()
        : std::runtime_error("timed out")
    {}
};
// The classifier turns this into FailureCause::Busy, meaning the host did not take the request.
struct Busy : std::runtime_error
{
    Busy()
        : std::runtime_error("busy")
    {}
};

// The store is declared last because it is built from the members above it and has to be destroyed
// before them.
struct PlaylistFixture : ::testing::Test
{
    AppLogCapture log;
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("p.ini"))};
    VirtualClock clock;
    HostScope scope;
    FakeEngineCalls engine;
    std::vector<std::chrono::milliseconds> timeouts;
    PlaylistStore store{scope, clock,
                        PlaylistEngineCalls{[this](json::object r, std::chrono::milliseconds t) {
                                                timeouts.push_back(t);
                                                return engine.call(std::move(r));
                                            },
                                            [](const std::exception_ptr &e) {
                                                // An exception_ptr doesn't reveal its type, so it is
                                                // thrown again and sorted by the catch clauses;
                                                // whatever matches neither type is Unexplained.
                                                try {
                                                    std::rethrow_exception(e);
                                                } catch (const Timeout &) {
                                                    return FailureCause::NotConfirmed;
                                                } catch (const Busy &) {
                                                    return FailureCause::Busy;
                                                } catch (...) {
                                                    return FailureCause::Unexplained;
                                                }
                                            }},
                        &preferences};

    // Both lanes start on "Road". The list has a playlist of each origin used here, and "Loose",
    // which has none.
    void hydrate()
    {
        store.applyHydration({"Road"}, {"Road"},
                             {{"Road", "user"},
                              {"Demo A", "demo"},
                              {"Demo B", "demo"},
                              {"collection--summer_hits_Vocals", "collection"},
                              {"House", "operator"},
                              {"Loose", std::nullopt}},
                             {});
    }

    std::vector<std::string> actions() const
    {
        std::vector<std::string> out;
        for (const auto &c : engine.calls)
            out.push_back(std::string(c->request.at("action").as_string()));
        return out;
    }

    json::object pushOf(const char *text) { return objectOf(text); }
};

} // namespace

TEST_F(PlaylistFixture, SetPlaylistsOutcomes)
{
    struct Case
    {
        const char *name;
        QStringList names;
        const char *reply; // nullptr: the call fails with `failure`
        std::exception_ptr failure;
        bool result;
        // Whether a request goes out at all; some selections are settled inside the store.
        bool sent;
        bool rebuilding;
        std::optional<QString> rebuildId;
        QStringList lane;
        // nullopt means that no failure was recorded.
        std::optional<QString> actionFailure;
    };
    // A lane takes the new names at once only if the host says applied. With applied false or
    // accepted, it stays on "Road" and is marked as rebuilding until later news. A time-out is
    // marked too, because the host may have started, while a busy host did not. Demo playlists
    // can't be mixed with the host's, so "Demo A" with "Road" is turned down before anything is
    // sent.
    const Case cases[] = {
        {"mixed", {"Demo A", "Road"}, nullptr, {}, false, false, false, std::nullopt, {"Road"}, QString()},
        {"applied",
         {"Road", "House"},
         R"({"status":"success","applied":true,"clip_count":9})",
         {},
         true,
         true,
         false,
         std::nullopt,
         {"Road", "House"},
         std::nullopt},
        {"applied false",
         {"House"},
         R"({"status":"success","applied":false,"rebuild_id":"r1"})",
         {},
         true,
         true,
         true,
         "r1",
         {"Road"},
         std::nullopt},
        {"accepted",
         {"House"},
         R"({"status":"success","accepted":true})",
         {},
         true,
         true,
         true,
         std::nullopt,
         {"Road"},
         std::nullopt},
        {"refused",
         {"House"},
         R"({"status":"error","code":"nope"})",
         {},
         false,
         true,
         false,
         std::nullopt,
         {"Road"},
         "Try again."},
        {"a time-out infers a rebuild",
         {"House"},
         nullptr,
         std::make_exception_ptr(Timeout()),
         false,
         true,
         true,
         std::nullopt,
         {"Road"},
         "No reply from the host. Check whether it worked before you try again."},
        {"busy does not",
         {"House"},
         nullptr,
         std::make_exception_ptr(Busy()),
         false,
         true,
         false,
         std::nullopt,
         {"Road"},
         "The host is busy. Try again in a moment."},
        // Last: a demo selection outlives the resets between cases.
        {"demo only",
         {"Demo A", "Demo B"},
         nullptr,
         {},
         true,
         false,
         false,
         std::nullopt,
         {"Demo A", "Demo B"},
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the reset ends a rebuild left by the case before, hydrating puts both
        // lanes back on "Road", and clearing the calls makes the count below this case's own.
        store.resetForNewHost();
        store.clearActionFailure();
        hydrate();
        engine.calls.clear();
        auto task = store.setPlaylists(c.names, "main");
        // Checked before waiting, so the request has to go out as soon as the task starts.
        EXPECT_EQ(engine.count(), c.sent ? 1u : 0u);
        if (c.sent) {
            // Compared as text, which pins the order of the keys as well as their values.
            EXPECT_EQ(encodeJson(engine.last().request),
                      R"({"action":"set_playlists","playlist_names":)"
                          + encodeJson(json::value_from(std::vector<std::string>([&] {
                                std::vector<std::string> v;
                                for (const QString &n : c.names)
                                    v.push_back(n.toStdString());
                                return v;
                            }())))
                          + R"(,"collection":"main"})");
            // `timeouts` keeps growing over the cases, so its last entry is the one for this call.
            EXPECT_EQ(timeouts.back(), 120s);
            if (c.reply)
                engine.last().answer(objectOf(c.reply));
            else
                engine.last().fail(c.failure);
        }
        EXPECT_EQ(QCoro::waitFor(std::move(task)), c.result);
        EXPECT_EQ(store.isRebuilding("main"), c.rebuilding);
        EXPECT_EQ(store.rebuildIdFor("main"), c.rebuildId);
        EXPECT_EQ(store.mainSelection(), c.lane);
        EXPECT_EQ(store.lastActionFailure(), c.actionFailure);
    }
}

TEST_F(PlaylistFixture, NamesCountsAndOrigins)
{
    hydrate();
    store.setClipCounts({{"Road", 10}, {"House", 5}});
    // The name is built from the id: the "collection--" prefix goes, underscores become spaces,
    // words get capitals, and the "_Vocals" ending becomes a suffix.
    EXPECT_EQ(store.displayName("collection--summer_hits_Vocals"), "Summer Hits · Vocals");
    EXPECT_EQ(store.displayName("Demo A"), "Demo A · ");
    EXPECT_EQ(store.displayName("Road"), "Road");
    // User and collection playlists can be changed. Operator and demo ones can't, and neither can
    // one whose origin is unknown.
    EXPECT_TRUE(store.isMutable("Road"));
    EXPECT_TRUE(store.isMutable("collection--summer_hits_Vocals"));
    EXPECT_FALSE(store.isMutable("House"));
    EXPECT_FALSE(store.isMutable("Demo A"));
    EXPECT_FALSE(store.isMutable("Loose"));
    // 10 + 5 = 15. "Loose" has no count, so a sum with it would be too low and the result is
    // nullopt instead; an empty selection has no count either.
    EXPECT_EQ(store.selectionClipCount({"Road", "House"}), 15);
    EXPECT_EQ(store.selectionClipCount({"Road", "Loose"}), std::nullopt);
    EXPECT_EQ(store.selectionClipCount({}), std::nullopt);
    EXPECT_TRUE(store.vocalsFollowMain());

    // Hyphens turn into spaces too, and "_Default" is shown as "Main songs". For "collection--x"
    // the given "night_drive" replaces the name from the id, and the missing and blank values add
    // no suffix.
    store.applyHydration({}, {}, {{"collection--deep-cuts_Default", "collection"}, {"collection--x", "collection"}},
                         {{"collection--x", {QStringLiteral("night_drive"), std::nullopt, QStringLiteral("  ")}}});
    EXPECT_EQ(store.displayName("collection--deep-cuts_Default"), "Deep Cuts · Main songs");
    EXPECT_EQ(store.displayName("collection--x"), "Night Drive");
}

TEST_F(PlaylistFixture, PoolChangedPhases)
{
    hydrate();
    auto task = store.setPlaylists({"House"}, "main");
    // Starts rebuild r1 with the lane still on "Road"; the pushes below are judged against that
    // id.
    engine.last().answer(objectOf(R"({"status":"success","applied":false,"rebuild_id":"r1"})"));
    EXPECT_EQ(store.rebuildLabelFor("main"), "Switching the main songs to \"House\"…");

    // Another id on a later phase is stale.
    store.applyPoolChanged(
        pushOf(R"({"collection":"main","phase":"swapped","rebuild_id":"r0","playlist_names":["X"]})"));
    EXPECT_EQ(store.mainSelection(), QStringList{"Road"});
    EXPECT_TRUE(store.isRebuilding("main"));

    // A newer rebuild supersedes the one in flight and targets the push's names.
    store.applyPoolChanged(
        pushOf(R"({"collection":"main","phase":"rebuilding","rebuild_id":"r2","playlist_names":["House","Road"]})"));
    EXPECT_EQ(store.rebuildIdFor("main"), "r2");
    EXPECT_EQ(store.rebuildLabelFor("main"), "Switching the main songs to 2 playlists…");

    // Swapped while a readmit is owed (the mix runs): still rebuilding, lane adopted.
    store.setMixRunningCallback([] { return true; });
    // The 3 among the names isn't a string and is left out, so the lane becomes "House" and
    // "Road".
    store.applyPoolChanged(pushOf(
        R"({"collection":"main","phase":"swapped","rebuild_id":"r2","playlist_names":["House","Road",3],"new_count":40})"));
    EXPECT_EQ(store.mainSelection(), (QStringList{"House", "Road"}));
    EXPECT_EQ(store.mainCount(), 40);
    EXPECT_TRUE(store.isRebuilding("main"));
    EXPECT_FALSE(store.vocalsLaneMatchesMain());

    store.applyPoolChanged(
        pushOf(R"({"collection":"main","phase":"admitted","rebuild_id":"r2","readmit":{"admitted":3}})"));
    EXPECT_FALSE(store.isRebuilding("main"));
    EXPECT_EQ(store.readmitLine(), 3);
    // The line stays up for 8000 ms: it is still there at 7999 and gone one millisecond later.
    clock.advance(7999ms);
    EXPECT_EQ(store.readmitLine(), 3);
    clock.advance(1ms);
    EXPECT_EQ(store.readmitLine(), std::nullopt);

    // A negative number is raised to 0, so the line can't show fewer than no songs.
    store.applyPoolChanged(pushOf(R"({"collection":"vocals","phase":"admitted","readmit":{"admitted":-2}})"));
    EXPECT_EQ(store.readmitLine(), 0);

    // Failed: "Try again.", the rebuild ends and both lanes are read again.
    store.applyPoolChanged(pushOf(R"({"collection":"vocals","phase":"rebuilding","rebuild_id":"v1"})"));
    const auto before = engine.count();
    store.applyPoolChanged(pushOf(R"({"collection":"vocals","phase":"failed","rebuild_id":"v1","message":"disk"})"));
    EXPECT_FALSE(store.isRebuilding("vocals"));
    EXPECT_EQ(store.lastActionFailure(), "Try again.");
    // The lanes are read one after the other: the vocals request goes out once the main one is
    // answered. That is why engine.last() can be used for both, with "A" for main and "B" for
    // vocals.
    ASSERT_EQ(engine.count(), before + 1);
    engine.last().answer(objectOf(R"({"playlist_names":["A"]})"));
    ASSERT_EQ(engine.count(), before + 2);
    engine.last().answer(objectOf(R"({"playlist_names":["B"]})"));
    EXPECT_EQ(store.mainSelection(), QStringList{"A"});
    EXPECT_EQ(store.vocalsSelection(), QStringList{"B"});

    // Superseded ends without adopting; a plain push adopts.
    store.applyPoolChanged(pushOf(R"({"collection":"main","phase":"rebuilding","rebuild_id":"m9"})"));
    store.applyPoolChanged(
        pushOf(R"({"collection":"main","phase":"superseded","rebuild_id":"m9","playlist_names":["Z"]})"));
    EXPECT_FALSE(store.isRebuilding("main"));
    EXPECT_EQ(store.mainSelection(), QStringList{"A"});
    store.applyPoolChanged(pushOf(R"({"collection":"main","playlist_names":["Q"]})"));
    EXPECT_EQ(store.mainSelection(), QStringList{"Q"});
}

TEST_F(PlaylistFixture, PollGuardBeforeAndAfterABegin)
{
    hydrate();
    // Taken before the rebuild begins, as a poll would do when it is sent.
    const std::int64_t before = store.rebuildEpoch();
    store.applyPoolChanged(
        pushOf(R"({"collection":"main","phase":"rebuilding","rebuild_id":"r1","playlist_names":["New"]})"));
    PoolCollectionStatus idle;
    // An idle status that already has the new names looks like a finished rebuild, so the epoch
    // and the id have to tell whether it can be believed.
    idle.playlistNames = QStringList{"New"};
    PoolCollectionStatus vocals;
    vocals.playlistNames = QStringList{"Road"};

    store.reconcileFromServer(before, idle, vocals); // asked before the begin
    EXPECT_TRUE(store.isRebuilding("main"));

    PoolCollectionStatus sameId = idle;
    sameId.rebuildId = QStringLiteral("r1");
    store.reconcileFromServer(store.rebuildEpoch(), sameId, vocals); // still naming the rebuild in flight
    EXPECT_TRUE(store.isRebuilding("main"));

    // Asked after the begin and naming no rebuild, so it is believed: the rebuild ends and the
    // lane takes the polled names.
    store.reconcileFromServer(store.rebuildEpoch(), idle, vocals);
    EXPECT_FALSE(store.isRebuilding("main"));
    EXPECT_EQ(store.mainSelection(), QStringList{"New"});

    PoolCollectionStatus building;
    building.rebuilding = true;
    // A poll can also start a rebuild whose push was missed. It may come without an id, and a
    // later poll then fills it in.
    store.reconcileFromServer(std::nullopt, building, vocals);
    EXPECT_TRUE(store.isRebuilding("main"));
    EXPECT_EQ(store.rebuildIdFor("main"), std::nullopt);
    building.rebuildId = QStringLiteral("r7");
    store.reconcileFromServer(std::nullopt, building, vocals);
    EXPECT_EQ(store.rebuildIdFor("main"), "r7");
}

TEST_F(PlaylistFixture, PoolRebuildLabels)
{
    // An empty list means everything, while nullopt means the names aren't known and are left out.
    // One name is quoted, more are counted, and an unknown lane gets the wording of the main
    // songs.
    EXPECT_EQ(poolRebuildLabel("vocals", QStringList{}), "Switching the vocals to Everything…");
    EXPECT_EQ(poolRebuildLabel("main", QStringList{"a", "b"}), "Switching the main songs to 2 playlists…");
    EXPECT_EQ(poolRebuildLabel("other", std::nullopt), "Switching the main songs…");
    EXPECT_EQ(poolRebuildLabel("vocals", QStringList{"Road"}), "Switching the vocals to \"Road\"…");
}

TEST_F(PlaylistFixture, LoadAllEditsAndReset)
{
    auto load = store.loadAll();
    EXPECT_TRUE(store.loading());
    ASSERT_EQ(actions(), (std::vector<std::string>{"get_playlist_clip_counts", "list_playlists"}));
    // Answers the list first. The two lane reads follow one by one, main and then vocals, and the
    // store counts as loaded although the clip counts are still pending.
    engine.calls[1]->answer(objectOf(R"({"playlists":[{"name":"Road","origin":"user"},{"name":"collection--a_Vocals",
        "origin":"collection","display_name":"Alpha"}]})"));
    engine.last().answer(objectOf(R"({"playlist_names":["Road"]})"));
    engine.last().answer(objectOf(R"({"playlist_names":[]})"));
    EXPECT_TRUE(store.loaded());
    // The lanes differ, "Road" against an empty selection, so the vocals don't follow.
    EXPECT_FALSE(store.vocalsFollowMain());
    // The display name "Alpha" replaces the part taken from the id, but the suffix still comes
    // from "_Vocals".
    EXPECT_EQ(store.displayName("collection--a_Vocals"), "Alpha · Vocals");

    engine.calls.clear();
    auto rename = store.renamePlaylist("Road", "Road 2");
    EXPECT_EQ(encodeJson(engine.last().request),
              R"({"action":"rename_user_playlist","name":"Road","new_name":"Road 2"})");
    engine.last().answer(objectOf(R"({"status":"error","code":"name_taken"})"));
    EXPECT_FALSE(QCoro::waitFor(std::move(rename)));
    EXPECT_EQ(store.lastError(), "That name is already used. Pick another name.");
    EXPECT_EQ(engine.count(), 1u); // no reload

    auto members = store.loadMembers("Road");
    engine.last().answer(objectOf(R"({"status":"success","clip_ids":["a","b"]})"));
    EXPECT_EQ(QCoro::waitFor(std::move(members)), (QStringList{"a", "b"}));
    const auto calls = engine.count();
    // The second read is served from the cache, so it finishes with no answer given and the number
    // of calls stays the same.
    EXPECT_EQ(QCoro::waitFor(store.loadMembers("Road")), (QStringList{"a", "b"}));
    EXPECT_EQ(engine.count(), calls);

    // A demo-sourced main lane survives a reset; the vocals lane from the host does not.
    store.applyHydration({"Road"}, {"Road"}, {{"Demo A", "demo"}, {"Road", "user"}}, {});
    // A selection of demo playlists needs no request, so the task can be waited for directly.
    EXPECT_TRUE(QCoro::waitFor(store.setPlaylists({"Demo A"}, "main")));
    store.resetForNewHost();
    EXPECT_EQ(store.mainSelection(), QStringList{"Demo A"});
    EXPECT_TRUE(store.vocalsSelection().isEmpty());
    EXPECT_TRUE(store.mainPlaysPhoneDemoLibrary());
    // Cached members belong to the old host and go with the reset.
    EXPECT_FALSE(store.cachedMembers("Road"));
}

TEST_F(PlaylistFixture, FollowPreferencePersists)
{
    hydrate();
    // Giving the vocals their own selection ends following, and that choice is saved.
    auto vocals = store.setVocalsSelection({"House"});
    engine.last().answer(objectOf(R"({"status":"success","applied":true})"));
    EXPECT_TRUE(QCoro::waitFor(std::move(vocals)));
    EXPECT_FALSE(store.vocalsFollowMain());
    EXPECT_EQ(preferences.getBool(PlaylistStore::kFollowKey), false);

    // This store has no engine calls, so what it knows about following can only come from the
    // shared preferences.
    PlaylistStore again(scope, clock, {}, &preferences);
    again.restoreSourcePrefs();
    EXPECT_FALSE(again.vocalsFollowMain());
}
