/*
 * Polls the supervisor on a single-shot timer that is set again after each round, and keeps the
 * last answer or failure as the state from which the page, the poll interval and the listeners'
 * signal follow. A poll ends in onStatus or onPollError. Commands run through send, which waits
 * out a poll already in flight and then polls again, so the state seen after a command is newer
 * than the command. The coroutines can outlive the monitor, so they check a QPointer before
 * touching members after a co_await.
 */
#include "services/morvant/morvant_monitor.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "services/morvant/morvant_client.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace {

const QString kMorvantMonitorTag = QStringLiteral("morvant");

QString orNull(const std::optional<QString> &text)
{
    return text.value_or(QStringLiteral("null"));
}

// Lets page() tell a failed engine launch from a failed setup. A missing class counts as a setup
// failure.
bool isStartFailureClass(const std::optional<QString> &failureClass)
{
    static const QSet<QString> kStartClasses{QStringLiteral("engine_gave_up"), QStringLiteral("engine_already_running"),
                                             QStringLiteral("port_busy"), QStringLiteral("spawn_failed"),
                                             QStringLiteral("launch_spec_invalid")};
    return failureClass && kStartClasses.contains(*failureClass);
}

// Refusal reasons that sendStart counts as success: the engine is already where a start would
// bring it.
const QSet<QString> kStartDone{QStringLiteral("starting"), QStringLiteral("running")};

} // namespace

MorvantMonitor::MorvantMonitor(MorvantApi &client, Clock &clock, QuitAction quit, NativeMorvantLauncher launcher,
                               QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_clock(clock)
    , m_quit(std::move(quit))
    , m_launcher(launcher)
{}

MorvantMonitor::~MorvantMonitor() = default;

// The flag keeps a second call from running a second poll loop. The first poll goes out at once,
// not after an interval.
void MorvantMonitor::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    fireAndForget(pollThenSchedule(), QStringLiteral("morvant poll"));
}

// A poll in flight still finishes and updates the state, but arm() then sets no new timer.
void MorvantMonitor::stop()
{
    m_started = false;
    m_timer.reset();
}

void MorvantMonitor::dispose()
{
    m_disposed = true;
    stop();
    // Only `changed` is cut off; coroutines waiting in refresh() or send() still need
    // `pollSettled` to resume.
    disconnect(this, &MorvantMonitor::changed, nullptr, nullptr);
}

std::chrono::milliseconds MorvantMonitor::interval() const
{
    // Before the first answer, after a failed poll and during an uninstall the next answer matters
    // soon, so these take the 1 s pace whatever the phase.
    if (!m_status || m_uninstallAccepted)
        return kFastPoll;
    switch (m_status->phase) {
    case MorvantPhase::SettingUp:
    case MorvantPhase::Updating:
    case MorvantPhase::Starting:
        return kFastPoll;
    case MorvantPhase::Running:
    case MorvantPhase::Stopped:
    case MorvantPhase::Failed:
        break;
    }
    return kSlowPoll;
}

QCoro::Task<> MorvantMonitor::pollThenSchedule()
{
    QPointer self(this);
    co_await refresh();
    if (self)
        arm();
}

void MorvantMonitor::arm()
{
    if (!m_started || m_disposed)
        return;
    // Replacing the timer destroys the earlier one, so extra calls from send() and uninstall() do
    // not add a second pending poll. The interval is read anew each time.
    m_timer = m_clock.singleShot(interval());
    connect(m_timer.get(), &Timer::timeout, this,
            [this] { fireAndForget(pollThenSchedule(), QStringLiteral("morvant poll")); });
}

QCoro::Task<> MorvantMonitor::refresh()
{
    QPointer self(this);
    // A joiner returns normally even if the poll threw; the exception goes to the caller that
    // began the poll.
    if (m_polling) {
        co_await qCoro(this, &MorvantMonitor::pollSettled);
        co_return;
    }
    m_polling = true;
    // Held back until the flag is cleared and the signal sent; otherwise joiners would wait on and
    // later refreshes would join a poll that has ended.
    std::exception_ptr escaped;
    try {
        co_await poll();
    } catch (...) {
        escaped = std::current_exception();
    }
    if (self) {
        // Cleared before the signal, because a coroutine it resumes may call refresh() again and
        // must get a new poll.
        m_polling = false;
        emit pollSettled();
    }
    if (escaped)
        std::rethrow_exception(escaped);
}

QCoro::Task<> MorvantMonitor::poll()
{
    QPointer self(this);
    std::optional<MorvantStatus> status;
    std::optional<MorvantException> failure;
    // Only a MorvantException becomes state; anything else travels up through refresh().
    try {
        status = co_await m_client.status();
    } catch (const MorvantException &e) {
        failure = e;
    }
    if (!self)
        co_return;
    if (status)
        onStatus(*status);
    else
        onPollError(*failure);
}

