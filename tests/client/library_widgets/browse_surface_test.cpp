/*
 * Runs the whole library view, with its search field, sort menu, banners, bulk bar and painted
 * list, against a scripted engine. A test shows the surface, which sends its first query, then
 * gives a reply and reads the widgets. Changes to the filter store or clicks lead to further
 * queries, which are counted to prove that nothing needless is sent. Time for the search pause is
 * advanced by hand. Rows are painted parts, not widgets, so taps go to the list's viewport at a
 * part's rectangle. The last test reaches the same list through the opener picker.
 */
#include "library_widget_fixture.h"
#include "widgets/failures/failure_details.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_surface.h"
#include "widgets/opener_picker/opener_picker.h"
#include "support/widgets/sheet_fakes.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

class BrowseSurfaceTest : public LibraryWidgetTest
{
protected:
    // The common starting point. It has no rank sort and no bulk action, and tests that need one
    // add it to their own copy.
    static BrowseSurfaceOptions libraryOptions()
    {
        BrowseSurfaceOptions o;
        o.sortAxes = QuerySortAxis::standardAxes();
        o.searchHint = QStringLiteral("Search your library");
        o.emptyText = QStringLiteral("No songs yet.");
        o.excludeHidden = true;
        return o;
    }

    BrowseSurface *showSurface(BrowseSurfaceOptions options, QSize size = QSize(900, 700))
    {
        if (!transport)
            transport = connectLink();
        // Records taps unless the test brought its own handler, so a test can also prove that no
        // tap got through.
        if (!options.onRowTap)
            options.onRowTap = [this](const QueryClipRow &row) { tapped.append(row.clipId); };
        // The surface works on the fixture's own filter and query stores, so what a test sets
        // there is what the surface sees.
        BrowseSurfaceStores stores{&filter, &query, &t.clock(), &t.mixStore(), nullptr, nullptr, 1.0};
        surface = new BrowseSurface(stores, std::move(options));
        showInWindow(surface, size);
        // Lets the first query go out, so tests can count and answer it as soon as this returns.
        WidgetHarness::flush();
        return surface;
    }

    QPointer<BrowseSurface> surface;
    QStringList tapped;
};

} // namespace

TEST_F(BrowseSurfaceTest, AsksOnlyWhenTheQueryChangesAndSearchWaitsForAPause)
{
    showSurface(libraryOptions());
    ASSERT_EQ(queries().size(), 1u);
    answer(pageOf(0, 100, 250));
    EXPECT_EQ(surface->listModel()->rowCount(), 100);

    // A rebuild that leaves the query as it is sends nothing; a newly wanted facet is a new query.
    surface->setSelectedClipId(QStringLiteral("clip-3"));
    filter.setSearchText(QString());
    WidgetHarness::flush();
    EXPECT_EQ(queries().size(), 1u);
    // Asked for twice, sent once: the count goes from 1 to 2, not to 3.
    surface->wantFacet(QStringLiteral("genre_top1"));
    surface->wantFacet(QStringLiteral("genre_top1"));
    WidgetHarness::flush();
    ASSERT_EQ(queries().size(), 2u);
    EXPECT_NE(lastQueryText().find("genre_top1"), std::string::npos);
    answer(pageOf(0, 100, 250));

    auto *field = ui.findAs<QLineEdit>(QStringLiteral("library_curation_search_field"));
    // Mixed case and outer spaces, to show that the text is trimmed and put in lower case before
    // it reaches the filter store.
    QTest::keyClicks(field, QStringLiteral("  HeLLo "));
    // One millisecond short of the 250 ms pause. The next key starts the count again, so another
    // 249 ms send nothing and the final 1 ms does.
    advance(249ms);
    EXPECT_EQ(filter.searchText(), QString());
    EXPECT_EQ(queries().size(), 2u);
    QTest::keyClicks(field, QStringLiteral("W")); // the pause starts again
    advance(249ms);
    EXPECT_EQ(queries().size(), 2u);
    advance(1ms);
    EXPECT_EQ(filter.searchText(), QStringLiteral("hello w"));
    ASSERT_EQ(queries().size(), 3u);
    EXPECT_NE(lastQueryText().find("hello w"), std::string::npos);
    answer(pageOf(0, 3, 3));

    // Typing back to the text already in force sends nothing.
    QTest::keyClicks(field, QStringLiteral("  "));
    advance(1s);
    EXPECT_EQ(queries().size(), 3u);
}

