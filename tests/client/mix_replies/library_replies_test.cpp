// The Library tab's playlist actions (new playlist, save filter as view, rename, delete, a song added,
// removed or moved, the mix source, the theme fill), fired from the playlist rail and from the open
// playlist as a user fires them, against every answer that is not a plain success: an engine error, a
// refusal, a busy host and a malformed reply, over the real link and the stand-in engine on loopback.
// Each ends in its sentence and the same action goes out again afterwards. The page gets its stores
// as the program fills them.
#include "reply_kinds.h"
#include "screen_over_loopback.h"

#include "engine_standin.h"
#include "standin_library.h"

#include "kit/fatal_handler.h"
#include "main/library_wiring.h"
#include "state/library/library_filter_store.h"
#include "state/library/library_store.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "state/preference_flags.h"
#include "widgets/library/drag_to_add.h"
#include "widgets/library/library_curation_page.h"
#include "widgets/library/open_playlist_panel.h"
#include "widgets/mix_source/mix_source_card.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Each case takes a table row, whose function works the page as a user would, and one kind of
// reply. The fixture wires its own library stores to the link, shows the page and waits until its
// lists are filled; rows for the open playlist also open "Road". Only then is the row's action
// given its bad answer, so loading isn't disturbed. The action runs twice: first to compare the
// bar's text, then to see another frame leave. Errors nobody caught are collected in `uncaught`
// throughout and judged in TearDown, once no request is pending.
const QString kPlaylist = QStringLiteral("Road");

// Declared ahead because the types need each other: a Row holds a function that takes the fixture,
// and the fixture's TearDown looks into rows().
class LibraryRepliesTest;
struct Row;
const std::vector<Row> &rows();

/// Where the action is fired: the rail of playlists, or the open playlist "Road".
enum class Where { Rail, OpenPlaylist };

struct Row
{
    const char *name;
    // The engine action whose answer is replaced and whose received frames are counted. Two rows
    // may share one, as "rename_user_playlist" does for the rail and the open playlist.
    std::string action;
    /// The refusal code of the engine's error.
    std::string errorCode;
    Where where;
    // Runs twice in a test, so it has to find its widgets anew each time and must not count on
    // anything the first run left open.
    std::function<void(LibraryRepliesTest &)> act;
    // Needs an entry for each reply the suite runs with, as the test reads it with at(), which
    // throws on a missing key.
    std::map<Reply, QString> sentence;
    /// A thrown request is passed on after its sentence, as uncaught.
    bool passesOnThrown = false;
};

/// `prefix` and the cause the playlist store words: `refused` for the engine's error code, the busy
/// host's, and "Try again." for anything else.
std::map<Reply, QString> because(const QString &prefix, const char *refused)
{
    // For the prefix "Couldn't rename the playlist." and kNameTaken, Reply::Error gives "Couldn't
    // rename the playlist. That name is already used. Pick another name.", while a refusal gives
    // "Couldn't rename the playlist. Try again." The space is added here for `refused`, so the
    // constants below start without one.
    return {
        {Reply::Error, prefix + u' ' + QString::fromUtf8(refused)},
        {Reply::Refusal, prefix + QStringLiteral(" Try again.")},
        {Reply::Busy, prefix + QStringLiteral(" The host is busy. Try again in a moment.")},
        {Reply::Malformed, prefix + QStringLiteral(" Try again.")},
    };
}

// Goes with the code "name_taken", as kReadOnly goes with "operator_readonly" and kLastActive with
// "last_active_playlist". A row has to keep code and sentence in step.
constexpr const char *kNameTaken = "That name is already used. Pick another name.";
constexpr const char *kReadOnly = "This playlist comes with Tavolune and can't be changed.";
constexpr const char *kLastActive = "Main songs or Vocals would have no playlist left. Choose another one first.";
// For "bad_request" in the mix source rows, where an engine error then reads the same as a
// refusal.
constexpr const char *kTryAgain = "Try again.";

