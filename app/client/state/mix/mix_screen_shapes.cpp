/*
 * Stateless arithmetic for panel size, drags and the pulse; dragVelocity yields the unit
 * flingCloses compares against.
 */
#include "state/mix/mix_screen_shapes.h"

#include <algorithm>
#include <cmath>

int alternativesPanelWidth(int windowWidth)
{
    return std::clamp(static_cast<int>(std::lround(windowWidth * 0.3)), 280, 420);
}

double dragVelocity(const std::vector<DragSample> &samples)
{
    if (samples.size() < 2)
        return 0;
    const DragSample &last = samples.back();
    auto first = samples.begin();
    while (std::next(first) != samples.end() && last.ms - first->ms > 100)
        ++first;
    // Steps back beyond the window when only the release time is left: samples at 0 and 300 ms
    // span 300, not 0.
    if (first->ms == last.ms && first != samples.begin())
        --first;
    const std::int64_t span = last.ms - first->ms;
    if (span <= 0)
        return 0;
    return (last.x - first->x) * 1000.0 / static_cast<double>(span);
}

bool flingCloses(double velocity)
{
    return velocity < -200;
}

double newMixPulse(double progress)
{
    if (progress <= 0 || progress >= 1)
        return 0;
    const double m = std::fmod(3 * progress, 1.0);
    // Progress 0.25 gives m = 0.75 and a pulse of 0.5.
    return m < 0.5 ? 2 * m : 2 * (1 - m);
}
