#pragma once

#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"

#include <functional>

class WebSocketService;
struct AppStores;

/// The link the library stores send through, looked up at each call: start-up makes the stores
/// before the link.
using LinkSource = std::function<WebSocketService *()>;

[[nodiscard]] PlaylistEngineCalls playlistCallsOver(LinkSource link);
[[nodiscard]] QueryLibraryStore::Send queryCallOver(LinkSource link);

/// Hands the library stores to the link: the playlist store with its readmit probe, the library
/// store for the cold-open load and the query library store for catalog changes.
void wireLibraryStores(const AppStores &stores, WebSocketService &link);
