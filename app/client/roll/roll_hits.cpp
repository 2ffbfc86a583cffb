/*
 * Answers what a point or gesture on the roll refers to. RollPointers tracks the pointers that are
 * down and tells taps from the remains of a pinch. The hit tests turn a downbeat and a height into
 * a segment, vocal or tile, with spans that include their start but not their end. The long-press
 * functions work on facts the caller has gathered beforehand, so they look nothing up themselves.
 */
#include "roll/roll_hits.h"

#include "roll/vocal_runs.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool RollPointers::down(int id, QPointF position, bool pickerOpen)
{
    m_active[id] = position;
    // Only the step to exactly two pointers starts a pinch; one refused because of an open picker
    // is not started by a third pointer.
    if (m_active.size() == 2 && !pickerOpen)
        m_pinchActive = true;
    return m_active.size() == 1;
}

void RollPointers::move(int id, QPointF position)
{
    auto it = m_active.find(id);
    if (it != m_active.end())
        it->second = position;
}

void RollPointers::end(int id, Micros now)
{
    m_active.erase(id);
    // Falling from three pointers to two keeps the pinch; the guard time starts when fewer than
    // two remain.
    if (m_pinchActive && m_active.size() < 2) {
        m_pinchActive = false;
        m_pinchEndedAt = now;
    }
}

bool RollPointers::suppressTap(Micros now) const
{
    // Two pointers down block a tap even when the picker kept a pinch from starting.
    if (m_pinchActive || m_active.size() >= 2)
        return true;
    // The guard is 100 ms; a tap exactly that long after the pinch counts again.
    return m_pinchEndedAt && now - *m_pinchEndedAt < kPinchTapGuard;
}

SwipeSide swipeSide(double velocity, double delta)
{
    // Speed must exceed its threshold, while distance need only reach it: -48 px is enough, -200
    // px/s is not.
    if (velocity < -kSwipeVelocity || delta <= -kSwipeDistance)
        return SwipeSide::Negative;
    if (velocity > kSwipeVelocity || delta >= kSwipeDistance)
        return SwipeSide::Positive;
    return SwipeSide::None;
}

bool hintSwipeCounts(double velocity, double delta)
{
    return std::abs(velocity) > kSwipeVelocity || std::abs(delta) >= kSwipeDistance;
}

std::optional<VocalHit> findVocalRectAt(const MixSegmentList &segments, std::string_view lane, double downbeat,
                                        double yInRow, double laneHeight)
{
    const auto shared = sharedVocalRectBlocks(segments, lane);
    const VocalRectPlacements &placed = *shared;
    // Placements, runs and run rects share one index, so the hit placement also picks the run and
    // its merged view.
    const auto index = hitLaneRect(placed.runPlacements, yInRow < laneHeight / 2, downbeat);
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= placed.runs.size())
        return std::nullopt;
    const VocalRun &lines = placed.runs[static_cast<std::size_t>(*index)];
    VocalHit hit;
    hit.line = addressableLineAt(lines, downbeat);
    hit.run = placed.runRects[static_cast<std::size_t>(*index)];
    hit.segrefId = segrefIdAt(lines, downbeat);
    return hit;
}

MixSegmentPtr segmentAt(const MixSegmentList &segments, double downbeat)
{
    for (const auto &s : segments) {
        // Where two segments meet, the shared downbeat belongs to the one that starts there.
        if (s->startDownbeat <= downbeat && downbeat < s->endDownbeat())
            return s;
    }
    return nullptr;
}

MixSegmentPtr mainPartAt(const MixSegmentList &segments, bool topHalf, double downbeat)
{
    const MainPartPlacements parts = mainPartPlacements(segments);
    if (const auto index = hitLaneRect(parts.placements, topHalf, downbeat);
        index && *index >= 0 && static_cast<std::size_t>(*index) < parts.parts.size())
        return parts.parts[static_cast<std::size_t>(*index)];
    // Reached only when no main part was hit, so a part wins over a transition at the same point.
    MixSegmentList transitions;
    for (const auto &s : segments) {
        if (s->isTransition)
            transitions.push_back(s);
    }
    return segmentAt(transitions, downbeat);
}

std::optional<int> compsegIndexOwningVocal(const MixSegmentList &segments, std::string_view lane,
                                           std::string_view segrefId)
{
    for (const auto &s : segments) {
        // Every lane other than "line" is looked up among the section vocals.
        const VocalLineList &lines = lane == "line" ? s->lineVocalLines : s->sectionVocalLines;
        for (const auto &l : lines) {
            if (l->segrefId && *l->segrefId == segrefId)
                return s->compsegIndex;
        }
    }
    return std::nullopt;
}

