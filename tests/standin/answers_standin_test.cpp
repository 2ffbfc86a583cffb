// What the stand-in engine answers where a real engine's answer is plain: a new mix has no theme, a
// library has nothing hidden until the user hides it, the request page names its songs' artists,
// every song edit outlives a restart, and the setlist lists the songs the mix played.
#include "engine_standin_fixture.h"
#include "standin_lasting.h"
#include "standin_library.h"
#include "standin_state_store.h"
#include "standin_world.h"

#include "kit/json.h"
#include "state/mix/mix_status_store.h"
#include "support/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Turns a JSON list into plain strings that can be compared with a song's own list. A null pointer
// or a value that is not an array gives an empty list, so an absent key reads the same as an empty
// array.
std::vector<std::string> texts(const json::value *list)
{
    std::vector<std::string> out;
    if (list && list->is_array())
        for (const json::value &v : list->get_array())
            out.emplace_back(v.is_string() ? std::string(v.get_string()) : std::string("?"));
    return out;
}

class Answers : public EngineStandinTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before the socket is connected, so a test's body can ask the engine
        // from its first line.
        EngineStandinTest::SetUp();
        connectSocket();
    }
};

/// One run of the engine over a data folder, serving the generated library as the program does.
struct KeptRun
{
    static constexpr int kSongs = 300;

    // Generated anew for each run and shared with the engine's answers. A test can therefore read
    // an edit's effect straight from this object, and an edit found in a later run's library has
    // come through the data folder.
    std::shared_ptr<standin::StandinLibrary> library = std::make_shared<standin::StandinLibrary>(kSongs);
    EngineStandin engine;
    QWebSocket socket;
    std::vector<json::object> inbox;
    // Raised before each request, so the ids run "q1", "q2" and so on. Each run counts from the
    // start again, which is harmless because the socket and the inbox are its own.
    int serial = 0;

    explicit KeptRun(const QString &folder)
    {
        // The knob, the library's answers and the kept state are all in place before the engine
        // starts, so the first client to connect already meets the state of the folder.
        engine.setKnob("mix_from_library", true);
        standin::installLibraryAnswers(engine, library);
        standin::keepBetweenRuns(engine, std::make_shared<standin::StandinStateStore>(folder));
        // EXPECT rather than ASSERT, because a constructor cannot use the early return that ASSERT
        // makes. A failed start marks the test as failed, yet the lines below still run.
        EXPECT_TRUE(engine.start());
        connectEngineClient(socket, inbox, engine.port());
    }

    json::object ask(const std::string &action, json::object fields = {})
    {
        return askEngine(socket, inbox, "q" + std::to_string(++serial), action, std::move(fields));
    }

    /// The main song of each section of the open mix, and where each starts.
    std::vector<std::pair<std::string, double>> sections()
    {
        std::vector<std::pair<std::string, double>> out;
        // The reply is a temporary that ends with this statement, so the content is copied out
        // before its segments are walked.
        const json::object content = *jsonObject(ask("get_mix_content"), "mix_content");
        for (const json::value &s : *jsonArray(content, "segments"))
            out.emplace_back(std::string(*jsonString(s.as_object(), "instrumental_clip_id")),
                             *jsonNumber(s.as_object(), "start_downbeat"));
        return out;
    }

    /// Plays into section `index` (skipping what lies before it) and waits until the engine says so.
    void playInto(std::size_t index)
    {
        // The sections are asked for at each call, since a start from an earlier mix would be
        // stale. An index past the last section throws from at().
        const double start = sections().at(index).second;
        // Half a downbeat past the start lies inside the section and not on its boundary: a
        // section starting at 32 is entered at 32.5. Seeking comes before playing, so the sections
        // in between are not played on the way.
        ask("transport_seek_downbeat", {{"downbeat", start + 0.5}});
        ask("transport_play");
        // Each check asks for a new status. Both the playhead's section and the playing flag must
        // agree, as the seek alone could move the playhead while the mix stands still.
        EXPECT_TRUE(waitUntil([&] {
            const json::object status = ask("get_mix_status");
            return jsonInt(*jsonObject(status, "mix_limit"), "playhead_index") == static_cast<std::int64_t>(index)
                   && jsonBool(*jsonObject(status, "playback"), "is_playing") == true;
        }));
    }
};

/// A song that plays as a main song of the main lane ("Road").
std::string roadSong(const standin::StandinLibrary &library)
{
    // The first ready song in the playlist's order. Readiness is the sole test here; whether the
    // song is hidden is not looked at.
    for (const std::string &id : library.playlist("Road")->clipIds)
        if (library.song(id)->isMainReady)
            return id;
    return {};
}

} // namespace

