/*
 * Checks the colours, size limits and paddings shared by the widgets, and the enlarged press area
 * around a small button. Most checks compare plain values at or near a limit; ReadableWidth and
 * the tap target are shown in a harness, because their results depend on real geometry and on
 * where a click lands.
 */
#include "widgets/style/layout.h"
#include "widgets/style/overflow_tap_target.h"
#include "widgets/style/palette.h"

#include "support/widgets/widget_harness.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <limits>

TEST(Palette, LaneColoursAndTheUnknownLane)
{
    EXPECT_EQ(laneColorFor("main").rgba(), 0xFF671DE7u);
    EXPECT_EQ(laneColorFor("section").rgba(), 0xFFB200DFu);
    EXPECT_EQ(laneColorFor("line").rgba(), 0xFFDB006Eu);
    // A try block instead of EXPECT_THROW, because the error's name, value and text are checked
    // too; FAIL() covers a call that returns.
    try {
        (void)laneColorFor("vocals");
        FAIL() << "no error for an unknown lane";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.name(), "laneId");
        EXPECT_EQ(e.invalidValue(), "vocals");
        EXPECT_STREQ(e.what(), "unknown lane — expected one of main, section, line");
    }
}

TEST(Palette, DerivedTreatments)
{
    const auto glow = accentGlow(Palette::accent);
    ASSERT_EQ(glow.size(), 2u);
    // The tolerance leaves room for an alpha rounded to 8 bits: 191 / 255 is about 0.749.
    EXPECT_NEAR(glow[0].color.alphaF(), 0.75, 0.01);
    EXPECT_EQ(glow[0].blur, 7);
    EXPECT_EQ(glow[0].spread, 0.5);
    EXPECT_NEAR(glow[1].color.alphaF(), 0.45, 0.01);
    EXPECT_EQ(glow[1].blur, 20);
    EXPECT_EQ(glow[1].spread, 2.5);
    // This is 35% of the way to white: 0 + 0.35 * 255 = 89 and 100 + 0.35 * 155 = 154, rounded.
    EXPECT_EQ(glowBorderColor(QColor(0, 100, 255)), QColor(89, 154, 255));
    EXPECT_EQ(shadedSurface(Qt::white, 0.0), Palette::surface);
    EXPECT_EQ(shadedSurface(Qt::white, 1.0), QColor(Qt::white));
}

TEST(Breakpoints, TabletAndEditVerbs)
{
    struct Case
    {
        QSizeF size;
        bool tablet;
        bool editVerbs;
    };
    // A tablet is judged by its shorter side, at least 600, so 1280 x 500 is none. Outside tablets
    // the edit verbs need more width: 1000 is enough at 700 high but not at 500.
    const Case cases[] = {
        {{599, 1200}, false, false}, {{600, 1024}, true, false},
        {{1280, 500}, false, true}, // wide enough without being a tablet
        {{1000, 700}, true, true},  // a tablet at least 960 wide
        {{1000, 500}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        EXPECT_EQ(Breakpoints::isTablet(c.size), c.tablet);
        EXPECT_EQ(Breakpoints::inspectorOffersEditVerbs(c.size), c.editVerbs);
    }
}

TEST(Layout, TextScaleAndReadableWidth)
{
    EXPECT_EQ(layoutTextScale(0.85), 1.0);
    EXPECT_EQ(layoutTextScale(1.3), 1.3);
    EXPECT_EQ(readableMaxWidth(), 640);
    // (1000 - 640) / 2 = 180 on each side. At 600 nothing is left over, so the minimum of 16
    // applies, as it does for an infinite width.
    EXPECT_EQ(readablePadding(1000, 640), QMarginsF(180, 16, 180, 16));
    EXPECT_EQ(readablePadding(600, 640), QMarginsF(16, 16, 16, 16));
    EXPECT_EQ(readablePadding(std::numeric_limits<double>::infinity(), 640), QMarginsF(16, 16, 16, 16));
    EXPECT_EQ(readableEndPadding(900), 260);
    EXPECT_EQ(readableEndPadding(500), 0);
    EXPECT_EQ(readableEndPadding(std::numeric_limits<double>::quiet_NaN()), 0);

    WidgetHarness ui;
    auto *child = new QWidget;
    ui.show(new ReadableWidth(child), QSize(900, 200));
    // The child keeps to the left edge, and the spare 900 - 640 = 260 stays on the right, matching
    // readableEndPadding(900).
    EXPECT_EQ(child->geometry(), QRect(0, 0, 640, 200));
    ui.resize(QSize(500, 200));
    EXPECT_EQ(child->geometry(), QRect(0, 0, 500, 200));
}

TEST(OverflowTapTarget, GrownAreaReachesTheTargetOnlyOverEmptySpace)
{
    WidgetHarness ui;
    auto *host = new QWidget;
    auto *target = new QPushButton(host);
    target->setObjectName("target");
    target->setGeometry(100, 100, 24, 24);
    auto *other = new QPushButton(host);
    other->setObjectName("other");
    other->setGeometry(60, 100, 30, 24); // ends 10 px left of the target
    auto &tapHost = *new OverflowTapTargetHost(host);
    EXPECT_TRUE(attachOverflowTapTarget(target)); // it registers with the nearest host above it
    QWidget lone;
    EXPECT_FALSE(attachOverflowTapTarget(new QPushButton(&lone)));
    ui.show(host, QSize(300, 300));
    int targetClicks = 0;
    int otherClicks = 0;
    QObject::connect(target, &QPushButton::clicked, [&] { ++targetClicks; });
    QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });

    // x = 89 is the last column of the other button, which spans 60 to 89, so the press belongs to
    // that button however near the target is.
    ui.clickAt(QPoint(89, 112)); // 11 px left of the target, over the other button
    EXPECT_EQ(targetClicks, 0);
    EXPECT_EQ(otherClicks, 1);
    EXPECT_EQ(tapHost.redirectFor(QPoint(112, 90)), target);
    ui.clickAt(QPoint(112, 90)); // 10 px above the box, on empty space
    EXPECT_EQ(targetClicks, 1);
    ui.clickAt(QPoint(112 + 30, 112)); // 30 px from the centre along one axis
    EXPECT_EQ(targetClicks, 1);
    EXPECT_EQ(tapHost.redirectFor(QPoint(112 + 30, 112)), nullptr);
}
