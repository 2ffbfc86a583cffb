/*
 * Turns scan stages and counters into the names, fractions and yes/no answers shown for a scan,
 * and builds changed copies of a state. Every function reads its inputs and returns a new value,
 * so nothing is kept between calls.
 */
#include "models/library/scan_progress_state.h"

#include <algorithm>

QString scanStageName(ScanStage stage)
{
    // Indexed by the enum's numeric value, so the names must keep the order of ScanStage.
    static const char *const kNames[] = {"idle",       "scanning",    "preparing", "completed",
                                         "cloudError", "configError", "error"};
    return QString::fromLatin1(kNames[static_cast<int>(stage)]);
}

QString LibraryResumeState::remainingLabel() const
{
    return remaining ? QString::number(*remaining) : QStringLiteral("unknown");
}

ScanProgressState ScanProgressState::copyWith(const Changes &changes) const
{
    ScanProgressState out = *this;
#define TAVOLUNE_APPLY(type, name) \
    if (changes.name) \
        out.name = *changes.name;
    TAVOLUNE_SCAN_PLAIN_FIELDS(TAVOLUNE_APPLY)
    TAVOLUNE_SCAN_NULLABLE_FIELDS(TAVOLUNE_APPLY)
#undef TAVOLUNE_APPLY
    if (changes.clearPrepareEstimate) {
        // Runs after the field macros, so the clear wins even when the same changes carry new
        // estimates.
        out.prepareSecondsPerItem.reset();
        out.prepareEtaSeconds.reset();
        out.prepareEtaLowSeconds.reset();
        out.prepareEtaHighSeconds.reset();
    }
    return out;
}

std::optional<double> ScanProgressState::fraction() const
{
    if (total < 1)
        return std::nullopt;
    return std::clamp(static_cast<double>(scanned) / total, 0.0, 1.0);
}

std::optional<double> ScanProgressState::prepareFraction() const
{
    if (prepareTotal < 1)
        return std::nullopt;
    return std::clamp(static_cast<double>(prepared) / prepareTotal, 0.0, 1.0);
}

bool ScanProgressState::meetsMinClips() const
{
    // Without a ready count, localized stands in: 19 localized songs and no stated requirement
    // miss the default of 20.
    return libraryReadyToMix.value_or(localized) >= requiredToMix.value_or(20);
}

bool ScanProgressState::foundNoMusic() const
{
    // An unset filesFound does not equal 0, so an unknown count is not taken for an empty folder.
    return stage == ScanStage::Completed && filesFound == 0 && !stoppedReason && errors == 0 && fileFailures.empty()
           && localized == 0;
}

QString ScanProgressState::stoppedRemainingLabel() const
{
    return stoppedRemaining ? QString::number(*stoppedRemaining) : QStringLiteral("unknown");
}
