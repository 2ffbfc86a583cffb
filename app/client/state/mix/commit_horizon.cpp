/*
 * Measures how much of the mix lies ahead of the playhead and words that time for display.
 * fromTimeline finds the section that holds the playhead, then adds the rest of it to the later
 * sections, turning downbeats into seconds at each section's own tempo. A step that cannot go on
 * returns early with its reason.
 */
#include "state/mix/commit_horizon.h"

#include <cmath>

CommitHorizon CommitHorizon::fromTimeline(bool positionArrived, const MixSegmentList &sections, double playhead)
{
    if (sections.empty())
        return {std::nullopt, std::nullopt,
                QStringLiteral("No mix timeline has arrived yet, so there is nothing to measure.")};
    if (!positionArrived)
        return {std::nullopt, std::nullopt, QStringLiteral("The playhead position has not arrived yet.")};
    std::size_t found = sections.size();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const MixSegmentView &s = *sections[i];
        // The range is half open: with sections 0 to 16 and 16 to 32, a playhead at 16 belongs to
        // the second.
        if (s.startDownbeat <= playhead && playhead < s.startDownbeat + s.downbeats) {
            found = i;
            break;
        }
    }
    if (found == sections.size())
        return {std::nullopt, std::nullopt,
                QStringLiteral("The playhead is outside every section of the known timeline, so how much is "
                               "already decided is unknown.")};
    const int ahead = static_cast<int>(sections.size() - found - 1);
    double seconds = 0;
    for (std::size_t i = found; i < sections.size(); ++i) {
        const MixSegmentView &s = *sections[i];
        // The negated test also catches a NaN tempo. The section count needs no tempo, so it is
        // still returned.
        if (!(s.bpm > 0))
            return {ahead, std::nullopt,
                    QStringLiteral("One of the sections came without a usable tempo, so its length cannot be "
                                   "converted to time.")};
        const double remaining = i == found ? s.startDownbeat + s.downbeats - playhead : s.downbeats;
        // A downbeat spans four beats of 60 / bpm seconds: 8 left at 120 give 16 s.
        seconds += remaining * 240.0 / s.bpm;
    }
    return {ahead, seconds, std::nullopt};
}

QString CommitHorizon::formatSeconds(std::optional<double> seconds)
{
    if (!seconds)
        return QStringLiteral("unknown");
    // Rounding comes before the split, so 59.6 prints "1m 0s" and not "60s".
    const auto whole = static_cast<long long>(std::round(*seconds));
    if (whole < 60)
        return QString::number(whole) + QLatin1Char('s');
    return QString::number(whole / 60) + QStringLiteral("m ") + QString::number(whole % 60) + QLatin1Char('s');
}
