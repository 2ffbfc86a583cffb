/*
 * Clicks rows, bulk actions, dialogs and menus on the library page and checks both the requests
 * that reach the transport and the text shown afterwards. A test brings up the page, answers its
 * row query with `answer`, and then presses a row, since row controls are looked up by clip id in
 * the loaded list. A press leaves a request on the shared `transport` until the test answers it
 * with `reply`, so the state in between can be checked too. Refreshes are seen by counting
 * `queries()` before and after a reply. Bulk work sends one request per answer, so checks and
 * replies have to alternate.
 */
#include "library_widget_fixture.h"
#include "models/playlist_records.h"
#include "state/mix/job_stores.h"
#include "state/library/open_playlist_controller.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/library_curation_page.h"

#include <QDialog>
#include <QMenu>
#include <QPushButton>

namespace {

/// `ids` as a "query_clips" reply, each with the hidden flag given (absent when none).
json::object rowsOf(const std::vector<std::pair<std::string, std::optional<bool>>> &ids)
{
    json::array rows;
    for (const auto &[id, hidden] : ids) {
        // The title is built from the id, which is why the lyrics test can expect "Song f-0" in
        // its progress text.
        json::object row{{"clip_id", id}, {"title", "Song " + id}, {"artists", json::array{"Artist"}}, {"bpm", 120}};
        if (hidden)
            row["hidden"] = *hidden;
        rows.push_back(std::move(row));
    }
    // Both totals equal the number of rows, so the reply describes a result that is fully loaded.
    // The lyrics test overwrites `total_matched` afterwards to get a match larger than its rows.
    const auto n = std::int64_t(ids.size());
    return json::object{{"status", "ok"}, {"rows", std::move(rows)}, {"total_matched", n}, {"total_in_scope", n},
                        {"store_generation", "g1"}};
}

// Connects the link in `SetUp` but leaves the page to the test, because the playlists and filters
// it starts from differ from case to case. The helpers are thin: `press` finds and clicks one
// control of one row, `runBulk` is built on `press`, and `sent` reads back what those clicks put
// on the transport.
class LibraryRowActionsTest : public LibraryWidgetTest
{
protected:
    void SetUp() override { transport = connectLink(); }

    /// The page over the fixture's stores, the playlists known as `records`.
    void showPage(std::vector<PlaylistRecord> records = {})
    {
        // The playlists go into the store before the page is constructed, so the page finds them
        // there from the start. An empty `records` gives a library without playlists.
        playlists.applyHydration({}, {}, records, {});
        LibraryPageStores stores = pageStores();
        stores.link = &link;
        // Gives out a new query store on each call, apart from the one the fixture supplies for
        // the library list. An open playlist gets its own rows this way.
        stores.makeQueryStore = [this] {
            return std::make_unique<QueryLibraryStore>(t.hostScope(), t.clock(), queryCallOver([this] { return &link; }));
        };
        page = new LibraryCurationPage(stores);
        showInWindow(page, QSize(1280, 800));
        WidgetHarness::flush();
    }

    [[nodiscard]] BrowseListView *list() const { return page->librarySurface()->listView(); }

    // `key` is a prefix that the clip id completes: "library_clip_hide_" and "a" look up
    // "library_clip_hide_a". The result is empty when the row has no such control, which the
    // read-only playlist test relies on.
    [[nodiscard]] std::optional<BrowseRowPart> part(const QString &clipId, const QString &key) const
    {
        return list()->revealPart(clipId, key + clipId);
    }

    // The control is an area within the list and not a widget of its own, so the click goes to the
    // viewport at the middle of its rectangle. A failed ASSERT here returns from this helper only
    // and the test runs on, so callers still have to check what was sent.
    void press(const QString &clipId, const QString &key)
    {
        const auto found = part(clipId, key);
        ASSERT_TRUE(found) << (key + clipId).toStdString();
        ui.click(list()->viewport(), found->rect.center());
    }

