#pragma once

#include <memory>

struct AppStores;
class ArrivalStore;
class Clock;
class FirstContactRecorder;
class FirstContactTelemetry;
class GuestAccessStore;
class HostScope;
class MdnsDiscoveryService;
class PairedDevicesStore;
class Preferences;
class WebSocketService;

/// The host's guest-access and paired-devices stores, the arrival store (loaded here), and the LAN
/// browse the link asks when a handshake to a known host stalls.
struct GuestRows
{
    GuestRows();
    ~GuestRows();

    std::unique_ptr<FirstContactRecorder> firstContact;
    std::unique_ptr<MdnsDiscoveryService> discovery;
    std::unique_ptr<GuestAccessStore> guestAccess;
    std::unique_ptr<PairedDevicesStore> pairedDevices;
    std::unique_ptr<ArrivalStore> arrival;

    /// Puts every store into `stores`.
    void provideTo(AppStores &stores) const;
};

/// Makes the rows on `link` and sets the link's re-browse hook; the arrival store's first steps go to
/// `firstContact` when given. `link` and `firstContact` must outlive them.
[[nodiscard]] std::unique_ptr<GuestRows> makeGuestRows(Clock &clock, Preferences &preferences, HostScope &hostScope,
                                                       WebSocketService &link,
                                                       FirstContactTelemetry *firstContact = nullptr);
