/*
 * Turns the vocal lines of a mix's segments into the rects of one roll lane. Lines are first
 * grouped into runs, each run is merged into one rect, and neighbouring rects are then chained
 * into blocks that are laid out together, after which each block's placement is cut back into
 * placements for its runs. The main lane takes another path: each segment that is not a transition
 * gives one part, and parts are not chained. Merged lines, main parts and finished blocks are kept
 * in per-thread caches keyed by the objects they came from, so unchanged input gives back the same
 * objects. The remaining functions split a transition's lines between its two songs, build keys
 * for runs and lines, and find the line at a downbeat.
 */
#include "roll/vocal_runs.h"

#include "kit/kept_generations.h"
#include "models/mix/mix_wire_error.h"
#include "roll/decimal_text.h"
#include "roll/word_layout.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// In downbeats. It decides both when two lines touch and how far a run must advance past its block
// in start and end to extend it.
constexpr double kJoinSlack = 0.01;
// The gap must stay below this: after a block ending at 8, a run starting at 8.9 can join and one
// starting at 9 cannot.
constexpr double kBlockGapLimit = 1.0;
constexpr double kNeighbourBefore = 0.25;

// Lines with references join when the references are equal. Without any, a line joins the one
// before it unless it opens its segment, since the previous line then belongs to another segment.
// One reference against none does not join here, though the caller may still join the two by time.
bool sameReferenceJoins(const VocalLineView &line, const VocalLineView &previous, std::size_t positionInSegment)
{
    if (line.segrefId && previous.segrefId)
        return *line.segrefId == *previous.segrefId;
    if (!line.segrefId && !previous.segrefId)
        return positionInSegment != 0;
    return false;
}

// Equal states join, and Lit joins with any other state. Two different states that are both not
// Lit stay apart.
bool statesJoin(CueState a, CueState b)
{
    return a == b || ((a == CueState::Lit) != (b == CueState::Lit));
}

// A run of one line is its own rect, so the rect stays the very same object as the line. The run
// must not be empty.
VocalLinePtr runRectOf(const VocalRun &run)
{
    return run.size() == 1 ? run.front() : mergeVocalRun(run);
}

// A block while it is being chained. Its runs are the consecutive indices firstRun to lastRun,
// both included, which the later loops rely on.
struct BlockDraft
{
    int firstRun = 0;
    int lastRun = 0;
    CueState state = CueState::None;
    double start = 0;
    double end = 0;
};

// Drafts and blockPlacements run in parallel: entry b of one belongs to entry b of the other. The
// placements inside runs are indexed by run instead.
struct BlocksAndPlacements
{
    std::vector<BlockDraft> drafts;
    std::vector<LaneRectPlacement> blockPlacements;
    VocalRectPlacements runs;
};

// A run rect outside the block that starts just before (or right at) a candidate keeps the
// candidate out: the start-sorted index bounds that search to a small window.
bool neighbourStartsNear(const std::vector<std::pair<double, int>> &byStart, double start, int self,
                         const BlockDraft &block)
{
    // For a candidate starting at 10 the window reaches from 9.75 to 10.01, both ends included.
    auto it = std::lower_bound(byStart.begin(), byStart.end(), start - kNeighbourBefore,
                               [](const std::pair<double, int> &e, double v) { return e.first < v; });
    for (; it != byStart.end() && it->first <= start + kJoinSlack; ++it) {
        const int k = it->second;
        // The candidate itself and the runs already in the block do not count as neighbours.
        if (k == self || (k >= block.firstRun && k <= block.lastRun))
            continue;
        return true;
    }
    return false;
}

