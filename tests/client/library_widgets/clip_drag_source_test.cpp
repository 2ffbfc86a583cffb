/*
 * Checks the line between a tap and a song drag, first on a bare widget and then on a real list
 * tile. The fixture hands `ClipDragSource` a virtual clock and a callback, so the tests move time
 * by hand and read started drags from `started`, while `TapCounter` shows whether the release
 * still reached the tile. The last test goes through `ClipListPanel` and a replaced
 * `ClipDragStarter`, which also samples the shared `ClipDragSession` while the drag runs.
 */
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "kit/json.h"
#include "widgets/library/clip_drag_source.h"
#include "widgets/library/clip_list_panel.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

/// A tile that counts its taps the way `ClipTile` does: a release over it after a press.
class TapCounter : public QWidget
{
public:
    int taps = 0;

protected:
    // Accepting keeps the press from passing on to the parent widget.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Stays unchanged when the release never reaches the tile, which is how the tests tell a
        // drag from a tap.
        ++taps;
        event->accept();
    }
};

class ClipDragSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tile = new TapCounter;
        // The hold is timed on the fixture's clock, so no test waits in real time.
        source = new ClipDragSource(tile, {QStringLiteral("c"), QStringLiteral("Song"), QStringLiteral("Ann")}, &clock,
                                    [this](QWidget *from, const ClipDragData &data) {
                                        EXPECT_EQ(from, tile);
                                        started.push_back(data);
                                    });
        ui.show(tile, QSize(300, 52));
    }

    void press() { QTest::mousePress(tile, Qt::LeftButton, {}, kAt); }
    // The offset is measured from the press point, not from the last move: `moveBy(8)` puts the
    // pointer at x = 48.
    void moveBy(int dx) { QTest::mouseMove(tile, kAt + QPoint(dx, 0)); }
    void release(int dx = 0) { QTest::mouseRelease(tile, Qt::LeftButton, {}, kAt + QPoint(dx, 0)); }

    static constexpr QPoint kAt{40, 20};
    VirtualClock clock;
    WidgetHarness ui;
    TapCounter *tile = nullptr;
    ClipDragSource *source = nullptr;
    std::vector<ClipDragData> started;
};

} // namespace

TEST_F(ClipDragSourceTest, TheMouseStartsADragOnlyPastEightPixels)
{
    press();
    moveBy(8);
    EXPECT_TRUE(started.empty());
    release(8);
    EXPECT_EQ(tile->taps, 1) << "a short slide is still a tap";

    press();
    moveBy(9);
    // The drag starts on the move itself, before any release.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front(), (ClipDragData{QStringLiteral("c"), QStringLiteral("Song"), QStringLiteral("Ann")}));
    release(9);
    EXPECT_EQ(tile->taps, 1) << "the press became a drag";
}

TEST_F(ClipDragSourceTest, AHoldOfHalfASecondStartsADrag)
{
    press();
    clock.advance(std::chrono::milliseconds(499));
    WidgetHarness::flush();
    EXPECT_TRUE(started.empty());
    // 499 + 1 = 500 ms, the first moment at which the hold counts.
    clock.advance(std::chrono::milliseconds(1));
    WidgetHarness::flush();
    EXPECT_EQ(started.size(), 1u);
    release();
    EXPECT_EQ(tile->taps, 0);

    // A release before the hold ends it: a tap, and no drag later.
    press();
    release();
    clock.advance(std::chrono::seconds(1));
    WidgetHarness::flush();
    // Still the one drag of the first hold, as `started` is not cleared in between.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(tile->taps, 1);

    source->setEnabled(false);
    press();
    // 30 px and a full second are each past their limit, so either would start a drag if the
    // source were enabled.
    moveBy(30);
    clock.advance(std::chrono::seconds(1));
    WidgetHarness::flush();
    EXPECT_EQ(started.size(), 1u) << "disabled";
}

namespace {

/// Stands in for the platform's drag loop and reads the session while the drag runs.
class SessionRecorder final : public ClipDragStarter
{
public:
    void exec(QDrag *drag) override
    {
        // An unreadable payload is stored as an empty song, so the drag is still counted and the
        // comparison fails.
        dragged.push_back(clipDragDataFrom(drag->mimeData()).value_or(ClipDragData{}));
        during.push_back(ClipDragSession::instance().data());
    }
    std::vector<ClipDragData> dragged;
    std::vector<std::optional<ClipDragData>> during;
};

} // namespace

TEST(ClipTileDrag, NinePixelsWithTheMouseDragTheTilesSongThroughTheSession)
{
    SessionRecorder recorder;
    ClipDragStarter *previous = ClipDragStarter::setCurrent(&recorder);
    WidgetHarness ui;
    ClipListPanelConfig config;
    config.title = QStringLiteral("Main songs");
    config.dragEnabled = true;
    int taps = 0;
    config.onTap = [&](const QString &) { ++taps; };
    auto *panel = new ClipListPanel(config);
    panel->setItems({ClipItem::fromDirectoryEntry(
        QStringLiteral("c"), &parseJson(R"({"title":" Glass Quay ","artists":["Ode","Nia"]})")->get_object())});
    ui.show(panel, QSize(400, 300));
    QWidget *tile = ui.find(QStringLiteral("clip-tile-c"));
    ASSERT_TRUE(tile);
    const QPoint at = tile->rect().center();

    QTest::mousePress(tile, Qt::LeftButton, {}, at);
    QTest::mouseMove(tile, at + QPoint(8, 0));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, at + QPoint(8, 0));
    EXPECT_TRUE(recorder.dragged.empty());
    EXPECT_EQ(taps, 1);

    QTest::mousePress(tile, Qt::LeftButton, {}, at);
    QTest::mouseMove(tile, at + QPoint(9, 0));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, at + QPoint(9, 0));
    // The title has lost its outer spaces, and the first of the two artists stands for the song.
    const ClipDragData song{QStringLiteral("c"), QStringLiteral("Glass Quay"), QStringLiteral("Ode")};
    ASSERT_EQ(recorder.dragged.size(), 1u);
    EXPECT_EQ(recorder.dragged.front(), song);
    EXPECT_EQ(recorder.during.front(), song) << "the session began before the drag ran";
    EXPECT_FALSE(ClipDragSession::instance().data()) << "and ended after it";
    EXPECT_EQ(taps, 1) << "the drag was no tap";
    // The recorder lives on this test's stack, so the earlier starter has to be back before it
    // goes.
    ClipDragStarter::setCurrent(previous);
}
