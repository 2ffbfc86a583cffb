#pragma once

#include "services/guest/service_browser.h"

#include <functional>
#include <memory>

struct AppStores;
class AccountStore;
class AlbumArtService;
class ArrivalStore;
class Clock;
class FirstContactRecorder;
class FirstContactTelemetry;
class GuestAccessStore;
class GuestSessionPhaseView;
class GuestWifiCredentials;
class GuestSessionStore;
class HostDiscoveryService;
class HostIdentity;
class HostScope;
class MdnsDiscoveryService;
class MixStore;
class PairedDevicesStore;
class PhoneSessionOwner;
class PreferencePairingCredentialStore;
class Preferences;
struct RootGateNeighbours;
class SecureStore;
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
    std::unique_ptr<PhoneSessionOwner> phoneSession;
    std::unique_ptr<HostDiscoveryService> joinDiscovery;
    std::unique_ptr<GuestSessionStore> guestSession;
    std::unique_ptr<GuestSessionPhaseView> guestPhase;
    std::unique_ptr<GuestWifiCredentials> wifi;

    /// Puts every store into `stores`.
    void provideTo(AppStores &stores) const;
    /// The root gate's reads of the arrival and the guest journey, and its guest steps.
    void fillNeighbours(RootGateNeighbours &neighbours) const;
};

/// What the guest journey runs on besides the link; every reference must outlive the rows.
struct GuestSessionNeighbours
{
    AccountStore &account;
    MixStore &mixStore;
    HostIdentity *hostIdentity = nullptr;
    AlbumArtService *albumArt = nullptr;
    /// Null where no secure store keeps pairings.
    PreferencePairingCredentialStore *pairings = nullptr;
    /// Where the pairing secrets and the guest Wi-Fi password are kept; may be null.
    SecureStore *secrets = nullptr;
    Preferences *preferences = nullptr;
    /// The end of a guest session for every host-scoped store.
    std::function<void()> resetHostScoped;
    /// The join's lookup on the local network; Avahi's when empty.
    ServiceBrowserFactory browsers;
};

/// Makes the guest journey on `link`, hands it the link's close and unregistered-refusal callbacks
/// and has it follow the account's changes.
void startGuestSession(GuestRows &rows, Clock &clock, WebSocketService &link, GuestSessionNeighbours neighbours);

/// Makes the rows on `link` and sets the link's re-browse hook; the arrival store's first steps go to
/// `firstContact` when given. `link` and `firstContact` must outlive them.
[[nodiscard]] std::unique_ptr<GuestRows> makeGuestRows(Clock &clock, Preferences &preferences, HostScope &hostScope,
                                                       WebSocketService &link,
                                                       FirstContactTelemetry *firstContact = nullptr);
