// The upkeep of a joined guest session: re-registration, account changes, the host's revocation, the
// media token and the provenance label. The journey itself is in guest_session_store.cpp.

#include "services/guest/guest_session_store.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/one_shot.h"
#include "models/account/auth_api.h"

#include <QPointer>

#include <cmath>
#include <utility>

namespace {

const QString kGuestSessionUpkeepTag = QStringLiteral("guest");
const QString kUpkeepPairingTag = QStringLiteral("pairing");

// An absent value compares unequal to both strings, so it gives false. A host class granted only
// through m_alphaHostGrant does not count either, which is why the account checks further down
// leave such sessions alone.
bool isHostRemoteMatch(const std::optional<QString> &match)
{
    return match == QLatin1String("matched") || match == QLatin1String("paired");
}

} // namespace

// ---------------------------------------------------------------- provenance and the media token

void GuestSessionStore::noteHostProvenance(ConnectionClass connectionClass, const RegisterGuestResult &answer)
{
    // Each field is overwritten from the new answer, absent values included, so nothing from an
    // earlier registration carries over into the label, the account checks or the renewal.
    m_hostMatch = answer.hostMatch;
    m_alphaHostGrant = answer.alphaHostGrant;
    m_connectionClass = connectionClass;
    m_mediaToken = answer.mediaToken;
    m_mediaTokenLifetime = answer.mediaTokenLifetime;
    // Has to come after the two token fields are set, because the delay is computed from them. It
    // sits above the class check so that guests get their media token renewed too; what follows
    // that check is only logging.
    scheduleMediaRenewal();
    if (connectionClass != ConnectionClass::Host)
        return;
    if (answer.hostMatch == QLatin1String("paired")) {
        AppLog::i(kUpkeepPairingTag, QStringLiteral("PAIRED_HOST: this device re-entered as HOST on its durable pairing — no "
                                              "join secret, no internet on either side"));
    } else if (answer.hostMatch == QLatin1String("matched")) {
        AppLog::i(kUpkeepPairingTag, QStringLiteral("ACCOUNT_MATCHED_HOST: the host recognised this device's account "
                                              "(pairing status: ")
                                   + answer.pairingStatus.value_or(QStringLiteral("none")) + u')');
    } else {
        AppLog::i(kGuestSessionUpkeepTag, QStringLiteral("the engine granted this joiner the host class — showing the host experience"));
    }
}

// Empty until a connection class has been recorded. For a host remote the match is tested before
// the open-access grant, so an answer that carries both is labelled by its match.
std::optional<QString> GuestSessionStore::provenanceLabel() const
{
    if (!m_connectionClass)
        return std::nullopt;
    if (*m_connectionClass == ConnectionClass::Guest)
        return QStringLiteral("Joined as a guest");
    if (m_hostMatch == QLatin1String("matched"))
        return QStringLiteral("Host remote (same account)");
    if (m_hostMatch == QLatin1String("paired"))
        return QStringLiteral("Host remote (paired)");
    if (m_alphaHostGrant)
        return QStringLiteral("Host remote (open access)");
    return QStringLiteral("Host remote");
}

// The pointer is not cleared when the timer fires, so a set pointer alone does not mean that a
// renewal is still to come.
bool GuestSessionStore::renewalArmed() const
{
    return m_renewalTimer && m_renewalTimer->isActive();
}

// Storing the new timer discards the one held before, so at most one renewal is pending.
void GuestSessionStore::armRenewal(std::chrono::milliseconds delay)
{
    m_renewalTimer = m_clock.singleShot(delay);
    connect(m_renewalTimer.get(), &Timer::timeout, this, [this] {
        // The store is passed as a parameter and not captured: a coroutine keeps its parameters in
        // its own frame, while the captures would die with the temporary lambda at the end of this
        // statement.
        fireAndForget([](GuestSessionStore *store) -> QCoro::Task<> { co_await store->renewMediaToken(); }(this),
                      QStringLiteral("media token renewal"));
    });
}