    /// Checks `ids` in selection mode and presses the bulk action `id`.
    void runBulk(const QStringList &ids, const QString &id)
    {
        // The toggle flips selection mode, so this has to start outside it. Called while rows are
        // still being selected, the click would leave the mode and the presses below would no
        // longer check rows.
        ui.click(ui.find(QStringLiteral("library_curation_select_toggle")));
        for (const QString &clip : ids)
            press(clip, QStringLiteral("library_curation_library_clip_row_"));
        ui.click(ui.find(QStringLiteral("library_curation_bulk_action_") + id));
    }

    // Holds the frames of one action since `transport->sent` was last cleared. Tests that expect
    // an exact count clear it first; others look at `back()`, the newest frame.
    [[nodiscard]] std::vector<json::object> sent(const char *action) const { return transport->sentFrames(action); }

    // A QPointer doesn't own the page and turns null when the page is destroyed. A second
    // `showPage` in the same test points it at the new page.
    QPointer<LibraryCurationPage> page;
};

const json::object kSuccess{{"status", "success"}};
// The message "no" appears in none of the texts spelled out below, so a refused hide is shown in
// the page's own words.
const json::object kRefused{{"status", "error"}, {"code", "server_error"}, {"message", "no"}};

} // namespace

// A row without the flag counts as shown: false and absent both send true, and true sends false.
// The three cases share one page, so each one has to leave the list as the next expects it.
TEST_F(LibraryRowActionsTest, TheHideToggleSendsTheOppositeFlagThenRefreshesInPlace)
{
    struct Case
    {
        const char *id;
        std::optional<bool> hidden;
        QString tooltip;
        // The flag expected in the request. It also decides the bar: true is a hide, which offers
        // an undo, and false is an unhide, which shows none.
        bool sends;
    };
    const std::vector<Case> cases{{"shown", false, QStringLiteral("Hide from mixes"), true},
                                  {"unknown", std::nullopt, QStringLiteral("Hide from mixes"), true},
                                  {"hidden", true, QStringLiteral("Unhide"), false}};
    showPage();
    answer(rowsOf({{"shown", false}, {"unknown", std::nullopt}, {"hidden", true}}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QLatin1String(c.id);
        const auto toggle = part(id, QStringLiteral("library_clip_hide_"));
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->tooltip, c.tooltip);
        // Taken before the press to pin down when the refresh happens: the count is unchanged
        // while the request is open and one higher once it has succeeded. A refresh sent earlier
        // could still bring back the old flag.
        const size_t queriesBefore = queries().size();
        press(id, QStringLiteral("library_clip_hide_"));
        ASSERT_FALSE(sent("set_clip_hidden").empty());
        // The frames of earlier cases are still in the list, so the newest one is the one to read.
        const json::object frame = sent("set_clip_hidden").back();
        EXPECT_EQ(frame.at("clip_id").as_string(), c.id);
        EXPECT_EQ(frame.at("hidden").as_bool(), c.sends);
        EXPECT_EQ(queries().size(), queriesBefore);
        reply(transport, "set_clip_hidden", kSuccess);
        EXPECT_EQ(queries().size(), queriesBefore + 1); // the rows are asked again in place
        // A hidden song leaves the list: the bar says so and offers it back; an unhide says nothing.
        EXPECT_EQ(barKey(), c.sends ? QStringLiteral("library_curation_hide_result") : QString());
        // The refresh is answered with the same three rows and their first flags, so the next case
        // still finds its row.
        answer(rowsOf({{"shown", false}, {"unknown", std::nullopt}, {"hidden", true}}));
        // Takes the bar away before the next case. The last case expects an empty bar key, and a
        // hide bar left over from an earlier one would fail it.
        layer->hideCurrent();
        WidgetHarness::flush();
    }
}

