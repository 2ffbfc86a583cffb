#pragma once

#include "kit/one_shot.h"
#include "models/account/account_neighbours.h"
#include "models/account/account_status.h"
#include "models/account/auth_api.h"
#include "models/account/engine_host_session.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Preferences;
class RefreshTokenVault;

enum class SignOutReason { AccountDeleted, AccountSuspended, Expired, SignedOutOnComputer };
enum class AccountProviderHint { Google };

[[nodiscard]] QString accountStatusName(AccountStatus status);
[[nodiscard]] QString signOutReasonName(SignOutReason reason);

struct SignOutNotice
{
    SignOutReason reason;
    [[nodiscard]] QString text() const { return QStringLiteral("SignOutNotice(") + signOutReasonName(reason) + u')'; }
    bool operator==(const SignOutNotice &) const = default;
};

struct VaultReadFailure
{
    QString vault = QStringLiteral("keychain");
    bool permanent = false;
    QString detail;
    [[nodiscard]] QString text() const;
    bool operator==(const VaultReadFailure &) const = default;
};

/// 16 random bytes as 32 lowercase hexadecimal digits.
[[nodiscard]] QString newAccountDiagnosticNonce();
/// Made once per process; tags the account stage lines of one run.
[[nodiscard]] const QString &accountSessionProcessNonce();
/// The detail of an "account_session_stage" line: the stage and this run's nonce (and a provider).
[[nodiscard]] json::object accountStageDetail(const char *stage, const char *provider = nullptr);
/// The text of an account failure for a log line (never a token).
[[nodiscard]] QString accountErrorText(const std::exception_ptr &error);

/// Who uses this device: nobody yet, a guest with a device GUID, or a signed-in account. Holds the
/// tokens (the refresh token persisted only in the vault), binds to the engine on this computer and
/// hands out access tokens. Every log line goes under "account"; tokens are never logged.
class AccountStore : public QObject
{
    Q_OBJECT
public:
    struct Collaborators
    {
        Preferences &preferences;
        AuthApi api;
        RefreshTokenVault &vault;
        GoogleSignInAdapter &google;
        PairingCredentialStore *pairings = nullptr;
        QString installClass;
    };

    explicit AccountStore(Collaborators collaborators, QObject *parent = nullptr);
    ~AccountStore() override;

    // ---- state ----
    [[nodiscard]] AccountStatus status() const { return m_status; }
    [[nodiscard]] const std::optional<QString> &guid() const { return m_guid; }
    [[nodiscard]] bool guidAbsorbed() const { return m_guidAbsorbed; }
    [[nodiscard]] std::optional<QString> guidAbsorbedOwner() const
    {
        return m_guidAbsorbed ? m_guidAbsorbedOwner : std::nullopt;
    }
    [[nodiscard]] const std::optional<QString> &userId() const { return m_userId; }
    [[nodiscard]] const EngineHostSession *hostSession() const { return m_hostSession.get(); }
    [[nodiscard]] bool handoffPending() const { return m_handoffPending; }
    [[nodiscard]] int sessionGeneration() const { return m_generation; }
    [[nodiscard]] const std::optional<SignOutNotice> &signOutNotice() const { return m_signOutNotice; }
    [[nodiscard]] bool settingsUnreadable() const { return m_settingsUnreadable; }
    [[nodiscard]] const std::optional<AccountProviderHint> &providerHint() const { return m_providerHint; }
    [[nodiscard]] const std::optional<VaultReadFailure> &vaultReadFailure() const { return m_vaultReadFailure; }
    [[nodiscard]] bool continuedWithoutVault() const { return m_continuedWithoutVault; }
    [[nodiscard]] bool needsFirstRunChoice() const;
    [[nodiscard]] bool hasAccessToken() const { return m_accessToken.has_value(); }
    [[nodiscard]] bool holdsRefreshToken() const { return m_refreshToken.has_value(); }
    /// The cached display when it belongs to the current user id.
    [[nodiscard]] std::optional<AccountDisplay> accountDisplay() const;

    // ---- state, persistence and sign-in ----
    QCoro::Task<> load();
    QCoro::Task<> continueAsGuest();
    QCoro::Task<> requestSignInCode(QString email);
    QCoro::Task<> signInWithCode(QString email, QString code);
    QCoro::Task<> signInWithGoogleIdToken(QString idToken);
    QCoro::Task<> convertGuidToAccount();
    QCoro::Task<bool> retryVaultRead();
    void dismissSignOutNotice(const SignOutNotice &notice);

    // ---- host binding ----
    QCoro::Task<> bindHost(std::shared_ptr<EngineHostSession> session, std::function<bool()> canBind = {});
    void unbindHost();
    [[nodiscard]] std::optional<QString> consumeHostNotice();
    QCoro::Task<bool> recheckHostAccount();

