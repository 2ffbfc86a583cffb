// The library page over the real link against the stand-in's 20,000 generated songs on loopback.
#include "engine_standin.h"
#include "standin_library.h"

#include "kit/fatal_handler.h"
#include "main/app_stores.h"
#include "main/library_wiring.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/library/library_filter_store.h"
#include "state/library/library_store.h"
#include "state/library/open_playlist_controller.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "state/mix/mix_store.h"
#include "support/wait.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/library/browse_list_model.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/drag_to_add.h"
#include "widgets/library/library_curation_page.h"
#include "widgets/library/open_playlist_panel.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class LibraryScreensOverLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order counts: the answers are in place before the engine starts, the port is known
        // once it has started, and the stores are wired before the link connects, so that early
        // messages find their receivers.
        standin::installLibraryAnswers(engine, library);
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        AppStores app;
        app.playlists = &playlists;
        app.library = &libraryStore;
        app.queryLibrary = &query;
        wireLibraryStores(app, link);
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    void TearDown() override
    {
        // The drag session is one object for the whole process. Ending it here keeps a drag left
        // open by a failed test out of the next one.
        ClipDragSession::instance().end();
        // Nothing may still be on its way back into the stores when they go.
        EXPECT_TRUE(waitUntil([&] { return link.pendingRequestCount() == 0; }));
    }

    // Hands the page the very stores that `SetUp` wired to the link, so what the engine sends can
    // be checked in the store and on screen alike.
    void showPage()
    {
        LibraryPageStores stores;
        stores.hostScope = &t.hostScope();
        stores.clock = &t.clock();
        stores.mixStore = &t.mixStore();
        stores.filter = &filter;
        stores.query = &query;
        stores.playlists = &playlists;
        stores.library = &libraryStore;
        stores.link = &link;
        stores.textScale = 1.0;
        stores.makeQueryStore = [this] {
            return std::make_unique<QueryLibraryStore>(t.hostScope(), t.clock(), queryCallOver([this] { return &link; }));
        };
        page = new LibraryCurationPage(stores);
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        column->setContentsMargins(0, 0, 0, 0);
        page->setParent(root);
        column->addWidget(page);
        // Built once the page is in the column: Qt stacks a later child above its earlier
        // siblings, so bars and dialogs come out on top of the page.
        new OverlayLayer(root, t.clock());
        ui.show(root, QSize(1280, 800));
    }

    [[nodiscard]] BrowseListView *libraryList() const { return page->librarySurface()->listView(); }

    /// Songs the library list shows with no chip: every song but the hidden ones.
    template<class Keep>
    [[nodiscard]] std::int64_t count(Keep keep) const
    {
        // Goes through the songs one by one without using the query being tested, which makes it
        // an independent check of the total. Hidden songs are left out only if `keep` says so.
        std::int64_t n = 0;
        for (const standin::LibrarySong &s : library->songs())
            if (keep(s))
                ++n;
        return n;
    }

    // An unknown name and an empty playlist both give an empty list. Where the difference matters,
    // the tests ask `library->playlist` directly. The order is the playlist's own, so comparing
    // two results checks the order too.
    [[nodiscard]] std::vector<std::string> membersOf(const std::string &name) const
    {
        const standin::LibraryPlaylist *p = library->playlist(name);
        return p ? p->clipIds : std::vector<std::string>{};
    }

    /// Drops the song of a library row on `target` as a drag of this process would.
    static bool drop(QWidget *target, const ClipDragData &song)
    {
        // The events refer to this data without owning it, so it has to outlive both `sendEvent`
        // calls. Those deliver at once, without a drag loop of the system.
        std::unique_ptr<QMimeData> mime(clipDragMimeData(song));
        ClipDragSession::instance().begin(song, mime.get(), target);
        const QPoint at = target->rect().center();
        // The enter event goes first, as it would in a drag by hand, so the target can decide on
        // the song before the drop.
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        ClipDragSession::instance().end();
        // Tells that the target took the drop, not that the song was added. The engine's answer
        // comes later, so callers wait for the member list as well.
        return dropped.isAccepted();
    }

    void answerDialog(const QString &field, const QString &text, const QString &confirm)
    {
        // The dialog opens some time after the click that asked for it, so the field is waited
        // for. The confirm button belongs to the same dialog and is looked up without a further
        // wait.
        ASSERT_TRUE(waitUntil([&] { return ui.findAs<QLineEdit>(field) != nullptr; }));
        ui.findAs<QLineEdit>(field)->setText(text);
        ui.findAs<QPushButton>(confirm)->click();
    }

    // The order of these members is a rule: the stores and the link take the scope and clock from
    // `t`, so it comes first. Destruction runs backwards, so `ui` goes before the stores and the
    // stores before the link they call.
    TestStores t;
    EngineStandin engine;
    std::shared_ptr<standin::StandinLibrary> library = std::make_shared<standin::StandinLibrary>();
    WebSocketService link{t.clock(), WebSocketTransport::factory(), LinkWiring{.mixStore = &t.mixStore()}};
    LibraryFilterStore filter;
    QueryLibraryStore query{t.hostScope(), t.clock(), queryCallOver([this] { return &link; })};
    PlaylistStore playlists{t.hostScope(), t.clock(), playlistCallsOver([this] { return &link; })};
    LibraryStore libraryStore{t.hostScope()};
    WidgetHarness ui;
    QPointer<LibraryCurationPage> page;
};

} // namespace