TEST_F(Answers, ANewMixAnswersAThemeBlockWithoutATheme)
{
    // The replies are handed to the client's own store by hand, so the test covers both the wire's
    // shape and what the client makes of it.
    VirtualClock clock;
    MixStatusStore status(clock);
    ask("set_theme", {{"description", "harbour at dusk"}});
    status.applyFromWire(ask("get_mix_status"));
    // Shows that the store does pick up a theme, so the missing theme checked further down is a
    // change and not a field that was never filled.
    ASSERT_EQ(status.status().themeDescription, QStringLiteral("harbour at dusk"));

    for (const char *action : {"new_mix", "rebuild_mix"}) {
        SCOPED_TRACE(action);
        // Set again in each round: the round before has cleared it, and without this the second
        // action would pass on a theme that was already gone.
        ask("set_theme", {{"description", "harbour at dusk"}});
        ASSERT_EQ(jsonString(ask(action), "status"), "success");
        const json::object reply = ask("get_mix_status");
        const json::object *theme = jsonObject(reply, "theme");
        ASSERT_TRUE(theme) << "a block, not null: " << encodeJson(reply);
        // The key has to be there with a blank text; a missing description would not compare equal
        // to it.
        EXPECT_EQ(jsonString(*theme, "description"), "");
        status.applyFromWire(reply);
        EXPECT_EQ(status.status().themeDescription, QString()) << "the client shows no theme for it";
    }
}

TEST_F(Answers, TheRequestPageNamesItsSongsByTitleAndArtists)
{
    auto library = std::make_shared<standin::StandinLibrary>(400);
    standin::installLibraryAnswers(engine, library);
    const std::string requested = roadSong(*library);
    // Puts a known song on the request page, so the directories read below have at least one entry
    // to check.
    ask("add_request", {{"collection", "main"}, {"clip_id", requested}});
    const struct
    {
        const char *action;
        // The two replies hold the directory at different depths, so each row brings its own way
        // to reach it. The result refers into the reply, which must outlive it.
        std::function<const json::object &(const json::object &)> directory;
    } reads[] = {
        {"get_request_page_state",
         [](const json::object &r) -> const json::object & { return r.at("main").at("clip_directory").as_object(); }},
        {"get_collection_state", [](const json::object &r) -> const json::object & { return r.at("clip_directory").as_object(); }},
    };
    for (const auto &read : reads) {
        SCOPED_TRACE(read.action);
        const json::object reply = ask(read.action, {{"collection", "main"}});
        const json::object &directory = read.directory(reply);
        // Without this check an empty directory would pass, as the loop below would have nothing
        // to compare.
        ASSERT_TRUE(directory.contains(requested)) << encodeJson(reply);
        for (const auto &[id, entry] : directory) {
            const standin::LibrarySong *song = library->song(std::string(id));
            ASSERT_TRUE(song);
            EXPECT_EQ(texts(entry.as_object().if_contains("artists")), song->artists) << id;
            // A song without a title is expected as a blank text, not as a missing key.
            EXPECT_EQ(jsonString(entry.as_object(), "title"), song->title.value_or(""));
            EXPECT_FALSE(entry.as_object().contains("artist")) << "the record's key is artists";
        }
    }
}

TEST(StandinLibraryShape, ALibraryReadsLikeAUsersUnlessATestAsksForOddSongs)
{
    // Blank means absent, empty or made of spaces alone: "  " counts, " a" does not.
    const auto blank = [](const std::optional<std::string> &text) {
        return !text || text->find_first_not_of(' ') == std::string::npos;
    };
    const struct
    {
        standin::LibraryShape shape;
        bool odd;
    } shapes[] = {{standin::LibraryShape::Plain, false}, {standin::LibraryShape::WithOddities, true}};
    for (const auto &row : shapes) {
        SCOPED_TRACE(row.odd ? "with oddities" : "plain");
        // Both rows use the same number of songs and the same seed, so the shape is the one thing
        // that differs between them.
        const standin::StandinLibrary library(standin::StandinLibrary::kDefaultSongs, standin::StandinLibrary::kSeed,
                                              row.shape);
        int hidden = 0, untitled = 0, punctuated = 0, blankVersions = 0;
        for (const standin::LibrarySong &s : library.songs()) {
            hidden += s.hidden ? 1 : 0;
            untitled += blank(s.title) ? 1 : 0;
            // A title of words, as a song's: letters, digits, spaces and an apostrophe.
            punctuated += s.title && s.title->find_first_of("%;*#&\"().?") != std::string::npos ? 1 : 0;
            // A song with no version at all is not counted, unlike a missing title above; it is a
            // version that is present but blank that counts as odd.
            blankVersions += s.version && blank(s.version) ? 1 : 0;
        }
        // Checks both directions: the plain shape must have none, and the odd shape at least one.
        EXPECT_EQ(hidden > 0, row.odd) << hidden;
        EXPECT_EQ(untitled > 0, row.odd) << untitled;
        EXPECT_EQ(punctuated > 0, row.odd) << punctuated;
        EXPECT_EQ(blankVersions > 0, row.odd) << blankVersions;
        EXPECT_EQ(library.songs().size(), static_cast<std::size_t>(standin::StandinLibrary::kDefaultSongs));
    }
}

