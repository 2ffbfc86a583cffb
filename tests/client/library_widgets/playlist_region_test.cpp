/*
 * Tests the playlist rail and the open playlist panel by acting as both user and server: a test
 * clicks a widget, checks the frame that went out, answers it with JSON and then reads rows,
 * labels or the message bar. Replies are sent by hand, so a state between request and answer can
 * be checked, such as loading or a row removed early. The panel's fixture builds on the rail's,
 * shows the whole page and opens a playlist in it. Work queued by a click or reply is run by
 * flushing the harness, and timeouts are reached by advancing the clock.
 */
#include "library_widget_fixture.h"
#include "widgets/library/browse_row_view.h"
#include "widgets/library/open_playlist_panel.h"
#include "widgets/library/playlist_region.h"
#include "support/wait.h"
#include "widgets/mix_launcher/mix_launcher.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace {

// Shows the rail alone, without the page around it. The rail gets the fixture's own stores, so a
// test can also change a store directly and watch the rail follow.
class PlaylistRegionTest : public LibraryWidgetTest
{
protected:
    // Connects only when there is no transport yet, so a test can build a second region on the
    // same stores; it resets `transport` first if it also wants a new connection.
    PlaylistRegion *showRegion(double textScale = 1.0)
    {
        if (!transport)
            transport = connectLink();
        // Expert mode and the link are passed as functions, read when the region asks rather than
        // copied here. Set `expert` before showing the region, since changing the plain bool
        // notifies nobody.
        PlaylistRegionStores stores{&playlists, &filter, &query, queryCallOver([this] { return &link; }),
                                    [this] { return expert; }, textScale,
                                    [this](MixButtonConfig config, QWidget *parent) -> QWidget * {
                                        return new MixButton(screens(), std::move(config), parent);
                                    }};
        region = new PlaylistRegion(stores, [this](const QString &name) { opened.push_back(name); });
        showInWindow(region, QSize(560, 700));
        WidgetHarness::flush();
        return region;
    }

    /// Answers the three reads of a playlist load: the list, then both lanes.
    void answerLoad(const char *playlistsJson)
    {
        // reply() goes by the action name, and both lanes ask with the same one. Giving both the
        // same names makes it irrelevant which lane is answered first.
        reply(transport, "list_playlists", object(std::string(R"({"status":"success","playlists":)") + playlistsJson + "}"));
        reply(transport, "get_active_playlists", object(R"({"status":"success","playlist_names":["Road"]})"));
        reply(transport, "get_active_playlists", object(R"({"status":"success","playlist_names":["Road"]})"));
    }
    void showTwoPlaylists()
    {
        // Road has the origin "user" and can be edited; Pack songs has "operator" and is
        // read-only. The tests rely on this pair to compare the two kinds.
        showRegion();
        answerLoad(R"([{"name":"Road","origin":"user"},{"name":"Pack songs","origin":"operator"}])");
    }

    [[nodiscard]] QString buttonText(const QString &key) const
    {
        // Looking for the base class finds push buttons and tool buttons alike. A missing button
        // gives an empty text, so the comparison fails with a readable value instead of crashing.
        auto *button = ui.findAs<QAbstractButton>(key);
        return button ? button->text() : QString();
    }

    /// Types into the open dialog's field and presses its confirm button.
    void answerDialog(const QString &field, const QString &text, const QString &confirm)
    {
        if (!field.isEmpty()) {
            auto *edit = ui.findAs<QLineEdit>(field);
            // A failure here returns from this helper before the confirm press, but the calling
            // test runs on.
            ASSERT_NE(edit, nullptr);
            edit->setText(text);
        }
        press(confirm);
    }
    /// Dialogs are windows of their own, not always exposed offscreen: their buttons are pressed
    /// directly, from a running event loop as the program's clicks arrive.
    void press(const QString &key)
    {
        auto *button = ui.findAs<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        runInEventLoop([button] { button->click(); });
        WidgetHarness::flush();
    }

    [[nodiscard]] size_t sentCount(const char *action) const { return transport->sentFrames(action).size(); }