// Chains runs into drafts, lays the drafts out as whole rects, then derives a placement for each
// run from its block's. Laying out blocks rather than runs keeps the runs of one block in the same
// halves.
BlocksAndPlacements buildBlocks(const MixSegmentList &segments, std::string_view lane)
{
    BlocksAndPlacements out;
    out.runs.runs = rollRunGroupsForLane(segments, lane);
    auto &rects = out.runs.runRects;
    rects.reserve(out.runs.runs.size());
    for (const auto &run : out.runs.runs)
        rects.push_back(runRectOf(run));

    // A separate index, because the runs keep their list order, which need not be sorted by start.
    std::vector<std::pair<double, int>> byStart;
    byStart.reserve(rects.size());
    for (std::size_t j = 0; j < rects.size(); ++j)
        byStart.emplace_back(rects[j]->startDownbeat, static_cast<int>(j));
    std::stable_sort(byStart.begin(), byStart.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    const bool mainLane = lane == kLaneMain;
    auto &drafts = out.drafts;
    for (std::size_t j = 0; j < rects.size(); ++j) {
        const auto &rect = *rects[j];
        const int self = static_cast<int>(j);
        // Only the latest draft can grow, which keeps the run indices of a block consecutive. On
        // the main lane each part stays a block of its own.
        if (!mainLane && !drafts.empty()) {
            auto &block = drafts.back();
            const auto &last = *rects[static_cast<std::size_t>(block.lastRun)];
            // The run must be of the same song, start later than the last run and end later than
            // the block, so a run nested inside the block opens a new one. An overlap gives a
            // negative gap and passes the gap test.
            const bool joins = rect.clipId == last.clipId && statesJoin(block.state, rect.cueState)
                               && rect.startDownbeat - last.startDownbeat > kJoinSlack
                               && rect.endDownbeat - block.end > kJoinSlack
                               && rect.startDownbeat - block.end < kBlockGapLimit
                               && !neighbourStartsNear(byStart, rect.startDownbeat, self, block);
            if (joins) {
                // One Lit run makes the whole block Lit, and it stays so as more runs join.
                if (block.state == CueState::Lit || rect.cueState == CueState::Lit)
                    block.state = CueState::Lit;
                block.end = std::max(block.end, rect.endDownbeat);
                block.lastRun = self;
                continue;
            }
        }
        drafts.push_back({self, self, rect.cueState, rect.startDownbeat, rect.endDownbeat});
    }

    std::vector<DownbeatSpan> spans;
    spans.reserve(drafts.size());
    for (const auto &d : drafts)
        spans.push_back({d.start, d.end});
    out.blockPlacements = layoutLaneRects(spans);

    auto &runPlacements = out.runs.runPlacements;
    runPlacements.resize(rects.size());
    for (std::size_t b = 0; b < drafts.size(); ++b) {
        const auto &d = drafts[b];
        const auto &bp = out.blockPlacements[b];
        if (d.firstRun == d.lastRun) {
            runPlacements[static_cast<std::size_t>(d.firstRun)] = bp;
            // The copied placement is the block's, so its index is replaced by the run's. The two
            // counts drift apart once an earlier block holds several runs.
            runPlacements[static_cast<std::size_t>(d.firstRun)].index = d.firstRun;
            continue;
        }
        // Cuts the block's rect at the run starts: runs starting at 0, 4 and 8 in a block from 0
        // to 12 get 0–4, 4–8 and 8–12. Gaps between runs are thereby filled and overlaps trimmed.
        for (int r = d.firstRun; r <= d.lastRun; ++r) {
            const auto ru = static_cast<std::size_t>(r);
            LaneRectPlacement p;
            p.index = r;
            p.startDownbeat = r == d.firstRun ? bp.startDownbeat : rects[ru]->startDownbeat;
            // The outer min holds a piece inside the block and the max keeps its length from going
            // negative.
            if (r == d.lastRun)
                p.endDownbeat = bp.endDownbeat;
            else
                p.endDownbeat = std::max(p.startDownbeat, std::min(rects[ru + 1]->startDownbeat, bp.endDownbeat));
            for (const auto &h : bp.halves) {
                // Strict comparisons drop a half that merely touches the piece, which would
                // otherwise leave a span of zero length.
                if (h.start < p.endDownbeat && h.end > p.startDownbeat)
                    p.halves.push_back({std::max(h.start, p.startDownbeat), std::min(h.end, p.endDownbeat), h.half});
            }
            // Cuts inside a block are not covered edges, so only the outermost runs take over the
            // block's flags.
            p.startCovered = r == d.firstRun && bp.startCovered;
            p.endCovered = r == d.lastRun && bp.endCovered;
            runPlacements[ru] = std::move(p);
        }
    }
    return out;
}

// Builds a main lane view with the caller's place and cue state. Only the text and word timings
// come from the lines, and no segrefId is copied, so vocalRunKey falls back to song and start for
// such a view.
VocalLinePtr syntheticView(std::string clipId, double start, double end, CueState state, const VocalLineList &lines)
{
    auto view = std::make_shared<VocalLineView>();
    // mergeVocalRun needs at least one line; with none, the view keeps its place but has no text.
    if (!lines.empty()) {
        const auto merged = mergeVocalRun(lines);
        view->text = merged->text;
        view->words = merged->words;
        view->wordQuality = merged->wordQuality;
    }
    view->clipId = std::move(clipId);
    view->startDownbeat = start;
    view->endDownbeat = end;
    view->lane = std::string(kLaneMain);
    view->cueState = state;
    return view;
}

} // namespace

