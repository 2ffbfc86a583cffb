// The account store's binding to the engine on this computer, which can hold the session itself.
#include "state/account/account_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "state/account/account_store_keys.h"

using namespace account_keys;

namespace {
// This code is both matched against engine errors and reused as the code of the AuthApiError
// thrown by takeNewSessionWhileBound, so its caller sees the engine's own value.
const QString kClaimedOther = QStringLiteral("engine_claimed_other_account");

// Groups the two codes after which the app gives the token up: migrateToHost drops its copy, and
// takeNewSessionWhileBound throws instead of keeping the session in the app.
bool isInvalidOrStranded(const QString &code)
{
    return code == u"invalid_refresh" || code == u"handoff_stranded";
}
} // namespace

// Returns once no binding run is outstanding. It loops because bindHost may install a newer run
// during the wait: if run B was queued while A was pending, A settling is followed by a wait for
// B.
QCoro::Task<> AccountStore::waitForBinding()
{
    const auto alive = m_alive;
    while (*alive && m_binding && !m_binding->isSettled()) {
        // The local copy keeps the awaited object alive if m_binding is replaced or the store is
        // destroyed meanwhile.
        const auto binding = m_binding;
        co_await *binding;
    }
}

// Queues one binding run behind the previous one. m_binding is replaced before the first await, so
// an overlapping second call finds this run as its predecessor and waitForBinding covers the whole
// queue.
QCoro::Task<> AccountStore::bindHost(std::shared_ptr<EngineHostSession> session, std::function<bool()> canBind)
{
    auto previous = m_binding;
    auto mine = std::make_shared<OneShot<bool>>();
    m_binding = mine;
    co_await bindRun(std::move(previous), std::move(session), std::move(canBind));
    // Touches only the local pointer, so waiters are released even if the store was destroyed
    // during the run.
    mine->settle(true);
}

QCoro::Task<> AccountStore::bindRun(std::shared_ptr<OneShot<bool>> previous, std::shared_ptr<EngineHostSession> session,
                                    std::function<bool()> canBind)
{
    const auto alive = m_alive;
    if (previous && !previous->isSettled())
        co_await *previous;
    // Asked after the earlier run has ended, since the answer may have changed while this one was
    // queued. A refusal leaves the binding as that run left it.
    if (!*alive || (canBind && !canBind()))
        co_return;
    try {
        co_await bind(std::move(session));
    } catch (...) {
        // a failed run never fails the binding chain
    }
}

// Forgets the engine only; user id, status and stored preferences stay. Calls that check
// m_hostSession afterwards take their local path.
void AccountStore::unbindHost()
{
    m_hostSession.reset();
}

// Hands the notice over once: the exchange empties the field, so a second call gets nullopt until
// migrateToHost sets a new notice.
std::optional<QString> AccountStore::consumeHostNotice()
{
    return std::exchange(m_hostNotice, std::nullopt);
}

// Chooses by what the app holds. Without a refresh token it takes over the engine's account state;
// with a token but no user id it stays unbound; with both it offers the session through
// migrateToHost. A HostSessionError on these paths leaves the app unbound.
QCoro::Task<> AccountStore::bind(std::shared_ptr<EngineHostSession> session)
{
    const auto alive = m_alive;
    // Taken before the waits below so that a sign-out during them is noticed: with 3 here and 4
    // later, the engine is still bound but this run does not apply its account state.
    const int generation = m_generation;
    // A bind that overtook the load would find no saved sign-in and leave it in the app while bound,
    // where no sign-out ever reaches it.
    if (m_loading && !m_loading->isSettled()) {
        const auto loading = m_loading;
        co_await *loading;
        if (!*alive)
            co_return;
    }
    // A successful refresh brings a new session and a rejected one clears it, so m_refreshToken
    // may be read only after the refresh has ended.
    if (m_refresh && !m_refresh->isSettled()) {
        const auto refresh = m_refresh;
        co_await *refresh;
        if (!*alive)
            co_return;
    }
    // While bound, tokens come from hostAccessToken, so the app's own is dropped. If the bind
    // fails, authorized finds none and refreshes.
    m_accessToken.reset();
    std::optional<HostSessionError> failure;
    try {
        if (!m_refreshToken) {
            const HostAccountState state = co_await session->status();
            if (!*alive)
                co_return;
            m_hostSession = session;
            if (generation == m_generation)
                co_await applyHostState(state, SignOutReason::SignedOutOnComputer);
        } else if (!m_userId) {
            AppLog::w(kTag, QStringLiteral(
                                "host bind: a local session without an account id cannot be handed over — keeping it"));
            m_hostSession.reset();
        } else {
            co_await migrateToHost(session, *m_refreshToken, *m_userId, generation);
        }
    } catch (const HostSessionError &e) {
        failure = e;
    }
    if (failure && *alive) {
        AppLog::w(kTag, QStringLiteral("host bind did not complete — keeping this app's own identity"),
                  failure->text());
        m_hostSession.reset();
    }
}

