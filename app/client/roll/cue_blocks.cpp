/*
 * Works out how cue states show on the roll and which cue unit a gesture acts on. overlayCueStates
 * lays overrides and switched-off lines over a shared segment list and copies only what changes.
 * The resolve functions take a downbeat and a half of the row, find a rect among the placements,
 * and build a CueTapHit through mainBlockHit for the main lane or unitHit for the other lanes. The
 * boundary functions list the downbeats where a row key's answer can change. Runs, run rects and
 * run placements are matched by index throughout, so their order must stay in step.
 */
#include "roll/cue_blocks.h"

#include "kit/json.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>

namespace {

// Overrides, lines-off entries and pending keys of a main part all go by this key, so
// overlayCueStates and CueLook must both build it here.
std::string mainKeyOf(const MixSegmentView &segment)
{
    return CueTarget::mainKey(segment.compsegUid, segment.compsegIndex);
}

// The lines of a cue lane: "section" names the section lines, any other lane the line lines.
const VocalLineList &unitLinesOf(const MixSegmentView &segment, std::string_view laneId)
{
    return laneId == kLaneSection ? segment.sectionVocalLines : segment.lineVocalLines;
}

// Replaces entry i of a list, copying the list on its first change only.
template<class T>
void replaceLazily(const std::vector<T> &source, std::optional<std::vector<T>> &copy, std::size_t i, T value)
{
    // The copy starts as the whole source, so index i means the same entry in both. A copy that is
    // still unset tells the caller that nothing changed.
    if (!copy)
        copy = source;
    (*copy)[i] = std::move(value);
}

// Returns a new list only when some line changed, else nullopt. The cue override goes first,
// because the lines-off step reads the resulting state to decide whether a line is dimmed.
std::optional<VocalLineList> overlayUnitLines(const VocalLineList &lines, std::string_view lane,
                                              const CueOverrideLookup &overrideFor,
                                              const CueLinesOffLookup &linesOffFor)
{
    std::optional<VocalLineList> copy;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto &line = lines[i];
        // Without a segref there is no unit key, so neither lookup can apply to the line.
        if (!line->segrefId)
            continue;
        const std::string key = CueTarget::unitKey(lane, *line->segrefId);
        VocalLinePtr next = line;
        if (const auto o = overrideFor(key))
            next = VocalLineView::withCue(next, *o);
        // An entry settles the line cue of each line in the unit: Dim when the unit is on and
        // offAt holds for the line's index, otherwise cleared. Without an entry the line cue stays
        // as it came.
        if (const auto *off = linesOffFor(key)) {
            const bool on = CueBlockState::of(next->cueState, false).on;
            next = VocalLineView::withLineCue(next, on && off->offAt(next->lineIndex) ? std::optional(CueState::Dim)
                                                                                      : std::nullopt);
        }
        // Lines are compared by pointer, so a line counts as unchanged only while it is still the
        // same object.
        if (next != line)
            replaceLazily(lines, copy, i, std::move(next));
    }
    return copy;
}

// Finds the block whose run indices include this run, or null when none does; unitHit then leaves
// its partly-off facts false.
const VocalRectBlock *blockOf(const VocalRectBlocks &blocks, int run)
{
    for (const auto &b : blocks.blocks) {
        if (std::find(b.runIndices.begin(), b.runIndices.end(), run) != b.runIndices.end())
            return &b;
    }
    return nullptr;
}

// In the main row a line is off when its own line cue is Dim, whereas mashupBlockPartlyOff judges
// by mashupLineIsOff.
CuePartlyOff mainPartlyOff(const MixSegmentView &segment, std::optional<double> x)
{
    return cueBlockPartlyOff(CueBlockState::of(segment.mainCue, true).on, segment.mainVocalLines, x,
                             [](const VocalLineView &l) { return l.lineCueState == CueState::Dim; });
}