// Returns the caller's own view, not a copy, so the characters behind the argument must outlive
// the result.
std::string_view vocalLaneId(std::string_view laneType)
{
    if (laneType == kLaneMain || laneType == kLaneSection || laneType == kLaneLine)
        return laneType;
    throw ArgumentError("laneType", "unknown vocal lane — expected one of main, section, line", std::string(laneType));
}

// Does not check the name: anything other than main or section reads the line lane. Callers that
// need the check go through vocalLaneId.
const VocalLineList &laneLinesOf(const MixSegmentView &segment, std::string_view lane)
{
    if (lane == kLaneMain)
        return segment.mainVocalLines;
    if (lane == kLaneSection)
        return segment.sectionVocalLines;
    return segment.lineVocalLines;
}

// Groups lines in segment order, and a run may continue across segment borders. On the line lane
// each line is a run by itself.
std::vector<VocalRun> vocalRunGroupsForLane(const MixSegmentList &segments, std::string_view laneType)
{
    const auto lane = vocalLaneId(laneType);
    std::vector<VocalRun> runs;
    if (lane == kLaneLine) {
        for (const auto &seg : segments) {
            for (const auto &line : seg->lineVocalLines)
                runs.push_back({line});
        }
        return runs;
    }
    VocalRun open;
    // The furthest end in the open run, not the end of its last line, since an earlier line may
    // reach further.
    double openEnd = 0;
    for (const auto &seg : segments) {
        const auto &lines = laneLinesOf(*seg, lane);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto &line = lines[i];
            if (!open.empty()) {
                const auto &p = *open.back();
                // Song and cue state must match exactly, unlike in blocks. After that either the
                // reference or the time is enough: with the run ending at 16, a line starting at
                // 16.005 joins by time, one at 16.02 needs the reference.
                const bool joins = line->clipId == p.clipId && line->cueState == p.cueState
                                   && (sameReferenceJoins(*line, p, i)
                                       || std::fabs(line->startDownbeat - openEnd) <= kJoinSlack);
                if (joins) {
                    open.push_back(line);
                    openEnd = std::max(openEnd, line->endDownbeat);
                    continue;
                }
                runs.push_back(std::move(open));
                // A moved-from vector has no promised content, so it is emptied before the next
                // run starts.
                open.clear();
            }
            open.push_back(line);
            openEnd = line->endDownbeat;
        }
    }
    if (!open.empty())
        runs.push_back(std::move(open));
    return runs;
}

// The runs as the roll draws them: on the main lane one synthetic part for each segment that is
// not a transition, in place of its grouped lines.
std::vector<VocalRun> rollRunGroupsForLane(const MixSegmentList &segments, std::string_view laneType)
{
    const auto lane = vocalLaneId(laneType);
    if (lane != kLaneMain)
        return vocalRunGroupsForLane(segments, lane);
    // A section's part by the very section: a newer view keeps the sections that did not change, and
    // their parts stay the same objects, which readers compare by identity. Keys hold their sections.
    struct SectionHash
    {
        std::size_t operator()(const MixSegmentPtr &section) const
        {
            return std::hash<const MixSegmentView *>()(section.get());
        }
    };
    // One cache per thread needs no lock, but the same section gives different part objects on
    // different threads.
    thread_local KeptGenerations<MixSegmentPtr, VocalLinePtr, SectionHash> parts(4096);
    std::vector<VocalRun> runs;
    for (const auto &seg : segments) {
        if (!seg->isTransition)
            runs.push_back({parts.get(seg, [&] { return mainPartRect(*seg); })});
    }
    return runs;
}

namespace {

VocalLinePtr mergeLines(const VocalLineList &input);

// Hashes addresses in list order, so the same lines in another order count as another key.
struct LinesHash
{
    std::size_t operator()(const VocalLineList &lines) const
    {
        std::size_t h = lines.size();
        for (const auto &line : lines)
            h = h * 1000003u ^ std::hash<const VocalLineView *>()(line.get());
        return h;
    }
};

} // namespace

