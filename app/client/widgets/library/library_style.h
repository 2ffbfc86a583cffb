#pragma once

#include <optional>

class QWidget;

/// The library screens' dark surface and light text, whatever the window around them.
void applyLibraryPalette(QWidget *widget);

/// The text scale a library view lays out with: a given one (never below 1), else the platform's.
[[nodiscard]] double libraryTextScale(const std::optional<double> &given);

/// `applyLibraryPalette` with disabled controls greyed out, for sections placed on other screens.
void applyLibrarySectionPalette(QWidget *widget);
