// A switch of host in the assembled program: what the first computer said goes before the second
// one speaks.
#include "product_rig.h"

#include "state/host_scope.h"
#include "state/library/playlist_store.h"
#include "state/mix/mix_status_store.h"

#include <gtest/gtest.h>

class ProductHostSwitch : public ProductTest
{};

TEST_F(ProductHostSwitch, TheFirstSwitchOfALaunchClearsTheFirstHostsStoresAndRaisesArrivals)
{
    ASSERT_TRUE(rig.startOtherEngine().isEmpty());
    rig.asReturningGuest();
    rig.launch();
    ASSERT_TRUE(rig.waitForShell());
    const AppStores &stores = rig.stores();
    HostScope &scope = *rig.client().hostScope();
    const auto playlistsLoaded = [&] { return !stores.playlists->playlists().isEmpty(); };
    ASSERT_TRUE(waitUntil([&] { return stores.mixStatus->hasStatus() && playlistsLoaded(); }, ProductRig::kLimitMs))
        << "the first host's state never arrived";
    const std::int64_t epoch = scope.epoch();
    const std::int64_t arrivals = scope.arrivals();

    // What the stores hold at the moment the scope moves on: nothing of the first host.
    int clears = 0;
    bool heldTheFirstHost = false;
    QObject::connect(&scope, &HostScope::epochChanged, &scope, [&] {
        ++clears;
        heldTheFirstHost = heldTheFirstHost || stores.mixStatus->hasStatus() || playlistsLoaded();
    });

    ASSERT_TRUE(rig.switchHostTo(rig.otherEngine));

    ASSERT_TRUE(ProductRig::waitForFrame(rig.otherEngine, "get_boot_state")) << "the second computer was never asked";
    EXPECT_GE(clears, 1) << "the switch cleared nothing";
    EXPECT_FALSE(heldTheFirstHost) << "a store kept the first computer's state through the clear";
    EXPECT_GT(scope.epoch(), epoch);
    EXPECT_TRUE(waitUntil([&] { return scope.arrivals() > arrivals; }, ProductRig::kLimitMs))
        << "the second computer's arrival was never counted: Home, Library and Guests keep the first one's";
    EXPECT_TRUE(waitUntil([&] { return stores.mixStatus->hasStatus() && playlistsLoaded(); }, ProductRig::kLimitMs))
        << "the second computer's state never arrived";
}
