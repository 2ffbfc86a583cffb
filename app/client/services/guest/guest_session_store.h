#pragma once

#include "kit/json.h"
#include "models/connection_class.h"
#include "models/join_payload.h"
#include "models/guest/pairing_envelope.h"
#include "models/register_guest_result.h"
#include "services/guest/host_discovery.h"
#include "state/guest/device_pairing.h"
#include "state/guest/guest_session_phase_source.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class PhoneSessionOwner;
class PreferencePairingCredentialStore;
class Timer;
template<class T>
class OneShot;

/// Where the join journey is. No operation enters `Pairing`; the screens still switch on it.
enum class GuestJoinPhase { Idle, Entry, Discovering, Connecting, Pairing, Registering, Joined, Failed };

enum class GuestJoinFailure {
    BadCode,
    HostNotFound,
    GuestsOff,
    AccountRemoved,
    AccountSwitched,
    BadSecret,
    Network,
    BadHostAddress,
    AccountMismatch,
    HostNotSignedIn,
    HostProofRejected,
    HostCannotVerify,
    NeedsInternetToPair,
    HostProofUnavailable,
    PairingKeyMismatch,
    NoIdentity,
    PairingForgotten,
    UpdateRequired
};

/// "idle" … "failed".
[[nodiscard]] QString guestJoinPhaseName(GuestJoinPhase phase);
/// "badCode" … "updateRequired".
[[nodiscard]] QString guestJoinFailureName(GuestJoinFailure failure);
/// The refusals of a claim to be the host's remote, after which the device may still join as a guest.
[[nodiscard]] bool isHostRemoteFailure(GuestJoinFailure failure);

/// Who this device is right now; made afresh on every use.
struct GuestIdentity
{
    std::optional<QString> guid; ///< absent while an account is signed in
    std::optional<QString> accountSub;
    [[nodiscard]] bool isPresentable() const
    {
        return (guid && !guid->isEmpty()) || (accountSub && !accountSub->isEmpty());
    }
};

/// What the journey calls outside itself. Every member must be set, except `pairings` (no pairings
/// are kept without a secure store) and `phoneSession`.
struct GuestSessionCalls
{
    // the link
    std::function<QCoro::Task<RegisterGuestResult>(RegisterGuestRequest request)> registerGuest;
    std::function<QCoro::Task<QString>(QString pairingId)> getPairChallenge;
    std::function<QCoro::Task<json::object>()> getMediaToken;
    std::function<void(const QString &host, int port)> dial;
    std::function<void()> disconnect;
    std::function<void(bool guest)> setGuestSession;
    // the neighbours
    std::function<QCoro::Task<std::optional<DiscoveredJoinHost>>(QString installId, std::chrono::milliseconds window)>
        findHost;
    std::function<GuestIdentity()> identity;
    /// The account service's proof for that host, bound to the public key when given; throws AuthApiError.
    std::function<QCoro::Task<QString>(QString hostInstallId, std::optional<QString> pairingPubkey)> hostProof;
    std::function<void(ConnectionClass connectionClass)> setConnectionClass;
    std::function<void()> resetEventState;
    /// Every host-scoped store forgets the session.
    std::function<void()> resetHostScoped;
    std::function<void(const QString &address, const std::optional<QString> &installId)> noteJoining;
    std::function<void(const QString &host)> configureAlbumArt;
    PreferencePairingCredentialStore *pairings = nullptr;
    PhoneSessionOwner *phoneSession = nullptr;
};

