/*
 * Builds one row of the roll as a tree of RollNodes, either a lane's vocals or the main lane's
 * instrumental. laneShownParts first picks the sections and vocal blocks near the visible window;
 * buildLane then turns them into nodes and collects child nodes and lyric inputs beside the row.
 * laneLyricsOverArtShown and laneLyricsOverArt work from that finished LaneBuild to make a second
 * set of lyric pieces. LaneShownParts holds indices into the segment list and the block lists, so
 * buildLane must be given the same segments the parts were picked from.
 */
#include "widgets/roll/lane.h"

#include "models/mix/mix_wire_error.h"
#include "roll/decimal_text.h"
#include "roll/lane_halves_clipper.h"
#include "roll/span_union.h"
#include "roll/vocal_runs.h"
#include "widgets/style/palette.h"

#include <algorithm>

namespace {

constexpr double kColumnWidth = 10000;

QString keyNumber(double value)
{
    return QString::fromStdString(shortestDecimalText(value));
}

const MixSegmentView *laneSegmentAt(const MixSegmentList &segments, double x)
{
    // The range is half open, so with sections 0 to 16 and 16 to 32 an x of 16 finds the second.
    // Inside a transition the result is null unless another section also spans x.
    for (const auto &s : segments) {
        if (!s->isTransition && s->startDownbeat <= x && x < s->endDownbeat())
            return s.get();
    }
    return nullptr;
}

bool hasText(const VocalLineView &line)
{
    // Text of spaces alone counts as no text, but a non-empty word list is enough by itself.
    return !line.words.empty() || !QString::fromStdString(line.text).trimmed().isEmpty();
}

/// The row's colour; the row's errors first.
QColor checkedLaneColor(const LaneInputs &in)
{
    // laneShownParts and buildLane both call this first, so a wrong lane and content pair throws
    // before anything is picked or built.
    if (in.content == LaneContent::MainInstrumental && in.laneType != kLaneMain)
        throw ArgumentError("laneType", "only the main lane has an instrumental row", in.laneType);
    return laneColorFor(QString::fromStdString(in.laneType));
}

const LaneRectPlacement *partOf(const LaneShownParts &shown, std::size_t k)
{
    // Null means the section has no part of its own: the vocals row has no mainParts and leaves
    // sectionParts empty, and a transition is stored as -1.
    if (!shown.mainParts || k >= shown.sectionParts.size() || shown.sectionParts[k] < 0)
        return nullptr;
    return &shown.mainParts->blocks.at(static_cast<std::size_t>(shown.sectionParts[k])).placement;
}

bool samePlace(const LaneRectPlacement &a, const LaneRectPlacement &b)
{
    return a.startDownbeat == b.startDownbeat && a.endDownbeat == b.endDownbeat && a.halves == b.halves
           && a.startCovered == b.startCovered && a.endCovered == b.endCovered;
}

bool sameBlock(const VocalRectBlocks &a, const VocalRectBlock &x, const VocalRectBlocks &b, const VocalRectBlock &y)
{
    // The run counts must match before the loop below, which uses one index for both lists.
    if (x.state != y.state || x.line != y.line || x.lines != y.lines || x.lineStarts != y.lineStarts
        || !samePlace(x.placement, y.placement) || x.runIndices.size() != y.runIndices.size())
        return false;
    for (std::size_t i = 0; i < x.runIndices.size(); ++i) {
        // Run indices are positions in each block's own VocalRectBlocks, so the same run may have
        // different numbers in a and b. What the indices lead to is compared, not the numbers.
        const auto r = static_cast<std::size_t>(x.runIndices[i]);
        const auto q = static_cast<std::size_t>(y.runIndices[i]);
        if (a.runRects[r] != b.runRects[q] || a.runs[r] != b.runs[q]
            || !samePlace(a.runPlacements[r], b.runPlacements[q]))
            return false;
    }
    return true;
}

} // namespace