void MorvantMonitor::onStatus(const MorvantStatus &status)
{
    if (m_disposed)
        return;
    const bool hadFailure = m_lastError.has_value();
    const bool change = status != m_status || hadFailure;
    if (hadFailure)
        AppLog::i(kMorvantMonitorTag, QStringLiteral("the helper answers again"),
                  QStringLiteral("phase ") + morvantPhaseWire(status.phase));
    m_status = status;
    m_lastError.reset();
    m_unreachableStreak = 0;
    bool failedNow = false;
    // A Failed phase after an accepted uninstall is taken as the uninstall failing. The flag
    // latches, so it is logged once and not on every poll.
    if (m_uninstallAccepted && status.phase == MorvantPhase::Failed && !m_uninstallFailed) {
        m_uninstallFailed = true;
        failedNow = true;
        AppLog::e(kMorvantMonitorTag, QStringLiteral("the uninstall failed"),
                  orNull(status.failureClass) + QStringLiteral(": ") + orNull(status.message));
    }
    if (change || failedNow)
        notify();
}

void MorvantMonitor::onPollError(const MorvantException &failure)
{
    if (m_disposed)
        return;
    // The same failure twice in a row is neither logged nor signalled again, but the streak and
    // the launch error below are still handled.
    const bool repeat = !m_status && m_lastError && m_lastError->kind == failure.kind
                        && m_lastError->message == failure.message;
    if (!repeat)
        AppLog::w(kMorvantMonitorTag, QStringLiteral("status poll failed"), failure.message);
    m_status.reset();
    m_lastError = failure;
    m_unreachableStreak = failure.kind == MorvantErrorKind::Unreachable ? m_unreachableStreak + 1 : 0;
    // Two unreachable polls in a row after an accepted uninstall mean the helper has gone.
    // uninstall() sets the streak to 0, the first miss makes it 1, the second makes it 2 and
    // quits; m_quitRequested stops the third from quitting again.
    if (m_uninstallAccepted && !m_quitRequested && m_unreachableStreak >= 2) {
        m_quitRequested = true;
        AppLog::i(kMorvantMonitorTag, QStringLiteral("the helper has gone after an uninstall"));
        if (m_quit)
            fireAndForget(m_quit(), QStringLiteral("quit after uninstall"));
    }
    // Asked on each failed poll until an error is known; the answer arrives later and sends its
    // own signal.
    if (!m_launchError)
        fireAndForget(readLaunchError(), QStringLiteral("morvant launch error"));
    if (!repeat)
        notify();
}

QCoro::Task<> MorvantMonitor::readLaunchError()
{
    QPointer self(this);
    const std::optional<QString> answer = co_await m_launcher.lastLaunchError();
    if (!self || m_disposed || answer == m_launchError)
        co_return;
    m_launchError = answer;
    if (answer)
        AppLog::e(kMorvantMonitorTag, QStringLiteral("the helper did not open at launch"), *answer);
    notify();
}

MorvantPage MorvantMonitor::page() const
{
    // Tested before the status, since the helper may stop answering while it is being removed.
    if (m_uninstallAccepted)
        return m_uninstallFailed ? MorvantPage::UninstallFailed : MorvantPage::Removing;
    if (!m_status)
        return MorvantPage::None;
    switch (m_status->phase) {
    case MorvantPhase::SettingUp:
        return MorvantPage::SettingUp;
    case MorvantPhase::Updating:
        return MorvantPage::Updating;
    case MorvantPhase::Failed:
        return isStartFailureClass(m_status->failureClass) ? MorvantPage::StartFailed : MorvantPage::SetupFailed;
    case MorvantPhase::Starting:
    case MorvantPhase::Running:
    case MorvantPhase::Stopped:
        break;
    }
    return MorvantPage::None;
}

QCoro::Task<MorvantCommandOutcome> MorvantMonitor::send(Call call, QSet<QString> alreadyDone)
{
    QPointer self(this);
    MorvantCommandOutcome outcome;
    try {
        const MorvantCommandResult result = co_await call();
        // A refusal passes as success when its reason is in `alreadyDone`: a start refused as
        // "running" gives no error, while one without a reason gives NotAccepted.
        if (!result.accepted && !(result.reason && alreadyDone.contains(*result.reason)))
            outcome = MorvantException(MorvantErrorKind::NotAccepted,
                                       QStringLiteral("the helper answered 409 while ") + orNull(result.reason), 409,
                                       result.reason);
    } catch (const MorvantException &e) {
        outcome = e;
    }
    if (outcome)
        AppLog::w(kMorvantMonitorTag, QStringLiteral("command failed"), outcome->toString());
    if (!self)
        co_return outcome;
    // The poll in flight may have read the status before the command took effect, and refresh()
    // would merely join it.
    if (m_polling)
        co_await qCoro(this, &MorvantMonitor::pollSettled);
    if (!self)
        co_return outcome;
    co_await refresh();
    // Sets the timer by the new phase, for example from 5 s down to 1 s once the engine is
    // starting.
    if (self)
        arm();
    co_return outcome;
}