SecondaryTileGeometry secondaryTileGeometryAt(double y, double rollHeight, double tileRoomWidth)
{
    SecondaryTileGeometry g;
    const double laneHeight = pianoRollLaneHeight(rollHeight);
    g.tileHeight = secondaryTileHeight(alternateMainsLaneHeight(laneHeight));
    g.tileWidth = secondaryTileWidthFor(g.tileHeight, tileRoomWidth);
    const double step = g.tileHeight + 2;
    // In a 328 px roll the tiles are about 26.7 px high and the step 28.7; y = 275 gives 33 /
    // 28.7, so row 1.
    const double raw = step > 0 ? std::floor((y - topLaneBandsHeight(rollHeight) - 2) / step) : 0;
    // Clamped before the cast, because converting a non-finite or out-of-range double to int is
    // undefined.
    g.tileRow = static_cast<int>(std::clamp(std::isfinite(raw) ? raw : 0.0, 0.0, 2.0));
    return g;
}

MixSegmentPtr findSecondaryMainAt(const MixSegmentList &segments, bool lenient, int tileRow, double downbeat,
                                  double playhead, double pixelsPerDownbeat, double tileWidth)
{
    MixSegmentPtr before;
    double beforeGap = std::numeric_limits<double>::infinity();
    MixSegmentPtr after;
    double afterGap = std::numeric_limits<double>::infinity();
    // Walks backwards so that where tiles overlap, the later segment is hit.
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        const MixSegmentView &s = **it;
        // A segment shows at most three tiles, so a higher row or one it does not fill cannot hit
        // it.
        const int shown = std::min(static_cast<int>(s.secondaryMains.size()), 3);
        if (tileRow >= shown || playhead >= s.endDownbeat())
            continue;
        // The tile starts 28 px into its segment; at 200 px per downbeat that is 0.14, and a 300
        // px tile spans 1.5.
        const double tileStart = s.startDownbeat + 28 / pixelsPerDownbeat;
        const double tileEnd = tileStart + tileWidth / pixelsPerDownbeat;
        if (tileStart <= downbeat && downbeat < tileEnd)
            return *it;
        if (!lenient)
            continue;
        // Strictly smaller gaps win, so on a tie the later segment (seen first) keeps the place.
        if (downbeat >= s.startDownbeat && downbeat < tileStart && tileStart - downbeat < beforeGap) {
            before = *it;
            beforeGap = tileStart - downbeat;
        } else if (downbeat >= tileEnd && downbeat - tileEnd <= 24 / pixelsPerDownbeat
                   && downbeat - tileEnd < afterGap) {
            after = *it;
            afterGap = downbeat - tileEnd;
        }
    }
    // A segment whose start contains the point wins over a tile that ended just before it, even if
    // that tile is nearer.
    return before ? before : after;
}

LongPressAction longPressAction(const LongPressFacts &f)
{
    if (!f.hasSelection)
        return LongPressAction::Nothing;
    if (f.row == RollRow::AlternateMains)
        return LongPressAction::SelectAndSheet;
    const bool mainRow = f.row == RollRow::MainVocals || f.row == RollRow::MainInstrumental;
    // Read-only rolls skip both editing branches and end at the song panel. The opener is
    // considered only when no vocal was hit, or on the main rows.
    if (!f.readOnly && !mainRow && f.vocalHit) {
        if (f.row == RollRow::Line || !f.swipeEditsOn)
            return LongPressAction::SelectAndSheet;
        return f.vocalAddressable ? LongPressAction::OpenPicker : LongPressAction::UnknownVocal;
    }
    if (!f.readOnly && f.openerApplies)
        return LongPressAction::OpenerRepick;
    return LongPressAction::SelectAndSheet;
}

bool openerLongPressApplies(const MixSegmentList &shown, const OpenerFacts &facts, double downbeat)
{
    if (shown.empty() || !facts.connected || !facts.statusProvided)
        return false;
    // An unknown playing state counts as playing, so the opener is not offered until the state is
    // known.
    if (facts.isPlaying.value_or(true) || facts.playheadDownbeat > 0)
        return false;
    const MixSegmentView &first = *shown.front();
    return first.startDownbeat <= downbeat && downbeat < first.endDownbeat();
}
