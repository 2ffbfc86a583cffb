/*
 * Gathers the songs heard in the window or at the playhead, then looks past the window's end for
 * the earliest section vocal and the earliest main segment whose song is not among them. Both
 * searches take that set as an argument, so a caller wanting both picks builds it once. Segments
 * need not be sorted, because each search compares every candidate.
 */
#include "roll/end_column_picks.h"

#include <tuple>

namespace {

bool audibleIn(double from, double to, double playhead, double start, double end)
{
    // The window counts both ends, the playhead test leaves out the end. With a window of 10..20,
    // a song at 4..10 is audible; with the playhead at 30, one ending at 30 is not heard there.
    return (from <= end && to >= start) || (from <= playhead && playhead < to);
}

} // namespace

std::set<std::string> occupiedClipIds(const MixSegmentList &segments, double playhead, double start, double end)
{
    std::set<std::string> out;
    for (const auto &s : segments) {
        if (audibleIn(s->startDownbeat, s->endDownbeat(), playhead, start, end))
            out.insert(s->instrumentalClipId);
        for (const VocalLineList *lines : {&s->mainVocalLines, &s->sectionVocalLines, &s->lineVocalLines}) {
            for (const auto &l : *lines) {
                if (audibleIn(l->startDownbeat, l->endDownbeat, playhead, start, end))
                    out.insert(l->clipId);
            }
        }
    }
    return out;
}

namespace {

std::optional<OffscreenSectionTarget> nextSection(const MixSegmentList &segments, double end,
                                                  const std::set<std::string> &occupied)
{
    std::optional<OffscreenSectionTarget> best;
    for (const auto &s : segments) {
        for (const auto &l : s->sectionVocalLines) {
            // A start exactly at the window's end is already audible by the inclusive test, so a
            // target must start later.
            if (!(l->startDownbeat > end) || occupied.count(l->clipId))
                continue;
            OffscreenSectionTarget t{l->clipId, s->compsegIndex, l->startDownbeat, l->segrefId};
            // The earliest start wins, then the lower section index, then the clip id, so equal
            // starts do not depend on list order.
            if (!best
                || std::tie(t.startDownbeat, t.compsegIndex, t.clipId)
                       < std::tie(best->startDownbeat, best->compsegIndex, best->clipId))
                best = std::move(t);
        }
    }
    return best;
}

} // namespace

std::optional<OffscreenSectionTarget> nextOffscreenSectionClip(const MixSegmentList &segments, double playhead,
                                                               double start, double end)
{
    return nextSection(segments, end, occupiedClipIds(segments, playhead, start, end));
}

const std::string &mainSongOf(const MixSegmentView &segment)
{
    // The result refers to a string inside the segment and is valid only as long as the segment
    // is.
    return segment.isTransition && segment.toClipId ? *segment.toClipId : segment.instrumentalClipId;
}

namespace {

MixSegmentPtr nextMain(const MixSegmentList &segments, double end, const std::set<std::string> &occupied)
{
    MixSegmentPtr best;
    for (const auto &s : segments) {
        // A plain segment with no secondary mains is passed over, even when its song is not
        // occupied.
        if (!(s->startDownbeat > end) || (!s->isTransition && s->secondaryMains.empty())
            || occupied.count(mainSongOf(*s)))
            continue;
        if (!best || std::tie(s->startDownbeat, s->compsegIndex) < std::tie(best->startDownbeat, best->compsegIndex))
            best = s;
    }
    return best;
}

} // namespace

MixSegmentPtr nextOffscreenMainTransition(const MixSegmentList &segments, double playhead, double start, double end)
{
    return nextMain(segments, end, occupiedClipIds(segments, playhead, start, end));
}

EndColumnPicks pickEndColumn(const MixSegmentList &segments, double playhead, double start, double end)
{
    const auto occupied = occupiedClipIds(segments, playhead, start, end);
    return {nextSection(segments, end, occupied), nextMain(segments, end, occupied)};
}

bool isFirstSectionUnit(const MixSegmentList &segments, int compsegIndex, const std::optional<std::string> &segrefId)
{
    // No reference stands for the whole section, so there is nothing to compare.
    if (!segrefId)
        return true;
    for (const auto &s : segments) {
        if (s->compsegIndex != compsegIndex)
            continue;
        for (const auto &l : s->sectionVocalLines) {
            // Lines without a reference are skipped; the first one that has a reference decides.
            if (l->segrefId)
                return *l->segrefId == *segrefId;
        }
        // The first segment with this index settles the answer, and later ones are not searched.
        return false;
    }
    return false;
}
