/*
 * Derives the app's computed colours from a few fixed ones: lane colours by id, glow layers, a
 * lighter border and a tint over the surface. Mixing goes through `lerp` channel by channel, and
 * opacities are clamped to 0 to 1 before use.
 */
#include "widgets/style/palette.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct Lane
{
    const char *id;
    QRgb color;
};
constexpr std::array kLanes{Lane{"main", 0xFF671DE7}, Lane{"section", 0xFFB200DF}, Lane{"line", 0xFFDB006E}};

QColor withOpacity(const QColor &color, double opacity)
{
    QColor c = color;
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

int lerp(int from, int to, double t)
{
    // Rounds to the nearest step instead of cutting off: from 103 to 255 at 0.35 is 156.2, so 156.
    return static_cast<int>(std::lround(from + (to - from) * t));
}

} // namespace

QColor laneColorFor(const QString &laneId)
{
    QStringList known;
    for (const Lane &lane : kLanes) {
        if (laneId == QLatin1String(lane.id))
            return QColor::fromRgba(lane.color);
        // Collects the ids passed over, so that after a full miss the error can list all the
        // accepted ones.
        known << QString::fromLatin1(lane.id);
    }
    throw ArgumentError(
        "laneId", (QStringLiteral("unknown lane — expected one of ") + known.join(QStringLiteral(", "))).toStdString(),
        laneId.toStdString());
}

std::vector<GlowShadow> accentGlow(const QColor &color)
{
    return {{withOpacity(color, 0.75), 7, 0.5}, {withOpacity(color, 0.45), 20, 2.5}};
}

QColor glowBorderColor(const QColor &color)
{
    constexpr double t = 0.35;
    // Alpha is carried over unmixed, so a transparent colour gives an equally transparent border.
    return QColor(lerp(color.red(), 255, t), lerp(color.green(), 255, t), lerp(color.blue(), 255, t), color.alpha());
}

QColor shadedSurface(const QColor &color, double opacity)
{
    // The colour's own alpha counts too: half transparent at opacity 0.5 mixes in about a quarter.
    const double a = std::clamp(opacity, 0.0, 1.0) * color.alphaF();
    const QColor &base = Palette::surface;
    return QColor(lerp(base.red(), color.red(), a), lerp(base.green(), color.green(), a),
                  lerp(base.blue(), color.blue(), a));
}