// The input must not be empty, because the merge reads its first line. Callers on one thread may
// share the returned view.
VocalLinePtr mergeVocalRun(const VocalLineList &input)
{
    // Merged runs by the very lines they were merged from: a cue answer copies only the lines it
    // changes, so a build after it merges those alone. Keys hold their lines, so a freed line's
    // address is never taken for a new one. Every run of a large mix, three lanes over, fits one
    // generation.
    thread_local KeptGenerations<VocalLineList, VocalLinePtr, LinesHash> runs(8192);
    return runs.get(input, [&] { return mergeLines(input); });
}

namespace {

VocalLinePtr mergeLines(const VocalLineList &input)
{
    // Sorts a copy, leaving the caller's order alone. Lines with equal starts keep their input
    // order.
    VocalLineList lines = input;
    std::stable_sort(lines.begin(), lines.end(),
                     [](const VocalLinePtr &a, const VocalLinePtr &b) { return a->startDownbeat < b->startDownbeat; });
    // The earliest line gives song, lane, reference and cue state for the whole run; states of
    // later lines are not looked at.
    const auto &first = *lines.front();
    auto view = std::make_shared<VocalLineView>();
    view->clipId = first.clipId;
    view->startDownbeat = first.startDownbeat;
    view->lane = first.lane;
    view->segrefId = first.segrefId;
    view->cueState = first.cueState;
    view->endDownbeat = first.endDownbeat;
    std::vector<WordTiming> words;
    double qualitySum = 0;
    int ownTimed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto &line = *lines[i];
        view->endDownbeat = std::max(view->endDownbeat, line.endDownbeat);
        if (i > 0)
            view->text += ' ';
        view->text += line.text;
        // Most lines carry their own timings: counting the tokens is enough to know.
        const std::size_t tokenCount = countLineTokens(line.text);
        // A line without tokens and without words would otherwise pass the next test as carrying
        // its own timings and pull the mean quality down.
        if (tokenCount == 0)
            continue;
        if (line.words.size() == tokenCount) {
            words.insert(words.end(), line.words.begin(), line.words.end());
            qualitySum += line.wordQuality;
            ++ownTimed;
        } else {
            // Timings that do not match the text are replaced by an even split over the line's
            // span, so words and text keep the same count.
            const auto even = evenDivision(splitLineTokens(line.text), line.startDownbeat, line.endDownbeat);
            words.insert(words.end(), even.begin(), even.end());
        }
    }
    // If no line had its own timings, the even splits are dropped and words stays empty. Quality
    // averages the timed lines alone: 0.8 and 0.6 beside one untimed line give 0.7.
    if (ownTimed > 0) {
        view->words = std::move(words);
        view->wordQuality = qualitySum / ownTimed;
    }
    return view;
}

} // namespace

VocalLinePtr mainPartRect(const MixSegmentView &segment)
{
    return syntheticView(segment.instrumentalClipId, segment.startDownbeat, segment.endDownbeat(), segment.mainCue,
                         segment.mainVocalLines);
}

// Parts and spans are filled together, so both skip transitions and stay in step.
MainPartPlacements mainPartPlacements(const MixSegmentList &segments)
{
    MainPartPlacements out;
    std::vector<DownbeatSpan> spans;
    for (const auto &seg : segments) {
        if (seg->isTransition)
            continue;
        out.parts.push_back(seg);
        spans.push_back({seg->startDownbeat, seg->endDownbeat()});
    }
    out.placements = layoutLaneRects(spans);
    return out;
}

// Gives nothing for a block that is not Lit; in a Lit one each line is judged by mashupLineIsOff.
std::vector<DownbeatSpan> VocalRectBlock::offLineSpans() const
{
    if (state != CueState::Lit)
        return {};
    std::vector<OnOffStretch> stretches;
    stretches.reserve(lines.size());
    for (const auto &l : lines)
        stretches.push_back({l->startDownbeat, l->endDownbeat, mashupLineIsOff(*l)});
    return offStretchesOf(std::move(stretches));
}

