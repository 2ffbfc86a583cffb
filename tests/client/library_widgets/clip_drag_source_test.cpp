#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/library/clip_drag_source.h"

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
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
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
        source = new ClipDragSource(tile, {QStringLiteral("c"), QStringLiteral("Song"), QStringLiteral("Ann")}, &clock,
                                    [this](QWidget *from, const ClipDragData &data) {
                                        EXPECT_EQ(from, tile);
                                        started.push_back(data);
                                    });
        ui.show(tile, QSize(300, 52));
    }

    void press() { QTest::mousePress(tile, Qt::LeftButton, {}, kAt); }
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
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(tile->taps, 1);

    source->setEnabled(false);
    press();
    moveBy(30);
    clock.advance(std::chrono::seconds(1));
    WidgetHarness::flush();
    EXPECT_EQ(started.size(), 1u) << "disabled";
}
