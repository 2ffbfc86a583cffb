// The stand-in engine as one world: one mix behind every mix verb, one library behind every count,
// and what it holds read back after a restart.
#include "engine_standin_fixture.h"
#include "standin_library.h"
#include "standin_state_store.h"
#include "standin_world.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class WorldTest : public EngineStandinTest
{
protected:
    void SetUp() override
    {
        EngineStandinTest::SetUp();
        connectSocket();
    }

    /// The pushes of `event` received so far.
    std::vector<json::object> pushes(const std::string &event) const
    {
        // Frames are copied in the order inbox holds them, so back() is the latest push and a
        // growing size means a new one.
        std::vector<json::object> out;
        for (const auto &frame : inbox)
            if (jsonString(frame, "event") == event)
                out.push_back(frame);
        return out;
    }

    std::vector<std::string> mixNames()
    {
        std::vector<std::string> names;
        const json::object listed = ask("list_mixes");
        for (const json::value &row : *jsonArray(listed, "mixes"))
            names.emplace_back(*jsonString(row.as_object(), "name"));
        return names;
    }

    static std::vector<std::string> texts(const json::value &list)
    {
        std::vector<std::string> out;
        for (const json::value &v : list.as_array())
            out.emplace_back(v.as_string());
        return out;
    }

    /// The main song of the mix's first section, as the engine's content says.
    std::string openingSong()
    {
        // The inner object is copied, so it outlives the answer from ask. front() needs a mix with
        // at least one segment.
        const json::object content = *jsonObject(ask("get_mix_content"), "mix_content");
        return std::string(*jsonString(jsonArray(content, "segments")->front().as_object(), "instrumental_clip_id"));
    }
};

} // namespace

// Rows run in order against one engine: each starts from the mix the row before left open, and the
// lane check at the end reads what the third row set. The fourth row, for example, keeps the name
// that the third one created, so moving or dropping a row changes what later ones start from.
TEST_F(WorldTest, EveryMixVerbChangesTheOneMixAndEveryClientHearsOfIt)
{
    struct Row
    {
        const char *name;
        const char *action;
        json::object fields;
        /// The mix open afterwards; empty: the one open before.
        std::string opened;
        /// Whether the answer names the mix it kept.
        bool keepsPrevious;
        /// The song the mix opens with afterwards; empty: not checked.
        std::string opensWith;
    };
    // A star stands for a name the engine makes up, which the loop takes from the answer. The
    // rebuild from other playlists must create a mix and name the previous one; the seeded rebuild
    // must stay in the open mix.
    const Row rows[] = {
        {"a saved mix opened", "load_mix", {{"name", "Friday"}}, "Friday", false, ""},
        {"a new mix by name", "new_mix", {{"name", "Sunday"}}, "Sunday", false, ""},
        {"a new mix from other playlists while one plays",
         "rebuild_mix",
         {{"main_playlists", json::array{"Voices"}}, {"vocal_playlists", json::array{"Voices"}}},
         "*",
         true,
         ""},
        {"the open mix rebuilt from a chosen song",
         "rebuild_mix_with_seed",
         {{"seed_clip_id", "clip-23"}, {"main_playlists", json::array{}}, {"vocal_playlists", json::array{}}},
         "",
         false,
         "clip-23"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The mix plays well past its start.
        ask("transport_seek_downbeat", json::object{{"downbeat", 12.5}});
        // Playing from 12.5 gives the later checks their meaning: a mix that is stopped at 0.0
        // afterwards got there through the verb.
        ask("transport_play");
        const std::string before(*jsonString(ask("get_mix_status"), "mix_name"));
        // Counted before the verb is sent, so that the wait below can tell a new push from an old
        // one. The seeded rebuild keeps the mix name, so an earlier push could otherwise satisfy
        // the wait.
        const std::size_t views = pushes("mix_view_updated").size();

        const json::object answer = ask(row.action, row.fields);
        ASSERT_EQ(jsonString(answer, "status"), "success") << encodeJson(answer);
        std::string expected = row.opened.empty() ? before : row.opened;
        // A made-up name cannot be known beforehand, so it is checked for what must hold. From
        // here on expected is a real name, to which the push, the status and the list are held.
        if (expected == "*") {
            expected = std::string(*jsonString(answer, "mix_name"));
            EXPECT_NE(expected, before);
            EXPECT_NE(expected.find("Voices"), std::string::npos) << "named after its playlist: " << expected;
        }
        EXPECT_EQ(jsonString(answer, "mix_name"), expected);
        EXPECT_EQ(jsonBool(answer, "created_new_mix") == true, row.keepsPrevious);
        if (row.keepsPrevious) {
            EXPECT_EQ(jsonString(answer, "previous_name"), before);
        }

        // Every client hears of it, and every read names it.
        ASSERT_TRUE(waitUntil([&] {
            const auto views_ = pushes("mix_view_updated");
            return views_.size() > views
                   && jsonString(*jsonObject(views_.back(), "mix_content"), "mix_name") == expected;
        }));
        const json::object status = ask("get_mix_status");
        EXPECT_EQ(jsonString(status, "mix_name"), expected);
        EXPECT_EQ(jsonBool(*jsonObject(status, "playback"), "is_playing"), false);
        EXPECT_DOUBLE_EQ(*jsonNumber(*jsonObject(status, "playback"), "playhead_downbeat"), 0.0)
            << "it waits at its start";
        const auto names = mixNames();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), expected) << "listed first, as the mix used last";
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count(before), 1u) << before << " stays available";
        if (!row.opensWith.empty()) {
            EXPECT_EQ(openingSong(), row.opensWith);
        }
    }

    // A rebuild's lanes stay as it set them; empty lists left them alone.
    const json::object status = ask("get_mix_status");
    EXPECT_EQ(texts(jsonObject(status, "collections")->at("main").at("playlists")), std::vector<std::string>{"Voices"});
    EXPECT_EQ(texts(jsonObject(status, "pool")->at("vocals").at("playlist_names")),
              std::vector<std::string>{"Voices"});

    const json::object unknown = ask("rebuild_mix_with_seed", json::object{{"seed_clip_id", "clip-99"}});
    EXPECT_EQ(jsonString(unknown, "status"), "error");
    EXPECT_EQ(jsonString(unknown, "code"), "seed_not_in_pool");
}

