/*
 * Keeps the device's account state in memory and mirrors it to preferences and to a vault for the
 * refresh token. load() fills the fields from both stores, the sign-in calls pass a fresh session
 * through takeNewSession to adoptSession, and clearSession undoes that. Preference changes queue
 * through persist, mostly after memory has already changed, and notify() tells listeners.
 * Coroutines copy m_alive before they suspend and check it before touching members again, because
 * the store may be destroyed meanwhile. Steps that could overlap a sign-out also compare
 * m_generation with the value they started from and drop their result when it moved.
 */
#include "state/account/account_store.h"

#include "kit/fatal_handler.h"
#include "kit/install_ids.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "models/account/refresh_token_vault.h"
#include "state/account/account_store_keys.h"

#include <QRandomGenerator>

#include <openssl/rand.h>

#include <typeinfo>

using namespace account_keys;

// The switch has no default, so a compiler can warn when a new status lacks a name; the last
// return only serves values outside the enum.
QString accountStatusName(AccountStatus status)
{
    switch (status) {
    case AccountStatus::Unknown:
        return QStringLiteral("unknown");
    case AccountStatus::SignedOut:
        return QStringLiteral("signedOut");
    case AccountStatus::Guest:
        return QStringLiteral("guest");
    case AccountStatus::SignedIn:
        return QStringLiteral("signedIn");
    }
    return QStringLiteral("unknown");
}

// A value outside the enum gives an empty string, unlike accountStatusName, which falls back to
// "unknown".
QString signOutReasonName(SignOutReason reason)
{
    switch (reason) {
    case SignOutReason::AccountDeleted:
        return QStringLiteral("accountDeleted");
    case SignOutReason::AccountSuspended:
        return QStringLiteral("accountSuspended");
    case SignOutReason::Expired:
        return QStringLiteral("expired");
    case SignOutReason::SignedOutOnComputer:
        return QStringLiteral("signedOutOnComputer");
    }
    return {};
}

// For example, vault "keychain", permanent false and detail "locked" give
// "VaultReadFailure(keychain, retryable: locked)".
QString VaultReadFailure::text() const
{
    return QStringLiteral("VaultReadFailure(") + vault + QStringLiteral(", ")
           + (permanent ? QStringLiteral("permanent") : QStringLiteral("retryable")) + QStringLiteral(": ") + detail
           + u')';
}

QString newAccountDiagnosticNonce()
{
    unsigned char bytes[16];
    // RAND_bytes returns 1 only on success. Otherwise the system generator fills the same 16 bytes
    // as four 32-bit words, so the nonce never holds uninitialised memory.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes), sizeof bytes / sizeof(quint32));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

// The local static is initialised once, even with concurrent first calls, and lives until the
// process exits, so the returned reference stays valid.
const QString &accountSessionProcessNonce()
{
    static const QString nonce = newAccountDiagnosticNonce();
    return nonce;
}

// A null provider leaves the "provider" key out altogether instead of writing an empty one.
json::object accountStageDetail(const char *stage, const char *provider)
{
    json::object detail;
    detail["stage"] = stage;
    detail["process"] = accountSessionProcessNonce().toStdString();
    if (provider)
        detail["provider"] = provider;
    return detail;
}

QString accountErrorText(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so null has to return first.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AuthApiError &e) {
        return e.text();
    } catch (const HostSessionError &e) {
        return e.text();
    } catch (const TokenVaultError &e) {
        return e.text();
    } catch (...) {
    }
    // Reached for exception types without a text() of their own handled above; the empty catch-all
    // ends the rethrow, so nothing escapes from here.
    return FatalHandler::describe(error);
}

// Preferences, vault and Google adapter are kept by reference and the pairing store as a plain
// pointer, so they must outlive the store. The status stays Unknown until load() or a sign-in step
// sets it.
AccountStore::AccountStore(Collaborators c, QObject *parent)
    : QObject(parent)
    , m_prefs(c.preferences)
    , m_api(std::move(c.api))
    , m_vault(c.vault)
    , m_google(c.google)
    , m_pairings(c.pairings)
    , m_installClass(std::move(c.installClass))
{}

AccountStore::~AccountStore()
{
    *m_alive = false;
}

