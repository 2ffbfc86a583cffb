#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

enum class TutorialCardSide { Above, Below, Inside };

/// Where the tip card goes next to its anchor, in the flyout host's coordinates. `top` holds for a
/// card below the anchor; `bottom` (the distance from the host's bottom edge) for one above or inside.
struct TutorialCardPlacement
{
    TutorialCardSide side = TutorialCardSide::Below;
    double left = 0;
    double width = 0;
    double maxHeight = 0;
    double arrowX = 0;
    double top = 0;
    double bottom = 0;
    bool operator==(const TutorialCardPlacement &) const = default;
};

/// Below the anchor when 96 fit there, else above when 96 fit there, else inside it; 12 from the
/// host's edges, at most 320 wide, the arrow over the anchor's centre.
[[nodiscard]] TutorialCardPlacement tutorialCardPlacement(const QRectF &anchor, const QMarginsF &safeArea,
                                                          const QSizeF &host);
