/*
 * Picks a cue block by how near it is to the playhead, and reads two facts from the mix segments.
 * The block queries differ only in the filter they hand to nearest(), which copies the winner out
 * or returns none. The last two functions skip that ranking: one walks the main parts in order,
 * the other adds up time segment by segment.
 */
#include "roll/cue_invitation.h"

#include <algorithm>

namespace {

// Negative when x comes first: earlier effective start, then later end, then the section lane.
int byNearest(const CueMashupBlock &x, const CueMashupBlock &y, double p)
{
    // A block already running counts as starting at p, so its age gives no advantage. With p = 10,
    // blocks 4..12 and 8..20 both start at 10, and the second wins by its later end.
    const double sx = std::max(p, x.start);
    const double sy = std::max(p, y.start);
    if (sx != sy)
        return sx < sy ? -1 : 1;
    if (x.end != y.end)
        return x.end > y.end ? -1 : 1;
    if (x.lane != y.lane)
        return x.lane == kLaneSection ? -1 : 1;
    // A full tie leaves the block that stands earlier in the list as the best.
    return 0;
}

// The first block by nearness among those the filter keeps; a later one replaces the best only
// when it comes strictly first.
template<class Keep>
std::optional<CueMashupBlock> nearest(const std::vector<CueMashupBlock> &blocks, double p, Keep keep)
{
    const CueMashupBlock *best = nullptr;
    for (const auto &b : blocks) {
        if (keep(b) && (!best || byNearest(b, *best, p) < 0))
            best = &b;
    }
    return best ? std::optional(*best) : std::nullopt;
}

} // namespace

bool isInvitable(const CueMashupBlock &block, double p)
{
    // The last downbeat is excluded: a block ending at 12 qualifies while p is below 11.
    return block.state != CueState::Lit && block.hasBed && !block.ownSong && p < block.end - 1;
}

CueInvitationPick pickCueInvitation(const std::vector<CueMashupBlock> &blocks, double p, double v)
{
    CueInvitationPick pick;
    pick.onScreen = nearest(blocks, p, [&](const CueMashupBlock &b) { return isInvitable(b, p) && b.start < v; });
    if (!pick.onScreen)
        pick.upcoming = nearest(blocks, p, [&](const CueMashupBlock &b) { return isInvitable(b, p) && b.start >= v; });
    return pick;
}

std::optional<CueMashupBlock> upcomingUnlitBlock(const std::vector<CueMashupBlock> &blocks, double p, double v)
{
    // Leaves at least two downbeats of lead. With p = 10 and v = 20, a start of 12 qualifies, 11.9
    // and 20 do not.
    return nearest(blocks, p,
                   [&](const CueMashupBlock &b) { return isInvitable(b, p) && p + 2 <= b.start && b.start < v; });
}

std::optional<CueMashupBlock> litBlockOnScreen(const std::vector<CueMashupBlock> &blocks, double p, double v)
{
    return nearest(blocks, p,
                   [&](const CueMashupBlock &b) { return b.state == CueState::Lit && p < b.end - 1 && b.start < v; });
}

std::optional<SingerOffPart> singerOffPart(const MixSegmentList &segments, double p, double v)
{
    const auto parts = mainPartPlacements(segments);
    for (std::size_t i = 0; i < parts.parts.size(); ++i) {
        // Parts and placements are parallel lists, so one index serves both.
        const auto &seg = *parts.parts[i];
        const auto &pl = parts.placements[i];
        if (pl.isEmpty() || seg.mainCue == CueState::Dim)
            continue;
        if (seg.sectionVocalLines.empty() && seg.lineVocalLines.empty())
            continue;
        if (p < pl.endDownbeat - 1 && pl.startDownbeat < v)
            return SingerOffPart{pl.startDownbeat, pl.endDownbeat, pl.halves};
    }
    return std::nullopt;
}

std::optional<double> secondsBetween(const MixSegmentList &segments, double a, double b)
{
    // An empty or reversed range takes no time, even when there are no segments.
    if (a >= b)
        return 0.0;
    double seconds = 0;
    double covered = 0;
    for (const auto &seg : segments) {
        const double from = std::max(a, seg->startDownbeat);
        const double to = std::min(b, seg->endDownbeat());
        if (!(to > from))
            continue;
        if (!(seg->bpm > 0))
            return std::nullopt;
        // One downbeat lasts 240 / bpm seconds: at 120 bpm, 3 downbeats add 6 seconds.
        seconds += (to - from) * 240.0 / seg->bpm;
        covered += to - from;
    }
    // The tolerance absorbs rounding in the sum; a larger shortfall means part of a..b has no
    // segment.
    if (b - a - covered > 1e-6)
        return std::nullopt;
    return seconds;
}