// The members are public because the functions in the table are not part of the class and still
// call its helpers and reach its page and stores.
class LibraryRepliesTest : public ScreenOverLoopback
{
public:
    ~LibraryRepliesTest() override
    {
        // The page goes before the stores it reads, and the link forgets the stores.
        delete ui.window();
        WidgetHarness::flush();
        // `query` and `libraryStore` are destroyed right after this body, but the link belongs to
        // the base class and lives longer, so it would be left with dangling pointers.
        link.setQueryLibraryStore(nullptr);
        link.setLibraryStore(nullptr);
    }

    void SetUp() override
    {
        // Set before anything else, so that errors during the rest of the setup are recorded too.
        // The former sink is kept for TearDown to put back.
        previousSink = FatalHandler::setSink([this](const FatalReport &report) { uncaught.push_back(report); });
        standin::installLibraryAnswers(engine, library);
        ScreenOverLoopback::SetUp();
        // A copy, so the base's `stores` stays as it is. Only the wiring sees the three library
        // stores through it; showPage passes them to the page on its own.
        AppStores app = stores;
        app.libraryFilter = &filter;
        app.library = &libraryStore;
        app.queryLibrary = &query;
        wireLibraryStores(app, link);
        // Both the page and the mix source card are given this flag in showPage.
        t.expertMode().setEnabled(true);
    }

    void TearDown() override
    {
        // The drag session is shared by the whole process, so one left open by a failed drop would
        // reach into the next test.
        ClipDragSession::instance().end();
        // Nothing may still be on its way back into the stores when they go.
        EXPECT_TRUE(waitUntil([&] { return link.pendingRequestCount() == 0; }));
        // The sink set in SetUp captures `this` and must not outlive the fixture. It is put back
        // only after the wait above, so that errors from late answers are still recorded.
        FatalHandler::setSink(previousSink);
        // Only a theme fill that threw passes its error on, once it has said why.
        const auto [index, reply] = GetParam();
        // True for AddByTheme with a busy host and nothing else, since no other row sets the flag.
        // In every other case a single report fails the test, and even here its message must speak
        // of "add by theme".
        const bool passesOn = rows().at(static_cast<std::size_t>(index)).passesOnThrown && reply == Reply::Busy;
        for (const FatalReport &report : uncaught)
            EXPECT_TRUE(passesOn && report.message.contains(QStringLiteral("add by theme")))
                << report.kind.toStdString() << ": " << report.message.toStdString();
    }

    /// The Library tab as the program builds it, with its lists read and the playlist counts in: a
    /// count that arrives later rebuilds the rail under a dialog.
    void showPage()
    {
        LibraryPageStores s;
        s.hostScope = &t.hostScope();
        s.clock = &t.clock();
        s.mixStore = &t.mixStore();
        s.filter = &filter;
        s.query = &query;
        s.playlists = stores.playlists;
        s.library = &libraryStore;
        s.files = stores.libraryFiles;
        s.posture = stores.processingPosture;
        s.link = &link;
        s.textScale = 1.0;
        // The lambda gives out the link's address only when a query is sent. The stores made below
        // and the fixture's own `query` go over the same link.
        s.sendQuery = queryCallOver([this] { return &link; });
        s.expertMode = [this] { return expertModeOf(&t.mixStore(), &t.expertMode()); };
        s.mixSourceCard = [this](QWidget *owner, std::function<void()> onDetails) -> QWidget * {
            return new MixSourceCard({stores.playlists, &t.mixStore(), &t.expertMode(), 560, true, std::move(onDetails)},
                                     owner);
        };
        // Hands out a new store on each call, separate from `query`, and the page becomes its
        // owner.
        s.makeQueryStore = [this] {
            return std::make_unique<QueryLibraryStore>(t.hostScope(), t.clock(), queryCallOver([this] { return &link; }));
        };
        // `page` is a QPointer and turns null when the window takes the page down with it, which
        // panel() relies on.
        page = new LibraryCurationPage(std::move(s));
        show(page, QSize(1280, 800));
        PlaylistStore &playlists = *stores.playlists;
        ASSERT_TRUE(waitUntil([&] {
            // librarySong searches only the rows already loaded, so the list must be well filled
            // before a song on the playlist and one off it can be found. The rename button shows
            // that the rail has been built with "Road" in it.
            return playlists.loaded() && !playlists.clipCounts().empty() && !query.loading() && query.rows().size() >= 100
                   && ui.shows(QStringLiteral("playlist_rename_") + kPlaylist);
        }));
    }

