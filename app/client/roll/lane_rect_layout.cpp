/*
 * Lays the overlapping rects of one lane row and answers questions about the result.
 * layoutLaneRects() sorts the spans, trims short overlaps, then gives out halves and covered flags
 * from the trimmed ends, so these steps must keep their order. Hit testing and the search for
 * hidden stretches work on the finished placements, where list order is stacking order and a later
 * placement lies on top. A stretch without a half span means full height throughout.
 */
#include "roll/lane_rect_layout.h"

#include "kit/json.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

namespace {

// Slightly under a quarter, so an overlap of 0.25 that rounding made a hair shorter still splits
// the lane.
constexpr double kTrimBelow = 0.249999;
constexpr double kEps = 1e-6;

// A working copy of a span; trimming moves its end and never its start.
struct Rect
{
    double start;
    double end;
    bool nonEmpty() const { return end > start; }
};

void appendHalf(std::vector<LaneHalfSpan> &halves, double a, double b, LaneHalf half)
{
    // Exact equality is enough, because neighbouring stretches share the same bound value.
    if (!halves.empty() && halves.back().half == half && halves.back().end == a)
        halves.back().end = b;
    else
        halves.push_back({a, b, half});
}

// Trims short overlaps, pass after pass, until a pass changes nothing. Only rects whose end still
// lies after the current rect's start can be trimmed by it; starts only grow along the order and
// ends only shrink, so a rect that falls out of that active list never comes back in a pass.
void trimShortOverlaps(std::vector<Rect> &rects, const std::vector<std::size_t> &order)
{
    bool changed = true;
    std::vector<std::size_t> active;
    // A trim can create a new short overlap with a rect already passed. For 0..4.3, 4..4.4 and
    // 4.1..8, the third cuts the first to 4.1; that leaves 0.1 shared with the second, so the next
    // pass cuts it to 4. Each trim lowers an end to some rect's start, so the loop ends.
    while (changed) {
        changed = false;
        active.clear();
        for (std::size_t b : order) {
            const Rect &rb = rects[b];
            std::erase_if(active, [&](std::size_t a) { return !(rects[a].end > rb.start); });
            for (std::size_t a : active) {
                Rect &ra = rects[a];
                // The earlier rect gives way only if it starts measurably before this one, or it
                // would shrink to nothing, and does not end after it, or it would lose its tail.
                // For 0..4.2 and 4..8 the overlap is 0.2, and the first now ends at 4.
                if (ra.end > rb.start && std::min(ra.end, rb.end) - rb.start < kTrimBelow && rb.start - ra.start > kEps
                    && !(ra.end > rb.end)) {
                    ra.end = rb.start;
                    changed = true;
                }
            }
            std::erase_if(active, [&](std::size_t a) { return !(rects[a].end > rb.start); });
            active.push_back(b);
        }
    }
}

void assignHalves(const std::vector<Rect> &rects, const std::vector<std::size_t> &order,
                  std::vector<LaneRectPlacement> &out)
{
    std::vector<double> bounds;
    for (const auto &r : rects) {
        if (r.nonEmpty()) {
            bounds.push_back(r.start);
            bounds.push_back(r.end);
        }
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    // Without a non-empty rect there are no stretches to sweep.
    if (bounds.size() < 2)
        return;

    // Sweep the elementary stretches; the active set holds positions in layout order of the
    // non-empty rects with start ≤ a < end.
    std::vector<std::size_t> byStart;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (rects[order[k]].nonEmpty())
            byStart.push_back(k);
    } // already in start order
    std::set<std::size_t> active;
    std::size_t next = 0;
    for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
        const double a = bounds[s];
        const double b = bounds[s + 1];
        while (next < byStart.size() && rects[order[byStart[next]]].start <= a)
            active.insert(byStart[next++]);
        std::erase_if(active, [&](std::size_t k) { return !(rects[order[k]].end > a); });
        // A rect alone in a stretch gets no span, which reads as full height.
        if (active.size() < 2)
            continue;
        bool first = true;
        // The set iterates in layout order, so the earliest rect takes the top, and the next moves
        // up when it ends. For 0..6, 2..10 and 4..12, the second is at the bottom over 2..6 and at
        // the top over 6..10.
        for (std::size_t k : active) {
            appendHalf(out[order[k]].halves, a, b, first ? LaneHalf::Top : LaneHalf::Bottom);
            first = false;
        }
    }
}