    QPointer<PlaylistRegion> region;
    std::vector<QString> opened;
    bool expert = false;
};

} // namespace

TEST_F(PlaylistRegionTest, TheRailLoadsAfterTheFrameAndShowsEachState)
{
    showRegion();
    // The read goes out by itself once the region is shown. An empty answer is still a loaded
    // state, with its own text and no second request.
    EXPECT_EQ(sentCount("list_playlists"), 1u);
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_playlists_loading")));
    answerLoad("[]");
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_playlists_loading")));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_existing_playlists_empty")),
              QStringLiteral("No playlists yet. Create one with \"New playlist\", then add songs from the library below."));
    EXPECT_EQ(sentCount("list_playlists"), 1u);
}

TEST_F(PlaylistRegionTest, AFailedFirstLoadOffersRetryAndALaterFailureKeepsTheList)
{
    showRegion();
    // Unanswered: the read times out.
    advanceAlive(PlaylistStore::kDefaultTimeout + ms(1000));
    ASSERT_TRUE(playlists.lastError());
    EXPECT_EQ(textOf(QStringLiteral("library_curation_existing_playlists_error")),
              QStringLiteral("Couldn't load your playlists. Try again."));
    // Forgets the timed-out read, so the count of 1 below can only be the retry.
    transport->sent.clear();
    ui.click(ui.find(QStringLiteral("library_curation_playlists_retry")));
    EXPECT_EQ(sentCount("list_playlists"), 1u);
    answerLoad(R"([{"name":"Road","origin":"user"}])");
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_playlist_row_Road")));

    // A refused edit sets the same failure text; the loaded list stays.
    fireAndForget([](PlaylistStore *store) -> QCoro::Task<> {
        // The store comes in as a parameter, not a capture: parameters are copied into the
        // coroutine frame, while captures live in the lambda object, which is gone after this
        // statement although the task is still waiting for its reply.
        auto remove = store->deletePlaylist(QStringLiteral("Road"));
        co_await std::move(remove);
    }(&playlists));
    WidgetHarness::flush();
    reply(transport, "delete_user_playlist", object(R"({"status":"error","code":"last_active_playlist"})"));
    // The store's error is set again as after the failed load, yet it must not hide the row: the
    // error view is for a list that has not loaded.
    EXPECT_TRUE(playlists.lastError());
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_playlist_row_Road")));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_existing_playlists_error")));
}

TEST_F(PlaylistRegionTest, RowsShowTheCountOnceKnownOpenOnTapAndHideEditsOfReadOnlyPlaylists)
{
    showTwoPlaylists();
    EXPECT_EQ(buttonText(QStringLiteral("library_curation_playlist_open_Road")), QStringLiteral("Road"));
    // Counts arrive apart from the list. Until then the button shows the bare name; with a count
    // of 3 it becomes "Road (3)".
    playlists.setClipCounts({{QStringLiteral("Road"), 3}, {QStringLiteral("Pack songs"), 1}});
    WidgetHarness::flush();
    EXPECT_EQ(buttonText(QStringLiteral("library_curation_playlist_open_Road")), QStringLiteral("Road (3)"));
    ui.click(ui.find(QStringLiteral("library_curation_playlist_open_Road")));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("Road")});
    // Every playlist, read-only or not, mixes from itself alone with its known count.
    for (const auto &[name, count] : {std::pair{QStringLiteral("Road"), 3}, std::pair{QStringLiteral("Pack songs"), 1}}) {
        auto *mix = ui.findAs<MixButton>(QStringLiteral("playlist_mix_") + name);
        ASSERT_TRUE(mix) << name.toStdString();
        EXPECT_EQ(mix->config().playlists, QStringList{name});
        EXPECT_EQ(mix->config().label, QStringLiteral("\"%1\"").arg(name));
        EXPECT_EQ(mix->config().songCount, count);
    }

    EXPECT_TRUE(ui.shows(QStringLiteral("playlist_rename_Road")));
    EXPECT_TRUE(ui.shows(QStringLiteral("playlist_delete_Road")));
    EXPECT_FALSE(ui.shows(QStringLiteral("playlist_rename_Pack songs")));
    EXPECT_FALSE(ui.shows(QStringLiteral("playlist_delete_Pack songs")));
    EXPECT_FALSE(ui.shows(QStringLiteral("playlist_source_menu_Road")));
}

