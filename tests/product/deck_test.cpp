// The deck of the assembled program, played as a user plays it: the mouse on its buttons, the keyboard
// wherever the focus is.
#include "product_rig.h"

#include <QPushButton>

#include <gtest/gtest.h>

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

    [[nodiscard]] std::size_t sent(const std::string &action) const
    {
        return rig.engine.receivedFrames(action).size();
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
    for (int i = 0; i < 100 && QApplication::focusWidget() != mix; ++i)
        rig.key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), mix) << "Tab never reached the tile's button";

    const std::size_t before = sent("transport_play");
    rig.key(Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return sent("transport_play") == before + 1; }, ProductRig::kLimitMs))
        << "Space never reached the deck";
    EXPECT_EQ(rig.showing(QStringLiteral("mix_now_or_blend_sheet")), nullptr) << "Space pressed the focused button";
}

} // namespace