// Gives up the app's copy once the engine has dealt with the token. The comparison covers the
// awaits before this call: if the app holds a different token by now, that one stays.
QCoro::Task<> AccountStore::dropHeldToken(QString token)
{
    if (m_refreshToken != token)
        co_return;
    // Memory is emptied before the write is awaited, so code running meanwhile no longer finds the
    // token.
    m_refreshToken.reset();
    m_accessToken.reset();
    m_handoffPending = false;
    Action action = [this](Preferences &p) -> QCoro::Task<> {
        // Token first, mark second: a failure between the two cannot leave a stored token without
        // its pending mark.
        co_await removeRefreshToken();
        p.remove(kHandoffPending);
    };
    co_await persist(std::move(action));
}

QCoro::Task<> AccountStore::migrateToHost(std::shared_ptr<EngineHostSession> session, QString refreshToken,
                                          QString userId, int generation)
{
    const auto alive = m_alive;
    // Marked before the engine is asked, so a hand-off that never reports back stays marked and
    // doRefresh will not spend a token the engine may already hold.
    co_await setHandoffPending(true);
    std::optional<HostAdoptResult> result;
    // The error is copied out of the handler because C++ forbids co_await inside a catch block,
    // and the outcomes below have to await.
    std::optional<HostSessionError> failure;
    try {
        result = co_await session->adoptSession(refreshToken, userId);
    } catch (const HostSessionError &e) {
        failure = e;
    }
    if (!*alive)
        co_return;
    if (result) {
        co_await dropHeldToken(refreshToken);
        if (!*alive)
            co_return;
        m_hostSession = session;
        if (generation == m_generation) {
            AppLog::i(kTag, result->adopted
                                ? QStringLiteral("session moved to this computer's engine")
                                : QStringLiteral("engine already signed in to this account — local copy dropped"));
            co_await applyHostState(result->state);
        }
        co_return;
    }
    const QString code = failure->code();
    if (code == kClaimedOther && failure->appFamilyRevoked()) {
        co_await dropHeldToken(refreshToken);
        if (!*alive)
            co_return;
        m_hostNotice = QStringLiteral(
            "This computer is signed in to a different account. Tavolune switched to that account.");
        m_hostSession = session;
        if (generation == m_generation) {
            // The error may carry the engine's state; if not, it is asked for. A HostSessionError
            // from that call escapes to bind, which unbinds again.
            std::optional<HostAccountState> state = failure->state();
            if (!state)
                state = co_await session->status();
            if (!*alive)
                co_return;
            co_await applyHostState(*state);
        }
        co_return;
    }
    // Here the app's session was not revoked, so the app keeps its token. Lifting the mark lets
    // doRefresh work again, and the throw makes bind stay unbound.
    if (code == kClaimedOther) {
        co_await setHandoffPending(false);
        throw *failure;
    }
    if (isInvalidOrStranded(code)) {
        co_await dropHeldToken(refreshToken);
        if (!*alive)
            co_return;
        m_hostSession = session;
        if (generation == m_generation) {
            std::optional<HostAccountState> state = failure->state();
            if (!state)
                state = co_await session->status();
            if (!*alive)
                co_return;
            co_await applyHostState(*state, SignOutReason::Expired);
        }
        co_return;
    }
    // Refused before the engine saw the session: it stays ours. Anything else may have reached the
    // engine, so the token is neither refreshed nor revoked until a later binding settles it.
    if (failure->refusedBeforePresented())
        co_await setHandoffPending(false);
    throw *failure;
}

