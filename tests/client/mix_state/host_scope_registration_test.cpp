/*
 * Fills both mix stores, clears the host scope they are registered with, and checks that nothing
 * is left in either. The stores reach the scope through the pointers in `AppStores`, with the
 * content store listed before the status store.
 */
#include "mix_state_test_support.h"

#include "main/app_stores.h"
#include "state/host_scope.h"
#include "main/host_scoped_stores.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/virtual_clock.h"

TEST(MixStoresInTheHostScope, AChangeOfHostEmptiesBothMixStoresFirst)
{
    VirtualClock clock;
    MixStore mix(clock);
    MixStatusStore status(clock);
    AppStores stores;
    stores.mixStore = &mix;
    stores.mixStatus = &status;
    const auto scoped = hostScopedStoresIn(stores);
    ASSERT_EQ(scoped.size(), 2u);
    EXPECT_EQ(scoped[0], static_cast<HostScopedStore *>(&mix));
    EXPECT_EQ(scoped[1], static_cast<HostScopedStore *>(&status));

    mix.updateMixContent(jsonObjectOf(R"({"mix_name":"Evening","view_seq":4})"));
    status.applyFromWire(jsonObjectOf(R"({"status":"success","mix_name":"Evening"})"));
    HostScope scope;
    // The callback captures `stores` by reference, so the bundle has to stay alive until `clear`
    // has run.
    scope.addSource(&stores, [&] { return hostScopedStoresIn(stores); });
    scope.clear("test");
    EXPECT_FALSE(mix.mixName());
    EXPECT_FALSE(status.hasStatus());
}
