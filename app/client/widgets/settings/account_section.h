#pragma once

#include "models/account/auth_api.h"
#include "widgets/settings/settings_context.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AccountStore;
class Navigator;
class QLabel;
class QVBoxLayout;

/// Pushes the sign-in gate on `navigator` as a page of its own, which pops itself when the sign-in is
/// done and whose back button pops it.
QWidget *pushAccountGate(Navigator &navigator, AccountStore &store, AccountGateOptions options,
                         const AccountGateServices &services);

/// The two outside pages of the removal guidance (build settings).
[[nodiscard]] QString appleSignInHelpUrl();
[[nodiscard]] QString googleConnectionsUrl();

/// "Account deleted": how to remove the sign-in connection by hand when Apple or Google did not
/// confirm it. It belongs to the main window, so it outlives the settings and the root screen, and
/// only its own buttons close it.
class AccountRemovalGuidance : public QDialog
{
    Q_OBJECT
public:
    AccountRemovalGuidance(const AccountDeletionResult &result, QWidget *mainWindow);
    [[nodiscard]] bool openFailed() const { return m_openFailed; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void open(const QString &address);

    bool m_openFailed = false;
    bool m_closing = false;
    QLabel *m_copyHint;
};

/// "Account": what this device is to the account service, and the account actions.
class AccountSettingsSection : public QWidget
{
    Q_OBJECT
public:
    explicit AccountSettingsSection(const SettingsContext &context, QWidget *parent = nullptr);
    [[nodiscard]] bool busy() const { return m_busy; }

private:
    void refresh();
    [[nodiscard]] QString signedInDetail() const;
    void openGate(bool convert);
    QCoro::Task<bool> signOut();
    QCoro::Task<> switchAccount();
    QCoro::Task<> deleteAccount();
    void setBusy(bool busy);

    QPointer<AccountStore> m_store;
    SettingsContext m_context;
    bool m_busy = false;
    QVBoxLayout *m_column;
};