TEST_F(LibraryScreensOverLoopback, TheListPagesAndNarrowsToABruteForceCount)
{
    showPage();
    ASSERT_TRUE(waitUntil([&] { return query.rows().size() == 100 && !query.loading(); }));
    // The total covers the whole library, while the store holds just the first page of 100 rows.
    EXPECT_EQ(query.totalMatched(), count([](const standin::LibrarySong &s) { return !s.hidden; }));
    EXPECT_EQ(libraryList()->model()->rowCount(), 100);

    // The end of the list asks for the next page.
    QScrollBar *bar = libraryList()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return libraryList()->model()->rowCount() == 200; }));

    filter.toggleFilter(QStringLiteral("genre:pop"));
    filter.setSearchText(QStringLiteral("night"));
    // Restates the two filters in plain code: the chip asks for the top genre, the search for text
    // within `searchText`, and hidden songs stay out.
    const std::int64_t expected = count([](const standin::LibrarySong &s) {
        return !s.hidden && s.genreTop1 == "pop" && s.searchText.contains(QStringLiteral("night"));
    });
    // With no match at all the checks below would prove nothing.
    ASSERT_GT(expected, 0);
    // Two filter changes in a row may bring an answer for the first alone. Waiting for the exact
    // total skips over it.
    ASSERT_TRUE(waitUntil([&] { return !query.loading() && query.totalMatched() == expected; }));
    // A page holds at most 100 rows: 40 matches would show 40, and 250 would show 100.
    EXPECT_EQ(libraryList()->model()->rowCount(), std::min<std::int64_t>(expected, 100));
}

TEST_F(LibraryScreensOverLoopback, AHiddenSongLeavesTheListAndShowsItsDotWithShowHidden)
{
    showPage();
    ASSERT_TRUE(waitUntil([&] { return query.rows().size() == 100 && !query.loading(); }));
    // Copied out of the store, because the refresh replaces the rows and the song is then gone
    // from them.
    const QString id = query.rows()[3].clipId;
    ui.clickPart(QStringLiteral("library_clip_hide_") + id);
    // Waits for the engine to record the change first, then for the list to follow.
    ASSERT_TRUE(waitUntil([&] { return library->song(id.toStdString())->hidden; }));
    // The refresh in place leaves the song out.
    ASSERT_TRUE(waitUntil([&] { return libraryList()->browseModel()->rowOf(id) < 0 && !query.refreshing(); }));

    filter.toggleFilter(QStringLiteral("hidden:show"));
    ASSERT_TRUE(waitUntil([&] { return libraryList()->browseModel()->rowOf(id) >= 0 && !query.loading(); }));
    const auto dot = libraryList()->revealPart(id, QStringLiteral("library_curation_readiness_dot_") + id);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->tooltip, QStringLiteral("Hidden. It won't play in mixes."));
}

