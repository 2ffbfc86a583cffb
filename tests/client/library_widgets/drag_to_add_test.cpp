/*
 * Drives song drags from their start on a list row or handle to the drop on a playlist, and checks
 * the requests sent, the wording of the bar and the undo. Mouse events go straight to a viewport,
 * a replaced `ClipDragStarter` records what would run in the platform's drag loop, and drops are
 * sent to widgets as Qt drag events. A song drop counts when the process-wide `ClipDragSession`
 * carries it, so tests begin a session before a drop and end it before the next independent one.
 * Requests wait on the fixture's transport, and each reply lets the next step go on: membership
 * read, add, reorder, undo.
 */
#include "open_playlist_fixture.h"
#include "models/playlist_records.h"
#include "support/manual_ticker.h"
#include "widgets/library/browse_row_gestures.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/drag_to_add.h"
#include "widgets/library/open_playlist_panel.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

/// Records every drag a list starts; `during` stands in for the platform's drag loop.
class RecordingStarter final : public ClipDragStarter
{
public:
    void exec(QDrag *drag) override
    {
        const auto data = clipDragDataFrom(drag->mimeData());
        // A drag without a readable song is stored as an empty one, so every drag leaves an entry
        // and the lists stay in step.
        starts.push_back(data.value_or(ClipDragData{}));
        hotSpots.push_back(drag->hotSpot());
        reorders.push_back(drag->mimeData()->data(kClipReorderMimeType));
        // Runs while the drag is still in progress. The drag owns its mime data, so a callback
        // must not keep that pointer.
        if (during)
            during(drag);
    }

    std::vector<ClipDragData> starts;
    std::vector<QPoint> hotSpots;
    std::vector<QByteArray> reorders;
    std::function<void(QDrag *)> during;
};

/// Sends one drag event to `target` (parents that take drops get it when the target does not) and
/// answers whether it was accepted.
bool sendDrag(QWidget *target, QEvent::Type type, QPoint at, const QMimeData *mime)
{
    // Both actions are offered, so a target may answer with either.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    bool accepted = false;
    if (type == QEvent::DragEnter) {
        QDragEnterEvent event(at, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        accepted = event.isAccepted();
    } else if (type == QEvent::DragMove) {
        QDragMoveEvent event(at, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        accepted = event.isAccepted();
    } else {
        QDropEvent event(QPointF(at), actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        accepted = event.isAccepted();
    }
    // Lets queued work finish, so the caller sees the state after the event has taken full effect.
    WidgetHarness::flush();
    return accepted;
}

/// Enters, moves over and drops on `target` at `at`; answers whether the drop was taken.
bool dropAt(QWidget *target, QPoint at, const QMimeData *mime)
{
    // A target that refuses the enter gets neither a move nor a drop, just as the platform would
    // treat it.
    if (!sendDrag(target, QEvent::DragEnter, at, mime))
        return false;
    // The answer to the move is not looked at; the drop alone decides the result.
    sendDrag(target, QEvent::DragMove, at, mime);
    return sendDrag(target, QEvent::Drop, at, mime);
}

// Puts the recording starter in place for each test, so a drag that begins does not block in a
// platform loop.
class DragToAddTest : public OpenPlaylistPageTest
{
protected:
    void SetUp() override
    {
        OpenPlaylistPageTest::SetUp();
        previous = ClipDragStarter::setCurrent(&starter);
    }
    void TearDown() override
    {
        // The starter is a member of this fixture, so the global pointer has to leave it before
        // the fixture is destroyed.
        ClipDragStarter::setCurrent(previous);
        // The session outlives the fixture, so a drag left open here would carry over into the
        // next test.
        ClipDragSession::instance().end();
    }

    /// A song drag as this process would run it: the session knows its payload.
    std::unique_ptr<QMimeData> ownDrag(const QString &clipId, QObject *source = nullptr)
    {
        std::unique_ptr<QMimeData> mime(clipDragMimeData({clipId, QStringLiteral("Song"), QString()}));
        // The session gets the same payload and the very mime object that the drop will show. The
        // caller owns that object and must keep it alive while it sends events with it.
        ClipDragSession::instance().begin({clipId, QStringLiteral("Song"), QString()}, mime.get(),
                                          source ? source : page.data());
        return mime;
    }

    [[nodiscard]] BrowseListView *libraryList() const { return page->librarySurface()->listView(); }

    // Sends one event with local, window and global positions that agree. `buttons` is what is
    // held after the event: the left button for a press or a move, none for a release. `source`
    // makes the event look like touch when it is marked as synthesized by the system.
    static void mouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
                      Qt::MouseEventSource source = Qt::MouseEventNotSynthesized)
    {
        QMouseEvent event(type, at, target->mapTo(target->window(), at), target->mapToGlobal(at), Qt::LeftButton,
                          buttons, Qt::NoModifier, source);
        QApplication::sendEvent(target, &event);
        WidgetHarness::flush();
    }

    RecordingStarter starter;
    ClipDragStarter *previous = nullptr;
};

} // namespace

TEST(ClipDragSession, MovesAndEndsOutsideADragNotifyNobody)
{
    ClipDragSession &session = ClipDragSession::instance();
    QSignalSpy spy(&session, &ClipDragSession::changed);
    // With no drag running, a move must not be stored: a position left here would look like a
    // pointer over the lists.
    session.move(QPoint(3, 4));
    session.end();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(session.position());

    session.begin({QStringLiteral("a"), QStringLiteral("A"), QString()});
    session.move(QPoint(3, 4));
    EXPECT_EQ(session.position(), QPoint(3, 4));
    session.end();
    // One signal each for the begin, the move and the end; the two calls before the begin added
    // none.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(session.data());
    EXPECT_FALSE(session.position());
}

TEST(EdgeAutoScrollerTest, ScrollsByVelocityTimesElapsedWithinTheExtent)
{
    QScrollArea area;
    auto *content = new QWidget;
    // 1200 px of content in a 200 px area leaves a range of about 1000, room enough to scroll both
    // ways from 300.
    content->setFixedSize(100, 1200);
    area.setWidget(content);
    area.resize(120, 200);
    area.show();
    QScrollBar *bar = area.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 500);
    bar->setValue(300);

    bool active = false;
    // `active` follows the ticker, so the test sees when the scroller starts and stops it.
    EdgeAutoScroller scroller(bar, std::make_unique<ManualTicker>(active));
    scroller.drive(-495);
    EXPECT_TRUE(active);
    scroller.tick(std::chrono::milliseconds(100));
    EXPECT_EQ(bar->value(), 250); // 300 − 49.5, the half pixel kept for the next frame
    // `tick` takes the time since the ticker started, not the length of a step. After 200 ms the
    // way is 495 × 0.2 = 99 px, so 300 becomes 201; dropping the half pixel of the first frame
    // would miss this.
    scroller.tick(std::chrono::milliseconds(200));
    EXPECT_EQ(bar->value(), 201);
    scroller.tick(std::chrono::milliseconds(200)); // no time passed
    EXPECT_EQ(bar->value(), 201);

    // A change of speed keeps the ticker's time.
    scroller.drive(900);
    // 100 ms have passed since the last tick: 900 × 0.1 = 90 px, from 201 to 291. Counting again
    // from zero would give 270 px instead.
    scroller.tick(std::chrono::milliseconds(300));
    EXPECT_EQ(bar->value(), 291);
    // Nearly a minute at 900 px a second is over 50,000 px, so the bar has to stop at its end.
    scroller.tick(std::chrono::seconds(60));
    EXPECT_EQ(bar->value(), bar->maximum());

    scroller.drive(0);
    EXPECT_FALSE(active);
    EXPECT_EQ(scroller.velocity(), 0);
    // Started again so that the stop by `nullopt` is tested on a running ticker.
    scroller.drive(-90);
    EXPECT_TRUE(active);
    scroller.drive(std::nullopt);
    EXPECT_FALSE(active);
}

