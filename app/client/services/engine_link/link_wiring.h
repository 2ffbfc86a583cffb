#pragma once

#include "kit/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CueTarget;
class EngineEventLogPersistence;
class EngineEventLogStore;
class HostIdentity;
class HostScope;
class MixStatusStore;
class MixStore;
enum class CueState;

/// The neighbours whoever makes the link hands it; each may stay null (what needs it is skipped).
struct LinkWiring
{
    /// The link registers its own host-scoped state there and reports dials and answers.
    HostScope *hostScope = nullptr;
    HostIdentity *hostIdentity = nullptr;
    /// The link reads and sets its status there, and names the dialled address.
    MixStore *mixStore = nullptr;
    /// Mix status readings, transport acknowledgements and pushes go there.
    MixStatusStore *mixStatusStore = nullptr;
    /// Reloaded for every host the link is pointed at (only with both set).
    EngineEventLogStore *eventLogStore = nullptr;
    EngineEventLogPersistence *eventLogPersistence = nullptr;
};

/// The callbacks the link makes; each may be empty (an empty hook is skipped).
struct LinkHooks
{
    /// The host handshake and the end of a connection.
    struct Connection
    {
        /// Asked after every host handshake: no value means no hold is needed; a task is the build
        /// check's verdict (true releases the hold, false keeps it, an error releases it).
        std::function<std::optional<QCoro::Task<bool>>()> buildCheckHold;
        std::function<void()> onHostConnected;
        std::function<void(std::optional<int> closeCode, const QString &closeReason)> onSocketClosed;
    };
    /// A request the engine refused.
    struct Requests
    {
        /// The guest session's re-registration after an unregistered refusal; true lets the request retry.
        std::function<QCoro::Task<bool>()> onUnregisteredRefusal;
        /// A "request_state_changed" push, or a request that started playing (the request store).
        std::function<void(const json::object &frame)> onRequestStateChanged;
        /// A request was fulfilled: collection, clip id and when (seconds), when the engine said.
        std::function<void(const QString &collection, const QString &clipId, std::optional<double> fulfilledAt)>
            onRequestFulfilled;
    };
    /// A host that stopped answering at its remembered address.
    struct Rediscovery
    {
        /// Where the LAN sees a host install now ("host:port"), or none.
        std::function<QCoro::Task<std::optional<QString>>(const QString &installId)> rediscoverHostAddress;
        /// The TCP-level diagnosis of a host and port (the real probe unless replaced).
        std::function<QCoro::Task<QString>(const QString &host, int port)> tcpProbe;
        std::function<void(const QString &address)> onAddressAdopted;
        std::function<void(const QString &address)> onAddressConfirmed;
    };

    /// The tutorial's record of the cues the engine accepted.
    struct Tutorial
    {
        /// After every accepted cue; the tutorial reads the segments and the position from `mix`.
        std::function<void(const CueTarget &target, CueState state, const MixStore &mix)> recordAcceptedCueGestures;
    };

    /// A pause cancels a start-then-play run that waits for the mix (start-up sets it).
    std::function<void()> cancelMixStartIntent;

    Connection connection;
    Requests requests;
    Rediscovery rediscovery;
    Tutorial tutorial;
};