TEST(StandinKeptEdits, EverySongEditOutlivesARestartAndEveryCountTreatsItAsBefore)
{
    QTemporaryDir data;
    std::string hiddenSong;
    std::string speechSong;
    json::object countsBefore;
    // Gathers the counts from several replies into one object, so two moments can be compared
    // whole and a mismatch prints every count.
    const auto counts = [](KeptRun &run) {
        const json::object status = run.ask("get_mix_status");
        const json::object page = run.ask("get_request_page_state");
        return json::object{
            {"playable", status.at("generation").at("playable_count")},
            {"main_ready", run.ask("get_readiness").at("readiness").at("main_ready")},
            {"hidden_in_lane", status.at("pool").at("main").at("hidden_excluded")},
            {"lane", status.at("pool").at("main").at("clip_count")},
            {"resident", status.at("eligible").at("resident_main")},
            {"requestable", static_cast<std::int64_t>(page.at("main").at("clip_ids").as_array().size())},
            {"total", run.ask("get_readiness").at("readiness").at("total")},
        };
    };
    {
        // The inner block ends this run, engine and socket included, before the second one opens
        // the same folder.
        KeptRun first(data.path());
        hiddenSong = roadSong(*first.library);
        for (const standin::LibrarySong &s : first.library->songs())
            if (s.clipKind == "speech")
                speechSong = s.clipId;
        ASSERT_FALSE(hiddenSong.empty() || speechSong.empty());
        const json::object fresh = counts(first);
        EXPECT_EQ(fresh.at("hidden_in_lane"), json::value(0)) << "nothing is hidden before the user hides it";

        const struct
        {
            const char *action;
            std::string clip;
            json::object fields;
        } edits[] = {
            {"set_clip_hidden", hiddenSong, {{"hidden", true}}},
            {"set_clip_rating", hiddenSong, {{"rating", 4}}},
            {"set_clip_tags", hiddenSong, {{"tags", json::array{"late", "warm"}}}},
            {"set_clip_metadata_edit", hiddenSong, {{"metadata_edits", json::object{{"title", "Tidewater"}}}}},
            {"set_clip_kind", speechSong, {{"kind", "song"}}},
        };
        for (const auto &edit : edits) {
            json::object fields = edit.fields;
            fields["clip_id"] = edit.clip;
            EXPECT_EQ(jsonString(first.ask(edit.action, fields), "status"), "success") << edit.action;
        }
        countsBefore = counts(first);
        EXPECT_EQ(countsBefore.at("hidden_in_lane"), json::value(1));
        // Exactly one fewer, for example 200 before and 199 after: the hidden song leaves the
        // count, and the speech song turned into a song must not shift it.
        EXPECT_EQ(countsBefore.at("playable").as_int64() + 1, fresh.at("playable").as_int64());
        EXPECT_EQ(countsBefore.at("total"), fresh.at("total")) << "the library still holds it";
    }

    KeptRun second(data.path());
    const standin::LibrarySong &hidden = *second.library->song(hiddenSong);
    EXPECT_TRUE(hidden.hidden);
    EXPECT_EQ(hidden.rating, 4);
    EXPECT_EQ(hidden.tags, (std::vector<std::string>{"late", "warm"}));
    // Compared as encoded text, so an additional key in the kept edits would fail as well.
    EXPECT_EQ(encodeJson(hidden.metadataEdits), encodeJson(json::object{{"title", "Tidewater"}}));
    EXPECT_EQ(second.library->song(speechSong)->clipKind, "song");
    EXPECT_EQ(counts(second), countsBefore) << "every count as before the restart";

    // The library's own reads leave it out of the visible songs, and hold it among all of them.
    const json::object query = second.ask(
        "query_clips", {{"query", json::object{{"query_version", 1},
                                               {"scope", json::object{{"kind", "catalog"}}},
                                               {"fields", json::array{"identity"}},
                                               {"filters", json::object{{"is", "hidden"}, {"value", false}}},
                                               {"page", json::object{{"offset", 0}, {"limit", 1}}}}}});
    // The page holds at most one row, but the totals speak for the whole query: 299 of the 300
    // songs pass the filter, while the scope still counts all 300.
    EXPECT_EQ(jsonInt(query, "total_matched"), KeptRun::kSongs - 1) << encodeJson(query);
    EXPECT_EQ(jsonInt(query, "total_in_scope"), KeptRun::kSongs);

    // Shown again, it is shown after the next restart too.
    second.ask("set_clip_hidden", {{"clip_id", hiddenSong}, {"hidden", false}});
    // The second run is still alive here, so its last edit has to be in the folder already and
    // cannot wait for that engine to stop.
    KeptRun third(data.path());
    EXPECT_FALSE(third.library->song(hiddenSong)->hidden);
    // The rating was sent in the first run alone; showing the song again must leave its other
    // edits as they were.
    EXPECT_EQ(third.library->song(hiddenSong)->rating, 4);
}