    void openPlaylist()
    {
        ui.click(ui.find(QStringLiteral("library_curation_playlist_open_") + kPlaylist));
        ASSERT_TRUE(waitUntil([&] {
            // Two lists have to be in: the panel's holds the songs of the playlist, the page's
            // openStore the songs that can be added. The rows of the table take front() of either,
            // which is undefined on an empty list.
            OpenPlaylistPanel *open = panel();
            return open && open->store() && !open->store()->rows().empty() && !open->store()->loading()
                   && page->openStore() && !page->openStore()->rows().empty() && !page->openStore()->loading();
        }));
    }

    // Looked up on each call instead of being kept, and null as long as there is no page or no
    // open playlist.
    [[nodiscard]] OpenPlaylistPanel *panel() const { return page ? page->findChild<OpenPlaylistPanel *>() : nullptr; }

    /// A song of the library list that is on the playlist, or one that is not.
    [[nodiscard]] QueryClipRow librarySong(bool onPlaylist) const
    {
        const std::vector<std::string> &members = library->playlist(kPlaylist.toStdString())->clipIds;
        for (const QueryClipRow &row : query.rows()) {
            const bool member = std::find(members.begin(), members.end(), row.clipId.toStdString()) != members.end();
            if (member == onPlaylist)
                return row;
        }
        // ASSERT can't be used in a function that returns a value, so the failure is recorded and
        // an empty row returned.
        ADD_FAILURE() << "no such song in the list";
        return {};
    }

    /// The dialog with the key once it shows; an earlier one may still wait for its deletion.
    QDialog *shownDialog(const QString &key)
    {
        QDialog *shown = nullptr;
        // On a timeout this records a failure and the result is null, so callers check it before
        // they use the dialog.
        EXPECT_TRUE(waitUntil([&] {
            for (QDialog *dialog : ui.window()->findChildren<QDialog *>(key))
                if (dialog->isVisible())
                    shown = dialog;
            return shown != nullptr;
        })) << key.toStdString();
        return shown;
    }

    /// Types `text` into the dialog's field (none: it has no field) and presses its confirm button.
    void answer(const char *dialogKey, const char *field, const QString &text, const char *confirm)
    {
        // Field and button are searched inside this dialog only, so an earlier one with the same
        // key that still awaits deletion can't be picked up.
        QDialog *dialog = shownDialog(QString::fromLatin1(dialogKey));
        ASSERT_NE(dialog, nullptr);
        if (field) {
            auto *line = dialog->findChild<QLineEdit *>(QString::fromLatin1(field));
            ASSERT_NE(line, nullptr) << field;
            // Replaces whatever the field holds, so the text is the same on both runs.
            line->setText(text);
        }
        auto *button = dialog->findChild<QPushButton *>(QString::fromLatin1(confirm));
        ASSERT_NE(button, nullptr) << confirm;
        ui.click(button);
    }

    /// Opens the menu of `button` and picks the item.
    void pick(const QString &button, const char *menuKey, const QString &item)
    {
        ui.click(ui.find(button));
        pickFromMenu(menuKey, item);
    }

