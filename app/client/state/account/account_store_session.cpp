// What spends the session: authorised calls, the token refresh, sign-out, deletion and the display.
#include "state/account/account_store.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "state/account/account_store_keys.h"

using namespace account_keys;

namespace {
AuthApiError noSession(std::optional<QString> detail = std::nullopt)
{
    return AuthApiError(QStringLiteral("no_session"), std::nullopt, std::move(detail));
}

// Decides the single retry in authorized: a 401 gets a new token and a second attempt, other
// errors go straight to the caller.
bool isUnauthorized(const AuthApiError &error)
{
    return error.status() == 401;
}
} // namespace

// The cached display is paired with the user id it was read for. After a switch from user A to B,
// A's entry is still stored but is not returned.
std::optional<AccountDisplay> AccountStore::accountDisplay() const
{
    if (m_display && m_userId && m_display->first == *m_userId)
        return m_display->second;
    return std::nullopt;
}

// Runs the call with an access token from the engine when bound, or from the app's own refresh
// otherwise, and repeats it once after a 401. A second 401 reaches the caller.
QCoro::Task<json::value> AccountStore::authorized(AuthorizedCall call, std::function<bool()> sessionIsCurrent)
{
    const auto alive = m_alive;
    // Called after each wait that precedes more work, since the store may be gone or the account
    // changed by then. The store's life is tested first, because sessionIsCurrent may read its
    // members.
    const auto check = [&sessionIsCurrent, &alive] {
        if (!*alive)
            throw noSession(QStringLiteral("the account store is gone"));
        if (sessionIsCurrent && !sessionIsCurrent())
            throw noSession(QStringLiteral("account changed during the call"));
    };
    co_await waitForBinding();
    check();
    // Read only after the binding has settled; earlier, the app could pick its own token while it
    // was being handed to the engine.
    if (!m_hostSession) {
        if (!m_accessToken) {
            co_await refreshAccessToken();
            check();
            if (!m_accessToken)
                throw noSession();
        }
        QString token = *m_accessToken;
        try {
            json::value result = co_await call(token);
            co_return result;
        } catch (const AuthApiError &e) {
            if (!isUnauthorized(e))
                throw;
        }
        // The retry sits outside the handler because co_await is not allowed in a catch block.
        check();
        co_await refreshAccessToken();
        check();
        if (!m_accessToken)
            throw noSession();
        token = *m_accessToken;
        json::value retried = co_await call(token);
        co_return retried;
    }
    QString token = co_await hostAccessToken();
    check();
    try {
        json::value result = co_await call(token);
        co_return result;
    } catch (const AuthApiError &e) {
        if (!isUnauthorized(e))
            throw;
    }
    check();
    // The engine is asked again instead of reusing the token that was just refused.
    token = co_await hostAccessToken();
    check();
    json::value retried = co_await call(token);
    co_return retried;
}

// The proof travels as a JSON string only because AuthorizedCall returns a json::value; it is
// unwrapped again at the end. The lambda holds copies, so it does not depend on the store.
QCoro::Task<QString> AccountStore::lanHostProof(QString hostInstallId, std::optional<QString> pairingPubkey)
{
    const AuthApi api = m_api;
    AuthorizedCall ask = [api, hostInstallId, pairingPubkey](QString accessToken) -> QCoro::Task<json::value> {
        const QString proof = co_await api.lanHostProof(accessToken, hostInstallId, pairingPubkey);
        co_return json::value(proof.toStdString());
    };
    // Made before the await: GCC 12 destroys the by-value arguments of a call inside co_await twice.
    QCoro::Task<json::value> asking = authorized(std::move(ask));
    const json::value proof = co_await std::move(asking);
    co_return toQString(proof.as_string());
}

