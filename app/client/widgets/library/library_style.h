#pragma once

class QWidget;

/// The library screens' dark surface and light text, whatever the window around them.
void applyLibraryPalette(QWidget *widget);