TEST_F(PlaylistRegionTest, ExpertModeOffersTheSourceMenuOnEveryRow)
{
    expert = true;
    showTwoPlaylists();
    EXPECT_TRUE(ui.shows(QStringLiteral("playlist_source_menu_Road")));
    EXPECT_TRUE(ui.shows(QStringLiteral("playlist_source_menu_Pack songs")));
}

TEST_F(PlaylistRegionTest, ControlsMoveUnderTheNameOnlyAboveTwiceTheTextSize)
{
    // The limit itself still keeps the controls beside the name: 2.0 stays, 2.5 moves them.
    for (const auto &[scale, below] : {std::pair{2.0, false}, std::pair{2.5, true}}) {
        transport = nullptr;
        showRegion(scale);
        // The store outlives the first region, so on the second pass the list is already loaded
        // and the answers are not given again.
        if (!playlists.loaded())
            answerLoad(R"([{"name":"Road","origin":"user"}])");
        else
            region->update();
        WidgetHarness::flush();
        QWidget *open = ui.find(QStringLiteral("library_curation_playlist_open_Road"));
        QWidget *controls = ui.find(QStringLiteral("library_curation_playlist_controls_Road"));
        ASSERT_TRUE(open && controls);
        const QRect a(open->mapTo(region, QPoint()), open->size());
        const QRect b(controls->mapTo(region, QPoint()), controls->size());
        // QRect::bottom() is top + height - 1, so touching counts as below: a button at 10 with
        // height 40 has bottom 49, and controls starting at 50 pass while controls starting at 10
        // do not.
        EXPECT_EQ(b.top() >= a.bottom(), below) << scale;
    }
}

TEST_F(PlaylistRegionTest, TheLensReadsMembersOnceAndTheBannerCountsThem)
{
    showTwoPlaylists();
    const QString lens = QStringLiteral("library_curation_playlist_Road_lens");
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_scope_banner")));
    EXPECT_EQ(ui.find(lens)->toolTip(), QStringLiteral("Show only these songs"));
    // The second click lands while the member read is still unanswered; a second frame here would
    // mean that two reads race to set the scope.
    ui.click(ui.find(lens));
    ui.click(ui.find(lens)); // busy: ignored
    EXPECT_EQ(sentCount("get_playlist_clip_ids"), 1u);
    // An empty list is a valid answer: the scope is set and the banner counts 0 songs, unlike an
    // error, which sets no scope.
    reply(transport, "get_playlist_clip_ids", object(R"({"status":"success","clip_ids":[]})"));
    EXPECT_EQ(filter.scopePlaylist(), QStringLiteral("Road"));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_scope_text")), QStringLiteral("Showing only \"Road\" (0 songs)"));
    EXPECT_EQ(ui.find(lens)->toolTip(), QStringLiteral("Clear filter"));

    // Tapping the lens again clears it without asking.
    ui.click(ui.find(lens));
    EXPECT_FALSE(filter.scopePlaylist());
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_scope_banner")));
    EXPECT_EQ(sentCount("get_playlist_clip_ids"), 1u);

    // Set on the filter store directly, without the lens: the banner has to follow the store,
    // whoever changed it. One id also checks the singular.
    filter.setScopePlaylist(QStringLiteral("Road"), QSet<QString>{QStringLiteral("a")});
    WidgetHarness::flush();
    EXPECT_EQ(textOf(QStringLiteral("library_curation_scope_text")), QStringLiteral("Showing only \"Road\" (1 song)"));
    ui.click(ui.find(QStringLiteral("library_curation_scope_clear")));
    EXPECT_FALSE(filter.scopePlaylist());
}

