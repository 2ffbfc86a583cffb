/*
 * Builds the guest-related stores and connects them to the engine link, the account and the root
 * gate through callbacks. makeGuestRows comes first and makes the host's side, the arrival store
 * and the re-browse hook; startGuestSession then adds the guest journey to the same rows.
 * provideTo and fillNeighbours take what exists when they are called, so they must follow
 * startGuestSession if the guest session is to be included. The stores reach the link through
 * captured references, so the link has to outlive the rows.
 */
#include "main/guest_rows.h"

#include "kit/log/app_log.h"
#include "main/app_stores.h"
#include "main/root_gate.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "services/guest/avahi_browser.h"
#include "services/guest/guest_session_store.h"
#include "services/guest/host_discovery.h"
#include "services/guest/phone_session_owner.h"
#include "services/host/host_address.h"
#include "services/identity/host_identity.h"
#include "services/library/album_art_service.h"
#include "state/account/account_store.h"
#include "state/guest/arrival_store.h"
#include "state/guest/guest_access_store.h"
#include "state/guest/guest_wifi_credentials.h"
#include "state/guest/paired_devices_store.h"
#include "state/mix/mix_store.h"

#include <QPointer>

#include <exception>

namespace {

// Passes the arrival store's first-contact steps on to the telemetry, translating its role type on
// the way. It holds a reference, so the telemetry must outlive it.
class TelemetryFirstContact final : public FirstContactRecorder
{
public:
    explicit TelemetryFirstContact(FirstContactTelemetry &telemetry)
        : m_telemetry(telemetry)
    {}

    void record(FirstContactStage stage, std::optional<ArrivalRole> role) override
    {
        // A missing role stays missing; it is not turned into Waiting, which is a role of its own.
        m_telemetry.record(stage, role ? std::optional(roleOf(*role)) : std::nullopt);
    }

private:
    static FirstContactRole roleOf(ArrivalRole role)
    {
        switch (role) {
        case ArrivalRole::Host:
            return FirstContactRole::Host;
        case ArrivalRole::Join:
            return FirstContactRole::Join;
        case ArrivalRole::Remote:
            return FirstContactRole::Remote;
        case ArrivalRole::Waiting:
            // Leaves the switch for the shared return below, which also answers a value outside
            // the enumerators. Without a default label, a compiler can still warn when a new role
            // is not handled.
            break;
        }
        return FirstContactRole::Waiting;
    }

    FirstContactTelemetry &m_telemetry;
};

} // namespace

// Defined here because the header only forward-declares the stores, and unique_ptr needs their
// full types to destroy them.
GuestRows::GuestRows() = default;
GuestRows::~GuestRows() = default;

// Lends plain pointers while the rows keep ownership, so `stores` must not be used after the rows
// are gone. A row that has not been made yet overwrites its slot with null, as guestSession does
// before startGuestSession.
void GuestRows::provideTo(AppStores &stores) const
{
    stores.guestAccess = guestAccess.get();
    stores.pairedDevices = pairedDevices.get();
    stores.arrival = arrival.get();
    stores.guestSession = guestSession.get();
    stores.guestPhase = guestPhase.get();
    stores.phoneSession = phoneSession.get();
    stores.joinDiscovery = joinDiscovery.get();
    stores.guestWifi = wifi.get();
}

