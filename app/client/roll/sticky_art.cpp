/*
 * Works out where the art of each row sticks while the lanes scroll. stickyRectsForRow turns
 * segments and an optional cue look into rects; StickyStrip cuts these into steps at every bound
 * where the shown art may change. plan then takes an anchor downbeat and pixel sizes, and places
 * the steps near the left edge as slots, each pushed by its right neighbour. The strip is not
 * changed by plan, so one strip serves every playhead until the rects change.
 */
#include "roll/sticky_art.h"

#include "models/mix/mix_wire_error.h"
#include "kit/json.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

namespace {

// Bounds this close to a kept one are folded into it, and dimmedAt moves the span edges earlier by
// the same amount to match.
constexpr double kBoundSlack = 1e-9;

std::vector<StickyRect> vocalRects(const MixSegmentList &segments, std::string_view lane, const CueLook *look)
{
    std::vector<StickyRect> out;
    const auto shared = sharedVocalRectBlocks(segments, lane);
    // Refers into what shared points to, so shared must live until the loop ends.
    const VocalRectBlocks &blocks = *shared;
    const bool mainLane = lane == kLaneMain;
    const MainPartPlacements parts = mainLane ? mainPartPlacements(segments) : MainPartPlacements{};
    // The main lines of every section with a part's index, in list order.
    std::unordered_map<int, std::vector<const MixSegmentView *>> sectionsByIndex;
    if (mainLane && look) {
        for (const auto &seg : segments)
            sectionsByIndex[seg->compsegIndex].push_back(seg.get());
    }
    for (std::size_t b = 0; b < blocks.blocks.size(); ++b) {
        const auto &block = blocks.blocks[b];
        if (block.placement.isEmpty())
            continue;
        StickyRect rect;
        rect.startDownbeat = block.placement.startDownbeat;
        rect.endDownbeat = block.placement.endDownbeat;
        rect.halves = block.placement.halves;
        rect.clipId = block.line->clipId;
        // Pairs block and part by position, so b must count the skipped empty blocks too.
        const MixSegmentView *section = mainLane ? parts.parts[b].get() : nullptr;
        CueState state = CueState::None;
        if (look)
            state = mainLane ? look->of(kLaneMain, block.lines, section->compsegIndex).state : block.state;
        rect.dimmed = look && state == CueState::Dim;
        // The line and section lanes take their dim spans from the block. The main lane gathers
        // the lines of every section with the same index, marks the dimmed ones as off and merges
        // them, so short gaps between dimmed lines do not light up.
        if (look && !mainLane) {
            rect.dimSpans = block.offLineSpans();
        } else if (look && CueBlockState::of(state, true).on) {
            std::vector<OnOffStretch> stretches;
            for (const MixSegmentView *seg : sectionsByIndex[section->compsegIndex]) {
                for (const auto &line : seg->mainVocalLines)
                    stretches.push_back({line->startDownbeat, line->endDownbeat, line->lineCueState == CueState::Dim});
            }
            rect.dimSpans = offStretchesOf(std::move(stretches));
        }
        // Without a look nothing is off by default. With one, a vocal rect that has no cue state
        // is off, and is offered only if the look can act.
        rect.offByDefault = look && !mainLane && state == CueState::None;
        rect.offer = rect.offByDefault && look->canAct;
        if (look)
            rect.block = CueBlockState::of(state, mainLane);
        out.push_back(std::move(rect));
    }
    return out;
}

std::vector<StickyRect> transitionRects(const MixSegmentList &segments, const CueLook *look)
{
    std::vector<StickyRect> out;
    for (const auto &seg : segments) {
        if (!seg->isTransition)
            continue;
        const double s = seg->startDownbeat;
        const double e = seg->endDownbeat();
        const bool dimmed = look && seg->mainCue == CueState::Dim;
        StickyRect from;
        from.startDownbeat = s;
        from.endDownbeat = e;
        from.clipId = seg->fromClipId.value_or("");
        // Both clips cover the whole transition, the outgoing one in the top half and the incoming
        // one in the bottom half.
        from.halves = {{s, e, LaneHalf::Top}};
        from.dimmed = dimmed;
        // Copied before from is moved into the output; only the clip and the half differ.
        StickyRect to = from;
        to.clipId = seg->toClipId.value_or("");
        to.halves = {{s, e, LaneHalf::Bottom}};
        out.push_back(std::move(from));
        out.push_back(std::move(to));
    }
    return out;
}

StickyStepItem itemOf(const StickyRect &rect, std::optional<LaneHalf> half)
{
    // Carries the rect's own start along, because a rect may be cut into several steps that begin
    // later.
    return {rect.block, rect.clipId,       rect.dimSpans, rect.dimmed,
            half,       rect.offByDefault, rect.offer,    rect.startDownbeat};
}

bool dimmedAt(const StickyStepItem &item, double a)
{
    if (item.dimmed)
        return true;
    // With a span 4..8, the anchor 4 is dimmed and 8 is not; one a hair below 4 already counts as
    // 4.
    return std::any_of(item.dimSpans.begin(), item.dimSpans.end(),
                       [&](const DownbeatSpan &s) { return s.start - kBoundSlack <= a && a < s.end - kBoundSlack; });
}

StickyBadgeState badgeAt(const std::vector<StickyStepItem> &items, double a)
{
    if (items.empty())
        return StickyBadgeState::On;
    // One lit item is enough for On. Only when all are dimmed, off or offered does an offer
    // decide, and Off is what remains.
    if (std::any_of(items.begin(), items.end(),
                    [&](const StickyStepItem &i) { return !i.offByDefault && !i.offer && !dimmedAt(i, a); }))
        return StickyBadgeState::On;
    if (std::any_of(items.begin(), items.end(), [](const StickyStepItem &i) { return i.offer; }))
        return StickyBadgeState::Offer;
    return StickyBadgeState::Off;
}

// A view of a rect for the shown-span lookup over the rects that cover one bound.
struct RectRef
{
    // Points into the constructor's argument, so a RectRef must not outlive that call.
    const StickyRect *rect;
    double startDownbeat;
    double endDownbeat;
    [[nodiscard]] std::optional<LaneHalf> halfAt(double x) const { return rect->halfAt(x); }
};

} // namespace