TEST_F(PlaylistRegionTest, ALensThatCannotReadTheMembersSaysWhyAndKeepsTheLens)
{
    showTwoPlaylists();
    ui.click(ui.find(QStringLiteral("library_curation_playlist_Pack songs_lens")));
    reply(transport, "get_playlist_clip_ids", object(R"({"status":"error","message":"no such playlist"})"));
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_playlist_lens_failed_snackbar"));
    EXPECT_TRUE(barText().startsWith(QStringLiteral("Couldn't open that playlist's songs. "))) << barText().toStdString();
    EXPECT_FALSE(filter.scopePlaylist());
    // The failure has been told in the bar. The store may hold no failure or an empty one, but no
    // text that could be shown a second time.
    EXPECT_FALSE(playlists.lastActionFailure() && !playlists.lastActionFailure()->isEmpty());
}

TEST_F(PlaylistRegionTest, CreateSendsOnlyATrimmedNameAndSaysWhatHappened)
{
    showTwoPlaylists();
    ui.click(ui.find(QStringLiteral("playlist_create_button")));
    // Three spaces trim to an empty name, so confirming sends nothing. The count of 1 further down
    // covers both attempts.
    answerDialog(QStringLiteral("playlist_create_name_field"), QStringLiteral("   "),
                 QStringLiteral("playlist_create_confirm"));
    EXPECT_EQ(sentCount("create_user_playlist"), 0u);

    ui.click(ui.find(QStringLiteral("playlist_create_button")));
    answerDialog(QStringLiteral("playlist_create_name_field"), QStringLiteral("  Night drive "),
                 QStringLiteral("playlist_create_confirm"));
    ASSERT_EQ(sentCount("create_user_playlist"), 1u);
    EXPECT_EQ(jsonString(transport->sentFrames("create_user_playlist").back(), "name"), "Night drive");
    reply(transport, "create_user_playlist", object(R"({"status":"success"})"));
    // A successful create makes the store read the playlists again; the new row comes from that
    // answer, and the test looks at the bar after it.
    answerLoad(R"([{"name":"Road","origin":"user"},{"name":"Night drive","origin":"user"}])");
    EXPECT_EQ(barKey(), QStringLiteral("playlist_op_ok_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("Created \"Night drive\"."));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_playlist_row_Night drive")));
}

TEST_F(PlaylistRegionTest, RenameAndDeleteWordTheStoresCause)
{
    showTwoPlaylists();
    // The same name typed identically sends nothing; another letter case is a rename.
    ui.click(ui.find(QStringLiteral("playlist_rename_Road")));
    EXPECT_EQ(ui.findAs<QLineEdit>(QStringLiteral("playlist_rename_field"))->text(), QStringLiteral("Road"));
    // With an empty field key answerDialog leaves the text alone, so the confirmed name is the
    // prefilled "Road".
    answerDialog({}, {}, QStringLiteral("playlist_rename_confirm"));
    EXPECT_EQ(sentCount("rename_user_playlist"), 0u);

    // One refused edit: the frame it sends, the buttons that lead there, the code the server gives
    // and the full sentence expected from it.
    struct Case
    {
        const char *action;
        const char *control;
        const char *confirm;
        const char *code;
        QString message;
    };
    const Case cases[] = {
        {"rename_user_playlist", "playlist_rename_Road", "playlist_rename_confirm", "name_taken",
         QStringLiteral("Couldn't rename the playlist. That name is already used. Pick another name.")},
        {"delete_user_playlist", "playlist_delete_Road", "playlist_delete_confirm", "last_active_playlist",
         QStringLiteral("Couldn't delete the playlist. Main songs or Vocals would have no playlist left. Choose "
                        "another one first.")},
    };
    for (const Case &c : cases) {
        ui.click(ui.find(QString::fromLatin1(c.control)));
        // Compared as string_view for the text, since == on two char pointers compares addresses.
        // Only the rename needs a changed name; unchanged, it would send nothing.
        if (std::string_view(c.action) == "rename_user_playlist")
            ui.findAs<QLineEdit>(QStringLiteral("playlist_rename_field"))->setText(QStringLiteral("road"));
        press(QString::fromLatin1(c.confirm));
        ASSERT_EQ(sentCount(c.action), 1u) << c.action;
        reply(transport, c.action, object(std::string(R"({"status":"error","code":")") + c.code + "\"}"));
        EXPECT_EQ(barKey(), QStringLiteral("playlist_op_failed_snackbar")) << c.action;
        EXPECT_EQ(barText(), c.message) << c.action;
    }
    EXPECT_EQ(jsonString(transport->sentFrames("rename_user_playlist").back(), "new_name"), "road");
}

