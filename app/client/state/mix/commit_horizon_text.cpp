/*
 * Words a CommitHorizon for the notice, choosing the headline by whether the seconds are known and
 * which panel asks.
 */
#include "state/mix/commit_horizon_text.h"

#include "generated/product_copy.h"

CommitHorizonText commitHorizonText(const CommitHorizon &horizon, bool plain, bool compact)
{
    CommitHorizonText text;
    if (!horizon.seconds) {
        text.unknown = true;
        text.headline = QStringLiteral("Can't tell yet when a change will play.");
    } else {
        const QString time = CommitHorizon::formatSeconds(horizon.seconds);
        if (plain)
            text.headline = ProductCopy::commitHorizonPlain(time);
        else if (compact && horizon.sectionsAhead)
            text.headline = ProductCopy::commitHorizonCompact(*horizon.sectionsAhead, time);
        else
            text.headline = ProductCopy::commitHorizonHeadline(time);
    }
    // The compact headline already holds the count, so a detail would repeat it. With the time
    // unknown that headline has no count, and the detail carries it.
    if (!plain && horizon.sectionsAhead && (!compact || !horizon.seconds))
        text.detail = ProductCopy::commitHorizonDetail(*horizon.sectionsAhead);
    return text;
}