bool LaneShownParts::operator==(const LaneShownParts &other) const
{
    // `!blocks != !other.blocks` checks that both block lists are present or both absent. The size
    // checks here also let the loops below index both sides with one counter.
    if (sections != other.sections || sectionParts != other.sectionParts || sectionViews != other.sectionViews
        || blockIndices.size() != other.blockIndices.size() || !blocks != !other.blocks)
        return false;
    // mainParts may be two separate objects with the same content, so the placements of the shown
    // parts are compared instead of the pointers.
    for (std::size_t k = 0; k < sectionParts.size(); ++k) {
        const LaneRectPlacement *a = partOf(*this, k);
        const LaneRectPlacement *b = partOf(other, k);
        if (!a != !b || (a && !samePlace(*a, *b)))
            return false;
    }
    // With one shared list, or none on either side, equal indices mean equal blocks. Past this
    // point both lists exist and are different objects, so the blocks are compared by content.
    if (blocks == other.blocks)
        return blockIndices == other.blockIndices;
    for (std::size_t i = 0; i < blockIndices.size(); ++i) {
        if (!sameBlock(*blocks, blocks->blocks.at(blockIndices[i]), *other.blocks,
                       other.blocks->blocks.at(other.blockIndices[i])))
            return false;
    }
    return true;
}

std::vector<std::string> LaneShownParts::clipIds() const
{
    // Covers the shown sections and blocks, not the whole mix. Ids may repeat, since a block's
    // leading line and its other lines can share a clip.
    std::vector<std::string> ids;
    for (const auto &section : sectionViews) {
        ids.push_back(section->instrumentalClipId);
        for (const auto &id : {section->fromClipId, section->toClipId}) {
            if (id)
                ids.push_back(*id);
        }
    }
    if (blocks) {
        for (const std::size_t bi : blockIndices) {
            const VocalRectBlock &block = blocks->blocks.at(bi);
            ids.push_back(block.line->clipId);
            for (const auto &line : block.lines)
                ids.push_back(line->clipId);
        }
    }
    return ids;
}

QString laneContentText(LaneContent content)
{
    return content == LaneContent::Vocals ? QStringLiteral("LaneContent.vocals")
                                          : QStringLiteral("LaneContent.mainInstrumental");
}

QString laneSpokenLabel(const std::string &laneType, LaneContent content)
{
    if (laneType == kLaneLine)
        return QStringLiteral("Line vocals lane");
    if (laneType == kLaneSection)
        return QStringLiteral("Section vocals lane");
    return content == LaneContent::Vocals ? QStringLiteral("Main songs lane, vocals row")
                                          : QStringLiteral("Main songs lane, instrumental row");
}

std::vector<std::pair<double, double>> shownStretches(const std::vector<std::pair<double, double>> &covered,
                                                      double width)
{
    std::vector<std::pair<double, double>> shown;
    // Returns the gaps between the covered stretches, which must come ordered by start. The cursor
    // is the furthest covered end so far, so overlaps merge: 10 to 20 and 15 to 30 in a width of
    // 50 leave 0 to 10 and 30 to 50.
    double cursor = 0;
    for (const auto &[from, to] : covered) {
        if (from > cursor)
            shown.emplace_back(cursor, from);
        cursor = std::max(cursor, to);
    }
    if (width > cursor)
        shown.emplace_back(cursor, width);
    return shown;
}

