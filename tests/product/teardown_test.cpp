// The program's client torn down while its requests are still out (the window closed, the client
// rebuilt), and the program opened again in the same process: the late answers of the first client
// reach nothing of it, and the next launch comes up whole.
#include "product_rig.h"

#include <gtest/gtest.h>

#include <functional>

class ProductTeardown : public ProductTest
{};

TEST_F(ProductTeardown, AClientClosedWithRequestsInFlightLeavesTheNextLaunchWhole)
{
    const auto beats = [this] { return rig.engine.receivedFrames("get_playback_state").size(); };
    const struct Case
    {
        const char *name;
        std::function<void()> leaveInFlight; // launches and stops while something is still out
        std::function<void()> answerLate;    // what the outside world then does
    } cases[] = {
        // The keyring read of the launch, the build check and the first dial are all out.
        {"closed as it opens", [this] { rig.launch(); }, [] {}},
        // The keyring answers with a failure once the client is gone.
        {"closed while it reads an unreadable saved sign-in",
         [this] {
             awaitTaskWithin(makeSystemKeychain()->write(kRefreshTokenService, kRefreshTokenKey, QByteArray("\xff\xfe")),
                             std::chrono::milliseconds(ProductRig::kLimitMs), "writing the unreadable sign-in");
             rig.launch();
         },
         [] {
             awaitTaskWithin(makeSystemKeychain()->remove(kRefreshTokenService, kRefreshTokenKey),
                             std::chrono::milliseconds(ProductRig::kLimitMs), "emptying the keyring");
         }},
        {"closed while the first dial's handshake is held",
         [this] {
             rig.engine.setHoldUpgrades(true);
             rig.launch();
             ASSERT_TRUE(waitUntil([this] { return rig.engine.heldUpgradeCount() == 1; }, ProductRig::kLimitMs));
         },
         [this] { rig.engine.releaseHeldUpgrades(); }},
        // The cold open's reads and the shell's first loads are out.
        {"closed as the shell shows", [this] { ASSERT_TRUE((rig.launch(), rig.waitForShell())); }, [] {}},
        {"closed while the second computer's handshake is held",
         [this] {
             ASSERT_TRUE(rig.startOtherEngine().isEmpty());
             rig.otherEngine.setHoldUpgrades(true);
             ASSERT_TRUE((rig.launch(), rig.waitForShell()));
             ASSERT_TRUE(rig.switchHostTo(rig.otherEngine));
             ASSERT_TRUE(waitUntil([this] { return rig.otherEngine.heldUpgradeCount() == 1; }, ProductRig::kLimitMs));
         },
         [this] { rig.otherEngine.releaseHeldUpgrades(); }},
        {"closed while the engine answers nothing",
         [&] {
             rig.launch();
             ASSERT_TRUE(rig.waitForShell());
             rig.engine.setSilent(true);
             const std::size_t before = beats();
             ASSERT_TRUE(waitUntil([&] { return beats() > before; }, ProductRig::kLimitMs));
         },
         [this] { rig.engine.setSilent(false); }},
    };
    rig.asReturningGuest();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.leaveInFlight();
        rig.quit();
        c.answerLate();

        const std::size_t connection = rig.engine.connectionsTaken();
        rig.launch();
        ASSERT_TRUE(rig.waitForShell()) << "the next launch did not come up";
        const auto openedTheMix = [&] {
            for (std::size_t i = connection; i < rig.engine.connectionsTaken(); ++i) {
                if (ProductRig::indexOf(rig.engine.connectionFrames(i), "get_boot_state"))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(waitUntil(openedTheMix, ProductRig::kLimitMs)) << "the next launch's connection did not open the mix";
        rig.quit();
    }
}