void GuestSessionStore::scheduleMediaRenewal()
{
    // Dropped before the checks, so that a missing token or lifetime leaves no timer running from
    // the previous token. A token without a lifetime is kept but gets no timed renewal.
    m_renewalTimer.reset();
    if (!m_mediaToken || m_mediaToken->isEmpty() || !m_mediaTokenLifetime)
        return;
    // Renewal is due kRenewalLead before expiry. A lifetime shorter than the lead makes the
    // difference negative, and the floor then takes its place, which also spaces out the renewals
    // of very short-lived tokens.
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*m_mediaTokenLifetime - kRenewalLead);
    if (delay < kRenewalFloor)
        delay = kRenewalFloor;
    armRenewal(delay);
}

// Returns true only when a new token was stored. A failed call keeps the current token and tries
// again later, a refusal drops the token and its timer, and an answer for a journey that is over
// changes nothing.
QCoro::Task<bool> GuestSessionStore::renewMediaToken()
{
    if (!m_mediaToken)
        co_return false;
    // Both are taken before the first suspension. While the call is out the store may be destroyed
    // or move on to another journey, and these two tell that apart afterwards.
    QPointer self(this);
    const std::int64_t journey = m_journey;
    std::optional<json::object> reply;
    // The exception is kept instead of being handled in the catch block, so that failures pass the
    // stale check as well. Otherwise a failed call from a session already left would arm a new
    // retry.
    std::exception_ptr error;
    try {
        auto asking = m_calls.getMediaToken();
        reply = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    // An answer for a session that was left (or another host joined) while it was asked must not
    // bring a token back.
    if (!self || !journeyIs(journey) || !m_mediaToken)
        co_return false;
    if (error) {
        AppLog::w(kGuestSessionUpkeepTag, QStringLiteral("media token renewal failed"), FatalHandler::describe(error));
        // A failed call says nothing about the token itself, so the token stays and the next
        // attempt follows after the floor delay.
        armRenewal(kRenewalFloor);
        co_return false;
    }
    const auto token = jsonQString(*reply, "media_token");
    // A success status without a usable token falls through to the refusal branch below, and the
    // held token is dropped.
    if (jsonString(*reply, "status") == "success" && token && !token->isEmpty()) {
        m_mediaToken = token;
        // Cleared first, so a missing, non-numeric or non-finite lifetime leaves none at all, and
        // scheduleMediaRenewal() then arms nothing instead of counting from the old value.
        m_mediaTokenLifetime.reset();
        if (const json::value *seconds = reply->if_contains("media_token_expires_in_s");
            seconds && seconds->is_number()) {
            // Fractions of a second are kept to the millisecond: 90.25 becomes 90250 ms. The
            // finite check is needed because llround has no defined result for NaN or infinity.
            const double value = seconds->to_number<double>();
            if (std::isfinite(value))
                m_mediaTokenLifetime = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::milliseconds(std::llround(value * 1000.0)));
        }
        scheduleMediaRenewal();
        notify();
        co_return true;
    }
    const auto why = jsonQString(*reply, "code") ? jsonQString(*reply, "code") : jsonQString(*reply, "error");
    AppLog::i(kGuestSessionUpkeepTag, QStringLiteral("host refused the media token renewal; dropping the key"), why.value_or(QString()));
    // Token, lifetime and timer go together, so that after a refusal renewalArmed() is false and
    // no timer asks again.
    m_mediaToken.reset();
    m_mediaTokenLifetime.reset();
    m_renewalTimer.reset();
    notify();
    co_return false;
}

// ---------------------------------------------------------------- the socket and the host's refusals

void GuestSessionStore::handleSocketClosed(std::optional<int> closeCode, const QString &closeReason)
{
    if (m_phase == GuestJoinPhase::Idle)
        return;
    // A close without a code is unequal to the constant too and counts as an ordinary drop. Past
    // this check closeCode holds a value, which the log line below relies on.
    if (closeCode != kGuestAccessRevoked)
        return; // the link reconnects and the next handshake presents again
    AppLog::i(kGuestSessionUpkeepTag, QStringLiteral("host revoked guest access (close %1)").arg(*closeCode), closeReason);
    resetSessionScopedState();
    endJourneyWith(GuestJoinFailure::GuestsOff, closeReason);
}

