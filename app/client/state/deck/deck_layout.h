#pragma once

#include <QSizeF>

/// The status strip's wanted height: one 13-point line with its padding; 31 at text scale 1.
[[nodiscard]] double liveMixStripWantedHeight(double textScale);

/// The deck's height for the space a host is given: its wanted height while the live view's rows
/// still fit below it, never less than 44 (or the wanted height when that is smaller).
[[nodiscard]] double mixDeckHeight(double textScale, double maxHeight);

/// Room for the tempo, the word "Controls" and the subtitle.
[[nodiscard]] bool mixDeckIsRoomy(double textScale, double width);

/// How the DJ controls panel arranges its groups.
struct ControlsPanelLayout
{
    bool tabbed = false;
    bool allBeside = false;
    bool controlsBeside = false;
    bool expertBeside = false;

    bool operator==(const ControlsPanelLayout &) const = default;
};

/// From the space the panel body may use (below the deck, less the panel's margin).
[[nodiscard]] ControlsPanelLayout controlsPanelLayoutFor(QSizeF size, bool expertMode);
