/*
 * Computes the window's smallest content size and its opening frame from screen areas and frame
 * margins, keeping no state. `restoredFrame` tries the saved frame on each screen through
 * `screenAcceptsFrame` and fits it with `constrainFrameToArea`.
 */
#include "window_placement.h"

#include <algorithm>
#include <cmath>

QSize fittedMinimumContentSize(const std::optional<QRect> &availableArea, const QMargins &frameMargins)
{
    if (!availableArea)
        return kMinimumContentSize;
    const QRect content = availableArea->marginsRemoved(frameMargins);
    // An 800 × 600 area with a top margin of 28 gives 800 × 572.
    return {std::min(content.width(), kMinimumContentSize.width()),
            std::min(content.height(), kMinimumContentSize.height())};
}

QRect defaultFrame(const std::optional<QRect> &availableArea, const QMargins &frameMargins)
{
    const QRect area = availableArea.value_or(kAssumedScreen);
    const int width = std::min(kDefaultContentSize.width() + frameMargins.left() + frameMargins.right(), area.width());
    const int height = std::min(kDefaultContentSize.height() + frameMargins.top() + frameMargins.bottom(),
                                area.height());
    // With a top margin of 28 on 1440 × 900, the frame is 1280 × 748 and starts at 80, 76.
    const auto centre = [](int spare) { return static_cast<int>(std::lround(spare / 2.0)); };
    return {area.x() + centre(area.width() - width), area.y() + centre(area.height() - height), width, height};
}

bool screenAcceptsFrame(const QRect &frame, int titleBarHeight, const QRect &availableArea)
{
    // Without a title bar there is no strip to measure, so the saved frame is refused.
    if (titleBarHeight <= 0)
        return false;
    const QRect strip(frame.x(), frame.y(), frame.width(), titleBarHeight);
    const QRect shown = strip.intersected(availableArea);
    if (shown.isEmpty() || shown.height() < strip.height())
        return false;
    if (strip.width() <= kLeastVisibleTitleStrip)
        return shown.width() == strip.width();
    return shown.width() >= kLeastVisibleTitleStrip;
}

QRect constrainFrameToArea(const QRect &frame, const QRect &availableArea)
{
    QRect out = frame;
    // Height comes first so that the moves below work with a frame that fits. Horizontal position
    // and width stay unchanged.
    if (out.height() > availableArea.height())
        out.setHeight(availableArea.height());
    if (out.top() < availableArea.top())
        out.moveTop(availableArea.top());
    // `QRect::bottom` is top + height - 1, hence the + 1: height 500 in an area ending at 899
    // gives top 400.
    if (out.bottom() > availableArea.bottom())
        out.moveTop(std::max(availableArea.top(), availableArea.bottom() - out.height() + 1));
    return out;
}

QRect restoredFrame(const std::optional<QRect> &saved, int titleBarHeight, const std::vector<QRect> &screenAreas,
                    const QRect &fallback)
{
    if (!saved)
        return fallback;
    for (const QRect &area : screenAreas) {
        if (screenAcceptsFrame(*saved, titleBarHeight, area))
            return constrainFrameToArea(*saved, area);
    }
    return fallback;
}
