#pragma once

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QRectF>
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

/// How a bottom bar lays out its items: every item equally wide with its label always shown, or
/// the selected item wider and alone labelled. Unset means equal-width below four items.
enum class BarStyle { Unset, EqualWidth, Shifting };

/// The style a bar actually draws in.
[[nodiscard]] BarStyle effectiveBarStyle(BarStyle style, int items);
/// The colour a bar paints behind its items: its own background when it is equal-width (and has
/// one), else the canvas colour.
[[nodiscard]] QColor bottomBarFill(BarStyle style, int items, const std::optional<QColor> &ownBackground,
                                   const QColor &canvas);
/// The bar's clip: cut at its sides and bottom, free to draw 64 above its top edge.
[[nodiscard]] QRectF barSidesClip(QSizeF barSize);

/// Which system insets each part of the shell keeps clear of.
struct ShellInsets
{
    QMarginsF deck;  ///< the deck host (and the settings overlay)
    QMarginsF rail;  ///< every side but the right
    QMarginsF strip; ///< left and right only; the bottom is the bar's
    bool operator==(const ShellInsets &) const = default;
};
/// The deck keeps clear of the top and right insets; of the left only without the rail; of the
/// bottom only with the rail or without a bar (fewer than 2 tabs).
[[nodiscard]] ShellInsets shellInsetsFor(const QMarginsF &system, bool vertical, int tabs);

/// The pill behind a navigation icon fades between unselected (0) and selected (1) over 200 ms.
/// Given where the fade started and its target, the fraction shown `elapsedMs` later.
[[nodiscard]] double pillFraction(double from, bool selected, double elapsedMs);
inline constexpr double kPillFadeMs = 200;
