#include "models/library/scan_time_estimates.h"

#include <cmath>

QString roughDuration(double seconds)
{
    // The engine sends finite values; anything else is not an estimate worth a number.
    if (!std::isfinite(seconds) || seconds < 60)
        return QStringLiteral("under a minute");
    // Rounded and written as doubles: a huge estimate must not pass through a 64-bit integer.
    if (seconds < 3600) {
        const double minutes = std::round(seconds / 60);
        return minutes == 1 ? QStringLiteral("1 minute") : QString::number(minutes, 'f', 0) + QStringLiteral(" minutes");
    }
    const double hours = seconds / 3600;
    if (hours >= 10)
        return QString::number(std::round(hours), 'f', 0) + QStringLiteral(" hours");
    QString text = QString::number(std::round(hours * 10) / 10, 'f', 1);
    if (text == u"1.0")
        return QStringLiteral("1 hour");
    if (text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return text + QStringLiteral(" hours");
}
