/*
 * Checks the layout rules of the shell's navigation: whether it is a side rail or a bottom strip,
 * when the strip turns compact, which tab stays selected when the list changes, and how the bar's
 * fill, the insets and the selection pill are worked out. Most rules are run as tables of plain
 * values with cases on both sides of a limit.
 */
#include "widgets/shell/shell_nav.h"

#include <QFont>

#include <gtest/gtest.h>

#include <limits>

TEST(ShellNav, VerticalOnlyForLandscapePhonesAndVeryWideWindows)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *name;
        QSizeF size;
        bool vertical;
    };
    // The desktop window is 1.78 times as wide as high and stays horizontal, while 2600 / 650 = 4
    // counts as very wide. The phone at 844 x 390 is only 2.16 times as wide, so a rule besides
    // the ratio decides there. Zero or infinite sides give false.
    const Case cases[] = {
        {"square", {800, 800}, false},
        {"portrait", {700, 1200}, false},
        {"desktop", {1280, 720}, false},
        {"four times wider", {2600, 650}, true},
        {"phone landscape", {844, 390}, true},
        {"phone portrait", {390, 844}, false},
        {"zero", {0, 0}, false},
        {"zero side", {1000, 0}, false},
        {"infinite side", {inf, 500}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shellNavIsVertical(c.size), c.vertical);
    }
}

TEST(ShellNav, CompactStripThresholds)
{
    struct Case
    {
        const char *name;
        int items;
        double width;
        bool leave;
        double scale;
        bool compact;
    };
    // At scale 1 an item needs 60: (326 - 56) / 4.5 = 60 is just enough for four, and 325 falls
    // short. A scale of 0.8 counts as 1.
    const Case cases[] = {
        {"host 4 tabs just below 326", 4, 325, false, 1, true},
        {"host 4 tabs at 326", 4, 326, false, 1, false},
        {"guest 2 tabs with leave below 248", 2, 247, true, 1, true},
        {"guest 2 tabs with leave at 248", 2, 248, true, 1, false},
        // 1.5 raises the need per item to 90: (W - 56) / 4.5 < 90 below W = 461
        {"scale 1.5 below 461", 4, 460, false, 1.5, true},
        {"scale 1.5 at 461", 4, 461, false, 1.5, false},
        {"scale below 1 never lowers it", 4, 325, false, 0.8, true},
        {"no bar never", 0, 10, true, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bottomStripIsCompact(c.items, c.width, 0, c.leave, c.scale), c.compact);
    }
}

TEST(ShellNav, RailSizing)
{
    // A needed slot of 64: a tallest line of 16.
    EXPECT_EQ(railLayout(40, 16, 4, 200), (RailLayout{72, 64, true}));
    // 400 / 4 = 100 per item exceeds the needed 64, so the slots grow. With 200 only 50 would be
    // left, so they stay at 64 and the last field turns true.
    EXPECT_EQ(railLayout(40, 16, 4, 400), (RailLayout{72, 100, false}));
    // 70 + 16 = 86, whereas 40 + 16 = 56 stays under the minimum of 72.
    EXPECT_EQ(railLayout(70, 16, 4, 400).width, 86); // a label wider than 56 widens the rail
    EXPECT_EQ(railTextScale(2.0), 1.5);
    EXPECT_EQ(railTextScale(1.2), 1.2);

    QFont base;
    const auto [narrow, line] = railLabelExtent({"Home"}, base, 1.0);
    const auto [wider, line2] = railLabelExtent({"Home"}, base, 3.0);
    EXPECT_GT(narrow, 0);
    EXPECT_GT(wider, narrow); // measured at the clamped scale, still larger than at 1
    const auto [clamped, line3] = railLabelExtent({"Home"}, base, 1.5);
    EXPECT_DOUBLE_EQ(wider, clamped);
    (void)line, (void)line2, (void)line3;
}

TEST(ShellTabs, LookupAndRemap)
{
    const QStringList host{"Home", "Live Mix", "Library", "Requests"};
    const QStringList guest{"Live Mix", "Requests"};
    // "View" is an alias of "Live Mix" and finds it at 1. A label without a match gives nullopt,
    // not 0.
    EXPECT_EQ(shellTabIndexFor(host, "View"), 1);
    EXPECT_EQ(shellTabIndexFor(guest, "Home"), std::nullopt);
    EXPECT_EQ(shellTabIndexFor(guest, "Requests"), 1);

    struct Case
    {
        const char *name;
        QStringList next;
        QStringList old;
        int index;
        int expected;
    };
    // The selected label is looked up in the new list by name or alias. If it is gone, the nearest
    // earlier old tab that survives is taken: Library at 2 gives way to Live Mix, which is 0 in
    // the guest list. With nothing earlier the result is 0. An index outside the old list comes
    // back as it was.
    const Case cases[] = {
        {"host on Library turned guest: nearest earlier is Live Mix", guest, host, 2, 0},
        {"guest on Requests turned host", host, guest, 1, 3},
        {"guest on Live Mix turned host", host, guest, 0, 1},
        {"alias View to Live Mix", host, {"Home", "View"}, 1, 1},
        {"alias Live Mix to View", {"View"}, guest, 0, 0},
        {"host on Home turned guest: nothing earlier", guest, host, 0, 0},
        {"negative index unchanged", guest, host, -1, -1},
        {"index past the old list unchanged", guest, host, 4, 4},
        {"empty new list unchanged", {}, host, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remapSelectedTab(c.next, c.old, c.index), c.expected);
    }
}

