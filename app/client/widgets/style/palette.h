#pragma once

#include "models/mix/mix_wire_error.h"

#include <QColor>
#include <QString>

#include <vector>

namespace Palette {
inline const QColor background = QColor::fromRgba(0xFF121212);
inline const QColor surface = QColor::fromRgba(0xFF1E1E1E);
inline const QColor accent = QColor::fromRgba(0xFF671DE7);
inline const QColor muted = QColor::fromRgba(0xFFB0B0B0);
inline const QColor failureRed = QColor::fromRgba(0xFFB00020);
/// Controls and menus one step above the surface.
inline const QColor raised = QColor::fromRgba(0xFF2A2A2A);
/// Text of a control that is off; still readable on every background above.
inline const QColor disabledText = QColor::fromRgba(0xFFA6A6A6);
/// Failure sentences as text: the failure red itself is too dark to read on the dark pages.
inline const QColor failureText = QColor::fromRgba(0xFFFF8A80);
/// The accent as text (links, text buttons): the accent itself is too dark to read on the dark pages.
inline const QColor accentText = QColor::fromRgba(0xFFB388FF);
/// The ring around the control the keyboard is on, between two lines of the background colour.
inline const QColor focusRing = accentText;
} // namespace Palette

/// The colour of a lane ("main", "section", "line"); any other id throws `ArgumentError` on
/// "laneId".
[[nodiscard]] QColor laneColorFor(const QString &laneId);

struct GlowShadow
{
    QColor color;
    double blur = 0;
    double spread = 0;
    bool operator==(const GlowShadow &) const = default;
};

/// Two shadows: a tight bright one and a wide soft one.
[[nodiscard]] std::vector<GlowShadow> accentGlow(const QColor &color);
/// `color` 35 % of the way to white.
[[nodiscard]] QColor glowBorderColor(const QColor &color);
/// `color` at `opacity` over the surface colour, opaque.
[[nodiscard]] QColor shadedSurface(const QColor &color, double opacity);
