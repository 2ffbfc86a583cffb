#pragma once

#include "services/guest/guest_session_store.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class AccountStore;
class ClipboardJoinOffer;
class ClipboardJoinSource;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class StepBack;

/// "Join a mix": a view of the guest journey. It keeps only its two fields, whether the address
/// field is shown and a one-line notice; everything else is the store's, and it never dials.
class JoinFlowPage : public QWidget
{
    Q_OBJECT
public:
    /// `leave` ends the journey (the root gate passes the store's `leave`).
    JoinFlowPage(GuestSessionStore &store, std::function<void()> leave,
                 std::shared_ptr<ClipboardJoinSource> clipboard, QWidget *parent = nullptr);
    ~JoinFlowPage() override;

    /// Follows the account, so the entry view tells a guest or signed-out device that the host signs in
    /// to use it as a host remote; without an account store the hint never shows.
    void followAccount(AccountStore *account);

    /// The notice under the entry controls, empty when none.
    [[nodiscard]] QString localNotice() const { return m_notice; }

private:
    QWidget *buildEntry();
    QWidget *buildWorking();
    void refresh();
    void rebuildFailure(GuestJoinFailure failure);
    void submitLink();
    void submitAtAddress();
    void showAddress();
    void setNotice(const QString &notice);
    void back();
    void start(QCoro::Task<> task, const char *what);

    QPointer<GuestSessionStore> m_store;
    std::function<void()> m_leave;
    QString m_notice;
    StepBack *m_step = nullptr;
    QStackedLayout *m_views = nullptr;
    QWidget *m_entry = nullptr;
    QLineEdit *m_link = nullptr;
    QLineEdit *m_address = nullptr;
    QPushButton *m_manualToggle = nullptr;
    QWidget *m_addressPart = nullptr;
    QLabel *m_noticeLabel = nullptr;
    QLabel *m_signedOutHint = nullptr;
    QPointer<AccountStore> m_account;
    QWidget *m_working = nullptr;
    QLabel *m_workingLine = nullptr;
    QLabel *m_eventName = nullptr;
    QWidget *m_failureHolder = nullptr;
    QPointer<QWidget> m_failure;
};