void GuestRows::fillNeighbours(RootGateNeighbours &neighbours) const
{
    // The callbacks below may outlive the stores. A QPointer turns null when its object is
    // destroyed, so each callback tests it again at the time of the call.
    QPointer<ArrivalStore> arrivalStore(arrival.get());
    QPointer<GuestSessionStore> session(guestSession.get());
    if (arrivalStore) {
        neighbours.arrival = [arrivalStore]() -> std::optional<ArrivalFacts> {
            if (!arrivalStore)
                return std::nullopt;
            return ArrivalFacts{arrivalStore->loaded(), arrivalStore->resolved(), arrivalStore->role(),
                                arrivalStore->pendingApproval().has_value()};
        };
        neighbours.markArrivalResolved = [arrivalStore] {
            if (arrivalStore)
                arrivalStore->markResolved();
        };
        neighbours.chooseArrival = [arrivalStore](ArrivalRole role) {
            if (arrivalStore)
                arrivalStore->choose(role);
        };
    }
    // Set even when both stores are absent, in which case it connects nothing. The receiver is the
    // connection's context, so destroying it ends the subscriptions.
    neighbours.watchStores = [arrivalStore, session](QObject *receiver, std::function<void()> onChange) {
        if (arrivalStore)
            QObject::connect(arrivalStore, &ArrivalStore::changed, receiver, onChange);
        if (session)
            QObject::connect(session, &GuestSessionStore::changed, receiver, onChange);
    };
    // Without a session the guest callbacks below keep whatever `neighbours` held before, so a
    // caller can tell by an unset callback that there is no guest journey.
    if (!session)
        return;
    neighbours.guest = [session]() -> std::optional<GuestPhase> {
        if (!session)
            return std::nullopt;
        switch (session->phase()) {
        case GuestJoinPhase::Idle:
            return GuestPhase::Idle;
        case GuestJoinPhase::Joined:
            return GuestPhase::Joined;
        // The gate knows three phases, so every phase of the store other than Idle and Joined is
        // reported as Joining.
        default:
            return GuestPhase::Joining;
        }
    };
    neighbours.consumePairedNotice = [session]() -> std::optional<QString> {
        return session ? session->consumePairedNotice() : std::nullopt;
    };
    neighbours.guestSocketConnected = [session]() -> QCoro::Task<> {
        if (session)
            co_await session->handleSocketConnected();
    };
    // Replaces an earlier hook instead of adding to it.
    neighbours.setAfterReregistration = [session](std::function<QCoro::Task<>()> hook) {
        if (session)
            session->postJoinHook = std::move(hook);
    };
    neighbours.beginGuestJoin = [session] {
        if (session)
            session->beginJoin();
    };
    neighbours.submitJoinLink = [session](QString link) -> QCoro::Task<> {
        if (session)
            co_await session->submitCode(std::move(link));
    };
    neighbours.joinDirect = [session](QString host, int port, QString secret) -> QCoro::Task<> {
        // The order of arguments changes here: the gate passes host, port, secret and the store
        // takes host, secret, port.
        if (session)
            co_await session->joinDirect(host, secret, port);
    };
}

// Makes the phone session and the discovery first, because the calls given to the session store
// hold plain pointers to them. GuestRows declares both before guestSession, so the session store
// is destroyed before what it points to; keep that order when adding members.
void startGuestSession(GuestRows &rows, Clock &clock, WebSocketService &link, GuestSessionNeighbours neighbours)
{
    rows.phoneSession = std::make_unique<PhoneSessionOwner>();
    rows.joinDiscovery = std::make_unique<HostDiscoveryService>(
        neighbours.browsers ? std::move(neighbours.browsers) : AvahiBrowser::factory(), clock);
    AccountStore &account = neighbours.account;
    MixStore &mix = neighbours.mixStore;
    GuestSessionCalls calls;
    calls.registerGuest = [&link](RegisterGuestRequest request) { return link.registerGuest(std::move(request)); };
    calls.getPairChallenge = [&link](QString pairingId) { return link.getPairChallenge(std::move(pairingId)); };
    calls.getMediaToken = [&link] { return link.getMediaToken(); };
    calls.dial = [&link](const QString &host, int port) {
        const HostAddressResult parsed = parseHostAddress(host + u':' + QString::number(port));
        // If "host:port" does not parse, the parts are used as they came, with the host in lower
        // case: "Studio" and 7000 dial HostAddress{"studio", 7000, false}.
        link.connectVia(parsed.address ? *parsed.address : HostAddress{host.toLower(), port, false});
    };
    calls.disconnect = [&link] { link.disconnect(); };
    calls.setGuestSession = [&link](bool guest) { link.setGuestSession(guest); };
    calls.findHost = [discovery = rows.joinDiscovery.get()](QString installId, std::chrono::milliseconds window) {
        return discovery->findByInstallId(std::move(installId), window);
    };
    calls.identity = [&account] {
        GuestIdentity identity;
        // The guid is filled in only while nobody is signed in; a signed-in account is identified
        // by accountSub alone.
        if (account.status() != AccountStatus::SignedIn)
            identity.guid = account.guid();
        identity.accountSub = account.userId();
        return identity;
    };
    calls.hostProof = [&account](QString installId, std::optional<QString> pubkey) {
        return account.lanHostProof(std::move(installId), std::move(pubkey));
    };
    calls.setConnectionClass = [&mix](ConnectionClass connectionClass) { mix.setConnectionClass(connectionClass); };
    calls.resetEventState = [&mix] { mix.resetEventState(); };
    calls.resetHostScoped = std::move(neighbours.resetHostScoped);
    // The pointer is copied out of `neighbours`, which ends with this function. Null turns the
    // call into a no-op; otherwise the object must outlive the session.
    calls.noteJoining = [identity = neighbours.hostIdentity](const QString &address,
                                                             const std::optional<QString> &installId) {
        if (identity)
            identity->noteJoining(address, installId);
    };
    calls.configureAlbumArt = [art = neighbours.albumArt](const QString &host) {
        if (art)
            art->configure(host);
    };
    calls.pairings = neighbours.pairings;
    calls.phoneSession = rows.phoneSession.get();
    // Moves the calls into the store, so every field has to be set above this line.
    rows.guestSession = std::make_unique<GuestSessionStore>(clock, std::move(calls));
    rows.guestPhase = std::make_unique<GuestSessionPhaseView>(*rows.guestSession);

    // Without preferences, `wifi` stays null and provideTo passes that on.
    if (neighbours.preferences)
        rows.wifi = std::make_unique<GuestWifiCredentials>(*neighbours.preferences, neighbours.secrets);

    GuestSessionStore *session = rows.guestSession.get();
    // These two hooks hold an unguarded pointer, so the rows must live for as long as the link can
    // call them. Assigning them replaces earlier handlers.
    link.hooks.connection.onSocketClosed = [session](std::optional<int> code, const QString &reason) {
        session->handleSocketClosed(code, reason);
    };
    link.hooks.requests.onUnregisteredRefusal = [session] { return session->handleUnregisteredRefusal(); };
    QObject::connect(&account, &AccountStore::changed, session, [session] {
        // The session is a parameter of the inner coroutine, not a capture: parameters are copied
        // into the coroutine frame, whereas captures would vanish with the temporary lambda at the
        // first suspension.
        fireAndForget(
            [](GuestSessionStore *s) -> QCoro::Task<> { co_await s->handleAccountIdentityChanged(); }(session),
            QStringLiteral("guest session account change"));
    });
}