QCoro::Task<MorvantCommandOutcome> MorvantMonitor::ensureHelper()
{
    QPointer self(this);
    if (m_status)
        co_return std::nullopt;
    co_await refresh();
    if (!self || m_status)
        co_return std::nullopt;
    // Copied now so that there is still a reason to return if the monitor is destroyed during the
    // waits below.
    const MorvantException remembered = m_lastError.value_or(
        MorvantException(MorvantErrorKind::Unreachable, QStringLiteral("the morvant has not answered")));
    try {
        co_await m_launcher.open();
    } catch (const MorvantException &e) {
        AppLog::e(kMorvantMonitorTag, QStringLiteral("could not open the helper"), e.message);
        co_return e;
    }
    // With 8 s and 500 ms steps this makes up to 16 sleeps, each followed by a poll. `waited`
    // counts the sleeps alone, so slow polls lengthen the real wait.
    for (std::chrono::milliseconds waited{0};; waited += kOpenStep) {
        if (!self)
            co_return remembered;
        if (waited >= kOpenWait)
            co_return m_lastError.value_or(remembered);
        co_await m_clock.sleep(kOpenStep);
        if (!self)
            co_return remembered;
        co_await refresh();
        if (self && m_status)
            co_return std::nullopt;
    }
}

QCoro::Task<MorvantCommandOutcome> MorvantMonitor::sendStart()
{
    QPointer self(this);
    // Named before the co_await: a lambda made inside the awaited expression is destroyed twice by GCC 12.
    Call call = [this] { return m_client.startEngine(); };
    MorvantCommandOutcome outcome = co_await send(std::move(call), kStartDone);
    // A start that worked ends the uninstall state, so page() follows the phase again.
    if (self && !outcome)
        forgetUninstall();
    co_return outcome;
}

QCoro::Task<MorvantCommandOutcome> MorvantMonitor::startEngine()
{
    QPointer self(this);
    MorvantCommandOutcome missing = co_await ensureHelper();
    if (missing || !self)
        co_return missing;
    co_return co_await sendStart();
}

QCoro::Task<MorvantCommandOutcome> MorvantMonitor::stopEngine()
{
    return send([this] { return m_client.stopEngine(); }, {QStringLiteral("stopped")});
}

QCoro::Task<MorvantCommandOutcome> MorvantMonitor::tryAgain()
{
    QPointer self(this);
    Call call = [this] { return m_client.retrySetup(); };
    MorvantCommandOutcome outcome = co_await send(std::move(call), {});
    if (!self)
        co_return outcome;
    if (!outcome) {
        forgetUninstall();
        co_return outcome;
    }
    // NotAccepted means the helper answered but refused the retry, so a plain start is tried.
    // Other failures go back to the caller.
    if (outcome->kind != MorvantErrorKind::NotAccepted)
        co_return outcome;
    co_return co_await sendStart();
}

QCoro::Task<MorvantCommandOutcome> MorvantMonitor::uninstall(bool removeLibraryData)
{
    QPointer self(this);
    Call call = [this, removeLibraryData] { return m_client.uninstall(removeLibraryData); };
    MorvantCommandOutcome outcome = co_await send(std::move(call), {});
    if (!self || outcome)
        co_return outcome;
    // Set only once the helper has accepted, with the streak back at 0 so that earlier misses do
    // not count towards quitting.
    m_uninstallAccepted = true;
    m_uninstallFailed = false;
    m_removeLibraryData = removeLibraryData;
    m_quitRequested = false;
    m_unreachableStreak = 0;
    AppLog::i(kMorvantMonitorTag, QStringLiteral("uninstall accepted"),
              QStringLiteral("remove_library_data=")
                  + (removeLibraryData ? QStringLiteral("true") : QStringLiteral("false")));
    // send() set the timer before the uninstall flag was up, perhaps at 5 s; this sets it again at
    // the fast pace.
    arm();
    notify();
    co_return outcome;
}

QCoro::Task<MorvantCommandOutcome> MorvantMonitor::retryUninstall()
{
    // As this is a coroutine, the exception reaches the caller when the task is awaited, not at
    // the call itself.
    if (!m_uninstallAccepted)
        throw std::logic_error("retryUninstall: no accepted uninstall to retry");
    co_return co_await uninstall(m_removeLibraryData);
}

void MorvantMonitor::forgetUninstall()
{
    if (!m_uninstallAccepted)
        return;
    m_uninstallAccepted = false;
    m_uninstallFailed = false;
    notify();
}

void MorvantMonitor::notify()
{
    if (!m_disposed)
        emit changed();
}
