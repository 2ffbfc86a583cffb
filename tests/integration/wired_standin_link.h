#pragma once

#include "engine_standin.h"

#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/link_neighbour_fakes.h"
#include "support/virtual_clock.h"

#include "kit/fatal_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

/// A link wired to a host scope, the mix stores, the event log and a fake of every store it
/// writes, for the stand-in engine over loopback. The link's timers run on a virtual clock; the
/// sockets are real.
class WiredStandinLink : public ::testing::Test
{
protected:
    /// Points the link at the stand-in, which must have started.
    void dial() { link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false}); }

    /// From now on every host connection hydrates as the root gate does once a host answered.
    void hydrateOnConnect()
    {
        link.hooks.connection.onHostConnected = [this] { fireAndForget(hydrateHostSurfaces()); };
    }

    /// The root gate's part once a host answered: one boot-state request, then each read it did not
    /// bring, and always the library.
    QCoro::Task<> hydrateHostSurfaces()
    {
        const std::set<QString> bands = co_await link.hydrateFromBootState();
        if (!link.isConnected())
            co_return;
        const auto missing = [&](const char *band) { return !bands.contains(QString::fromLatin1(band)); };
        if (missing("queued_drops"))
            fireAndForget(endingQuietly(link.requestGetQueuedDrops()));
        if (missing("readiness"))
            fireAndForget(endingQuietly(link.getReadiness()));
        fireAndForget(endingQuietly(link.sendGetLibraryWithFeatures()));
        if (missing("playlists"))
            fireAndForget(endingQuietly(link.listPlaylistsReply()));
        if (missing("mix_status"))
            fireAndForget(endingQuietly(link.requestGetMixStatus()));
        ++hydrations;
    }

    /// Connected, hydrated `count` times, the library loaded as often, and no request waiting.
    [[nodiscard]] bool settled(int count) const
    {
        const auto &calls = stores.calls.calls;
        return link.isConnected() && hydrations == count && link.pendingRequestCount() == 0
               && std::count(calls.begin(), calls.end(), "LibraryStore.replaceFromWire(36,36)") == count;
    }

    template<class T>
    static QCoro::Task<> endingQuietly(QCoro::Task<T> task)
    {
        try {
            co_await std::move(task);
        } catch (...) {
            // A failure shows as a missing frame or store call.
        }
    }

    AppLogCapture logs;
    VirtualClock clock;
    HostScope scope;
    MixStore mix{clock};
    MixStatusStore mixStatus{clock};
    EngineEventLogStore eventLog{scope};
    fakes::AllNeighbours stores;
    EngineStandin engine;
    WebSocketService link{
        clock, WebSocketTransport::factory(),
        LinkWiring{.hostScope = &scope, .mixStore = &mix, .mixStatusStore = &mixStatus, .eventLogStore = &eventLog}};
    int hydrations = 0;
};
