#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

/// The rail (true) or the bottom strip: a landscape phone-class window, or a window at least four
/// times wider than tall. An unmeasurable size gives the strip.
[[nodiscard]] bool shellNavIsVertical(QSizeF size);

/// Whether the bottom strip squeezes its bar into equal-width items: when the per-item share of the
/// width left beside the gear (56) and the leave button (72 when shown) is below 60 at the text
/// scale (never less than 1). No bar (`barItems` 0): never.
[[nodiscard]] bool bottomStripIsCompact(int barItems, double width, double horizontalInsets, bool leaveButtonShown,
                                        double textScale);

struct RailLayout
{
    double width = 0;
    double slotHeight = 0;
    bool scrolls = false;
    bool operator==(const RailLayout &) const = default;
};

/// The rail: widest label + 16 (at least 72) wide; slots of H / n when the needed height fits,
/// else the needed height each, scrolling.
[[nodiscard]] RailLayout railLayout(double widestLabel, double tallestLine, int items, double availableHeight);

/// The rail's text scale: the platform's, at most 1.5.
[[nodiscard]] double railTextScale(double platformScale);
/// The selected label style of the rail (12 points, weight 600) at the clamped scale.
[[nodiscard]] QFont railLabelFont(const QFont &base, double platformScale, bool selected);
/// Measures the labels in the selected style, one line each: (widest width, tallest line).
[[nodiscard]] std::pair<double, double> railLabelExtent(const QStringList &labels, const QFont &base,
                                                        double platformScale);

/// The position of `label`; "View" finds "Live Mix".
[[nodiscard]] std::optional<int> shellTabIndexFor(const QStringList &labels, const QString &label);
/// Where the selection goes when the tab list changes: the same label, its alias, the nearest earlier
/// tab that still exists, else 0.
[[nodiscard]] int remapSelectedTab(const QStringList &newLabels, const QStringList &oldLabels, int index);