RollNode buildRectLyricsPiece(const VocalLineRectInputs &rect, const std::vector<DownbeatSpan> &covered,
                              WordBacking backing, QString key, const RollBuildContext &ctx, double playhead)
{
    // Lays out one rect's lyrics as a clipped piece. The clip path is in the piece's own
    // coordinates, from 0 to the frame width, and starts as the whole frame before covers and
    // halves cut it down.
    const RectFrame frame = vocalRectFrame(rect, ctx);
    RollNode piece;
    piece.key = std::move(key);
    piece.rect = QRectF(frame.left, 3, frame.width, frame.height);
    piece.opacity = vocalRectOpacity(rect);
    piece.radii = frame.radii;
    piece.clipChildren = true;
    QPainterPath clip;
    clip.addRect(QRectF(0, 0, frame.width, frame.height));
    if (!covered.empty()) {
        std::vector<std::pair<double, double>> px;
        // Covers are measured from the line's start, not the row's origin, because the path is
        // local to the piece. For a line starting at 8 with 20 px per downbeat, a cover from 10 to
        // 12 becomes 40 to 80 px.
        for (const auto &c : covered)
            px.emplace_back((c.start - rect.line->startDownbeat) * rect.pxPerDownbeat,
                            (c.end - rect.line->startDownbeat) * rect.pxPerDownbeat);
        QPainterPath shown;
        for (const auto &[from, to] : shownStretches(px, frame.width))
            shown.addRect(QRectF(from, 0, to - from, frame.height));
        clip = shown;
    }
    // Intersecting keeps the cover cuts made above, so a spot shows only if it is uncovered and
    // also inside the rect's halves.
    if (!rect.halves.empty()) {
        const LaneHalvesClipper clipper(rect.halves, rect.line->startDownbeat, rect.pxPerDownbeat, frame.halfHeight);
        clip = clip.intersected(clipper.clipShape(frame.width, frame.height));
    }
    // The test looks at the inputs and not at the path, so a fully covered rect still gets its
    // clip, which is then empty.
    if (!covered.empty() || !rect.halves.empty())
        piece.clipPath = std::make_shared<QPainterPath>(clip);
    const bool inset = rect.pendingEdit
                       && (*rect.pendingEdit == VocalEditKind::Extend || *rect.pendingEdit == VocalEditKind::ExtendStart
                           || *rect.pendingEdit == VocalEditKind::Advance);
    RollNode stack;
    // These three edits pull the content in by 2 px on each side. The max stops a frame narrower
    // than 4 px from getting a negative size.
    stack.rect = inset ? QRectF(2, 2, std::max(0.0, frame.width - 4), std::max(0.0, frame.height - 4))
                       : QRectF(0, 0, frame.width, frame.height);
    if (auto lyrics = buildRectLyrics(rect, frame, backing, ctx, playhead))
        stack.add(std::move(*lyrics));
    for (auto &scrim : pendingLineScrims(rect))
        stack.add(std::move(scrim));
    piece.add(std::move(stack));
    return piece;
}

LaneShownParts laneShownParts(const LaneInputs &in)
{
    (void)checkedLaneColor(in);
    static const MixSegmentList kNone;
    const MixSegmentList &segments = in.segments ? *in.segments : kNone;
    const bool main = in.laneType == kLaneMain;
    const bool vocals = in.content == LaneContent::Vocals;
    // Culling: anything more than 4 downbeats outside the visible window is not built.
    const auto near = [&](double start, double end) {
        // With a window of 20 to 40, a part ending at exactly 16 or starting at exactly 44 is
        // kept.
        return !(end < in.visibleStartDownbeat - 4 || start > in.visibleEndDownbeat + 4);
    };
    LaneShownParts out;
    if (main) {
        // The instrumental row's sections take their parts' places, one part per section that is
        // not a transition, in order.
        if (!vocals)
            out.mainParts = sharedVocalRectBlocks(segments, kLaneMain);
        // Counts sections that are not transitions, shown or not. It must advance before any skip
        // below, or later sections would take a neighbour's placement. Section, transition,
        // section gives 0, -1, 1.
        int part = -1;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const MixSegmentView &seg = *segments[i];
            if (!seg.isTransition)
                ++part;
            // On the main vocals row this loop contributes transitions alone; the vocals of
            // ordinary sections come from the blocks picked further down.
            if (vocals && !seg.isTransition)
                continue;
            const LaneRectPlacement *placement
                = !vocals && !seg.isTransition ? &out.mainParts->blocks.at(static_cast<std::size_t>(part)).placement
                                               : nullptr;
            // An empty placement leaves nothing of the section to draw, so it is dropped even when
            // its own span is in view.
            if (placement && placement->isEmpty())
                continue;
            // A placed section is culled by its placement's end, which may come before the
            // segment's own end.
            if (near(seg.startDownbeat, placement ? placement->endDownbeat : seg.endDownbeat())) {
                out.sections.push_back(i);
                out.sectionViews.push_back(segments[i]);
                // Stays parallel to sections on the instrumental row and empty on the vocals row,
                // which partOf relies on.
                if (!vocals)
                    out.sectionParts.push_back(seg.isTransition ? -1 : part);
            }
        }
    }
    if (vocals) {
        out.blocks = sharedVocalRectBlocks(segments, in.laneType);
        for (std::size_t bi = 0; bi < out.blocks->blocks.size(); ++bi) {
            const VocalRectBlock &block = out.blocks->blocks[bi];
            if (!block.placement.isEmpty() && near(block.line->startDownbeat, block.placement.endDownbeat))
                out.blockIndices.push_back(bi);
        }
    }
    return out;
}

