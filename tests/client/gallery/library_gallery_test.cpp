// The library page, its song list and chips, wide and narrow, rendered to the gallery folder.

#include "client/library_widgets/library_widget_fixture.h"
#include "gallery_support.h"
#include "state/library/playlist_store.h"
#include "widgets/library/browse_chip_row.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/library_curation_page.h"
#include "state/mix/job_stores.h"

#include <QLineEdit>
#include <QTest>

namespace {

// Renders the library's song list, filter chips and whole page in a series of states at two sizes.
// The tests send queries over a fake link, answer them by hand with made-up rows and take the
// picture after the widgets have caught up. renderBoth() repeats a state's setup for the wide and
// then the narrow window. The filter and query stores belong to the fixture and outlast a single
// widget, so what one state sets stays for the next until it is cleared. That makes the order of
// the states and the clearing between them part of the tests.
const QSize kWide(1280, 800);
const QSize kNarrow(420, 800);

/// Rows that show every kind of line: badges, a readiness gap, a hidden song, long names.
json::object variedRows()
{
    json::object page = pageOf(0, 40, 1200, 1200);
    json::array &rows = page["rows"].as_array();
    // The eight titles repeat through the remainder, so row 8 is called Harbour Lights again. The
    // other fields vary by row number too: row 10 lasts 150 + 70 = 220 seconds.
    static const char *const titles[] = {"Harbour Lights", "Glass Quay", "Ode to Morning", "Low Tide",
                                         "Salt and Cedar", "Northern Line", "Paper Boats", "Quiet Engines"};
    for (size_t i = 0; i < rows.size(); ++i) {
        json::object &row = rows[i].as_object();
        row["title"] = titles[i % 8];
        row["artists"] = json::array{i % 2 ? "Mara Quell" : "The Quays", "Ode"};
        row["duration_seconds"] = 150 + int(i) * 7;
        row["bpm"] = 96.4 + double(i);
        row["genre_top1"] = i % 3 ? "indie--folk" : "house";
    }
    // The special cases overwrite single rows after the loop, or the loop would replace the new
    // title of row 5. They index rows 1 to 5, so the page needs at least six rows.
    rows[1].as_object()["clip_kind"] = "speech";
    rows[1].as_object()["is_non_lyrical"] = true;
    rows[2].as_object()["is_mix_ready"] = false;
    rows[2].as_object()["mix_ready_gap_reason"] = "metadata";
    rows[3].as_object()["hidden"] = true;
    // Unlike row 2, this row is not ready although it has metadata, and no reason is set for it
    // here.
    rows[4].as_object()["is_mix_ready"] = false;
    rows[4].as_object()["has_metadata"] = true;
    rows[5].as_object()["title"] = "A very long title that keeps going well past the end of a narrow window";
    rows[5].as_object()["version"] = "Extended Live Session";
    return page;
}

// Adds the surface, the page and the answering steps that the states below combine.
class LibraryGallery : public LibraryWidgetTest
{
protected:
    // Builds a new surface on the shared filter and query stores. A filter set before the call is
    // therefore already active in the surface, and rows loaded earlier can still be in the query
    // store.
    BrowseSurface *showSurface(QSize size, bool bulk = true)
    {
        BrowseSurfaceOptions o;
        o.sortAxes = QuerySortAxis::standardAxes();
        o.searchHint = QStringLiteral("Search your library");
        o.emptyText = QStringLiteral("No songs yet. Add music from the Home tab and it will show up here.");
        o.excludeHidden = true;
        o.onRowTap = [](const QueryClipRow &) {};
        // The two bulk actions have labels but empty handlers. That is enough to draw them.
        if (bulk) {
            o.bulkActions.push_back({QStringLiteral("add_to_playlist"), QStringLiteral("Add to playlist"), {}, {}});
            o.bulkActions.push_back({QStringLiteral("hide"), QStringLiteral("Hide"), {}, {}});
        }
        BrowseSurfaceStores stores{&filter, &query, &t.clock(), &t.mixStore(), nullptr, nullptr, 1.0};
        surface = new BrowseSurface(stores, std::move(o));
        showInWindow(surface, size);
        return surface;
    }

    LibraryCurationPage *showPage(QSize size)
    {
        auto *page = new LibraryCurationPage(pageStores());
        showInWindow(page, size);
        return page;
    }

    // Runs the whole setup once for each size, then renders. The setup must therefore work twice
    // in a row, including with what its own first run left in the shared stores.
    void renderBoth(const QString &name, const std::function<void(QSize)> &arrange)
    {
        for (const auto &[size, suffix] :
             {std::pair{kWide, QStringLiteral("wide")}, std::pair{kNarrow, QStringLiteral("narrow")}}) {
            arrange(size);
            render(ui.window(), name + QLatin1Char('-') + suffix);
        }
    }

