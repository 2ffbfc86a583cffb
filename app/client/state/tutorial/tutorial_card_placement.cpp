/*
 * Computes a tip card's box and arrow from plain geometry: first the horizontal fit, then the
 * first side with enough room.
 */
#include "state/tutorial/tutorial_card_placement.h"

#include <algorithm>

namespace {
constexpr double kMargin = 12;
constexpr double kGap = 8;
constexpr double kMaxWidth = 320;
constexpr double kMinRoom = 96;
} // namespace

TutorialCardPlacement tutorialCardPlacement(const QRectF &anchor, const QMarginsF &safeArea, const QSizeF &host)
{
    const double W = host.width();
    const double H = host.height();
    const double c = anchor.center().x();
    TutorialCardPlacement p;
    p.width = std::min(kMaxWidth, W - 2 * kMargin);
    // The inner `max` keeps the upper bound from falling under the lower one, which `clamp`
    // requires. In a host 400 wide with the anchor centred at 30, the card is 320 wide, left is
    // raised from -130 to 12, and the arrow stays at 30.
    p.left = std::clamp(c - p.width / 2, kMargin, std::max(kMargin, W - p.width - kMargin));
    p.arrowX = std::clamp(c, p.left + kMargin, std::max(p.left + kMargin, p.left + p.width - kMargin));

    const double roomBelow = (H - safeArea.bottom() - kMargin) - (anchor.bottom() + kGap);
    if (roomBelow >= kMinRoom) {
        p.side = TutorialCardSide::Below;
        p.top = anchor.bottom() + kGap;
        p.maxHeight = roomBelow;
        return p;
    }
    const double roomAbove = (anchor.top() - kGap) - (safeArea.top() + kMargin);
    if (roomAbove >= kMinRoom) {
        p.side = TutorialCardSide::Above;
        // Measured up from the host's bottom edge: with a height of 600 and an anchor top of 500,
        // the card ends at 492 and bottom is 108.
        p.bottom = H - (anchor.top() - kGap);
        p.maxHeight = roomAbove;
        return p;
    }
    p.side = TutorialCardSide::Inside;
    p.bottom = H - anchor.bottom() + kGap;
    // The last resort may have less than the minimum room, so the height is floored at 0.
    p.maxHeight = std::max(0.0, std::min(anchor.bottom(), H - safeArea.bottom() - kMargin) - kGap
                                    - (safeArea.top() + kMargin));
    return p;
}
