#pragma once

#include "kit/log/app_log.h"
#include "state/account/account_store.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class DeviceSigninBackend;
class DeviceSigninPanel;
class GoogleSignInAdapter;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class StepBack;
class Timer;

/// The saved sign-in could not be read from the vault: the reason and what to do about it.
class VaultUnreadableBanner : public QWidget
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> retry;
        std::function<void()> signIn;
        std::function<void()> continueWithout;
    };
    VaultUnreadableBanner(Actions actions, QWidget *parent = nullptr);
    void setState(bool permanent, bool busy);

private:
    QLabel *m_message;
    QPushButton *m_retry;
    QPushButton *m_signIn;
    QPushButton *m_continue;
};

/// Who opened the gate, and what it offers.
struct AccountGateOptions
{
    std::function<void()> onDone;
    bool offerGuest = false;
    bool convertGuid = false;
    std::optional<QString> title;
    std::function<QCoro::Task<>()> onJoinMix;
    bool showHostFraming = false;
    /// Given when a route lies below the page: the app bar's back button runs it.
    std::function<void()> onRouteBack;
};

/// What the page is built on besides the store.
struct AccountGateServices
{
    Clock *clock = nullptr;
    GoogleSignInAdapter *google = nullptr;
    /// Makes the device sign-in backend on first use; without it the phone section never shows.
    std::function<std::unique_ptr<DeviceSigninBackend>()> makeDeviceSignin;
};

/// The sign-in page: a phone that is already signed in, Google, and an e-mailed code in two steps;
/// continuing as a guest and joining a mix where the opener offers them. Every action goes through
/// the account store; the page shows progress, errors and the next step only.
class AccountGatePage : public QWidget
{
    Q_OBJECT
public:
    enum class Step { Chooser, Code };

    AccountGatePage(AccountStore &store, AccountGateOptions options, AccountGateServices services,
                    QWidget *parent = nullptr);
    ~AccountGatePage() override;

    [[nodiscard]] Step step() const { return m_step; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool footerPinned() const { return m_footerPinned; }
    /// The guest footer's height estimate for a width, from the fonts at the current text scale.
    [[nodiscard]] double guestFooterEstimate(double width) const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    using Action = std::function<QCoro::Task<>()>;
    using Describe = std::function<QString(const std::exception_ptr &)>;
    using Diagnose = std::function<AppLogDetail(const std::exception_ptr &)>;
    QCoro::Task<bool> guarded(Action action, Describe describe = {}, Diagnose diagnostic = {});
    QCoro::Task<> sendCode();
    QCoro::Task<> verifyCode();
    QCoro::Task<> afterSignIn();
    QCoro::Task<> signInWithGoogle();
    QCoro::Task<> silentGoogle();
    QCoro::Task<> continueAsGuest();
    QCoro::Task<> retryVault();
    QCoro::Task<> joinMix();
    void focusSignIn();
    void useDifferentEmail();

    void start(QCoro::Task<> task, const char *what);
    void setBusy(bool busy);
    void setError(std::optional<QString> error);
    void refresh();
    void syncPhoneSection();
    void placeFooter();

    QPointer<AccountStore> m_store;
    AccountGateOptions m_options;
    AccountGateServices m_services;
    std::unique_ptr<DeviceSigninBackend> m_deviceSignin;

    Step m_step = Step::Chooser;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    bool m_footerPinned = false;
    bool m_started = false;
    std::unique_ptr<Timer> m_focusTimer;

    StepBack *m_stepBack = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
    VaultUnreadableBanner *m_vaultBanner = nullptr;
    QWidget *m_hostFraming = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QWidget *m_phoneSection = nullptr;
    QPointer<DeviceSigninPanel> m_phonePanel;
    QPushButton *m_google = nullptr;
    QLabel *m_googleNote = nullptr;
    QWidget *m_emailBlock = nullptr;
    QLineEdit *m_email = nullptr;
    QLabel *m_codeNotice = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_verify = nullptr;
    QProgressBar *m_busyIndicator = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_resend = nullptr;
    QPushButton *m_changeEmail = nullptr;
    QWidget *m_inlineFooterSlot = nullptr;
    QWidget *m_footer = nullptr;
    QPushButton *m_guest = nullptr;
    QWidget *m_pinnedFooter = nullptr;
    QWidget *m_join = nullptr;
    QPushButton *m_joinButton = nullptr;
};