    /// A fresh first page of the shared store answered with `reply`.
    void load(json::object replyFields)
    {
        // The refresh is started without waiting for it, because it cannot finish before the reply
        // below arrives. The flush in between lets the request go out, so that there is something
        // to answer.
        fireAndForget(query.refresh());
        WidgetHarness::flush();
        answer(std::move(replyFields));
    }

    // This pointer turns null by itself when the surface is destroyed, for instance when its
    // window content is replaced.
    QPointer<BrowseSurface> surface;
};

} // namespace

TEST_F(LibraryGallery, BrowseSurfaceStates)
{
    transport = connectLink();
    // No reply is given here, so the list stays in its loading state. This has to be the first
    // state, before the shared query store has received rows.
    renderBoth(QStringLiteral("browse-loading"), [this](QSize size) { showSurface(size); });
    renderBoth(QStringLiteral("browse-rows"), [this](QSize size) {
        showSurface(size);
        load(variedRows());
    });
    renderBoth(QStringLiteral("browse-selecting"), [this](QSize size) {
        showSurface(size);
        load(variedRows());
        // Selection mode has to be on before the row is clicked, otherwise the click would count
        // as a plain tap on the song.
        ui.click(ui.find(QStringLiteral("library_curation_select_toggle")));
        // The row is a part drawn inside the list and not a widget that could be found and
        // clicked. Its rectangle is asked for, and the click goes to the viewport at the centre.
        const auto row = surface->listView()->revealPart(QStringLiteral("clip-1"),
                                                         QStringLiteral("library_curation_library_clip_row_clip-1"));
        ui.click(surface->listView()->viewport(), row->rect.center());
    });
    renderBoth(QStringLiteral("browse-warming"), [this](QSize size) {
        showSurface(size);
        // The host answers but is still warming up: it names a cold tier and the number of songs
        // in scope, and sends no rows.
        load(json::object{{"status", "warming"},
                          {"diagnostics", json::object{{"cold_tiers", json::array{"matrix"}}}},
                          {"total_in_scope", 1200}});
    });
    renderBoth(QStringLiteral("browse-failure"), [this](QSize size) {
        showSurface(size);
        load(json::object{{"status", "error"}, {"code", "unknown_field"}, {"message", "no field named bpmx"}});
    });
    renderBoth(QStringLiteral("browse-empty"), [this](QSize size) {
        showSurface(size);
        load(pageOf(0, 0, 0, 0));
    });
    renderBoth(QStringLiteral("browse-filtered-empty"), [this](QSize size) {
        // The filters are set before the surface is built, and its own query is answered directly
        // without load(). The reply holds no rows but a last count of 40, unlike the fully empty
        // state above, where that count is 0 too.
        filter.setAxisValues(QStringLiteral("bpm"), {QStringLiteral("120-140")});
        filter.setAxisValues(QStringLiteral("key"), {QStringLiteral("C major")});
        filter.setSearchText(QStringLiteral("rain"));
        showSurface(size);
        WidgetHarness::flush();
        answer(pageOf(0, 0, 0, 40));
    });
    // The shared filter would otherwise carry the tempo, key and search text into the states that
    // follow.
    filter.clear();
    filter.setSearchText(QString());
    renderBoth(QStringLiteral("browse-stale-banner"), [this](QSize size) {
        showSurface(size);
        // Rows first and an error second: the failed refresh then meets a list that already has
        // content, so the picture shows a banner with the old rows and not the full failure view.
        load(variedRows());
        load(json::object{{"status", "error"}, {"code", "server_error"}, {"message", "boom"}});
    });
}