    /// Picks the item of the menu once it shows: the item runs and the menu closes.
    void pickFromMenu(const char *menuKey, const QString &item)
    {
        // Only a visible menu counts, since a closed one with the same key may still be a child of
        // the window.
        QMenu *menu = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QMenu *m : ui.window()->findChildren<QMenu *>(QString::fromLatin1(menuKey)))
                if (m->isVisible())
                    menu = m;
            return menu != nullptr;
        })) << menuKey;
        auto *action = menu->findChild<QAction *>(item);
        ASSERT_NE(action, nullptr) << item.toStdString();
        // Triggering the action from code runs it but leaves the menu open. Without the close
        // below, the next search could find this menu again.
        action->trigger();
        menu->close();
    }

    /// Drops the song on `target` as a drag of this process does.
    static void drop(QWidget *target, const QueryClipRow &song)
    {
        const ClipDragData dragged = ClipDragData::fromRow(song);
        std::unique_ptr<QMimeData> mime(clipDragMimeData(dragged));
        // The session opens before the events and ends after them, while `mime` is still alive.
        // sendEvent returns only when the target has handled the event, so the data can be freed
        // at the end of this method.
        ClipDragSession::instance().begin(dragged, mime.get(), target);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        // A real drag enters a widget before it is dropped there, so the target gets the chance to
        // accept the drag first.
        QApplication::sendEvent(target, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        ClipDragSession::instance().end();
        EXPECT_TRUE(dropped.isAccepted());
    }

    std::shared_ptr<standin::StandinLibrary> library = std::make_shared<standin::StandinLibrary>(300);
    LibraryFilterStore filter;
    // Built from the base's `t`, which exists by then, and destroyed before it.
    QueryLibraryStore query{t.hostScope(), t.clock(), queryCallOver([this] { return &link; })};
    LibraryStore libraryStore{t.hostScope()};
    QPointer<LibraryCurationPage> page;
    // Filled by the sink from SetUp on; the theme fill test counts the entries.
    std::vector<FatalReport> uncaught;
    FatalHandler::Sink previousSink;
};

QString inQuotes(const QString &text)
{
    return u'"' + text + u'"';
}

