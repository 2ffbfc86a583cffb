/*
 * Runs the library curation page against a recorded link and checks what it asks, shows and keeps
 * as playlists open and close. The usual order is showPage, an answer to the first library query,
 * openPlaylist, a flush so the request goes out, then answerMembers; the open controller and the
 * page's own query store are used only after that. With no playlist open, the page lists from the
 * fixture's shared query store. Song detail is replaced by a recorder, and scroll offsets live in
 * the fixture so they outlast a page.
 */
#include "library_widget_fixture.h"
#include "state/library/open_playlist_controller.h"
#include "state/library/playlist_store.h"
#include "widgets/kit/scroll_offsets.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/library_curation_page.h"

#include <QLineEdit>
#include <QScrollBar>

namespace {

/// Records what the page asks of the song detail.
class RecordingDetail : public ClipDetailPresenter
{
public:
    QWidget *makeDrawer(QWidget *parent) override
    {
        // The parent owns the drawer. Its object name is what the width test looks for.
        auto *drawer = new QWidget(parent);
        drawer->setObjectName(QStringLiteral("recording_drawer"));
        drawer->setFixedWidth(320);
        return drawer;
    }
    // A call without a row is recorded as a null string, not dropped, so an exact comparison of
    // drawerRows also catches the drawer being emptied.
    void showInDrawer(QWidget *, const std::optional<QueryClipRow> &row, QueryLibraryStore *) override
    {
        drawerRows.push_back(row ? row->clipId : QString());
    }
    void openSheet(QWidget *, const QueryClipRow &row) override { sheets.push_back(row.clipId); }

    std::vector<QString> drawerRows;
    std::vector<QString> sheets;
};

class LibraryCurationPageTest : public LibraryWidgetTest
{
protected:
    LibraryCurationPage *showPage(QSize size = QSize(1280, 800))
    {
        // Connects only if the test has not done so already. The guest test connects first, and a
        // second showPage keeps the same link and its recorded frames.
        if (!transport)
            transport = connectLink();
        LibraryPageStores stores = pageStores();
        // The page calls this whenever it needs a query store of its own, and the counter shows
        // how often. The shared list store does not come from here.
        stores.makeQueryStore = [this] {
            ++pageStoresMade;
            return std::make_unique<QueryLibraryStore>(t.hostScope(), t.clock(), queryCallOver([this] { return &link; }));
        };
        stores.detail = detail;
        stores.scrollOffsets = scrollOffsets;
        page = new LibraryCurationPage(stores);
        showInWindow(page, size);
        WidgetHarness::flush();
        return page;
    }

    void answerMembers(json::object fields) { reply(transport, "get_playlist_clip_ids", std::move(fields)); }

    std::shared_ptr<RecordingDetail> detail = std::make_shared<RecordingDetail>();
    // Held by the fixture and shared with each page, so positions survive when one page is deleted
    // and another is built.
    std::shared_ptr<ScrollOffsets> scrollOffsets = std::make_shared<ScrollOffsets>();
    // Turns null by itself when the page is deleted, so it never dangles between two showPage
    // calls.
    QPointer<LibraryCurationPage> page;
    int pageStoresMade = 0;
};

} // namespace

TEST_F(LibraryCurationPageTest, AGuestSeesOnlyTheSentenceAndNothingIsAsked)
{
    transport = connectLink();
    // Guest status is set before the page is built, so the page never has a moment as host in
    // which it could start loading.
    t.setGuest(true);
    // Connecting may have sent frames of its own; they are cleared so the checks below see only
    // what follows.
    transport->sent.clear();
    showPage();
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_access_denied")));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_access_denied")), QStringLiteral("Only the host can use the library."));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_title")));
    EXPECT_FALSE(ui.shows(QStringLiteral("browse_surface")));
    // Calls the page directly, past the hidden controls: the refusal must hold in the methods too,
    // not only in what is shown.
    fireAndForget(page->openPlaylist(QStringLiteral("Road")));
    page->loadForHost();
    WidgetHarness::flush();
    // The link's own resume and presence reads may go out as the window takes focus; none of the
    // library's.
    for (const char *action : {"query_clips", "get_playlist_clip_ids", "list_playlists", "get_clip_counts"})
        EXPECT_TRUE(transport->sentFrames(action).empty()) << action;
}

