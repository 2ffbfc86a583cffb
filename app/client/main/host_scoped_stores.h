#pragma once

#include <vector>

struct AppStores;
class HostScopedStore;

/// The host-scoped stores that `stores` provides, in the order in which a change of host resets
/// them; a store that is not provided is left out.
[[nodiscard]] std::vector<HostScopedStore *> hostScopedStoresIn(const AppStores &stores);
