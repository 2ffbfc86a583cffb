#pragma once

#include "roll/span_union.h"

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Rects of one lane row can overlap in time. A short overlap (under a quarter downbeat) is trimmed
// away; a longer one splits the lane's height: the first rect takes the top half, every other one
// the bottom half.

enum class LaneHalf { Top, Bottom };

[[nodiscard]] std::string laneHalfText(LaneHalf half);

/// A stretch of a rect drawn in one half of the lane.
struct LaneHalfSpan
{
    double start = 0;
    double end = 0;
    LaneHalf half = LaneHalf::Top;

    [[nodiscard]] std::string text() const;
    bool operator==(const LaneHalfSpan &) const = default;
};

struct LaneHalfSpanHash
{
    std::size_t operator()(const LaneHalfSpan &span) const;
};

/// The half of the first span with start ≤ x < end; none where the rect has the full height.
[[nodiscard]] std::optional<LaneHalf> halfAtIn(const std::vector<LaneHalfSpan> &halves, double x);

/// Anything laid in a lane row: a start, an end and the half it occupies at a downbeat.
template<class T>
concept LaneSpan = requires(const T &span, double x)
{
    {
        span.startDownbeat
        } -> std::convertible_to<double>;
    {
        span.endDownbeat
        } -> std::convertible_to<double>;
    {
        span.halfAt(x)
        } -> std::same_as<std::optional<LaneHalf>>;
};

/// One rect after layout.
struct LaneRectPlacement
{
    int index = 0;
    double startDownbeat = 0;
    double endDownbeat = 0;
    std::vector<LaneHalfSpan> halves; // ascending; empty when the rect never shares the lane
    bool startCovered = false;        // the start lies strictly inside another non-empty rect
    bool endCovered = false;

    [[nodiscard]] bool isEmpty() const { return !(endDownbeat > startDownbeat); }
    [[nodiscard]] std::optional<LaneHalf> halfAt(double x) const { return halfAtIn(halves, x); }
    [[nodiscard]] std::string text() const;
};

/// One placement per span, in input order.
[[nodiscard]] std::vector<LaneRectPlacement> layoutLaneRects(const std::vector<DownbeatSpan> &spans);

/// The index of the placement hit at downbeat x, searching from the topmost (last) placement;
/// `inUpperHalf` says in which half of the lane rect the point lies.
[[nodiscard]] std::optional<int> hitLaneRect(const std::vector<LaneRectPlacement> &placements, bool inUpperHalf,
                                             double x);

/// What a lane shows at a point: the full-height span, or the top and the bottom one (indexes into
/// the list given).
struct ShownLaneSpans
{
    bool any = false;
    std::optional<std::size_t> full;
    std::optional<std::size_t> top;
    std::optional<std::size_t> bottom;
};

template<LaneSpan T>
[[nodiscard]] ShownLaneSpans shownLaneSpansAt(const std::vector<T> &spans, double x)
{
    ShownLaneSpans shown;
    std::optional<std::size_t> latest;
    bool anyHalf = false;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto &s = spans[i];
        if (!(s.endDownbeat > s.startDownbeat) || !(s.startDownbeat <= x && x < s.endDownbeat))
            continue;
        shown.any = true;
        if (!latest || s.startDownbeat >= spans[*latest].startDownbeat)
            latest = i;
        const auto half = s.halfAt(x);
        if (!half)
            continue;
        anyHalf = true;
        if (*half == LaneHalf::Top) {
            if (!shown.top || s.startDownbeat < spans[*shown.top].startDownbeat)
                shown.top = i;
        } else if (!shown.bottom || s.startDownbeat >= spans[*shown.bottom].startDownbeat) {
            shown.bottom = i;
        }
    }
    if (shown.any && !anyHalf)
        shown.full = latest;
    return shown;
}

/// The stretches of placement i that placements after it hide.
[[nodiscard]] std::vector<DownbeatSpan> coveredByLaterRects(const std::vector<LaneRectPlacement> &placements,
                                                            std::size_t i);

struct CornerRadii
{
    double topLeft = 8;
    double topRight = 8;
    double bottomLeft = 8;
    double bottomRight = 8;
    bool operator==(const CornerRadii &) const = default;
};

/// The frame corners of a rect: square where a covered end meets the half it lies in there.
[[nodiscard]] CornerRadii stackedRectRadii(std::optional<LaneHalf> halfAtEnd, bool endCovered, bool startCovered,
                                           std::optional<LaneHalf> halfAtStart);