VocalRectBlocks vocalRectBlocks(const MixSegmentList &segments, std::string_view lane)
{
    auto built = buildBlocks(segments, lane);
    VocalRectBlocks out;
    // Moves just the run part into the result. From here on runs and rects are read from out,
    // while drafts and block placements remain in built.
    static_cast<VocalRectPlacements &>(out) = std::move(built.runs);
    const bool mainLane = lane == kLaneMain;
    out.blocks.reserve(built.drafts.size());
    for (std::size_t b = 0; b < built.drafts.size(); ++b) {
        const auto &d = built.drafts[b];
        VocalRectBlock block;
        block.state = mainLane ? out.runRects[static_cast<std::size_t>(d.firstRun)]->cueState : d.state;
        block.placement = built.blockPlacements[b];
        for (int r = d.firstRun; r <= d.lastRun; ++r) {
            block.runIndices.push_back(r);
            const auto &run = out.runs[static_cast<std::size_t>(r)];
            block.lines.insert(block.lines.end(), run.begin(), run.end());
        }
        // A merged line carries the cue state of its earliest line, so the state of a block of
        // several runs is read from block.state.
        block.line = d.firstRun == d.lastRun ? out.runRects[static_cast<std::size_t>(d.firstRun)]
                                             : mergeVocalRun(block.lines);
        const double lineStart = block.line->startDownbeat;
        for (const auto &l : block.lines) {
            // The block's own start is left out, so these are inner starts only: lines at 0, 4 and
            // 8 give 4 and 8. On the main lane the list is empty.
            if (l->startDownbeat > lineStart)
                block.lineStarts.push_back(l->startDownbeat);
        }
        for (int r = d.firstRun; r <= d.lastRun; ++r) {
            const double s = out.runRects[static_cast<std::size_t>(r)]->startDownbeat;
            if (s > lineStart)
                block.lineStarts.push_back(s);
        }
        std::sort(block.lineStarts.begin(), block.lineStarts.end());
        // Run starts repeat starts of their lines, and unique removes only adjacent equals, hence
        // the sort before it.
        block.lineStarts.erase(std::unique(block.lineStarts.begin(), block.lineStarts.end()), block.lineStarts.end());
        out.blocks.push_back(std::move(block));
    }
    return out;
}

// Looks for kept blocks of the same lane, first by the identity of the segments and then by the
// content that shapes the blocks, and builds them only when both fail.
std::shared_ptr<const VocalRectBlocks> sharedVocalRectBlocks(const MixSegmentList &segments, std::string_view lane)
{
    // What a lane's blocks are made from: on "main" the sections' own parts (their place, song, main
    // cue and main lines; every section's, so that the same blocks also mean the same main cues);
    // on the other lanes only their lines, section by section. A cue answer on one lane keeps the
    // others' blocks.
    struct Kept
    {
        std::string lane;
        MixSegmentList sections;
        VocalLineList lines; // a null line ends each section's lines; empty on "main"
        std::shared_ptr<const VocalRectBlocks> blocks;
    };
    // An unknown lane name throws here, before the cache is touched.
    const bool mainLane = vocalLaneId(lane) == kLaneMain;
    // Walks the flat list in step with the segments: lines a and b in one section and none in the
    // next are kept as a, b, null, null. The nulls matter because grouping depends on which line
    // opens a section.
    const auto sameLines = [&](const VocalLineList &kept) {
        std::size_t at = 0;
        for (const auto &seg : segments) {
            for (const auto &line : laneLinesOf(*seg, lane)) {
                if (at >= kept.size() || kept[at++] != line)
                    return false;
            }
            if (at >= kept.size() || kept[at++])
                return false;
        }
        return at == kept.size();
    };
    const auto sameMainParts = [&](const MixSegmentList &kept) {
        if (kept.size() != segments.size())
            return false;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const MixSegmentView &a = *kept[i];
            const MixSegmentView &b = *segments[i];
            if (&a != &b
                && (a.isTransition != b.isTransition || a.startDownbeat != b.startDownbeat
                    || a.downbeats != b.downbeats || a.instrumentalClipId != b.instrumentalClipId
                    || a.mainCue != b.mainCue || a.mainVocalLines != b.mainVocalLines))
                return false;
        }
        return true;
    };
    // Three lanes of the shown list and of the store's own list, with room for the list before.
    constexpr std::size_t kMostKept = 12;
    thread_local std::vector<Kept> kept; // most recently used last
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->lane != lane)
            continue;
        // Comparing the lists of pointers is cheap and settles the usual case; the closer
        // comparison runs only when they differ.
        if (it->sections != segments && !(mainLane ? sameMainParts(it->sections) : sameLines(it->lines)))
            continue;
        // Moves the hit to the back and keeps the order of the others, so the front is the least
        // recently used entry, the one dropped when the cache is full.
        std::rotate(it, it + 1, kept.end());
        return kept.back().blocks;
    }
    auto blocks = std::make_shared<const VocalRectBlocks>(vocalRectBlocks(segments, lane));
    Kept entry{std::string(lane), segments, {}, blocks};
    if (!mainLane) {
        for (const auto &seg : segments) {
            const auto &lines = laneLinesOf(*seg, lane);
            entry.lines.insert(entry.lines.end(), lines.begin(), lines.end());
            entry.lines.emplace_back();
        }
    }
    if (kept.size() >= kMostKept)
        kept.erase(kept.begin());
    kept.push_back(std::move(entry));
    return blocks;
}