LaneBuild buildLane(const LaneInputs &in, const RollBuildContext &ctx, double playhead)
{
    return buildLane(in, laneShownParts(in), ctx, playhead);
}

LaneBuild buildLane(const LaneInputs &in, const LaneShownParts &shown, const RollBuildContext &ctx, double playhead)
{
    // Needs `shown` to match `in`: the indices are looked up in in.segments again, and a stale
    // index that is still in range would silently pair a section with another one's placement.
    const QColor laneColor = checkedLaneColor(in);
    static const MixSegmentList kNone;
    const MixSegmentList &segments = in.segments ? *in.segments : kNone;
    const bool main = in.laneType == kLaneMain;
    const bool vocals = in.content == LaneContent::Vocals;
    const double ppd = in.pixelsPerDownbeat;
    const double rectHeight = laneRectHeight(in.laneHeight);
    const RollRow row = vocals ? rollRowForLane(in.laneType) : RollRow::MainInstrumental;

    LaneBuild out;
    out.showsWords = vocals && in.showWords;
    RollNode &rowNode = out.row;
    rowNode.key = vocals ? QStringLiteral("lane_row_") + QString::fromStdString(in.laneType)
                         : QStringLiteral("lane_row_main_instrumental");
    rowNode.rect = QRectF(0, rollRowTop(row, in.laneHeight), kColumnWidth, in.laneHeight);
    rowNode.fill = Palette::surface;
    rowNode.radii = CornerRadii{4, 4, 4, 4};
    rowNode.clipChildren = true;

    // Section blocks of the main lane, each followed by its transition lyrics.
    if (main) {
        for (std::size_t k = 0; k < shown.sections.size(); ++k) {
            const MixSegmentPtr &segPtr = segments.at(shown.sections[k]);
            const MixSegmentView &seg = *segPtr;
            const LaneRectPlacement *placement = partOf(shown, k);
            std::optional<CueLook::Shown> cue;
            // The instrumental row never gets a cue here, so its blocks keep their default cue
            // state even when a cue look is set.
            if (vocals && in.cueLook)
                cue = in.cueLook->ofMain(seg);

            std::vector<VocalLineRectInputs> lyricRects;
            std::vector<LaneHalf> lyricHalves;
            if (vocals && seg.isTransition && in.showWords) {
                // During a transition two songs share the lane: the lines of the outgoing clip go
                // in the top half and those of the incoming clip in the bottom half. A half
                // without a clip id or lines is left out.
                const TransitionHalfLines split = transitionHalfLines(seg);
                const struct
                {
                    const VocalLineList *lines;
                    std::optional<std::string> clip;
                    LaneHalf half;
                    const char *name;
                } halves[] = {{&split.from, seg.fromClipId, LaneHalf::Top, "top"},
                              {&split.to, seg.toClipId, LaneHalf::Bottom, "bottom"}};
                for (const auto &h : halves) {
                    if (!h.clip || h.lines->empty())
                        continue;
                    VocalLineRectInputs r;
                    r.line = transitionHalfLyrics(seg, *h.lines, *h.clip);
                    if (!r.line)
                        continue;
                    r.key = QStringLiteral("tvl:") + QString::number(seg.compsegIndex) + QLatin1Char(':')
                            + QLatin1String(h.name) + QLatin1Char(':') + QString::fromStdString(*h.clip)
                            + QLatin1Char('@') + keyNumber(seg.startDownbeat);
                    r.color = laneColor;
                    // The 6 px taken off go with the 3 px top that buildRectLyricsPiece gives a
                    // piece. A lane of 60 gives 54, and one under 6 gives 0.
                    r.height = std::max(0.0, in.laneHeight - 6);
                    r.originDownbeat = in.originDownbeat;
                    r.pxPerDownbeat = ppd;
                    r.halves = {LaneHalfSpan{seg.startDownbeat, seg.endDownbeat(), h.half}};
                    r.laneRect = false;
                    r.showLyrics = in.showWords;
                    r.artColumn = in.artColumn;
                    // With a cue, anything but Dim takes the playhead, None included. Without one,
                    // the lane's audibility decides.
                    r.hasPlayhead = cue ? cue->state != CueState::Dim : in.audible;
                    lyricRects.push_back(std::move(r));
                    lyricHalves.push_back(h.half);
                }
            }

            SegmentBlockInputs b;
            b.key = (vocals ? QStringLiteral("segv:") : QStringLiteral("seg:"))
                    + QString::fromStdString(seg.instrumentalClipId) + QLatin1Char('@') + keyNumber(seg.startDownbeat);
            b.segment = segPtr;
            b.height = rectHeight;
            b.originDownbeat = in.originDownbeat;
            b.opacity = in.audible ? 1.0 : 0.8;
            b.role = vocals ? SegmentBlockRole::Vocals : SegmentBlockRole::Instrumental;
            b.pxPerDownbeat = ppd;
            b.artColumn = in.artColumn;
            // Set only when the placement really cuts the section short: one ending at 32 with a
            // placement ending at 30 gets 30.
            if (placement && placement->endDownbeat < seg.endDownbeat())
                b.trimmedEnd = placement->endDownbeat;
            if (placement) {
                b.halves = placement->halves;
                b.startCovered = placement->startCovered;
                b.endCovered = placement->endCovered;
            }
            if (cue) {
                b.cueState = cue->state;
                b.cuePending = cue->pending;
                b.cueMode = true;
            }
            b.cueTappable = in.cueLook ? in.cueLook->canAct : true;
            if (vocals && in.cueLook && in.cueLook->canAct) {
                // The callback and the start are captured by value because the handler runs later,
                // when `in` and the segment may be gone. A section block reports itself as the top
                // half.
                b.onActivate = [activate = in.cueLook->onActivate, start = seg.startDownbeat] {
                    if (activate)
                        activate(kLaneMain, start, true);
                };
            }
            b.lyricHalves = lyricHalves;
            rowNode.add(buildSegmentBlock(b, ctx, &out.children));
            // The lyric pieces follow their section block in the row. Each piece is built before
            // its inputs are moved into lyricRects, since r is empty of its data afterwards.
            for (auto &r : lyricRects) {
                rowNode.add(
                    buildRectLyricsPiece(r, {}, WordBacking::Shadow, QStringLiteral("lyr:") + r.key, ctx, playhead));
                out.lyricRects.push_back(LaneLyricRect{std::move(r), {}, true, seg.startDownbeat});
            }
        }
    }

    // Vocal rects.
    if (vocals && shown.blocks) {
        const VocalRectBlocks &blocks = *shown.blocks;
        // Holds the placements of all blocks, including culled ones, because coveredByLaterRects
        // is given `bi`, an index into the full list.
        std::vector<LaneRectPlacement> blockPlacements;
        blockPlacements.reserve(blocks.blocks.size());
        for (const auto &b : blocks.blocks)
            blockPlacements.push_back(b.placement);
        // Ends each rect's key, so two shown blocks with the same clip and start still get
        // different keys.
        int counter = 0;
        for (const std::size_t bi : shown.blockIndices) {
            const VocalRectBlock &block = blocks.blocks.at(bi);
            const LaneRectPlacement &p = block.placement;
            const MixSegmentView *section = main ? laneSegmentAt(segments, p.startDownbeat) : nullptr;
            std::optional<CueLook::Shown> cue;
            CueState shownState = CueState::None;
            bool on = false;
            if (in.cueLook) {
                cue = in.cueLook->of(in.laneType, block.lines,
                                     section ? std::optional<int>(section->compsegIndex) : std::nullopt);
                // The main lane takes its state from the cue look, other lanes from the block
                // itself. None counts as on only in the main lane; elsewhere just Lit does.
                shownState = main ? cue->state : block.state;
                on = shownState == CueState::Lit || (main && shownState == CueState::None);
            }
            auto isMainLineOff = [](const VocalLineView &l) { return l.lineCueState == CueState::Dim; };
            std::vector<DownbeatSpan> offSpans;
            // Spans of switched-off lines matter only inside a block that is on. The main lane
            // finds them in the whole section's main vocal lines, other lanes in the block's own.
            if (on) {
                if (!main) {
                    offSpans = block.offLineSpans();
                } else if (section) {
                    std::vector<OnOffStretch> stretches;
                    for (const auto &l : section->mainVocalLines)
                        stretches.push_back({l->startDownbeat, l->endDownbeat, isMainLineOff(*l)});
                    offSpans = offStretchesOf(std::move(stretches));
                }
            }
            std::optional<VocalEditKind> single;
            std::vector<PendingUnitMark> marks;
            std::vector<DownbeatSpan> dismissed;
            // With one run, its pending edit applies to the whole rect. With several, each edit is
            // kept to its run: if runs 8 to 12 and 12 to 16 are joined and the second is
            // dismissed, 12 to 16 goes to `dismissed` and no mark is made.
            const bool several = block.runIndices.size() > 1;
            for (int r : block.runIndices) {
                const auto &runRect = *blocks.runRects[static_cast<std::size_t>(r)];
                const auto it = in.pendingEdits.find(
                    vocalRunKeyFor(runRect.clipId, runRect.segrefId, runRect.startDownbeat));
                if (it == in.pendingEdits.end())
                    continue;
                const auto &rp = blocks.runPlacements[static_cast<std::size_t>(r)];
                if (!several)
                    single = it->second;
                else if (it->second != VocalEditKind::Dismiss)
                    marks.push_back({rp.startDownbeat, rp.endDownbeat, it->second});
                else
                    dismissed.push_back({rp.startDownbeat, rp.endDownbeat});
            }
            // Dismissals can also be keyed by line, whatever the number of runs. One may overlap a
            // run's dismissal, so the spans are merged before they reach the rect.
            for (const auto &l : block.lines) {
                if (const auto lineKey = vocalLineKey(*l)) {
                    const auto it = in.pendingEdits.find(*lineKey);
                    if (it != in.pendingEdits.end() && it->second == VocalEditKind::Dismiss)
                        dismissed.push_back({l->startDownbeat, l->endDownbeat});
                }
            }
            auto partlyAt = [&](double x, bool lit, const VocalLineList &lines) {
                // A main lane block inside a section is judged by all the section's main vocal
                // lines and their own cue state. Otherwise the lines passed in are judged by
                // mashupLineIsOff.
                if (main && section)
                    return cueBlockPartlyOff(lit, section->mainVocalLines, x, isMainLineOff);
                return cueBlockPartlyOff(lit, lines, x, [](const VocalLineView &l) { return mashupLineIsOff(l); });
            };
            auto activationAt = [&](double x) -> std::function<void()> {
                // An empty function means there is nothing to tap. Otherwise the handler owns
                // copies of the callback, lane, position and half, so it can outlive this call.
                if (!in.cueLook || !in.cueLook->canAct)
                    return {};
                const bool top = p.halfAt(x) != LaneHalf::Bottom;
                return [activate = in.cueLook->onActivate, lane = in.laneType, x, top] {
                    if (activate)
                        activate(lane, x, top);
                };
            };

            VocalLineRectInputs r;
            r.key = QStringLiteral("vl:") + QString::fromStdString(block.line->clipId) + QLatin1Char('@')
                    + keyNumber(block.line->startDownbeat) + QLatin1Char('#') + QString::number(counter++);
            r.line = block.line;
            r.color = laneColor;
            r.height = rectHeight;
            r.originDownbeat = in.originDownbeat;
            // Fading for an inaudible lane applies only without a cue; with one, the rect keeps
            // full opacity.
            r.opacity = !in.audible && !cue ? 0.4 : 1.0;
            r.hasPlayhead = cue ? on : in.audible;
            r.pendingEdit = single;
            r.pendingDismissSpans = unionOfSpans(dismissed);
            r.pendingUnits = marks;
            r.lineStarts = block.lineStarts;
            r.pxPerDownbeat = ppd;
            if (p.endDownbeat < block.line->endDownbeat)
                r.trimmedEnd = p.endDownbeat;
            r.halves = p.halves;
            r.showLyrics = in.showWords;
            r.artColumn = in.artColumn;
            r.cueState = cue ? shownState : CueState::None;
            r.dimSpans = offSpans;
            r.cuePending = cue && cue->pending;
            r.cueMode = in.cueLook != nullptr;
            r.cueTappable = in.cueLook ? in.cueLook->canAct : true;
            r.isMain = main;
            if (in.cueLook) {
                r.onActivate = activationAt(p.startDownbeat);
                const auto po = partlyAt(p.startDownbeat, on, block.lines);
                r.ask = CueTapHit::askFor(in.laneType, shownState, po.lineOff, true, po.partlyOff);
                // A block with one run is served by the rect's own ask and onActivate. Joined runs
                // get one unit each, so a tap acts at the start of the run it hits.
                if (several) {
                    for (int ri : block.runIndices) {
                        const auto &rp = blocks.runPlacements[static_cast<std::size_t>(ri)];
                        const auto &runRect = *blocks.runRects[static_cast<std::size_t>(ri)];
                        const auto &run = blocks.runs[static_cast<std::size_t>(ri)];
                        // Stricter than `on` above: a run in state None is not lit, even in the
                        // main lane.
                        const bool lit = runRect.cueState == CueState::Lit;
                        const auto rpo = partlyAt(rp.startDownbeat, lit, run);
                        RectCueUnit unit;
                        unit.start = rp.startDownbeat;
                        unit.end = rp.endDownbeat;
                        unit.state = runRect.cueState;
                        unit.ask = CueTapHit::askFor(in.laneType, runRect.cueState, rpo.lineOff, true, rpo.partlyOff);
                        unit.someLinesDim = lit && std::any_of(run.begin(), run.end(), [](const VocalLinePtr &l) {
                                                return mashupLineIsOff(*l);
                                            });
                        unit.onActivate = activationAt(rp.startDownbeat);
                        r.units.push_back(std::move(unit));
                    }
                }
            }
            r.startCovered = p.startCovered;
            r.endCovered = p.endCovered;
            // Must come before the move on the next line, which hands r over to lyricRects for the
            // later lyrics pass.
            rowNode.add(buildVocalLineRect(r, ctx, playhead, &out.children));
            out.lyricRects.push_back(LaneLyricRect{std::move(r), coveredByLaterRects(blockPlacements, bi), false, 0});
        }
    }

    // A pending switch dims the row from the section it starts at.
    if (in.switchPendingIndex) {
        // The main lane is dimmed from the pending section itself, other lanes from the one after:
        // index 3 dims the main lane from 3 and a line lane from 4.
        const int from = main ? *in.switchPendingIndex : *in.switchPendingIndex + 1;
        for (const auto &seg : segments) {
            if (seg->compsegIndex < from)
                continue;
            RollNode overlay;
            overlay.key = QStringLiteral("switch_pending_overlay");
            overlay.rect = QRectF((seg->startDownbeat - in.originDownbeat) * ppd, 0, kColumnWidth, in.laneHeight);
            overlay.fill = QColor(0, 0, 0);
            overlay.opacity = 0.5;
            rowNode.add(std::move(overlay));
            // One overlay is enough, as it is a full column wide from its start and the row clips
            // what runs past its edge.
            break;
        }
    }
    // Children so far are in the row's coordinates except the rects' own top of 3 px.
    if (in.lanePicking && in.audible) {
        RollNode border;
        border.key = QStringLiteral("lane_picking_border");
        border.rect = QRectF(0, 0, kColumnWidth, in.laneHeight);
        border.border = laneColor;
        border.borderWidth = 2;
        border.radii = CornerRadii{4, 4, 4, 4};
        rowNode.add(std::move(border));
    }

    // The outer node carries the lane's label, selection and tap, while out.row holds what is
    // drawn. Both have the same key and rect.
    out.node.key = rowNode.key;
    out.node.label = laneSpokenLabel(in.laneType, in.content);
    out.node.selected = in.lanePicking && in.audible;
    out.node.inColumn = true;
    out.node.rect = rowNode.rect;
    out.node.activate = in.onActivate;
    // Moves the children from row to column coordinates. It must run once, after the last child
    // has been added, or some would sit at the wrong height.
    for (auto &child : out.children)
        child.rect.translate(0, rowNode.rect.top());
    return out;
}

