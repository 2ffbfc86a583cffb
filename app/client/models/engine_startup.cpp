/*
 * Tracks the worker's start and the link's reconnects as immutable steps: each method returns a
 * new status and leaves the old one as it was, so the caller must store the result.
 * Worker-unavailable frames open or extend a start, and a playback-state reply closes it.
 */
#include "models/engine_startup.h"

#include "kit/json.h"

namespace {

QString orNull(const std::optional<QString> &text)
{
    return text.value_or(QStringLiteral("null"));
}

/// "H:MM:SS.ffffff".
QString durationText(std::chrono::milliseconds duration)
{
    using namespace std::chrono;
    const auto total = duration_cast<microseconds>(duration).count();
    const auto sign = total < 0 ? QStringLiteral("-") : QString();
    // The sign is split off first because division and remainder of a negative count would put a
    // minus into several fields.
    const auto us = total < 0 ? -total : total;
    // Hours are not wrapped or padded, the other fields are: 3,661,500 ms gives "1:01:01.500000".
    return sign
           + QStringLiteral("%1:%2:%3.%4")
                 .arg(us / 3'600'000'000LL)
                 .arg((us / 60'000'000LL) % 60, 2, 10, QLatin1Char('0'))
                 .arg((us / 1'000'000LL) % 60, 2, 10, QLatin1Char('0'))
                 .arg(us % 1'000'000LL, 6, 10, QLatin1Char('0'));
}

} // namespace

EngineStartupStatus EngineStartupStatus::withWorkerHealth(std::optional<QString> health) const
{
    EngineStartupStatus copy = *this;
    copy.workerHealth = std::move(health);
    return copy;
}

EngineStartupStatus EngineStartupStatus::afterWorkerUnavailable(const json::object &frame, std::int64_t nowMs) const
{
    EngineStartupStatus next = *this;
    // A running start keeps its first time, so frames at 1000 and 4000 leave sinceMs at 1000 with
    // two observations. A zero time counts as unset and takes the current one.
    next.sinceMs = workerStarting && sinceMs > 0 ? sinceMs : nowMs;
    next.workerStarting = true;
    next.observations = observations + 1;
    // A frame without this text leaves the earlier one standing, as with the health below.
    if (auto text = jsonQString(frame, "message"))
        next.message = std::move(text);
    if (auto text = jsonQString(frame, "worker_health"))
        next.workerHealth = std::move(text);
    return next;
}

EngineStartupStatus EngineStartupStatus::afterPlaybackState() const
{
    // The start is over, so its time, count, message and health all go back to defaults together.
    if (workerStarting)
        return EngineStartupStatus{};
    // No start was under way, so only the health is cleared.
    return withWorkerHealth(std::nullopt);
}

QString EngineStartupStatus::toString() const
{
    return QStringLiteral("EngineStartupStatus(workerStarting: ")
           + (workerStarting ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", sinceMs: ")
           + QString::number(sinceMs) + QStringLiteral(", observations: ") + QString::number(observations)
           + QStringLiteral(", message: ") + orNull(message) + QStringLiteral(", workerHealth: ") + orNull(workerHealth)
           + QLatin1Char(')');
}

ConnectRetryStatus ConnectRetryStatus::afterRetryScheduled(std::chrono::milliseconds delay, bool dialFailed) const
{
    // Each scheduled retry counts as an attempt, but only those after a failed dial raise
    // failedDials, so it grows no faster than attempts.
    return ConnectRetryStatus{attempts + 1, delay, failedDials + (dialFailed ? 1 : 0)};
}

QString ConnectRetryStatus::toString() const
{
    return QStringLiteral("ConnectRetryStatus(attempts: ") + QString::number(attempts)
           + QStringLiteral(", nextRetryIn: ") + durationText(nextRetryIn) + QStringLiteral(", failedDials: ")
           + QString::number(failedDials) + QLatin1Char(')');
}