// Offers a fresh sign-in to the bound engine. It either ends with the engine's state applied,
// throws when the sign-in cannot stand, or unbinds and keeps the session in the app.
QCoro::Task<> AccountStore::takeNewSessionWhileBound(AuthSession session, int generation)
{
    const auto alive = m_alive;
    const auto bound = m_hostSession;
    std::optional<HostAdoptResult> result;
    std::optional<HostSessionError> failure;
    try {
        result = co_await bound->adoptSession(session.refreshToken, session.userId.value_or(QString()));
    } catch (const HostSessionError &e) {
        failure = e;
    }
    if (!*alive)
        co_return;
    if (result) {
        // Both checks are needed: a sign-out changes the generation, while a rebind changes only
        // the session pointer. Either one makes this answer stale.
        if (generation == m_generation && bound == m_hostSession)
            co_await applyHostState(result->state);
        co_return;
    }
    if (generation != m_generation)
        throw AuthApiError(QStringLiteral("no_session"), std::nullopt,
                           QStringLiteral("sign-out began during provider sign-in"));
    const QString code = failure->code();
    if (code == kClaimedOther) {
        // The engine kept its other account and this new session is still live, so it is revoked
        // instead of being left behind unused. A failed revoke is only logged, because the sign-in
        // is refused either way.
        if (!failure->appFamilyRevoked()) {
            std::optional<AuthApiError> revokeFailure;
            try {
                co_await m_api.revoke(session.refreshToken);
            } catch (const AuthApiError &e) {
                revokeFailure = e;
            }
            if (revokeFailure)
                AppLog::w(kTag, QStringLiteral("could not revoke the refused sign-in"), revokeFailure->text());
        }
        if (*alive && failure->state())
            co_await applyHostState(*failure->state());
        throw AuthApiError(kClaimedOther, std::nullopt, failure->text());
    }
    if (isInvalidOrStranded(code)) {
        if (failure->state())
            co_await applyHostState(*failure->state());
        throw AuthApiError(code, std::nullopt, failure->text());
    }
    // From here the engine did not settle the session, so the app has to hold it and therefore
    // cannot stay bound.
    m_hostSession.reset();
    if (failure->refusedBeforePresented()) {
        AppLog::w(kTag, QStringLiteral("engine refused the hand-off — keeping the session in the app"),
                  failure->text());
        co_await adoptSession(std::move(session), generation);
    } else {
        AppLog::w(
            kTag,
            QStringLiteral(
                "engine hand-off outcome unknown — holding the session for the engine to resolve on the next connect"),
            failure->text());
        co_await adoptSession(std::move(session), generation, true);
    }
}

// Makes the app mirror the engine's account. A claimed state signs in, an unclaimed one signs out,
// and a deletion counts only if its hash matches the current user. Callers pass a reason when the
// user did not ask for the sign-out; without one no notice is recorded.
QCoro::Task<> AccountStore::applyHostState(HostAccountState state, std::optional<SignOutReason> reason)
{
    if (state.claimed) {
        m_userId = state.userId;
        m_status = AccountStatus::SignedIn;
        m_vaultReadFailure.reset();
        m_signOutNotice.reset();
        const QString userId = state.userId;
        Action writtenAction = [userId](Preferences &p) -> QCoro::Task<> {
            p.setString(kUserId, userId);
            p.setBool(kHostBound, true);
            co_return;
        };
        // QCoro tasks start when called, so the write is already under way when listeners are
        // notified. It is awaited last, so the caller returns only after it has ended.
        QCoro::Task<> written = persist(std::move(writtenAction));
        // Must not be awaited here: refreshAccountDisplay waits for the binding, and when bind is
        // the caller that binding settles only after this method returns.
        fireAndForget(refreshAccountDisplay(), QStringLiteral("account display"));
        notify();
        co_await std::move(written);
        co_return;
    }
    if (!state.deletedAccountHash) {
        // Has to run before the id is reset, because a notice is due only if somebody was signed
        // in.
        if (reason && m_userId)
            noteInvoluntarySignOut(*reason);
        m_userId.reset();
        m_status = derivedStatus();
        Action writtenAction = [](Preferences &p) -> QCoro::Task<> {
            p.remove(kUserId);
            p.remove(kHostBound);
            co_return;
        };
        QCoro::Task<> written = persist(std::move(writtenAction));
        notify();
        co_await std::move(written);
        co_return;
    }
    if (!state.deletionMatches(m_userId))
        co_return; // another account's deletion
    if (reason)
        noteInvoluntarySignOut(SignOutReason::AccountDeleted);
    co_await signOutLocallyForDeletion();
}