TEST(StandinSetlist, TheSetlistListsTheSongsTheMixPlayedBeforeAndAfterARestart)
{
    QTemporaryDir data;
    std::vector<std::string> played;
    // Returns the whole reply, since callers need the track summary, the markdown and the path of
    // the written file.
    const auto exported = [](KeptRun &run) {
        const json::object reply = run.ask("export_setlist", {{"formats", json::array{"md"}}, {"write_to_disk", true}});
        EXPECT_EQ(jsonString(reply, "status"), "success");
        return reply;
    };
    const auto listed = [](const json::object &reply) {
        std::vector<std::string> ids;
        for (const json::value &track : *jsonArray(*jsonObject(reply, "summary"), "tracks"))
            ids.emplace_back(*jsonString(track.as_object(), "clip_id"));
        return ids;
    };
    {
        KeptRun first(data.path());
        EXPECT_TRUE(listed(exported(first)).empty()) << "nothing played yet";
        const auto sections = first.sections();
        ASSERT_GE(sections.size(), 3u);
        // Section 1 is left out on purpose, to show that a section the user jumps over does not
        // reach the setlist.
        for (std::size_t i : {0u, 2u}) {
            first.playInto(i);
            // Neighbouring plays of one song count once: A then A gives A, while A, B, A keeps all
            // three.
            if (played.empty() || played.back() != sections[i].first)
                played.push_back(sections[i].first);
        }
        const json::object reply = exported(first);
        EXPECT_EQ(listed(reply), played) << "the songs that played, in order; a skipped one is not";
        // Named as the library names them, one line per song.
        const std::string markdown(*jsonString(reply, "markdown"));
        for (std::size_t i = 0; i < played.size(); ++i) {
            const standin::LibrarySong &song = *first.library->song(played[i]);
            // The list counts from 1, so the first song played gives "1. Title — Artist", with the
            // first of its artists.
            const std::string line = std::to_string(i + 1) + ". " + *song.title + " \u2014 " + song.artists.front();
            EXPECT_NE(markdown.find(line), std::string::npos) << markdown;
        }
        // The file on disk must hold the same bytes as the markdown in the reply, not merely the
        // same songs.
        EXPECT_EQ(fileBytes(QString::fromStdString(std::string(*jsonString(*jsonObject(reply, "paths"), "md"))))
                      .toStdString(),
                  markdown);
    }
    KeptRun second(data.path());
    // Nothing has been played in this run yet, so the list can only come from the folder.
    EXPECT_EQ(listed(exported(second)), played) << "the played list is kept with the mix";
    const auto sections = second.sections();
    second.playInto(3);
    // The no-repeat rule holds across the restart too: if section 3 has the song that was played
    // last, the list does not grow.
    if (played.back() != sections[3].first)
        played.push_back(sections[3].first);
    EXPECT_EQ(listed(exported(second)), played);

    ASSERT_EQ(jsonString(second.ask("new_mix", {{"name", "Later"}}), "status"), "success");
    EXPECT_TRUE(listed(exported(second)).empty()) << "a new mix has played nothing";
}