TEST(DragScrollRegionTest, FollowsThePointersHeightWhileASongIsDragged)
{
    QScrollArea area;
    auto *content = new QWidget;
    content->setFixedSize(100, 2000);
    area.setWidget(content);
    area.resize(200, 600);
    area.show();
    WidgetHarness::flush();
    bool active = false;
    // The region takes a maker of tickers, not a ticker, and the reference lets the test watch the
    // one it makes.
    auto *region = new DragScrollRegion(&area, [&active] { return std::make_unique<ManualTicker>(active); });
    const QPoint top = area.mapToGlobal(QPoint(0, 0));
    ClipDragSession &session = ClipDragSession::instance();

    // A drag that has begun but reported no pointer position scrolls nothing.
    session.begin({QStringLiteral("a"), QStringLiteral("A"), QString()});
    EXPECT_FALSE(active);
    // Only the height counts: far to the side of the region, 24 px into its top band.
    session.move(QPoint(top.x() + 5000, top.y() + 24));
    EXPECT_TRUE(active);
    EXPECT_DOUBLE_EQ(region->scroller().velocity(), -495);
    // The middle of the 600 px area lies in neither band, so scrolling stops.
    session.move(QPoint(top.x(), top.y() + 300));
    EXPECT_FALSE(active);
    // The lower edge itself still counts. The sign gives the direction: negative towards the top,
    // positive towards the end.
    session.move(QPoint(top.x(), top.y() + 600));
    EXPECT_DOUBLE_EQ(region->scroller().velocity(), 900);
    session.end();
    EXPECT_FALSE(active);
}

