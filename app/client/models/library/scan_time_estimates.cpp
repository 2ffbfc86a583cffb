#include "models/library/scan_time_estimates.h"

#include <cmath>

QString roughDuration(double seconds)
{
    // The engine sends finite values; anything else is not an estimate worth a number.
    if (!std::isfinite(seconds) || seconds < 60)
        return QStringLiteral("under a minute");
    if (seconds < 3600) {
        const auto minutes = static_cast<long long>(std::round(seconds / 60));
        return minutes == 1 ? QStringLiteral("1 minute") : QString::number(minutes) + QStringLiteral(" minutes");
    }
    const double hours = seconds / 3600;
    if (hours >= 10)
        return QString::number(static_cast<long long>(std::round(hours))) + QStringLiteral(" hours");
    QString text = QString::number(hours, 'f', 1);
    if (text == u"1.0")
        return QStringLiteral("1 hour");
    if (text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return text + QStringLiteral(" hours");
}
