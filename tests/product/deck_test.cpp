// The deck of the assembled program, played as a user plays it: the mouse on its buttons, the keyboard
// wherever the focus is.
#include "product_rig.h"

#include "widgets/mix_deck/mix_deck.h"

#include <QFont>
#include <QPushButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

/// The program on the first engine, as someone who chose before to go on without an account, with the
/// shell on screen and the link up.
class ProductDeck : public ProductTest
{
protected:
    void launch()
    {
        rig.asReturningGuest();
        rig.withNoCrashReports();
        ASSERT_TRUE(rig.launchIntoShell());
    }

    [[nodiscard]] std::size_t sent(const std::string &action) const { return rig.sent(action); }
    [[nodiscard]] bool tabTo(QWidget *target) const { return rig.tabTo(target); }

    /// Opens Settings and waits until the engine has its first read: every frame the program sent
    /// before the click has reached the engine by then.
    void fenceThroughSettings() const
    {
        const std::size_t reads = sent("get_variety");
        ProductRig::clickAt(rig.shown(QStringLiteral("shell-settings-gear")));
        ASSERT_TRUE(waitUntil([&] { return sent("get_variety") > reads; }, ProductRig::kLimitMs))
            << "Settings never read the engine";
    }
};

TEST_F(ProductDeck, AClickOnPlayWhereItLiesSendsPlay)
{
    launch();
    QWidget *play = rig.shown(QStringLiteral("transportButton"));
    ASSERT_NE(play, nullptr);
    const std::size_t before = sent("transport_play");
    ProductRig::clickAt(play);
    EXPECT_TRUE(waitUntil([&] { return sent("transport_play") == before + 1; }, ProductRig::kLimitMs))
        << "the click never reached the button";
}

TEST_F(ProductDeck, SpaceWithAPushButtonInFocusReachesTheDeck)
{
    launch();
    // A mix is on, so the "Mix" of a Home tile, pressed, asks whether to start afresh or blend. The
    // keyboard's way to it: Tab until it has the focus.
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-home")));
    auto *mix = rig.shown<QPushButton>(QStringLiteral("home-start-mix-all-music"));
    ASSERT_NE(mix, nullptr);
    ASSERT_TRUE(tabTo(mix)) << "Tab never reached the tile's button";

    const std::size_t before = sent("transport_play");
    rig.key(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return sent("transport_play") == before + 1; }, ProductRig::kLimitMs))
        << "Space never reached the deck";
    EXPECT_EQ(rig.showing(QStringLiteral("mix_now_or_blend_sheet")), nullptr) << "Space pressed the focused button";
}

TEST_F(ProductDeck, SpaceOnASheetsFocusedButtonPressesItAndLeavesTheDeckAlone)
{
    launch();
    // The "already open" sheet stands over Home; its Cancel has the keyboard's focus.
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-home")));
    ProductRig::clickAt(rig.shown(QStringLiteral("home-start-mix-all-music")));
    ASSERT_NE(rig.shown(QStringLiteral("mix_now_or_blend_sheet")), nullptr);
    auto *cancel = rig.shown<QPushButton>(QStringLiteral("mix_now_or_blend_cancel"));
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(tabTo(cancel)) << "Tab never reached the sheet's Cancel";

    const std::size_t plays = sent("transport_play");
    const std::size_t pauses = sent("transport_pause");
    rig.key(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("mix_now_or_blend_sheet")) == nullptr; },
                          ProductRig::kLimitMs))
        << "Space did not press the sheet's Cancel";
    ASSERT_NO_FATAL_FAILURE(fenceThroughSettings());
    EXPECT_EQ(sent("transport_play"), plays) << "Space on the sheet reached the deck";
    EXPECT_EQ(sent("transport_pause"), pauses) << "Space on the sheet reached the deck";
}

TEST_F(ProductDeck, TabWithTheControlsPanelOpenNeverReachesTheContentBelow)
{
    launch();
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-home")));
    ASSERT_NE(rig.shown(QStringLiteral("home-start-mix-all-music")), nullptr);
    ProductRig::clickAt(rig.shown(QStringLiteral("deck-controls")));
    ASSERT_NE(rig.shown(QStringLiteral("dj-controls-panel")), nullptr);

    QWidget *content = rig.shell()->pageArea();
    std::vector<QWidget *> reached;
    for (int i = 0; i < 120; ++i) {
        rig.key(Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        if (focus && std::find(reached.begin(), reached.end(), focus) == reached.end())
            reached.push_back(focus);
        ASSERT_FALSE(focus && content->isAncestorOf(focus))
            << "Tab reached '" << focus->objectName().toStdString() << "' below the open panel, after " << i + 1
            << " presses";
    }
    EXPECT_NE(rig.showing(QStringLiteral("dj-controls-panel")), nullptr) << "Tab closed the panel";
    EXPECT_GE(reached.size(), 2u) << "Tab moved nowhere";

    // Closed, the content takes the focus again.
    rig.key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return rig.showing(QStringLiteral("dj-controls-panel")) == nullptr; },
                          ProductRig::kLimitMs));
    EXPECT_TRUE(tabTo(rig.shown(QStringLiteral("home-start-mix-all-music"))))
        << "the content below stayed out of reach after the panel closed";
}

TEST_F(ProductDeck, LargerTextMakesTheDeckTallerSoItsLineFits)
{
    launch();
    auto *deck = rig.shown<MixDeck>(QStringLiteral("mix-deck"));
    ASSERT_NE(deck, nullptr);
    WidgetHarness::flush();
    const int normal = deck->height();

    // The text size set three times larger, as in the system's settings, while the program runs.
    const QFont before = QApplication::font();
    auto restore = qScopeGuard([before] { QApplication::setFont(before); });
    QFont large = before;
    large.setPointSizeF(30);
    QApplication::setFont(large);
    WidgetHarness::flush();
    // The line of the deck is 13 points of text, scaled, with room above and below it.
    const double lineNeeds = 13 * 3 * 1.4 + 12;
    EXPECT_GT(deck->height(), normal) << "the deck kept its height for normal text";
    EXPECT_GE(deck->height(), lineNeeds) << "the deck is too low for its line at this text size";
}

} // namespace