// Expected numbers are counted from the very library object the engine answers from. The reads of
// the whole library come first, then four choices of the main lane; live is checked last as true
// because the earlier check needs a mix that is not playing.
TEST_F(WorldTest, EveryCountOfTheLibraryAndItsLanesAgrees)
{
    auto library = std::make_shared<standin::StandinLibrary>(3000);
    standin::installLibraryAnswers(engine, library);
    std::int64_t mixReady = 0;
    // The two counts treat hidden songs differently: a hidden song that is mix-ready still counts
    // in mixReady, while playable leaves hidden songs out.
    std::int64_t playable = 0;
    for (const auto &s : library->songs()) {
        mixReady += s.isMixReady ? 1 : 0;
        playable += s.isMainReady && !s.hidden ? 1 : 0;
    }
    // Collects a lane's songs in a set, so a song in two playlists counts once: lists of 10 and 8
    // songs sharing 3 would give 15, not 18. No names means the whole library. Each name must be
    // an existing playlist, since the lookup's result is used unchecked.
    const auto poolOf = [&](const std::vector<std::string> &names) {
        std::set<std::string> ids;
        for (const std::string &name : names)
            for (const std::string &id : library->playlist(name)->clipIds)
                ids.insert(id);
        if (names.empty())
            for (const auto &s : library->songs())
                ids.insert(s.clipId);
        return ids;
    };

    const json::object readiness = *jsonObject(ask("get_readiness"), "readiness");
    EXPECT_EQ(jsonInt(readiness, "total"), 3000);
    EXPECT_EQ(jsonInt(readiness, "mix_ready"), mixReady);
    EXPECT_EQ(jsonInt(readiness, "main_ready"), playable);
    // A limit of 0 asks for an empty page, yet the total must still count the whole library.
    EXPECT_EQ(jsonInt(ask("get_library_with_features", json::object{{"limit", 0}}), "total_in_library"), 3000);
    const json::object manifest = ask("get_catalog_processing_state");
    EXPECT_EQ(jsonInt(manifest, "pending"), 3000 - mixReady) << "the songs not ready are the ones pending";
    EXPECT_EQ(jsonInt(manifest, "done"), mixReady);
    EXPECT_EQ(jsonBool(manifest, "live"), false) << "no mix plays";
    EXPECT_EQ(jsonInt(*jsonObject(ask("get_mix_status"), "generation"), "playable_count"), playable);

    const json::object counts = *jsonObject(ask("get_playlist_clip_counts"), "counts");
    // Two single playlists, their union and the empty lane. The trace shows a lane's first name,
    // so a failure under Road may belong to the pair.
    for (const std::vector<std::string> &lane : std::vector<std::vector<std::string>>{
             {"Road"}, {"Late Night"}, {"Road", "Late Night"}, {}}) {
        SCOPED_TRACE(lane.empty() ? std::string("the whole library") : lane.front());
        const std::set<std::string> pool = poolOf(lane);
        if (lane.size() == 1) {
            EXPECT_EQ(jsonInt(counts, lane.front()), static_cast<std::int64_t>(pool.size()));
            EXPECT_EQ(jsonArray(ask("get_playlist_clip_ids", json::object{{"name", lane.front()}}), "clip_ids")->size(),
                      pool.size());
        }
        const json::object set = ask("set_playlists", json::object{{"collection", "main"},
                                                                    {"playlist_names", json::array(lane.begin(), lane.end())}});
        EXPECT_EQ(jsonInt(set, "clip_count"), static_cast<std::int64_t>(pool.size()));

        // A ready song that is hidden adds to hidden alone, and a visible song that is not ready
        // adds to requestable alone; a visible, ready song adds to both resident and requestable.
        std::int64_t hidden = 0;
        std::int64_t resident = 0;
        std::set<std::string> requestable;
        for (const std::string &id : pool) {
            const auto *s = library->song(id);
            hidden += s->hidden ? 1 : 0;
            resident += s->isMainReady && !s->hidden ? 1 : 0;
            if (!s->hidden)
                requestable.insert(id);
        }
        const json::object status = ask("get_mix_status");
        const json::object &main = jsonObject(status, "pool")->at("main").as_object();
        // clip_count keeps hidden songs in, and hidden_excluded says how many of them there are: a
        // pool of 10 with 2 hidden reads 10 and 2, not 8 and 2.
        EXPECT_EQ(jsonInt(main, "clip_count"), static_cast<std::int64_t>(pool.size()));
        EXPECT_EQ(jsonInt(main, "hidden_excluded"), hidden);
        EXPECT_EQ(jsonBool(main, "pool_loaded"), true);
        EXPECT_TRUE(jsonObject(status, "pool")->at("vocals").as_object().contains("instrumental_excluded"));
        EXPECT_EQ(texts(jsonObject(status, "collections")->at("main").at("playlists")), lane);
        EXPECT_EQ(jsonInt(*jsonObject(status, "eligible"), "resident_main"), resident);

        // The request page lists the same songs, by their names in the library.
        const json::object page = ask("get_request_page_state");
        const json::object &requests = page.at("main").as_object();
        const auto listed = texts(requests.at("clip_ids"));
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), requestable);
        const std::string first = listed.front();
        EXPECT_EQ(jsonString(requests.at("clip_directory").at(first).as_object(), "title"),
                  library->song(first)->title.value_or(""));
    }

    ask("transport_play");
    EXPECT_EQ(jsonBool(ask("get_catalog_processing_state"), "live"), true) << "live while the mix plays";
}