// Tells whether the user still has to choose between signing in and going on as a guest. A
// signed-out device always has to.
bool AccountStore::needsFirstRunChoice() const
{
    if (m_status == AccountStatus::SignedOut)
        return true;
    // With SignedOut handled above, this covers a guest whose vault could not be read: a saved
    // sign-in may exist, so the choice is offered until continueAsGuest sets
    // m_continuedWithoutVault.
    return m_vaultReadFailure && !m_continuedWithoutVault && m_status != AccountStatus::SignedIn
           && m_status != AccountStatus::Unknown;
}

// Computes the status from the held fields alone, so they must be updated before it is called.
AccountStatus AccountStore::derivedStatus() const
{
    // A bound engine with a known user id counts as signed in even without a local refresh token.
    // A user id alone does not: with a GUID that gives Guest, without one SignedOut.
    if (m_refreshToken || (m_hostSession && m_userId))
        return AccountStatus::SignedIn;
    return m_guid ? AccountStatus::Guest : AccountStatus::SignedOut;
}

// ---- persistence ----

QCoro::Task<> AccountStore::persist(Action action)
{
    // Each call takes the current tail and installs its own OneShot before it first suspends,
    // which fixes the order at call time: with A, B and C queued, B waits for A's shot and C for
    // B's. An action must therefore never await another persist, since that one would wait for the
    // action itself to end.
    const auto alive = m_alive;
    auto previous = m_persistTail;
    auto mine = std::make_shared<OneShot<bool>>();
    m_persistTail = mine;
    if (previous && !previous->isSettled())
        co_await *previous;
    // The action is skipped once the store is gone, but the shot is still settled so that the next
    // queued call wakes up and can finish too.
    if (!*alive) {
        mine->settle(true);
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The action is a by-value parameter held in this coroutine's frame. That keeps a lambda's
        // captures alive while the coroutine it started is suspended.
        co_await action(m_prefs);
    } catch (...) {
        failure = std::current_exception();
    }
    // Settling comes before the rethrow; otherwise a failed action would leave all later ones
    // waiting forever.
    mine->settle(true);
    if (failure)
        std::rethrow_exception(failure);
}

// An empty result has two meanings: the vault holds nothing, or the read failed. Only the second
// sets m_vaultReadFailure, and a successful read does not clear an earlier failure, so callers
// have to look at both.
QCoro::Task<std::optional<QString>> AccountStore::readVault()
{
    const auto alive = m_alive;
    std::optional<TokenVaultError> failure;
    try {
        std::optional<QString> token = co_await m_vault.read();
        co_return token;
    } catch (const TokenVaultError &e) {
        failure = e;
    }
    if (!*alive)
        co_return std::nullopt;
    AppLog::e(kTag,
              QStringLiteral("secure token storage (") + m_vault.name()
                  + QStringLiteral(") could not be READ — no saved session is available this launch; the sealed copy "
                                   "is kept"),
              failure->text());
    m_vaultReadFailure = VaultReadFailure{m_vault.name(), failure->permanent(), failure->text()};
    co_return std::nullopt;
}

// Moves a token from preferences into the vault by writing it, reading it back and only then
// deleting the old copy. A failure at any point leaves the preference in place, so the next load
// tries again.
QCoro::Task<> AccountStore::migrateToVault(QString token)
{
    const auto alive = m_alive;
    std::optional<TokenVaultError> failure;
    try {
        co_await m_vault.write(token);
        if (!*alive)
            co_return;
        const std::optional<QString> readBack = co_await m_vault.read();
        // A mismatch is thrown as a TokenVaultError so that it takes the same path as a failed
        // write or read.
        if (readBack != token)
            throw TokenVaultError(QStringLiteral("verify"), QStringLiteral("read-back did not match"));
    } catch (const TokenVaultError &e) {
        failure = e;
    }
    if (!*alive)
        co_return;
    if (failure) {
        AppLog::e(kTag,
                  QStringLiteral("moving the refresh token into ") + m_vault.name()
                      + QStringLiteral(" FAILED — it stays in app preferences (still signed in)"),
                  failure->text());
        co_return;
    }
    Action action = [token](Preferences &p) -> QCoro::Task<> {
        // The removal may have waited in the queue, so the entry goes only if it still holds the
        // token that was moved.
        if (p.getString(kLegacyRefreshToken) == token)
            p.remove(kLegacyRefreshToken);
        co_return;
    };
    co_await persist(std::move(action));
    if (*alive)
        AppLog::i(kTag, QStringLiteral("refresh token moved into ") + m_vault.name());
}