TEST(ShellNav, BarStyleAndTheFillBehindTheBar)
{
    const QColor own(0x1E, 0x1E, 0x1E);
    const QColor canvas(0x12, 0x12, 0x12);
    struct Case
    {
        const char *name;
        BarStyle style;
        int items;
        std::optional<QColor> own;
        BarStyle effective;
        QColor fill;
    };
    // An unset style becomes equal-width up to 3 items and shifting at 4, while a set style wins
    // over the count. A shifting bar takes the canvas even if it has its own colour; an
    // equal-width one does so only without a colour.
    const Case cases[] = {
        {"unset with 2 items is equal-width on its own colour", BarStyle::Unset, 2, own, BarStyle::EqualWidth, own},
        {"unset with 3 items", BarStyle::Unset, 3, own, BarStyle::EqualWidth, own},
        {"unset with 4 items shifts on the canvas", BarStyle::Unset, 4, own, BarStyle::Shifting, canvas},
        {"equal-width set with 4 items", BarStyle::EqualWidth, 4, own, BarStyle::EqualWidth, own},
        {"shifting set with 2 items", BarStyle::Shifting, 2, own, BarStyle::Shifting, canvas},
        {"equal-width without its own colour", BarStyle::EqualWidth, 4, std::nullopt, BarStyle::EqualWidth, canvas},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectiveBarStyle(c.style, c.items), c.effective);
        EXPECT_EQ(bottomBarFill(c.style, c.items, c.own, canvas), c.fill);
    }
}

TEST(ShellNav, TheBarIsCutAtItsSidesAndBottomButMayDrawAboveItsTop)
{
    // The clip begins 64 above the bar and ends at its bottom edge, so its height is 56 + 64 =
    // 120.
    EXPECT_EQ(barSidesClip(QSizeF(300, 56)), QRectF(0, -64, 300, 120));
    EXPECT_EQ(barSidesClip(QSizeF(0, 0)), QRectF(0, -64, 0, 64));
}

TEST(ShellNav, InsetsEachPartKeepsClearOf)
{
    const QMarginsF system(10, 20, 30, 40); // left, top, right, bottom
    struct Case
    {
        const char *name;
        bool vertical;
        int tabs;
        QMarginsF deck;
    };
    const Case cases[] = {
        // the bar takes the bottom inset, the deck the left one
        {"bottom strip with a bar", false, 4, {10, 20, 30, 0}},
        // the rail takes the left inset; no bar, so the deck keeps clear of the bottom
        {"rail", true, 4, {0, 20, 30, 40}},
        {"one tab: no bar", false, 1, {10, 20, 30, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ShellInsets insets = shellInsetsFor(system, c.vertical, c.tabs);
        EXPECT_EQ(insets.deck, c.deck);
        // Rail and strip insets are the same in each case: the rail leaves out the right edge, the
        // strip the top and bottom.
        EXPECT_EQ(insets.rail, QMarginsF(10, 20, 0, 40));
        EXPECT_EQ(insets.strip, QMarginsF(10, 0, 30, 0));
    }
}

TEST(ShellNav, ThePillFadesOver200Milliseconds)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *name;
        double from;
        bool selected;
        double elapsed;
        double fraction;
    };
    // The fraction goes from its start to 1 or 0 in 200 ms whatever the distance: 0.5 + (0 - 0.5)
    // * 100 / 200 = 0.25. Elapsed time is held between 0 and 200, so -40 leaves 0.3. A NaN start
    // cannot be interpolated, so the target is returned at once.
    const Case cases[] = {
        {"starts where it stood", 0, true, 0, 0},
        {"halfway in", 0, true, 100, 0.5},
        {"done at 200", 0, true, 200, 1},
        {"stays done", 0, true, 5000, 1},
        {"fading out", 1, false, 50, 0.75},
        // a reversal halfway fades back from where the pill stood, not from the end
        {"reversed halfway", 0.5, false, 100, 0.25},
        {"a clock stepping back holds the start", 0.3, true, -40, 0.3},
        {"nonsense jumps to the end", nan, true, 10, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(pillFraction(c.from, c.selected, c.elapsed), c.fraction);
    }
}
