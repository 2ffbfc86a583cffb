/*
 * Takes this device from a join link or address to a registered session with a host. A start finds
 * or takes the host, settles which credential it can show, dials and then waits on a one-shot.
 * After the handshake `handleSocketConnected` registers, first with a stored pairing and then with
 * the join secret, and wakes that waiter. Each start takes a new journey number, which resumed
 * coroutines compare with the one they captured to learn whether they may still act on the shared
 * state. Outcomes are read from the phase and failure members, not from the tasks.
 */
#include "services/guest/guest_session_store.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/one_shot.h"
#include "models/account/auth_api.h"
#include "models/guest/join_link.h"
#include "services/engine_link/link_failures.h"
#include "services/guest/phone_session_owner.h"
#include "services/host/host_address.h"
#include "state/guest/pairing_credential_store.h"

#include <QPointer>

#include <utility>

namespace {

const QString kGuestSessionStoreTag = QStringLiteral("guest");
const QString kPairingTag = QStringLiteral("pairing");

// Text of nothing but whitespace becomes no text, so a failure field holds either something to
// show or nothing: "  " gives nullopt and " x " gives "x".
std::optional<QString> trimmedOrNone(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Maps the host's refusal code to a failure. `bad_join_secret` and `not_registered` share one
// failure, and a code that is empty or not in the table falls back to that same `BadSecret`.
GuestJoinFailure failureForRefusal(const QString &code)
{
    static const std::pair<const char *, GuestJoinFailure> kTable[] = {
        {"guests_not_allowed", GuestJoinFailure::GuestsOff},
        {"bad_join_secret", GuestJoinFailure::BadSecret},
        {"not_registered", GuestJoinFailure::BadSecret},
        {"account_mismatch", GuestJoinFailure::AccountMismatch},
        {"host_not_signed_in", GuestJoinFailure::HostNotSignedIn},
        {"bad_host_proof", GuestJoinFailure::HostProofRejected},
        {"host_cannot_verify", GuestJoinFailure::HostCannotVerify},
        {"pairing_key_mismatch", GuestJoinFailure::PairingKeyMismatch},
        {"update_required", GuestJoinFailure::UpdateRequired},
    };
    for (const auto &[wire, failure] : kTable) {
        if (code == QLatin1String(wire))
            return failure;
    }
    return GuestJoinFailure::BadSecret;
}

} // namespace

// The switch has no default, so a compiler with switch warnings on can point out a phase that
// lacks a name. A value outside the enum gives a null string.
QString guestJoinPhaseName(GuestJoinPhase phase)
{
    switch (phase) {
    case GuestJoinPhase::Idle:
        return QStringLiteral("idle");
    case GuestJoinPhase::Entry:
        return QStringLiteral("entry");
    case GuestJoinPhase::Discovering:
        return QStringLiteral("discovering");
    case GuestJoinPhase::Connecting:
        return QStringLiteral("connecting");
    case GuestJoinPhase::Pairing:
        return QStringLiteral("pairing");
    case GuestJoinPhase::Registering:
        return QStringLiteral("registering");
    case GuestJoinPhase::Joined:
        return QStringLiteral("joined");
    case GuestJoinPhase::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString guestJoinFailureName(GuestJoinFailure failure)
{
    // Indexed by the numeric value of the enum, so the order must match its declaration. A new
    // failure needs its name at the same position, or the lookup returns a neighbour's name or
    // reads past the end.
    static const char *const kNames[] = {
        "badCode",           "hostNotFound",     "guestsOff",           "accountRemoved",       "accountSwitched",
        "badSecret",         "network",          "badHostAddress",      "accountMismatch",      "hostNotSignedIn",
        "hostProofRejected", "hostCannotVerify", "needsInternetToPair", "hostProofUnavailable", "pairingKeyMismatch",
        "noIdentity",        "pairingForgotten", "updateRequired"};
    return QString::fromLatin1(kNames[static_cast<int>(failure)]);
}

// Failures of the account or pairing claim, as opposed to failures of the join itself.
// `canJoinAsGuest` offers the plain join only for these, and `handleSocketConnected` presents
// nothing while one of them stands.
bool isHostRemoteFailure(GuestJoinFailure failure)
{
    switch (failure) {
    case GuestJoinFailure::AccountMismatch:
    case GuestJoinFailure::HostNotSignedIn:
    case GuestJoinFailure::HostProofRejected:
    case GuestJoinFailure::HostCannotVerify:
    case GuestJoinFailure::NeedsInternetToPair:
    case GuestJoinFailure::HostProofUnavailable:
    case GuestJoinFailure::PairingKeyMismatch:
        return true;
    default:
        return false;
    }
}

GuestSessionPhaseView::GuestSessionPhaseView(GuestSessionStore &store, QObject *parent)
    : GuestSessionPhaseSource(parent)
    , m_store(store)
{
    // Signal to signal: the view emits its own `changed` whenever the store does, and the
    // connection ends with whichever of the two goes first.
    connect(&store, &GuestSessionStore::changed, this, &GuestSessionPhaseSource::changed);
}

GuestSessionStore::GuestSessionStore(Clock &clock, GuestSessionCalls calls, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_calls(std::move(calls))
{}

// Both timers go while the other members still exist, whatever order the members are declared in.
GuestSessionStore::~GuestSessionStore()
{
    m_dialWindow.reset();
    m_renewalTimer.reset();
}

// True while a dial's waiter is still unsettled. `onPresentError` uses it to tell a join in
// progress, which must be ended, from a re-registration on a session that already stands.
bool GuestSessionStore::dialPending() const
{
    return m_joinCompletion && !m_joinCompletion->isSettled();
}

void GuestSessionStore::mayTakeTheSession() const
{
    // Its answer does not stop a journey; asking keeps this build on the computer side.
    if (m_calls.phoneSession)
        (void)m_calls.phoneSession->mayTakeTheSession();
}

// ---------------------------------------------------------------- the journey's small steps

void GuestSessionStore::endJourney()
{
    // This is how running coroutines are called off: they captured the old number, and `journeyIs`
    // turns them away when they resume.
    ++m_journey;
    m_reregisteringAfterRemoval = false;
}

// Records and shows a failure, and nothing more: the socket stays open, the journey keeps its
// number and a waiting dial is not woken. Callers that need any of that do it themselves. Only
// `diagnostic` reaches the log; `detail` is kept in its member.
void GuestSessionStore::fail(GuestJoinFailure failure, const std::optional<QString> &detail,
                             const std::optional<QString> &diagnostic)
{
    m_failure = failure;
    m_failureDetail = trimmedOrNone(detail);
    m_diagnostic = trimmedOrNone(diagnostic);
    if (m_diagnostic)
        AppLog::w(kGuestSessionStoreTag, QStringLiteral("join failed: ") + guestJoinFailureName(failure), *m_diagnostic);
    m_phase = GuestJoinPhase::Failed;
    notify();
}

// The guest flag that `dial` raised goes down first, so anything that runs during the disconnect
// already finds it cleared.
void GuestSessionStore::dropSocket()
{
    m_calls.setGuestSession(false);
    m_calls.disconnect();
}

// The number moves first, so answers still in flight belong to the past, and `m_endedJourney` then
// records the new number. If journey 7 ends here, both hold 8, and a handshake that lands
// afterwards registers nothing until another start makes it 9. The waiter is woken last, with the
// failure already in place.
void GuestSessionStore::endJourneyWith(GuestJoinFailure failure, const std::optional<QString> &diagnostic)
{
    endJourney();
    m_endedJourney = m_journey;
    dropSocket();
    fail(failure, std::nullopt, diagnostic);
    completeJoin();
}

void GuestSessionStore::completeJoin()
{
    m_dialWindow.reset();
    // The member is emptied before the one-shot settles, so code resumed by it sees no pending
    // dial and may start a new one. A second call finds null and does nothing.
    if (auto completion = std::exchange(m_joinCompletion, nullptr))
        completion->settle(true);
}

void GuestSessionStore::abandonPendingDial()
{
    // A new start while a dial is out: that dial is over, its socket and its window go with it.
    if (!dialPending())
        return;
    dropSocket();
    completeJoin();
}

// Clears what a journey learned or chose about accounts and pairings. It has to run before
// `prepareHostProof`, which reads `m_plainGuest` and fills the proof and the key pair.
// `joinAsGuest` does not call it, because the choice it sets must last through its dial.
void GuestSessionStore::resetHostRemoteState()
{
    m_hostProof.reset();
    m_pairingKeyPair.reset();
    m_plainGuest = false;
    m_recheckOnReconnect = false;
    m_pairedNotice.reset();
    m_hostMatch.reset();
    m_presentedAccount.reset();
    m_alphaHostGrant = false;
    m_connectionClass.reset();
    m_mediaToken.reset();
    m_mediaTokenLifetime.reset();
    m_renewalTimer.reset();
}

void GuestSessionStore::resetSessionScopedState()
{
    m_calls.resetEventState();
    m_calls.resetHostScoped();
}

// The common end of `leave` and `leaveParty`, which differ only in the phase they leave behind.
// With the payload gone, a handshake that still lands returns at once from
// `handleSocketConnected`. Observers are notified last, when all of the state has been cleared.
void GuestSessionStore::tearDown(GuestJoinPhase phase)
{
    endJourney();
    completeJoin();
    m_lastReregistrationAt.reset();
    m_payload.reset();
    m_joinHost.reset();
    clearFailure();
    resetHostRemoteState();
    m_phase = phase;
    dropSocket();
    // Replaces the host address that `dial` handed over.
    m_calls.configureAlbumArt(QString());
    resetSessionScopedState();
    notify();
}

// ---------------------------------------------------------------- operations

void GuestSessionStore::failHostProof(const std::exception_ptr &error, const QString &tag, const QString &offline,
                                      const QString &refused, const QString &unexpected)
{
    // Rethrowing the stored exception lets it be sorted by type here, after the caller's own catch
    // block has ended. Only an `AuthApiError` with the code "network" becomes
    // `NeedsInternetToPair`; any other error becomes `HostProofUnavailable` with its text as the
    // diagnostic. Both count as host-remote failures, so the plain guest join can be offered.
    try {
        std::rethrow_exception(error);
    } catch (const AuthApiError &e) {
        if (e.code() == QLatin1String("network")) {
            AppLog::w(tag, offline);
            fail(GuestJoinFailure::NeedsInternetToPair);
        } else {
            AppLog::w(tag, refused, e.text());
            fail(GuestJoinFailure::HostProofUnavailable, std::nullopt, authErrorMessage(e));
        }
    } catch (...) {
        AppLog::e(tag, unexpected, FatalHandler::describe(error));
        fail(GuestJoinFailure::HostProofUnavailable, std::nullopt, FatalHandler::describe(error));
    }
}

void GuestSessionStore::clearFailure()
{
    m_failure.reset();
    m_failureDetail.reset();
    m_diagnostic.reset();
}

// Ends a pending dial and the running journey, but sets no phase and notifies nobody: the caller
// does so once its own fields are ready.
void GuestSessionStore::leaveForEntry()
{
    mayTakeTheSession();
    abandonPendingDial();
    endJourney();
    clearFailure();
}

// Opens the entry screen and keeps the last payload and host; `retry` is the one that forgets
// them.
void GuestSessionStore::beginJoin()
{
    if (m_phase == GuestJoinPhase::Joined)
        return;
    leaveForEntry();
    m_phase = GuestJoinPhase::Entry;
    notify();
}

// Starts from nothing: the payload, the host and an earlier choice to join as a plain guest are
// dropped, so the next start must bring its own.
void GuestSessionStore::retry()
{
    if (m_phase == GuestJoinPhase::Joined)
        return;
    leaveForEntry();
    m_payload.reset();
    m_joinHost.reset();
    resetHostRemoteState();
    m_phase = GuestJoinPhase::Entry;
    notify();
}

QCoro::Task<> GuestSessionStore::submitCode(QString link)
{
    // A joined session is left on purpose, never by pasting another link.
    if (m_phase == GuestJoinPhase::Joined)
        co_return;
    // The store may be destroyed while this coroutine is suspended. `self` turns null then, and
    // has to be tested after an await before any member is used.
    QPointer self(this);
    mayTakeTheSession();
    const JoinPayloadResult parsed = parseJoinPayload(link);
    if (const auto *bad = std::get_if<JoinPayloadFailure>(&parsed)) {
        fail(GuestJoinFailure::BadCode, joinPayloadErrorDetail(bad->error));
        co_return;
    }
    if (!m_calls.identity().isPresentable()) {
        AppLog::e(kGuestSessionStoreTag, QStringLiteral("join attempted with no identity"));
        fail(GuestJoinFailure::NoIdentity);
        co_return;
    }
    endJourney();
    // Taken after `endJourney`, so this is the number of the new attempt and not of the one just
    // ended.
    const std::int64_t journey = m_journey;
    const JoinPayload payload = std::get<JoinPayloadOk>(parsed).payload;
    m_payload = payload;
    m_joinHost.reset();
    clearFailure();
    resetHostRemoteState();
    m_phase = GuestJoinPhase::Discovering;
    notify();

    std::optional<DiscoveredJoinHost> host;
    std::optional<QString> lookupError;
    // An error is kept as text and judged after the journey check below, so a search that was
    // overtaken cannot put its failure on a newer attempt's screen.
    try {
        auto lookup = m_calls.findHost(payload.hostInstallId, kJoinLookupWindow);
        host = co_await std::move(lookup);
    } catch (...) {
        lookupError = FatalHandler::describe(std::current_exception());
    }
    // The phase test catches what the number misses: submitting an unreadable link during the
    // search sets `Failed` without a new journey number, and this search must not go on to dial
    // then.
    if (!self || !journeyIs(journey) || m_phase != GuestJoinPhase::Discovering)
        co_return;
    if (lookupError) {
        fail(GuestJoinFailure::Network, std::nullopt, lookupError);
        co_return;
    }
    if (!host) {
        fail(GuestJoinFailure::HostNotFound);
        co_return;
    }
    m_joinHost = host;
    auto proof = prepareHostProof(payload.hostInstallId, journey);
    // False means that `prepareHostProof` has already stated the failure or found the journey
    // over, so there is nothing to add here.
    const bool dialNow = co_await std::move(proof);
    if (!self || !dialNow || !journeyIs(journey))
        co_return;
    auto dialing = dial(*host);
    co_await std::move(dialing);
}

// Checks the link as `submitCode` does, but a typed address takes the place of the search. The
// journey itself begins in `joinDirect`.
QCoro::Task<> GuestSessionStore::submitCodeAtAddress(QString link, QString address)
{
    if (m_phase == GuestJoinPhase::Joined)
        co_return;
    mayTakeTheSession();
    const JoinPayloadResult parsed = parseJoinPayload(link);
    if (const auto *bad = std::get_if<JoinPayloadFailure>(&parsed)) {
        fail(GuestJoinFailure::BadCode, joinPayloadErrorDetail(bad->error));
        co_return;
    }
    const HostAddressResult target = parseHostAddress(address);
    if (!target.address) {
        fail(GuestJoinFailure::BadHostAddress, target.error);
        co_return;
    }
    // An IPv6 address that parses is still turned away before any journey starts, with a text that
    // shows the accepted form.
    if (target.address->isIpv6) {
        fail(GuestJoinFailure::BadHostAddress,
             QStringLiteral("That kind of address doesn't work here. Use one like 192.168.1.5:6789."));
        co_return;
    }
    const JoinPayload payload = std::get<JoinPayloadOk>(parsed).payload;
    m_payload = payload;
    AppLog::i(kGuestSessionStoreTag, QStringLiteral("joining at a TYPED host address — no mDNS browse (the host is reachable but not "
                                   "discoverable from this device: a different subnet, or multicast is blocked on "
                                   "this network)"));
    auto join = joinDirect(target.address->host, payload.joinSecret, target.address->port, payload.hostInstallId);
    co_await std::move(join);
}

// Joins at a known address, so the phase goes to `Connecting` without `Discovering`. An empty
// `joinSecret` makes this a pairing-only join: `present` then relies on the stored pairing and has
// no first contact to fall back on.
QCoro::Task<> GuestSessionStore::joinDirect(QString host, QString joinSecret, int port, QString hostInstallId)
{
    if (m_phase == GuestJoinPhase::Joined)
        co_return;
    QPointer self(this);
    mayTakeTheSession();
    if (!m_calls.identity().isPresentable()) {
        AppLog::e(kGuestSessionStoreTag, QStringLiteral("direct join attempted with no identity"));
        fail(GuestJoinFailure::NoIdentity);
        co_return;
    }
    endJourney();
    const std::int64_t journey = m_journey;
    m_payload = JoinPayload{joinSecret, hostInstallId};
    // Shaped like a search result, so that `dial`, `rejoin` and `joinAsGuest` treat found and
    // given hosts alike.
    const DiscoveredJoinHost target{hostInstallId, host, port, QStringLiteral("direct-join"), std::nullopt};
    m_joinHost = target;
    clearFailure();
    resetHostRemoteState();
    auto proof = prepareHostProof(hostInstallId, journey);
    const bool dialNow = co_await std::move(proof);
    if (!self || !dialNow || !journeyIs(journey))
        co_return;
    auto dialing = dial(target);
    co_await std::move(dialing);
}

// Open only after a failure of `AccountSwitched`, while the payload and host of that session are
// still held.
QCoro::Task<> GuestSessionStore::rejoin()
{
    if (m_phase != GuestJoinPhase::Failed || m_failure != GuestJoinFailure::AccountSwitched || !m_payload
        || !m_joinHost)
        co_return;
    QPointer self(this);
    mayTakeTheSession();
    if (!m_calls.identity().isPresentable()) {
        AppLog::e(kGuestSessionStoreTag, QStringLiteral("rejoin attempted with no identity"));
        fail(GuestJoinFailure::NoIdentity);
        co_return;
    }
    endJourney();
    const std::int64_t journey = m_journey;
    // Copies, since another start during the awaits below may replace or clear both members.
    const QString installId = m_payload->hostInstallId;
    const DiscoveredJoinHost target = *m_joinHost;
    clearFailure();
    // Drops the key pair and the proof made under the earlier account; `prepareHostProof` makes
    // new ones for the current identity.
    resetHostRemoteState();
    m_phase = GuestJoinPhase::Connecting;
    notify();
    AppLog::i(kGuestSessionStoreTag, QStringLiteral("REJOIN: the user rejoined the same host after switching accounts, as a new "
                                   "journey under the account this device carries now"));
    auto proof = prepareHostProof(installId, journey);
    const bool dialNow = co_await std::move(proof);
    if (!self || !dialNow || !journeyIs(journey))
        co_return;
    auto dialing = dial(target);
    co_await std::move(dialing);
}

// The join secret is required because a plain registration shows no pairing or proof, which rules
// out a pairing-only join. Once the choice is made, `m_plainGuest` bars a second offer until
// `resetHostRemoteState` clears it.
bool GuestSessionStore::canJoinAsGuest() const
{
    return m_phase == GuestJoinPhase::Failed && m_failure && isHostRemoteFailure(*m_failure) && !m_plainGuest
           && m_payload && !m_payload->joinSecret.isEmpty() && m_joinHost;
}

QCoro::Task<> GuestSessionStore::joinAsGuest()
{
    if (!canJoinAsGuest())
        co_return;
    mayTakeTheSession();
    endJourney();
    // Read before `clearFailure` empties it.
    const GuestJoinFailure failure = *m_failure;
    // Set for four of the seven host-remote failures. `AccountMismatch`, `HostProofRejected` and
    // `PairingKeyMismatch` leave it false.
    m_recheckOnReconnect = failure == GuestJoinFailure::NeedsInternetToPair
                           || failure == GuestJoinFailure::HostCannotVerify
                           || failure == GuestJoinFailure::HostProofUnavailable
                           || failure == GuestJoinFailure::HostNotSignedIn;
    // From here on `present` skips the stored pairing and `presentFirstContact` leaves out the
    // proof and the key. That is why this path dials directly, without `prepareHostProof`.
    m_plainGuest = true;
    m_hostProof.reset();
    clearFailure();
    AppLog::i(kGuestSessionStoreTag, QStringLiteral("JOIN AS GUEST: the host-remote claim was refused and the user chose to join as an "
                                   "ordinary guest — a second registration, with no account proof and no pairing "
                                   "claim"));
    auto dialing = dial(*m_joinHost);
    co_await std::move(dialing);
}

void GuestSessionStore::leave()
{
    tearDown(GuestJoinPhase::Idle);
}

void GuestSessionStore::leaveParty()
{
    tearDown(GuestJoinPhase::Entry);
}

// Hands the notice out once: a second call gets nothing, so one pairing is not announced twice.
std::optional<QString> GuestSessionStore::consumePairedNotice()
{
    return std::exchange(m_pairedNotice, std::nullopt);
}

// ---------------------------------------------------------------- the host proof and the dial

QCoro::Task<bool> GuestSessionStore::prepareHostProof(QString hostInstallId, std::int64_t journey)
{
    // Answers whether to dial. True covers a join with a proof as well as one that needs or can
    // have none; false means the journey is over or `failHostProof` has stated why not.
    QPointer self(this);
    m_hostProof.reset();
    m_pairingKeyPair.reset();
    const GuestIdentity identity = m_calls.identity();
    // A device without an account has nothing to prove, and a plain guest has chosen not to. Both
    // dial with no proof and no key pair.
    if (m_plainGuest || !identity.accountSub)
        co_return true;
    // Rung 1: a stored pairing needs no proof and no internet.
    if (m_calls.pairings) {
        std::optional<DevicePairing> pairing;
        bool readFailed = false;
        try {
            auto load = m_calls.pairings->load(identity.accountSub, hostInstallId);
            pairing = co_await std::move(load);
        } catch (...) {
            readFailed = true;
        }
        if (!self || !journeyIs(journey))
            co_return false;
        // Only the existence of the pairing counts here. `present` loads it again after the
        // handshake.
        if (pairing) {
            AppLog::i(kPairingTag, QStringLiteral("this device already holds a pairing with a host — no proof needed "
                                                  "(rung 1 works with no internet on either side)"));
            co_return true;
        }
        if (readFailed)
            AppLog::e(kPairingTag, QStringLiteral("could not read this device's pairing store — trying the online "
                                                  "first-contact path instead"));
    }
    if (hostInstallId.isEmpty()) {
        AppLog::w(kGuestSessionStoreTag, QStringLiteral("no host install id for this join — registering without an account proof (the "
                                       "host-remote path needs the id the join code carries)"));
        co_return true;
    }
    // Rung 2: an account proof bound to this journey's key.
    const PairingKeyPair keys = X25519PairingCrypto::newKeyPair();
    // Stored before the request, because the proof is bound to this public key and
    // `presentFirstContact` must send the same one beside it.
    m_pairingKeyPair = keys;
    std::exception_ptr error;
    QString proof;
    try {
        auto minting = m_calls.hostProof(hostInstallId, keys.publicKeyBase64());
        proof = co_await std::move(minting);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || !journeyIs(journey))
        co_return false;
    if (!error) {
        m_hostProof = proof;
        co_return true;
    }
    failHostProof(error, kGuestSessionStoreTag,
                  QStringLiteral("no internet to mint a host proof, and this device is not paired with the host yet — "
                                 "not dialing"),
                  QStringLiteral("could not mint a host proof"),
                  QStringLiteral("host proof request failed unexpectedly"));
    co_return false;
}

// Opens the socket and waits for the outcome. The registration is not sent from here:
// `handleSocketConnected` does that, and `completeJoin` wakes this coroutine on success, refusal,
// time-out or abandonment.
QCoro::Task<> GuestSessionStore::dial(DiscoveredJoinHost host)
{
    mayTakeTheSession();
    m_phase = GuestJoinPhase::Connecting;
    notify();
    m_calls.setGuestSession(true);
    // An earlier dial's waiter returns; its window goes below.
    if (auto earlier = std::exchange(m_joinCompletion, nullptr))
        earlier->settle(true);
    // Shared between this coroutine, the member and the window's lambda, so it outlives
    // `completeJoin` emptying the member while the await below still refers to it.
    auto completion = std::make_shared<OneShot<bool>>();
    m_joinCompletion = completion;
    m_calls.noteJoining(host.address + u':' + QString::number(host.port),
                        host.installId.isEmpty() ? std::nullopt : std::optional(host.installId));
    mayTakeTheSession();
    m_calls.dial(host.address, host.port);
    m_calls.configureAlbumArt(host.address);
    // The window belongs to this journey's dial: a later journey is never ended by it.
    const std::int64_t journey = m_journey;
    // Assigning the new timer also drops the window of an earlier dial.
    m_dialWindow = m_clock.singleShot(kDialWindow);
    connect(m_dialWindow.get(), &Timer::timeout, this,
            [this, journey, completion] { onDialWindowClosed(journey, completion); });
    co_await *completion;
}

// The time-out counts only for the dial that opened the window: the journey must be current, the
// one-shot unsettled and still the one in the member. Otherwise a late time-out would end a newer
// attempt or one that has already finished.
void GuestSessionStore::onDialWindowClosed(std::int64_t journey, const std::shared_ptr<OneShot<bool>> &completion)
{
    if (!journeyIs(journey) || completion->isSettled() || m_joinCompletion != completion)
        return;
    AppLog::w(kGuestSessionStoreTag, QStringLiteral("the handshake window closed with no registration — ending this attempt: dropping "
                                   "the socket, and any answer still in flight is answering for a journey that is "
                                   "over"));
    endJourneyWith(GuestJoinFailure::Network);
}

// ---------------------------------------------------------------- presenting after a handshake

QCoro::Task<> GuestSessionStore::handleSocketConnected()
{
    // Serves the first handshake of a dial and also a reconnect of a joined session; `previous`
    // below tells them apart. Without a payload there is nothing to register with.
    if (!m_payload || m_phase == GuestJoinPhase::Idle)
        co_return;
    if (m_phase == GuestJoinPhase::Failed && m_failure && isHostRemoteFailure(*m_failure)) {
        AppLog::i(kGuestSessionStoreTag, QStringLiteral("a handshake landed on a host-remote dead end — waiting for the user's answer "
                                       "rather than re-presenting a refused claim"));
        co_return;
    }
    if (m_phase == GuestJoinPhase::Failed && m_endedJourney == m_journey) {
        AppLog::i(kGuestSessionStoreTag, QStringLiteral("a handshake landed on a journey that was already stated as over — registering "
                                       "nothing (the user answers that screen, not a reconnect)"));
        co_return;
    }
    if (accountSwitchedUnderSession()) {
        endAfterAccountSwitch();
        co_return;
    }
    QPointer self(this);
    // The identity, payload and journey are captured before the first await, since all three can
    // change during it and the answer has to be judged against what was sent. `previous` is the
    // phase to return to if a re-registration fails on the wire.
    const GuestIdentity identity = m_calls.identity();
    const GuestJoinPhase previous = m_phase;
    const std::int64_t journey = m_journey;
    const JoinPayload payload = *m_payload;
    m_phase = GuestJoinPhase::Registering;
    notify();

    Answer answer;
    std::exception_ptr error;
    try {
        // On a reconnect the account recheck goes first. The ordinary presentation runs only if
        // that brought no answer and the journey still stands.
        if (previous == GuestJoinPhase::Joined) {
            auto recheck = recheckAccountMatchOnReconnect(payload, identity, journey);
            answer = co_await std::move(recheck);
        }
        if (!answer && self && journeyIs(journey)) {
            auto presenting = present(payload, identity, journey);
            answer = co_await std::move(presenting);
        }
    } catch (...) {
        // Kept for later because some of the handling awaits, and C++ does not allow `co_await`
        // inside a catch block.
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (!journeyIs(journey)) {
        AppLog::i(kGuestSessionStoreTag, QStringLiteral("a register_guest answer landed for a journey that has already ended — dropping "
                                       "it rather than applying it to the screen the user is looking at now"));
        co_return;
    }
    if (error) {
        // The removal has to be tested before the switch: `answerIsForAnotherAccount` holds in
        // both branches, and a removed account leads to a new registration where a switched one
        // ends the session.
        if (presentedAccountRemoved() && answerIsForAnotherAccount(std::nullopt, true)) {
            AppLog::w(kGuestSessionStoreTag,
                      QStringLiteral("register_guest failed after this device's account was removed, so it "
                                     "re-registers as the plain device"),
                      FatalHandler::describe(error));
            auto again = reregisterPlainDeviceAfterRemoval(previous);
            co_await std::move(again);
        } else if (answerIsForAnotherAccount(std::nullopt, true)) {
            AppLog::w(kGuestSessionStoreTag,
                      QStringLiteral("register_guest failed after this device switched accounts, so the session "
                                     "ends on the switch"),
                      FatalHandler::describe(error));
            endAfterAccountSwitch();
        } else {
            onPresentError(error, previous);
        }
        co_return;
    }
    // `present` has already stated its failure when it brings no answer for a current journey, so
    // only the dial's waiter is left to wake.
    if (!answer) {
        completeJoin();
        co_return;
    }
    if (presentedAccountRemoved() && answerIsForAnotherAccount(answer, true)) {
        AppLog::i(kGuestSessionStoreTag,
                  QStringLiteral("account removed while register_guest was out, so that answer is dropped and the "
                                 "device re-registers as its current identity"));
        auto again = reregisterPlainDeviceAfterRemoval(previous);
        co_await std::move(again);
        co_return;
    }
    if (answerIsForAnotherAccount(answer, true)) {
        endAfterAccountSwitch();
        co_return;
    }
    if (answer->ok) {
        // The connection class and the phase are in place before `completeJoin`, so the waiting
        // start resumes on a finished session. The hook comes after that and does not hold the
        // waiter up.
        acceptRegistration(*answer);
        m_phase = GuestJoinPhase::Joined;
        clearFailure();
        notify();
        completeJoin();
        auto hook = runPostJoinHook(QStringLiteral("post-join hydration failed"));
        co_await std::move(hook);
        co_return;
    }
    // The flag is read for this call before the next line clears it. The refusal counts as an
    // account removal only if the registration also went out without an account.
    applyRegistrationRefusal(*answer, m_reregisteringAfterRemoval && !identity.accountSub);
    m_reregisteringAfterRemoval = false;
    completeJoin();
}

// Has three outcomes: a time-out on a joined session registers again at once, a join still being
// dialed ends as `Network`, and anything else puts the earlier phase back.
void GuestSessionStore::onPresentError(const std::exception_ptr &error, GuestJoinPhase previous)
{
    const QString text = FatalHandler::describe(error);
    bool timedOut = false;
    try {
        std::rethrow_exception(error);
    } catch (const RequestTimeoutException &) {
        timedOut = true;
    } catch (...) {
    }
    if (timedOut && !dialPending() && previous == GuestJoinPhase::Joined) {
        AppLog::w(kGuestSessionStoreTag,
                  QStringLiteral("register_guest got no answer on a live session with the socket still up, so it "
                                 "re-registers now (no reconnect is coming to do it)"),
                  text);
        // Back to `Joined` before the retry starts, since the session still stands and only its
        // registration went unanswered.
        m_phase = previous;
        notify();
        fireAndForget(reregisterAfterTimeout(), QStringLiteral("re-registration after a time-out"));
        return;
    }
    AppLog::w(kGuestSessionStoreTag, QStringLiteral("register_guest failed on the wire"), text);
    if (dialPending()) {
        endJourneyWith(GuestJoinFailure::Network, text);
        return;
    }
    // No dial waits, so there is no join to end. Without this the phase would stay at
    // `Registering`.
    m_phase = previous;
    notify();
}

void GuestSessionStore::acceptRegistration(const RegisterGuestResult &answer)
{
    m_reregisteringAfterRemoval = false;
    // An accepted answer that names no class is taken as an ordinary guest.
    const ConnectionClass connectionClass = answer.connectionClass.value_or(ConnectionClass::Guest);
    noteHostProvenance(connectionClass, answer);
    m_calls.setConnectionClass(connectionClass);
}

QCoro::Task<> GuestSessionStore::runPostJoinHook(QString failureLine)
{
    if (!postJoinHook)
        co_return;
    // Both the call and the await are inside the try, so a hook that throws before its first
    // suspension is caught too. The failure is only logged and does not undo the join.
    try {
        auto hook = postJoinHook();
        co_await std::move(hook);
    } catch (...) {
        AppLog::w(kGuestSessionStoreTag, failureLine, FatalHandler::describe(std::current_exception()));
    }
}

// After an account removal the code is not looked up: the failure is `AccountRemoved` whatever the
// host gave as its reason. With a blank message the code becomes the diagnostic, so
// "not_registered" is still recorded.
void GuestSessionStore::applyRegistrationRefusal(const RegisterGuestResult &answer, bool accountRemoved)
{
    const QString message = answer.refusalMessage.value_or(QString());
    const QString code = answer.refusalCode.value_or(QString());
    if (accountRemoved)
        fail(GuestJoinFailure::AccountRemoved, std::nullopt, message.trimmed().isEmpty() ? code : message);
    else
        fail(failureForRefusal(code), std::nullopt, message);
    // Comes after `fail`, so the phase already reads `Failed` when the socket closes.
    dropSocket();
}

// ---------------------------------------------------------------- the three rungs

QCoro::Task<std::optional<DevicePairing>> GuestSessionStore::loadPairing(std::optional<QString> account,
                                                                         QString hostInstallId)
{
    // A missing store and an unreadable one both give the same result as no pairing, which lets
    // `present` go on to first contact.
    if (!m_calls.pairings)
        co_return std::nullopt;
    try {
        auto load = m_calls.pairings->load(std::move(account), std::move(hostInstallId));
        co_return co_await std::move(load);
    } catch (...) {
        AppLog::e(kPairingTag, QStringLiteral("could not read this device's pairing store"),
                  FatalHandler::describe(std::current_exception()));
    }
    co_return std::nullopt;
}

// Tries the stored pairing and then first contact. The result is the host's answer, or nothing
// when the journey ended or the failure has already been stated here.
QCoro::Task<GuestSessionStore::Answer> GuestSessionStore::present(JoinPayload payload, GuestIdentity identity,
                                                                  std::int64_t journey)
{
    QPointer self(this);
    // Records the account this registration goes out under before the first await, as the device
    // may carry another one by the time the answer lands.
    m_presentedAccount = identity.accountSub;
    // An empty join secret leaves the stored pairing as the only credential, so the store is then
    // searched even without an account. Otherwise a device with no account goes straight to first
    // contact.
    const bool pairingOnly = m_payload && m_payload->joinSecret.isEmpty();
    std::optional<DevicePairing> pairing;
    if (!m_plainGuest && (identity.accountSub || pairingOnly)) {
        auto load = loadPairing(identity.accountSub, payload.hostInstallId);
        pairing = co_await std::move(load);
        if (!self || !journeyIs(journey))
            co_return std::nullopt;
    }
    if (!pairing && pairingOnly) {
        endPairingOnlyJourney(QStringLiteral("no stored pairing for this computer"));
        co_return std::nullopt;
    }
    if (pairing) {
        auto presenting = presentPairing(*pairing, payload.hostInstallId, journey);
        Answer answer = co_await std::move(presenting);
        if (!self || !journeyIs(journey))
            co_return std::nullopt;
        // `presentPairing` returns only accepted answers. A refused pairing comes back as nothing
        // and leads on to the next step.
        if (answer)
            co_return answer;
        if (pairingOnly) {
            endPairingOnlyJourney(QStringLiteral("the computer refused the stored pairing"));
            co_return std::nullopt;
        }
        // `prepareHostProof` minted nothing if it found this pairing, so the proof for first
        // contact has to be made now.
        if (identity.accountSub) {
            auto minting = mintProofAfterPairingRefusal(payload.hostInstallId, journey);
            const bool goOn = co_await std::move(minting);
            if (!self || !journeyIs(journey))
                co_return std::nullopt;
            // The failure has been stated by `mintProofAfterPairingRefusal`, and what remains is
            // the open socket.
            if (!goOn) {
                dropSocket();
                co_return std::nullopt;
            }
        }
    }
    auto firstContact = presentFirstContact(payload, identity, identity.accountSub, journey);
    co_return co_await std::move(firstContact);
}

// The journey keeps its number on purpose: `handleSocketConnected` still counts as current when it
// resumes, finds no answer and wakes the dial's waiter.
void GuestSessionStore::endPairingOnlyJourney(const QString &reason)
{
    AppLog::w(kPairingTag, QStringLiteral("cannot rejoin this computer: ") + reason);
    fail(GuestJoinFailure::PairingForgotten);
    dropSocket();
}

// Proves that this device holds the pairing secret without sending it: the host supplies a nonce,
// and the request carries the pairing id and an HMAC of that nonce made with the secret.
QCoro::Task<GuestSessionStore::Answer> GuestSessionStore::presentPairing(DevicePairing pairing, QString hostInstallId,
                                                                         std::int64_t journey)
{
    QPointer self(this);
    PreferencePairingCredentialStore *store = m_calls.pairings;
    // A pairing without an install id is not tied to a host yet, so it is marked as offered to
    // this one before it goes out. The mark is taken back if the exchange throws, if tying it
    // fails, or if the host refuses with a code other than `bad_pairing`.
    const bool unattributed = !pairing.hostInstallId.has_value();
    if (unattributed && store)
        store->markOffered(hostInstallId);
    RegisterGuestResult answer;
    try {
        auto challenge = m_calls.getPairChallenge(pairing.pairingId);
        const QString nonce = co_await std::move(challenge);
        if (!self || !journeyIs(journey))
            co_return std::nullopt;
        RegisterGuestRequest request;
        request.pairingId = pairing.pairingId;
        request.pairingHmac = X25519PairingCrypto::hmacHex(nonce, pairing.pairingSecret);
        auto registering = m_calls.registerGuest(std::move(request));
        answer = co_await std::move(registering);
    } catch (...) {
        // An exchange that broke off says nothing about the pairing, so the mark is undone and the
        // error goes on to the caller.
        if (unattributed && store)
            store->unmarkOffered(hostInstallId);
        throw;
    }
    if (!self || !journeyIs(journey))
        co_return std::nullopt;
    if (answer.ok) {
        // Being admitted is not enough: only a `hostMatch` of "paired" shows that the host
        // recognised this very pairing. A failure to save the tie is logged, and the accepted
        // answer still stands.
        if (unattributed && answer.hostMatch == QLatin1String("paired") && store) {
            try {
                auto tie = store->attribute(pairing, hostInstallId);
                co_await std::move(tie);
            } catch (...) {
                AppLog::e(kPairingTag, QStringLiteral("could not tie the pairing to the host that accepted it"),
                          FatalHandler::describe(std::current_exception()));
                store->unmarkOffered(hostInstallId);
            }
        } else if (unattributed) {
            AppLog::i(kPairingTag, QStringLiteral("the host admitted this device without recognising its older "
                                                  "pairing, so the pairing stays unassigned"));
        }
        co_return answer;
    }
    const QString code = answer.refusalCode.value_or(QString());
    // Only this code gives up the stored entry. After any other one, such as "guests_not_allowed",
    // the pairing is kept for a later join.
    if (code == QLatin1String("bad_pairing")) {
        AppLog::w(kPairingTag,
                  QStringLiteral("the host no longer recognises this device's pairing, so its entry for "
                                 "this host is dropped and the join goes the ordinary way"),
                  answer.refusalMessage.value_or(QString()));
        if (store) {
            try {
                auto drop = store->refuse(pairing, hostInstallId);
                co_await std::move(drop);
            } catch (...) {
                AppLog::e(kPairingTag, QStringLiteral("could not drop the refused pairing"),
                          FatalHandler::describe(std::current_exception()));
            }
        }
    } else {
        if (unattributed && store)
            store->unmarkOffered(hostInstallId);
        AppLog::w(kPairingTag, QStringLiteral("the host turned down this device's pairing (%1), so the join goes the "
                                              "ordinary way for now")
                                   .arg(code));
    }
    // The refusal itself is not handed back, because `present` would take any answer as final and
    // skip first contact.
    co_return std::nullopt;
}

// True means first contact may go ahead: for a plain guest, with a proof already held, without an
// install id to mint for, or with a fresh proof. False means the journey is over or the failure
// has been stated.
QCoro::Task<bool> GuestSessionStore::mintProofAfterPairingRefusal(QString hostInstallId, std::int64_t journey)
{
    QPointer self(this);
    if (m_plainGuest || m_hostProof)
        co_return true;
    if (hostInstallId.isEmpty()) {
        AppLog::w(kPairingTag, QStringLiteral("the host refused this device's pairing and this join names no host "
                                              "install id — the ordinary registration carries no account proof, so "
                                              "this device joins as a guest"));
        co_return true;
    }
    // An existing pair is kept, since `presentFirstContact` sends the public key of this member
    // and the proof must be bound to the same one.
    if (!m_pairingKeyPair)
        m_pairingKeyPair = X25519PairingCrypto::newKeyPair();
    // A copy, as the member may be reset while the proof is being minted.
    const PairingKeyPair keys = *m_pairingKeyPair;
    std::exception_ptr error;
    QString proof;
    try {
        auto minting = m_calls.hostProof(hostInstallId, keys.publicKeyBase64());
        proof = co_await std::move(minting);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || !journeyIs(journey))
        co_return false;
    if (!error) {
        m_hostProof = proof;
        AppLog::i(kPairingTag, QStringLiteral("the host refused this device's pairing — minted a fresh account proof "
                                              "bound to this journey's key, so the same journey can be "
                                              "account-matched and re-paired"));
        co_return true;
    }
    failHostProof(error, kPairingTag,
                  QStringLiteral("the host refused this device's pairing and there is no internet to mint a "
                                 "replacement proof — this device cannot be account-matched on this connection"),
                  QStringLiteral("could not mint an account proof after the host refused this device's pairing"),
                  QStringLiteral("the account proof request failed unexpectedly after the host refused this "
                                 "device's pairing"));
    co_return false;
}

// Registers with the join secret and, for an account, the proof and a pairing key, then adopts the
// pairing the host may send back. Unlike `presentPairing` it returns refusals too, since no
// further step follows it.
QCoro::Task<GuestSessionStore::Answer> GuestSessionStore::presentFirstContact(JoinPayload payload,
                                                                              GuestIdentity identity,
                                                                              std::optional<QString> account,
                                                                              std::int64_t journey)
{
    QPointer self(this);
    std::optional<PairingKeyPair> keys;
    // Without an account, or as a plain guest, `keys` stays empty. No public key is sent then, and
    // a pairing in the answer is not adopted.
    if (account && !m_plainGuest) {
        if (!m_pairingKeyPair)
            m_pairingKeyPair = X25519PairingCrypto::newKeyPair();
        // A local copy: the sealed pairing must be opened with the key pair that was sent, even if
        // a newer journey has replaced the member by then.
        keys = m_pairingKeyPair;
    }
    RegisterGuestRequest request;
    request.joinSecret = payload.joinSecret;
    request.guid = identity.guid;
    request.accountSub = identity.accountSub;
    if (!m_plainGuest)
        request.hostProof = m_hostProof;
    if (keys)
        request.pairingPubkey = keys->publicKeyBase64();
    auto registering = m_calls.registerGuest(std::move(request));
    RegisterGuestResult answer = co_await std::move(registering);
    // An outdated answer is still returned; `handleSocketConnected` repeats the journey check and
    // drops it there.
    if (!self || !journeyIs(journey)) {
        AppLog::i(kPairingTag, QStringLiteral("the host answered a first-contact registration after this journey ended "
                                              "— no class, no pairing notice, nothing applied"));
        co_return answer;
    }
    bool adopted = false;
    if (answer.ok && keys && answer.pairing) {
        try {
            // The throw leads a missing store into the same handler as a pairing that cannot be
            // opened. Either way the registration itself stands, only without a stored pairing.
            if (!m_calls.pairings)
                throw std::runtime_error("no secure store keeps pairings on this device");
            auto adopting = adoptSealedPairing(*m_calls.pairings, account.value_or(QString()), payload.hostInstallId,
                                               *keys, answer.pairing);
            adopted = (co_await std::move(adopting)).has_value();
            if (self && journeyIs(journey))
                m_pairedNotice = kPairedNotice;
            else
                AppLog::i(kPairingTag, QStringLiteral("the pairing was adopted after this journey ended — the "
                                                      "credential is kept, the toast is not (it would speak for a "
                                                      "session that never happened)"));
        } catch (...) {
            AppLog::e(kPairingTag,
                      QStringLiteral("the host sent a pairing this device could not open — it will need "
                                     "internet again next time"),
                      FatalHandler::describe(std::current_exception()));
        }
        if (!self)
            co_return answer;
    }
    // Applies only where no adoption was attempted. If a pairing came but could not be opened,
    // `keys` and `answer.pairing` are both set, the condition is false and no notice is left.
    if (answer.ok && !adopted && (!keys || !answer.pairing)
        && answer.pairingStatus == QLatin1String("pairing_key_unconfirmed")) {
        AppLog::w(kPairingTag, QStringLiteral("the host granted the match but minted NO pairing: it could not confirm "
                                              "which pairing key this device holds — this session is HOST, but "
                                              "offline re-entry is not set up"));
        m_pairedNotice = kPairingUnconfirmedNotice;
    }
    co_return answer;
}