std::string StickyRect::text() const
{
    std::string out = "StickyRect(" + clipId + " " + formatJsonReal(startDownbeat) + ".." + formatJsonReal(endDownbeat)
                      + ", [";
    for (std::size_t i = 0; i < halves.size(); ++i)
        out += (i ? ", " : "") + halves[i].text();
    return out + "])";
}

std::string stickyBadgeStateText(StickyBadgeState state)
{
    switch (state) {
    case StickyBadgeState::On:
        return "StickyBadgeState.on";
    case StickyBadgeState::Offer:
        return "StickyBadgeState.offer";
    case StickyBadgeState::Off:
        return "StickyBadgeState.off";
    }
    return "StickyBadgeState.on";
}

std::string StickyArtItem::text() const
{
    return "StickyArtItem(" + clipId + ", " + (half ? laneHalfText(*half) : std::string("null"))
           + ", x=" + formatJsonReal(x) + ", side=" + formatJsonReal(side) + ")";
}

std::string StickyBadgeBox::text() const
{
    return "StickyBadgeBox(d=" + formatJsonReal(d) + ", top=" + formatJsonReal(top) + ", right=" + formatJsonReal(right)
           + ")";
}

StickyStrip::StickyStrip(const std::vector<StickyRect> &rects)
{
    std::vector<double> bounds;
    std::vector<std::size_t> nonEmpty;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto &r = rects[i];
        if (!(r.endDownbeat > r.startDownbeat))
            continue;
        nonEmpty.push_back(i);
        bounds.push_back(r.startDownbeat);
        bounds.push_back(r.endDownbeat);
        for (const auto &h : r.halves) {
            // The edges of the halves count as well, since the shown art can change inside a rect.
            bounds.push_back(h.start);
            bounds.push_back(h.end);
        }
    }
    std::sort(bounds.begin(), bounds.end());
    std::vector<double> kept;
    for (double b : bounds) {
        // Compares with the last kept bound, not the previous one, so a chain of close bounds
        // cannot drift into one.
        if (kept.empty() || b > kept.back() + kBoundSlack)
            kept.push_back(b);
    }

    // Sweep the bounds; the active set holds (in list order) the rects with start ≤ b < end.
    std::stable_sort(nonEmpty.begin(), nonEmpty.end(),
                     [&](std::size_t a, std::size_t b) { return rects[a].startDownbeat < rects[b].startDownbeat; });
    std::set<std::size_t> active;
    std::size_t next = 0;
    std::vector<RectRef> covering;
    m_steps.reserve(kept.size());
    for (double b : kept) {
        while (next < nonEmpty.size() && rects[nonEmpty[next]].startDownbeat <= b)
            active.insert(nonEmpty[next++]);
        // Runs after the insertion, so a rect that started and ended since the last kept bound is
        // taken out again.
        std::erase_if(active, [&](std::size_t i) { return !(b < rects[i].endDownbeat); });
        covering.clear();
        for (std::size_t i : active)
            covering.push_back({&rects[i], rects[i].startDownbeat, rects[i].endDownbeat});
        const auto shown = shownLaneSpansAt(covering, b);
        StickyStep step;
        step.downbeat = b;
        step.shown = shown.any;
        const auto add = [&](std::optional<std::size_t> k, std::optional<LaneHalf> half) {
            // The indices refer to covering as built for this bound. A rect with an empty clip id
            // adds no item, though the step still counts as shown.
            if (k && !covering[*k].rect->clipId.empty())
                step.items.push_back(itemOf(*covering[*k].rect, half));
        };
        // Full-height art replaces both halves; otherwise each half is added if it has a rect.
        if (shown.full) {
            add(shown.full, std::nullopt);
        } else if (shown.any) {
            add(shown.top, LaneHalf::Top);
            add(shown.bottom, LaneHalf::Bottom);
        }
        m_steps.push_back(std::move(step));
    }
}

