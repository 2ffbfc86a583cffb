#pragma once

#include "main/app_stores.h"
#include "main/library_data_stores.h"
#include "main/library_wiring.h"
#include "main/mix_session_wiring.h"
#include "services/engine_link/websocket_service.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/playlist_store.h"
#include "state/library/processing_posture_store.h"
#include "state/library/readiness_store.h"
#include "state/mix/mix_library_store.h"
#include "support/widgets/test_stores.h"
#include "widgets/home/home_dashboard_host.h"

/// The stores the Home tab reads, real and wired to `link` as start-up wires them, over `TestStores`.
struct HomeLinkStores
{
    HomeLinkStores(TestStores &t, WebSocketService &link)
        : data(makeLibraryDataStores(t.hostScope(), t.mixStatus(), link))
        , playlists(t.hostScope(), t.clock(), playlistCallsOver([&link] { return &link; }))
        , mixLibrary(t.clock(), t.hostScope())
        , stores(t.stores())
    {
        data.provideTo(stores);
        stores.playlists = &playlists;
        stores.mixLibrary = &mixLibrary;
        wireMixSessionStores(stores, link);
        wireLibraryStores(stores, link);
        wireLibraryDataStores(stores, link);
    }

    LibraryDataStores data;
    PlaylistStore playlists;
    MixLibraryStore mixLibrary;
    AppStores stores;
};

/// The Home tab's context over `link` and `stores`, with the fixture's clock, host scope and
/// preferences.
inline HomeHostContext homeContextOver(TestStores &t, WebSocketService &link, const AppStores &stores)
{
    HomeHostContext c;
    c.stores = stores;
    c.link = &link;
    c.clock = &t.clock();
    c.hostScope = &t.hostScope();
    c.preferences = &t.preferences();
    c.screens.stores = stores;
    c.screens.link = &link;
    c.screens.clock = &t.clock();
    c.screens.hostScope = &t.hostScope();
    return c;
}
