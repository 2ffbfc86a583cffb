#include "models/library/scan_estimates.h"

#include "generated/product_copy.h"

std::optional<QString> scanEstimateSentence(const ScanProgressState &state)
{
    if (state.prepareEtaLowSeconds && state.prepareEtaHighSeconds) {
        const QString low = roughDuration(*state.prepareEtaLowSeconds);
        const QString high = roughDuration(*state.prepareEtaHighSeconds);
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