TEST_F(LibraryRowActionsTest, UndoOnTheHideBarUnhidesTheSongAndAsksTheRowsAgain)
{
    showPage();
    answer(rowsOf({{"a", false}}));
    press(QStringLiteral("a"), QStringLiteral("library_clip_hide_"));
    reply(transport, "set_clip_hidden", kSuccess);
    // The refreshed list is empty when undo is clicked, so the undo has to remember the clip id
    // itself; there is no row left to read it from.
    answer(rowsOf({}));
    ASSERT_EQ(barText(), QStringLiteral("Hid 1 song. It won't play in mixes."));
    auto *undo = ui.findAs<QPushButton>(QStringLiteral("library_curation_hide_undo"));
    ASSERT_NE(undo, nullptr);
    // The hide has already caused its own refresh by now, so the one extra query expected below
    // belongs to the undo.
    const size_t queriesBefore = queries().size();
    ui.click(undo);
    ASSERT_EQ(sent("set_clip_hidden").size(), 2u);
    const json::object frame = sent("set_clip_hidden").back();
    EXPECT_EQ(frame.at("clip_id").as_string(), "a");
    EXPECT_FALSE(frame.at("hidden").as_bool());
    reply(transport, "set_clip_hidden", kSuccess);
    EXPECT_EQ(queries().size(), queriesBefore + 1);
    EXPECT_NE(barKey(), QStringLiteral("library_curation_hide_result")) << "the undo offered an undo";
}

TEST_F(LibraryRowActionsTest, ARefusedHideShowsTheFailureAndRefreshesNothing)
{
    showPage();
    answer(rowsOf({{"a", false}}));
    const size_t queriesBefore = queries().size();
    press(QStringLiteral("a"), QStringLiteral("library_clip_hide_"));
    reply(transport, "set_clip_hidden", kRefused);
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_hide_failed_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("Couldn't hide or unhide this song."));
    // A refused change leaves the rows as they were, so the count still equals the one taken
    // before the press.
    EXPECT_EQ(queries().size(), queriesBefore);
}

// A refusal doesn't end the run. With the replies success, refused, success, the third song is
// still asked for and the bar reads "Hid 2 of 3".
TEST_F(LibraryRowActionsTest, BulkHideTriesEveryRowInTurnAndCountsTheHidden)
{
    struct Case
    {
        const char *name;
        // One reply per selected row, so the length of this list also sets how many rows are
        // checked.
        std::vector<json::object> replies;
        QString text;
        bool refreshes;
    };
    const std::vector<Case> cases{
        {"second of three refused", {kSuccess, kRefused, kSuccess}, QStringLiteral("Hid 2 of 3 selected songs. Try again."), true},
        {"all three", {kSuccess, kSuccess, kSuccess}, QStringLiteral("Hid 3 songs. They won't play in mixes."), true},
        {"one", {kSuccess}, QStringLiteral("Hid 1 song. It won't play in mixes."), true},
        {"none", {kRefused, kRefused}, QStringLiteral("Hid 0 of 2 selected songs. Try again."), false},
    };
    const json::object rows = rowsOf({{"a", false}, {"b", false}, {"c", false}});
    showPage();
    answer(rows);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the count of requests afresh for each case, so that `i + 1` holds from the first
        // request on.
        transport->sent.clear();
        // Takes as many ids from the front as there are replies: two replies select a and b, one
        // selects a.
        const QStringList ids = QStringList{"a", "b", "c"}.mid(0, qsizetype(c.replies.size()));
        runBulk(ids, QStringLiteral("hide"));
        for (size_t i = 0; i < c.replies.size(); ++i) {
            // One request at a time, each after the previous answer.
            ASSERT_EQ(sent("set_clip_hidden").size(), i + 1);
            EXPECT_EQ(sent("set_clip_hidden").back().at("clip_id").as_string(), ids[qsizetype(i)].toStdString());
            EXPECT_TRUE(sent("set_clip_hidden").back().at("hidden").as_bool());
            reply(transport, "set_clip_hidden", c.replies[i]);
        }
        EXPECT_EQ(barKey(), QStringLiteral("library_curation_bulk_hide_result"));
        EXPECT_EQ(barText(), c.text);
        // One hidden song is enough to end selection mode. With 0 of 2 hidden the selection stays,
        // ready for another try.
        EXPECT_EQ(page->librarySurface()->selecting(), !c.refreshes);
        // Both branches bring the page back to where `runBulk` can start: after a refresh the same
        // three rows are served again, and without one the toggle is clicked to leave selection
        // mode.
        if (c.refreshes)
            answer(rows);
        else
            ui.click(ui.find(QStringLiteral("library_curation_select_toggle")));
        advanceAlive(std::chrono::seconds(3)); // the result bar leaves; the engine keeps talking
        WidgetHarness::flush();
    }
}

