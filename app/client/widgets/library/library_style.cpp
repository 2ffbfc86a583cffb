#include "widgets/library/library_style.h"

#include "widgets/style/palette.h"

#include <QWidget>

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