TEST_F(LibraryCurationPageTest, OpeningTwiceAsksOnceAndTheListLeavesOutTheMembers)
{
    showPage();
    answer(pageOf(0, 100, 250));
    fireAndForget(page->openPlaylist(QStringLiteral("Road")));
    fireAndForget(page->openPlaylist(QStringLiteral("Road")));
    WidgetHarness::flush();
    // The second call came before the members were answered, and it must not send a request of its
    // own.
    EXPECT_EQ(transport->sentFrames("get_playlist_clip_ids").size(), 1u);
    answerMembers(json::object{{"status", "success"}, {"clip_ids", json::array{"clip-1", "clip-2"}}});
    ASSERT_TRUE(page->openController());
    EXPECT_EQ(page->openController()->members(), QStringList({"clip-1", "clip-2"}));
    ASSERT_TRUE(page->openStore());
    // One for the library list, one for the open playlist's own songs.
    EXPECT_EQ(pageStoresMade, 2);
    EXPECT_TRUE(ui.shows(QStringLiteral("open_playlist_title")));
    // The page's own store asks for the catalog without the members.
    std::string asked;
    // The newest query mentioning clip-1 wins. Searching the encoded text avoids depending on
    // which field of the query carries the left-out songs.
    for (const json::object &frame : queries())
        if (const std::string text = encodeJson(frame.at("query")); text.find("clip-1") != std::string::npos)
            asked = text;
    EXPECT_NE(asked.find("clip-1"), std::string::npos);
    EXPECT_NE(asked.find("clip-2"), std::string::npos);
}

TEST_F(LibraryCurationPageTest, TheSearchFieldSaysWhatItSearches)
{
    showPage();
    EXPECT_EQ(ui.findAs<QLineEdit>(QStringLiteral("library_curation_search_field"))->placeholderText(),
              QStringLiteral("Search title or artist…"));
}

TEST_F(LibraryCurationPageTest, TheAddListFollowsTheOpenPlaylistsMembers)
{
    showPage();
    answer(pageOf(0, 100, 250));
    fireAndForget(page->openPlaylist(QStringLiteral("Road")));
    WidgetHarness::flush();
    answerMembers(json::object{{"status", "success"}, {"clip_ids", json::array{"clip-1"}}});
    // The add list asks the catalog; the open playlist's own list asks its playlist.
    const auto lastAddListQuery = [&]() -> std::optional<json::object> {
        std::optional<json::object> last;
        // Several catalog queries go out as the members change, so the last one sent is the one
        // that counts.
        for (const json::object &frame : queries())
            if (frame.at("query").as_object().at("scope").as_object().at("kind") == "catalog")
                last = frame;
        return last;
    };
    // Two lists may be waiting at once, so the reply carries the request id of the newest catalog
    // query. That keeps it from being matched to the open playlist's own query.
    const auto answerAddList = [&](json::object fields) {
        const auto frame = lastAddListQuery();
        ASSERT_TRUE(frame);
        fields["request_id"] = frame->at("request_id");
        transport->receive(fields);
        WidgetHarness::flush();
    };
    // The total is 249 because one of the 250 songs, clip-1, is already in the playlist.
    answerAddList(pageOf(2, 100, 249));
    ASSERT_TRUE(page->openStore());
    const auto listed = [&](const QString &id) {
        const auto &rows = page->openStore()->rows();
        return std::any_of(rows.begin(), rows.end(), [&](const QueryClipRow &row) { return row.clipId == id; });
    };
    // Makes sure the song is there to begin with; otherwise its absence later would prove nothing.
    ASSERT_TRUE(listed(QStringLiteral("clip-5")));

    // Added from the list (the same road as a drop on the strip or the bulk add): the song leaves
    // the add list at once, and the list is asked again without it.
    auto adding = page->openController()->add(QStringLiteral("clip-5"));
    WidgetHarness::flush();
    reply(transport, "add_clip_to_user_playlist", json::object{{"status", "success"}});
    WidgetHarness::flush();
    EXPECT_TRUE(adding.isReady());
    EXPECT_FALSE(listed(QStringLiteral("clip-5")));
    // The new query must leave out both songs: the added one joins the earlier member and does not
    // replace it.
    const std::string asked = encodeJson(lastAddListQuery()->at("query"));
    EXPECT_NE(asked.find("clip-5"), std::string::npos) << asked;
    EXPECT_NE(asked.find("clip-1"), std::string::npos) << asked;
}

TEST_F(LibraryCurationPageTest, TheSongListKeepsItsPlaceAcrossRebuilds)
{
    showPage();
    answer(pageOf(0, 100, 250));
    // Looked up afresh on each use, because the page may have been replaced since the last call.
    const auto bar = [&] { return page->librarySurface()->listView()->verticalScrollBar(); };
    // A scroll bar clamps its value to its maximum, so a list too short for 1500 would make the
    // later comparisons meaningless.
    ASSERT_GT(bar()->maximum(), 1500);
    bar()->setValue(1500);

    // A playlist opened: its add list has a place of its own; closed again, the library list is
    // back where it was.
    fireAndForget(page->openPlaylist(QStringLiteral("Road")));
    WidgetHarness::flush();
    answerMembers(json::object{{"status", "success"}, {"clip_ids", json::array{"clip-1"}}});
    // The add list starts at the top and does not inherit the library list's 1500.
    EXPECT_EQ(bar()->value(), 0);
    page->closePlaylist();
    WidgetHarness::flush();
    EXPECT_EQ(bar()->value(), 1500);
    EXPECT_EQ(scrollOffsets->offset(QStringLiteral("browse_scroll_all_songs")), 1500);

    // The shell builds the tab anew on each visit.
    delete page.data();
    // No query is answered for this new page. It can return to 1500 because the rows are still in
    // the shared store and the offset is in the fixture's ScrollOffsets.
    showPage();
    EXPECT_EQ(bar()->value(), 1500);
}

