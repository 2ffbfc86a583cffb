/*
 * Estimates a mix's length in words: the sections give a mean duration per downbeat, which is
 * multiplied by a total of downbeats and rounded for display.
 */
#include "state/mix/mix_length.h"

#include "generated/product_copy.h"

#include <cmath>

namespace {

bool positiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
}

} // namespace

std::optional<double> meanSecondsPerDownbeat(const MixSegmentList &sections)
{
    double seconds = 0;
    double downbeats = 0;
    for (const MixSegmentPtr &section : sections) {
        // Skipping comes before the tempo check, so a section without length cannot void the
        // result through a missing tempo.
        if (!section || !positiveFinite(section->downbeats))
            continue;
        if (!positiveFinite(section->bpm))
            return std::nullopt;
        // At 120 bpm a downbeat lasts 240 / 120 = 2 s. Thirty of those plus ten at 60 bpm give 60
        // + 40 = 100 s over 40 downbeats, a mean of 2.5 s.
        seconds += section->downbeats * 240 / section->bpm;
        downbeats += section->downbeats;
    }
    if (downbeats <= 0)
        return std::nullopt;
    return seconds / downbeats;
}

std::optional<QString> approximateMixLength(std::optional<double> secondsPerDownbeat,
                                            std::optional<double> totalDownbeats)
{
    if (!secondsPerDownbeat || !totalDownbeats || !positiveFinite(*secondsPerDownbeat)
        || !positiveFinite(*totalDownbeats))
        return std::nullopt;
    const double seconds = *totalDownbeats * *secondsPerDownbeat;
    if (seconds < 60)
        return QStringLiteral("Under 1 min built");
    const auto minutes = static_cast<long long>(std::round(seconds / 60));
    if (minutes < 60)
        return ProductCopy::currentMixCardLengthMinutes(QString::number(minutes));
    // From an hour up, minutes go to the nearest 5: 62 becomes 60 and reads as whole hours, 63
    // becomes 65, and 118 becomes 120.
    const auto rounded = static_cast<long long>(std::round(static_cast<double>(minutes) / 5)) * 5;
    const long long hours = rounded / 60;
    const long long rest = rounded % 60;
    if (rest == 0)
        return ProductCopy::currentMixCardLengthHours(QString::number(hours));
    return ProductCopy::currentMixCardLengthHoursMinutes(QString::number(hours), QString::number(rest));
}