const std::vector<Row> &rows()
{
    // Gives "Road" with its quotation marks, so a full sentence reads: Couldn't reorder "Road".
    // Try again.
    const QString road = inQuotes(kPlaylist);
    static const std::vector<Row> table{
        // The rail.
        {"CreatePlaylist", "create_user_playlist", "name_taken", Where::Rail,
         [](LibraryRepliesTest &f) {
             f.ui.click(f.ui.find(QStringLiteral("playlist_create_button")));
             // The name doesn't matter for the clash: "name_taken" comes from the replaced answer,
             // whatever is typed.
             f.answer("playlist_create_dialog", "playlist_create_name_field", QStringLiteral("Fresh"),
                      "playlist_create_confirm");
         },
         because(QStringLiteral("Couldn't create the playlist."), kNameTaken)},
        {"SaveFilterAsView", "create_user_playlist_snapshot", "name_taken", Where::Rail,
         [](LibraryRepliesTest &f) {
             f.ui.click(f.ui.find(QStringLiteral("playlist_new_from_filter_button")));
             f.answer("playlist_snapshot_dialog", "playlist_snapshot_name_field", QStringLiteral("Evening"),
                      "playlist_snapshot_confirm");
         },
         because(QStringLiteral("Couldn't save the view."), kNameTaken)},
        {"RenamePlaylist", "rename_user_playlist", "name_taken", Where::Rail,
         [](LibraryRepliesTest &f) {
             // The key contains the playlist's name. It still fits on the second run because the
             // rename failed and the playlist is still called "Road".
             f.ui.click(f.ui.find(QStringLiteral("playlist_rename_") + kPlaylist));
             f.answer("playlist_rename_dialog", "playlist_rename_field", QStringLiteral("Highway"),
                      "playlist_rename_confirm");
         },
         because(QStringLiteral("Couldn't rename the playlist."), kNameTaken)},
        {"DeletePlaylist", "delete_user_playlist", "last_active_playlist", Where::Rail,
         [](LibraryRepliesTest &f) {
             f.ui.click(f.ui.find(QStringLiteral("playlist_delete_") + kPlaylist));
             // The dialog has no field, so a null key makes answer() go straight to the confirm
             // button.
             f.answer("playlist_delete_dialog", nullptr, {}, "playlist_delete_confirm");
         },
         because(QStringLiteral("Couldn't delete the playlist."), kLastActive)},
        {"UseForMainSongs", "set_playlists", "bad_request", Where::Rail,
         [](LibraryRepliesTest &f) {
             f.pick(QStringLiteral("playlist_source_menu_Voices"), "playlist_source_menu",
                    QStringLiteral("playlist_use_as_main_Voices"));
         },
         because(QStringLiteral("Couldn't set the mix source."), kTryAgain)},
        {"AddSongFromItsMenu", "add_clip_to_user_playlist", "operator_readonly", Where::Rail,
         [](LibraryRepliesTest &f) {
             const QString id = f.librarySong(false).clipId;
             f.ui.clickPart(QStringLiteral("library_curation_add_to_playlist_") + id);
             f.pickFromMenu("library_curation_add_menu", QStringLiteral("library_curation_add_target_") + kPlaylist);
         },
         because(QStringLiteral("Couldn't add this song to %1.").arg(road), kReadOnly)},
        {"RemoveSongFromItsMenu", "remove_clip_from_user_playlist", "operator_readonly", Where::Rail,
         [](LibraryRepliesTest &f) {
             // Same menu and same item as for adding. What makes it a removal is that the chosen
             // song is already on the playlist.
             const QString id = f.librarySong(true).clipId;
             f.ui.clickPart(QStringLiteral("library_curation_add_to_playlist_") + id);
             f.pickFromMenu("library_curation_add_menu", QStringLiteral("library_curation_add_target_") + kPlaylist);
         },
         because(QStringLiteral("Couldn't remove this song from %1.").arg(road), kReadOnly)},
        {"AddSongByDrop", "add_clip_to_user_playlist", "operator_readonly", Where::Rail,
         [](LibraryRepliesTest &f) {
             // The rail's row for "Road" is the drop target. The sentence says "that song" here,
             // where the song's own menu says "this song".
             LibraryRepliesTest::drop(f.ui.find(QStringLiteral("library_curation_playlist_row_") + kPlaylist),
                                      f.librarySong(false));
         },
         because(QStringLiteral("Couldn't add that song to %1.").arg(road), kReadOnly)},
        // The open playlist.
        {"AddSongToTheOpenPlaylist", "add_clip_to_user_playlist", "operator_readonly", Where::OpenPlaylist,
         [](LibraryRepliesTest &f) {
             // The first song on offer beside the open playlist; openPlaylist has made sure there
             // is one.
             f.ui.clickPart(QStringLiteral("library_curation_add_row_") + f.page->openStore()->rows().front().clipId);
         },
         because(QStringLiteral("Couldn't add that song to %1.").arg(road), kReadOnly)},
        {"RemoveSongFromTheOpenPlaylist", "remove_clip_from_user_playlist", "operator_readonly", Where::OpenPlaylist,
         [](LibraryRepliesTest &f) {
             // Here the song comes from the panel's store, which lists what is on the playlist,
             // and not from the page's openStore.
             f.ui.clickPart(QStringLiteral("open_playlist_remove_") + f.panel()->store()->rows().front().clipId);
         },
         because(QStringLiteral("Couldn't remove that song from %1.").arg(road), kReadOnly)},
        {"ReorderTheOpenPlaylist", "reorder_user_playlist", "operator_readonly", Where::OpenPlaylist,
         [](LibraryRepliesTest &f) { f.panel()->onReorder(0, 2); },
         because(QStringLiteral("Couldn't reorder %1.").arg(road), kReadOnly)},
        {"RenameTheOpenPlaylist", "rename_user_playlist", "name_taken", Where::OpenPlaylist,
         [](LibraryRepliesTest &f) {
             f.pick(QStringLiteral("open_playlist_overflow"), "open_playlist_menu",
                    QStringLiteral("open_playlist_menu_rename"));
             // The same rename dialog as from the rail, but the sentence names the playlist.
             f.answer("playlist_rename_dialog", "playlist_rename_field", QStringLiteral("Highway"),
                      "playlist_rename_confirm");
         },
         because(QStringLiteral("Couldn't rename %1.").arg(road), kNameTaken)},
        {"DeleteTheOpenPlaylist", "delete_user_playlist", "last_active_playlist", Where::OpenPlaylist,
         [](LibraryRepliesTest &f) {
             f.pick(QStringLiteral("open_playlist_overflow"), "open_playlist_menu",
                    QStringLiteral("open_playlist_menu_delete"));
             f.answer("playlist_delete_dialog", nullptr, {}, "playlist_delete_confirm");
         },
         because(QStringLiteral("Couldn't delete %1.").arg(road), kLastActive)},
        {"UseTheOpenPlaylistForVocals", "set_playlists", "bad_request", Where::OpenPlaylist,
         [](LibraryRepliesTest &f) {
             f.pick(QStringLiteral("open_playlist_overflow"), "open_playlist_menu",
                    QStringLiteral("open_playlist_menu_use_as_vocals"));
         },
         because(QStringLiteral("Couldn't update the mix source."), kTryAgain)},
        {"AddByTheme", "add_themed_clips_to_user_playlist", "bad_request", Where::OpenPlaylist,
         [](LibraryRepliesTest &f) {
             auto *theme = f.ui.findAs<QAbstractButton>(QStringLiteral("open_playlist_add_by_theme"));
             ASSERT_NE(theme, nullptr);
             // The second run starts soon after the first failed, so the button may have to become
             // enabled again first.
             ASSERT_TRUE(waitUntil([&] { return theme->isEnabled(); }));
             f.ui.click(theme);
             QDialog *dialog = f.shownDialog(QStringLiteral("open_playlist_theme_dialog"));
             ASSERT_NE(dialog, nullptr);
             // Set before answer() is called, because that fills in the theme and confirms at
             // once.
             dialog->findChild<QLineEdit *>(QStringLiteral("open_playlist_theme_count_field"))->setText(QStringLiteral("5"));
             f.answer("open_playlist_theme_dialog", "open_playlist_theme_field", QStringLiteral("Jazz"),
                      "open_playlist_theme_confirm");
         },
         {{Reply::Error, QStringLiteral("Couldn't add songs by theme.")},
          {Reply::Refusal, QStringLiteral("Couldn't add songs by theme.")},
          {Reply::Busy, QStringLiteral("Couldn't add songs by theme because the host is busy. Try again in a moment.")},
          {Reply::Malformed, QStringLiteral("Couldn't add songs by theme.")}},
         true},
    };
    return table;
}

