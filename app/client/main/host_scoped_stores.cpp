#include "main/host_scoped_stores.h"

#include "main/app_stores.h"
#include "state/deck/mix_start_intent.h"
#include "state/engine_event_log_store.h"
#include "state/library/library_store.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_overview_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/queued_drops_store.h"
#include "state/requests/request_store.h"

std::vector<HostScopedStore *> hostScopedStoresIn(const AppStores &stores)
{
    // The library, guest and pairing stores join this list at their places between these, as they
    // are built: readiness and catalog processing after the start intent; the eligible pool after
    // the overview; processing posture, guest access, paired devices, music folders and library
    // files after the requests.
    std::vector<HostScopedStore *> found;
    const auto add = [&found](HostScopedStore *store) {
        if (store)
            found.push_back(store);
    };
    add(stores.mixStore);
    add(stores.mixStatus);
    add(stores.mixStartIntent);
    add(stores.transcribe);
    add(stores.regenerate);
    add(stores.playlists);
    add(stores.library);
    add(stores.queryLibrary);
    add(stores.mixLibrary);
    add(stores.mixOverview);
    add(stores.queuedDrops);
    add(stores.requests);
    add(stores.engineEventLog);
    return found;
}
