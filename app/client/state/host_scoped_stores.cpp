#include "state/host_scoped_stores.h"

#include "main/app_stores.h"
#include "state/engine_event_log_store.h"

std::vector<HostScopedStore *> hostScopedStoresIn(const AppStores &stores)
{
    // The mix, library, guest and pairing stores join this list, in that order and before the
    // event log, as they are built.
    std::vector<HostScopedStore *> found;
    if (stores.engineEventLog)
        found.push_back(stores.engineEventLog);
    return found;
}