// Takes one mix through three stages that need this order: short of its limit, grown to the limit
// while playing, and stopped at its end.
TEST_F(WorldTest, WhilePlayingTheMixIsBuiltAheadUntilItsLimitAndItsEndSaysSo)
{
    // The shared mix has four sections (56 downbeats); this engine's mixes stop at six.
    engine.setKnob("mix_limit", 6);
    const json::object fresh = ask("get_mix_status");
    EXPECT_EQ(jsonInt(fresh, "compseg_count"), 4);
    EXPECT_EQ(jsonBool(*jsonObject(fresh, "mix_limit"), "at_limit"), false);

    // Downbeat 41 leaves 15 of the 56 downbeats to play, so the playhead is near the end of what
    // has been built.
    ask("transport_seek_downbeat", json::object{{"downbeat", 41.0}});
    ask("transport_play");
    ASSERT_TRUE(waitUntil([&] {
        const auto views = pushes("mix_view_updated");
        return !views.empty()
               && jsonArray(*jsonObject(views.back(), "mix_content"), "segments")->size() == 6;
    })) << "sections are built ahead of the playhead, and pushed";
    const json::object grown = ask("get_mix_status");
    EXPECT_EQ(jsonInt(grown, "compseg_count"), 6);
    EXPECT_GT(*jsonNumber(grown, "total_downbeats"), 56.0);
    // Indexes count from 0, so six sections give last_index 5 and a playhead in the fourth gives
    // 3. at_limit follows from the number of sections, at_end from playback having run out, so
    // here they differ.
    const json::object &limit = *jsonObject(grown, "mix_limit");
    EXPECT_EQ(jsonInt(limit, "limit"), 6);
    EXPECT_EQ(jsonInt(limit, "last_index"), 5);
    EXPECT_EQ(jsonInt(limit, "playhead_index"), 3);
    EXPECT_EQ(jsonBool(limit, "at_limit"), true);
    EXPECT_EQ(jsonBool(limit, "near_limit"), true);
    EXPECT_EQ(jsonBool(limit, "at_end"), false) << "still playing";

    // Played to the end of the limited mix: it stops there, and both reads say so.
    const double total = *jsonNumber(grown, "total_downbeats");
    // Leaves 0.05 of a downbeat, so the engine reaches the end by playing. The total has to be the
    // one read after the mix grew.
    ask("transport_seek_downbeat", json::object{{"downbeat", total - 0.05}});
    ASSERT_TRUE(waitUntil([&] {
        const auto played = pushes("playback_state");
        return !played.empty() && jsonBool(*jsonObject(played.back(), "playback"), "is_playing") == false;
    }));
    for (const json::object &block : {*jsonObject(*jsonObject(ask("get_engine_state"), "state"), "mix_limit"),
                                      *jsonObject(ask("get_mix_status"), "mix_limit")}) {
        EXPECT_EQ(jsonBool(block, "at_end"), true) << encodeJson(block);
        EXPECT_EQ(jsonBool(block, "near_limit"), true);
        EXPECT_EQ(jsonString(block, "play_disabled_reason"), "mix_at_limit");
        EXPECT_EQ(jsonInt(block, "compseg_count"), 6) << "nothing grows past the limit";
    }
}

