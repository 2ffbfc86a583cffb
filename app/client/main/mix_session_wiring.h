#pragma once

struct AppStores;
class WebSocketService;

/// Hands the mix session stores that `stores` provides to the link: the link's setters and hooks,
/// the request and start calls the stores make, and the link's wording of failures. Once, at start-up;
/// the link outlives the stores' use of it.
void wireMixSessionStores(const AppStores &stores, WebSocketService &link);
