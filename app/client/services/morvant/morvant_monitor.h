#pragma once

#include "models/morvant_status.h"
#include "services/morvant/morvant_channel.h"

#include <QObject>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class MorvantApi;
class Timer;

/// The result of a monitor command: none is success.
using MorvantCommandOutcome = std::optional<MorvantException>;

/// The client's view of the supervisor: polls its status, keeps the last status and failure,
/// decides the engine page and runs the supervisor commands. Made once at start-up; UI thread.
/// `changed` fires on every change of status, failure, launch error or uninstall state.
class MorvantMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kFastPoll{1};
    static constexpr std::chrono::seconds kSlowPoll{5};
    static constexpr std::chrono::seconds kOpenWait{8};
    static constexpr std::chrono::milliseconds kOpenStep{500};

    using QuitAction = std::function<QCoro::Task<>()>;

    /// `client` and `clock` must outlive the monitor.
    MorvantMonitor(MorvantApi &client, Clock &clock, QuitAction quit, NativeMorvantLauncher launcher = {},
                   QObject *parent = nullptr);
    ~MorvantMonitor() override;

    void start();
    void stop();
    /// Stops for good; later poll results are ignored and no listener is told.
    void dispose();
    /// Polls now, or joins the poll in flight.
    QCoro::Task<> refresh();

    [[nodiscard]] MorvantPage page() const;
    [[nodiscard]] const std::optional<MorvantStatus> &status() const { return m_status; }
    [[nodiscard]] const std::optional<MorvantException> &lastError() const { return m_lastError; }
    [[nodiscard]] const std::optional<QString> &launchError() const { return m_launchError; }
    [[nodiscard]] bool uninstallAccepted() const { return m_uninstallAccepted; }
    [[nodiscard]] bool uninstallFailed() const { return m_uninstallFailed; }
    [[nodiscard]] bool started() const { return m_started; }
    /// The poll interval that applies now.
    [[nodiscard]] std::chrono::milliseconds interval() const;

    QCoro::Task<MorvantCommandOutcome> startEngine();
    QCoro::Task<MorvantCommandOutcome> stopEngine();
    QCoro::Task<MorvantCommandOutcome> tryAgain();
    QCoro::Task<MorvantCommandOutcome> uninstall(bool removeLibraryData);
    /// Sends the accepted uninstall again; throws `std::logic_error` without one.
    QCoro::Task<MorvantCommandOutcome> retryUninstall();

signals:
    void changed();
    /// The poll in flight ended (internal: joiners wait for it).
    void pollSettled();

private:
    using Call = std::function<QCoro::Task<MorvantCommandResult>()>;

    QCoro::Task<> pollThenSchedule();
    void arm();
    QCoro::Task<> poll();
    void onStatus(const MorvantStatus &status);
    void onPollError(const MorvantException &failure);
    QCoro::Task<> readLaunchError();
    QCoro::Task<MorvantCommandOutcome> send(Call call, QSet<QString> alreadyDone);
    QCoro::Task<MorvantCommandOutcome> ensureHelper();
    QCoro::Task<MorvantCommandOutcome> sendStart();
    void forgetUninstall();
    void notify();

    MorvantApi &m_client;
    Clock &m_clock;
    QuitAction m_quit;
    NativeMorvantLauncher m_launcher;

    std::optional<MorvantStatus> m_status;
    std::optional<MorvantException> m_lastError;
    std::optional<QString> m_launchError;
    bool m_uninstallAccepted = false;
    bool m_uninstallFailed = false;
    bool m_removeLibraryData = false;
    bool m_quitRequested = false;
    int m_unreachableStreak = 0;
    bool m_started = false;
    bool m_disposed = false;
    bool m_polling = false;
    std::unique_ptr<Timer> m_timer;
};
