/*
 * Words the scan's time estimates for a person. `roughDuration` turns seconds into a coarse
 * phrase, `scanEstimateSentence` builds on it, and the partial note asks for that sentence first
 * so it never stands alone. The separation note depends only on its own flag and the songs left.
 */
#include "models/library/scan_estimates.h"

#include "generated/product_copy.h"

#include <cmath>

QString roughDuration(double seconds)
{
    // NaN needs its own test because it compares false with everything; negative values end here
    // too.
    if (std::isnan(seconds) || seconds < 60)
        return QStringLiteral("under a minute");
    if (seconds < 3600) {
        // Rounds to the nearest minute, so 90 seconds gives "2 minutes".
        const double minutes = std::round(seconds / 60);
        return minutes == 1 ? QStringLiteral("1 minute") : QString::number(minutes, 'f', 0) + QStringLiteral(" minutes");
    }
    if (std::isinf(seconds))
        return QStringLiteral("many hours");
    const double hours = seconds / 3600;
    // Formatted from the double: a huge estimate must not pass through a 64-bit integer.
    QString text = hours >= 10 ? QString::number(std::round(hours), 'f', 0)
                               : QString::number(std::round(hours * 10) / 10, 'f', 1);
    // Compared after rounding, so 3700 seconds (about 1.03 hours) also reads "1 hour".
    if (text == QLatin1String("1.0"))
        return QStringLiteral("1 hour");
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text + QStringLiteral(" hours");
}

std::optional<QString> scanEstimateSentence(const ScanProgressState &state)
{
    if (state.prepareEtaLowSeconds && state.prepareEtaHighSeconds) {
        const QString low = roughDuration(*state.prepareEtaLowSeconds);
        const QString high = roughDuration(*state.prepareEtaHighSeconds);
        // Bounds can round to one phrase: 100 and 130 seconds both give "2 minutes". The single
        // estimate is then tried instead of a range.
        if (low != high)
            return ProductCopy::onboardingRateProgressRange(high, low);
    }
    if (state.prepareEtaSeconds && state.prepareSecondsPerItem)
        return ProductCopy::onboardingRateProgress(roughDuration(*state.prepareEtaSeconds));
    return std::nullopt;
}

std::optional<QString> scanEstimatePartialNote(const ScanProgressState &state)
{
    if (!scanEstimateSentence(state) || !state.prepareEtaPartial || state.prepareUntimedSongs <= 0)
        return std::nullopt;
    return ProductCopy::onboardingRatePartial(state.prepareUntimedSongs);
}

std::optional<QString> scanEstimateSeparationNote(const ScanProgressState &state, int stillToGo)
{
    if (!state.prepareSeparationUnmeasured || stillToGo <= 0)
        return std::nullopt;
    return QStringLiteral("Preparing for mashups comes after this and isn't included in the estimate.");
}