// Takes one playlist through its whole life. Each step starts from the result of the one before,
// so the test waits for the engine's data, the page, or both in between.
TEST_F(LibraryScreensOverLoopback, APlaylistIsMadeFilledRankedReorderedRenamedAndDeleted)
{
    showPage();
    ASSERT_TRUE(waitUntil([&] { return query.rows().size() == 100 && playlists.loaded(); }));

    ui.findAs<QPushButton>(QStringLiteral("playlist_create_button"))->click();
    answerDialog(QStringLiteral("playlist_create_name_field"), QStringLiteral("Loopback"),
                 QStringLiteral("playlist_create_confirm"));
    ASSERT_TRUE(waitUntil([&] { return ui.window()->findChild<QWidget *>(QStringLiteral("library_curation_playlist_row_Loopback")); }));
    ASSERT_NE(library->playlist("Loopback"), nullptr);

    // Filled by a drop of a library row on its rail row.
    const QueryClipRow first = query.rows()[0];
    ASSERT_TRUE(drop(ui.find(QStringLiteral("library_curation_playlist_row_Loopback")), ClipDragData::fromRow(first)));
    ASSERT_TRUE(waitUntil([&] { return membersOf("Loopback") == std::vector<std::string>{first.clipId.toStdString()}; }));

    // Reopened, ranked against its one song, filled by "Add the first 25".
    fireAndForget(page->openPlaylist(QStringLiteral("Loopback")));
    ASSERT_TRUE(waitUntil([&] { return page->openController() && page->openStore(); }));
    auto *panel = page->findChild<OpenPlaylistPanel *>();
    ASSERT_NE(panel, nullptr);
    // The ranking compares against the playlist's songs, so its one song has to be loaded before
    // the sort changes.
    ASSERT_TRUE(waitUntil([&] { return panel->store()->rows().size() == 1; }));
    filter.setQuerySortName(QStringLiteral("bestMatch"));
    // The button alone isn't enough: the list must also hold a full page and have stopped loading,
    // or the ids read below could come from the order before the ranking.
    ASSERT_TRUE(waitUntil([&] {
        auto *addTop = ui.window()->findChild<QPushButton *>(QStringLiteral("library_curation_add_top_k"));
        return addTop && addTop->isVisible() && addTop->isEnabled() && page->openStore()->rows().size() == 100
               && !page->openStore()->loading();
    }));
    // Noted before the click, because songs leave the add list once they are on the playlist.
    std::vector<std::string> ranked;
    for (size_t i = 0; i < 25; ++i)
        ranked.push_back(page->openStore()->rows()[i].clipId.toStdString());
    EXPECT_EQ(std::find(ranked.begin(), ranked.end(), first.clipId.toStdString()), ranked.end())
        << "the open playlist's songs are left out of the add list";
    ui.window()->findChild<QPushButton *>(QStringLiteral("library_curation_add_top_k"))->click();
    // The dropped song stays in front and the 25 follow in ranked order, which makes 26 members.
    std::vector<std::string> expected{first.clipId.toStdString()};
    expected.insert(expected.end(), ranked.begin(), ranked.end());
    ASSERT_TRUE(waitUntil([&] { return membersOf("Loopback") == expected; }));
    // The page may build the panel anew while the playlist fills: the test looks it up each time.
    ASSERT_TRUE(waitUntil([&] {
        panel = page->findChild<OpenPlaylistPanel *>();
        return panel && panel->store()->rows().size() == 26 && !panel->store()->refreshing();
    }));

    // The first song moved to the end.
    panel->onReorder(0, 25);
    std::vector<std::string> reordered(expected.begin() + 1, expected.end());
    reordered.push_back(expected.front());
    ASSERT_TRUE(waitUntil([&] { return membersOf("Loopback") == reordered; }));

    // The rename waits for its dialog, so it is started without waiting and the dialog is answered
    // while it is pending.
    fireAndForget(panel->rename());
    answerDialog(QStringLiteral("playlist_rename_field"), QStringLiteral("Looped"),
                 QStringLiteral("playlist_rename_confirm"));
    ASSERT_TRUE(waitUntil([&] { return library->playlist("Looped") && !library->playlist("Loopback"); }));
    EXPECT_EQ(membersOf("Looped"), reordered);
    // The engine renames before its answer reaches the page: a delete asked before that names the old playlist.
    ASSERT_TRUE(waitUntil([&] { return page->openController() && page->openController()->name() == QStringLiteral("Looped"); }));

    panel = page->findChild<OpenPlaylistPanel *>();
    ASSERT_NE(panel, nullptr);
    fireAndForget(panel->deletePlaylist());
    ASSERT_TRUE(waitUntil([&] { return ui.findAs<QPushButton>(QStringLiteral("playlist_delete_confirm")) != nullptr; }));
    ui.findAs<QPushButton>(QStringLiteral("playlist_delete_confirm"))->click();
    // The playlist has to be gone from the engine and closed on the page.
    ASSERT_TRUE(waitUntil([&] { return !library->playlist("Looped") && !page->openController(); }));
}

