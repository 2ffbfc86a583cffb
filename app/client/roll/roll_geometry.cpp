/*
 * Turns a roll height and width into row bands, tile sizes and the now line's x, and maps
 * downbeats to pixels. The height is first split into one lane height, from which the row
 * functions stack the slots in kRollRows order; hit testing walks the same slots, so drawing and
 * hits agree. The viewport functions all derive from leftDownbeat, the downbeat at x = 0. No state
 * is kept between calls.
 */
#include "roll/roll_geometry.h"

#include "models/mix/cue_state.h"
#include "models/mix/mix_wire_error.h"

#include "kit/json.h"

#include <algorithm>
#include <cmath>

std::optional<std::string_view> laneIdOf(RollRow row)
{
    switch (row) {
    case RollRow::Line:
        return kLaneLine;
    case RollRow::Section:
        return kLaneSection;
    case RollRow::MainVocals:
        return kLaneMain;
    case RollRow::MainInstrumental:
    case RollRow::AlternateMains:
        break;
    }
    return std::nullopt;
}

std::string rollRowText(RollRow row)
{
    switch (row) {
    case RollRow::Line:
        return "RollRow.line";
    case RollRow::Section:
        return "RollRow.section";
    case RollRow::MainVocals:
        return "RollRow.mainVocals";
    case RollRow::MainInstrumental:
        return "RollRow.mainInstrumental";
    case RollRow::AlternateMains:
        return "RollRow.alternateMains";
    }
    return "RollRow.line";
}

RollRow rollRowForLane(std::string_view laneId)
{
    const auto lane = canonicalLaneId(laneId);
    if (lane == kLaneLine)
        return RollRow::Line;
    if (lane == kLaneSection)
        return RollRow::Section;
    // canonicalLaneId has already thrown for an unknown id, so only the main lane is left here.
    return RollRow::MainVocals;
}

std::array<RollRow, 2> audibleRowsFor(std::string_view laneId)
{
    return {rollRowForLane(laneId), RollRow::MainInstrumental};
}

double pianoRollLaneHeight(double rollHeight)
{
    // Inverts the stacking: five gaps of 4 px make 20, and four lanes plus one of 1.5 lanes make
    // 5.5. A roll of 328 px gives (328 - 20) / 5.5 = 56.
    return std::max(0.0, (rollHeight - 20.0) / 5.5);
}

double alternateMainsLaneHeight(double laneHeight)
{
    return 1.5 * laneHeight;
}

double rollRowHeight(RollRow row, double laneHeight)
{
    return row == RollRow::AlternateMains ? alternateMainsLaneHeight(laneHeight) : laneHeight;
}

double rollRowSlotTop(RollRow row, double laneHeight)
{
    double top = 0;
    for (RollRow r : kRollRows) {
        if (r == row)
            break;
        top += rollRowHeight(r, laneHeight) + kRowGap;
    }
    return top;
}

double rollRowTop(RollRow row, double laneHeight)
{
    // Half of the 4 px gap lies above the row and half below it.
    return rollRowSlotTop(row, laneHeight) + 2.0;
}

RollRowBand rollRowBand(RollRow row, double rollHeight)
{
    const double lane = pianoRollLaneHeight(rollHeight);
    return {rollRowTop(row, lane), rollRowHeight(row, lane)};
}

double topLaneBandsHeight(double rollHeight)
{
    // Four lanes and their four gaps: 240 px for a roll of 328.
    return rollRowSlotTop(RollRow::AlternateMains, pianoRollLaneHeight(rollHeight));
}

RollRow rollRowAtY(double y, double laneHeight)
{
    // Slots without height would never move the end downwards, so the walk below could not tell
    // rows apart.
    if (laneHeight + kRowGap <= 0)
        return RollRow::Line;
    double end = 0;
    for (RollRow r : kRollRows) {
        end += rollRowHeight(r, laneHeight) + kRowGap;
        // The strict test gives a shared edge to the lower row: with 56 px lanes, y = 60 is
        // Section. A negative y stops at the first row.
        if (end > y)
            return r;
    }
    return RollRow::AlternateMains;
}

