/*
 * Builds a flat button whose gear glyph is drawn by a child label filling it, so the glyph's size
 * and colour are styled apart from the button.
 */
#include "widgets/settings/settings_gear.h"

#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>

ShellSettingsGear::ShellSettingsGear(bool compact, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("shell-settings-gear"));
    setToolTip(QStringLiteral("Settings"));
    setAccessibleName(QStringLiteral("Settings"));
    setMinimumSize(compact ? 48 : 56, 56);
    setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(QStringLiteral("⚙"), this);
    icon->setObjectName(QStringLiteral("shell-settings-gear-icon"));
    icon->setAlignment(Qt::AlignCenter);
    // The label covers the button, so mouse events have to pass through it for the button to get
    // its clicks.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setStyleSheet(QStringLiteral("color: %1; font-size: 18pt;").arg(Palette::muted.name()));
    row->addWidget(icon);
}
