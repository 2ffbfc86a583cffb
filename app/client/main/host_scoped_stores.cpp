/*
 * Collects the provided stores that share the HostScopedStore base into one list, so that a change
 * of host can handle them alike. The order of the add calls is the order of the result, and the
 * pointers are borrowed from `stores`. The store headers are included because converting a store
 * pointer to its base needs the full class.
 */
#include "main/host_scoped_stores.h"

#include "main/app_stores.h"
#include "state/deck/mix_start_intent.h"
#include "state/engine_event_log_store.h"
#include "state/guest/guest_access_store.h"
#include "state/guest/paired_devices_store.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/eligible_pool_store.h"
#include "state/library/library_store.h"
#include "state/library/music_folders_store.h"
#include "state/library/playlist_store.h"
#include "state/library/processing_posture_store.h"
#include "state/library/query_library_store.h"
#include "state/library/readiness_store.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_overview_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/mix/queued_drops_store.h"
#include "state/requests/request_store.h"

std::vector<HostScopedStore *> hostScopedStoresIn(const AppStores &stores)
{
    std::vector<HostScopedStore *> found;
    // Skips null so that callers can use each entry unchecked: with just `library` and `requests`
    // provided, the result is those two, in that order.
    const auto add = [&found](HostScopedStore *store) {
        if (store)
            found.push_back(store);
    };
    // A new host-scoped store needs its own line here, at its place in the reset order; without
    // one it is left out of the list.
    add(stores.mixStore);
    add(stores.mixStatus);
    add(stores.mixStartIntent);
    add(stores.readiness);
    add(stores.catalogProcessing);
    add(stores.transcribe);
    add(stores.regenerate);
    add(stores.playlists);
    add(stores.library);
    add(stores.queryLibrary);
    add(stores.mixLibrary);
    add(stores.mixOverview);
    add(stores.eligiblePool);
    add(stores.queuedDrops);
    add(stores.requests);
    add(stores.processingPosture);
    add(stores.guestAccess);
    add(stores.pairedDevices);
    add(stores.musicFolders);
    add(stores.libraryFiles);
    add(stores.engineEventLog);
    return found;
}