QCoro::Task<> AccountStore::signOutLocallyForDeletion()
{
    const auto alive = m_alive;
    // Raised before the first await, so a refresh or bind already in flight sees that its snapshot
    // is out of date.
    ++m_generation;
    co_await clearProviderCredentials();
    if (*alive)
        co_await clearSession();
}

// Needs m_hostSession to be set, which authorized checks first. Engine errors become AuthApiError,
// after the local account has been updated where the error says that it ended.
QCoro::Task<QString> AccountStore::hostAccessToken()
{
    const auto alive = m_alive;
    const int generation = m_generation;
    const auto userId = m_userId;
    const auto bound = m_hostSession;
    std::optional<HostSessionError> failure;
    try {
        QString token = co_await bound->accessToken();
        co_return token;
    } catch (const HostSessionError &e) {
        failure = e;
    }
    if (!*alive)
        throw AuthApiError(QStringLiteral("no_session"));
    const QString code = failure->code();
    if (code == u"account_deleted") {
        const auto &mark = failure->state();
        // An error without a state or hash is taken to mean the current user. With a hash, it must
        // match the id held when the call began, so another account's deletion signs nobody out
        // here.
        const bool ours = !mark || !mark->deletedAccountHash || mark->deletionMatches(userId);
        if (generation == m_generation && bound == m_hostSession && userId == m_userId && ours) {
            noteInvoluntarySignOut(SignOutReason::AccountDeleted);
            co_await signOutLocallyForDeletion();
        }
        throw AuthApiError(code, std::nullopt, failure->text());
    }
    if (code == u"not_signed_in" || code == u"session_rejected") {
        const HostAccountState state = failure->state().value_or(HostAccountState{});
        const SignOutReason reason = code == u"session_rejected" ? SignOutReason::Expired
                                                                 : SignOutReason::SignedOutOnComputer;
        co_await applyHostState(state, reason);
        throw AuthApiError(QStringLiteral("no_session"));
    }
    throw AuthApiError(failure->isTransient() ? QStringLiteral("network") : code, std::nullopt, failure->text());
}

// Compares the shown account with the engine's and applies a difference. True means the two were
// compared and, if needed, brought in line; false means unbound, unreadable or overtaken.
QCoro::Task<bool> AccountStore::recheckHostAccount()
{
    const auto alive = m_alive;
    co_await waitForBinding();
    if (!*alive || !m_hostSession)
        co_return false;
    const int generation = m_generation;
    const auto userId = m_userId;
    const auto status = m_status;
    const auto bound = m_hostSession;
    std::optional<HostAccountState> state;
    std::optional<HostSessionError> failure;
    try {
        state = co_await bound->status();
    } catch (const HostSessionError &e) {
        failure = e;
    }
    if (!*alive)
        co_return false;
    if (failure) {
        AppLog::w(kTag, QStringLiteral("could not re-read this computer's account state; keeping the shown identity"),
                  failure->text());
        co_return false;
    }
    // The answer describes the moment of the request. A sign-out or deletion in progress, counted
    // by m_userActions, or a new binding run will settle the account itself, so the older answer
    // is dropped.
    if (generation != m_generation || bound != m_hostSession || userId != m_userId || status != m_status
        || m_userActions > 0 || (m_binding && !m_binding->isSettled())) {
        AppLog::i(kTag, QStringLiteral("account re-read overtaken by a newer change — dropped"));
        co_return false;
    }
    // Nothing to apply: the same user is claimed and signed in, or neither side has an account.
    // This avoids a needless write and notification.
    if ((state->claimed && m_status == AccountStatus::SignedIn && m_userId == state->userId)
        || (!state->claimed && !m_userId))
        co_return true;
    AppLog::i(kTag, QStringLiteral("engine account state changed since bind — applying"), state->text());
    co_await applyHostState(*state, SignOutReason::SignedOutOnComputer);
    co_return true;
}
