/*
 * Gives the whole application one dark look in two steps: a style that draws with the palette,
 * then the palette itself. `appPalette` computes the colours from the shared `Palette` constants,
 * and `applyAppTheme` installs them through `QApplication`, so the application object must exist
 * by then.
 */
#include "widgets/style/app_theme.h"

#include "widgets/style/palette.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

QPalette appPalette()
{
    const QColor text = Qt::white;
    const QColor button = Palette::raised;
    QPalette p;
    // Each role is set for all three groups, since a role left out would keep the default
    // palette's colour. Only the text roles and the highlight differ when disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, Palette::background);
        p.setColor(group, QPalette::WindowText, off ? Palette::disabledText : text);
        p.setColor(group, QPalette::Base, Palette::surface);
        p.setColor(group, QPalette::AlternateBase, Palette::raised);
        p.setColor(group, QPalette::Text, off ? Palette::disabledText : text);
        p.setColor(group, QPalette::PlaceholderText, Palette::disabledText);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, off ? Palette::disabledText : text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        // The bevel shades follow the button colour: its value of 42 becomes 63 with
        // `lighter(150)` and 28 with `darker(150)`.
        p.setColor(group, QPalette::Light, button.lighter(150));
        p.setColor(group, QPalette::Midlight, button.lighter(125));
        p.setColor(group, QPalette::Mid, button.darker(120));
        p.setColor(group, QPalette::Dark, button.darker(150));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, off ? Palette::raised : Palette::accent);
        p.setColor(group, QPalette::HighlightedText, off ? Palette::disabledText : text);
        p.setColor(group, QPalette::Link, Palette::accentText);
        p.setColor(group, QPalette::LinkVisited, Palette::accentText);
        p.setColor(group, QPalette::ToolTipBase, Palette::raised);
        p.setColor(group, QPalette::ToolTipText, text);
    }
    return p;
}

void applyAppTheme()
{
    // The platform's own style may ignore the palette (a desktop theme engine); this one draws with it.
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    // Set after the style, so the app's colours are the ones in force at the end.
    QApplication::setPalette(appPalette());
}