// x is the tapped downbeat, or nullopt when the gesture means the block as a whole; lineOff and
// atDownbeat are then false.
CueTapHit mainBlockHit(const MixSegmentView &segment, std::optional<double> x)
{
    CueTapHit hit;
    hit.lane = std::string(kLaneMain);
    const auto po = mainPartlyOff(segment, x);
    hit.lineOff = po.lineOff;
    hit.partlyOff = po.partlyOff;
    // Without a uid the hit has no target, but its state and clips are still filled in.
    if (segment.compsegUid)
        hit.target = CueTarget::mainPart(segment.compsegIndex, segment.compsegUid);
    hit.state = segment.mainCue;
    // A transition reports both of its clips, but only when both are known; in any other case the
    // instrumental clip stands alone.
    if (segment.isTransition && segment.fromClipId && segment.toClipId)
        hit.clipIds = {*segment.fromClipId, *segment.toClipId};
    else
        hit.clipIds = {segment.instrumentalClipId};
    hit.atDownbeat = x.has_value();
    return hit;
}

// `run` must be a valid index into runs and runRects; the callers take it from a match among the
// run placements. Without a segref the hit has no target and no units cued together with it.
CueTapHit unitHit(const MixSegmentList &segments, std::string_view lane, const std::optional<std::string> &segref,
                  const VocalRectBlocks &blocks, int run, std::optional<double> x)
{
    const auto &runRect = *blocks.runRects[static_cast<std::size_t>(run)];
    const VocalRectBlock *block = blockOf(blocks, run);
    CueTapHit hit;
    hit.lane = std::string(lane);
    if (block) {
        const auto po = mashupBlockPartlyOff(*block, x);
        hit.lineOff = po.lineOff;
        hit.partlyOff = po.partlyOff;
    }
    if (segref)
        hit.together = cuedTogetherWith(segments, lane, *segref);
    // When a partly off block spans two or more runs, the hit also carries the block's other
    // units. `seen` starts with the tapped unit and its cue group, so each remaining unit is
    // listed once: with units A, B and C, a tap on A and B in A's group, blockUnits holds only C.
    if (block && hit.partlyOff && block->runIndices.size() >= 2) {
        std::set<std::string> seen;
        if (segref)
            seen.insert(*segref);
        for (const auto &t : hit.together)
            seen.insert(*t.target());
        for (int r : block->runIndices) {
            for (const auto &line : blocks.runs[static_cast<std::size_t>(r)]) {
                if (line->segrefId && seen.insert(*line->segrefId).second)
                    hit.blockUnits.push_back(CueTarget::unit(lane, *line->segrefId));
            }
        }
    }
    if (segref)
        hit.target = CueTarget::unit(lane, *segref);
    hit.state = runRect.cueState;
    hit.clipIds = {runRect.clipId};
    hit.atDownbeat = x.has_value();
    return hit;
}

// A full-height span wins whichever half was tapped; only without one does the half matter. The
// result is an index into the list that was given to shownLaneSpansAt.
std::optional<std::size_t> chosenSpan(const ShownLaneSpans &shown, bool inTopHalf)
{
    if (shown.full)
        return shown.full;
    return inTopHalf ? shown.top : shown.bottom;
}

// A span of the main row's pinned art candidates.
struct MainArtSpan
{
    // These member names match those of LaneRectPlacement, which lets shownLaneSpansAt take either
    // kind of list.
    double startDownbeat;
    double endDownbeat;
    std::vector<LaneHalfSpan> halves;
    // Not owned: it points into the segment list, so a span must not outlive that list.
    const MixSegmentView *segment;
    [[nodiscard]] std::optional<LaneHalf> halfAt(double x) const { return halfAtIn(halves, x); }
};

} // namespace

