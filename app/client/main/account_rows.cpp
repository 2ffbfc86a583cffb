/*
 * Creates the client's account objects in the order they depend on each other and wires them to
 * the rest of the app. The constructor takes each collaborator from the options or a default,
 * starts the account store's load and puts the hosts store and the sync driver on that same store.
 * `makeDeviceSignin` wraps an engine link for the device sign-in, and `fillNeighbours` fills in
 * callbacks over the account store. Those callbacks hold a plain pointer to the store, so they
 * must not run once this object is gone.
 */
#include "main/account_rows.h"

#include "common/peer_owner.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/secure_store.h"
#include "services/account/account_settings.h"
#include "services/account/channel_token_vault.h"
#include "services/account/engine_account_link.h"
#include "services/account/google_sign_in.h"
#include "services/account/http_auth_transport.h"
#include "services/engine_link/websocket_service.h"
#include "state/account/account_hosts_store.h"
#include "state/account/account_store.h"
#include "state/account/engine_device_signin.h"
#include "state/guest/pairing_credential_store.h"

namespace {

/// No pairings are kept where no secure store holds their secrets.
class NoPairingCredentials final : public PairingCredentialStore
{
public:
    QCoro::Task<> clear() override { co_return; }
};

} // namespace

AccountRows::AccountRows(Clock &clock, Preferences &preferences, const QString &installClass, AccountRowOptions options)
    : m_owners(options.peerOwners ? options.peerOwners : std::make_shared<SockDiagOwner>())
{
    const QString base = options.accountApiBase.isEmpty() ? accountApiBase() : options.accountApiBase;
    // One base address and one transport serve the Google adapter, the grants and the store's
    // `AuthApi`, so an override in the options reaches all three.
    const AuthTransport transport = options.transport ? options.transport : httpAuthTransport(clock);
    // 28. The Google sign-in adapter.
    m_google = std::make_unique<DesktopLoopbackGoogleSignInAdapter>(
        DesktopLoopbackGoogleSignInAdapter::Settings{googleDesktopClientId(), base, googleAuthorizationEndpoint()},
        transport, options.get ? options.get : httpAuthGet(clock), options.openBrowser, clock);
    // 29. The account store, the log bound to its user id, then its load.
    m_vault = options.vault ? options.vault() : defaultRefreshTokenVault();
    m_pairingSecrets = options.pairingSecrets ? options.pairingSecrets() : nullptr;
    if (m_pairingSecrets) {
        auto stored = std::make_unique<PreferencePairingCredentialStore>(preferences, *m_pairingSecrets);
        // Kept before ownership moves to `m_pairings`, which is also assigned a different class
        // below. The plain pointer is valid only while `m_pairings` holds this object.
        m_storedPairings = stored.get();
        m_pairings = std::move(stored);
    } else {
        m_pairings = std::make_unique<NoPairingCredentials>();
    }
    m_grants.emplace(base, transport);
    // Dereferences `m_vault` and `m_google` and takes the pairing store's pointer, so all three
    // have to be set by now.
    m_store = std::make_unique<AccountStore>(AccountStore::Collaborators{
        preferences, AuthApi(base, transport), *m_vault, *m_google, m_pairings.get(), installClass});
    AccountStore *store = m_store.get();
    // The log is given the `changed` signal before the load starts; the other way round, a change
    // raised early in the load could pass unseen.
    AppLog::bindAccountSource(store, &AccountStore::changed, [store] { return store->userId(); });
    fireAndForget(store->load(), QStringLiteral("account load"));
    // 30, 31.
    m_hosts = std::make_unique<AccountHostsStore>(*store);
    m_sync = std::make_unique<AccountSyncDriver>(*store);
}

AccountRows::~AccountRows() = default;

std::unique_ptr<DeviceSigninBackend> AccountRows::makeDeviceSignin(WebSocketService &link) const
{
    // The callbacks may run after the link is destroyed. The QPointer is null by then, and they
    // throw a transport error instead of using a dead object.
    QPointer<WebSocketService> guarded(&link);
    std::shared_ptr<const PeerOwnerSource> owners = m_owners;
    return std::make_unique<EngineDeviceSignin>(
        [guarded](json::object fields) -> QCoro::Task<json::object> {
            if (!guarded)
                throw HostSessionError(QStringLiteral("transport"), QStringLiteral("the link is gone"));
            // `guarded` lives in the lambda object, not in the coroutine's frame, so it is used
            // only before the co_await.
            auto request = guarded->requestAccountBeginDeviceSignin(std::move(fields));
            co_return co_await std::move(request);
        },
        [guarded, owners] {
            if (!guarded)
                throw HostSessionError(QStringLiteral("transport"), QStringLiteral("the link is gone"));
            return makeEngineHostSession(*guarded, owners);
        });
}

void AccountRows::fillNeighbours(RootGateNeighbours &neighbours, WebSocketService *link) const
{
    AccountStore *store = m_store.get();
    // Reads the store at each call, so the caller gets the state of that moment and not the one at
    // wiring time.
    neighbours.account = [store]() -> std::optional<AccountFacts> {
        return AccountFacts{store->status(), store->settingsUnreadable(), store->needsFirstRunChoice(),
                            store->hostSession() != nullptr};
    };
    // Without a link `bindAccountToHost` keeps whatever it held before. The callback stores the
    // plain `link` pointer, so the link has to outlive it, and `canBind` is passed on twice, so it
    // must not be moved into either call.
    if (link) {
        std::shared_ptr<const PeerOwnerSource> owners = m_owners;
        neighbours.bindAccountToHost = [store, link, owners](std::function<bool()> canBind) {
            return store->bindHost(makeEngineHostSession(*link, owners, canBind), canBind);
        };
    }
    neighbours.unbindAccount = [store] { store->unbindHost(); };
    neighbours.continueAsGuest = [store] { return store->continueAsGuest(); };
    neighbours.consumeHostNotice = [store] { return store->consumeHostNotice(); };
}