TEST_F(BrowseSurfaceTest, BestMatchWithoutARankSortIsRecentlyAdded)
{
    // These options give no sort to rank by, so the stored name stands while the surface sorts by
    // recently added.
    filter.setQuerySortName(QStringLiteral("bestMatch"));
    showSurface(libraryOptions());
    ASSERT_EQ(queries().size(), 1u);
    EXPECT_EQ(surface->effectiveSort(), QuerySort::RecentlyAdded);
    EXPECT_TRUE(ui.findAs<QToolButton>(QStringLiteral("library_curation_sort_menu"))->text().contains("Recently added"));
    // The same query as recently added: switching to it sends nothing.
    filter.setQuerySortName(QStringLiteral("recentlyAdded"));
    // Needed before the count: a query sent by mistake would only go out once the event loop runs.
    WidgetHarness::flush();
    EXPECT_EQ(queries().size(), 1u);
}

TEST_F(BrowseSurfaceTest, BestMatchWithARankSortRanksAndSaysSo)
{
    BrowseSurfaceOptions options = libraryOptions();
    // Gives best match something to rank by. The seed's id must then turn up in the text of the
    // query.
    options.rankSort = QuerySortKey::similarTo({QStringLiteral("seed-1")});
    showSurface(options);
    // Rows must be on screen before the sort changes. Without them the surface would show its
    // loading state and not the dimmed rows.
    answer(pageOf(0, 100, 250));
    filter.setQuerySortName(QStringLiteral("bestMatch"));
    WidgetHarness::flush();
    ASSERT_EQ(queries().size(), 2u);
    EXPECT_NE(lastQueryText().find("seed-1"), std::string::npos);
    // A new first page over the rows shown: the rows stay, dimmed, under "Ranking…".
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_library_requery_bar")));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_library_requery_label")), QStringLiteral("Ranking…"));
    EXPECT_FALSE(ui.find(QStringLiteral("library_curation_library_stale_rows"))->isEnabled());
    answer(pageOf(0, 100, 250));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_library_requery_bar")));
    EXPECT_TRUE(ui.find(QStringLiteral("library_curation_library_stale_rows"))->isEnabled());
}

