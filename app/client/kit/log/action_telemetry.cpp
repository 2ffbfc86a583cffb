/*
 * Sends one action line to three places in turn: the application log, standard output and a
 * process-wide observer that a caller can swap out.
 */
#include "kit/log/action_telemetry.h"

#include "kit/clock.h"
#include "kit/log/app_log.h"

#include <cstdio>
#include <utility>

namespace {

ActionTelemetryObserver &observer()
{
    static ActionTelemetryObserver instance;
    return instance;
}

} // namespace

void logActionTelemetry(const QString &text, const Clock &clock)
{
    AppLog::i(QStringLiteral("action"), text);
    const QByteArray line = QStringLiteral("[action] %1 t_ms=%2\n").arg(text, QString::number(clock.nowMs())).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    // Flushed after each line, because a piped standard output is block-buffered and a reader
    // would otherwise see lines late.
    std::fflush(stdout);
    if (const auto &watch = observer())
        watch(text);
}

ActionTelemetryObserver setActionTelemetryObserver(ActionTelemetryObserver next)
{
    return std::exchange(observer(), std::move(next));
}
