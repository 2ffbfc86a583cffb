// The library stores over the real link against the stand-in's generated library on loopback.

#include "wired_standin_link.h"

#include "main/app_stores.h"
#include "main/library_wiring.h"
#include "models/library/library_query_compiler.h"
#include "standin_library.h"
#include "state/library/library_filter_store.h"
#include "state/library/library_store.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Holds the test at this call while a nested event loop runs, so the link can receive the very
// reply that the task waits for.
template<class T>
T awaited(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Chosen over the template for tasks without a value, since overload resolution prefers a plain
// function when both fit equally well.
void awaited(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

/// The real library stores wired to the link, the stand-in serving 20,000 generated songs.
class LibraryStandin : public WiredStandinLink
{
protected:
    void SetUp() override
    {
        // The answers are in place before the engine listens, and the stores are wired before the
        // dial, so the first frames of the connection find both sides ready.
        standin::installLibraryAnswers(engine, library);
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // Only carries the pointers into the wiring and ends with SetUp. The stores are fixture
        // members and live on, so the wiring may keep those but not this object.
        AppStores app;
        app.playlists = &playlists;
        app.library = &libraryStore;
        app.queryLibrary = &query;
        wireLibraryStores(app, link);
        dial();
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    /// The query the library tab compiles from `filters`, with the tab's facets.
    [[nodiscard]] ClipQuery compiled(const LibraryFilterStore &filters, QuerySort sort) const
    {
        // These field names are the keys under which the facet test finds the counts in the reply.
        const std::vector<FacetRequest> facets{FacetRequest::histogramOf(QStringLiteral("bpm"), 24),
                                               FacetRequest::counts(QStringLiteral("genre_top1")),
                                               FacetRequest::counts(QStringLiteral("lyrics_status"))};
        return LibraryQueryCompiler(true).compile(filters.selection(), facets, QueryScope::catalog(), sort).query;
    }

    /// The search text of the last query the engine received.
    [[nodiscard]] std::string lastSearchSent() const
    {
        // Needs at least one recorded query, so callers await one first. The object is copied,
        // which keeps the walk independent of the recorded frames.
        const json::object q = engine.receivedFrames("query_clips").back().at("query").as_object();
        std::string found;
        // Goes down through nested `all_of` and `any_of` groups and keeps the last text it meets;
        // without a text filter the result stays empty. It is a std::function because the lambda
        // has to call itself by name.
        std::function<void(const json::value &)> walk = [&](const json::value &v) {
            if (!v.is_object())
                return;
            // get_object does not check the kind of the value, so the is_object test above has to
            // stay in front of it.
            const json::object &o = v.get_object();
            if (const auto *t = o.if_contains("text"))
                found = std::string(t->as_string());
            for (const char *list : {"all_of", "any_of"})
                if (const auto *children = o.if_contains(list))
                    for (const json::value &c : children->as_array())
                        walk(c);
        };
        walk(q.at("filters"));
        return found;
    }

    // Odd titles, blank versions and hidden songs: what the search and filters must take literally.
    std::shared_ptr<standin::StandinLibrary> library = std::make_shared<standin::StandinLibrary>(
        standin::StandinLibrary::kDefaultSongs, standin::StandinLibrary::kSeed, standin::LibraryShape::WithOddities);
    // The link belongs to the base fixture, so it exists before these stores are built and
    // outlives them; the lambdas hand out its address when asked.
    PlaylistStore playlists{scope, clock, playlistCallsOver([this] { return &link; })};
    LibraryStore libraryStore{scope};
    QueryLibraryStore query{scope, clock, queryCallOver([this] { return &link; })};
};

// The test's own reading of the bpm chip, kept apart from the engine's. Both ends belong to the
// range, and hidden songs or songs without a bpm are out: for 100 to 140, a song at 140 counts and
// one at 140.5 does not.
bool visibleInBpm(const standin::LibrarySong &s, double lo, double hi)
{
    return !s.hidden && s.bpm && *s.bpm >= lo && *s.bpm <= hi;
}

TEST_F(LibraryStandin, SearchTextsAndChipsArriveUnchangedAndMatchLiterally)
{
    struct Case
    {
        const char *search;
        const char *titleHolding; // a title that must be among the matches, or none
    };
    // Quotes, percent signs, a regex and an SQL fragment, each to be matched as a plain substring.
    // Were "%" taken as a wildcard, the total would exceed the number of songs that really hold a
    // percent sign.
    const Case cases[] = {
        {"\"Quoted\"", "\"Quoted\" Love"},
        {"% off ';", "50% Off ';--"},
        {"100%", "100%"},
        {".*", ".*"},
        {"' OR '1'='1", nullptr},
        {"%", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search);
        // A new store for each case, because toggleFilter on a reused one would take the bpm chip
        // off again in the second round.
        LibraryFilterStore filters;
        filters.setSearchText(QString::fromUtf8(c.search));
        filters.toggleFilter(QStringLiteral("bpm:60-180"));
        awaited(query.setQuery(compiled(filters, QuerySort::TitleAsc)));
        ASSERT_FALSE(query.errorCode()) << query.errorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(lastSearchSent(), c.search);

        // Only the needle is folded here; `searchText` is compared as it stands, so it has to hold
        // case-folded text already.
        const QString needle = QString::fromUtf8(c.search).toCaseFolded();
        std::int64_t expected = 0;
        for (const standin::LibrarySong &s : library->songs())
            if (visibleInBpm(s, 60, 180) && s.searchText.contains(needle))
                ++expected;
        EXPECT_EQ(query.totalMatched(), expected);
        // Without a title only the totals are compared, and a count of 0 on both sides is a valid
        // outcome.
        if (c.titleHolding) {
            EXPECT_GT(expected, 0);
            ASSERT_FALSE(query.rows().empty());
            EXPECT_TRUE(std::any_of(query.rows().begin(), query.rows().end(), [&](const QueryClipRow &r) {
                return r.title == QString::fromUtf8(c.titleHolding);
            }));
        }
    }
}

TEST_F(LibraryStandin, PagesTotalsAndSelfExcludingFacetsEqualABruteForceCount)
{
    LibraryFilterStore filters;
    // The two genre chips widen each other while the bpm chip narrows the result: pop or jazz, and
    // between 100 and 140.
    filters.toggleFilter(QStringLiteral("bpm:100-140"));
    filters.toggleFilter(QStringLiteral("genre:pop"));
    filters.toggleFilter(QStringLiteral("genre:jazz"));
    awaited(query.setQuery(compiled(filters, QuerySort::TitleAsc)));
    ASSERT_FALSE(query.errorCode());
    // A page holds 100 rows. This check and the one after loadMore need a library with at least
    // 200 matching songs.
    EXPECT_EQ(query.rows().size(), 100u);

    std::int64_t inScope = 0;
    std::int64_t matched = 0;
    std::map<std::string, std::int64_t> genres; // every filter but the genre one
    std::int64_t genreUnknown = 0;
    for (const standin::LibrarySong &s : library->songs()) {
        // Counted ahead of the filter, so hidden songs are part of the scope although they can't
        // match.
        ++inScope;
        if (!visibleInBpm(s, 100, 140))
            continue;
        // Counted before the genre test, since a facet ignores the filter on its own field. A jazz
        // song at 120 bpm adds to `genres` and to `matched`, one of a third genre at that bpm only
        // to `genres`.
        if (s.genreTop1)
            ++genres[*s.genreTop1];
        else
            ++genreUnknown;
        // An empty optional equals neither text, so a song without a genre is not matched.
        if (s.genreTop1 == "pop" || s.genreTop1 == "jazz")
            ++matched;
    }
    EXPECT_EQ(query.totalInScope(), inScope);
    EXPECT_EQ(query.totalMatched(), matched);
    ASSERT_TRUE(query.facets());
    const json::object &genreFacet = query.facets()->at("genre_top1").as_object();
    EXPECT_EQ(genreFacet.at("unknown").as_int64(), genreUnknown);
    const json::object &counts = genreFacet.at("counts").as_object();
    // Equal sizes together with the lookups below make the two maps the same. A genre listed by
    // the engine with a count of 0 would fail here.
    EXPECT_EQ(counts.size(), genres.size());
    for (const auto &[genre, n] : genres)
        EXPECT_EQ(counts.at(genre).as_int64(), n) << genre;
    // Where the bucket edges lie does not matter: the buckets and the unknown songs must add up to
    // the visible pop and jazz songs of whatever bpm.
    std::int64_t bucketed = 0;
    for (const json::value &b : query.facets()->at("bpm").at("buckets").as_array())
        bucketed += b.at("count").as_int64();
    std::int64_t visibleInGenres = 0;
    for (const standin::LibrarySong &s : library->songs())
        if (!s.hidden && (s.genreTop1 == "pop" || s.genreTop1 == "jazz"))
            ++visibleInGenres;
    EXPECT_EQ(bucketed + query.facets()->at("bpm").at("unknown").as_int64(), visibleInGenres)
        << "the bpm facet counts as if its own range were not set";

    awaited(query.loadMore());
    ASSERT_EQ(query.rows().size(), 200u);
    // At i = 100 the last row of the first page meets the first of the second, so the order is
    // checked across the page border too. Equal titles may stand side by side, and a missing title
    // sorts as an empty one.
    for (std::size_t i = 1; i < query.rows().size(); ++i) {
        const QString a = query.rows()[i - 1].title.value_or(QString()).toCaseFolded();
        const QString b = query.rows()[i].title.value_or(QString()).toCaseFolded();
        EXPECT_LE(a.toStdString(), b.toStdString()) << i;
    }
}

TEST_F(LibraryStandin, ARebuildIsFollowedThroughItsPushes)
{
    // With this on, setting the playlists opens a rebuild instead of changing the lane at once,
    // and the test moves it on step by step.
    library->setRebuildLanes(true);
    EXPECT_TRUE(awaited(playlists.setPlaylists({QStringLiteral("Late Night")}, QStringLiteral("main"))));
    EXPECT_EQ(playlists.rebuildIdFor(QStringLiteral("main")), QStringLiteral("rb-1"));
    EXPECT_EQ(playlists.rebuildLabelFor(QStringLiteral("main")),
              QString::fromUtf16(u"Switching the main songs to \"Late Night\"\u2026"));
    EXPECT_TRUE(playlists.mainSelection().isEmpty()) << "the lane changes only once the host swapped";

    // The result is dereferenced unchecked, so advanceRebuild may only be called here while the
    // rebuild has a step left.
    engine.push(*library->advanceRebuild()); // swapped, a readmit still owed
    ASSERT_TRUE(waitUntil([&] { return playlists.mainSelection() == QStringList{QStringLiteral("Late Night")}; }));
    // The first push changes the selection and the count, but the rebuild stays open until the
    // second one.
    EXPECT_TRUE(playlists.isRebuilding(QStringLiteral("main")));
    EXPECT_EQ(playlists.mainCount(), static_cast<std::int64_t>(library->playlist("Late Night")->clipIds.size()));

    engine.push(*library->advanceRebuild()); // admitted
    ASSERT_TRUE(waitUntil([&] { return !playlists.isRebuilding(QStringLiteral("main")); }));
    EXPECT_EQ(playlists.readmitLine(), 3);
    EXPECT_EQ(library->lane("main"), std::vector<std::string>{"Late Night"});
}

TEST_F(LibraryStandin, PlaylistEditsAreRefusedWithTheHostsCodes)
{
    awaited(playlists.loadAll());
    ASSERT_TRUE(playlists.loaded());
    EXPECT_EQ(playlists.displayName(QStringLiteral("collection--summer_hits_Vocals")),
              QStringLiteral("Summer Hits \u00b7 Vocals"));
    // Road is the only playlist of the main lane, and the refused delete below rests on that.
    EXPECT_EQ(playlists.mainSelection(), QStringList{QStringLiteral("Road")});

    struct Case
    {
        const char *name;
        // QCoro tasks start to run when they are made. Holding callables keeps the edits from
        // going out while the table is built, so each runs in its own round and `lastError`
        // belongs to it.
        std::function<QCoro::Task<bool>()> edit;
        const char *lastError;
    };
    const Case cases[] = {
        {"create a taken name", [&] { return playlists.createPlaylist(QStringLiteral("Voices")); },
         "That name is already used. Pick another name."},
        {"rename the operator's",
         [&] { return playlists.renamePlaylist(QStringLiteral("House Picks"), QStringLiteral("Mine")); },
         "This playlist comes with Tavolune and can't be changed."},
        {"delete the main lane's only one", [&] { return playlists.deletePlaylist(QStringLiteral("Road")); },
         "Main songs or Vocals would have no playlist left. Choose another one first."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal comes back as false with the user's text in `lastError`, not as an exception.
        EXPECT_FALSE(awaited(c.edit()));
        EXPECT_EQ(playlists.lastError(), QString::fromUtf8(c.lastError));
    }
    EXPECT_TRUE(awaited(playlists.createPlaylist(QStringLiteral("Fresh"))));
    EXPECT_TRUE(playlists.playlists().contains(QStringLiteral("Fresh"))) << "a create reloads the playlists";
}

TEST_F(LibraryStandin, ARatingWriteShowsInTheNextQuery)
{
    awaited(link.sendGetLibraryWithFeatures());
    // The read brings 60 clips while the total speaks for the whole library. This has to be fatal,
    // as front() below needs a clip.
    ASSERT_EQ(libraryStore.clips()->size(), 60u);
    EXPECT_EQ(libraryStore.totalInLibrary(), 20'000);
    const QString clipId = libraryStore.clips()->front()->clipId;

    // The store leaves the sending to the caller; this sender puts the write on the real link, so
    // the engine's library changes as well.
    const auto sender = [this](QString id, json::value rating) { return link.sendSetClipRating(id, rating); };
    EXPECT_TRUE(awaited(libraryStore.setClipRating(clipId, 4, sender)));
    EXPECT_EQ(libraryStore.clipById(clipId)->rating, 4);

    // Asks the engine for this one song by its id. The check on the store above could pass on a
    // local change alone; this one needs the write to have arrived.
    const ClipQuery single({QStringLiteral("identity"), QStringLiteral("curation")}, QueryScope::ofClipIds({clipId}),
                           std::nullopt, {}, QueryPage::of(1));
    const json::object reply = awaited(link.sendQueryClips(single.toJson()));
    ASSERT_EQ(reply.at("rows").as_array().size(), 1u);
    EXPECT_EQ(reply.at("rows").at(0).at("rating").as_int64(), 4);
}

TEST_F(LibraryStandin, HidingASongShowsInTheNextQueryAndABadFlagIsRefused)
{
    // The library also holds hidden songs. Starting from one of those, the first check would pass
    // even if the write had done nothing.
    const auto it = std::find_if(library->songs().begin(), library->songs().end(),
                                 [](const standin::LibrarySong &s) { return !s.hidden; });
    ASSERT_NE(it, library->songs().end());
    const QString clipId = QString::fromStdString(it->clipId);
    const ClipQuery single({QStringLiteral("identity"), QStringLiteral("curation")}, QueryScope::ofClipIds({clipId}),
                           std::nullopt, {}, QueryPage::of(1));
    // Sends the query anew at each call and reads the engine's answer with no store in between. A
    // song asked for by id has to come back even while it is hidden, or there would be no row 0.
    const auto hiddenNow = [&] {
        const json::object reply = awaited(link.sendQueryClips(single.toJson()));
        return reply.at("rows").at(0).at("hidden").as_bool();
    };

    EXPECT_EQ(awaited(link.sendSetClipHidden(clipId, true)).at("status").as_string(), "success");
    EXPECT_TRUE(hiddenNow());
    EXPECT_EQ(awaited(link.sendSetClipHidden(clipId, false)).at("status").as_string(), "success");
    EXPECT_FALSE(hiddenNow());

    // sendSetClipHidden is given a bool, so a flag of the wrong type has to go out as a raw
    // request.
    json::object bad{{"action", "set_clip_hidden"}, {"clip_id", clipId.toStdString()}, {"hidden", "yes"}};
    EXPECT_NE(awaited(link.sendRequest(bad)).at("status").as_string(), "success");
    // The song was visible before, so a "yes" taken as true in spite of the refusal would show
    // here.
    EXPECT_FALSE(hiddenNow());
}

} // namespace

namespace {

TEST_F(LibraryStandin, TheBootStateHandsThePlaylistsOverWithTheirOrigins)
{
    // This test does not call loadAll, so the lists and their origins have to come from the boot
    // state. The band is asserted first because the checks below rest on it.
    const std::set<QString> bands = awaited(link.hydrateFromBootState());
    ASSERT_TRUE(bands.contains(QStringLiteral("playlists")));
    ASSERT_TRUE(playlists.loaded());
    EXPECT_TRUE(playlists.isMutable(QStringLiteral("Road"))) << "a user playlist can be edited at once";
    // The boot state names the engine's own playlists, the ones its list answers with.
    EXPECT_TRUE(playlists.isMutable(QStringLiteral("Late Night")));
    EXPECT_TRUE(playlists.isPackPlaylist(QStringLiteral("collection--summer_hits_Default")));
    // The end of the id gives the second half of the name: `_Default` is shown as Main songs, as
    // `_Vocals` is shown as Vocals in the edit test.
    EXPECT_EQ(playlists.displayName(QStringLiteral("collection--summer_hits_Default")),
              QString::fromUtf16(u"Summer Hits \u00b7 Main songs"));
}

} // namespace