QCoro::Task<bool> GuestSessionStore::handleUnregisteredRefusal()
{
    if (m_phase != GuestJoinPhase::Joined)
        co_return false;
    // Refusals that arrive while a run is under way share its result instead of registering twice.
    // The local copy keeps the shot alive during the wait, since the run clears the member when it
    // ends.
    if (auto inFlight = m_reregistration) {
        const bool result = co_await *inFlight;
        co_return result;
    }
    // The gap counts from the start of the last attempt, successful or not, whichever path began
    // it. Without it, a host that keeps refusing would be answered with one registration after
    // another.
    if (m_lastReregistrationAt && m_clock.now() - *m_lastReregistrationAt < kReregistrationGap) {
        AppLog::w(kGuestSessionUpkeepTag, QStringLiteral("re-registration suppressed — one was attempted moments ago"));
        co_return false;
    }
    auto run = runReregistration(QStringLiteral("after an unregistered_connection refusal (the worker was replaced "
                                                "under the front door)"),
                                 false);
    co_return co_await std::move(run);
}

// Wraps reregister() so that a thrown exception also ends in a settled shot with the value false.
// Without that, the callers waiting on m_reregistration would stay suspended.
QCoro::Task<bool> GuestSessionStore::runReregistration(QString reason, bool afterAccountRemoval)
{
    QPointer self(this);
    auto shot = std::make_shared<OneShot<bool>>();
    // Published before the work starts, so a caller that comes in while reregister() is suspended
    // finds it and waits.
    m_reregistration = shot;
    bool succeeded = false;
    try {
        auto run = reregister(std::move(reason), afterAccountRemoval);
        succeeded = co_await std::move(run);
    } catch (...) {
        AppLog::w(kGuestSessionUpkeepTag, QStringLiteral("re-registration failed"), FatalHandler::describe(std::current_exception()));
    }
    // Cleared before settling, because a resumed waiter may look at m_reregistration again and
    // must not find the finished run. The comparison leaves a newer run's shot in place, and the
    // local pointer lets the waiters be settled even when the store is gone.
    if (self && m_reregistration == shot)
        m_reregistration.reset();
    shot->settle(succeeded);
    co_return succeeded;
}