void assignCoveredFlags(const std::vector<Rect> &rects, std::vector<LaneRectPlacement> &out)
{
    // The greatest end among non-empty rects that start before a point tells whether the point
    // lies strictly inside one of them.
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].nonEmpty())
            idx.push_back(i);
    }
    std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return rects[a].start < rects[b].start; });
    std::vector<double> starts(idx.size());
    std::vector<double> maxEnd(idx.size());
    for (std::size_t k = 0; k < idx.size(); ++k) {
        starts[k] = rects[idx[k]].start;
        // A running maximum, so the last entry before a point speaks for all rects starting
        // earlier.
        maxEnd[k] = k == 0 ? rects[idx[k]].end : std::max(maxEnd[k - 1], rects[idx[k]].end);
    }
    const auto inside = [&](double point) {
        // The margins on both sides keep a rect from covering its own ends and make touching rects
        // count as uncovered. For 0..6 and 4..10 the point 6 is covered; for 0..4 and 4..8 the
        // point 4 is not.
        const auto n = std::lower_bound(starts.begin(), starts.end(), point - kEps) - starts.begin();
        return n > 0 && maxEnd[static_cast<std::size_t>(n) - 1] > point + kEps;
    };
    for (std::size_t i : idx) {
        out[i].startCovered = inside(rects[i].start);
        out[i].endCovered = inside(rects[i].end);
    }
}

bool halvesCompatible(std::optional<LaneHalf> a, std::optional<LaneHalf> b)
{
    // None is full height and so meets either half.
    return !a || !b || *a == *b;
}

} // namespace

std::string laneHalfText(LaneHalf half)
{
    return half == LaneHalf::Top ? "LaneHalf.top" : "LaneHalf.bottom";
}

std::string LaneHalfSpan::text() const
{
    return "LaneHalfSpan(" + formatJsonReal(start) + ".." + formatJsonReal(end) + ", " + laneHalfText(half) + ")";
}

std::size_t LaneHalfSpanHash::operator()(const LaneHalfSpan &span) const
{
    std::size_t seed = std::hash<double>{}(span.start);
    // The shifts of the running seed make the result depend on field order, not just on the set of
    // values.
    seed ^= std::hash<double>{}(span.end) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= std::hash<int>{}(static_cast<int>(span.half)) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

std::optional<LaneHalf> halfAtIn(const std::vector<LaneHalfSpan> &halves, double x)
{
    for (const auto &h : halves) {
        if (h.start <= x && x < h.end)
            return h.half;
    }
    return std::nullopt;
}

std::string LaneRectPlacement::text() const
{
    std::string out = "LaneRectPlacement(#" + std::to_string(index) + " " + formatJsonReal(startDownbeat) + ".."
                      + formatJsonReal(endDownbeat) + ", [";
    for (std::size_t i = 0; i < halves.size(); ++i)
        out += (i ? ", " : "") + halves[i].text();
    return out + "])";
}

std::vector<LaneRectPlacement> layoutLaneRects(const std::vector<DownbeatSpan> &spans)
{
    std::vector<Rect> rects;
    rects.reserve(spans.size());
    for (const auto &s : spans)
        rects.push_back({s.start, s.end});
    std::vector<std::size_t> order(rects.size());
    std::iota(order.begin(), order.end(), 0);
    // On equal starts the shorter rect comes first and so gets the top half. The index settles
    // identical spans, since std::sort does not keep their order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rects[a].start != rects[b].start)
            return rects[a].start < rects[b].start;
        if (rects[a].end != rects[b].end)
            return rects[a].end < rects[b].end;
        return a < b;
    });

    trimShortOverlaps(rects, order);

    std::vector<LaneRectPlacement> out(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        out[i].index = static_cast<int>(i);
        // Starts come straight from the input; only the ends can differ from it.
        out[i].startDownbeat = spans[i].start;
        out[i].endDownbeat = rects[i].end;
    }
    assignHalves(rects, order, out);
    assignCoveredFlags(rects, out);
    return out;
}