MixSegments overlayCueStates(const MixSegments &segments, const CueOverrideLookup &overrideFor,
                             const CueLinesOffLookup &linesOffFor)
{
    if (!segments)
        return segments;
    std::optional<MixSegmentList> changedList;
    for (std::size_t i = 0; i < segments->size(); ++i) {
        const auto &seg = *(*segments)[i];
        const std::string key = mainKeyOf(seg);
        const auto o = overrideFor(key);
        // An override equal to the state the segment already has is no change, so it causes no
        // copy.
        const bool mainChanged = o && *o != seg.mainCue;
        // Dimming below has to follow the state after the override, although the segment itself is
        // copied only later.
        const CueState mainState = mainChanged ? *o : seg.mainCue;

        std::optional<VocalLineList> mainLines;
        if (const auto *off = linesOffFor(key)) {
            const bool on = CueBlockState::of(mainState, true).on;
            for (std::size_t k = 0; k < seg.mainVocalLines.size(); ++k) {
                const auto &line = seg.mainVocalLines[k];
                auto next = VocalLineView::withLineCue(
                    line, on && off->offAt(line->lineIndex) ? std::optional(CueState::Dim) : std::nullopt);
                if (next != line)
                    replaceLazily(seg.mainVocalLines, mainLines, k, std::move(next));
            }
        }
        auto sectionLines = overlayUnitLines(seg.sectionVocalLines, kLaneSection, overrideFor, linesOffFor);
        auto lineLines = overlayUnitLines(seg.lineVocalLines, kLaneLine, overrideFor, linesOffFor);
        if (!mainChanged && !mainLines && !sectionLines && !lineLines)
            continue;
        // The edits go into a copy, so holders of the old segment see no change. Copying its line
        // lists copies pointers, not the lines.
        auto copy = std::make_shared<MixSegmentView>(seg);
        if (mainLines)
            copy->mainVocalLines = std::move(*mainLines);
        if (sectionLines)
            copy->sectionVocalLines = std::move(*sectionLines);
        if (lineLines)
            copy->lineVocalLines = std::move(*lineLines);
        if (mainChanged)
            copy->mainCue = *o;
        replaceLazily(*segments, changedList, i, MixSegmentPtr(std::move(copy)));
    }
    if (!changedList)
        return segments;
    return std::make_shared<const MixSegmentList>(std::move(*changedList));
}

CueLook CueLook::forSegments(const MixSegmentList &segments, bool canAct, Activate onActivate,
                             std::unordered_set<std::string> pendingKeys)
{
    CueLook look;
    look.canAct = canAct;
    look.onActivate = std::move(onActivate);
    look.pendingKeys = std::move(pendingKeys);
    // `of` knows a main part only by its compseg index, hence this map. If two segments had the
    // same index, the later one's key would remain.
    for (const auto &seg : segments)
        look.mainKeys[seg->compsegIndex] = mainKeyOf(*seg);
    return look;
}

// The state is read from the first line alone, while one pending unit among the lines is enough to
// mark the whole block. The main lane goes by the part's key instead, and is not pending when the
// index is absent or unknown.
CueLook::Shown CueLook::of(std::string_view laneId, const VocalLineList &lines, std::optional<int> compsegIndex) const
{
    if (lines.empty())
        throw std::out_of_range("No element");
    Shown shown;
    shown.state = lines.front()->cueState;
    if (laneId == kLaneMain) {
        if (compsegIndex) {
            const auto it = mainKeys.find(*compsegIndex);
            shown.pending = it != mainKeys.end() && pendingKeys.count(it->second) > 0;
        }
        return shown;
    }
    for (const auto &l : lines) {
        if (l->segrefId && pendingKeys.count(CueTarget::unitKey(laneId, *l->segrefId)) > 0) {
            shown.pending = true;
            break;
        }
    }
    return shown;
}

// Unlike `of`, this takes the state from the segment itself, so it also works for a part without
// vocal lines.
CueLook::Shown CueLook::ofMain(const MixSegmentView &segment) const
{
    const auto it = mainKeys.find(segment.compsegIndex);
    return {it != mainKeys.end() && pendingKeys.count(it->second) > 0, segment.mainCue};
}

MainPartPlacements mainVocalsBlockPlacements(const MixSegmentList &segments)
{
    MainPartPlacements out;
    std::vector<LaneRectPlacement> transitions;
    for (const auto &seg : segments) {
        if (!seg->isTransition)
            continue;
        LaneRectPlacement p;
        p.index = static_cast<int>(transitions.size());
        p.startDownbeat = seg->startDownbeat;
        p.endDownbeat = seg->endDownbeat();
        transitions.push_back(std::move(p));
        out.parts.push_back(seg);
    }
    auto parts = mainPartPlacements(segments);
    // Transitions take the first indices, so the main parts' indices move up by their number;
    // resolveCueTap uses the hit index to look up `parts`. With two transitions, a main part's
    // index 0 becomes 2.
    const int shift = static_cast<int>(transitions.size());
    out.placements = std::move(transitions);
    out.parts.insert(out.parts.end(), parts.parts.begin(), parts.parts.end());
    for (auto &p : parts.placements) {
        p.index += shift;
        out.placements.push_back(std::move(p));
    }
    return out;
}

