#pragma once

#include <cstdint>
#include <vector>

// Small numeric rules of the mix screens, kept apart from their widgets.

/// The alternatives panel's width: 30% of the window, kept within 280 to 420 pixels.
[[nodiscard]] int alternativesPanelWidth(int windowWidth);

/// One pointer sample of a horizontal drag: a time in milliseconds and an x in pixels.
struct DragSample
{
    std::int64_t ms = 0;
    double x = 0;
};
/// The drag's speed at release in pixels per second (negative to the left), over the samples of its
/// last 100 ms; 0 with fewer than two samples or no time between them.
[[nodiscard]] double dragVelocity(const std::vector<DragSample> &samples);
/// A drag that ends faster than 200 pixels per second to the left closes the panel.
[[nodiscard]] bool flingCloses(double velocity);

/// The new mix button's pulse over its 1400 ms run: three rises and falls from the run's progress.
[[nodiscard]] double newMixPulse(double progress);
