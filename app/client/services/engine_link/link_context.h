#pragma once

#include "services/engine_link/frame_codec.h"
#include "state/link_neighbours.h"
#include "services/engine_link/link_transport.h"
#include "services/engine_link/link_wiring.h"
#include "services/host/host_address.h"

#include <QPointer>
#include <QString>

class Clock;

namespace engine_link {

/// What the link shares with its collaborators: the injected clock, neighbours and hooks, and the
/// state of the connection the link owns. Only the link writes it; a collaborator reads it and asks
/// the link, through the actions it was handed, for every change.
struct LinkContext
{
    LinkContext(Clock &linkClock, const LinkWiring &linkWiring, const LinkHooks &linkHooks)
        : clock(linkClock)
        , wiring(linkWiring)
        , hooks(linkHooks)
    {}

    Clock &clock;
    const LinkWiring wiring;
    const LinkHooks &hooks;
    /// The later stores, handed over one by one after the link is made.
    LinkNeighbours neighbours;
    /// The overview and the mix library take their requests from the link once bound to it.
    bool mixOverviewBound = false;
    bool mixLibraryBound = false;

    FrameSequencer sequencer;
    QPointer<LinkTransport> channel;
    QString url;
    QString address; // the address text of url
    bool closeRequested = false;
    /// Nothing goes out and nothing coming in is routed until the engine build check passes.
    bool handshakeHeld = false;
    bool guestSession = false;
    /// Set first thing in the link's destructor: a coroutine that resumes after it does nothing more.
    bool dying = false;
};

/// The URL the link dials for an address; an IPv6 host goes in brackets.
[[nodiscard]] inline QString linkUrlFor(const HostAddress &address)
{
    return QStringLiteral("ws://") + address.normalized();
}

} // namespace engine_link
