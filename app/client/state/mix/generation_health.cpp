/*
 * Folds the engine's backpressure reports into the state that the mix store keeps, and words the
 * advisory for late layers. A report may be partial: a missing optional field leaves the stored
 * value alone. The counters go up when a condition begins, not on each report that repeats it, so
 * the old values must be compared before they are overwritten.
 */
#include "state/mix/generation_health.h"

bool GenerationBackpressure::mainScopeExhausted() const
{
    // An unset flag does not equal true, so a stall that was not reported counts as none.
    return backboneStallActive == true && backboneStallReason == QLatin1String("forced_exit_no_candidate");
}

bool applyBackpressureReport(GenerationBackpressure &health, const BackpressureReport &report)
{
    // Worked out before the stall fields change below, as it compares the report with the old
    // values.
    const bool stallNews = (!report.stallActive || report.stallActive == health.backboneStallActive)
                               ? (report.stallReason && report.stallReason != health.backboneStallReason)
                               : true;
    if (report.stallActive) {
        // Only the step from unset or false to true counts: true, true, false, true adds 2.
        if (*report.stallActive && health.backboneStallActive != true)
            ++health.backboneStallCount;
        health.backboneStallActive = report.stallActive;
        if (!*report.stallActive)
            health.backboneStallReason.reset();
    }
    // Runs after the flag is applied, so a reason that arrives with the start of a stall is kept,
    // and one that arrives with its end is not stored.
    if (report.stallReason && health.backboneStallActive == true)
        health.backboneStallReason = report.stallReason;

    bool shed = health.secondaryMainsShed;
    // No map keeps the stored flag; a map without this key means that the shedding has ended.
    if (report.sheds) {
        const auto it = report.sheds->find(QStringLiteral("secondary_mains"));
        shed = it != report.sheds->end() && it->second;
    }
    const auto differs = [](const auto &given, const auto &stored) { return given && given != stored; };
    const bool changed = report.state != health.generationState || shed != health.secondaryMainsShed
                         || differs(report.trigger, health.backpressureTrigger)
                         || differs(report.fillShedActive, health.fillShedActive)
                         || differs(report.fillShedReason, health.fillShedReason)
                         || differs(report.famineActive, health.famineActive);
    // The stall fields are already updated by now, so their news must still reach the caller.
    if (!changed)
        return stallNews;

    if (report.state != health.generationState && report.state == QLatin1String("distress"))
        ++health.distressCount;
    health.generationState = report.state;
    if (shed && !health.secondaryMainsShed)
        ++health.secondaryMainsShedCount;
    health.secondaryMainsShed = shed;
    if (report.trigger)
        health.backpressureTrigger = report.trigger;
    if (report.fillShedActive)
        health.fillShedActive = report.fillShedActive;
    if (report.fillShedReason)
        health.fillShedReason = report.fillShedReason;
    if (report.famineActive)
        health.famineActive = report.famineActive;
    return true;
}

void clearBackpressureForNewHost(GenerationBackpressure &health)
{
    // Starting from a default object clears fields added later too; a new counter must be copied
    // here to survive.
    GenerationBackpressure cleared;
    cleared.distressCount = health.distressCount;
    cleared.secondaryMainsShedCount = health.secondaryMainsShedCount;
    cleared.backboneStallCount = health.backboneStallCount;
    health = cleared;
}

std::optional<QString> overlayLossAdvisoryFor(int heldLayers)
{
    if (heldLayers < 1)
        return std::nullopt;
    const bool one = heldLayers == 1;
    return (one ? QStringLiteral("1 mix layer was") : QString::number(heldLayers) + QStringLiteral(" mix layers were"))
           + QStringLiteral(" built but finished too late to play — you heard the mix without ")
           + (one ? QStringLiteral("it") : QStringLiteral("them"))
           + QStringLiteral(". Nothing is missing from your library; generation is running slightly behind the music.");
}