// Presents the stored payload once more on the current journey. The account is compared both
// before asking and after the answer, since it can change while the call is out.
QCoro::Task<bool> GuestSessionStore::reregister(QString reason, bool afterAccountRemoval)
{
    QPointer self(this);
    m_lastReregistrationAt = m_clock.now();
    if (!m_payload)
        co_return false;
    if (accountSwitchedUnderSession()) {
        endAfterAccountSwitch();
        co_return false;
    }
    // A copy of what is being presented. The refusal branch judges by this copy, not by whatever
    // identity the device has by then.
    const GuestIdentity identity = m_calls.identity();
    const std::int64_t journey = m_journey;
    Answer answer;
    std::exception_ptr error;
    try {
        auto presenting = present(*m_payload, identity, journey);
        answer = co_await std::move(presenting);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return false;
    if (!journeyIs(journey)) {
        AppLog::i(kGuestSessionUpkeepTag, QStringLiteral("re-registration answered after this session ended — dropped"));
        co_return false;
    }
    if (error) {
        // There is no answer to look at here, so only the match recorded earlier can show that the
        // session belonged to another account. Without a switch, the session is left as it is.
        if (answerIsForAnotherAccount(std::nullopt, false)) {
            AppLog::w(kGuestSessionUpkeepTag,
                      QStringLiteral("re-registration failed after this device switched accounts, so the "
                                     "session ends on the switch"),
                      FatalHandler::describe(error));
            endAfterAccountSwitch();
        } else {
            AppLog::w(kGuestSessionUpkeepTag, QStringLiteral("re-registration failed on the wire"), FatalHandler::describe(error));
        }
        co_return false;
    }
    if (!answer) {
        resetSessionScopedState();
        co_return false;
    }
    // Tested before the ok flag, so that an acceptance won by the previous account is not
    // installed for the new one.
    if (answerIsForAnotherAccount(answer, false)) {
        endAfterAccountSwitch();
        co_return false;
    }
    if (answer->ok) {
        acceptRegistration(*answer);
        AppLog::i(kGuestSessionUpkeepTag, QStringLiteral("re-registered ") + reason);
        // The hook is awaited inside the run, so callers sharing this run resume only after the
        // hook has finished.
        auto hook = runPostJoinHook(QStringLiteral("post-re-registration hydration failed"));
        co_await std::move(hook);
        co_return true;
    }
    // The flag carries a removal across attempts. If the run after a removal fails on the wire,
    // the flag stays set, and a later run started with afterAccountRemoval false still has its
    // refusal treated as caused by the removal, provided it presented no account.
    applyRegistrationRefusal(*answer, afterAccountRemoval || (m_reregisteringAfterRemoval && !identity.accountSub));
    m_reregisteringAfterRemoval = false;
    resetSessionScopedState();
    co_return false;
}

// Joins a run in flight and starts no second one. Unlike handleUnregisteredRefusal(), it applies
// neither the phase check nor the time gap.
QCoro::Task<> GuestSessionStore::reregisterAfterTimeout()
{
    if (auto inFlight = m_reregistration) {
        co_await *inFlight;
        co_return;
    }
    auto run = runReregistration(QStringLiteral("after a register_guest on this socket got no answer"), false);
    co_await std::move(run);
}

QCoro::Task<> GuestSessionStore::reregisterPlainDeviceAfterRemoval(GuestJoinPhase phase)
{
    // The proof and key pair belong to the removed account, so they go before the device presents
    // itself again. This path goes through handleSocketConnected() and not through
    // runReregistration().
    m_hostProof.reset();
    m_pairingKeyPair.reset();
    m_reregisteringAfterRemoval = true;
    m_phase = phase;
    notify();
    auto again = handleSocketConnected();
    co_await std::move(again);
}

// ---------------------------------------------------------------- the account under the session

bool GuestSessionStore::answerIsForAnotherAccount(const Answer &answer, bool removalCounts) const
{
    if (!m_presentedAccount)
        return false;
    const GuestIdentity identity = m_calls.identity();
    if (identity.accountSub == m_presentedAccount)
        return false;
    // Having no account now is a removal, not a switch, and counts only if the caller says so.
    // With account A presented, finding B goes on to the match test, while finding none stops here
    // when removalCounts is false.
    if (!identity.accountSub && !removalCounts)
        return false;
    // Either the match already on record or the one in the fresh answer is enough, so a first
    // answer that arrives after a switch is caught too.
    if (isHostRemoteMatch(m_hostMatch))
        return true;
    return answer && isHostRemoteMatch(answer->hostMatch);
}

// The check for use without an answer in hand. A removed account gives false, because the session
// may then go on under the identity that remains.
bool GuestSessionStore::accountSwitchedUnderSession() const
{
    if (!isHostRemoteMatch(m_hostMatch) || !m_presentedAccount)
        return false;
    const GuestIdentity identity = m_calls.identity();
    return identity.accountSub && identity.accountSub != m_presentedAccount;
}

bool GuestSessionStore::presentedAccountRemoved() const
{
    return m_presentedAccount && !m_calls.identity().accountSub;
}

void GuestSessionStore::endAfterAccountSwitch()
{
    AppLog::i(kGuestSessionUpkeepTag, QStringLiteral("this device switched accounts during a ") + m_hostMatch.value_or(QString())
                        + QStringLiteral(" host-remote session, so it ends: the class and its label answered for the "
                                         "previous account, and the new one rejoins with its own proof"));
    resetHostRemoteState();
    resetSessionScopedState();
    endJourneyWith(GuestJoinFailure::AccountSwitched);
}

// Concerns only joined sessions that rest on an account match or a pairing. A switch to another
// account ends the session, a removal registers again, and an unchanged account does nothing.
QCoro::Task<bool> GuestSessionStore::handleAccountIdentityChanged()
{
    if (m_phase != GuestJoinPhase::Joined)
        co_return false;
    if (accountSwitchedUnderSession()) {
        endAfterAccountSwitch();
        co_return false;
    }
    if (!isHostRemoteMatch(m_hostMatch))
        co_return false;
    // A different account was dealt with above, so an identity that still differs here means the
    // account was removed.
    if (!m_presentedAccount || m_calls.identity().accountSub == m_presentedAccount)
        co_return false;
    QPointer self(this);
    // The run in flight may have presented the old identity, so its result is not used. The whole
    // decision is taken afresh afterwards, as phase and match may have changed.
    if (auto inFlight = m_reregistration) {
        co_await *inFlight;
        if (!self)
            co_return false;
        auto again = handleAccountIdentityChanged();
        co_return co_await std::move(again);
    }
    AppLog::i(kGuestSessionUpkeepTag, QStringLiteral("account removed during a ") + *m_hostMatch
                        + QStringLiteral(" host-remote session — re-registering as this device's current identity"));
    m_hostProof.reset();
    m_pairingKeyPair.reset();
    m_reregisteringAfterRemoval = true;
    auto run = runReregistration(QStringLiteral("after this device's account was removed"), true);
    co_return co_await std::move(run);
}

void GuestSessionStore::backToPlainGuest()
{
    m_plainGuest = true;
    m_hostProof.reset();
    m_pairingKeyPair.reset();
}

// Gives a reconnecting plain guest one more try at the host class. A refusal or a proof that could
// not be made yields nullopt, an acceptance is returned to the caller, and an error while
// contacting the host is rethrown.
QCoro::Task<GuestSessionStore::Answer> GuestSessionStore::recheckAccountMatchOnReconnect(JoinPayload payload,
                                                                                         GuestIdentity identity,
                                                                                         std::int64_t journey)
{
    if (!m_recheckOnReconnect || !m_plainGuest || !identity.accountSub || payload.hostInstallId.isEmpty())
        co_return std::nullopt;
    QPointer self(this);
    // Each try uses a new pair whose public half goes into the proof request, so proof and pair
    // are only valid together and are stored together once the proof exists.
    const PairingKeyPair keys = X25519PairingCrypto::newKeyPair();
    QString proof;
    std::exception_ptr error;
    try {
        auto minting = m_calls.hostProof(payload.hostInstallId, keys.publicKeyBase64());
        proof = co_await std::move(minting);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || !journeyIs(journey))
        co_return std::nullopt;
    if (error) {
        // Rethrown only to sort the error by type for the log. No member has been changed yet, so
        // m_recheckOnReconnect stays set and the next reconnect tries again.
        try {
            std::rethrow_exception(error);
        } catch (const AuthApiError &e) {
            AppLog::i(kGuestSessionUpkeepTag,
                      e.code() == QLatin1String("network")
                          ? QStringLiteral("still no internet to re-check the account match, so this reconnect stays "
                                           "a guest and the next one asks again")
                          : QStringLiteral("could not mint a proof to re-check the account match, so this reconnect "
                                           "stays a guest and the next one asks again"),
                      e.text());
        } catch (...) {
            AppLog::e(kGuestSessionUpkeepTag,
                      QStringLiteral("the proof request to re-check the account match failed unexpectedly, so "
                                     "this reconnect stays a guest"),
                      FatalHandler::describe(error));
        }
        co_return std::nullopt;
    }
    // Plain-guest mode is left before the host has agreed. Every later exit therefore has to call
    // backToPlainGuest(), except a "matched" acceptance and the case where the store no longer
    // exists.
    m_plainGuest = false;
    m_hostProof = proof;
    m_pairingKeyPair = keys;
    m_presentedAccount = identity.accountSub;
    Answer answer;
    try {
        auto firstContact = presentFirstContact(payload, identity, identity.accountSub, journey);
        answer = co_await std::move(firstContact);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (error) {
        backToPlainGuest();
        std::rethrow_exception(error);
    }
    if (!answer || !journeyIs(journey)) {
        backToPlainGuest();
        co_return answer;
    }
    if (answer->ok && answer->hostMatch == QLatin1String("matched")) {
        m_recheckOnReconnect = false;
        AppLog::i(kGuestSessionUpkeepTag, QStringLiteral("the internet is back and the host re-checked the account match: this device is "
                                       "HOST now"));
        co_return answer;
    }
    // Accepted, but not as the same account: the device stays a guest and the question is not
    // asked again.
    if (answer->ok) {
        m_recheckOnReconnect = false;
        backToPlainGuest();
        co_return answer;
    }
    const QString code = answer->refusalCode.value_or(QString());
    // Only these two refusals keep the re-check alive for the next reconnect; any other code, or
    // none, ends it.
    m_recheckOnReconnect = code == QLatin1String("host_not_signed_in") || code == QLatin1String("host_cannot_verify");
    AppLog::i(
        kGuestSessionUpkeepTag,
        QStringLiteral("the host re-checked the account match and refused it (%1), so this device stays the guest "
                       "it chose to be")
            .arg(code),
        answer->refusalMessage.value_or(QString()));
    backToPlainGuest();
    co_return std::nullopt;
}
