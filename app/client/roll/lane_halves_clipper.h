#pragma once

#include "roll/lane_rect_layout.h"

#include <optional>
#include <vector>

class QPainterPath;

/// One piece of a rect's clip shape, in box pixels; `half` none is the full height. Only the two
/// corners of a half piece that face the gap between the halves can be rounded.
struct LaneClipPiece
{
    double x0 = 0;
    double x1 = 0;
    std::optional<LaneHalf> half;
    bool roundLeft = false;
    bool roundRight = false;
    bool operator==(const LaneClipPiece &) const = default;
};

/// Cuts a rect's frame to its halves: full height where it has the lane alone, the top or bottom
/// half where it shares it.
class LaneHalvesClipper
{
public:
    LaneHalvesClipper(std::vector<LaneHalfSpan> halves, double rectStart, double pixelsPerDownbeat, double halfHeight);

    [[nodiscard]] std::vector<LaneClipPiece> pieces(double width) const;
    /// The union of the pieces over a box of the given size.
    [[nodiscard]] QPainterPath clipShape(double width, double height) const;
    [[nodiscard]] bool shouldReclip(const LaneHalvesClipper &old) const;

private:
    std::vector<LaneHalfSpan> m_halves;
    double m_rectStart;
    double m_pixelsPerDownbeat;
    double m_halfHeight;
};