// A failed vault write is logged and swallowed, so the caller's sign-in goes on with the token in
// memory only.
QCoro::Task<> AccountStore::storeRefreshToken(QString token)
{
    const auto alive = m_alive;
    std::optional<TokenVaultError> failure;
    try {
        co_await m_vault.write(token);
    } catch (const TokenVaultError &e) {
        failure = e;
    }
    if (!*alive)
        co_return;
    if (failure)
        AppLog::e(kTag,
                  QStringLiteral("could not store the refresh token in ") + m_vault.name()
                      + QStringLiteral(" — this sign-in lasts until the app quits"),
                  failure->text());
    // Removed directly and not through persist, because adoptSession calls this from inside a
    // persist action, where awaiting another one would never end. It also happens after a failed
    // write, so no older token is picked up by the next load.
    m_prefs.remove(kLegacyRefreshToken);
}

// Runs inside clearSession's persist action and therefore also edits the preferences directly. A
// vault that refuses the deletion is logged and does not stop the sign-out.
QCoro::Task<> AccountStore::removeRefreshToken()
{
    const auto alive = m_alive;
    m_prefs.remove(kLegacyRefreshToken);
    std::optional<TokenVaultError> failure;
    try {
        co_await m_vault.remove();
    } catch (const TokenVaultError &e) {
        failure = e;
    }
    if (!*alive)
        co_return;
    if (failure)
        AppLog::e(kTag, QStringLiteral("could not delete the refresh token from ") + m_vault.name(), failure->text());
}

// ---- loading ----

