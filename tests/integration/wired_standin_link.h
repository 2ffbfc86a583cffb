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

#include <gtest/gtest.h>

/// A link wired to a host scope, the mix stores, the event log and a fake of every store it
/// writes, for the stand-in engine over loopback. The link's timers run on a virtual clock; the
/// sockets are real.
class WiredStandinLink : public ::testing::Test
{
protected:
    /// Points the link at the stand-in, which must have started.
    void dial() { link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false}); }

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
};