TEST_F(BrowseSurfaceTest, BodyStatesWithoutRows)
{
    showSurface(libraryOptions());
    // No reply has been given yet, so there is neither a list nor a summary to show.
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_library_loading")));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_library_summary")));

    struct Failure
    {
        const char *code;
        const char *text;
        // Whether the default order is offered as a way out. Only the unknown field error expects
        // it here.
        bool fallback;
    };
    const Failure failures[] = {
        {"unknown_field", "The host doesn't support this library view.", true},
        {"playlist_not_found", "This playlist isn't available.", false},
        {"server_error", "Couldn't load the library.", false},
    };
    // Each round answers the open query with an error and then retries, which opens the query for
    // the next round. After the last round one is still open, and the reply below the loop uses
    // it.
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.code);
        answer(json::object{{"status", "error"}, {"code", f.code}, {"message", "the engine said no"}});
        EXPECT_EQ(textOf(QStringLiteral("library_curation_library_load_error_text")), QString::fromUtf8(f.text));
        // The details keep the raw code and the engine's message, while the line above them shows
        // a sentence made for the code.
        EXPECT_EQ(ui.findAs<FailureDetails>(QStringLiteral("library_curation_library_load_error_details"))->details(),
                  QStringLiteral("code: %1\nthe engine said no").arg(QLatin1String(f.code)));
        EXPECT_EQ(ui.shows(QStringLiteral("library_curation_library_sort_fallback")), f.fallback);
        const size_t before = queries().size();
        ui.click(ui.find(QStringLiteral("library_curation_library_retry")));
        EXPECT_EQ(queries().size(), before + 1);
    }
    answer(json::object{{"status", "error"}, {"code", "unknown_field"}, {"message", "no such field"}});
    // The way out is written to the shared filter store, so the choice holds beyond this one
    // query.
    ui.click(ui.find(QStringLiteral("library_curation_library_sort_fallback")));
    EXPECT_EQ(filter.querySortName(), QStringLiteral("defaultOrder"));

    // Neither an error nor a page: the reply has no rows, and its total in scope supplies the 5 in
    // the text.
    answer(json::object{{"status", "warming"}, {"diagnostics", json::object{{"cold_tiers", json::array{"index"}}}},
                        {"total_in_scope", 5}});
    EXPECT_EQ(textOf(QStringLiteral("library_curation_library_warming_text")),
              QStringLiteral("Still reading your music. 5 songs are on the way."));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_library_warming_retry")));

    ui.click(ui.find(QStringLiteral("library_curation_library_warming_retry")));
    // The last argument is the number of songs in scope. With 0 the library itself is empty and
    // gets the plain text. The same empty page with 40 in scope, further down, means that the
    // filters hid everything.
    answer(pageOf(0, 0, 0, 0));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_library_empty")), QStringLiteral("No songs yet."));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_library_summary")), QStringLiteral("0 songs."));

    // Key is set before BPM, yet the text below names BPM first: the wording doesn't follow the
    // order in which filters were set.
    filter.setAxisValues(QStringLiteral("key"), {QStringLiteral("C major")});
    filter.setAxisValues(QStringLiteral("bpm"), {QStringLiteral("120-")});
    filter.setSearchText(QStringLiteral("rain"));
    WidgetHarness::flush();
    answer(pageOf(0, 0, 0, 40));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_library_filtered_empty_text")),
              QStringLiteral("Nothing matches BPM + Key and the search. 40 songs are in view before filtering."));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_filtered_empty_clear_bpm")));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_filtered_empty_clear_search")));
    // Takes away one filter only. BPM and the search stay, so the notice with the clear-all button
    // still has a reason to show.
    ui.click(ui.find(QStringLiteral("library_curation_filtered_empty_clear_key")));
    EXPECT_FALSE(filter.axisIsActive(QStringLiteral("key")));
    EXPECT_TRUE(filter.axisIsActive(QStringLiteral("bpm")));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_view_filters_active_notice")));
    ui.click(ui.find(QStringLiteral("library_curation_view_filters_clear_all")));
    EXPECT_TRUE(filter.active().isEmpty());
    EXPECT_EQ(filter.searchText(), QString());
}

TEST_F(BrowseSurfaceTest, RowsStayUnderABannerWhenARefreshFailsOrTheLinkDrops)
{
    showSurface(libraryOptions());
    answer(pageOf(0, 100, 250));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_connection_banner")));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_library_summary")), QStringLiteral("250 songs · showing 100."));

    // The same error as in the test without rows, but now a page is loaded. The failure must go to
    // the banner and leave the 100 rows alone.
    fireAndForget(query.refresh());
    WidgetHarness::flush();
    answer(json::object{{"status", "error"}, {"code", "server_error"}, {"message", "boom"}});
    EXPECT_EQ(surface->listModel()->rowCount(), 100);
    EXPECT_EQ(textOf(QStringLiteral("library_curation_connection_text")),
              QStringLiteral("Couldn't refresh the library. Showing the last version that loaded."));
    // Counted just before the click, so the check doesn't depend on how many queries came earlier.
    const size_t before = queries().size();
    ui.click(ui.find(QStringLiteral("library_curation_connection_retry")));
    EXPECT_EQ(queries().size(), before + 1);
    answer(pageOf(0, 100, 250));

    // Drops the link after a good reply, so the banner below comes from the connection and not
    // from a failed query. It offers no retry button.
    transport->end();
    WidgetHarness::flush();
    EXPECT_EQ(textOf(QStringLiteral("library_curation_connection_text")),
              QStringLiteral("Reconnecting to the host. Showing your library as it was a moment ago."));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_connection_retry")));
    EXPECT_EQ(surface->listModel()->rowCount(), 100);
}

