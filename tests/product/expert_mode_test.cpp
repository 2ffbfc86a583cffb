// Expert mode in the assembled program: the Settings switch changes the Live Mix roll while the page
// stays on screen.
#include "product_rig.h"

#include "state/mix/mix_store.h"
#include "widgets/roll/piano_roll.h"

#include <QCheckBox>

#include <gtest/gtest.h>

namespace {

class ProductExpertMode : public ProductTest
{
protected:
    /// Flips the Settings switch, as a user does: the gear, the switch, then "Close settings".
    void flipExpertMode()
    {
        ProductRig::clickAt(rig.shown(QStringLiteral("shell-settings-gear")));
        // On the switch itself, at the left end of its row: the rest of the row takes no click.
        auto *expert = rig.shown<QCheckBox>(QStringLiteral("expert-mode-switch"));
        ASSERT_NE(expert, nullptr);
        const bool before = expert->isChecked();
        ProductRig::clickAt(expert, QPoint(expert->height() / 2, expert->height() / 2));
        ASSERT_NE(expert->isChecked(), before) << "the click did not flip the switch";
        ProductRig::clickAt(rig.shown(QStringLiteral("shell-settings-close")));
    }
};

TEST_F(ProductExpertMode, TheSettingsSwitchShowsAndHidesTheRollsEndColumnLive)
{
    rig.asReturningGuest();
    rig.withNoCrashReports();
    ASSERT_TRUE(rig.launchIntoShell());
    ProductRig::clickAt(rig.shown(QStringLiteral("nav-tab-mix")));
    auto *roll = rig.shown<PianoRoll>(QString());
    ASSERT_NE(roll, nullptr);
    const auto endColumnShown = [&] { return roll->find(QStringLiteral("end_column")) != nullptr; };
    ASSERT_FALSE(endColumnShown()) << "the end column shows before expert mode is on";

    ASSERT_NO_FATAL_FAILURE(flipExpertMode());
    EXPECT_TRUE(waitUntil(endColumnShown, ProductRig::kLimitMs)) << "expert mode on, no end column";

    ASSERT_NO_FATAL_FAILURE(flipExpertMode());
    EXPECT_TRUE(waitUntil([&] { return !endColumnShown(); }, ProductRig::kLimitMs)) << "expert mode off, the end column stays";
}

} // namespace
