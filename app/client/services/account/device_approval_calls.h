#pragma once

#include "models/guest/join_link.h"
#include "models/join_payload.h"
#include "services/guest/guest_session_store.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class Clock;
class HostDiscoveryService;

/// Joins the computer behind a payload as its host remote; true only when joined as host.
using DeviceApprovalPairer = std::function<QCoro::Task<bool>(JoinPayload payload)>;
/// Whether the host with that install id answers on the local network.
using DeviceApprovalPresence = std::function<QCoro::Task<bool>(QString hostInstallId)>;

inline constexpr std::chrono::milliseconds kPresenceWindow{4000};
inline constexpr std::chrono::milliseconds kPairingRetryGap{2000};
inline constexpr std::chrono::milliseconds kPairingDeadline{10'000};

/// Asks the discovery for that install id over a 4 s window. `discovery` must outlive every probe.
[[nodiscard]] DeviceApprovalPresence mdnsPresence(HostDiscoveryService &discovery);

/// The parts of a join journey the pairer drives; `guestJourneyPairer` fills them from the store.
struct GuestJourneyCalls
{
    std::function<QCoro::Task<>(QString link)> submitCode;
    std::function<GuestJoinPhase()> phase;
    std::function<std::optional<GuestJoinFailure>()> failure;
    std::function<std::optional<QString>()> failureDetail;
    std::function<bool()> joinedAsHost;
};

/// Submits the payload's join link and, while the computer answers that it is not signed in yet,
/// submits again every 2 s of `clock` until 10 s have passed. `clock` must outlive every call.
[[nodiscard]] DeviceApprovalPairer journeyPairer(GuestJourneyCalls journey, Clock &clock,
                                                 QString linkHost = joinLinkHost());
/// The pairer over the app's guest session store; a store gone meanwhile reads as failed.
[[nodiscard]] DeviceApprovalPairer guestJourneyPairer(GuestSessionStore &store, Clock &clock,
                                                      QString linkHost = joinLinkHost());