TEST_F(LibraryScreensOverLoopback, AThemeFillShowsInThePlaylistsNextQuery)
{
    showPage();
    ASSERT_TRUE(waitUntil([&] { return playlists.loaded(); }));
    bool created = false;
    // The store and the flag are passed as parameters and not captured: a coroutine keeps its
    // parameters in its own frame, while captures belong to the lambda object, which is gone when
    // this statement ends. Both referenced objects have to live until the flag is set, which the
    // next wait sees to.
    fireAndForget([](PlaylistStore &store, bool &done) -> QCoro::Task<> {
        auto create = store.createPlaylist(QStringLiteral("Themed"));
        done = co_await std::move(create);
    }(playlists, created));
    ASSERT_TRUE(waitUntil([&] { return created; }));
    fireAndForget(page->openPlaylist(QStringLiteral("Themed")));
    ASSERT_TRUE(waitUntil([&] { return page->findChild<OpenPlaylistPanel *>() != nullptr; }));
    auto *panel = page->findChild<OpenPlaylistPanel *>();

    ASSERT_TRUE(waitUntil([&] {
        return ui.window()->findChild<QPushButton *>(QStringLiteral("open_playlist_add_by_theme")) != nullptr;
    })) << playlists.isMutable(QStringLiteral("Themed"));
    ui.window()->findChild<QPushButton *>(QStringLiteral("open_playlist_add_by_theme"))->click();
    ASSERT_TRUE(waitUntil([&] { return ui.findAs<QLineEdit>(QStringLiteral("open_playlist_theme_field")) != nullptr; }));
    ui.findAs<QLineEdit>(QStringLiteral("open_playlist_theme_field"))->setText(QStringLiteral("Jazz"));
    ui.findAs<QLineEdit>(QStringLiteral("open_playlist_theme_count_field"))->setText(QStringLiteral("5"));
    ui.findAs<QPushButton>(QStringLiteral("open_playlist_theme_confirm"))->click();

    ASSERT_TRUE(waitUntil([&] { return membersOf("Themed").size() == 5; }));
    // A song fits the theme by its top genre or its search text. The theme is typed as "Jazz" and
    // compared here in lower case.
    for (const std::string &id : membersOf("Themed")) {
        const standin::LibrarySong *song = library->song(id);
        ASSERT_NE(song, nullptr);
        EXPECT_TRUE(song->genreTop1 == "jazz" || song->searchText.contains(QStringLiteral("jazz"))) << id;
    }
    // The engine's members are right before the panel knows of them, so its own query is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&] { return panel->store()->rows().size() == 5 && !panel->store()->refreshing(); }));
    EXPECT_EQ(page->openController()->members().size(), 5);
    EXPECT_TRUE(waitUntil([&] {
        auto *bar = ui.window()->findChild<QWidget *>(QStringLiteral("open_playlist_edit_snackbar"));
        return bar != nullptr;
    }));
}
