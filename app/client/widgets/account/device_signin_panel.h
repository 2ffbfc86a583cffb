#pragma once

#include "state/account/account_screens.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccountStore;
class Clock;
class DeviceSigninBackend;
class PayloadQr;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Timer;

/// Signs this computer in by approval on a phone that is already signed in: starts the engine's
/// device sign-in when first shown, shows the code, polls while it is pending and binds the store
/// to the engine's session once approved. Answers that arrive after the panel went are dropped.
class DeviceSigninPanel : public QWidget
{
    Q_OBJECT
public:
    DeviceSigninPanel(AccountStore &store, DeviceSigninBackend &backend, Clock &clock,
                      std::chrono::milliseconds pollEvery, std::function<void()> onSignedIn,
                      QWidget *parent = nullptr);
    ~DeviceSigninPanel() override;

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool adopting() const { return m_adopting; }
    [[nodiscard]] bool polling() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    using Request = std::function<QCoro::Task<DeviceSigninSnapshot>()>;
    QCoro::Task<> run(Request request);
    void apply(DeviceSigninSnapshot snapshot);
    QCoro::Task<> peek();
    QCoro::Task<> adopt();
    void rebuild();

    [[nodiscard]] const DeviceSigninSnapshot *snapshot() const { return m_snapshot ? &*m_snapshot : nullptr; }

    QPointer<AccountStore> m_store;
    DeviceSigninBackend &m_backend;
    Clock &m_clock;
    std::chrono::milliseconds m_pollEvery;
    std::function<void()> m_onSignedIn;

    std::optional<DeviceSigninSnapshot> m_snapshot;
    std::optional<DeviceSigninLocal> m_local = DeviceSigninLocal::Starting;
    std::chrono::microseconds m_receivedAt;
    std::unique_ptr<Timer> m_poll;
    bool m_busy = false;
    bool m_adopting = false;
    bool m_started = false;

    QWidget *m_codeBlock = nullptr;
    QLabel *m_hint = nullptr;
    PayloadQr *m_qr = nullptr;
    QLabel *m_code = nullptr;
    QLabel *m_expires = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_newCode = nullptr;
};