// Lets callers share one refresh. Whoever finds a running one of the same generation waits for it
// and gets the same outcome, including the exception. With a refresh from generation 4 still
// running and m_generation now 5, a new one is started.
QCoro::Task<> AccountStore::refreshAccessToken()
{
    if (m_refresh && !m_refresh->isSettled() && m_refreshGeneration == m_generation) {
        const auto running = m_refresh;
        const std::exception_ptr failure = co_await *running;
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    auto mine = std::make_shared<OneShot<std::exception_ptr>>();
    m_refresh = mine;
    m_refreshGeneration = m_generation;
    const auto alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await doRefresh();
    } catch (...) {
        failure = std::current_exception();
    }
    // A later generation may have put its own refresh here, and that one must stay visible to its
    // waiters.
    if (*alive && m_refresh == mine)
        m_refresh.reset();
    // Runs even if the store is gone or the refresh failed, otherwise joined callers would wait
    // forever. No member is touched after it.
    mine->settle(failure);
    if (failure)
        std::rethrow_exception(failure);
}

// Exchanges the refresh token for a new session. Only a definite rejection signs the user out;
// other failures are thrown with the session kept.
QCoro::Task<> AccountStore::doRefresh()
{
    if (!m_refreshToken)
        throw noSession();
    // The engine may already hold this token, so it is not spent. The code is network, not a
    // rejection, so the session survives until a later binding settles the hand-off.
    if (m_handoffPending)
        throw AuthApiError(QStringLiteral("network"), std::nullopt,
                           QStringLiteral("waiting for this computer's engine to confirm the sign-in hand-off — "
                                          "reconnect to it"));
    const auto alive = m_alive;
    const int generation = m_generation;
    const QString token = *m_refreshToken;
    std::optional<AuthSession> session;
    std::optional<AuthApiError> failure;
    try {
        session = co_await m_api.refreshSession(token);
    } catch (const AuthApiError &e) {
        failure = e;
    }
    if (!*alive)
        throw noSession();
    // Compares token as well as generation, so an answer for a replaced token is dropped even if
    // the generation stayed the same.
    const bool changed = generation != m_generation || m_refreshToken != token;
    if (session) {
        if (changed) {
            AppLog::w(kTag, QStringLiteral("late refresh success dropped (session changed while it was in flight)"));
            throw noSession(QStringLiteral("session changed during refresh"));
        }
        co_await adoptSession(std::move(*session), generation);
        co_return;
    }
    if (changed) {
        AppLog::w(kTag, QStringLiteral("late refresh rejection ignored (session changed while it was in flight)"),
                  failure->text());
        throw *failure;
    }
    const QString &code = failure->code();
    // The suspension code counts as a rejection only together with status 401; with another status
    // the error is passed on and the session stays.
    const bool suspended = code == u"account_suspended" && failure->status() == 401;
    const bool rejected = code == u"account_deleted" || code == u"invalid_refresh" || code == u"unauthorized"
                          || suspended;
    if (!rejected)
        throw *failure;
    AppLog::w(kTag, QStringLiteral("refresh rejected — signing out locally"), failure->text());
    noteInvoluntarySignOut(code == u"account_deleted" ? SignOutReason::AccountDeleted
                           : suspended                ? SignOutReason::AccountSuspended
                                                      : SignOutReason::Expired);
    // The session is ending, so other work that took the old generation must not apply its result.
    ++m_generation;
    const bool deleted = code == u"account_deleted";
    std::optional<QCoro::Task<>> provider;
    // Creating the task already starts it, so provider credentials are being cleared while
    // clearSession runs; it is awaited afterwards.
    if (deleted)
        provider.emplace(clearProviderCredentials());
    co_await clearSession();
    if (provider)
        co_await std::move(*provider);
    throw *failure;
}

// Wraps signOutSteps so that m_userActions is lowered on success and on failure alike. While it is
// above zero, recheckHostAccount drops its answers.
QCoro::Task<> AccountStore::signOut()
{
    ++m_userActions;
    const auto alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await signOutSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    --m_userActions;
    // A failed engine sign-out can leave the account signed in, so the stage is logged only when
    // the status really changed.
    if (m_status != AccountStatus::SignedIn)
        AppLog::i(kTag, QStringLiteral("account_session_stage"), accountStageDetail("signed_out"));
    if (failure)
        std::rethrow_exception(failure);
}