QCoro::Task<> AccountStore::load()
{
    // m_loading is set before the first suspension, so whoever looks at it during the load finds
    // something to wait for. It is settled on failure as well, and through the local copy, since
    // the store may be gone by then.
    auto loading = std::make_shared<OneShot<bool>>();
    m_loading = loading;
    std::exception_ptr failure;
    try {
        co_await loadSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    loading->settle(true);
    if (failure)
        std::rethrow_exception(failure);
}

// Reads the preferences first, then the token, then derives the status, and finally tries a
// refresh. Listeners are notified before that refresh, so the restored sign-in shows without
// waiting for the network.
QCoro::Task<> AccountStore::loadSteps()
{
    const auto alive = m_alive;
    m_settingsUnreadable = false;
    notify();

    std::optional<QString> legacy;
    bool hostBound = false;
    bool savedHandoff = false;
    try {
        m_guid = m_prefs.getString(kGuid);
        m_guidAbsorbed = m_prefs.getBool(kGuidAbsorbed).value_or(false);
        m_guidAbsorbedOwner = m_prefs.getString(kGuidAbsorbedOwner);
        // An owner means something only together with the absorbed marker, so a lone owner is
        // dropped in memory.
        if (m_guidAbsorbedOwner && !m_guidAbsorbed) {
            AppLog::w(kTag,
                      QStringLiteral("absorbed-guid owner stored without the absorbed marker; ignoring the owner"));
            m_guidAbsorbedOwner.reset();
        }
        m_userId = m_prefs.getString(kUserId);
        legacy = m_prefs.getString(kLegacyRefreshToken);
        hostBound = m_prefs.getBool(kHostBound).value_or(false);
        savedHandoff = m_prefs.getBool(kHandoffPending).value_or(false);
        m_providerHint.reset();
        if (const auto hint = m_prefs.getString(kProviderHint)) {
            if (*hint == u"google")
                m_providerHint = AccountProviderHint::Google;
            else
                AppLog::w(kTag, QStringLiteral("unknown provider hint in prefs"), *hint);
        }
    } catch (const std::exception &e) {
        // Returning here leaves the status as it was and the vault untouched, so unreadable
        // settings are not mistaken for a signed-out device. A later load() clears the flag and
        // starts over.
        m_settingsUnreadable = true;
        AppLog::e(kTag, QStringLiteral("Saved account settings could not be read"),
                  QString::fromLatin1(typeid(e).name()));
        notify();
        co_return;
    }

    m_vaultReadFailure.reset();
    m_continuedWithoutVault = false;
    m_savedHandoffPending = savedHandoff;

    std::optional<QString> token;
    // An empty legacy entry counts as none. With a real one the session uses that token whether or
    // not the move into the vault succeeded.
    if (legacy && !legacy->isEmpty()) {
        co_await migrateToVault(*legacy);
        token = legacy;
    } else {
        token = co_await readVault();
    }
    if (!*alive)
        co_return;
    // The vault read cleanly but empty although a user id is saved. A host-bound account is
    // expected to have no local token; for any other the sign-in was lost, which is recorded as
    // permanent so that retryVaultRead does not try again.
    if (!token && !m_vaultReadFailure && !hostBound && m_userId) {
        m_vaultReadFailure = VaultReadFailure{m_vault.name(), true,
                                              QStringLiteral("no sealed copy for a signed-in account")};
        AppLog::e(kTag, QStringLiteral("secure token storage (") + m_vault.name()
                            + QStringLiteral(") holds no saved sign-in although account ") + shortId(*m_userId)
                            + QStringLiteral(" was signed in on this device"));
    }
    m_refreshToken = token;
    // A pending handoff needs a token to hand over, so without one it is false here. The saved
    // flag stays in m_savedHandoffPending for retryVaultRead, which may still find the token.
    m_handoffPending = token ? savedHandoff : false;
    // Host-bound with a user id but no token is SignedIn even before an engine is bound;
    // derivedStatus alone would answer Guest or SignedOut, as m_hostSession may still be null.
    m_status = hostBound && !token && m_userId ? AccountStatus::SignedIn : derivedStatus();
    notify();

    // The token is not refreshed here while an engine session is bound or a handoff to it is
    // pending.
    if (!token || m_hostSession || m_handoffPending)
        co_return;
    std::optional<AuthApiError> failure;
    try {
        co_await refreshAccessToken();
    } catch (const AuthApiError &e) {
        failure = e;
    }
    if (!*alive)
        co_return;
    // A failed refresh, for instance while offline, keeps the restored status and token; only the
    // display fetch is skipped.
    if (failure) {
        AppLog::w(kTag, QStringLiteral("silent refresh at start failed"), failure->text());
        co_return;
    }
    if (m_status == AccountStatus::SignedIn && m_accessToken)
        AppLog::i(kTag, QStringLiteral("account_session_stage"),
                  accountStageDetail("persisted_session_restored", m_providerHint ? "google" : "unknown"));
    fireAndForget(refreshAccountDisplay(), QStringLiteral("account display"));
}

// Returns true only when the saved sign-in is back. Permanent failures are refused without
// touching the vault.
QCoro::Task<bool> AccountStore::retryVaultRead()
{
    if (!m_vaultReadFailure || m_vaultReadFailure->permanent)
        co_return false;
    const auto alive = m_alive;
    const int generation = m_generation;
    const VaultReadFailure retried = *m_vaultReadFailure;
    const std::optional<QString> token = co_await readVault();
    if (!*alive)
        co_return false;
    // The user signed in or out while the vault was being read, so the token just read is dropped.
    // When signed in, the failure is cleared too, because readVault may have recorded it again in
    // the meantime.
    if (generation != m_generation || m_status == AccountStatus::SignedIn) {
        if (m_status == AccountStatus::SignedIn)
            m_vaultReadFailure.reset();
        notify();
        co_return false;
    }
    if (m_vaultReadFailure != retried) {
        notify();
        co_return false;
    }
    if (!token) {
        AppLog::e(kTag, QStringLiteral("secure token storage (") + m_vault.name()
                            + QStringLiteral(") read EMPTY on retry — the saved sign-in is gone"));
        m_vaultReadFailure = VaultReadFailure{m_vault.name(), true, QStringLiteral("the vault reads empty on retry")};
        notify();
        co_return false;
    }
    AppLog::i(kTag, QStringLiteral("secure token storage (") + m_vault.name() + QStringLiteral(") read on retry"));
    m_vaultReadFailure.reset();
    m_refreshToken = token;
    // Restores the flag that loadSteps had to leave false for lack of a token, which also holds
    // back the refresh below.
    m_handoffPending = m_savedHandoffPending;
    m_status = AccountStatus::SignedIn;
    notify();
    if (!m_hostSession && !m_handoffPending) {
        std::optional<AuthApiError> failure;
        try {
            co_await refreshAccessToken();
        } catch (const AuthApiError &e) {
            failure = e;
        }
        // The sign-in counts as restored even when this refresh fails, so the result is still
        // true.
        if (failure)
            AppLog::w(kTag, QStringLiteral("refresh after the vault retry failed"), failure->text());
    }
    co_return true;
}

// ---- guest mode and sign-in ----

QCoro::Task<> AccountStore::continueAsGuest()
{
    const auto alive = m_alive;
    // A GUID is minted only once per device and reused afterwards. A new one belongs to no account
    // yet, so the absorbed marker and owner are cleared with it.
    if (!m_guid) {
        const QString guid = mintTypedInstallId(m_installClass);
        m_guid = guid;
        m_guidAbsorbed = false;
        m_guidAbsorbedOwner.reset();
        Action action = [guid](Preferences &p) -> QCoro::Task<> {
            p.setString(kGuid, guid);
            p.remove(kGuidAbsorbed);
            p.remove(kGuidAbsorbedOwner);
            co_return;
        };
        co_await persist(std::move(action));
        if (!*alive)
            co_return;
    }
    // A signed-in account is never lowered to guest by this call.
    if (m_status != AccountStatus::SignedIn)
        m_status = AccountStatus::Guest;
    m_continuedWithoutVault = true;
    notify();
}

QCoro::Task<> AccountStore::requestSignInCode(QString email)
{
    co_await m_api.requestOtp(email.trimmed());
}

// Both inputs are trimmed, so pasted spaces do no harm. The provider hint is cleared at the end
// because this session did not come from a provider.
QCoro::Task<> AccountStore::signInWithCode(QString email, QString code)
{
    const auto alive = m_alive;
    const AuthSession session = co_await m_api.verifyOtp(email.trimmed(), code.trimmed());
    if (!*alive)
        co_return;
    co_await takeNewSession(session);
    if (!*alive)
        co_return;
    co_await setProviderHint(std::nullopt);
}

QCoro::Task<> AccountStore::signInWithGoogleIdToken(QString idToken)
{
    const auto alive = m_alive;
    // Taken before the network call, so that a sign-out during the exchange makes takeNewSession
    // throw instead of signing the user back in.
    const int generation = m_generation;
    const AuthSession session = co_await m_api.googleSignIn(idToken);
    if (!*alive)
        co_return;
    co_await takeNewSession(session, generation);
    if (!*alive)
        co_return;
    co_await setProviderHint(AccountProviderHint::Google);
}

// Waits for a running host binding first, because its outcome decides where the session goes: to
// the engine when one is bound and the session names a user, otherwise into this store. A
// generation that moved during the wait raises "no_session".
QCoro::Task<> AccountStore::takeNewSession(AuthSession session, std::optional<int> startGeneration)
{
    const auto alive = m_alive;
    const int generation = startGeneration.value_or(m_generation);
    co_await waitForBinding();
    if (!*alive)
        co_return;
    if (generation != m_generation)
        throw AuthApiError(QStringLiteral("no_session"), std::nullopt,
                           QStringLiteral("sign-out began during provider sign-in"));
    if (m_hostSession && session.userId) {
        co_await takeNewSessionWhileBound(std::move(session), generation);
        co_return;
    }
    co_await adoptSession(std::move(session), generation);
}

// Puts the tokens in memory at once, saves them, and switches the status to SignedIn only after
// the save ended. A session without a user id keeps the current one.
QCoro::Task<> AccountStore::adoptSession(AuthSession session, int generation, bool handoffPending)
{
    const auto alive = m_alive;
    if (generation != m_generation) {
        AppLog::w(kTag, QStringLiteral("session adoption dropped: a sign-out began first"));
        co_return;
    }
    m_accessToken = session.accessToken;
    m_refreshToken = session.refreshToken;
    m_handoffPending = handoffPending;
    if (session.userId)
        m_userId = session.userId;
    const auto userId = m_userId;
    const QString token = session.refreshToken;
    // Vault and preference writes share one queued action, so a clearSession queued later removes
    // all of them and cannot slip in between.
    Action action = [this, alive, token, userId, handoffPending](Preferences &p) -> QCoro::Task<> {
        co_await storeRefreshToken(token);
        // The keyring may answer after the store and its preferences are gone.
        if (!*alive)
            co_return;
        if (userId)
            p.setString(kUserId, *userId);
        if (handoffPending)
            p.setBool(kHandoffPending, true);
        else
            p.remove(kHandoffPending);
    };
    co_await persist(std::move(action));
    // A sign-out that began during the writes now owns the status, so SignedIn must not be set
    // over it.
    if (!*alive || generation != m_generation)
        co_return;
    m_status = AccountStatus::SignedIn;
    m_vaultReadFailure.reset();
    m_signOutNotice.reset();
    notify();
    fireAndForget(refreshAccountDisplay(), QStringLiteral("account display"));
}

QCoro::Task<> AccountStore::setProviderHint(std::optional<AccountProviderHint> hint)
{
    m_providerHint = hint;
    // An absent key stands for no hint. The text written has to match the one loadSteps compares
    // with.
    Action action = [hint](Preferences &p) -> QCoro::Task<> {
        if (hint)
            p.setString(kProviderHint, QStringLiteral("google"));
        else
            p.remove(kProviderHint);
        co_return;
    };
    co_await persist(std::move(action));
}

QCoro::Task<> AccountStore::clearProviderCredentials()
{
    m_providerHint.reset();
    Action hintAction = [](Preferences &p) -> QCoro::Task<> {
        p.remove(kProviderHint);
        co_return;
    };
    // QCoro tasks start when called, so the removal is already queued while the Google call runs;
    // it is awaited at the end.
    QCoro::Task<> hint = persist(std::move(hintAction));
    std::exception_ptr failure;
    try {
        co_await m_google.clearCredentialState();
    } catch (...) {
        failure = std::current_exception();
    }
    // Failing to clear the provider's state must not block a sign-out, so it is only logged.
    // Nothing here touches a member, so no check of m_alive is needed.
    if (failure)
        AppLog::w(kTag, QStringLiteral("could not clear the Google credential state — signing out anyway"),
                  accountErrorText(failure));
    co_await std::move(hint);
}

// Attaches the device GUID to the signed-in account and records who owns it. GUID, generation and
// user are captured first because each may change during the call.
QCoro::Task<> AccountStore::convertGuidToAccount()
{
    if (!m_guid)
        throw AuthApiError(QStringLiteral("bad_request"), std::nullopt, QStringLiteral("no device GUID to convert"));
    const auto alive = m_alive;
    const QString guid = *m_guid;
    const int generation = m_generation;
    const std::optional<QString> startUser = m_userId;
    const AuthApi api = m_api;
    std::optional<AuthApiError> failure;
    AuthorizedCall convert = [api, guid](QString accessToken) -> QCoro::Task<json::value> {
        co_await api.convertGuid(accessToken, guid);
        co_return json::value{};
    };
    // Tells authorized() whether the session is still the one that started the conversion; a user
    // id that was unknown at the start is not compared.
    std::function<bool()> current = [this, generation, startUser] {
        return m_generation == generation && (!startUser || m_userId == startUser);
    };
    try {
        QCoro::Task<json::value> converting = authorized(std::move(convert), std::move(current));
        co_await std::move(converting);
    } catch (const AuthApiError &e) {
        failure = e;
    }
    if (!*alive)
        co_return;
    if (!failure) {
        if (m_guid == guid) {
            // The owner is the user at the start. If none was known then, the current user counts
            // only while the generation is unchanged; after a sign-out the owner is recorded as
            // unknown.
            const std::optional<QString> owner = startUser ? startUser
                                                           : (generation == m_generation ? m_userId : std::nullopt);
            QCoro::Task<> marking = markGuidAbsorbed(owner);
            co_await std::move(marking);
        }
        co_return;
    }
    // "guid_taken" still proves that some account owns the GUID, so it is marked absorbed before
    // the error is passed on.
    if (failure->code() == u"guid_taken" && m_guid == guid) {
        std::optional<QString> owner = m_guidAbsorbed ? m_guidAbsorbedOwner : std::nullopt;
        // If A is recorded as owner and A's own conversion is refused, the record contradicts the
        // answer and is reset to unknown. With B recorded and A converting, B stays.
        if (owner && owner == startUser) {
            AppLog::w(kTag, QStringLiteral("guid_taken for the recorded guid owner; the owner is now unknown"));
            owner.reset();
        }
        co_await markGuidAbsorbed(owner);
    }
    throw *failure;
}

QCoro::Task<> AccountStore::markGuidAbsorbed(std::optional<QString> owner)
{
    if (m_guidAbsorbed && m_guidAbsorbedOwner == owner)
        co_return;
    m_guidAbsorbed = true;
    m_guidAbsorbedOwner = owner;
    Action writtenAction = [owner](Preferences &p) -> QCoro::Task<> {
        p.setBool(kGuidAbsorbed, true);
        if (owner)
            p.setString(kGuidAbsorbedOwner, *owner);
        else
            p.remove(kGuidAbsorbedOwner);
        co_return;
    };
    // The write is queued before notify(), so anything a listener persists in response lands after
    // it.
    QCoro::Task<> written = persist(std::move(writtenAction));
    notify();
    co_await std::move(written);
}

void AccountStore::dismissSignOutNotice(const SignOutNotice &notice)
{
    // Compared by value, so dismissing a banner that is already outdated leaves a newer notice
    // with another reason in place.
    if (m_signOutNotice != notice)
        return;
    m_signOutNotice.reset();
    notify();
}

// Has to run while the status is still SignedIn, that is before clearSession, or no notice is
// queued. A nonzero m_userActions means the user is signing out or deleting the account, so a
// banner would be noise.
void AccountStore::noteInvoluntarySignOut(SignOutReason reason)
{
    if (m_status != AccountStatus::SignedIn)
        return;
    if (m_userActions == 0) {
        m_signOutNotice = SignOutNotice{reason};
        AppLog::i(kTag, QStringLiteral("signed out without the user asking — notice queued"),
                  signOutReasonName(reason));
    } else {
        AppLog::i(kTag, QStringLiteral("reject during a user sign-out/deletion — no notice"));
    }
}

// Forgets the session in memory at once, so no later step can use the old tokens, then removes the
// saved copies. The GUID is kept.
QCoro::Task<> AccountStore::clearSession()
{
    const auto alive = m_alive;
    m_accessToken.reset();
    m_refreshToken.reset();
    m_userId.reset();
    m_handoffPending = false;
    Action removedAction = [this, alive](Preferences &p) -> QCoro::Task<> {
        co_await removeRefreshToken();
        if (!*alive)
            co_return;
        p.remove(kHandoffPending);
        p.remove(kUserId);
        p.remove(kHostBound);
    };
    // Queued before the pairings are cleared, so it keeps its place ahead of later writes, and
    // awaited last, so a failure surfaces only after listeners have seen the new status.
    QCoro::Task<> removed = persist(std::move(removedAction));
    if (m_pairings) {
        std::exception_ptr failure;
        try {
            co_await m_pairings->clear();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            AppLog::w(kTag, QStringLiteral("could not forget this device's host pairings"), accountErrorText(failure));
        if (!*alive)
            co_return;
    }
    // With token and user id gone this normally gives Guest when a GUID exists and SignedOut
    // otherwise.
    m_status = derivedStatus();
    notify();
    co_await std::move(removed);
}

// False removes the key, which loadSteps reads back as false.
QCoro::Task<> AccountStore::setHandoffPending(bool pending)
{
    m_handoffPending = pending;
    Action action = [pending](Preferences &p) -> QCoro::Task<> {
        if (pending)
            p.setBool(kHandoffPending, true);
        else
            p.remove(kHandoffPending);
        co_return;
    };
    co_await persist(std::move(action));
}