std::vector<std::size_t> laneLyricsOverArtShown(const LaneBuild &lane, double threshold, const RollBuildContext &ctx)
{
    // Returns indices into lane.lyricRects, so they are valid for this LaneBuild alone.
    std::vector<std::size_t> shown;
    if (!lane.showsWords)
        return shown;
    for (std::size_t i = 0; i < lane.lyricRects.size(); ++i) {
        const LaneLyricRect &entry = lane.lyricRects[i];
        const VocalLineView &line = *entry.rect.line;
        // A transition is tested by its section's start, other rects by their line's start. With a
        // threshold of 16, a start at 16 stays and one at 17 is dropped.
        if (entry.transition) {
            if (entry.sectionStart > threshold)
                continue;
        } else if (!entry.rect.showLyrics || line.startDownbeat > threshold) {
            continue;
        }
        // Without art there is nothing for the lyrics to lie over, so those rects are skipped
        // along with the ones that have no text.
        if (!hasText(line) || ctx.artUrl(line.clipId).isEmpty())
            continue;
        shown.push_back(i);
    }
    return shown;
}

std::vector<RollNode> laneLyricsOverArt(const LaneBuild &lane, const std::vector<std::size_t> &shown,
                                        const RollBuildContext &ctx, double playhead)
{
    std::vector<RollNode> pieces;
    for (const std::size_t i : shown) {
        const LaneLyricRect &entry = lane.lyricRects.at(i);
        // Reuses the inputs buildLane stored, covers included, so stretches under later rects stay
        // hidden. The "over:" prefix keeps these keys apart from the "lyr:" pieces in the row.
        pieces.push_back(buildRectLyricsPiece(entry.rect, entry.covered, WordBacking::Body,
                                              QStringLiteral("over:") + entry.rect.key, ctx, playhead));
    }
    return pieces;
}

bool vocalLaneReadyNearPlayhead(const MixSegmentList &segments, double playhead)
{
    for (const auto &seg : segments) {
        if (seg->sectionVocalLines.empty() && seg->lineVocalLines.empty())
            continue;
        // The segment must have begun by one downbeat after the playhead and last beyond two. With
        // the playhead at 10, a segment from 11 to 13 counts and one from 11 to 12 does not. Main
        // vocals are not considered.
        if (seg->startDownbeat <= playhead + 1 && seg->endDownbeat() > playhead + 2)
            return true;
    }
    return false;
}