TEST_F(DragToAddTest, ALibraryRowStartsADragPastEightPixelsWithTheMouseOrAfterAHold)
{
    // One press with its move and hold time. Mouse and touch differ in `source` alone.
    struct Case
    {
        const char *name;
        Qt::MouseEventSource source;
        int moveBy;
        std::chrono::milliseconds held;
        bool starts;
    };
    // The pairs sit on both sides of each limit: 8 and 9 px, 499 and 500 ms. A touch that moves 30
    // px starts nothing, so distance counts for the mouse alone, while the hold works for both.
    const std::vector<Case> cases{
        {"mouse within 8 px", Qt::MouseEventNotSynthesized, 8, std::chrono::milliseconds(0), false},
        {"mouse past 8 px", Qt::MouseEventNotSynthesized, 9, std::chrono::milliseconds(0), true},
        {"touch moving", Qt::MouseEventSynthesizedBySystem, 30, std::chrono::milliseconds(0), false},
        {"touch held short of the hold", Qt::MouseEventSynthesizedBySystem, 0, std::chrono::milliseconds(499), false},
        {"touch held", Qt::MouseEventSynthesizedBySystem, 0, std::chrono::milliseconds(500), true},
        {"mouse held", Qt::MouseEventNotSynthesized, 0, std::chrono::milliseconds(500), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The starter is shared by all rounds, so its drags are cleared before the count is
        // checked again.
        starter.starts.clear();
        showPage();
        answer(rowsOf({"a", "b"}));
        // Scrolls the row into view if needed and gives its place in viewport coordinates, which
        // the mouse events use.
        const auto row = libraryList()->revealPart(QStringLiteral("b"), QStringLiteral("library_curation_library_clip_row_b"));
        ASSERT_TRUE(row);
        const QPoint at = row->rect.center() - QPoint(60, 0);
        QWidget *viewport = libraryList()->viewport();
        mouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, c.source);
        if (c.moveBy)
            mouse(viewport, QEvent::MouseMove, at + QPoint(c.moveBy, 0), Qt::LeftButton, c.source);
        if (c.held.count())
            t.clock().advance(c.held);
        WidgetHarness::flush();
        // Checked before the release: a drag must already have begun with the move or the hold.
        ASSERT_EQ(starter.starts.size(), c.starts ? 1u : 0u);
        mouse(viewport, QEvent::MouseButtonRelease, at + QPoint(c.moveBy, 0), Qt::NoButton, c.source);
        if (!c.starts)
            continue;
        EXPECT_EQ(starter.starts[0], (ClipDragData{QStringLiteral("b"), QStringLiteral("Song b"), QStringLiteral("Artist")}));
        // A hot spot is measured from the picture's top left corner, so negative values put the
        // picture 12 px to the right of the pointer and 10 px below it.
        EXPECT_EQ(starter.hotSpots[0], QPoint(-12, -10));
        // The release ends the drag, not a tap: nothing is selected.
        EXPECT_FALSE(page->selectedRow());
        // The session is over as soon as the starter returns, although nothing took the song.
        EXPECT_FALSE(ClipDragSession::instance().data());
    }
}

TEST_F(DragToAddTest, TheDragHandleStartsAtOnceAndATapOnItDoesNothing)
{
    showPage();
    answer(rowsOf({"a", "b"}));
    // Every row has a handle; the kit finds the one of the row asked for.
    const auto handle = ui.findPart(QStringLiteral("clip_drag_handle"), QStringLiteral("a"));
    ASSERT_TRUE(handle);
    QWidget *viewport = handle->viewport;
    // A press and release without a move: the handle takes the tap, so it neither drags nor
    // selects the row beneath.
    ui.clickPart(QStringLiteral("clip_drag_handle"), QStringLiteral("a"));
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_FALSE(page->selectedRow());

    mouse(viewport, QEvent::MouseButtonPress, handle->rect.center(), Qt::LeftButton, Qt::MouseEventSynthesizedBySystem);
    // A single pixel is enough on the handle, even by touch, where the rest of the row asks for a
    // hold.
    mouse(viewport, QEvent::MouseMove, handle->rect.center() + QPoint(1, 0), Qt::LeftButton,
          Qt::MouseEventSynthesizedBySystem);
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].clipId, QStringLiteral("a"));
    mouse(viewport, QEvent::MouseButtonRelease, handle->rect.center(), Qt::NoButton);
    EXPECT_FALSE(page->selectedRow());
}

TEST_F(DragToAddTest, OnlyRowZeroIsAnchoredForTheTutorial)
{
    showPage();
    answer(rowsOf({"a", "b"}));
    WidgetHarness::flush();
    ASSERT_FALSE(anchors.empty());
    const QRect first = libraryList()->visualRect(libraryList()->model()->index(0, 0));
    std::set<QString> moments;
    // Moments without a rectangle are skipped; those with one must point at row 0. The set then
    // shows that exactly two moments do.
    for (const auto &[moment, rect] : anchors)
        if (rect) {
            moments.insert(moment);
            EXPECT_EQ(*rect, first);
        }
    EXPECT_EQ(moments, (std::set<QString>{QStringLiteral("clip-detail-tap"), QStringLiteral("drag-to-add")}));
}