/// This device's journey into another computer's engine, from a join link or address to a joined
/// session or a stated failure, and the upkeep of that session afterwards. Every asynchronous step
/// notes the journey number and drops its result when a newer journey, a retry or a leave came
/// meanwhile. UI thread; every timer on the injected clock. The journey is in guest_session_store.cpp,
/// the upkeep of a joined session in guest_session_upkeep.cpp.
class GuestSessionStore : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kJoinLookupWindow{6000};
    static constexpr std::chrono::milliseconds kDialWindow{20'000};
    static constexpr std::chrono::milliseconds kReregistrationGap{3000};
    static constexpr std::chrono::seconds kRenewalLead{300};
    static constexpr std::chrono::seconds kRenewalFloor{30};
    static constexpr int kGuestAccessRevoked = 1008;
    static inline const QString kPairedNotice = QStringLiteral(
        "This device is now paired and can rejoin your host without internet.");
    static inline const QString kPairingUnconfirmedNotice = QStringLiteral(
        "Update Tavolune and join again so this device can rejoin without internet.");

    GuestSessionStore(Clock &clock, GuestSessionCalls calls, QObject *parent = nullptr);
    ~GuestSessionStore() override;

    // ---- state ----
    [[nodiscard]] GuestJoinPhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<GuestJoinFailure> &failure() const { return m_failure; }
    [[nodiscard]] const std::optional<QString> &failureDetail() const { return m_failureDetail; }
    [[nodiscard]] const std::optional<QString> &diagnostic() const { return m_diagnostic; }
    [[nodiscard]] const std::optional<JoinPayload> &payload() const { return m_payload; }
    [[nodiscard]] const std::optional<DiscoveredJoinHost> &joinHost() const { return m_joinHost; }
    [[nodiscard]] bool plainGuest() const { return m_plainGuest; }
    [[nodiscard]] bool recheckOnReconnect() const { return m_recheckOnReconnect; }
    [[nodiscard]] const std::optional<QString> &hostMatch() const { return m_hostMatch; }
    [[nodiscard]] bool alphaHostGrant() const { return m_alphaHostGrant; }
    [[nodiscard]] const std::optional<ConnectionClass> &connectionClass() const { return m_connectionClass; }
    /// A bearer token: never logged.
    [[nodiscard]] const std::optional<QString> &mediaToken() const { return m_mediaToken; }
    [[nodiscard]] const std::optional<std::chrono::microseconds> &mediaTokenLifetime() const
    {
        return m_mediaTokenLifetime;
    }
    [[nodiscard]] std::int64_t journey() const { return m_journey; }
    [[nodiscard]] bool hasPairedNotice() const { return m_pairedNotice.has_value(); }
    [[nodiscard]] bool renewalArmed() const;
    [[nodiscard]] bool dialPending() const;
    /// What the provenance badge says of the session, or none.
    [[nodiscard]] std::optional<QString> provenanceLabel() const;
    [[nodiscard]] bool canJoinAsGuest() const;

    /// Run after every accepted registration (the root gate's hydration).
    std::function<QCoro::Task<>()> postJoinHook;

    // ---- the journey ----
    void beginJoin();
    void retry();
    QCoro::Task<> submitCode(QString link);
    QCoro::Task<> submitCodeAtAddress(QString link, QString address);
    QCoro::Task<> joinDirect(QString host, QString joinSecret, int port, QString hostInstallId = {});
    QCoro::Task<> rejoin();
    QCoro::Task<> joinAsGuest();
    void leave();
    void leaveParty();
    std::optional<QString> consumePairedNotice();
    /// After every completed handshake while the phase is not idle.
    QCoro::Task<> handleSocketConnected();

    // ---- upkeep ----
    void handleSocketClosed(std::optional<int> closeCode, const QString &closeReason);
    QCoro::Task<bool> handleUnregisteredRefusal();
    QCoro::Task<bool> handleAccountIdentityChanged();
    QCoro::Task<bool> renewMediaToken();

signals:
    void changed();

private:
    /// Screen tests put the journey into a phase the fakes cannot reach quickly.
    friend struct GuestSessionStoreTestSeam;

    using Answer = std::optional<RegisterGuestResult>;

    void notify() { emit changed(); }
    void mayTakeTheSession() const;
    [[nodiscard]] bool journeyIs(std::int64_t journey) const { return m_journey == journey; }

    // journey (guest_session_store.cpp)
    void endJourney();
    void fail(GuestJoinFailure failure, const std::optional<QString> &detail = {},
              const std::optional<QString> &diagnostic = {});
    void endJourneyWith(GuestJoinFailure failure, const std::optional<QString> &diagnostic = {});
    void completeJoin();
    void abandonPendingDial();
    void clearFailure();
    /// Logs a failed account proof under `tag` and fails the journey for no internet or no proof.
    void failHostProof(const std::exception_ptr &error, const QString &tag, const QString &offline,
                       const QString &refused, const QString &unexpected);
    /// Ends what a journey was doing before the entry step starts again.
    void leaveForEntry();
    void resetHostRemoteState();
    void resetSessionScopedState();
    void tearDown(GuestJoinPhase phase);
    void dropSocket();
    QCoro::Task<bool> prepareHostProof(QString hostInstallId, std::int64_t journey);
    QCoro::Task<> dial(DiscoveredJoinHost host);
    void onDialWindowClosed(std::int64_t journey, const std::shared_ptr<OneShot<bool>> &completion);
    QCoro::Task<Answer> present(JoinPayload payload, GuestIdentity identity, std::int64_t journey);
    QCoro::Task<std::optional<DevicePairing>> loadPairing(std::optional<QString> account, QString hostInstallId);
    void endPairingOnlyJourney(const QString &reason);
    QCoro::Task<Answer> presentPairing(DevicePairing pairing, QString hostInstallId, std::int64_t journey);
    QCoro::Task<bool> mintProofAfterPairingRefusal(QString hostInstallId, std::int64_t journey);
    QCoro::Task<Answer> presentFirstContact(JoinPayload payload, GuestIdentity identity, std::optional<QString> account,
                                            std::int64_t journey);
    void applyRegistrationRefusal(const RegisterGuestResult &answer, bool accountRemoved);
    void acceptRegistration(const RegisterGuestResult &answer);
    QCoro::Task<> runPostJoinHook(QString failureLine);
    void onPresentError(const std::exception_ptr &error, GuestJoinPhase previous);

    // upkeep (guest_session_upkeep.cpp)
    void noteHostProvenance(ConnectionClass connectionClass, const RegisterGuestResult &answer);
    void scheduleMediaRenewal();
    void armRenewal(std::chrono::milliseconds delay);
    QCoro::Task<bool> runReregistration(QString reason, bool afterAccountRemoval);
    QCoro::Task<bool> reregister(QString reason, bool afterAccountRemoval);
    QCoro::Task<> reregisterAfterTimeout();
    QCoro::Task<> reregisterPlainDeviceAfterRemoval(GuestJoinPhase phase);
    [[nodiscard]] bool answerIsForAnotherAccount(const Answer &answer, bool removalCounts) const;
    [[nodiscard]] bool accountSwitchedUnderSession() const;
    [[nodiscard]] bool presentedAccountRemoved() const;
    void endAfterAccountSwitch();
    QCoro::Task<Answer> recheckAccountMatchOnReconnect(JoinPayload payload, GuestIdentity identity,
                                                       std::int64_t journey);
    void backToPlainGuest();

    Clock &m_clock;
    GuestSessionCalls m_calls;

    GuestJoinPhase m_phase = GuestJoinPhase::Idle;
    std::optional<GuestJoinFailure> m_failure;
    std::optional<QString> m_failureDetail;
    std::optional<QString> m_diagnostic;
    std::optional<JoinPayload> m_payload;
    std::optional<DiscoveredJoinHost> m_joinHost;
    std::optional<QString> m_hostProof;
    std::optional<PairingKeyPair> m_pairingKeyPair;
    bool m_plainGuest = false;
    bool m_recheckOnReconnect = false;
    std::optional<QString> m_pairedNotice;
    std::optional<QString> m_hostMatch;
    bool m_alphaHostGrant = false;
    std::optional<ConnectionClass> m_connectionClass;
    std::optional<QString> m_mediaToken;
    std::optional<std::chrono::microseconds> m_mediaTokenLifetime;
    std::int64_t m_journey = 0;
    std::optional<std::int64_t> m_endedJourney;
    std::optional<QString> m_presentedAccount;
    bool m_reregisteringAfterRemoval = false;
    std::shared_ptr<OneShot<bool>> m_joinCompletion;
    std::unique_ptr<Timer> m_dialWindow;
    std::shared_ptr<OneShot<bool>> m_reregistration;
    std::optional<std::chrono::sys_time<std::chrono::microseconds>> m_lastReregistrationAt;
    std::unique_ptr<Timer> m_renewalTimer;
};

/// The store's phase by name, for the screen parts that read again on a reconnect.
class GuestSessionPhaseView final : public GuestSessionPhaseSource
{
public:
    explicit GuestSessionPhaseView(GuestSessionStore &store, QObject *parent = nullptr);
    [[nodiscard]] QString phase() const override { return guestJoinPhaseName(m_store.phase()); }

private:
    GuestSessionStore &m_store;
};