std::optional<int> hitLaneRect(const std::vector<LaneRectPlacement> &placements, bool inUpperHalf, double x)
{
    const auto matches = [&](const LaneRectPlacement &p) {
        const auto half = p.halfAt(x);
        return !half || (*half == LaneHalf::Top) == inUpperHalf;
    };
    // The first pass leaves out ends, so at 4 between 0..4 and 4..8 the second rect is hit. The
    // second pass admits an end with nothing beyond it, such as 8 here; half spans exclude their
    // end, so there either half of the lane matches.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
            if (it->isEmpty())
                continue;
            const bool inside = pass == 0 ? (it->startDownbeat <= x && x < it->endDownbeat)
                                          : (it->startDownbeat <= x && x <= it->endDownbeat);
            if (inside && matches(*it))
                return it->index;
        }
    }
    return std::nullopt;
}

std::vector<DownbeatSpan> coveredByLaterRects(const std::vector<LaneRectPlacement> &placements, std::size_t i)
{
    std::vector<DownbeatSpan> hidden;
    if (i >= placements.size() || placements[i].isEmpty())
        return hidden;
    const auto &p = placements[i];
    std::vector<const LaneRectPlacement *> later;
    for (std::size_t k = i + 1; k < placements.size(); ++k) {
        const auto &q = placements[k];
        if (!q.isEmpty() && q.endDownbeat > p.startDownbeat && q.startDownbeat < p.endDownbeat)
            later.push_back(&q);
    }
    if (later.empty())
        return hidden;

    std::vector<double> points;
    // Clamping keeps the cut points within placement i, and the duplicates it makes are removed
    // below.
    const auto add = [&](double d) { points.push_back(std::clamp(d, p.startDownbeat, p.endDownbeat)); };
    const auto addAll = [&](const LaneRectPlacement &r) {
        add(r.startDownbeat);
        add(r.endDownbeat);
        for (const auto &h : r.halves) {
            add(h.start);
            add(h.end);
        }
    };
    addAll(p);
    for (const auto *q : later)
        addAll(*q);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const double a = points[k];
        const double b = points[k + 1];
        // Coverage and halves change only at the cut points, so the midpoint decides for the whole
        // stretch.
        const double m = (a + b) / 2;
        const auto own = p.halfAt(m);
        // Hidden needs a later rect in the same half or one of the two at full height. In the
        // layout of 0..6, 2..10 and 4..12, the third hides the second over 4..6, where both are at
        // the bottom, but not over 6..10.
        const bool isHidden = std::any_of(later.begin(), later.end(), [&](const LaneRectPlacement *q) {
            return q->startDownbeat <= m && m < q->endDownbeat && halvesCompatible(own, q->halfAt(m));
        });
        if (!isHidden)
            continue;
        if (!hidden.empty() && hidden.back().end == a)
            hidden.back().end = b;
        else
            hidden.push_back({a, b});
    }
    return hidden;
}

CornerRadii stackedRectRadii(std::optional<LaneHalf> halfAtEnd, bool endCovered, bool startCovered,
                             std::optional<LaneHalf> halfAtStart)
{
    // Every corner starts round, and a covered end squares just the one in its half: covered at
    // the end in the top half gives topRight 0. A covered end passed without a half stays round.
    CornerRadii r;
    if (startCovered && halfAtStart == LaneHalf::Top)
        r.topLeft = 0;
    if (startCovered && halfAtStart == LaneHalf::Bottom)
        r.bottomLeft = 0;
    if (endCovered && halfAtEnd == LaneHalf::Top)
        r.topRight = 0;
    if (endCovered && halfAtEnd == LaneHalf::Bottom)
        r.bottomRight = 0;
    return r;
}