// A playlist recorded as "operator" can't be edited and so is no target. With House alone in the
// store the action has nothing to offer and ends in a bar.
TEST_F(LibraryRowActionsTest, BulkAddWithoutEditablePlaylistsSaysSoWithoutADialog)
{
    showPage({{QStringLiteral("House"), QStringLiteral("operator")}});
    answer(rowsOf({{"a", false}}));
    runBulk({"a"}, QStringLiteral("add_to_playlist"));
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_bulk_add_no_targets"));
    EXPECT_EQ(barText(), QStringLiteral("No editable playlists. Create one first."));
    // The lookup gives no object name, so a dialog of whatever kind under the window would fail
    // it.
    EXPECT_EQ(page->window()->findChild<QDialog *>(), nullptr);
}

// Songs are added in the order they were selected, each after the previous answer. In the last
// case a is accepted and b refused, which gives "Added 1 of the 2 you selected" followed by the
// store's cause.
TEST_F(LibraryRowActionsTest, BulkAddOffersTheEditablePlaylistsAndAddsOneAfterAnother)
{
    struct Case
    {
        const char *name;
        QStringList ids;
        QString title;
        std::vector<json::object> replies;
        QString text; // %1: the store's cause
    };
    const std::vector<Case> cases{
        {"one", {"a"}, QStringLiteral("Add 1 song to…"), {kSuccess}, QStringLiteral("Added 1 song to \"Road\".")},
        {"two", {"a", "b"}, QStringLiteral("Add 2 songs to…"), {kSuccess, kSuccess}, QStringLiteral("Added 2 songs to \"Road\".")},
        {"second refused", {"a", "b"}, QStringLiteral("Add 2 songs to…"), {kSuccess, kRefused},
         QStringLiteral("Added 1 of the 2 you selected to \"Road\". %1")},
    };
    const json::object rows = rowsOf({{"a", false}, {"b", false}});
    showPage({{QStringLiteral("House"), QStringLiteral("operator")}, {QStringLiteral("Road"), QStringLiteral("user")}});
    answer(rows);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counts of adds and of count requests below are meant per case, so the frames of the
        // previous case have to go.
        transport->sent.clear();
        runBulk(c.ids, QStringLiteral("add_to_playlist"));
        // The click on the bulk action returns while the dialog is still open, so the test itself
        // can look into it and make the choice.
        auto *dialog = page->window()->findChild<QDialog *>(QStringLiteral("library_curation_bulk_add_dialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(textOf(QStringLiteral("library_curation_bulk_add_title")), c.title);
        // House is in the store but is not the user's own, so it must get no button.
        EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("library_curation_bulk_add_target_House")), nullptr);
        auto *road = dialog->findChild<QPushButton *>(QStringLiteral("library_curation_bulk_add_target_Road"));
        ASSERT_NE(road, nullptr);
        road->click();
        WidgetHarness::flush();
        for (size_t i = 0; i < c.replies.size(); ++i) {
            ASSERT_EQ(sent("add_clip_to_user_playlist").size(), i + 1);
            const json::object frame = sent("add_clip_to_user_playlist").back();
            EXPECT_EQ(frame.at("clip_id").as_string(), c.ids[qsizetype(i)].toStdString());
            reply(transport, "add_clip_to_user_playlist", c.replies[i]);
        }
        EXPECT_EQ(barKey(), QStringLiteral("library_curation_bulk_add_result"));
        // Read after the refusal, so the expected text follows whatever the store reports. "Try
        // again." stands in when the store has no error to give.
        const auto cause = playlists.lastError();
        // `arg` is applied just to the text that has a %1; Qt prints a warning when there is no
        // place to fill.
        EXPECT_EQ(barText(), c.text.contains(u"%1") ? c.text.arg(cause.value_or(QStringLiteral("Try again."))) : c.text);
        // The clip counts are asked once for the whole batch: two songs make two add requests but
        // a single count request.
        EXPECT_EQ(sent("get_playlist_clip_counts").size(), 1u);
        // Holds for the partly refused case as well: one added song is enough to end the
        // selection.
        EXPECT_FALSE(page->librarySurface()->selecting());
        answer(rows); // the list asks its rows again in place
        advanceAlive(std::chrono::seconds(3));
        WidgetHarness::flush();
    }
}