std::unique_ptr<GuestRows> makeGuestRows(Clock &clock, Preferences &preferences, HostScope &hostScope,
                                         WebSocketService &link, FirstContactTelemetry *firstContact)
{
    auto rows = std::make_unique<GuestRows>();
    const auto causeOf = [](const std::exception_ptr &failure, bool connected) {
        return causeOfFailure(failure, connected);
    };
    const auto isConnected = [&link] { return link.isConnected(); };
    rows->guestAccess = std::make_unique<GuestAccessStore>(
        hostScope, GuestAccessCalls{[&link](json::object request) { return link.sendRequest(std::move(request)); },
                                    isConnected, causeOf});
    rows->pairedDevices = std::make_unique<PairedDevicesStore>(
        hostScope, PairedDevicesCalls{[&link] { return link.getPairedDevices(); },
                                      [&link] { return link.revokePairings(); }, isConnected, causeOf});
    // Made before the arrival store, which takes a plain pointer to it, and declared before it in
    // GuestRows so that it is destroyed later. Without telemetry the arrival store gets null.
    if (firstContact)
        rows->firstContact = std::make_unique<TelemetryFirstContact>(*firstContact);
    rows->arrival = std::make_unique<ArrivalStore>(preferences, clock, rows->firstContact.get());
    // A failed load is logged and start-up goes on with the arrival store still in the rows.
    // Letting the exception out would lose all the rows over one unreadable state.
    try {
        rows->arrival->load();
    } catch (const std::exception &e) {
        AppLog::w(QStringLiteral("arrival"), QStringLiteral("Could not restore arrival state."),
                  QString::fromUtf8(e.what()));
    }
    // 9. When a handshake to a known host stalls, the LAN says where that install is now.
    rows->discovery = std::make_unique<MdnsDiscoveryService>(AvahiBrowser::factory(), clock);
    // The hook keeps a plain pointer to the discovery owned by the rows, so they must stay alive
    // while the link can call it.
    link.hooks.rediscovery.rediscoverHostAddress = [discovery = rows->discovery.get()](const QString &installId) {
        return discoverSupersedingHostAddress(*discovery, installId);
    };
    return rows;
}
