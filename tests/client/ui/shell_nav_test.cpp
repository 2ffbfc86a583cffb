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
    EXPECT_EQ(railLayout(40, 16, 4, 400), (RailLayout{72, 100, false}));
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