// Runs the whole block layout and keeps the run part, without the cache of sharedVocalRectBlocks.
VocalRectPlacements vocalRectPlacements(const MixSegmentList &segments, std::string_view lane)
{
    return std::move(buildBlocks(segments, lane).runs);
}

// A line's own half mark decides first, and a mark other than "from" or "to" leaves the line out.
// Unmarked lines go by song, which tells nothing when both songs are the same, so they are left
// out then, as are lines of a third song.
TransitionHalfLines transitionHalfLines(const MixSegmentView &segment)
{
    TransitionHalfLines out;
    if (!segment.isTransition)
        return out;
    const bool clipsDiffer = segment.fromClipId != segment.toClipId;
    for (const auto &line : segment.mainVocalLines) {
        if (line->transitionHalf) {
            if (*line->transitionHalf == "from")
                out.from.push_back(line);
            else if (*line->transitionHalf == "to")
                out.to.push_back(line);
            continue;
        }
        if (!clipsDiffer)
            continue;
        if (segment.fromClipId && line->clipId == *segment.fromClipId)
            out.from.push_back(line);
        else if (segment.toClipId && line->clipId == *segment.toClipId)
            out.to.push_back(line);
    }
    return out;
}

// The view spans the whole transition, not just the stretch its lines cover. Null means there is
// nothing to show.
VocalLinePtr transitionHalfLyrics(const MixSegmentView &segment, const VocalLineList &lines, const std::string &clipId)
{
    if (lines.empty())
        return nullptr;
    return syntheticView(clipId, segment.startDownbeat, segment.endDownbeat(), segment.mainCue, lines);
}

// A key made from the reference survives a move of the run; one made from song and start changes
// with the start.
std::string vocalRunKeyFor(std::string_view clipId, const std::optional<std::string> &segrefId, double startDownbeat)
{
    if (segrefId)
        return "seg:" + *segrefId;
    std::string key(clipId);
    key += '@';
    key += shortestDecimalText(startDownbeat);
    return key;
}

std::string vocalRunKey(const VocalLineView &line)
{
    return vocalRunKeyFor(line.clipId, line.segrefId, line.startDownbeat);
}

// Reference r7 with line index 3 gives "seg:r7#line3". Merged runs carry no line index and so have
// no line key.
std::optional<std::string> vocalLineKey(const VocalLineView &line)
{
    if (!line.lineIndex || !line.segrefId)
        return std::nullopt;
    return vocalRunKey(line) + "#line" + std::to_string(*line.lineIndex);
}

// Dim on the line wins over its cueState. Otherwise the line is on only when cueState is Lit,
// whatever else lineCueState says.
bool mashupLineIsOff(const VocalLineView &line)
{
    if (line.lineCueState == CueState::Dim)
        return true;
    return line.cueState != CueState::Lit;
}

// The first line with a reference that contains x wins, ends included. Failing that, the nearest
// one does: with lines at 0–4 and 8–12, x = 7 picks the second, and x = 6 is a tie that keeps the
// first.
std::optional<std::string> segrefIdAt(const VocalLineList &lines, double x)
{
    const VocalLineView *nearest = nullptr;
    double best = 0;
    for (const auto &l : lines) {
        if (!l->segrefId)
            continue;
        if (l->startDownbeat <= x && x <= l->endDownbeat)
            return l->segrefId;
        const double distance = x < l->startDownbeat ? l->startDownbeat - x : x - l->endDownbeat;
        if (!nearest || distance < best) {
            nearest = l.get();
            best = distance;
        }
    }
    return nearest ? nearest->segrefId : std::nullopt;
}

// Unlike segrefIdAt it does not fall back to the nearest line. A line it returns has both ids, so
// vocalLineKey yields a key for it.
VocalLinePtr addressableLineAt(const VocalLineList &lines, double x)
{
    for (const auto &l : lines) {
        if (l->segrefId && l->lineIndex && l->startDownbeat <= x && x <= l->endDownbeat)
            return l;
    }
    return nullptr;
}