TEST_F(PlaylistRegionTest, ACancelledDeleteSendsNothingAndAHostChangeSilencesTheAnswer)
{
    showTwoPlaylists();
    ui.click(ui.find(QStringLiteral("playlist_delete_Road")));
    EXPECT_TRUE(ui.shows(QStringLiteral("playlist_delete_dialog")));
    // The cancel button is taken by position, as the dialog's first push button. Adding another
    // before it would make this press something else.
    ui.find(QStringLiteral("playlist_delete_dialog"))->findChildren<QPushButton *>().at(0)->click();
    WidgetHarness::flush();
    EXPECT_EQ(sentCount("delete_user_playlist"), 0u);

    ui.click(ui.find(QStringLiteral("playlist_delete_Road")));
    press(QStringLiteral("playlist_delete_confirm"));
    ASSERT_EQ(sentCount("delete_user_playlist"), 1u);
    // The host is changed while the delete is still unanswered. Its late refusal belongs to the
    // old host, so the bar must stay empty, though the same code gives a message in the test
    // above.
    t.hostScope().clear(QStringLiteral("test host change"));
    reply(transport, "delete_user_playlist", object(R"({"status":"error","code":"last_active_playlist"})"));
    EXPECT_EQ(barText(), QString());
}

TEST_F(PlaylistRegionTest, SaveFilterAsViewSendsTheListsQueryForIdentitiesOnly)
{
    showTwoPlaylists();
    // No query yet: nothing to save.
    ui.click(ui.find(QStringLiteral("playlist_new_from_filter_button")));
    EXPECT_EQ(barKey(), QStringLiteral("playlist_snapshot_filter_unreadable_snackbar"));
    EXPECT_EQ(sentCount("query_clips"), 0u);

    // Gives the shared store a real query, with two fields and a page of 100, so that the checks
    // below can tell what the snapshot changes in it.
    fireAndForget(query.setQuery(ClipQuery(QStringList{QStringLiteral("identity"), QStringLiteral("bpm")},
                                           QueryScope{}, std::nullopt, {}, QueryPage{0, 100})));
    WidgetHarness::flush();
    answer(pageOf(0, 2, 2));
    // Drops the list's own query from the record, so the next query_clips frame is the snapshot's.
    transport->sent.clear();

    ui.click(ui.find(QStringLiteral("playlist_new_from_filter_button")));
    ASSERT_EQ(sentCount("query_clips"), 1u);
    const json::object sent = transport->sentFrames("query_clips").back().at("query").get_object();
    // Without a page the read covers the whole filter rather than its first 100 rows, and only ids
    // are needed to save it.
    EXPECT_FALSE(sent.contains("page"));
    EXPECT_EQ(encodeJson(sent.at("fields")), R"(["identity"])");
    // The middle row has no clip_id and is left out: three rows give ["a","b"], and the message
    // counts 2 songs.
    answer(object(R"({"status":"ok","rows":[{"clip_id":"a"},{"title":"no id"},{"clip_id":"b"}]})"));
    ASSERT_TRUE(ui.shows(QStringLiteral("playlist_snapshot_dialog")));
    answerDialog(QStringLiteral("playlist_snapshot_name_field"), QStringLiteral("Two"),
                 QStringLiteral("playlist_snapshot_confirm"));
    ASSERT_EQ(sentCount("create_user_playlist_snapshot"), 1u);
    EXPECT_EQ(encodeJson(transport->sentFrames("create_user_playlist_snapshot").back().at("clip_ids")), R"(["a","b"])");
    reply(transport, "create_user_playlist_snapshot", object(R"({"status":"success"})"));
    answerLoad(R"([{"name":"Road","origin":"user"},{"name":"Two","origin":"user"}])");
    EXPECT_EQ(barText(), QStringLiteral("Saved \"Two\" with 2 songs."));
}

