#include "main/host_scoped_stores.h"

#include "main/app_stores.h"
#include "state/engine_event_log_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"

std::vector<HostScopedStore *> hostScopedStoresIn(const AppStores &stores)
{
    // The library, guest and pairing stores join this list, in that order after the mix stores and
    // before the event log, as they are built.
    std::vector<HostScopedStore *> found;
    if (stores.mixStore)
        found.push_back(stores.mixStore);
    if (stores.mixStatus)
        found.push_back(stores.mixStatus);
    if (stores.engineEventLog)
        found.push_back(stores.engineEventLog);
    return found;
}