int StickyStrip::lastAtOrBefore(double x) const
{
    const auto it = std::upper_bound(m_steps.begin(), m_steps.end(), x,
                                     [](double v, const StickyStep &s) { return v < s.downbeat; });
    // Gives -1 when x lies before the first step; callers must check before indexing.
    return static_cast<int>(it - m_steps.begin()) - 1;
}

StickyArtPlan StickyStrip::plan(double anchor, double W, double P, double S, double S2, double X) const
{
    StickyArtPlan plan;
    if (m_steps.empty())
        return plan;
    const int i0 = lastAtOrBefore(anchor);
    // Judged at the anchor itself, whatever the slots below turn out to be.
    plan.covered = i0 >= 0 && m_steps[static_cast<std::size_t>(i0)].shown;
    plan.badge = i0 < 0 ? StickyBadgeState::On : badgeAt(m_steps[static_cast<std::size_t>(i0)].items, anchor);
    // X is the anchor's pixel x and P the pixels per downbeat. A kept slot starts left of W and so
    // ends before 2 * W; steps further right cannot change it. With W = 50, X = 56 and P = 200 the
    // search reaches 0.22 downbeats past the anchor.
    const int last = lastAtOrBefore(anchor + (2 * W - X) / P);
    if (last < 0)
        return plan;
    // The step in force at x = 0 is the first that can still be seen; earlier ones have ended left
    // of the edge.
    const int first = std::max(0, lastAtOrBefore(anchor + (0 - X) / P));

    double o = std::numeric_limits<double>::infinity();
    // Goes from right to left because each slot needs o, the left edge of what follows it. With
    // nothing to the right, o is infinite.
    for (int k = last; k >= first; --k) {
        const auto &step = m_steps[static_cast<std::size_t>(k)];
        const double t = X + (step.downbeat - anchor) * P;
        if (step.items.empty()) {
            // A gap is not pinned; it ends the slot before it at its true position.
            o = std::min(o, t);
            continue;
        }
        // A slot that has scrolled past the edge is held at 0 until the next one pushes it. With W
        // = 50 and t = -100, o = 200 gives w = 0, and o = 30 gives w = -20 and r = 30. The inner
        // max keeps it from going left of its own start.
        const double w = std::min(std::max(t, 0.0), std::max(o - W, t));
        const double r = std::min(w + W, o);
        const double q = std::min(W, r);
        StickySlotPlan slot{w, r, {}};
        for (const auto &item : step.items) {
            const double D = item.half ? S2 : S;
            // The resting x: full art is centred in W, a top half sits at the left and a bottom
            // half at the right.
            const double C = !item.half ? std::max(0.0, (W - S) / 2) : *item.half == LaneHalf::Top ? 0.0 : W - S2;
            // The same hold and push as for the slot, but with the item's own side and resting
            // place.
            const double x = std::min(std::max(t, C), std::max(o - D, t));
            // Drops art that lies wholly left of 0 or starts at or beyond the slot's visible end.
            if (!(x + D > 0 && x < q))
                continue;
            slot.items.push_back({item.clipId, item.half, item.block, x, D, X + (item.rectStart - anchor) * P,
                                  dimmedAt(item, anchor), item.offByDefault || item.offer});
        }
        if (!slot.items.empty())
            plan.artSlots.push_back(std::move(slot));
        // Set even if no item survived, so the slot to the left is still pushed.
        o = w;
    }
    // The slots were collected right to left; callers get them in timeline order.
    std::reverse(plan.artSlots.begin(), plan.artSlots.end());
    return plan;
}