namespace {

/// The page with a playlist open: its panel over the real link.
class OpenPlaylistPanelTest : public PlaylistRegionTest
{
protected:
    // Follows the page's requests in order: the playlist load, the opening, the member ids, then
    // the panel's song query. Returns the panel, or null if the page made none; callers assert on
    // it before use.
    OpenPlaylistPanel *openOnPage(const QString &name, QSize size = QSize(1280, 800), double textScale = 1.0)
    {
        transport = connectLink();
        LibraryPageStores stores = pageStores();
        stores.textScale = textScale;
        // Each call makes a new store, so the panel's query does not replace the one the library
        // list shows.
        stores.makeQueryStore = [this] {
            return std::make_unique<QueryLibraryStore>(t.hostScope(), t.clock(), queryCallOver([this] { return &link; }));
        };
        page = new LibraryCurationPage(stores);
        showInWindow(page, size);
        WidgetHarness::flush();
        answerLoad(R"([{"name":"Road","origin":"user"},{"name":"Pack songs","origin":"operator"}])");
        fireAndForget(page->openPlaylist(name));
        WidgetHarness::flush();
        reply(transport, "get_playlist_clip_ids", object(R"({"status":"success","clip_ids":["clip-0","clip-1"]})"));
        auto *panel = page->findChild<OpenPlaylistPanel *>();
        // The panel's own list asks for the playlist's songs.
        for (const json::object &frame : queries())
            if (encodeJson(frame.at("query")).find("\"playlist\"") != std::string::npos)
                panelQuery = frame;
        // Answered by request id, because the page's library list sends query_clips too. With
        // several matching frames the last one is kept, and tests can check through `panelQuery`
        // that one was found.
        if (panelQuery) {
            json::object frame{{"request_id", panelQuery->at("request_id")}};
            for (const auto &f : pageOf(0, 2, 2))
                frame[f.key()] = f.value();
            transport->receive(frame);
            WidgetHarness::flush();
        }
        return panel;
    }

    QPointer<LibraryCurationPage> page;
    std::optional<json::object> panelQuery;
};

} // namespace

TEST_F(OpenPlaylistPanelTest, TheHeaderNamesThePlaylistAndAFailedRemoveBringsTheRowBack)
{
    OpenPlaylistPanel *panel = openOnPage(QStringLiteral("Road"));
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->findChild<QScrollArea *>(QStringLiteral("open_playlist_header_bound"))) << "text scale 1";
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panelQuery);
    EXPECT_EQ(buttonText(QStringLiteral("open_playlist_title")), QStringLiteral("Road"));
    EXPECT_EQ(textOf(QStringLiteral("open_playlist_count")), QStringLiteral("2 songs"));
    EXPECT_EQ(ui.find(QStringLiteral("open_playlist_cover"))->accessibleName(), QStringLiteral("R"));
    EXPECT_FALSE(ui.shows(QStringLiteral("open_playlist_readonly_note")));
    ASSERT_EQ(panel->store()->rows().size(), 2u);

    BrowseListView *list = panel->surface()->listView();
    const auto remove = list->revealPart(QStringLiteral("clip-1"), QStringLiteral("open_playlist_remove_clip-1"));
    ASSERT_TRUE(remove);
    // Row parts are areas within the list's viewport, not widgets that ui.find could return, so
    // the click goes to the viewport at the centre of the part's rectangle.
    ui.click(list->viewport(), remove->rect.center());
    EXPECT_EQ(panel->store()->rows().size(), 1u); // at once
    ASSERT_EQ(sentCount("remove_clip_from_user_playlist"), 1u);
    // Counted after the click and before the refusal, so a larger number proves that the failure
    // itself led to the new query.
    const size_t queriesBefore = queries().size();
    reply(transport, "remove_clip_from_user_playlist", object(R"({"status":"error","code":"server_error"})"));
    EXPECT_EQ(barKey(), QStringLiteral("open_playlist_edit_snackbar"));
    EXPECT_TRUE(barText().startsWith(QStringLiteral("Couldn't remove that song from \"Road\"."))) << barText().toStdString();
    // The list asks again in place, so the row comes back.
    ASSERT_GT(queries().size(), queriesBefore);
    answer(pageOf(0, 2, 2));
    EXPECT_EQ(panel->store()->rows().size(), 2u);
    EXPECT_EQ(textOf(QStringLiteral("open_playlist_count")), QStringLiteral("2 songs"));
}

