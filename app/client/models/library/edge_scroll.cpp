/*
 * Drag geometry for a scrolling list: edge bands and speeds shrink with the region's height, and
 * drop positions become list indices. Nothing is stored between calls.
 */
#include "models/library/edge_scroll.h"

#include <algorithm>

namespace {

constexpr double kFullHeight = 400;
constexpr double kBand = 48;
constexpr double kSlow = 90;
constexpr double kFast = 900;

double scaleOf(double height)
{
    // The floor of 0.05 applies below 20 pixels. A height of 200 gives 0.5, so a 24 pixel band and
    // speeds of 45 to 450.
    return height >= kFullHeight ? 1.0 : std::max(height / kFullHeight, 0.05);
}

double lerp(double a, double b, double t)
{
    return a + (b - a) * std::clamp(t, 0.0, 1.0);
}

} // namespace

double edgeBandFor(double height)
{
    return std::min(kBand * scaleOf(height), height / 3);
}

std::optional<double> edgeScrollVelocity(double bottom, double y, double top)
{
    const double height = bottom - top;
    if (!(height > 0) || y < top || y > bottom)
        return std::nullopt;
    const double s = scaleOf(height);
    const double band = edgeBandFor(height);
    if (band <= 0)
        return std::nullopt;
    const double slow = kSlow * s;
    const double fast = kFast * s;
    if (y < top + band)
        return -lerp(slow, fast, (top + band - y) / band);
    // At height 400, 24 pixels into the band is t = 0.5, giving 495.
    if (y > bottom - band)
        return lerp(slow, fast, (y - (bottom - band)) / band);
    return std::nullopt;
}

std::optional<int> insertSlotFor(double localY, double rowHeight, int index)
{
    if (!(rowHeight > 0))
        return std::nullopt;
    return localY < rowHeight / 2 ? index : index + 1;
}

int reorderFinalIndex(int from, int slot)
{
    // Removing the row first shifts later slots down: from 2 to slot 5 ends at 4.
    return slot > from ? slot - 1 : slot;
}
