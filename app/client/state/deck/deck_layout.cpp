/*
 * Works out deck and panel layout from plain sizes by fixed thresholds, keeping no state between
 * calls.
 */
#include "state/deck/deck_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRollRowsHeight = 4 * (56 + 4) + (84 + 4);
constexpr double kPanelHeaderHeight = 58;

} // namespace

double liveMixStripWantedHeight(double textScale)
{
    return std::ceil(13 * textScale * 1.4 + 12);
}

double mixDeckHeight(double textScale, double maxHeight)
{
    const double base = maxHeight < 500 ? 44 : 56;
    const double want = std::max(base, liveMixStripWantedHeight(textScale));
    const double left = maxHeight - kRollRowsHeight;
    const double usable = left <= 0 ? 0 : std::min(want, left);
    // The rows take 4 * 60 + 88 = 328. With 380 to share at text scale 3, 52 is left of the wanted
    // 67, so the deck gets 52; with 340 the floor of 44 holds.
    return std::max(std::min(44.0, want), usable);
}

bool mixDeckIsRoomy(double textScale, double width)
{
    // Larger text raises the width needed: at scale 1.5 it is 900. Scales below 1 don't lower it.
    return width / std::max(textScale, 1.0) >= 600;
}

ControlsPanelLayout controlsPanelLayoutFor(QSizeF size, bool expertMode)
{
    const double h = size.height() - kPanelHeaderHeight;
    const bool wide = size.width() >= 440;
    const bool shortSpace = h < 290;
    ControlsPanelLayout layout;
    if (!expertMode) {
        layout.controlsBeside = wide && shortSpace;
        return layout;
    }
    // h leaves out the header, so 755 means a panel 813 high.
    if (h >= 755)
        return layout;
    if (size.width() >= 640 && h >= 465) {
        layout.allBeside = true;
        return layout;
    }
    layout.tabbed = true;
    layout.controlsBeside = layout.expertBeside = wide && shortSpace;
    return layout;
}