TEST_F(OpenPlaylistPanelTest, AboveTextScaleOneTheHeaderScrollsWithinHalfThePanel)
{
    OpenPlaylistPanel *panel = openOnPage(QStringLiteral("Road"), QSize(1280, 800), 1.5);
    ASSERT_TRUE(panel);
    auto *bound = panel->findChild<QScrollArea *>(QStringLiteral("open_playlist_header_bound"));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->widget()->objectName(), QStringLiteral("open_playlist_header"));
    // The limit is half the panel, rounded down by integer division: a panel of 601 gives 300.
    EXPECT_EQ(bound->maximumHeight(), panel->height() / 2);
    EXPECT_LE(bound->height(), panel->height() / 2);
    ui.resize(QSize(1280, 640));
    WidgetHarness::flush();
    EXPECT_EQ(bound->maximumHeight(), panel->height() / 2) << "the bound follows the panel's height";

    // Collapsed, the header alone takes the free height in a scrolling box, with no bound.
    panel->setCollapsed(true, [] {});
    WidgetHarness::flush();
    EXPECT_FALSE(panel->findChild<QScrollArea *>(QStringLiteral("open_playlist_header_bound")));
    QWidget *header = panel->findChild<QWidget *>(QStringLiteral("open_playlist_header"));
    ASSERT_TRUE(header);
    // A QScrollArea parents its widget to the viewport, and the viewport to itself, so the scroll
    // area is the header's grandparent.
    auto *box = qobject_cast<QScrollArea *>(header->parentWidget()->parentWidget());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->widget(), header);
}

TEST_F(OpenPlaylistPanelTest, AReadOnlyPlaylistOffersNoEdits)
{
    OpenPlaylistPanel *panel = openOnPage(QStringLiteral("Pack songs"));
    ASSERT_TRUE(panel);
    EXPECT_EQ(textOf(QStringLiteral("open_playlist_readonly_note")),
              QStringLiteral("This playlist comes with Tavolune. You can use it as a mix source, but you can't edit it."));
    BrowseListView *list = panel->surface()->listView();
    // revealPart gives nothing for a part the row does not have; for Road the same key yields the
    // remove button.
    EXPECT_FALSE(list->revealPart(QStringLiteral("clip-1"), QStringLiteral("open_playlist_remove_clip-1")));
    ui.click(ui.find(QStringLiteral("open_playlist_title")));
    EXPECT_FALSE(ui.shows(QStringLiteral("playlist_rename_dialog")));
    ui.click(ui.find(QStringLiteral("open_playlist_overflow")));
    auto *menu = ui.findAs<QMenu>(QStringLiteral("open_playlist_menu"));
    ASSERT_TRUE(menu);
    QStringList keys;
    for (QAction *action : menu->actions())
        keys.push_back(action->objectName());
    EXPECT_EQ(keys, QStringList({"open_playlist_menu_use_as_main", "open_playlist_menu_use_as_vocals"}));
    menu->close();
}

TEST_F(OpenPlaylistPanelTest, TheBackButtonClosesThePlaylist)
{
    ASSERT_TRUE(openOnPage(QStringLiteral("Road")));
    ui.click(ui.find(QStringLiteral("open_playlist_back")));
    EXPECT_FALSE(page->openController());
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_playlist_row_Road")));
}