TEST_P(LibraryRepliesTest, EndsInItsSentenceAndSendsAgain)
{
    const auto [index, reply] = GetParam();
    const Row &row = rows().at(static_cast<std::size_t>(index));
    showPage();
    if (row.where == Where::OpenPlaylist)
        openPlaylist();
    // A failed ASSERT inside showPage or openPlaylist leaves only that method. Without this check
    // the row would go on to use a page or panel that may not be there.
    if (HasFatalFailure())
        return;

    answerAlways(row.action, answerOf(reply, row.errorCode));
    row.act(*this);
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames(row.action).empty(); })) << row.action;
    const QString expected = row.sentence.at(reply);
    // Compares the whole text, so another message that shows for a moment is waited out.
    ASSERT_TRUE(waitUntil([&] { return barText() == expected; })) << "shown: " << barText().toStdString();
    EXPECT_TRUE(link.isConnected());
    EXPECT_NE(library->playlist(kPlaylist.toStdString()), nullptr);

    // Counted before the second run, so only a frame sent after this point can satisfy the wait.
    const std::size_t sent = engine.receivedFrames(row.action).size();
    row.act(*this);
    ASSERT_TRUE(waitWhileTimePasses([&] { return engine.receivedFrames(row.action).size() > sent; }))
        << row.action << " not sent again";

    // A theme fill passes a thrown request on once for each press.
    if (row.passesOnThrown && reply == Reply::Busy) {
        // One report for the first run and one for the second. The last may arrive after its frame
        // was seen, hence the wait.
        EXPECT_TRUE(waitUntil([&] { return uncaught.size() == 2; })) << uncaught.size();
    }
}

// Takes the table itself for the parameters and the function's address for the names, so a new row
// is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(EveryActionAndAnswer, LibraryRepliesTest, everyRowAndReply(rows()),
                         namedByRowAndReply(&rows));

} // namespace