// Ends the session where it lives: at the server when the app holds the token, through the engine
// when bound. A failed revoke does not stop the local sign-out, but a failed engine sign-out is
// thrown.
QCoro::Task<> AccountStore::signOutSteps()
{
    const auto alive = m_alive;
    ++m_generation;
    m_signOutNotice.reset();
    co_await clearProviderCredentials();
    if (!*alive)
        co_return;
    // The choice below depends on who holds the session, which is not known while a hand-off is
    // running.
    co_await waitForBinding();
    if (!*alive)
        co_return;
    if (!m_hostSession) {
        // With the hand-off unresolved the engine may be using this same token, and revoking it
        // could end the engine's session.
        if (m_refreshToken && m_handoffPending) {
            AppLog::w(kTag, QStringLiteral("sign-out with an unresolved engine hand-off — dropping the local copy "
                                           "without revoking it"));
        } else if (m_refreshToken) {
            std::optional<AuthApiError> failure;
            try {
                co_await m_api.revoke(*m_refreshToken);
            } catch (const AuthApiError &e) {
                failure = e;
            }
            if (failure)
                AppLog::w(kTag, QStringLiteral("revoke failed — clearing the local session anyway"), failure->text());
            if (!*alive)
                co_return;
        }
        co_await clearSession();
        co_return;
    }
    const auto bound = m_hostSession;
    std::optional<HostAccountState> state;
    std::optional<HostSessionError> failure;
    try {
        state = co_await bound->signOut();
    } catch (const HostSessionError &e) {
        failure = e;
    }
    if (!*alive)
        co_return;
    if (state) {
        // No reason is passed, because the user asked for this and needs no notice about an
        // involuntary sign-out.
        co_await applyHostState(*state);
        if (*alive && m_pairings)
            co_await m_pairings->clear();
        co_return;
    }
    // An incomplete sign-out can still have changed the engine's account, so its state is applied
    // first and the error is thrown all the same.
    if (failure->code() == u"sign_out_incomplete" && failure->state())
        co_await applyHostState(*failure->state());
    throw AuthApiError(failure->isTransient() ? QStringLiteral("network") : failure->code(), std::nullopt,
                       failure->text());
}