TEST_F(LibraryGallery, ChipsAndSheets)
{
    transport = connectLink();
    renderBoth(QStringLiteral("chips-active"), [this](QSize size) {
        // Setting an axis again for the second size replaces its values with the same ones, so
        // both pictures have the same active chips.
        filter.setAxisValues(QStringLiteral("genre"), {QStringLiteral("rock"), QStringLiteral("pop")});
        filter.setAxisValues(QStringLiteral("tempo"), {QStringLiteral("fast")});
        filter.setAxisValues(QStringLiteral("kind"), {QStringLiteral("speech")});
        showSurface(size);
        load(variedRows());
    });
    filter.clear();
    renderBoth(QStringLiteral("chips-counts-sheet"), [this](QSize size) {
        showSurface(size);
        WidgetHarness::flush();
        json::object page = variedRows();
        // The key counts arrive in the facets of the same reply as the rows. They include a count
        // for songs whose key is unknown, so the sheet has that line to draw.
        page["facets"] = object(R"({"key": {"counts": {"C major": 40, "D minor": 12, "C# major": 3, "F# minor": 22},
                                            "unknown": 7}})");
        answer(page);
        // The key chip lies past the narrow window's edge: open its sheet as its tap does.
        ui.window()->findChild<BrowseChipRow *>()->openSheet(QStringLiteral("key"));
        WidgetHarness::flush();
    });
    renderBoth(QStringLiteral("chips-range-sheet-error"), [this](QSize size) {
        showSurface(size);
        WidgetHarness::flush();
        json::object page = variedRows();
        json::array buckets;
        // A fixed formula gives uneven bars that are the same in each run: the first four counts
        // are 0, 37, 24 and 11, and none goes above 49.
        for (int i = 0; i < 24; ++i)
            buckets.push_back(json::object{{"count", (i * 37) % 50}});
        page["facets"] = json::object{{"bpm", json::object{{"buckets", buckets}}}};
        load(page);
        ui.click(ui.find(QStringLiteral("library_filter_chip_bpm")));
        // The lower bound of 140 lies above the upper bound of 90, so applying the range brings up
        // the error shown in the picture.
        QTest::keyClicks(ui.findAs<QLineEdit>(QStringLiteral("library_filter_bpm_custom_min")), QStringLiteral("140"));
        QTest::keyClicks(ui.findAs<QLineEdit>(QStringLiteral("library_filter_bpm_custom_max")), QStringLiteral("90"));
        ui.click(ui.find(QStringLiteral("library_filter_bpm_custom_apply")));
    });
}

TEST_F(LibraryGallery, PageLayouts)
{
    transport = connectLink();
    showPage(QSize(1700, 900));
    // The rows are answered once, for the first page. The pages after it are rendered without
    // another reply.
    answer(variedRows());
    render(ui.window(), QStringLiteral("library-page-wide-drawer"));
    showPage(kWide);
    render(ui.window(), QStringLiteral("library-page-side-by-side"));
    showPage(kNarrow);
    render(ui.window(), QStringLiteral("library-page-stacked"));
    // The guest role is set before the last page is built, so that page is laid out for a guest
    // from the start. It stays set, which is why this picture comes last.
    t.setGuest(true);
    showPage(kWide);
    render(ui.window(), QStringLiteral("library-page-guest"));
}

TEST_F(LibraryGallery, PlaylistSide)
{
    transport = connectLink();
    // Answers the playlist requests if they were sent and does nothing otherwise, so it can be
    // called for both sizes even when the second page asks for nothing new.
    const auto answerPlaylists = [this] {
        if (transport->sentFrames("list_playlists").empty())
            return;
        reply(transport, "list_playlists",
              object(R"({"status":"success","playlists":[{"name":"Road trip","origin":"user"},
                         {"name":"Sunday morning coffee and a very long playlist name","origin":"user"},
                         {"name":"Pack songs","origin":"operator"}]})"));
        // The active playlists are answered twice with the same content, one reply after the
        // other. The long name gets no song count below, so a playlist with an unknown count is
        // pictured too.
        reply(transport, "get_active_playlists", object(R"({"status":"success","playlist_names":["Road trip"]})"));
        reply(transport, "get_active_playlists", object(R"({"status":"success","playlist_names":["Road trip"]})"));
        playlists.setClipCounts({{QStringLiteral("Road trip"), 12}, {QStringLiteral("Pack songs"), 40}});
        WidgetHarness::flush();
    };
    renderBoth(QStringLiteral("library-playlists"), [&](QSize size) {
        showPage(size);
        WidgetHarness::flush();
        answerPlaylists();
        // The scope is set after the playlists have arrived, so the playlist it names is already
        // in the list.
        filter.setScopePlaylist(QStringLiteral("Road trip"), QSet<QString>{QStringLiteral("clip-1")});
        WidgetHarness::flush();
        // The delete sign is a failure-coloured glyph on a button's face: it reads as text must.
        auto *remove = ui.findAs<QWidget>(QStringLiteral("playlist_delete_Road trip"));
        // A failure here leaves just this lambda and not the test, so renderBoth() still takes the
        // picture, which helps to see what went wrong.
        ASSERT_NE(remove, nullptr);
        // The format without transparency gives plain colours to compare. The inset of 3 pixels on
        // each side keeps the button's edge out of the measurement: a face of 32 by 32 is judged
        // on its inner 26 by 26.
        const QImage face = remove->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const InkOnGround sign = inkOnGround(face, face.rect().adjusted(3, 3, -3, -3));
        // A contrast of 4.5 to 1 is what WCAG level AA asks of normal-sized text.
        EXPECT_GE(sign.ratio, 4.5) << QColor(sign.ink).name().toStdString() << " on "
                                   << QColor(sign.ground).name().toStdString();
    });
    // Removes the playlist scope set by the state above, so the pages opened below start from the
    // whole library.
    filter.clearScope();
    const auto openPlaylistAt = [&](QSize size, double textScale) {
        LibraryPageStores stores = pageStores();
        stores.textScale = textScale;
        // Gives the opened playlist a query store separate from the library's, so the two lists on
        // the page can hold different rows. Both send over the same link.
        stores.makeQueryStore = [this] {
            return std::make_unique<QueryLibraryStore>(t.hostScope(), t.clock(), queryCallOver([this] { return &link; }));
        };
        auto *page = new LibraryCurationPage(stores);
        showInWindow(page, size);
        WidgetHarness::flush();
        // Opening is started without waiting, because it may depend on the reply sent a few lines
        // below. Waiting here would hold up the very code that sends it.
        fireAndForget(page->openPlaylist(QStringLiteral("Road trip")));
        WidgetHarness::flush();
        if (!transport->sentFrames("get_playlist_clip_ids").empty())
            reply(transport, "get_playlist_clip_ids", object(R"({"status":"success","clip_ids":["clip-0","clip-1"]})"));
        // Answer every list query still open: the library's and the playlist's own.
        for (const json::object &frame : queries()) {
            // The request id is copied from the query into its reply, so that each list receives
            // the answer to its own question. The rows themselves are the same for both.
            json::object answerFrame{{"request_id", frame.at("request_id")}};
            for (const auto &f : variedRows())
                answerFrame[f.key()] = f.value();
            transport->receive(answerFrame);
        }
        WidgetHarness::flush();
    };
    renderBoth(QStringLiteral("library-open-playlist"), [&](QSize size) { openPlaylistAt(size, 1.0); });
    // Large text: the panel's header scrolls within half of the panel (stacked when narrow).
    renderBoth(QStringLiteral("library-open-playlist-text-1.5"), [&](QSize size) { openPlaylistAt(size, 1.5); });
}