double stickyAnchorDownbeat(const RollViewport &viewport, double anchorX, double playhead)
{
    // The anchor is also the now line here, so the two pixel terms cancel and the result is the
    // playhead, up to rounding.
    return viewport.downbeatAtX(anchorX, playhead, anchorX);
}

std::vector<StickyRect> stickyRectsForRow(const MixSegmentList &segments, RollRow row, const CueLook *look)
{
    switch (row) {
    case RollRow::Line:
        return vocalRects(segments, kLaneLine, look);
    case RollRow::Section:
        return vocalRects(segments, kLaneSection, look);
    case RollRow::MainVocals:
    case RollRow::MainInstrumental: {
        // The instrumental row gets no look, so its art is the same but carries no dimming or
        // offers.
        const CueLook *cue = row == RollRow::MainVocals ? look : nullptr;
        auto rects = vocalRects(segments, kLaneMain, cue);
        auto transitions = transitionRects(segments, cue);
        rects.insert(rects.end(), std::make_move_iterator(transitions.begin()),
                     std::make_move_iterator(transitions.end()));
        return rects;
    }
    case RollRow::AlternateMains:
        break;
    }
    // Ends the one case without art, which callers must rule out beforehand.
    throw ArgumentError("row", "the alternate-mains row has no sticky art", rollRowText(row));
}

StickyBadgeBox stickyBadgeBox(double W, double H)
{
    const double s = std::max(0.0, std::min(W, H));
    // Placed on the largest centred square. A 90 by 120 box has a square of 90 that starts 15 px
    // down, giving 30, 18 and 3; small squares keep a size of 20.
    return {std::max(20.0, s / 3), std::max(0.0, (H - s) / 2) + 3, 3};
}

double artSideOf(double W, double H)
{
    return std::max(0.0, std::min(W, H));
}

double stackedHalfSideOf(double W, double H)
{
    // Two squares stacked with 4 px between them: a height of 50 leaves 23 each if the width
    // allows, and too little room gives 0.
    return std::max(0.0, std::min(W, (H - 4) / 2));
}