// Counts as a user action for as long as deleteSteps runs, failure included. The result is set
// whenever no exception was caught, so the final dereference is valid.
QCoro::Task<AccountDeletionResult> AccountStore::deleteAccount()
{
    ++m_userActions;
    const auto alive = m_alive;
    std::exception_ptr failure;
    std::optional<AccountDeletionResult> result;
    try {
        result = co_await deleteSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        --m_userActions;
    if (failure)
        std::rethrow_exception(failure);
    co_return *result;
}

// Deletes the account at the server first, then cleans up locally. Once the server has answered,
// later trouble with the engine does not turn the result into a failure.
QCoro::Task<AccountDeletionResult> AccountStore::deleteSteps()
{
    const auto alive = m_alive;
    const int generation = m_generation;
    const std::optional<QString> userId = m_userId;
    const AuthApi api = m_api;
    // The call must return a json::value, so the real result comes out through this shared slot.
    auto answer = std::make_shared<std::optional<AccountDeletionResult>>();
    AuthorizedCall remove = [api, userId, answer](QString accessToken) -> QCoro::Task<json::value> {
        QCoro::Task<AccountDeletionResult> deleting = api.deleteAccount(accessToken, userId);
        AccountDeletionResult result = co_await std::move(deleting);
        *answer = result;
        co_return json::value{};
    };
    // Captures this without a life check of its own; authorized tests that the store is alive
    // before calling it.
    std::function<bool()> current = [this, generation, userId] {
        return m_generation == generation && m_userId == userId;
    };
    QCoro::Task<json::value> removing = authorized(std::move(remove), std::move(current));
    co_await std::move(removing);
    const AccountDeletionResult result = answer->value_or(AccountDeletionResult{});
    // The account is deleted at the server, but the app has moved on to another session, which the
    // cleanup below must not touch.
    if (!*alive || generation != m_generation || userId != m_userId)
        co_return result;

    ++m_generation;
    // The cleanup continues only while the generation equals this value. If it began at 7 and is
    // now 8, a sign-out raising it to 9 stops the remaining steps and the result is still
    // returned.
    const int mark = m_generation;
    m_signOutNotice.reset();
    // Applying the engine's unclaimed state drops the user id, so only another account's id stops us.
    const auto stillThisDeletion = [&] { return *alive && m_generation == mark && (!m_userId || m_userId == userId); };
    co_await clearProviderCredentials();
    if (!stillThisDeletion())
        co_return result;
    if (const auto bound = m_hostSession) {
        std::optional<HostAccountState> state;
        std::optional<HostSessionError> failure;
        try {
            state = co_await bound->signOut();
        } catch (const HostSessionError &e) {
            failure = e;
        }
        if (failure)
            AppLog::w(kTag, QStringLiteral("account deleted, but the engine could not be signed out yet"),
                      failure->text());
        else if (stillThisDeletion())
            co_await applyHostState(*state);
        if (!stillThisDeletion())
            co_return result;
    }
    // The absorbed mark is dropped only when it belongs to the deleted account; one owned by
    // another user stays.
    if (m_guidAbsorbed && userId && m_guidAbsorbedOwner == userId) {
        m_guidAbsorbed = false;
        m_guidAbsorbedOwner.reset();
        Action action = [](Preferences &p) -> QCoro::Task<> {
            p.remove(kGuidAbsorbed);
            p.remove(kGuidAbsorbedOwner);
            co_return;
        };
        co_await persist(std::move(action));
        if (!*alive)
            co_return result;
    }
    co_await clearSession();
    co_return result;
}

// Reads the account's display data at most once per user at a time. It returns early if that
// user's data is cached or being fetched, and on failure leaves the cache alone so a later call
// can try again.
QCoro::Task<> AccountStore::refreshAccountDisplay()
{
    const auto alive = m_alive;
    co_await waitForBinding();
    if (!*alive || m_status != AccountStatus::SignedIn || !m_userId)
        co_return;
    const QString userId = *m_userId;
    if ((m_display && m_display->first == userId) || m_displayFetching == userId)
        co_return;
    // A token with a pending hand-off counts as no session, because doRefresh would refuse to use
    // it.
    if (!m_hostSession && !(m_refreshToken && !m_handoffPending)) {
        AppLog::i(kTag, QStringLiteral("account email not fetched: no session to ask with"));
        co_return;
    }
    // Set before the next await, so an overlapping call for the same user stops at the check
    // above.
    m_displayFetching = userId;
    const int generation = m_generation;
    const AuthApi api = m_api;
    auto answer = std::make_shared<std::optional<AccountDisplay>>();
    const std::function<bool()> current = [this, alive, generation, userId] {
        return *alive && m_generation == generation && m_userId == userId;
    };
    AuthorizedCall read = [api, answer](QString accessToken) -> QCoro::Task<json::value> {
        AccountDisplay display = co_await api.accountDisplay(accessToken);
        *answer = display;
        co_return json::value{};
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<json::value> reading = authorized(std::move(read), current);
        co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    // The display is optional, so an error is logged and not thrown; the sign-in itself is
    // unaffected.
    if (failure)
        AppLog::w(kTag, QStringLiteral("could not read the account email; showing the account id instead"),
                  accountErrorText(failure));
    else if (current() && *answer) {
        // Reached only if generation and user are unchanged, so a late answer for user A is not
        // stored after a switch to B.
        m_display = std::make_pair(userId, **answer);
        notify();
    }
    // A fetch for another user may have taken the slot meanwhile. Clearing it regardless would let
    // a duplicate request for that user start.
    if (m_displayFetching == userId)
        m_displayFetching.reset();
}
