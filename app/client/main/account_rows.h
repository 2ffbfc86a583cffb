#pragma once

#include "main/root_gate.h"
#include "models/account/auth_api.h"
#include "models/account/device_grants.h"

#include <functional>
#include <memory>
#include <optional>

class AccountHostsStore;
class AccountStore;
class AccountSyncDriver;
class Clock;
class DeviceSigninBackend;
class GoogleSignInAdapter;
class PairingCredentialStore;
class PeerOwnerSource;
class PreferencePairingCredentialStore;
class Preferences;
class RefreshTokenVault;
class SecureStore;
class WebSocketService;

/// What the account rows run on; an empty member takes the product's own (the account service over
/// HTTPS, the desktop host's vault, the kernel's socket tables, no browser).
struct AccountRowOptions
{
    AuthTransport transport;
    AuthGet get;
    std::function<std::unique_ptr<RefreshTokenVault>()> vault;
    /// The secure store of pairing secrets; without one the pairings are not kept.
    std::function<std::unique_ptr<SecureStore>()> pairingSecrets;
    std::shared_ptr<const PeerOwnerSource> peerOwners;
    /// Hands an address to the user's browser (the app shell's URL opener).
    std::function<bool(const QString &address)> openBrowser;
    QString accountApiBase;
};

/// The account's start-up objects: the Google adapter, the account store (its log binding and load
/// started), the account computers and the account sync.
class AccountRows
{
public:
    AccountRows(Clock &clock, Preferences &preferences, const QString &installClass, AccountRowOptions options);
    ~AccountRows();

    [[nodiscard]] AccountStore *store() const { return m_store.get(); }
    [[nodiscard]] AccountHostsStore *hosts() const { return m_hosts.get(); }
    /// This device's pairings with hosts; null without a secure store.
    [[nodiscard]] PreferencePairingCredentialStore *pairings() const { return m_storedPairings; }
    /// The secure store of pairing secrets and the guest Wi-Fi password; null without one.
    [[nodiscard]] SecureStore *secureStore() const { return m_pairingSecrets.get(); }
    [[nodiscard]] GoogleSignInAdapter *google() const { return m_google.get(); }
    /// The account service's device grants, for approving another computer's sign-in.
    [[nodiscard]] const DeviceGrantApi &deviceGrants() const { return *m_grants; }
    /// The engine's device sign-in over `link`, for the sign-in gate's phone section.
    [[nodiscard]] std::unique_ptr<DeviceSigninBackend> makeDeviceSignin(WebSocketService &link) const;
    /// The root gate's account neighbours over `link`.
    void fillNeighbours(RootGateNeighbours &neighbours, WebSocketService *link) const;

private:
    std::unique_ptr<RefreshTokenVault> m_vault;
    std::unique_ptr<SecureStore> m_pairingSecrets;
    std::unique_ptr<GoogleSignInAdapter> m_google;
    std::unique_ptr<PairingCredentialStore> m_pairings;
    PreferencePairingCredentialStore *m_storedPairings = nullptr;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<AccountHostsStore> m_hosts;
    std::unique_ptr<AccountSyncDriver> m_sync;
    std::shared_ptr<const PeerOwnerSource> m_owners;
    std::optional<DeviceGrantApi> m_grants;
};