TEST_F(DragToAddTest, ADropOnARailRowAddsTheSongWithEachOutcomeWorded)
{
    // The two optional replies steer a round: no `members` means the membership read fails, and no
    // `addReply` means that an add must not be sent at all.
    struct Case
    {
        const char *name;
        QString playlist;
        std::optional<json::object> members; // none: the read is refused
        std::optional<json::object> addReply;  // none: no add expected
        QString message;
        bool undo;
    };
    // The dragged song is "a" and the list holds "A": ids that differ in case count as the same
    // song.
    const json::object withA{{"status", "success"}, {"clip_ids", json::array{"m-1", "A"}}};
    const json::object empty{{"status", "success"}, {"clip_ids", json::array{}}};
    const std::vector<Case> cases{
        {"added", QStringLiteral("Road"), empty, kSuccess, QStringLiteral("Added to \"Road\"."), true},
        {"already there, other case", QStringLiteral("Road"), withA, std::nullopt,
         QStringLiteral("Already in \"Road\"."), false},
        {"membership unknown", QStringLiteral("Road"), std::nullopt, kSuccess,
         QStringLiteral("Added to \"Road\". Couldn't check whether it was already there."), true},
        {"refused", QStringLiteral("Road"), empty, kRefused, QStringLiteral("Couldn't add that song to \"Road\"."),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gestures.clear();
        transport->sent.clear();
        // Forgets the members known from the round before, so each drop has to read them again and
        // the count of one read holds.
        playlists.invalidateMembers(c.playlist);
        showPage();
        QWidget *row = ui.find(QStringLiteral("library_curation_playlist_row_") + c.playlist);
        ASSERT_NE(row, nullptr);
        const auto mime = ownDrag(QStringLiteral("a"));
        ASSERT_TRUE(dropAt(row, row->rect().center(), mime.get()));
        // The membership read goes out first, and the add waits for its answer.
        ASSERT_EQ(sentCount("get_playlist_clip_ids"), 1u);
        reply(transport, "get_playlist_clip_ids", c.members.value_or(kRefused));
        // A failed read does not block the add; it just changes the wording. Finding the song
        // already there is what stops it.
        ASSERT_EQ(sentCount("add_clip_to_user_playlist"), c.addReply ? 1u : 0u);
        if (c.addReply) {
            // While the add runs the row takes no other song.
            EXPECT_FALSE(dropAt(row, row->rect().center(), mime.get()));
            EXPECT_EQ(sentCount("get_playlist_clip_ids"), 1u);
            reply(transport, "add_clip_to_user_playlist", *c.addReply);
        }
        // Compares the beginning, so the bar may say more after the message.
        EXPECT_TRUE(barText().startsWith(c.message)) << barText().toStdString();
        // Undo is offered whenever the add went through, even if membership could not be checked,
        // and never when nothing was added.
        EXPECT_EQ(ui.shows(QStringLiteral("open_playlist_edit_undo")), c.undo);
        // The gesture is reported once for each accepted drop, whatever its outcome; the drop
        // refused while busy adds no second one.
        EXPECT_EQ(gestures, std::vector<QString>{QStringLiteral("drag_add")});
        ClipDragSession::instance().end();
    }
}

TEST_F(DragToAddTest, TheUndoOfARailDropTakesTheSongBackOut)
{
    showPage();
    QWidget *row = ui.find(QStringLiteral("library_curation_playlist_row_Road"));
    const auto mime = ownDrag(QStringLiteral("a"));
    ASSERT_TRUE(dropAt(row, row->rect().center(), mime.get()));
    reply(transport, "get_playlist_clip_ids", json::object{{"status", "success"}, {"clip_ids", json::array{}}});
    reply(transport, "add_clip_to_user_playlist", kSuccess);
    // Undo sends a removal of the same song and waits for the reply before the bar changes.
    ui.click(ui.find(QStringLiteral("open_playlist_edit_undo")));
    ASSERT_EQ(sentCount("remove_clip_from_user_playlist"), 1u);
    EXPECT_EQ(jsonString(transport->sentFrames("remove_clip_from_user_playlist")[0], "clip_id"), "a");
    reply(transport, "remove_clip_from_user_playlist", kSuccess);
    // The result of an undo has a bar of its own, under another key than the edit that offered it.
    EXPECT_EQ(barKey(), QStringLiteral("open_playlist_undo_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("Removed from \"Road\"."));
}

TEST_F(DragToAddTest, AFailedUndoSaysSoAndADropAcrossAHostChangeIsSilent)
{
    showPage();
    QWidget *row = ui.find(QStringLiteral("library_curation_playlist_row_Road"));
    {
        const auto mime = ownDrag(QStringLiteral("a"));
        ASSERT_TRUE(dropAt(row, row->rect().center(), mime.get()));
    }
    reply(transport, "get_playlist_clip_ids", json::object{{"status", "success"}, {"clip_ids", json::array{}}});
    reply(transport, "add_clip_to_user_playlist", kSuccess);
    ui.click(ui.find(QStringLiteral("open_playlist_edit_undo")));
    // The song stays in the playlist when the removal is refused, and the bar has to say so.
    reply(transport, "remove_clip_from_user_playlist", kRefused);
    EXPECT_EQ(barKey(), QStringLiteral("open_playlist_undo_snackbar"));
    EXPECT_TRUE(barText().startsWith(QStringLiteral("Couldn't take it back out of \"Road\"."))) << barText().toStdString();

    ClipDragSession::instance().end();
    // Without this the members might still be known and the drop would send no read. The test
    // needs one that is open while the host changes.
    playlists.invalidateMembers(QStringLiteral("Road"));
    transport->sent.clear();
    const QString before = barText();
    const auto mime = ownDrag(QStringLiteral("b"));
    ASSERT_TRUE(dropAt(row, row->rect().center(), mime.get()));
    ASSERT_EQ(sentCount("get_playlist_clip_ids"), 1u);
    // The host goes away between the membership read and its answer.
    t.hostScope().clear(QStringLiteral("another host"));
    reply(transport, "get_playlist_clip_ids", json::object{{"status", "success"}, {"clip_ids", json::array{}}});
    // The late answer belongs to the old host, so it must not lead to an add, and the bar keeps
    // the text it had.
    EXPECT_EQ(sentCount("add_clip_to_user_playlist"), 0u);
    EXPECT_EQ(barText(), before);
}

TEST_F(DragToAddTest, ReadOnlyRowsAndOtherProgramsDragsAreRefusedBeforeRelease)
{
    showPage();
    QWidget *house = ui.find(QStringLiteral("library_curation_playlist_row_House"));
    QWidget *road = ui.find(QStringLiteral("library_curation_playlist_row_Road"));
    {
        const auto mime = ownDrag(QStringLiteral("a"));
        // `dropAt` stops at a refused enter, so the user sees the refusal before letting go.
        EXPECT_FALSE(dropAt(house, house->rect().center(), mime.get()));
    }
    // Ended so that the next payload cannot be matched to a running drag.
    ClipDragSession::instance().end();
    // Made-up songs from another program: our type, but no drag of this process carries it.
    std::unique_ptr<QMimeData> foreign(clipDragMimeData({QStringLiteral("a"), QStringLiteral("A"), QString()}));
    EXPECT_FALSE(dropAt(road, road->rect().center(), foreign.get()));
    // The sum is zero only if neither request was sent.
    EXPECT_EQ(sentCount("get_playlist_clip_ids") + sentCount("add_clip_to_user_playlist"), 0u);
    EXPECT_TRUE(gestures.empty());
}

TEST_F(DragToAddTest, APanelDropAppendsAndARowDropInsertsByHalfHeight)
{
    OpenPlaylistPanel *panel = openPanel(QStringLiteral("Road"));
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->store()->rows().size(), 3u);
    BrowseListView *list = panel->surface()->listView();
    QWidget *viewport = list->viewport();

    // Where the song is let go and the order that must follow. The header takes it without a row.
    struct Case
    {
        const char *name;
        int row;      // -1: the panel's header
        bool lowerHalf;
        std::optional<std::string> order; // the reorder sent after the add, if any
    };
    // An add puts the song at the end. The header and the lower half of the last row want it
    // there, so no reorder follows; the two other places need one.
    const std::vector<Case> cases{
        {"on the header", -1, false, std::nullopt},
        {"upper half of the first row", 0, false, R"(["n","m-1","m-2","m-3"])"},
        {"lower half of the first row", 0, true, R"(["m-1","n","m-2","m-3"])"},
        {"lower half of the last row", 2, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->sent.clear();
        gestures.clear();
        const auto mime = ownDrag(QStringLiteral("n"));
        if (c.row < 0) {
            QWidget *header = ui.find(QStringLiteral("open_playlist_header"));
            ASSERT_TRUE(sendDrag(header, QEvent::DragEnter, QPoint(5, 5), mime.get()));
            EXPECT_TRUE(ui.shows(QStringLiteral("open_playlist_drop_highlight")));
            ASSERT_TRUE(sendDrag(header, QEvent::Drop, QPoint(5, 5), mime.get()));
            EXPECT_FALSE(ui.shows(QStringLiteral("open_playlist_drop_highlight")));
        } else {
            const QRect rect = list->visualRect(list->model()->index(c.row, 0));
            // 2 px inside the edge, clearly in the wanted half of the row.
            const QPoint at(rect.center().x(), c.lowerHalf ? rect.bottom() - 2 : rect.top() + 2);
            ASSERT_TRUE(sendDrag(viewport, QEvent::DragEnter, at, mime.get()));
            // A slot is a gap between rows, numbered from the top. The upper half of row 0 is slot
            // 0, its lower half slot 1, and the lower half of row 2 is slot 3, the end of the
            // list.
            const int slot = c.row + (c.lowerHalf ? 1 : 0);
            ASSERT_TRUE(panel->surface()->rowGestures()->insertLine());
            // The line is known by the row under the pointer and the slot, and it is there from
            // the enter on, before any move.
            EXPECT_EQ(*panel->surface()->rowGestures()->insertLine(), std::make_pair(c.row, slot));
            EXPECT_TRUE(list->revealPart(panel->store()->rows()[size_t(c.row)].clipId,
                                         QStringLiteral("track_insert_line_%1_%2").arg(c.row).arg(slot)));
            ASSERT_TRUE(sendDrag(viewport, QEvent::Drop, at, mime.get()));
            // The line must go with the drop and not wait for the reply.
            EXPECT_FALSE(panel->surface()->rowGestures()->insertLine());
        }
        ASSERT_EQ(sentCount("add_clip_to_user_playlist"), 1u);
        reply(transport, "add_clip_to_user_playlist", kSuccess);
        if (c.order) {
            // The reorder follows the reply to the add, since the song has to be in the playlist
            // before it can be placed.
            ASSERT_EQ(sentCount("reorder_user_playlist"), 1u);
            EXPECT_EQ(encodeJson(transport->sentFrames("reorder_user_playlist")[0].at("clip_ids")), *c.order);
            reply(transport, "reorder_user_playlist", kSuccess);
        } else {
            EXPECT_EQ(sentCount("reorder_user_playlist"), 0u);
        }
        EXPECT_TRUE(barText().startsWith(QStringLiteral("Added to \"Road\""))) << barText().toStdString();
        EXPECT_EQ(gestures, std::vector<QString>{QStringLiteral("drag_add")});
        // Put the playlist back as it was for the next case.
        ui.click(ui.find(QStringLiteral("open_playlist_edit_undo")));
        ASSERT_EQ(sentCount("remove_clip_from_user_playlist"), 1u);
        reply(transport, "remove_clip_from_user_playlist", kSuccess);
        ClipDragSession::instance().end();
    }
}

TEST_F(DragToAddTest, AMemberDroppedAgainChangesNothingAndABusyRowRefuses)
{
    OpenPlaylistPanel *panel = openPanel(QStringLiteral("Road"));
    ASSERT_TRUE(panel);
    QWidget *viewport = panel->surface()->listView()->viewport();
    const QRect first = panel->surface()->listView()->visualRect(panel->surface()->listView()->model()->index(0, 0));
    {
        // The playlist holds "m-2"; the capital shows that the panel ignores case as well.
        const auto mime = ownDrag(QStringLiteral("M-2"));
        ASSERT_TRUE(dropAt(viewport, first.topLeft() + QPoint(40, 2), mime.get()));
        EXPECT_EQ(barText(), QStringLiteral("Already in \"Road\"."));
        EXPECT_FALSE(ui.shows(QStringLiteral("open_playlist_edit_undo")));
        // The panel already knows its rows, so it can answer without sending an add.
        EXPECT_EQ(sentCount("add_clip_to_user_playlist"), 0u);
    }
    const auto mime = ownDrag(QStringLiteral("n"));
    ASSERT_TRUE(dropAt(viewport, first.topLeft() + QPoint(40, 2), mime.get()));
    ASSERT_EQ(sentCount("add_clip_to_user_playlist"), 1u);
    // The row under the pointer stays busy from the drop until its whole edit is done, add and
    // reorder both.
    EXPECT_TRUE(panel->surface()->rowGestures()->busy(0));
    // The row is busy; the panel around it takes the song instead (an append).
    EXPECT_TRUE(dropAt(viewport, first.topLeft() + QPoint(40, 2), mime.get()));
    ASSERT_EQ(sentCount("add_clip_to_user_playlist"), 2u);
    // Playlist requests still open when the fixture's stores go would resume into them.
    for (const json::object &frame : transport->sentFrames("add_clip_to_user_playlist"))
        answerFrame(frame, kSuccess);
    // Two adds but one reorder: the first drop named slot 0, the second was an append and needs no
    // placing.
    ASSERT_EQ(sentCount("reorder_user_playlist"), 1u);
    reply(transport, "reorder_user_playlist", kSuccess);
    // Free again once the reorder has been answered.
    EXPECT_FALSE(panel->surface()->rowGestures()->busy(0));
}

TEST_F(DragToAddTest, OutsideManualOrderRowsHaveNoHandlesAndADropAppends)
{
    OpenPlaylistPanel *panel = openPanel(QStringLiteral("Road"));
    ASSERT_TRUE(panel);
    // Checked first in manual order, so that the missing handle further down is known to come from
    // the sort.
    EXPECT_TRUE(panel->surface()->listView()->revealPart(QStringLiteral("m-1"), QStringLiteral("open_playlist_drag_m-1")));
    panel->filters()->setQuerySortName(QStringLiteral("titleAsc"));
    WidgetHarness::flush();
    // The new sort asks for the rows again, and the list has none to drop on until this is
    // answered.
    answerPanelQueries(rowsOf({"m-1", "m-2", "m-3"}));
    BrowseListView *list = panel->surface()->listView();
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_FALSE(list->revealPart(QStringLiteral("m-1"), QStringLiteral("open_playlist_drag_m-1")));
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const auto mime = ownDrag(QStringLiteral("n"));
    // The same spot would mean slot 0 in manual order. In a list sorted by title a place has no
    // meaning, so the song is appended.
    ASSERT_TRUE(dropAt(list->viewport(), first.topLeft() + QPoint(40, 2), mime.get()));
    EXPECT_FALSE(panel->surface()->rowGestures()->insertLine());
    ASSERT_EQ(sentCount("add_clip_to_user_playlist"), 1u);
    reply(transport, "add_clip_to_user_playlist", kSuccess);
    EXPECT_EQ(sentCount("reorder_user_playlist"), 0u);
}

TEST_F(DragToAddTest, TheReorderHandleMovesARowAndOnlyAChangedOrderIsReported)
{
    OpenPlaylistPanel *panel = openPanel(QStringLiteral("Road"));
    ASSERT_TRUE(panel);
    BrowseListView *list = panel->surface()->listView();
    QWidget *viewport = list->viewport();
    const QRect last = list->visualRect(list->model()->index(2, 0));
    const QRect second = list->visualRect(list->model()->index(1, 0));

    // `dropAt` is a point in the viewport, measured before the first move. No order means that
    // nothing may be sent.
    struct Case
    {
        const char *name;
        QString handleOf;
        QPoint dropAt;
        std::optional<std::string> order;
    };
    // The second case starts from the result of the first: m-2, m-3, m-1. The upper half of row 1
    // is then slot 1, the gap right under m-2 in row 0, so the drop leaves the order as it is.
    const std::vector<Case> cases{
        {"first to the end", QStringLiteral("m-1"), QPoint(last.center().x(), last.bottom() - 2),
         R"(["m-2","m-3","m-1"])"},
        {"onto its own place", QStringLiteral("m-2"), QPoint(second.center().x(), second.top() + 2), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->sent.clear();
        const QString key = QStringLiteral("open_playlist_drag_") + c.handleOf;
        const auto handle = list->revealPart(c.handleOf, key);
        ASSERT_TRUE(handle);
        // The drop happens inside the starter, as it would in the platform's loop, so it is over
        // before the mouse move below returns.
        starter.during = [&](QDrag *drag) { EXPECT_TRUE(dropAt(viewport, c.dropAt, drag->mimeData())); };
        mouse(viewport, QEvent::MouseButtonPress, handle->rect.center(), Qt::LeftButton);
        mouse(viewport, QEvent::MouseMove, handle->rect.center() + QPoint(0, 3), Qt::LeftButton);
        mouse(viewport, QEvent::MouseButtonRelease, handle->rect.center(), Qt::NoButton);
        // The callback refers to this round's `c` and must not outlive it.
        starter.during = {};
        ASSERT_EQ(sentCount("reorder_user_playlist"), c.order ? 1u : 0u);
        EXPECT_EQ(sentCount("add_clip_to_user_playlist"), 0u);
        if (!c.order)
            continue;
        EXPECT_EQ(encodeJson(transport->sentFrames("reorder_user_playlist")[0].at("clip_ids")), *c.order);
        // The list moved at once.
        EXPECT_EQ(panel->store()->rows()[2].clipId, QStringLiteral("m-1"));
        reply(transport, "reorder_user_playlist", kSuccess);
        EXPECT_EQ(barText(), QStringLiteral("Moved in \"Road\"."));
    }
    // A reorder drag never lands elsewhere: not on a rail row's playlist, not as an append.
    EXPECT_EQ(starter.reorders.size(), 2u);
    // The reorder payload is a row number as text: m-1 was in row 0 when its drag began.
    EXPECT_EQ(starter.reorders[0], QByteArray("0"));
}

TEST_F(DragToAddTest, ASwipeTowardsTheStartRemovesTheRow)
{
    OpenPlaylistPanel *panel = openPanel(QStringLiteral("Road"));
    ASSERT_TRUE(panel);
    BrowseListView *list = panel->surface()->listView();
    QWidget *viewport = list->viewport();
    // A row that can be swiped away has this part; the read-only playlist further down has none.
    ASSERT_TRUE(list->revealPart(QStringLiteral("m-2"), QStringLiteral("open_playlist_dismiss_m-2")));
    const QRect second = list->visualRect(list->model()->index(1, 0));
    // Starts 20 px from the right edge, which leaves room to swipe left across half the view.
    const QPoint from(second.right() - 20, second.center().y());

    // A short swipe springs back.
    mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, from - QPoint(40, 0), Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, from - QPoint(40, 0), Qt::NoButton);
    // 40 px is too short to remove the row, and the release must not count as a tap that selects
    // it.
    EXPECT_EQ(sentCount("remove_clip_from_user_playlist"), 0u);
    EXPECT_FALSE(page->selectedRow());

    mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Half the width is enough to remove the row. The 4 px upwards show that a slightly slanted
    // swipe still counts.
    mouse(viewport, QEvent::MouseMove, from - QPoint(viewport->width() / 2, 4), Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, from - QPoint(viewport->width() / 2, 4), Qt::NoButton);
    // It slides the rest of the way out first.
    EXPECT_EQ(sentCount("remove_clip_from_user_playlist"), 0u);
    // The offset is negative to the left. With a view 400 px wide it must be below -199, so the
    // row has not sprung back.
    EXPECT_LT(list->stateOf(1).swipeOffset, -viewport->width() / 2.0 + 1);
    t.clock().advance(std::chrono::milliseconds(199));
    WidgetHarness::flush();
    EXPECT_EQ(sentCount("remove_clip_from_user_playlist"), 0u);
    // The slide is not over after 199 ms but is by 219 ms, and the removal goes out when it ends.
    t.clock().advance(std::chrono::milliseconds(20));
    WidgetHarness::flush();
    ASSERT_EQ(sentCount("remove_clip_from_user_playlist"), 1u);
    EXPECT_EQ(jsonString(transport->sentFrames("remove_clip_from_user_playlist")[0], "clip_id"), "m-2");
    // No reply has been given yet: the row leaves the list when the request is sent.
    EXPECT_EQ(panel->store()->rows().size(), 2u);
    EXPECT_FALSE(page->selectedRow());
}

TEST_F(DragToAddTest, AReadOnlyPanelTakesNoDropsAndHasNoSwipes)
{
    OpenPlaylistPanel *panel = openPanel(QStringLiteral("House"));
    ASSERT_TRUE(panel);
    BrowseListView *list = panel->surface()->listView();
    EXPECT_FALSE(list->revealPart(QStringLiteral("m-1"), QStringLiteral("open_playlist_dismiss_m-1")));
    const auto mime = ownDrag(QStringLiteral("n"));
    // Both the rows and the header refuse, so no part of the panel falls back to an append.
    EXPECT_FALSE(dropAt(list->viewport(), list->visualRect(list->model()->index(0, 0)).center(), mime.get()));
    EXPECT_FALSE(dropAt(ui.find(QStringLiteral("open_playlist_header")), QPoint(5, 5), mime.get()));
    EXPECT_EQ(sentCount("add_clip_to_user_playlist"), 0u);
}

namespace {

/// The stacked page too short for both sides, with a playlist open: the library shrinks to its strip.
class CollapsedStripTest : public DragToAddTest
{
protected:
    // Opens the playlist on a page of 600 × 420 px, drops a song on the strip's button and then
    // clicks it. `takes` says whether the drop has to lead to an add; the click must bring the
    // library back in either case.
    void check(const QString &name, const QString &text, bool takes)
    {
        ASSERT_TRUE(openPanel(name, QSize(600, 420)));
        QWidget *strip = page->collapsedStrip();
        ASSERT_NE(strip, nullptr);
        ASSERT_TRUE(strip->isVisible());
        EXPECT_FALSE(page->librarySurface()->isVisible());
        auto *tap = ui.findAs<QPushButton>(QStringLiteral("library_curation_add_context_collapsed"));
        ASSERT_NE(tap, nullptr);
        EXPECT_TRUE(tap->text().contains(text)) << tap->text().toStdString();
        const auto mime = ownDrag(QStringLiteral("n"));
        // Sent to the button, though a parent that takes drops may be the one to answer.
        EXPECT_EQ(dropAt(tap, tap->rect().center(), mime.get()), takes);
        ASSERT_EQ(sentCount("add_clip_to_user_playlist"), takes ? 1u : 0u);
        if (takes) {
            reply(transport, "add_clip_to_user_playlist", kSuccess);
            EXPECT_EQ(barText(), QStringLiteral("Added to \"%1\".").arg(name));
        }
        // The drag has to be over before the button is used as a plain click.
        ClipDragSession::instance().end();
        tap->click();
        WidgetHarness::flush();
        // The strip is gone altogether, not just hidden.
        EXPECT_EQ(page->collapsedStrip(), nullptr);
        EXPECT_TRUE(page->librarySurface()->isVisible());
    }
};

} // namespace

TEST_F(CollapsedStripTest, AnEditablePlaylistTakesDroppedSongs)
{
    check(QStringLiteral("Road"), QStringLiteral("Add songs to \"Road\" from your library"), true);
}

TEST_F(CollapsedStripTest, AReadOnlyPlaylistOnlyOffersTheLibrary)
{
    // The button still leads to the library, but its text promises no adding and the drop is
    // refused.
    check(QStringLiteral("House"), QStringLiteral("Browse your library"), false);
}

TEST_F(DragToAddTest, ThePageReportsPointerMovesButTakesNoDrop)
{
    showPage();
    const auto mime = ownDrag(QStringLiteral("a"));
    QWidget *title = ui.find(QStringLiteral("library_curation_title"));
    ASSERT_NE(title, nullptr);
    // The enter has to be accepted here, or Qt would send no moves and the lists could not follow
    // the pointer.
    EXPECT_TRUE(sendDrag(title, QEvent::DragEnter, QPoint(3, 3), mime.get()));
    sendDrag(title, QEvent::DragMove, QPoint(4, 6), mime.get());
    // The session holds global coordinates, so lists elsewhere on the page can compare them with
    // their own place.
    EXPECT_EQ(ClipDragSession::instance().position(), title->mapToGlobal(QPoint(4, 6)));
    // Refusing at the drop keeps a song let go between the targets from counting as taken.
    EXPECT_FALSE(sendDrag(title, QEvent::Drop, QPoint(4, 6), mime.get()));
}

TEST_F(DragToAddTest, TheKitScrollsAPaintedPartIntoViewAndClicksIt)
{
    showPage();
    answer(pageOf(0, 100, 100));
    QScrollBar *bar = libraryList()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    // Row 90 of 100 starts outside the view, so the click works only if the harness scrolls to it
    // first.
    ui.clickPart(QStringLiteral("library_clip_hide_clip-90"));
    EXPECT_GT(bar->value(), 0);
    ASSERT_EQ(sentCount("set_clip_hidden"), 1u);
    // The id shows that the click hit the part of the right row after scrolling.
    EXPECT_EQ(jsonString(transport->sentFrames("set_clip_hidden")[0], "clip_id"), "clip-90");
    reply(transport, "set_clip_hidden", kSuccess);
    answer(pageOf(0, 100, 100));
}
