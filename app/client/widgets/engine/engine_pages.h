#pragma once

#include "main/root_gate_route.h"
#include "models/engine_startup.h"
#include "models/morvant_status.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class BusySpinner;
class Clock;
class FailureDetails;
class MorvantMonitor;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class Timer;

/// A spinner and what the client is waiting for; no controls.
class EngineStartupScreen : public QWidget
{
    Q_OBJECT
public:
    explicit EngineStartupScreen(const StartupScreenFacts &facts, QWidget *parent = nullptr);

    /// The first line for the facts, first match wins.
    [[nodiscard]] static QString lineFor(const StartupScreenFacts &facts);
    [[nodiscard]] static QString patienceNoteFor(bool onThisComputer);
};

/// The supervisor's own work (setting up, updating, removing) and the failures of its steps, read
/// from the monitor and rebuilt at each of its changes. `sendFeedback` opens the feedback dialog.
class EngineSetupPage : public QWidget
{
    Q_OBJECT
public:
    EngineSetupPage(MorvantMonitor &monitor, std::function<void()> sendFeedback, QWidget *parent = nullptr);

    /// "Setup progress" value for assistive technology: the fraction as a whole percentage.
    [[nodiscard]] static QString progressValueText(double fraction);

private:
    void rebuild();
    QCoro::Task<> run(bool retryUninstall);

    MorvantMonitor &m_monitor;
    std::function<void()> m_sendFeedback;
    bool m_busy = false;
    std::optional<MorvantException> m_failure;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
};

/// What the offline page runs beside the monitor.
struct EngineOfflineActions
{
    std::function<void()> findAnotherHost;
    /// The link's worker restart ("start_worker" for "mix_manager"); throws when the request fails.
    std::function<QCoro::Task<boost::json::object>()> startMixWorker;
    /// The link's reconnect report, and a way to hear of its changes (may be empty).
    std::function<ConnectRetryStatus()> connectRetry;
    std::function<void(QObject *receiver, std::function<void()> onChange)> watchConnectRetry;
    /// The application support folder; throws when it cannot be had.
    std::function<QString()> supportDirectory;
};

/// The full screen for an engine on this computer that cannot be used: not running, lost, or
/// running without its mixing worker.
class EngineOfflinePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kWatchdog{240};

    EngineOfflinePage(QString address, OfflineVariant variant, std::optional<QString> workerHealth,
                      MorvantMonitor *monitor, EngineOfflineActions actions, Clock &clock, QWidget *parent = nullptr);
    ~EngineOfflinePage() override;

    /// The diagnostics text behind "Details".
    [[nodiscard]] QString diagnostics() const;

private:
    void refresh();
    void refreshStatusLine();
    void beginStart();
    void endStart(const QString &message, bool failed, const std::optional<QString> &detail);
    QCoro::Task<> startEngine();
    QCoro::Task<> restartWorker();

    QString m_address;
    OfflineVariant m_variant;
    std::optional<QString> m_workerHealth;
    QPointer<MorvantMonitor> m_monitor;
    EngineOfflineActions m_actions;
    Clock &m_clock;

    bool m_busy = false;
    std::optional<QString> m_startMessage;
    bool m_startFailed = false;
    std::optional<QString> m_startDetail;
    bool m_watchdogFired = false;
    std::unique_ptr<Timer> m_watchdog;
    std::optional<QString> m_logFolder;

    QLabel *m_statusLine = nullptr;
    BusySpinner *m_statusSpinner = nullptr;
    QPushButton *m_startButton = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_watchdogLine = nullptr;
    FailureDetails *m_details = nullptr;
};
