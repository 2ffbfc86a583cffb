/*
 * Gives library widgets their dark colours and their text scale. The section variant builds on the
 * base palette and then overrides the disabled colours.
 */
#include "widgets/library/library_style.h"

#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QWidget>

#include <algorithm>

void applyLibraryPalette(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette dark = widget->palette();
    dark.setColor(QPalette::Window, Palette::background);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, Palette::surface);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::PlaceholderText, Palette::muted);
    dark.setColor(QPalette::Button, Palette::surface);
    dark.setColor(QPalette::ButtonText, Qt::white);
    widget->setPalette(dark);
}

double libraryTextScale(const std::optional<double> &given)
{
    // A given 0.8 becomes 1.0 and 1.3 stays 1.3; without a value the platform's scale goes through
    // `layoutTextScale`.
    return given ? std::max(1.0, *given) : layoutTextScale(platformTextScale());
}

void applyLibrarySectionPalette(QWidget *widget)
{
    applyLibraryPalette(widget);
    QPalette palette = widget->palette();
    // Must follow `applyLibraryPalette`: its `setColor` calls name no group, so they also set the
    // disabled colours.
    for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, Palette::disabledText);
    widget->setPalette(palette);
}
