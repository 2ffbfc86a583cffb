/*
 * Stateless calculations for the shell's navigation: rail or bottom strip, sizes, label fonts, tab
 * lookup, bar colours, insets and the pill's fade. For the rail, railTextScale feeds
 * railLabelFont, which railLabelExtent measures with; the resulting width and height are in the
 * order railLayout takes them. When the tab list changes, remapSelectedTab carries the selection
 * over, with aliasOf bridging a renamed tab.
 */
#include "widgets/shell/shell_nav.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPhoneShortestSide = 600;

// Works in both directions; a label without an alias gives an empty string, which the caller must
// test for.
QString aliasOf(const QString &label)
{
    if (label == QLatin1String("View"))
        return QStringLiteral("Live Mix");
    if (label == QLatin1String("Live Mix"))
        return QStringLiteral("View");
    return {};
}

} // namespace

bool shellNavIsVertical(QSizeF size)
{
    const double shortest = std::min(size.width(), size.height());
    const double longest = std::max(size.width(), size.height());
    if (!std::isfinite(shortest) || shortest <= 0 || !std::isfinite(longest))
        return false;
    if (size.width() <= size.height())
        return false;
    if (shortest < kPhoneShortestSide)
        return true;
    // Reached only when the shorter side is 600 or more: 1280 x 800 gets the strip, 2600 x 650 the
    // rail, since 4 * 650 is 2600.
    return size.width() >= 4 * size.height();
}

bool bottomStripIsCompact(int barItems, double width, double horizontalInsets, bool leaveButtonShown, double textScale)
{
    if (barItems <= 0)
        return false;
    const double leave = leaveButtonShown ? 72 : 0;
    // From four items on, the width is split as if there were half an item more. Five items in 400
    // without insets or leave button get 344 / 5.5, about 62.5, which is not compact at scale 1
    // but is at 1.1, where 66 is needed.
    const double divisor = barItems >= 4 ? barItems + 0.5 : barItems;
    const double share = (width - horizontalInsets - 56 - leave) / divisor;
    const double scale = std::isfinite(textScale) ? std::max(1.0, textScale) : 1.0;
    return scale * 60 > share;
}

RailLayout railLayout(double widestLabel, double tallestLine, int items, double availableHeight)
{
    RailLayout layout;
    layout.width = std::max(72.0, widestLabel + 16);
    const double needed = tallestLine + 36 + 12;
    const double share = items > 0 ? availableHeight / items : availableHeight;
    // With a tallest line of 16 a slot needs 64. Five items in 400 get 80 each; in 300 the share
    // is only 60, so slots stay at 64 and the rail scrolls.
    if (items > 0 && std::isfinite(share) && needed <= share) {
        layout.slotHeight = share;
    } else {
        layout.slotHeight = needed;
        layout.scrolls = items > 0;
    }
    return layout;
}

double railTextScale(double platformScale)
{
    // Scales below 1 pass through, unlike in bottomStripIsCompact; zero, negative and non-finite
    // ones become 1.
    return std::isfinite(platformScale) && platformScale > 0 ? std::min(platformScale, 1.5) : 1.0;
}

QFont railLabelFont(const QFont &base, double platformScale, bool selected)
{
    QFont font = base;
    font.setPointSizeF(12 * railTextScale(platformScale));
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    return font;
}

std::pair<double, double> railLabelExtent(const QStringList &labels, const QFont &base, double platformScale)
{
    // Measured in the selected, heavier weight whichever tab is selected, so the extent does not
    // change with the selection.
    const QFontMetricsF metrics(railLabelFont(base, platformScale, true));
    double widest = 0;
    double tallest = 0;
    for (const QString &label : labels) {
        widest = std::max(widest, metrics.horizontalAdvance(label));
        tallest = std::max(tallest, metrics.height());
    }
    return {widest, tallest};
}

std::optional<int> shellTabIndexFor(const QStringList &labels, const QString &label)
{
    if (const auto at = labels.indexOf(label); at >= 0)
        return static_cast<int>(at);
    // One direction only, unlike aliasOf: "Live Mix" does not find "View".
    if (label == QLatin1String("View")) {
        if (const auto at = labels.indexOf(QStringLiteral("Live Mix")); at >= 0)
            return static_cast<int>(at);
    }
    return std::nullopt;
}

int remapSelectedTab(const QStringList &newLabels, const QStringList &oldLabels, int index)
{
    // The index comes back unchanged here, so the result is not guaranteed to be a position in
    // newLabels.
    if (index < 0 || index >= oldLabels.size() || newLabels.isEmpty())
        return index;
    const QString &old = oldLabels.at(index);
    if (const auto at = newLabels.indexOf(old); at >= 0)
        return static_cast<int>(at);
    if (const QString alias = aliasOf(old); !alias.isEmpty()) {
        if (const auto at = newLabels.indexOf(alias); at >= 0)
            return static_cast<int>(at);
    }
    // Earlier tabs are matched by exact label, without aliases. Going from {Home, Sets, Me} with
    // index 1 to {Library, Home} gives 1, the new place of Home.
    for (int k = index - 1; k >= 0; --k) {
        if (const auto at = newLabels.indexOf(oldLabels.at(k)); at >= 0)
            return static_cast<int>(at);
    }
    return 0;
}

BarStyle effectiveBarStyle(BarStyle style, int items)
{
    if (style != BarStyle::Unset)
        return style;
    return items < 4 ? BarStyle::EqualWidth : BarStyle::Shifting;
}

QColor bottomBarFill(BarStyle style, int items, const std::optional<QColor> &ownBackground, const QColor &canvas)
{
    if (effectiveBarStyle(style, items) == BarStyle::EqualWidth && ownBackground)
        return *ownBackground;
    return canvas;
}

QRectF barSidesClip(QSizeF barSize)
{
    // The height grows by the same 64 that the top moves up, so the bottom edge stays put: a bar
    // 56 tall is clipped from -64 to 56.
    return QRectF(0, -64, barSize.width(), barSize.height() + 64);
}

ShellInsets shellInsetsFor(const QMarginsF &system, bool vertical, int tabs)
{
    const bool bar = !vertical && tabs >= 2;
    ShellInsets insets;
    insets.deck = QMarginsF(vertical ? 0 : system.left(), system.top(), system.right(), bar ? 0 : system.bottom());
    insets.rail = QMarginsF(system.left(), system.top(), 0, system.bottom());
    insets.strip = QMarginsF(system.left(), 0, system.right(), 0);
    return insets;
}

double pillFraction(double from, bool selected, double elapsedMs)
{
    const double target = selected ? 1.0 : 0.0;
    if (!std::isfinite(from) || !std::isfinite(elapsedMs) || elapsedMs >= kPillFadeMs)
        return target;
    const double t = std::max(0.0, elapsedMs) / kPillFadeMs;
    // Starting at `from` lets an interrupted fade turn round without a jump: from 0.25 towards 1,
    // 100 ms gives 0.25 + 0.75 * 0.5 = 0.625.
    return from + (target - from) * t;
}