    // ---- authorised calls, refresh, sign-out, deletion ----
    using AuthorizedCall = std::function<QCoro::Task<json::value>(QString accessToken)>;
    /// Runs `call` with an access token; the only way code obtains one.
    QCoro::Task<json::value> authorized(AuthorizedCall call, std::function<bool()> sessionIsCurrent = {});
    QCoro::Task<QString> lanHostProof(QString hostInstallId, std::optional<QString> pairingPubkey = std::nullopt);
    QCoro::Task<> signOut();
    QCoro::Task<AccountDeletionResult> deleteAccount();
    QCoro::Task<> refreshAccountDisplay();

    // ---- internal steps ----
    QCoro::Task<> refreshAccessToken();
    using Action = std::function<QCoro::Task<>(Preferences &)>;
    /// Runs preference changes strictly one after another, each after the previous one ended,
    /// whether it failed or not; the caller sees its own action's failure.
    QCoro::Task<> persist(Action action);

    static inline const QString kTag = QStringLiteral("account");

signals:
    void changed();

private:
    void notify() { emit changed(); }
    [[nodiscard]] AccountStatus derivedStatus() const;

    QCoro::Task<> loadSteps();
    QCoro::Task<std::optional<QString>> readVault();
    QCoro::Task<> migrateToVault(QString token);
    QCoro::Task<> storeRefreshToken(QString token);
    QCoro::Task<> removeRefreshToken();
    QCoro::Task<> takeNewSession(AuthSession session, std::optional<int> startGeneration = std::nullopt);
    QCoro::Task<> adoptSession(AuthSession session, int generation, bool handoffPending = false);
    QCoro::Task<> setProviderHint(std::optional<AccountProviderHint> hint);
    QCoro::Task<> clearProviderCredentials();
    QCoro::Task<> markGuidAbsorbed(std::optional<QString> owner);
    void noteInvoluntarySignOut(SignOutReason reason);
    QCoro::Task<> clearSession();
    QCoro::Task<> setHandoffPending(bool pending);

    QCoro::Task<> waitForBinding();
    QCoro::Task<> bindRun(std::shared_ptr<OneShot<bool>> previous, std::shared_ptr<EngineHostSession> session,
                          std::function<bool()> canBind);
    QCoro::Task<> bind(std::shared_ptr<EngineHostSession> session);
    QCoro::Task<> migrateToHost(std::shared_ptr<EngineHostSession> session, QString refreshToken, QString userId,
                                int generation);
    QCoro::Task<> dropHeldToken(QString token);
    QCoro::Task<> takeNewSessionWhileBound(AuthSession session, int generation);
    QCoro::Task<> applyHostState(HostAccountState state, std::optional<SignOutReason> reason = std::nullopt);
    QCoro::Task<> signOutLocallyForDeletion();
    QCoro::Task<QString> hostAccessToken();

    QCoro::Task<> doRefresh();
    QCoro::Task<> signOutSteps();
    QCoro::Task<AccountDeletionResult> deleteSteps();

    Preferences &m_prefs;
    AuthApi m_api;
    RefreshTokenVault &m_vault;
    GoogleSignInAdapter &m_google;
    PairingCredentialStore *m_pairings;
    QString m_installClass;

    AccountStatus m_status = AccountStatus::Unknown;
    std::optional<QString> m_guid;
    bool m_guidAbsorbed = false;
    std::optional<QString> m_guidAbsorbedOwner;
    std::optional<QString> m_userId;
    std::optional<QString> m_refreshToken;
    std::optional<QString> m_accessToken;
    std::shared_ptr<EngineHostSession> m_hostSession;
    bool m_handoffPending = false;
    int m_generation = 0;
    std::optional<SignOutNotice> m_signOutNotice;
    std::optional<QString> m_hostNotice;
    bool m_settingsUnreadable = false;
    std::optional<AccountProviderHint> m_providerHint;
    std::optional<VaultReadFailure> m_vaultReadFailure;
    bool m_continuedWithoutVault = false;
    bool m_savedHandoffPending = false;

    std::shared_ptr<OneShot<std::exception_ptr>> m_refresh;
    /// The load in flight: a binding that read the saved sign-in before it would hand none to the engine.
    std::shared_ptr<OneShot<bool>> m_loading;
    int m_refreshGeneration = 0;
    int m_userActions = 0;
    std::optional<std::pair<QString, AccountDisplay>> m_display;
    std::optional<QString> m_displayFetching;
    std::shared_ptr<OneShot<bool>> m_binding;
    std::shared_ptr<OneShot<bool>> m_persistTail;
    /// Cleared when the store goes, so that a suspended step never touches a dead store.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
