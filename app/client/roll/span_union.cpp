/*
 * Merges stretches of the timeline into ordered spans. Both functions drop empty input, sort by
 * start and then end, and grow the last output span or open a new one.
 */
#include "roll/span_union.h"

#include <algorithm>

std::vector<DownbeatSpan> unionOfSpans(std::vector<DownbeatSpan> spans)
{
    // The negated test also drops spans with a NaN bound, which would break the sort's ordering.
    std::erase_if(spans, [](const DownbeatSpan &s) { return !(s.end > s.start); });
    std::sort(spans.begin(), spans.end(), [](const DownbeatSpan &a, const DownbeatSpan &b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<DownbeatSpan> out;
    for (const auto &s : spans) {
        // 0..4 and 3..6 become 0..6, while 0..4 and 4..6 stay two.
        if (!out.empty() && s.start < out.back().end)
            out.back().end = std::max(out.back().end, s.end);
        else
            out.push_back(s);
    }
    return out;
}

std::vector<DownbeatSpan> offStretchesOf(std::vector<OnOffStretch> stretches)
{
    std::erase_if(stretches, [](const OnOffStretch &s) { return !(s.end > s.start); });
    std::stable_sort(stretches.begin(), stretches.end(), [](const OnOffStretch &a, const OnOffStretch &b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<OnOffStretch> on;
    std::vector<OnOffStretch> off;
    for (const auto &s : stretches)
        (s.off ? off : on).push_back(s);

    std::vector<DownbeatSpan> out;
    const OnOffStretch *previous = nullptr;
    for (const auto &s : off) {
        if (out.empty()) {
            out.push_back({s.start, s.end});
            previous = &s;
            continue;
        }
        auto &last = out.back();
        // An on stretch splits two off ones if it starts before the second and either starts no
        // earlier than the previous off stretch or outlasts the merged span. Off 0..2, on 2..4,
        // off 4..6 stay apart; without the on stretch they become 0..6.
        const bool onBetween = std::any_of(on.begin(), on.end(), [&](const OnOffStretch &o) {
            return o.start < s.start && (o.start >= previous->start || o.end > last.end);
        });
        if (s.start < last.end || !onBetween)
            last.end = std::max(last.end, s.end);
        else
            out.push_back({s.start, s.end});
        previous = &s;
    }
    return out;
}
