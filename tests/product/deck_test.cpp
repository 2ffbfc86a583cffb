// The deck of the assembled program, played as a user plays it: the mouse on its buttons, the keyboard
// wherever the focus is.
#include "product_rig.h"

#include "state/mix/mix_store.h"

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
        rig.launch();
        ASSERT_TRUE(rig.waitForShell());
        ASSERT_TRUE(waitUntil([&] { return rig.stores().mixStore->wsStatus() == LinkStatus::Connected; },
                              ProductRig::kLimitMs));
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

} // namespace
