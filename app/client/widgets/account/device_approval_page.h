#pragma once

#include "models/account/device_grants.h"
#include "services/account/device_approval_calls.h"

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class AccountStore;
class DeviceApprovalLoggedPlatforms;
class QVBoxLayout;

/// This signed-in device's side of another computer's sign-in: looks the request up, shows which
/// computer asks under which account, and approves or declines it. An approval of a computer close
/// by also joins it as its host remote. Answers that arrive after the page went change nothing.
class DeviceApprovalPage : public QWidget
{
    Q_OBJECT
public:
    enum class Step { Checking, Prompt, Working, Pairing, DonePaired, DoneUnpaired, Denied, Error };

    struct Calls
    {
        DeviceGrantApi grants;
        DeviceApprovalPairer pairer;
        DeviceApprovalPresence presence;
    };

    /// `loggedPlatforms` is the process's one set and must outlive the page.
    DeviceApprovalPage(AccountStore &store, DeviceApprovalLink link, Calls calls,
                       DeviceApprovalLoggedPlatforms &loggedPlatforms, std::function<void()> onDone,
                       QWidget *parent = nullptr);
    ~DeviceApprovalPage() override;

    [[nodiscard]] Step step() const { return m_step; }
    [[nodiscard]] bool nearby() const { return m_nearby; }

private:
    QCoro::Task<> lookup();
    QCoro::Task<> approve();
    QCoro::Task<> deny();
    QCoro::Task<> switchAccount();
    void fail(const std::exception_ptr &failure);
    void setStep(Step step);
    [[nodiscard]] bool far() const;
    void rebuild();
    void buildPrompt(QVBoxLayout *column);

    QPointer<AccountStore> m_store;
    DeviceApprovalLink m_link;
    Calls m_calls;
    DeviceApprovalLoggedPlatforms &m_loggedPlatforms;
    std::function<void()> m_onDone;

    Step m_step = Step::Checking;
    std::optional<DeviceGrantView> m_view;
    bool m_nearby = false;
    bool m_farConfirmed = false;
    std::optional<QString> m_message;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
};
