/*
 * Covers a navigation item's selection pill, label, icon and hit area. Selecting an item starts a
 * fade that moves with the clock passed to the constructor, so the tests step a VirtualClock and
 * read the exact fraction instead of waiting. Passing false as the second argument of setSelected
 * skips the fade, which the tests use when only the final state matters.
 */
#include "widgets/shell/nav_item.h"

#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(NavItem, ThePillFadesOnTheInjectedClockAndReversesFromWhereItStands)
{
    VirtualClock clock;
    WidgetHarness ui;
    auto *item = new NavItemButton("Live Mix", NavItemButton::Kind::RailSlot, clock);
    ui.show(item, QSize(72, 80));
    EXPECT_EQ(item->pillFraction(), 0);
    item->setSelected(true);
    // Selecting starts the fade but does not move it; the fraction changes as the clock advances.
    EXPECT_EQ(item->pillFraction(), 0);
    clock.advance(100ms);
    // 100 ms of the 200 ms fade is half way.
    EXPECT_DOUBLE_EQ(item->pillFraction(), 0.5);
    item->setSelected(false); // back from the middle over a fresh 200 ms, not from full
    clock.advance(50ms);
    // A quarter of the new 200 ms has passed, so 0.5 × (1 − 50 / 200) = 0.375.
    EXPECT_DOUBLE_EQ(item->pillFraction(), 0.375);
    // Far beyond the end of the fade, to show that the fraction stops at 0 and does not run below
    // it.
    clock.advance(1s);
    EXPECT_EQ(item->pillFraction(), 0);
    item->setSelected(true, false); // built selected: no fade
    EXPECT_EQ(item->pillFraction(), 1);
}

TEST(NavItem, LabelsByKind)
{
    VirtualClock clock;
    struct Case
    {
        const char *name;
        NavItemButton::Kind kind;
        bool selected;
        bool labelShown;
        double points;
    };
    // Only the shifting tab depends on selection: it hides its label when unselected and enlarges
    // it to 14 when selected. The other kinds keep 12 and always show it.
    const Case cases[] = {
        {"rail slot, unselected", NavItemButton::Kind::RailSlot, false, true, 12},
        {"rail slot, selected", NavItemButton::Kind::RailSlot, true, true, 12},
        // the equal-width bar keeps its selected label at 12 so the selected item does not grow
        {"even tab, selected", NavItemButton::Kind::EvenTab, true, true, 12},
        {"even tab, unselected", NavItemButton::Kind::EvenTab, false, true, 12},
        {"shifting tab, unselected", NavItemButton::Kind::ShiftingTab, false, false, 12},
        {"shifting tab, selected", NavItemButton::Kind::ShiftingTab, true, true, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NavItemButton item("Requests", c.kind, clock);
        item.setSelected(c.selected, false);
        EXPECT_EQ(item.labelShown(), c.labelShown);
        EXPECT_EQ(item.labelPointSize(), c.points);
    }
}

TEST(NavItem, IconsByTab)
{
    EXPECT_EQ(navIconFor("Home"), NavIcon::Home);
    EXPECT_EQ(navIconFor("Live Mix"), NavIcon::MusicNote);
    // "View" and "Live Mix" share one icon.
    EXPECT_EQ(navIconFor("View"), NavIcon::MusicNote);
    EXPECT_EQ(navIconFor("Library"), NavIcon::LibraryMusic);
    EXPECT_EQ(navIconFor("Requests"), NavIcon::QueueMusic);
}

TEST(NavItem, ARailSlotAnswersTapsInsideItsRoundedAreaAndNeverTogglesItself)
{
    VirtualClock clock;
    WidgetHarness ui;
    auto *item = new NavItemButton("Home", NavItemButton::Kind::RailSlot, clock);
    int taps = 0;
    QObject::connect(item, &NavItemButton::clicked, [&] { ++taps; });
    ui.show(item, QSize(80, 100));
    // Selected beforehand, so that a button which toggled itself on a tap would show up as
    // unchecked.
    item->setSelected(true, false);
    struct Case
    {
        const char *name;
        QPoint at;
        int taps;
    };
    const Case cases[] = {
        {"centre", {40, 50}, 1},
        {"in the side margin", {2, 50}, 0},
        {"in the top margin", {40, 1}, 0},
        // the corner is rounded off with radius 16
        {"just inside the corner's box, outside its curve", {5, 3}, 0},
        {"inside the curve", {12, 10}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so the expected number is for one tap and not a running total.
        taps = 0;
        ui.click(item, c.at);
        EXPECT_EQ(taps, c.taps);
        EXPECT_TRUE(item->isChecked()); // a tap on the selected slot leaves it selected
    }
    // The checked state follows setSelected, not the taps.
    item->setSelected(false);
    EXPECT_FALSE(item->isChecked());
}