TEST_F(PlaylistRegionTest, AnEditShowsForThreeSecondsOrSixWithUndoAndNothingAfterAHostChange)
{
    showRegion();
    int undone = 0;
    // Counts its runs through a reference to the local, which lives to the end of the test. The
    // edit it returns carries no undo of its own, so an undo cannot be undone in turn.
    const PlaylistEdit::Undo undo = [&undone]() -> QCoro::Task<PlaylistEdit> {
        ++undone;
        co_return PlaylistEdit{true, false, QStringLiteral("Put it back."), {}, false};
    };
    struct Case
    {
        PlaylistEdit edit;
        ms shown;
    };
    // Apart from the message, the two edits differ only in their undo: without one the bar stays
    // 3000 ms, with one 6000 ms.
    const Case cases[] = {
        {PlaylistEdit{true, false, QStringLiteral("Added."), {}, false}, ms(3000)},
        {PlaylistEdit{true, false, QStringLiteral("Removed."), undo, false}, ms(6000)},
    };
    for (const Case &c : cases) {
        showPlaylistEdit(region, c.edit);
        EXPECT_EQ(barText(), c.edit.message);
        // Checks both sides of the deadline: for 3000 ms the text is still there at 2999 and gone
        // one millisecond later.
        advance(c.shown - ms(1));
        EXPECT_EQ(barText(), c.edit.message);
        advance(ms(1));
        EXPECT_EQ(barText(), QString()) << c.edit.message.toStdString();
    }
    showPlaylistEdit(region, cases[1].edit);
    ui.click(ui.find(QStringLiteral("open_playlist_edit_undo")));
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(barKey(), QStringLiteral("open_playlist_undo_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("Put it back."));

    // A host-changed edit must neither show a bar nor clear the one that is up, so the undo's text
    // remains.
    showPlaylistEdit(region, PlaylistEdit::hostChangedEdit());
    EXPECT_EQ(barText(), QStringLiteral("Put it back."));
}

TEST_F(OpenPlaylistPanelTest, AShortPanelOffersFindUntilPressed)
{
    OpenPlaylistPanel *panel = openOnPage(QStringLiteral("Road"), QSize(420, 800));
    ASSERT_TRUE(panel);
    // A precondition rather than a result: the find toggle is tested for panels under
    // kShortHeight, and a layout change that makes this one taller would otherwise fail in a
    // confusing way.
    ASSERT_LT(panel->height(), OpenPlaylistPanel::kShortHeight);
    // The library's own search field is on screen too: look inside the panel only.
    const auto inPanel = [panel](const char *key) {
        auto *found = panel->findChild<QWidget *>(QLatin1String(key));
        return found && found->isVisible();
    };
    EXPECT_TRUE(inPanel("open_playlist_find_toggle"));
    EXPECT_FALSE(inPanel("library_curation_search_field"));
    ui.click(ui.find(QStringLiteral("open_playlist_find_toggle"), panel));
    EXPECT_TRUE(inPanel("library_curation_search_field"));
    EXPECT_FALSE(inPanel("open_playlist_find_toggle"));
}

TEST_F(OpenPlaylistPanelTest, UsingThePlaylistAsASourceSaysWhyItFailed)
{
    ASSERT_TRUE(openOnPage(QStringLiteral("Road")));
    ui.click(ui.find(QStringLiteral("open_playlist_overflow")));
    auto *menu = ui.findAs<QMenu>(QStringLiteral("open_playlist_menu"));
    ASSERT_TRUE(menu);
    QAction *vocals = menu->findChild<QAction *>(QStringLiteral("open_playlist_menu_use_as_vocals"));
    ASSERT_TRUE(vocals);
    vocals->trigger();
    WidgetHarness::flush();
    ASSERT_FALSE(transport->sentFrames("set_playlists").empty());
    EXPECT_EQ(jsonString(transport->sentFrames("set_playlists").back(), "collection"), "vocals");
    reply(transport, "set_playlists", object(R"({"status":"error","code":"server_error"})"));
    EXPECT_EQ(barKey(), QStringLiteral("playlist_source_set_failed_snackbar"));
    EXPECT_TRUE(barText().startsWith(QStringLiteral("Couldn't update the mix source. "))) << barText().toStdString();
    EXPECT_FALSE(playlists.lastActionFailure() && !playlists.lastActionFailure()->isEmpty());
}