namespace {

/// Two engine runs over one data folder.
class KeptWorldTest : public ::testing::Test
{
protected:
    // One engine with one client. Leaving the scope ends the run, so another Run over the same
    // folder is a restart.
    struct Run
    {
        EngineStandin engine;
        QWebSocket socket;
        std::vector<json::object> inbox;
        int serial = 0;

        // The store is handed over before the engine starts, and the client connects last because
        // it needs the started engine's port. The fatal ASSERT macros return from the function and
        // cannot be used in a constructor, hence EXPECT.
        explicit Run(const QString &folder)
        {
            engine.setStateStore(std::make_shared<standin::StandinStateStore>(folder));
            EXPECT_TRUE(engine.start());
            connectEngineClient(socket, inbox, engine.port());
        }

        json::object ask(const std::string &action, json::object fields = {})
        {
            return askEngine(socket, inbox, "k" + std::to_string(++serial), action, std::move(fields));
        }

        /// What a user sees of the world, in one text per read.
        std::vector<std::string> seen()
        {
            const json::object status = ask("get_mix_status");
            std::string mixes;
            const json::object listed = ask("list_mixes");
            for (const json::value &row : listed.at("mixes").as_array())
                mixes += std::string(row.at("name").as_string()) + "; ";
            // Tests pick these reads by index: 0 mixes, 1 the open mix's name, 2 lanes, 3
            // playlists, 4 playlist counts, 5 music folders, 6 readiness. Add a new read at the
            // end, or the indexes in the test and its Bad rows must move too.
            return {mixes,
                    std::string(*jsonString(status, "mix_name")),
                    encodeJson(status.at("collections")),
                    encodeJson(ask("list_playlists").at("playlists")),
                    encodeJson(ask("get_playlist_clip_counts").at("counts")),
                    encodeJson(ask("get_music_folders").at("folders")),
                    encodeJson(ask("get_readiness").at("readiness"))};
        }
    };

