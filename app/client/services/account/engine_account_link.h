#pragma once

#include "common/peer_owner.h"
#include "models/account/engine_host_session.h"

#include <functional>
#include <memory>

class WebSocketService;
struct LinkConnectionEnds;

/// The owner of the engine's end of the link's current connection: the socket whose local end is the
/// engine's address and whose remote end is ours. None when the link is not connected (`connected`
/// false) or no row is found.
struct EngineSocketOwner
{
    bool connected = false;
    std::optional<uid_t> owner;
};
[[nodiscard]] EngineSocketOwner engineSocketOwner(const std::optional<LinkConnectionEnds> &ends,
                                                  const PeerOwnerSource &owners);

/// An `EngineHostSession` over the link. Before each send, the engine's end of the connection must
/// belong to this user: on a shared machine another account's program can listen on the engine's
/// port, and the hand-over would give it the refresh token. Otherwise nothing is sent and the call
/// fails with "local_host_only" (the session stays in the app). Without a connection the link fails
/// the call as it always does.
[[nodiscard]] std::shared_ptr<EngineHostSession> makeEngineHostSession(WebSocketService &link,
                                                                       std::shared_ptr<const PeerOwnerSource> owners,
                                                                       std::function<bool()> canUse = {});