double laneRectHeight(double laneHeight)
{
    return std::max(0.0, laneHeight - 6.0);
}

double secondaryTileHeight(double alternateMainsHeight)
{
    // Three tiles with two gaps of 2 px between them; secondaryTileGeometryAt steps by the same 2
    // px.
    return std::max(0.0, (alternateMainsHeight - 4.0) / 3.0);
}

double secondaryTileWidthFor(double tileHeight, double maxTileWidth)
{
    // A 40 px tile gets 340 px; the range ends are reached at 30 and 75 px.
    const double w = std::clamp((tileHeight - 30) * 4 + 300, 300.0, 480.0);
    // The floor of 120 is applied last, so it wins even where the room is narrower.
    return std::max(std::min(w, maxTileWidth), 120.0);
}

double cappedArtWidth(double artWidth, double rollWidth)
{
    if (!std::isfinite(rollWidth) || rollWidth < 0) {
        const std::string text = std::isnan(rollWidth)   ? "NaN"
                                 : std::isinf(rollWidth) ? (rollWidth > 0 ? "Infinity" : "-Infinity")
                                                         : formatJsonReal(rollWidth);
        throw StateError(std::string("cappedArtWidth: the roll width must be finite and not negative, got ") + text
                         + ".");
    }
    return std::min(artWidth, 0.15 * rollWidth);
}

double rollArtWidth(double laneHeight, double rollWidth)
{
    return cappedArtWidth(laneRectHeight(laneHeight), rollWidth);
}

double rollNowLineX(double laneHeight, double rollWidth)
{
    return rollArtWidth(laneHeight, rollWidth) + 6.0;
}

double rollBoxHeightForLane()
{
    double total = 0;
    // The inverse of pianoRollLaneHeight: 4 * 60 + 88 = 328.
    for (RollRow r : kRollRows)
        total += rollRowHeight(r, 56.0) + kRowGap;
    return total;
}

double usableChromeHeight(double available, double wanted)
{
    // The roll's share comes first: of 400 px, 72 remain, so a wish for 100 gets 72.
    const double rest = available - rollBoxHeightForLane();
    if (rest <= 0)
        return 0;
    return std::min(wanted, rest);
}

double RollViewport::leftDownbeat(double playhead, double nowLineX) const
{
    // Playhead 10 at x = 100 with 200 px per downbeat puts 9.5 at the left edge. The zoom must not
    // be zero.
    return playhead - nowLineX / pixelsPerDownbeat();
}

double RollViewport::xOf(double downbeat, double playhead, double nowLineX) const
{
    return (downbeat - leftDownbeat(playhead, nowLineX)) * pixelsPerDownbeat();
}

double RollViewport::downbeatAtX(double x, double playhead, double nowLineX) const
{
    return leftDownbeat(playhead, nowLineX) + x / pixelsPerDownbeat();
}

double RollViewport::exactColumnOffsetPx(double playhead, double nowLineX, double originDownbeat) const
{
    // Negative once the origin has left the view: with 9.5 at the left edge and origin 8, the
    // column sits at -300.
    return -(leftDownbeat(playhead, nowLineX) - originDownbeat) * pixelsPerDownbeat();
}

double RollViewport::laneColumnOffsetPx(double playhead, double nowLineX, double originDownbeat) const
{
    return std::round(exactColumnOffsetPx(playhead, nowLineX, originDownbeat));
}

double RollViewport::laneColumnRounding(double playhead, double nowLineX, double originDownbeat) const
{
    // Lies within half a pixel either way; an exact offset of -300.3 rounds to -300 and gives
    // +0.3.
    return laneColumnOffsetPx(playhead, nowLineX, originDownbeat)
           - exactColumnOffsetPx(playhead, nowLineX, originDownbeat);
}
