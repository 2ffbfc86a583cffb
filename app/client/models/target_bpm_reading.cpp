/*
 * Reads a tempo reply into a mode and an optional tempo, and formats the pair.
 */
#include "models/target_bpm_reading.h"

TargetBpmReading TargetBpmReading::fromResponse(const json::object &reply)
{
    TargetBpmReading reading;
    reading.bpm = jsonNumber(reply, "target_bpm");
    // A mode text is kept as sent; isAuto() treats whatever isn't "fixed" as auto.
    if (const auto mode = jsonQString(reply, "mode"))
        reading.mode = *mode;
    else
        reading.mode = reading.bpm ? QStringLiteral("fixed") : QStringLiteral("auto");
    return reading;
}

QString TargetBpmReading::toString() const
{
    return QStringLiteral("TargetBpmReading(mode: %1, bpm: %2)")
        .arg(mode, bpm ? QString::number(*bpm) : QStringLiteral("null"));
}