TEST_F(LibraryCurationPageTest, AFailedOpenSaysSoAndStaysClosed)
{
    showPage();
    fireAndForget(page->openPlaylist(QStringLiteral("Road")));
    WidgetHarness::flush();
    answerMembers(json::object{{"status", "error"}, {"message", "no such playlist"}});
    EXPECT_FALSE(page->openController());
    EXPECT_EQ(barKey(), QStringLiteral("playlist_open_load_error"));
    EXPECT_TRUE(barText().startsWith(QStringLiteral("Couldn't open \"Road\". ")));
    // The failed open is told through the page's bar only; the playlist store must not record it
    // as a failed action as well.
    EXPECT_FALSE(playlists.lastActionFailure());
}

TEST_F(LibraryCurationPageTest, ClosingUnderBestMatchRestoresTheSortAndRefreshesTheSharedList)
{
    // Set before the playlist opens, so there is an earlier choice to go back to: titleAsc, then
    // bestMatch while open, then titleAsc again on closing.
    filter.setQuerySortName(QStringLiteral("titleAsc"));
    showPage();
    answer(pageOf(0, 100, 250));
    fireAndForget(page->openPlaylist(QStringLiteral("Road")));
    WidgetHarness::flush();
    answerMembers(json::object{{"status", "success"}, {"clip_ids", json::array{"clip-1"}}});
    // QPointers, so the test can see both objects being deleted without keeping them alive or
    // touching freed memory.
    QPointer<QueryLibraryStore> pageStore = page->openStore();
    QPointer<OpenPlaylistController> controller = page->openController();
    filter.setQuerySortName(QStringLiteral("bestMatch"));
    WidgetHarness::flush();

    // Counted after the flush, so queries caused by the switch to bestMatch are not credited to
    // closing.
    const size_t before = queries().size();
    page->closePlaylist();
    EXPECT_EQ(filter.querySortName(), QStringLiteral("titleAsc"));
    EXPECT_FALSE(page->openController());
    // The page's store and controller go once the frame that still held them is over.
    EXPECT_TRUE(pageStore);
    // Deletion is deferred: the page lets go of the controller at once, but the objects themselves
    // disappear only when the event loop runs.
    WidgetHarness::flush();
    EXPECT_FALSE(pageStore);
    EXPECT_FALSE(controller);
    EXPECT_GT(queries().size(), before);
    // The list must be bound to the shared store again, since the store it showed while the
    // playlist was open no longer exists.
    EXPECT_EQ(page->librarySurface()->listModel()->store(), &query);
}

TEST_F(LibraryCurationPageTest, TheDrawerShowsFrom1600AndRowTapsGoToItOrToTheSheet)
{
    struct Case
    {
        int width;
        bool drawer;
    };
    // The two widths sit on either side of the limit: 1599 has no drawer and 1600 has one. The
    // wide case comes last because the rest of the test taps a row on that page.
    for (const Case c : {Case{1599, false}, Case{1600, true}}) {
        SCOPED_TRACE(c.width);
        showPage(QSize(c.width, 900));
        EXPECT_EQ(ui.shows(QStringLiteral("recording_drawer")), c.drawer);
    }
    answer(pageOf(0, 3, 3));
    BrowseListView *list = page->librarySurface()->listView();
    // Rows are items in one list view rather than widgets, so the part is brought into view first
    // and the click is sent to the viewport at the centre of its rectangle.
    const auto row = list->revealPart(QStringLiteral("clip-2"), QStringLiteral("library_curation_library_clip_row_clip-2"));
    ASSERT_TRUE(row);
    ui.click(list->viewport(), row->rect.center());
    EXPECT_EQ(detail->drawerRows, std::vector<QString>{QStringLiteral("clip-2")});
    EXPECT_TRUE(detail->sheets.empty());
    ASSERT_TRUE(page->selectedRow());
    EXPECT_EQ(page->selectedRow()->clipId, QStringLiteral("clip-2"));
}

TEST_F(LibraryCurationPageTest, LoadForHostReloadsWhatIsMissing)
{
    showPage();
    // A failed first query leaves the library list without its songs, which is the first thing
    // loadForHost has to ask for again.
    answer(json::object{{"status", "error"}, {"code", "server_error"}, {"message", "boom"}});
    // The playlists' first load, unanswered, runs out.
    EXPECT_EQ(transport->sentFrames("list_playlists").size(), 1u);
    // One second beyond the store's timeout, so the unanswered playlist load has surely ended and
    // no longer counts as under way.
    advanceAlive(PlaylistStore::kDefaultTimeout + ms(1000));
    transport->sent.clear();
    page->loadForHost();
    WidgetHarness::flush();
    // The frames were cleared just before, so each count is exactly what loadForHost sent: one
    // library query and one playlist list.
    EXPECT_EQ(queries().size(), 1u);
    EXPECT_EQ(transport->sentFrames("list_playlists").size(), 1u);
}