namespace {

// The edges of the halves count as well as those of the whole rect, since what lies under the
// anchor can change at each of them.
void addPlacement(std::vector<double> &points, const LaneRectPlacement &p)
{
    points.push_back(p.startDownbeat);
    points.push_back(p.endDownbeat);
    for (const auto &h : p.halves) {
        points.push_back(h.start);
        points.push_back(h.end);
    }
}

// unique() drops only equal neighbours, so the sort must come first. Only exactly equal values
// merge.
std::vector<double> sortedDistinct(std::vector<double> points)
{
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

} // namespace

std::vector<double> sectionTriggerBoundaries(const MixSegmentList &segments)
{
    std::vector<double> points;
    for (const auto &seg : segments) {
        points.push_back(seg->startDownbeat);
        points.push_back(seg->endDownbeat());
    }
    for (const auto &p : mainVocalsBlockPlacements(segments).placements)
        addPlacement(points, p);
    return sortedDistinct(std::move(points));
}

std::vector<double> laneTriggerBoundaries(const VocalRectPlacements &placements, double lead)
{
    std::vector<double> points;
    for (const auto &p : placements.runPlacements) {
        addPlacement(points, p);
        // A row key can also reach a run that is still ahead, and that run comes into reach `lead`
        // downbeats before it starts: a start of 32 with a lead of 8 adds the point 24.
        points.push_back(p.startDownbeat - lead);
    }
    // Line edges are added because the unit within a run is picked by the line at the anchor.
    for (const auto &run : placements.runs) {
        for (const auto &line : run) {
            points.push_back(line->startDownbeat);
            points.push_back(line->endDownbeat);
        }
    }
    return sortedDistinct(std::move(points));
}

// set_union needs ascending input, and since each part is also distinct, the result has no
// repeats: {0, 4} and {4, 8} give {0, 4, 8}. The pointers must not be null; an empty list of parts
// gives an empty result.
std::vector<double> mergeTriggerBoundaries(const std::vector<const std::vector<double> *> &parts)
{
    std::vector<double> merged;
    for (const std::vector<double> *part : parts) {
        std::vector<double> next;
        next.reserve(merged.size() + part->size());
        std::set_union(merged.begin(), merged.end(), part->begin(), part->end(), std::back_inserter(next));
        merged = std::move(next);
    }
    return merged;
}

std::vector<double> cueRowTriggerBoundaries(const MixSegmentList &segments, double lead)
{
    // The three lists are named because the merge takes their addresses.
    const std::vector<double> sections = sectionTriggerBoundaries(segments);
    const std::vector<double> sectionLane = laneTriggerBoundaries(*sharedVocalRectBlocks(segments, kLaneSection), lead);
    const std::vector<double> lineLane = laneTriggerBoundaries(*sharedVocalRectBlocks(segments, kLaneLine), lead);
    return mergeTriggerBoundaries({&sections, &sectionLane, &lineLane});
}

std::string CueMashupBlock::text() const
{
    std::string name = cueStateText(state).substr(9); // after "CueState."
    std::string out = "CueMashupBlock(" + lane + " #" + std::to_string(index) + " " + clipId + " "
                      + formatJsonReal(start) + ".." + formatJsonReal(end) + " " + name;
    if (!hasBed)
        out += " no-bed";
    if (ownSong)
        out += " own-song";
    return out + ")";
}

// Builds one block for each run with a non-empty placement, the line lane first and the section
// lane after it. Two spans are in play: the placement gives the drawn start and end, while the
// core span decides ownSong and hasBed.
std::vector<CueMashupBlock> cueMashupBlocks(const MixSegmentList &segments)
{
    std::vector<CueMashupBlock> out;
    for (auto lane : {kLaneLine, kLaneSection}) {
        const auto shared = sharedVocalRectBlocks(segments, lane);
        const VocalRectPlacements &placements = *shared;
        for (std::size_t j = 0; j < placements.runs.size(); ++j) {
            const auto &p = placements.runPlacements[j];
            if (p.isEmpty())
                continue;
            // The core span runs from the earliest core start to the latest core end among the
            // run's lines, so cores of 8..12 and 10..20 give 8..20. An edge that no line supplies
            // falls back to the placement's edge.
            std::optional<double> coreStart;
            std::optional<double> coreEnd;
            for (const auto &line : placements.runs[j]) {
                if (line->coreStartDownbeat)
                    coreStart = coreStart ? std::min(*coreStart, *line->coreStartDownbeat) : *line->coreStartDownbeat;
                if (line->coreEndDownbeat)
                    coreEnd = coreEnd ? std::max(*coreEnd, *line->coreEndDownbeat) : *line->coreEndDownbeat;
            }
            const double cs = coreStart.value_or(p.startDownbeat);
            const double ce = coreEnd.value_or(p.endDownbeat);
            const auto &rect = *placements.runRects[j];
            CueMashupBlock block;
            block.lane = std::string(lane);
            // This is the run's index within its lane, not the position in `out`, so skipped empty
            // placements leave gaps.
            block.index = static_cast<int>(j);
            block.clipId = rect.clipId;
            block.state = rect.cueState;
            block.start = p.startDownbeat;
            block.end = p.endDownbeat;
            block.halves = p.halves;
            // Judged at the core start, so a run whose placement begins earlier, over another
            // song, is still matched with the song playing where its core begins.
            block.ownSong = playingSongClipAt(segments, cs) == rect.clipId;
            bool anyOverlap = false;
            bool allBedded = true;
            for (const auto &seg : segments) {
                // Segments that only touch the core span don't count: for a core of 8..16, one
                // ending at 8 or starting at 16 is skipped.
                if (!(seg->startDownbeat < ce && cs < seg->endDownbeat()))
                    continue;
                anyOverlap = true;
                if (seg->sectionVocalLines.empty() && seg->lineVocalLines.empty()) {
                    allBedded = false;
                    break;
                }
            }
            // Each overlapped segment needs section or line vocals, and there must be at least one
            // such segment; a core span over no segment has no bed.
            block.hasBed = anyOverlap && allBedded;
            out.push_back(std::move(block));
        }
    }
    return out;
}

// Segments are half-open, so with 0..16 and 16..32 the second answers at 16. In a transition the
// incoming clip counts as playing, with the instrumental clip as fallback. Outside the segments
// the answer is nullopt.
std::optional<std::string> playingSongClipAt(const MixSegmentList &segments, double x)
{
    for (const auto &seg : segments) {
        if (seg->startDownbeat <= x && x < seg->endDownbeat()) {
            if (seg->isTransition)
                return seg->toClipId.value_or(seg->instrumentalClipId);
            return seg->instrumentalClipId;
        }
    }
    return std::nullopt;
}

// A unit's lines may be spread over several segments, so all are scanned for the earliest start;
// nullopt means that no line has this segref.
std::optional<double> cueUnitStart(const MixSegmentList &segments, std::string_view laneId, std::string_view segrefId)
{
    std::optional<double> start;
    for (const auto &seg : segments) {
        for (const auto &line : unitLinesOf(*seg, laneId)) {
            if (line->segrefId == segrefId)
                start = start ? std::min(*start, line->startDownbeat) : line->startDownbeat;
        }
    }
    return start;
}

// partlyOff says that a lit block has at least one line off, and lineOff that x falls on such a
// line. lineOff is never true without partlyOff, which askFor relies on, and a block that is not
// lit gives false for both.
CuePartlyOff cueBlockPartlyOff(bool lit, const VocalLineList &lines, std::optional<double> x,
                               const std::function<bool(const VocalLineView &)> &isOff)
{
    const bool partlyOff = lit
                           && std::any_of(lines.begin(), lines.end(), [&](const VocalLinePtr &l) { return isOff(*l); });
    // Without x there is no spot to judge, so lineOff stays false.
    if (!partlyOff || !x)
        return {false, partlyOff};
    bool anyCovering = false;
    bool allOff = true;
    // Where several lines cover x, lineOff needs all of them off; one line that is still on makes
    // it false.
    for (const auto &l : lines) {
        if (l->startDownbeat <= *x && *x < l->endDownbeat) {
            anyCovering = true;
            allOff = allOff && isOff(*l);
        }
    }
    if (anyCovering)
        return {allOff, true};
    const VocalLineView *nearest = nullptr;
    double best = 0;
    for (const auto &l : lines) {
        const double distance = *x < l->startDownbeat ? l->startDownbeat - *x : *x - l->endDownbeat;
        if (!nearest || distance < best) {
            nearest = l.get();
            best = distance;
        }
    }
    return {nearest && isOff(*nearest), true};
}

CuePartlyOff mashupBlockPartlyOff(const VocalRectBlock &block, std::optional<double> x)
{
    return cueBlockPartlyOff(block.state == CueState::Lit, block.lines, x, mashupLineIsOff);
}

std::vector<CueTarget> cuedTogetherWith(const MixSegmentList &segments, std::string_view laneId,
                                        std::string_view segrefId)
{
    // The group comes from the first line of this unit that has one; without a group the unit
    // stands alone and the result is empty.
    std::optional<std::string> group;
    for (const auto &seg : segments) {
        for (const auto &line : unitLinesOf(*seg, laneId)) {
            if (line->segrefId == segrefId && line->cueGroup) {
                group = line->cueGroup;
                break;
            }
        }
        if (group)
            break;
    }
    std::vector<CueTarget> out;
    if (!group)
        return out;
    std::set<std::string> seen;
    for (const auto &seg : segments) {
        for (const auto &line : unitLinesOf(*seg, laneId)) {
            // The unit itself is left out, and `seen` keeps a unit with several lines from being
            // listed twice.
            if (line->segrefId && *line->segrefId != segrefId && line->cueGroup == group
                && seen.insert(*line->segrefId).second)
                out.push_back(CueTarget::unit(laneId, *line->segrefId));
        }
    }
    return out;
}

// The main lane is heard unless it is dimmed, so None sounds there; in the other lanes only Lit
// sounds.
bool CueTapHit::sounds() const
{
    if (canonicalLaneId(lane) == kLaneMain)
        return state != CueState::Dim;
    return state == CueState::Lit;
}

// The order of the tests matters. On an off line of a partly off block the tap asks for Lit, even
// though it also has a downbeat; elsewhere in that block a tap with a downbeat asks for Dim. The
// rest follows cueStateNextOn, including a partly off block tapped through the pinned art, which
// passes no downbeat.
CueState CueTapHit::askFor(std::string_view lane, CueState state, bool lineOff, bool atDownbeat, bool partlyOff)
{
    if (partlyOff && lineOff)
        return CueState::Lit;
    if (partlyOff && atDownbeat)
        return CueState::Dim;
    return cueStateNextOn(state, lane);
}

// Passing x on marks the hit as made at a downbeat, so one line inside a partly off block can
// decide the next state.
std::optional<CueTapHit> resolveCueTap(const MixSegmentList &segments, std::string_view laneId, bool inTopHalf,
                                       double x)
{
    if (laneId == kLaneMain) {
        const auto blocks = mainVocalsBlockPlacements(segments);
        const auto hit = hitLaneRect(blocks.placements, inTopHalf, x);
        if (!hit)
            return std::nullopt;
        return mainBlockHit(*blocks.parts[static_cast<std::size_t>(*hit)], x);
    }
    const auto shared = sharedVocalRectBlocks(segments, laneId);
    const VocalRectBlocks &blocks = *shared;
    const auto hit = hitLaneRect(blocks.runPlacements, inTopHalf, x);
    if (!hit)
        return std::nullopt;
    const auto &run = blocks.runs[static_cast<std::size_t>(*hit)];
    return unitHit(segments, laneId, segrefIdAt(run, x), blocks, *hit, x);
}

// Resolves a tap on the pinned art from the rects shown at the anchor. The anchor picks the block
// and unit but is not passed on as x, so the hit treats the block as a whole.
std::optional<CueTapHit> resolveCueArtTap(const MixSegmentList &segments, std::string_view laneId, bool inTopHalf,
                                          double anchor)
{
    if (laneId == kLaneMain) {
        const auto parts = mainPartPlacements(segments);
        std::vector<MainArtSpan> spans;
        // k moves only on segments that are not transitions, so mainPartPlacements must give one
        // placement for each of those, in segment order.
        std::size_t k = 0;
        for (const auto &seg : segments) {
            if (!seg->isTransition) {
                const auto &p = parts.placements[k++];
                spans.push_back({p.startDownbeat, p.endDownbeat, p.halves, seg.get()});
                continue;
            }
            const double s = seg->startDownbeat;
            const double e = seg->endDownbeat();
            // A transition goes in as a top and a bottom span of the same segment, so either half
            // can lead to it.
            spans.push_back({s, e, {{s, e, LaneHalf::Top}}, seg.get()});
            spans.push_back({s, e, {{s, e, LaneHalf::Bottom}}, seg.get()});
        }
        const auto chosen = chosenSpan(shownLaneSpansAt(spans, anchor), inTopHalf);
        if (!chosen)
            return std::nullopt;
        return mainBlockHit(*spans[*chosen].segment, std::nullopt);
    }
    const auto shared = sharedVocalRectBlocks(segments, laneId);
    const VocalRectBlocks &blocks = *shared;
    const auto chosen = chosenSpan(shownLaneSpansAt(blocks.runPlacements, anchor), inTopHalf);
    if (!chosen)
        return std::nullopt;
    const auto &run = blocks.runs[*chosen];
    std::optional<std::string> segref;
    // A line that covers the anchor and has a segref is preferred; segrefIdAt is asked only when
    // there is none.
    for (const auto &line : run) {
        if (line->segrefId && line->startDownbeat <= anchor && anchor < line->endDownbeat) {
            segref = line->segrefId;
            break;
        }
    }
    if (!segref)
        segref = segrefIdAt(run, anchor);
    return unitHit(segments, laneId, segref, blocks, static_cast<int>(*chosen), std::nullopt);
}

// Finds the earliest run that starts strictly after `from` and strictly before `before`. With 8
// and 24, a run starting at 8 or at 24 is left out. The main lane has no such look-ahead.
std::optional<CueTapHit> resolveCueNextComing(const MixSegmentList &segments, std::string_view laneId, bool inTopHalf,
                                              double from, double before)
{
    const auto lane = canonicalLaneId(laneId);
    if (lane == kLaneMain)
        return std::nullopt;
    const auto shared = sharedVocalRectBlocks(segments, lane);
    const VocalRectBlocks &blocks = *shared;
    const LaneHalf wanted = inTopHalf ? LaneHalf::Top : LaneHalf::Bottom;
    const LaneRectPlacement *kept = nullptr;
    for (const auto &p : blocks.runPlacements) {
        if (p.isEmpty() || !(p.startDownbeat > from))
            continue;
        if (!kept || p.startDownbeat < kept->startDownbeat) {
            kept = &p;
            continue;
        }
        // Of runs that start together, one in the wanted half replaces one that is not; otherwise
        // the first found stays.
        if (p.startDownbeat == kept->startDownbeat && kept->halfAt(kept->startDownbeat) != wanted
            && p.halfAt(p.startDownbeat) == wanted)
            kept = &p;
    }
    // Checking only the earliest run is enough: if it starts too late, the others do too.
    if (!kept || !(kept->startDownbeat < before))
        return std::nullopt;
    // The placement's own index names the run, so it must stay equal to the run's position in
    // `runs`.
    const auto &run = blocks.runs[static_cast<std::size_t>(kept->index)];
    return unitHit(segments, lane, segrefIdAt(run, kept->startDownbeat), blocks, kept->index, std::nullopt);
}

// A row key has no tap position, so the halves are tried in turn: the bottom at the anchor, then
// the top, and for the vocal lanes the next run that starts before the right edge. What is already
// under the anchor thus wins over what is coming.
std::optional<CueTapHit> resolveCueRowTrigger(const MixSegmentList &segments, std::string_view laneId, double anchor,
                                              double rightEdge)
{
    if (auto hit = resolveCueArtTap(segments, laneId, false, anchor))
        return hit;
    if (auto hit = resolveCueArtTap(segments, laneId, true, anchor))
        return hit;
    if (laneId == kLaneMain)
        return std::nullopt;
    return resolveCueNextComing(segments, laneId, false, anchor, rightEdge);
}