    QTemporaryDir data;
    QTemporaryDir music;
};

} // namespace

// First a changed world is closed and read back by a second run. Then four parts of the state are
// spoiled in turn, each in a folder of its own so that no row affects the next.
TEST_F(KeptWorldTest, MixesPlaylistsLanesAndFoldersOutliveARestartAndAnUnreadablePartIsLeftOut)
{
    ASSERT_TRUE(data.isValid() && music.isValid());
    // The files stay empty, so their content tells the scan nothing. The mp3 and the flac count as
    // songs and the text file does not, which gives the 2 expected below.
    for (const char *file : {"Harbour Lights - Tidewater.mp3", "Noor & Vale - Lanterns.flac", "notes.txt"}) {
        QFile f(music.filePath(QString::fromUtf8(file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    std::vector<std::string> before;
    {
        Run first(data.path());
        ASSERT_EQ(jsonString(first.ask("create_user_playlist",
                                       json::object{{"name", "Mine"}, {"clip_ids", json::array{"clip-1", "clip-4"}}}),
                             "status"),
                  "success");
        first.ask("set_playlists", json::object{{"collection", "vocals"}, {"playlist_names", json::array{"Mine"}}});
        first.ask("transport_play");
        first.ask("rebuild_mix", json::object{{"main_playlists", json::array{"Voices"}}, {"vocal_playlists", json::array{}}});
        // The rebuild has just opened another mix, so this renames a closed one, and the new name
        // must be kept as well.
        first.ask("rename_mix", json::object{{"name", "Friday"}, {"new_name", "Friday Night"}});
        first.ask("scan_and_match_library", json::object{{"directory", music.path().toStdString()}});
        // The scan may still run after its request is answered, so its status is polled before the
        // world is read.
        ASSERT_TRUE(waitUntil([&] { return jsonBool(first.ask("get_scan_status"), "running") == false; }));
        before = first.seen();
        EXPECT_NE(before[5].find("\"songs\":2"), std::string::npos) << "the scan found two songs: " << before[5];
        EXPECT_NE(before[6].find("\"total\":38"), std::string::npos) << before[6];
    }
    {
        Run second(data.path());
        EXPECT_EQ(second.seen(), before) << "the same world after a restart";
    }

    // Each part that cannot be read is left out with the others read back.
    struct Bad
    {
        const char *part;
        const char *value;
        /// The read (an index of `seen`) that goes back to what a fresh engine shows there.
        std::size_t fresh;
    };
    // Each value is valid JSON of the wrong shape, such as a number for a mix's name or plain text
    // where a lane needs a list. It has to parse, because the result of parseJson is used
    // unchecked.
    const Bad rows[] = {
        {"mixes", R"({"open":"X","saved":[{"name":3}]})", 0},
        {"playlists", R"([{"name":"A","clip_ids":"clip-1"}])", 3},
        {"lanes", R"({"main":"Road"})", 2},
        {"music_folders", R"([{"files":["a.mp3"]}])", 5},
    };
    std::vector<std::string> defaults;
    {
        QTemporaryDir empty;
        Run fresh(empty.path());
        defaults = fresh.seen();
    }
    for (const Bad &row : rows) {
        SCOPED_TRACE(row.part);
        QTemporaryDir folder;
        {
            Run kept(folder.path());
            kept.ask("set_playlists", json::object{{"collection", "main"}, {"playlist_names", json::array{"Voices"}}});
            kept.ask("new_mix", json::object{{"name", "Kept"}});
        }
        {
            // The part is swapped between two runs, while no engine works on the folder. The
            // checks below count on put leaving the other parts in the file.
            standin::StandinStateStore store(folder.path());
            store.put(row.part, *parseJson(row.value));
        }
        Run next(folder.path());
        const std::vector<std::string> seen = next.seen();
        EXPECT_EQ(seen[row.fresh], defaults[row.fresh]) << "the unreadable part is left out";
        // The open mix's name is kept in the mixes part, so it is lost when that part is the
        // unreadable one.
        if (row.fresh != 0) {
            EXPECT_EQ(seen[1], "Kept") << "the other parts are read back";
        }
    }
}