// Closing the dialog without a choice takes back nothing but the dialog. The checked rows stay
// checked for another action, and the run is not left marked as going on.
TEST_F(LibraryRowActionsTest, DismissingTheBulkAddDialogAddsNothing)
{
    showPage({{QStringLiteral("Road"), QStringLiteral("user")}});
    answer(rowsOf({{"a", false}}));
    runBulk({"a"}, QStringLiteral("add_to_playlist"));
    auto *dialog = page->window()->findChild<QDialog *>(QStringLiteral("library_curation_bulk_add_dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    WidgetHarness::flush();
    EXPECT_TRUE(sent("add_clip_to_user_playlist").empty());
    EXPECT_TRUE(page->librarySurface()->selecting());
    EXPECT_FALSE(page->librarySurface()->bulkRunning());
}

namespace {

/// The page with "Road" (editable, members m-1 and m-2) or "House" (read-only) open, its own store
/// answered with `rows`.
class OpenPlaylistRegionTest : public LibraryRowActionsTest
{
protected:
    // The order of answers matters: the library list gets its rows first, then the playlist its
    // members, and the last `answer` is meant for the playlist's own store. Opening waits for the
    // members reply, so it is started without being awaited and finishes while this method feeds
    // it.
    void open(const QString &name, const json::object &rows)
    {
        showPage({{QStringLiteral("Road"), QStringLiteral("user")}, {QStringLiteral("House"), QStringLiteral("operator")}});
        answer(rowsOf({{"x", false}}));
        fireAndForget(page->openPlaylist(name));
        WidgetHarness::flush();
        // The same two members come back whichever playlist is opened. Their ids share nothing
        // with the "r-" rows, so those rows count as songs not yet on the playlist.
        reply(transport, "get_playlist_clip_ids",
              json::object{{"status", "success"}, {"clip_ids", json::array{"m-1", "m-2"}}});
        ASSERT_TRUE(page->openStore());
        answer(rows);
    }
};

// The number in the id is the position in the list: 3 gives r-0, r-1 and r-2, none hidden. Tests
// can therefore check list order by id alone.
json::object manyRows(int n)
{
    std::vector<std::pair<std::string, std::optional<bool>>> ids;
    for (int i = 0; i < n; ++i)
        ids.emplace_back("r-" + std::to_string(i), false);
    return rowsOf(ids);
}

} // namespace

TEST_F(LibraryRowActionsTest, TheViewNoteShowsOnlyOverAnUnnarrowedList)
{
    showPage();
    answer(rowsOf({{"a", false}}));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_view_group_subtitle")));
    // The note goes as soon as the search text is set; the narrowed query hasn't been answered
    // when the check runs.
    filter.setSearchText(QStringLiteral("road"));
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_view_group_subtitle")));
}

// Twenty-five is an upper limit: 10 rows give 10 adds, 40 give 25. The button's label is the same
// in both cases.
TEST_F(OpenPlaylistRegionTest, AddTheFirstTakesTheFirstTwentyFiveInListOrder)
{
    struct Case
    {
        int shown;
        int added;
    };
    for (const Case &c : std::vector<Case>{{10, 10}, {40, 25}}) {
        SCOPED_TRACE(c.shown);
        // Set in each round before the playlist opens, so the button is there once the rows have
        // arrived.
        filter.setQuerySortName(QStringLiteral("bestMatch"));
        open(QStringLiteral("Road"), manyRows(c.shown));
        EXPECT_EQ(textOf(QStringLiteral("library_curation_add_context_note")),
                  QStringLiteral("Adding to \"Road\". Songs already on it aren't listed."));
        auto *addTop = ui.findAs<QPushButton>(QStringLiteral("library_curation_add_top_k"));
        ASSERT_NE(addTop, nullptr);
        EXPECT_EQ(addTop->text(), QStringLiteral("Add the first 25"));
        ASSERT_TRUE(addTop->isVisible() && addTop->isEnabled());
        // Without this the second round would begin with the ten adds of the first already
        // counted.
        transport->sent.clear();
        ui.click(addTop);
        // Request number i goes out after i answers and must name r-i, which checks both the
        // one-at-a-time rule and the list order.
        for (int i = 0; i < c.added; ++i) {
            ASSERT_EQ(sent("add_clip_to_user_playlist").size(), size_t(i + 1));
            EXPECT_EQ(sent("add_clip_to_user_playlist").back().at("clip_id").as_string(), "r-" + std::to_string(i));
            reply(transport, "add_clip_to_user_playlist", kSuccess);
        }
        // Checked again after the last answer: with 40 rows, r-25 must not follow r-24.
        EXPECT_EQ(sent("add_clip_to_user_playlist").size(), size_t(c.added));
        // The next round builds a new page over the same stores, so the playlist is closed first.
        page->closePlaylist();
        WidgetHarness::flush();
    }
}

// Adding is tied to the playlist and hiding to the song. A read-only playlist therefore loses both
// ways to add, while the rows keep their hide toggle.
TEST_F(OpenPlaylistRegionTest, AReadOnlyPlaylistOffersNoAddingEvenUnderBestMatch)
{
    filter.setQuerySortName(QStringLiteral("bestMatch"));
    open(QStringLiteral("House"), manyRows(3));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_add_context_note")),
              QStringLiteral("\"House\" comes with Tavolune. You can't edit it."));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_add_top_k")));
    EXPECT_FALSE(part(QStringLiteral("r-0"), QStringLiteral("library_curation_add_row_")));
    EXPECT_TRUE(part(QStringLiteral("r-0"), QStringLiteral("library_clip_hide_")));
}

TEST_F(OpenPlaylistRegionTest, TheRowAddButtonIsBusyUntilTheHostAnswers)
{
    open(QStringLiteral("Road"), manyRows(2));
    const auto add = part(QStringLiteral("r-1"), QStringLiteral("library_curation_add_row_"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->tooltip, QStringLiteral("Add to \"Road\""));
    transport->sent.clear();
    press(QStringLiteral("r-1"), QStringLiteral("library_curation_add_row_"));
    press(QStringLiteral("r-1"), QStringLiteral("library_curation_add_row_")); // ignored while busy
    ASSERT_EQ(sent("add_clip_to_user_playlist").size(), 1u);
    // The state is read by row number: r-1 is row 1, and its add button is the first trailing
    // control.
    EXPECT_TRUE(list()->stateOf(1).trailing.front().busy);
    EXPECT_FALSE(list()->stateOf(0).trailing.front().busy); // by clip id: the other row is free
    reply(transport, "add_clip_to_user_playlist", kSuccess);
    // The new member goes to the end, after the two the playlist opened with.
    EXPECT_EQ(page->openController()->members(), QStringList({"m-1", "m-2", "r-1"}));
    // Now on the playlist, the song leaves the add list; the other row is still free.
    ASSERT_EQ(list()->model()->rowCount(), 1);
    EXPECT_EQ(list()->model()->index(0, 0).data(BrowseListModel::ClipIdRole).toString(), QStringLiteral("r-0"));
    EXPECT_FALSE(list()->stateOf(0).trailing.front().busy);
}

// Builds the page by hand, as it needs a transcribe store and an active lyrics filter before
// construction, and `showPage` provides neither.
TEST_F(LibraryRowActionsTest, TheLyricsBatchRetriesTheFailedRowsOneAfterAnotherAndStops)
{
    TranscribeStore transcribe(t.clock());
    playlists.applyHydration({}, {}, {}, {});
    LibraryPageStores stores = pageStores();
    stores.link = &link;
    stores.transcribe = &transcribe;
    filter.toggleFilter(QStringLiteral("lyrics:issues"));
    page = new LibraryCurationPage(stores);
    showInWindow(page, QSize(1280, 800));
    WidgetHarness::flush();

    // The finished song sits between two failed ones, so a batch that merely walked the rows would
    // ask for "ok" second.
    json::object rows = rowsOf({{"f-0", false}, {"ok", false}, {"f-1", false}, {"f-2", false}});
    json::array &list = rows["rows"].as_array();
    // Edits the reply in place through references: each row gets "complete" or "failed", which
    // leaves three failed rows out of four.
    for (json::value &row : list)
        row.as_object()["lyrics_status"] = row.at("clip_id").as_string() == "ok" ? "complete" : "failed";
    // More songs match than are loaded. The batch covers the three failed rows at hand, hence "the
    // first 3 of 120".
    rows["total_matched"] = 120;
    answer(rows);

    auto *retry = ui.findAs<QPushButton>(QStringLiteral("library_curation_lyrics_batch_retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->text().endsWith(QStringLiteral("Retry all (3)")));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_lyrics_batch_cap_note")),
              QStringLiteral("Runs the first 3 of 120. Start it again for the rest."));

    transport->sent.clear();
    ui.click(retry);
    ASSERT_EQ(sent("transcribe_clip").size(), 1u);
    EXPECT_EQ(sent("transcribe_clip").back().at("clip_id").as_string(), "f-0");
    EXPECT_EQ(textOf(QStringLiteral("library_curation_lyrics_batch_progress")),
              QStringLiteral("Rebuilding lyrics. 1 of 3: Song f-0…"));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_lyrics_batch_retry")));
    // The answer to the first song sends the second, and that is f-1: the row "ok" is passed over
    // and not counted in "2 of 3".
    reply(transport, "transcribe_clip", kSuccess);
    ASSERT_EQ(sent("transcribe_clip").size(), 2u);
    EXPECT_EQ(sent("transcribe_clip").back().at("clip_id").as_string(), "f-1");
    EXPECT_EQ(textOf(QStringLiteral("library_curation_lyrics_batch_progress")),
              QStringLiteral("Rebuilding lyrics. 2 of 3: Song f-1…"));

    auto *stop = ui.findAs<QPushButton>(QStringLiteral("library_curation_lyrics_batch_cancel"));
    ASSERT_NE(stop, nullptr);
    // Stopping doesn't cut off the song in hand. The button stays disabled as "Stopping…" until
    // its answer arrives, and that song still counts in "Stopped after 2 of 3."
    ui.click(stop);
    EXPECT_EQ(stop->text(), QStringLiteral("Stopping…"));
    EXPECT_FALSE(stop->isEnabled());

    const size_t queriesBefore = queries().size();
    reply(transport, "transcribe_clip", kSuccess); // the song in hand finishes; the third is never asked
    EXPECT_EQ(sent("transcribe_clip").size(), 2u);
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_lyrics_batch_summary"));
    EXPECT_TRUE(barText().startsWith(QStringLiteral("Stopped after 2 of 3.")));
    EXPECT_EQ(queries().size(), queriesBefore + 1); // the rows are asked again in place
}

// The row's id is "A-1" while the playlist lists "a-1"; Road still has to show as checked.
TEST_F(LibraryRowActionsTest, ThePlaylistMenuChecksMembershipWithoutCaseAndTogglesIt)
{
    showPage({{QStringLiteral("Road"), QStringLiteral("user")},
              {QStringLiteral("House"), QStringLiteral("operator")},
              {QStringLiteral("Gym"), QStringLiteral("user")}});
    answer(rowsOf({{"A-1", false}}));
    transport->sent.clear();
    press(QStringLiteral("A-1"), QStringLiteral("library_curation_add_to_playlist_"));
    // One playlist after the other: Road's members, then Gym's (which cannot be read).
    ASSERT_EQ(sent("get_playlist_clip_ids").size(), 1u);
    EXPECT_TRUE(list()->stateOf(0).trailing.front().busy);
    reply(transport, "get_playlist_clip_ids", json::object{{"status", "success"}, {"clip_ids", json::array{"a-1"}}});
    ASSERT_EQ(sent("get_playlist_clip_ids").size(), 2u);
    // A playlist whose members can't be read stays on offer, unchecked, and the menu gains a
    // disabled entry saying that membership is unknown.
    reply(transport, "get_playlist_clip_ids", kRefused);
    EXPECT_FALSE(list()->stateOf(0).trailing.front().busy);

    auto *menu = page->findChild<QMenu *>(QStringLiteral("library_curation_add_menu"));
    ASSERT_NE(menu, nullptr);
    // Keyed by object name, so the checks don't depend on the order of entries.
    std::map<QString, QAction *> entries;
    for (QAction *action : menu->actions())
        entries[action->objectName()] = action;
    // Presence is asserted before an entry is used, because `operator[]` on a map adds a null
    // pointer for a missing name and the next call would go through it.
    ASSERT_TRUE(entries.count(QStringLiteral("library_curation_add_membership_unknown")));
    EXPECT_FALSE(entries[QStringLiteral("library_curation_add_membership_unknown")]->isEnabled());
    EXPECT_FALSE(entries.count(QStringLiteral("library_curation_add_target_House")));
    ASSERT_TRUE(entries.count(QStringLiteral("library_curation_add_target_Road")));
    ASSERT_TRUE(entries.count(QStringLiteral("library_curation_add_target_Gym")));
    EXPECT_TRUE(entries[QStringLiteral("library_curation_add_target_Road")]->isChecked());
    EXPECT_FALSE(entries[QStringLiteral("library_curation_add_target_Gym")]->isChecked());

    // Road is checked, so choosing it takes the song off instead of adding it.
    entries[QStringLiteral("library_curation_add_target_Road")]->trigger();
    WidgetHarness::flush();
    ASSERT_EQ(sent("remove_clip_from_user_playlist").size(), 1u);
    // The request carries the id as the row spells it, not the playlist's lower-case form.
    EXPECT_EQ(sent("remove_clip_from_user_playlist").back().at("clip_id").as_string(), "A-1");
    reply(transport, "remove_clip_from_user_playlist", kSuccess);
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_add_to_playlist_result"));
    EXPECT_EQ(barText(), QStringLiteral("Removed from \"Road\"."));
    EXPECT_EQ(sent("get_playlist_clip_counts").size(), 1u);
}

// With no editable playlist there are no members to read first: the menu is up straight after the
// press, without a reply.
TEST_F(LibraryRowActionsTest, WithNoEditablePlaylistTheMenuSaysSo)
{
    showPage({{QStringLiteral("House"), QStringLiteral("operator")}});
    answer(rowsOf({{"a", false}}));
    press(QStringLiteral("a"), QStringLiteral("library_curation_add_to_playlist_"));
    auto *menu = page->findChild<QMenu *>(QStringLiteral("library_curation_add_menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->objectName(), QStringLiteral("library_curation_add_no_targets"));
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("No editable playlists"));
    EXPECT_FALSE(menu->actions().front()->isEnabled());
}

// The connection ends with the request still unanswered. The bar has the same key as for a
// refusal, but its text names what was being tried.
TEST_F(LibraryRowActionsTest, AHideCutOffByTheConnectionSaysWhatWasTried)
{
    showPage();
    answer(rowsOf({{"a", false}}));
    press(QStringLiteral("a"), QStringLiteral("library_clip_hide_"));
    ASSERT_EQ(sent("set_clip_hidden").size(), 1u);
    transport->end(); // the link lets go of this connection
    transport = nullptr;
    WidgetHarness::flush();
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_hide_failed_snackbar"));
    EXPECT_TRUE(barText().contains(QStringLiteral("hide or unhide that song"))) << barText().toStdString();
}

TEST_F(OpenPlaylistRegionTest, ClearTakesTheLensAwayAndTheNoteFollows)
{
    // The lens is set before the playlist opens and holds r-0, the one row that the playlist's
    // store is answered with.
    filter.setScopePlaylist(QStringLiteral("Gym"), QSet<QString>{QStringLiteral("r-0")});
    open(QStringLiteral("Road"), manyRows(1));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_add_context_note")),
              QStringLiteral("Adding to \"Road\" from \"Gym\". Songs already on \"Road\" aren't listed."));
    ASSERT_TRUE(ui.shows(QStringLiteral("library_curation_add_context_clear_lens")));
    ui.click(ui.find(QStringLiteral("library_curation_add_context_clear_lens")));
    // The button clears the filter itself, and the note changes with it before new rows have been
    // answered.
    EXPECT_FALSE(filter.scopePlaylist());
    EXPECT_EQ(textOf(QStringLiteral("library_curation_add_context_note")),
              QStringLiteral("Adding to \"Road\". Songs already on it aren't listed."));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_add_context_clear_lens")));
}
