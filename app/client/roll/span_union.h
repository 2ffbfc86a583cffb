#pragma once

#include <vector>

/// A stretch of the timeline in downbeats.
struct DownbeatSpan
{
    double start = 0;
    double end = 0;
    bool operator==(const DownbeatSpan &) const = default;
};

/// A stretch that is on or off.
struct OnOffStretch
{
    double start = 0;
    double end = 0;
    bool off = false;
};

/// Overlapping spans merged; spans that only touch stay separate; empty spans are dropped.
[[nodiscard]] std::vector<DownbeatSpan> unionOfSpans(std::vector<DownbeatSpan> spans);
/// The merged off stretches: a gap that no on stretch fills does not break an off run.
[[nodiscard]] std::vector<DownbeatSpan> offStretchesOf(std::vector<OnOffStretch> stretches);