TEST_F(BrowseSurfaceTest, ActionsWrapUnderTheSearchBelow560)
{
    BrowseSurfaceOptions options = libraryOptions();
    // The last field, the function to run, is left empty. This test only measures positions and
    // must not start the action.
    options.bulkActions.push_back({QStringLiteral("hide"), QStringLiteral("Hide"), {}, {}});
    struct Case
    {
        int width;
        bool wrapped;
    };
    // The two widths on either side of the limit: 559 wraps and 560 does not.
    for (const Case c : {Case{559, true}, Case{560, false}}) {
        SCOPED_TRACE(c.width);
        // Passes a copy of the options, since showSurface() moves its own argument into the
        // surface and the loop needs them again.
        showSurface(options, QSize(c.width, 600));
        QWidget *search = ui.find(QStringLiteral("library_curation_search_field"));
        QWidget *select = ui.find(QStringLiteral("library_curation_select_toggle"));
        QWidget *sort = ui.find(QStringLiteral("library_curation_sort_menu"));
        // Measured in window coordinates, because positions inside different parents can't be
        // compared. Wrapped means a top edge strictly below that of the search field.
        const int searchY = search->mapTo(ui.window(), QPoint()).y();
        EXPECT_EQ(select->mapTo(ui.window(), QPoint()).y() > searchY, c.wrapped);
        EXPECT_EQ(sort->mapTo(ui.window(), QPoint()).y() > searchY, c.wrapped);
    }
}

TEST_F(BrowseSurfaceTest, PickingTheSameSortAxisAgainFlipsIt)
{
    showSurface(libraryOptions());
    auto *menuButton = ui.findAs<BrowseSortMenu>(QStringLiteral("library_curation_sort_menu"));
    const auto pick = [&](const QString &option) {
        QMenu *menu = menuButton->makeMenu(menuButton);
        QAction *action = menu->findChild<QAction *>(option);
        // Leaves only the lambda on failure, not the test.
        ASSERT_TRUE(action) << option.toStdString();
        action->trigger();
        delete menu;
        WidgetHarness::flush();
    };
    // The option keeps its titleAsc name whichever direction is in force. Three picks of it give
    // A–Z, Z–A and A–Z again.
    pick(QStringLiteral("library_curation_sort_option_titleAsc"));
    EXPECT_EQ(filter.querySortName(), QStringLiteral("titleAsc"));
    EXPECT_TRUE(menuButton->text().contains(QStringLiteral("Title A–Z")));
    pick(QStringLiteral("library_curation_sort_option_titleAsc"));
    EXPECT_EQ(filter.querySortName(), QStringLiteral("titleDesc"));
    EXPECT_TRUE(menuButton->text().contains(QStringLiteral("Title Z–A")));
    pick(QStringLiteral("library_curation_sort_option_titleAsc"));
    EXPECT_EQ(filter.querySortName(), QStringLiteral("titleAsc"));
}

