/*
 * Turns the half spans of a rect, given in downbeats, into a clip path in box pixels. pieces()
 * does the conversion and fills the stretches between spans with full-height pieces, and
 * clipShape() draws each piece and unites them. The spans must be ascending and not overlap, since
 * one cursor runs from left to right.
 */
#include "roll/lane_halves_clipper.h"

#include <QPainterPath>

#include <algorithm>

namespace {

constexpr double kGap = 4.0;
constexpr double kRadius = 8.0;
// A trimmed rect leaves a 3 px gap at its end; a half piece that reaches into it still counts as
// reaching the right end.
constexpr double kRightSlack = 3.5;

void addRoundedPiece(QPainterPath &path, double x0, double x1, double top, double bottom, bool roundLeft,
                     bool roundRight, bool gapBelow)
{
    const double w = x1 - x0;
    // Half the width and half the height cap the radius so two rounded corners cannot cross: a
    // piece 10 px wide gets at most 5.
    const double rl = roundLeft ? std::min({kRadius, w / 2, (bottom - top) / 2}) : 0.0;
    const double rr = roundRight ? std::min({kRadius, w / 2, (bottom - top) / 2}) : 0.0;
    QPainterPath piece;
    if (gapBelow) {
        // top piece: bottom corners face the gap
        piece.moveTo(x0, top);
        piece.lineTo(x1, top);
        piece.lineTo(x1, bottom - rr);
        if (rr > 0)
            piece.quadTo(x1, bottom, x1 - rr, bottom);
        piece.lineTo(x0 + rl, bottom);
        if (rl > 0)
            piece.quadTo(x0, bottom, x0, bottom - rl);
    } else {
        // bottom piece: top corners face the gap
        piece.moveTo(x0, top + rl);
        if (rl > 0)
            piece.quadTo(x0, top, x0 + rl, top);
        piece.lineTo(x1 - rr, top);
        if (rr > 0)
            piece.quadTo(x1, top, x1, top + rr);
        piece.lineTo(x1, bottom);
        piece.lineTo(x0, bottom);
    }
    piece.closeSubpath();
    path = path.united(piece);
}

} // namespace

LaneHalvesClipper::LaneHalvesClipper(std::vector<LaneHalfSpan> halves, double rectStart, double pixelsPerDownbeat,
                                     double halfHeight)
    : m_halves(std::move(halves))
    , m_rectStart(rectStart)
    , m_pixelsPerDownbeat(pixelsPerDownbeat)
    , m_halfHeight(halfHeight)
{}

std::vector<LaneClipPiece> LaneHalvesClipper::pieces(double width) const
{
    std::vector<LaneClipPiece> out;
    double cursor = 0;
    for (const auto &span : m_halves) {
        // With rectStart 16 and 20 px per downbeat, a span 18..20 covers 40..80. The inner max
        // keeps the upper bound from falling below 0, which std::clamp requires.
        const double x0 = std::clamp((span.start - m_rectStart) * m_pixelsPerDownbeat, 0.0, std::max(0.0, width));
        const double x1 = std::clamp((span.end - m_rectStart) * m_pixelsPerDownbeat, 0.0, std::max(0.0, width));
        // Spans wholly outside the box collapse to zero width and leave the cursor alone.
        if (x0 >= x1)
            continue;
        if (cursor < x0)
            out.push_back({cursor, x0, std::nullopt, false, false});
        // Corners are rounded only where the half piece reaches the box's edge; where it meets a
        // full-height piece the joint stays square. In a box 80 px wide, an end at 77 still counts
        // as the right edge.
        out.push_back({x0, x1, span.half, x0 <= 0.5, x1 >= width - kRightSlack});
        cursor = x1;
    }
    // Without spans this one piece covers the whole box; a width of 0 yields none.
    if (cursor < width)
        out.push_back({cursor, width, std::nullopt, false, false});
    return out;
}

QPainterPath LaneHalvesClipper::clipShape(double width, double height) const
{
    QPainterPath path;
    for (const auto &p : pieces(width)) {
        if (!p.half) {
            QPainterPath full;
            full.addRect(p.x0, 0, p.x1 - p.x0, height);
            path = path.united(full);
        } else if (*p.half == LaneHalf::Top) {
            addRoundedPiece(path, p.x0, p.x1, 0, m_halfHeight, p.roundLeft, p.roundRight, true);
        } else {
            // The half height is that of the top piece, not half the box: with 30 in a box of 64,
            // the top covers 0..30 and the bottom 34..64.
            addRoundedPiece(path, p.x0, p.x1, m_halfHeight + kGap, height, p.roundLeft, p.roundRight, false);
        }
    }
    return path;
}

bool LaneHalvesClipper::shouldReclip(const LaneHalvesClipper &old) const
{
    // The box size is not compared, because it is passed to clipShape() and not stored.
    return m_rectStart != old.m_rectStart || m_pixelsPerDownbeat != old.m_pixelsPerDownbeat
           || m_halfHeight != old.m_halfHeight || m_halves != old.m_halves;
}