TEST_F(LibraryGallery, LibraryRegionStates)
{
    transport = connectLink();
    TranscribeStore transcribe(t.clock());
    playlists.applyHydration({}, {}, {{QStringLiteral("Road"), QStringLiteral("user")}}, {});
    // Builds a new set of page stores for each call, with the link and the transcription store
    // added. The transcription store is shared by both states below.
    const auto stores = [&] {
        LibraryPageStores s = pageStores();
        s.link = &link;
        s.transcribe = &transcribe;
        s.makeQueryStore = [this] {
            return std::make_unique<QueryLibraryStore>(t.hostScope(), t.clock(), queryCallOver([this] { return &link; }));
        };
        return s;
    };
    renderBoth(QStringLiteral("library-region-add-context"), [&](QSize size) {
        // The sort is set to best match before the page is built, so the library side uses it from
        // its first query while a playlist is open beside it.
        filter.setQuerySortName(QStringLiteral("bestMatch"));
        auto *page = new LibraryCurationPage(stores());
        showInWindow(page, size);
        fireAndForget(page->openPlaylist(QStringLiteral("Road")));
        WidgetHarness::flush();
        // The playlist's own songs are answered before the library's rows, so the page knows the
        // playlist's content when the rows arrive.
        reply(transport, "get_playlist_clip_ids",
              json::object{{"status", "success"}, {"clip_ids", json::array{"clip-900"}}});
        answer(variedRows());
    });
    // Puts the shared sort back to the newest songs, then turns on the filter for lyrics problems
    // that the next state needs.
    filter.setQuerySortName(QStringLiteral("recentlyAdded"));
    filter.toggleFilter(QStringLiteral("lyrics:issues"));
    // The rows are answered once, for the wide page. The narrow round sends no second answer and
    // relies on what the shared stores already hold.
    bool answered = false;
    renderBoth(QStringLiteral("library-region-lyrics-batch"), [&](QSize size) {
        auto *page = new LibraryCurationPage(stores());
        showInWindow(page, size);
        if (!answered) {
            json::object rows = variedRows();
            // Marks the lyrics of all rows as failed, so the batch retry button has songs to work
            // on.
            for (json::value &row : rows["rows"].as_array())
                row.as_object()["lyrics_status"] = "failed";
            answer(rows);
            answered = true;
        }
        // The retry is clicked and flushed but not answered, so the picture shows the page right
        // after the request.
        ui.click(ui.find(QStringLiteral("library_curation_lyrics_batch_retry")));
        WidgetHarness::flush();
    });
    // Toggling the same filter a second time switches it off again, which leaves the shared filter
    // as it was before this state.
    filter.toggleFilter(QStringLiteral("lyrics:issues"));
}