TEST_F(BrowseSurfaceTest, BulkActionsRunOnTheSelectedRows)
{
    // The action completes when the test triggers the gate, with the answer set before.
    QAction gate;
    // Read by the action only after the gate opens, so setting it after the click but before the
    // trigger is early enough.
    bool gateAnswer = false;
    std::vector<std::vector<QString>> runs;
    BrowseSurfaceOptions options = libraryOptions();
    options.bulkActions.push_back(
        {QStringLiteral("hide"), QStringLiteral("Hide"), {},
         [&](QWidget *, std::vector<QueryClipRow> rows) -> QCoro::Task<bool> {
             std::vector<QString> ids;
             for (const QueryClipRow &r : rows)
                 ids.push_back(r.clipId);
             // Recorded before the wait, so a run counts from the moment it starts and not when it
             // ends.
             runs.push_back(ids);
             // Holds the action here until the test triggers the gate, which keeps the busy state
             // on screen long enough to check.
             co_await qCoro(&gate, &QAction::triggered);
             co_return gateAnswer;
         }});
    showSurface(options);
    answer(pageOf(0, 5, 5));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_bulk_bar")));
    ui.click(ui.find(QStringLiteral("library_curation_select_toggle")));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_bulk_bar")));
    auto *hide = ui.findAs<QPushButton>(QStringLiteral("library_curation_bulk_action_hide"));
    // Selection mode alone isn't enough: with no row checked there is nothing to act on.
    EXPECT_FALSE(hide->isEnabled());

    // In selection mode a tap anywhere on a row checks it and never opens the song.
    BrowseListView *list = surface->listView();
    // Tapped in reverse row order on purpose. The selection keeps the order of the taps, while the
    // action below gets clip-1 before clip-3.
    for (const char *id : {"clip-3", "clip-1"}) {
        const auto row = list->revealPart(QLatin1String(id), QStringLiteral("library_curation_library_clip_row_") + id);
        ASSERT_TRUE(row);
        ui.click(list->viewport(), row->rect.center());
    }
    EXPECT_TRUE(tapped.isEmpty());
    EXPECT_EQ(surface->selectedClipIds(), QStringList({"clip-3", "clip-1"}));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_bulk_count")), QStringLiteral("2 selected"));
    ASSERT_TRUE(hide->isEnabled());

    ui.click(hide);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<QString>{"clip-1", "clip-3"})); // row order
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_bulk_busy")));
    EXPECT_FALSE(hide->isEnabled());
    // Called directly, as the disabled button would not pass a click on. The surface itself has to
    // refuse a second run.
    fireAndForget(surface->runBulkAction(0)); // a second press while working
    EXPECT_EQ(runs.size(), 1u);

    gateAnswer = false;
    // The action now returns false, so selection mode and both checked rows must stay, ready for
    // another try.
    gate.trigger();
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_bulk_busy")));
    EXPECT_TRUE(surface->selecting());
    EXPECT_EQ(surface->selectedClipIds().size(), 2);

    const size_t before = queries().size();
    // Runs the same action again on the kept selection. This time it returns true, which ends
    // selection mode and clears the checks.
    ui.click(hide);
    gateAnswer = true;
    gate.trigger();
    WidgetHarness::flush();
    EXPECT_FALSE(surface->selecting());
    EXPECT_TRUE(surface->selectedClipIds().isEmpty());
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_bulk_bar")));
    EXPECT_EQ(queries().size(), before + 1); // the rows are asked again in place
}

TEST_F(BrowseSurfaceTest, AppendedPageKeepsThePlaceAndRefreshesInPlace)
{
    showSurface(libraryOptions());
    answer(pageOf(0, 100, 250));
    BrowseListModel *model = surface->listModel();
    // Set after the first page, so the signals counted here come from the appended page and the
    // refresh alone.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    QScrollBar *bar = surface->listView()->verticalScrollBar();
    // Reaching the end of the list is what asks for the next page. No button is pressed.
    bar->setValue(bar->maximum());
    WidgetHarness::flush();
    ASSERT_EQ(queries().size(), 2u);
    EXPECT_EQ(queries().back().at("query").at("page").at("offset").as_int64(), 100);
    // Taken while the second page is still on its way, so a jump caused by its rows would show.
    const int place = bar->value();
    answer(pageOf(100, 100, 250));
    EXPECT_EQ(model->rowCount(), 200);
    // One insertion and no reset: the rows above must stay as they are for the scroll position to
    // hold.
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(bar->value(), place);

    fireAndForget(query.refreshInPlace());
    WidgetHarness::flush();
    // Covers all 200 shown rows in a single page from offset 0, so the appended rows are refreshed
    // as well.
    json::object again = pageOf(0, 200, 250);
    // Only a title differs. The ids and their order are the same, so the model can report changed
    // rows instead of resetting.
    again["rows"].as_array()[0].as_object()["title"] = "Renamed";
    answer(again);
    EXPECT_EQ(resets.size(), 0);
    // At least one, since the number of ranges in which the model reports the change doesn't
    // matter here.
    EXPECT_GE(changed.size(), 1);
    EXPECT_EQ(model->recordAt(0).title, QStringLiteral("Renamed"));
    EXPECT_EQ(bar->value(), place);
}

TEST_F(BrowseSurfaceTest, RowTapsAndPartTooltips)
{
    showSurface(libraryOptions());
    json::object reply = pageOf(0, 3, 3);
    // Makes clip-1 both speech and hidden. clip-0 stays plain, to show that the badge doesn't
    // appear on every row.
    reply["rows"].as_array()[1].as_object()["clip_kind"] = "speech";
    reply["rows"].as_array()[1].as_object()["hidden"] = true;
    answer(reply);
    BrowseListView *list = surface->listView();
    const auto dot = list->revealPart(QStringLiteral("clip-1"), QStringLiteral("library_curation_readiness_dot_clip-1"));
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->tooltip, QStringLiteral("Hidden. It won't play in mixes."));
    const auto badge = list->revealPart(QStringLiteral("clip-1"), QStringLiteral("library_curation_speech_badge_clip-1"));
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->tooltip, QStringLiteral("Speech, which plays over songs as a vocal"));
    EXPECT_FALSE(list->revealPart(QStringLiteral("clip-0"), QStringLiteral("library_curation_speech_badge_clip-0")));

    const auto art = list->revealPart(QStringLiteral("clip-2"), QStringLiteral("clip_row_art_clip-2"));
    ASSERT_TRUE(art);
    // The art has no action of its own here, so a tap on it must count as a tap on the row.
    ui.click(list->viewport(), art->rect.center());
    EXPECT_EQ(tapped, QStringList{QStringLiteral("clip-2")});
}

TEST_F(BrowseSurfaceTest, TheOpenerPickerShowsTheRealListAndGivesTheTappedSong)
{
    connectLink();
    auto *content = new QWidget;
    showInWindow(content);
    std::vector<json::object> asked;
    // The picker gets its own query function, which answers at once with two rows. The fixture's
    // scripted replies play no part in this test.
    OpenerPickerEnv env{&t.hostScope(), &t.clock(),
                        [&asked](json::object q) -> QCoro::Task<json::object> {
                            asked.push_back(q);
                            co_return pageOf(0, 2, 2);
                        },
                        &t.mixStore(), browsePickerSurface(&t.clock(), nullptr, nullptr)};
    // Declared before the flow that fills it, so it is still alive when the flow is destroyed.
    FlowResult<std::optional<OpenerSeed>> result;
    auto sheet = showOpenerPickerSheet(content, env, BrowseScope::wholeLibrary());
    auto flow = runFlow(std::move(sheet), result);
    WidgetHarness::flush();

    ASSERT_EQ(asked.size(), 1u);
    // The picker uses the same list and search field as the library but leaves out the filter
    // chips.
    EXPECT_FALSE(ui.shows(QStringLiteral("library_filter_chip_row")));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_search_field")));
    // Searched for in the window, because the picker builds its own surface and the fixture's
    // pointer isn't set.
    auto *list = ui.window()->findChild<BrowseListView *>();
    ASSERT_TRUE(list);
    const auto row = list->revealPart(QStringLiteral("clip-1"), QStringLiteral("library_curation_library_clip_row_clip-1"));
    ASSERT_TRUE(row);
    ui.click(list->viewport(), row->rect.center());
    ASSERT_TRUE(result.done);
    // Two levels to check: that the finished flow left a value, and that this value holds a picked
    // song.
    ASSERT_TRUE(result.value && *result.value);
    EXPECT_EQ((*result.value)->clipId, QStringLiteral("clip-1"));
}

