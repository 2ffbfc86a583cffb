/*
 * Paints a tree of RollNode boxes with QPainter and answers lookups in that tree.
 * RollPainter::paint hands the root to paintNode, which moves to the node's origin, draws its own
 * kind, then recurses into its children, so each rect is relative to its parent. Costly results
 * are kept between frames: outlines and hatch tiles per thread, and fonts, cut texts, laid-out
 * texts and scaled pictures in the painter. What a cached item depends on must therefore be in its
 * key, or a stale drawing comes back.
 */
#include "widgets/roll/roll_display.h"

#include "roll/wave_texture_pattern.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>

#include <QPolygonF>
#include <QStaticText>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

// Searches depth first, the node itself before its children, so the first match wins when keys
// repeat. The origin is the sum of the ancestors' top-left corners without the found node's own:
// for a root at (10, 0) and a direct child at (5, 5) it is (10, 0). It is written only on a hit.
const RollNode *RollNode::find(const QString &wanted, QPointF *origin) const
{
    if (key == wanted) {
        if (origin)
            *origin = QPointF(0, 0);
        return this;
    }
    for (const auto &child : children) {
        QPointF inner;
        if (const RollNode *hit = child.find(wanted, origin ? &inner : nullptr)) {
            if (origin)
                *origin = rect.topLeft() + inner;
            return hit;
        }
    }
    return nullptr;
}

// Appends in painting order, parents before children, and does not clear the list first. An empty
// prefix gathers each node that has a key. The pointers lead into the tree and last only as long
// as its nodes stay where they are.
void RollNode::collect(const QString &prefix, std::vector<const RollNode *> &out) const
{
    if (!key.isEmpty() && key.startsWith(prefix))
        out.push_back(this);
    for (const auto &child : children)
        child.collect(prefix, out);
}

std::optional<QRectF> RollNode::rectOf(const QString &wanted) const
{
    QPointF origin;
    const RollNode *node = find(wanted, &origin);
    if (!node)
        return std::nullopt;
    // The node's rect is relative to its parent, so adding the origin from find gives it in the
    // coordinates the root's rect is in: (5, 5) inside a root at (10, 0) becomes (15, 5).
    return node->rect.translated(origin);
}

QPainterPath roundedPath(const QRectF &r, const CornerRadii &radii)
{
    QPainterPath path;
    // A radius is held to half the shorter side so that neighbouring arcs cannot overlap: 15 on a
    // 100 x 20 box becomes 10. Negative radii, or a rect of negative size, end at 0 and give a
    // square corner.
    auto clampR = [&](double v) { return std::max(0.0, std::min({v, r.width() / 2, r.height() / 2})); };
    const double tl = clampR(radii.topLeft), tr = clampR(radii.topRight), bl = clampR(radii.bottomLeft),
                 br = clampR(radii.bottomRight);
    // The walk goes clockwise from the end of the top-left arc. Qt measures angles
    // counter-clockwise, hence the sweeps of -90. dashedContours counts its dashes from this
    // starting point.
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0)
        path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0)
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

QPainterPath dashedContours(const QPainterPath &outline)
{
    // One walk along each flattened contour: 6 px on, 4 px off, from the contour's start.
    QPainterPath dashes;
    // Each contour restarts the pattern, while the distance in "along" runs on over its segments,
    // so dashes bend round corners instead of starting anew on every piece of a flattened arc.
    for (const QPolygonF &contour : outline.toSubpathPolygons()) {
        double along = 0;
        bool inDash = false;
        for (qsizetype i = 1; i < contour.size(); ++i) {
            const QPointF a = contour[i - 1];
            const QPointF b = contour[i];
            const double length = QLineF(a, b).length();
            // Repeated points give no direction and would divide by zero below.
            if (length <= 0)
                continue;
            double at = 0;
            while (at < length) {
                const double phase = std::fmod(along + at, 10.0);
                const bool on = phase < 6.0;
                // A step ends at the segment's end or at the next switch between dash and gap,
                // whichever is nearer. On a segment 8 long the steps are 6 on and 2 off; the next
                // segment then begins at phase 8 with the last 2 of the gap.
                const double run = std::min(length - at, on ? 6.0 - phase : 10.0 - phase);
                if (on) {
                    if (!inDash)
                        dashes.moveTo(a + (b - a) * (at / length));
                    dashes.lineTo(a + (b - a) * ((at + run) / length));
                }
                at += run;
                // Stays true only if the segment ended inside a dash. After a first segment of 4
                // the phase is 4, so the next segment goes on with lineTo and the corner stays
                // joined; otherwise the next dash needs its own moveTo.
                inDash = on && std::fmod(along + at, 10.0) < 6.0 && std::fmod(along + at, 10.0) > 0;
            }
            along += length;
        }
    }
    return dashes;
}

// Gives the x at the bottom edge where each rising stripe begins. Starting at -h lets stripes
// cross the top-left part too: a 10 x 10 box gets -10, -3 and 4. The tile in hatchTile relies on
// the same start and step.
std::vector<double> hatchStarts(double w, double h)
{
    std::vector<double> starts;
    for (double a = -h; a < w; a += 7)
        starts.push_back(a);
    return starts;
}

void RollPainter::setPictures(const RollPictureSource *pictures)
{
    // Scaled pictures are filed by clip id and size, which say nothing about the source, so
    // another source must start with an empty cache. The pointer is not owned and is used by
    // paintArt, so the source has to outlive its use here.
    if (pictures != m_pictures)
        m_scaled.clear();
    m_pictures = pictures;
}

void RollPainter::paint(QPainter &painter, const RollNode &node, const QRectF &visible)
{
    paintNode(painter, node, visible, true);
}

namespace {

/// The outlines a frame draws again and again (a box's rounded rectangle, an outline's stroked
/// dashes), kept by their geometry.
class KeptPaths
{
public:
    // Make runs with no sign of what it draws in the key, so it may depend on rect and radii
    // alone, and each sort of outline needs a KeptPaths of its own.
    template<class Make>
    const QPainterPath &get(const QRectF &rect, const CornerRadii &radii, Make make)
    {
        return m_paths.get(Key{rect.x(), rect.y(), rect.width(), rect.height(), radii.topLeft, radii.topRight,
                               radii.bottomLeft, radii.bottomRight},
                           make);
    }

private:
    using Key = std::array<double, 8>;
    struct Hash
    {
        std::size_t operator()(const Key &key) const
        {
            std::size_t h = 0;
            for (const double v : key)
                h = h * 1000003u ^ std::hash<double>()(v);
            return h;
        }
    };
    KeptGenerations<Key, QPainterPath, Hash> m_paths{4096};
};

const QPainterPath &keptRoundedPath(const QRectF &rect, const CornerRadii &radii)
{
    // One cache per thread needs no lock. The returned reference points into it, and callers here
    // use it at once instead of holding it across another lookup.
    thread_local KeptPaths kept;
    return kept.get(rect, radii, [&] { return roundedPath(rect, radii); });
}

const QPen &hatchPen()
{
    // Shared by the tile and the directly drawn stripes, so that both ways of painting a hatch
    // look the same.
    static const QPen pen(QColor(255, 255, 255, 64), 1.5);
    return pen;
}

/// Where a hatch lands on the device: its stripes are x + y = 7k from the node's origin, so the
/// pattern repeats every 7 units both ways and only the origin's place within a pixel (and the
/// fraction of the height, where the stripes start) changes what each pixel gets.
struct HatchPhase
{
    double scale = 1;
    double fx = 0;
    double fy = 0;
    double fh = 0;
    bool antialiased = true;
    // The comparison is exact. Moving a node by whole device pixels leaves the fractions alone and
    // finds the same tile: origins 100.25 and 103.25 both have fx 0.25.
    bool operator==(const HatchPhase &) const = default;
};

/// One tile of the pattern as the stripes would paint it at that phase: the same stripes, moved by
/// whole pixels and lengthened along themselves by whole steps, so that each pixel is covered as in
/// place (the rasteriser's rounding of a stripe's edge may differ by a step or two).
QImage hatchTile(const HatchPhase &phase, int side)
{
    QImage tile(side, side, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing, phase.antialiased);
    p.setTransform(QTransform(phase.scale, 0, 0, phase.scale, phase.fx, phase.fy));
    p.setPen(hatchPen());
    // The tile in the node's units, with a margin past every edge for the square caps.
    const double x0 = -phase.fx / phase.scale;
    const double y0 = -phase.fy / phase.scale;
    const double span = side / phase.scale;
    const double h = phase.fh;
    const double top = -std::ceil(2 - y0);
    const double bottom = h + std::max(0.0, std::ceil(y0 + span + 2 - h));
    // Along a stripe x + y is constant, and over the tile that sum runs from x0 + y0 to x0 + y0 +
    // 2 * span. The extra 4 at both ends takes in stripes whose width reaches in from outside.
    for (double k = std::floor((x0 + y0 - 4) / 7); 7 * k <= x0 + y0 + 2 * span + 4; ++k) {
        const double a = -h + 7 * k; // the stripe drawn from (a, h) to (a + h, 0) in place
        // Both ends are moved along the stripe, x falling by as much as y grows, so x + y stays 7k
        // and only the length changes.
        p.drawLine(QPointF(a - (bottom - h), bottom), QPointF(a + h - top, top));
    }
    return tile;
}

} // namespace

void RollPainter::paintHatch(QPainter &painter, const QSizeF &size)
{
    const double w = size.width();
    const double h = size.height();
    if (w <= 0 || h <= 0)
        return;
    const QTransform device = painter.deviceTransform();
    const double scale = device.m11();
    // The tile can repeat only if its period is a whole number of pixels: scale 1 gives 7 and
    // scale 2 gives 14, but 1.5 gives 10.5 and falls back to single stripes.
    const double period = 7 * scale;
    // Painting the stripes one by one costs a rasterised stroke each (about a thousand a frame on a
    // large mix in cue mode); a tiled fill of the same pixels costs one span per row. Transforms that
    // the tile cannot follow keep the stripes.
    const bool tiled = device.type() <= QTransform::TxScale && device.m22() == scale && scale > 0
                       && period == std::round(period) && painter.opacity() == 1.0
                       && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!tiled) {
        painter.setPen(hatchPen());
        for (double a : hatchStarts(w, h))
            painter.drawLine(QPointF(a, h), QPointF(a + h, 0));
        return;
    }
    const double ox = device.dx();
    const double oy = device.dy();
    // The origin is split in two: the fraction goes into the phase and so into the tile, the whole
    // pixels come back as the brush's offset. An origin of 103.25 gives 103 and 0.25.
    const double X0 = std::floor(ox);
    const double Y0 = std::floor(oy);
    const HatchPhase phase{scale, ox - X0, oy - Y0, h - std::floor(h), painter.testRenderHint(QPainter::Antialiasing)};
    // The stripes start at the bottom edge (x + y = h + a), so the height's fraction shifts where
    // each one is cut; the tile is drawn with the same fraction and then reaches past the edge.
    struct Kept
    {
        HatchPhase phase;
        QImage tile;
    };
    thread_local std::vector<Kept> kept; // most recently used last
    // The side is a whole number of periods, so the tile joins itself without a seam, and at least
    // 32 pixels: a period of 7 gives 35, one of 14 gives 42.
    const int side = static_cast<int>(period) * static_cast<int>(std::ceil(32 / period));
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept &k) { return k.phase == phase; });
    if (it == kept.end()) {
        // The front is the tile unused for longest, so it makes room once 64 are held.
        if (kept.size() >= 64)
            kept.erase(kept.begin());
        kept.push_back({phase, hatchTile(phase, side)});
    } else {
        // Moves the tile just found to the back, which keeps the order of use and makes
        // kept.back() right in both branches.
        std::rotate(it, it + 1, kept.end());
    }
    QBrush brush(kept.back().tile);
    brush.setTransform(QTransform::fromTranslate(X0, Y0));
    // The tile holds every stripe; in place they stop at the last start left of the right edge, and
    // the next one would still touch the far corner: there the fill stops between the two.
    double last = -h;
    // Must step as hatchStarts does, since "last" stands for the final stripe that would be drawn
    // in place.
    for (double a = -h; a < w; a += 7)
        last = a;
    const QRectF area(-1, -1, w + 2, h + 2);
    painter.save();
    // Device pixels, which the tile is drawn in: past the screen's pixel ratio too, which resetting the
    // transform leaves in place (the tile was drawn at twice its size on a high-density screen).
    const qreal ratio = painter.device()->devicePixelRatio();
    painter.setTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    // Beyond w + 2.5 the next stripe stays clear of the box's corner and a plain rectangle will
    // do. For a 10 x 10 box the last start is 4 and the next 11, below 12.5, so the cut is needed.
    if (last + 7 < w + 2.5) {
        // Halfway between the last stripe and the next, as a value of x + y. In the 10 x 10 box
        // these lie at 14 and 21, so c is 17.5, and the long side of the triangle below runs along
        // x + y = c.
        const double c = last + h + 3.5;
        const QPolygonF before({QPointF(-2, -2), QPointF(c + 2, -2), QPointF(-2, c + 2)});
        painter.setPen(Qt::NoPen);
        painter.setBrush(brush);
        // "device" was read before the transform was reset, so it still maps the node's units to
        // the pixels painted in now. The area reaches one unit past the box; paintNode sets a clip
        // to the box before calling.
        painter.drawPolygon(device.map(QPolygonF(area).intersected(before)));
    } else {
        painter.fillRect(device.mapRect(area).toAlignedRect(), brush);
    }
    painter.restore();
}

void RollPainter::paintChosenRing(QPainter &painter, const QSizeF &size, const QColor &color, const CornerRadii &radii)
{
    // The ring is inset by 5 on every side, so a box of 10 or less leaves nothing to draw round.
    if (size.width() <= 10 || size.height() <= 10)
        return;
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(keptRoundedPath(QRectF(QPointF(0, 0), size).adjusted(5, 5, -5, -5), radii));
}

void RollPainter::paintDashedOutline(QPainter &painter, const QSizeF &size, const QColor &color,
                                     const CornerRadii &radii, const std::vector<std::pair<double, double>> &gaps)
{
    painter.save();
    if (!gaps.empty()) {
        QPainterPath keep;
        keep.addRect(QRectF(QPointF(0, 0), size));
        QPainterPath cut;
        for (const auto &[x0, x1] : gaps)
            cut.addRect(QRectF(x0, -1, x1 - x0, size.height() + 2));
        // Gaps are x ranges in the node's own units and are cut by the clip, not out of the
        // dashes. The kept outline therefore does not depend on them, and dashes do not shift when
        // a gap moves.
        painter.setClipPath(keep.subtracted(cut), Qt::IntersectClip);
    }
    // The dashes, stroked as the pen would stroke them, are kept per size: walking the contour and
    // stroking every dash each frame was most of an outline's cost.
    thread_local KeptPaths kept;
    const QRectF box(QPointF(0, 0), size);
    const QPainterPath &stroked = kept.get(box, radii, [&] {
        QPainterPathStroker stroker;
        stroker.setWidth(2);
        stroker.setCapStyle(Qt::FlatCap);
        stroker.setJoinStyle(Qt::BevelJoin);
        // The contour runs 1 inside the box, so the stroke of width 2 ends flush with its edge.
        // The colour is applied only when filling and so needs no place in the key.
        return stroker.createStroke(dashedContours(roundedPath(box.adjusted(1, 1, -1, -1), radii)));
    });
    painter.fillPath(stroked, color);
    painter.restore();
}

void RollPainter::paintWave(QPainter &painter, const QSizeF &size, std::uint32_t seed)
{
    const double h = size.height();
    const auto heights = waveTextureHeights(seed, size.width());
    // Written as a negation so that a height that is not a number is turned away as well.
    if (heights.empty() || !(h > 0))
        return;
    // Bars 2 px wide with their round caps as 1 px of extra length: filled, not stroked.
    std::vector<QRectF> bars;
    bars.reserve(heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double x = 4.0 * static_cast<double>(i) + 1;
        // Bars grow both ways from the middle. With h = 40 and a value of 1, half is 16.8 and the
        // bar runs from 2.2 to 37.8, caps included.
        const double half = h * 0.42 * heights[i];
        bars.emplace_back(x - 1, h / 2 - half - 1, 2, 2 * half + 2);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0x1AFFFFFF));
    painter.drawRects(bars.data(), static_cast<int>(bars.size()));
}

void RollPainter::paintGlyph(QPainter &painter, const QRectF &b, const QString &icon, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(b.width(), b.height());
    const QPointF c = b.center();
    // The line grows with the glyph but never gets thinner than 1.2: a side of 18 gives 2, a side
    // of 9 would give 1 and is raised.
    QPen pen(color, std::max(1.2, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Glyphs are laid out in fractions of the shorter side around the centre, so -0.5 to 0.5 spans
    // the square. A name that matches no branch below draws nothing.
    auto P = [&](double x, double y) { return QPointF(c.x() + x * s, c.y() + y * s); };
    if (icon == u"arrow_forward" || icon == u"arrow_back") {
        const double k = icon == u"arrow_forward" ? 1 : -1;
        painter.drawLine(P(-0.35 * k, 0), P(0.35 * k, 0));
        painter.drawLine(P(0.35 * k, 0), P(0.05 * k, -0.3));
        painter.drawLine(P(0.35 * k, 0), P(0.05 * k, 0.3));
    } else if (icon == u"swap") {
        painter.drawLine(P(-0.35, -0.15), P(0.35, -0.15));
        painter.drawLine(P(0.35, -0.15), P(0.15, -0.35));
        painter.drawLine(P(0.35, 0.15), P(-0.35, 0.15));
        painter.drawLine(P(-0.35, 0.15), P(-0.15, 0.35));
    } else if (icon == u"play") {
        QPainterPath tri;
        tri.moveTo(P(-0.25, -0.35));
        tri.lineTo(P(0.35, 0));
        tri.lineTo(P(-0.25, 0.35));
        tri.closeSubpath();
        painter.fillPath(tri, color);
    } else if (icon == u"mic" || icon == u"mic_off") {
        painter.drawRoundedRect(QRectF(P(-0.12, -0.4), P(0.12, 0.1)), 0.12 * s, 0.12 * s);
        // Qt counts arc angles in sixteenths of a degree; from 180 over another 180
        // counter-clockwise is the lower half, the cradle under the microphone.
        painter.drawArc(QRectF(P(-0.25, -0.2), P(0.25, 0.25)), 180 * 16, 180 * 16);
        painter.drawLine(P(0, 0.25), P(0, 0.4));
        if (icon == u"mic_off")
            painter.drawLine(P(-0.38, -0.38), P(0.38, 0.38));
    } else if (icon == u"notes" || icon == u"music_note") {
        painter.setBrush(color);
        painter.drawEllipse(P(-0.2, 0.25), 0.1 * s, 0.08 * s);
        painter.drawLine(P(-0.1, 0.25), P(-0.1, -0.35));
        if (icon == u"notes") {
            painter.drawEllipse(P(0.25, 0.15), 0.1 * s, 0.08 * s);
            painter.drawLine(P(0.35, 0.15), P(0.35, -0.4));
            painter.drawLine(P(-0.1, -0.35), P(0.35, -0.4));
        } else {
            painter.drawLine(P(-0.1, -0.35), P(0.15, -0.2));
        }
    } else if (icon == u"piano") {
        painter.drawRect(QRectF(P(-0.38, -0.3), P(0.38, 0.3)));
        for (double x : {-0.19, 0.0, 0.19})
            painter.drawLine(P(x, -0.3), P(x, 0.3));
    } else if (icon == u"short_text") {
        painter.drawLine(P(-0.35, -0.12), P(0.35, -0.12));
        painter.drawLine(P(-0.35, 0.12), P(0.1, 0.12));
    } else if (icon == u"hourglass") {
        QPainterPath glass;
        // The corners are joined top left, top right, bottom left, bottom right, so the sides
        // cross in the middle and form two triangles.
        glass.moveTo(P(-0.25, -0.38));
        glass.lineTo(P(0.25, -0.38));
        glass.lineTo(P(-0.25, 0.38));
        glass.lineTo(P(0.25, 0.38));
        glass.closeSubpath();
        painter.drawPath(glass);
    } else if (icon == u"error") {
        painter.drawEllipse(c, 0.38 * s, 0.38 * s);
        painter.drawLine(P(0, -0.2), P(0, 0.05));
        // The pen's round cap turns the single point into a dot as wide as the line.
        painter.drawPoint(P(0, 0.2));
    }
    painter.restore();
}

void RollPainter::paintText(QPainter &painter, const RollNode &node)
{
    const int px = std::max(1, static_cast<int>(std::lround(node.style.px)));
    // Size and weight share one number, 13 px at weight 600 giving 13600, which stays unique while
    // weights are below 1000. The same number begins the keys of both text caches.
    const int fontKey = px * 1000 + node.style.weight;
    auto font = m_fonts.find(fontKey);
    if (font == m_fonts.end()) {
        QFont f;
        f.setPixelSize(px);
        f.setWeight(static_cast<QFont::Weight>(node.style.weight));
        font = m_fonts.emplace(fontKey, std::make_pair(f, QFontMetricsF(f))).first;
    }
    painter.setFont(font->second.first);
    const QRectF box(QPointF(0, 0), node.rect.size());
    QString text = node.text;
    if (node.style.elide) {
        // Cut texts are kept across frames.
        const QString elideKey = QString::number(fontKey) + QLatin1Char('|') + QString::number(qRound(box.width()))
                                 + QLatin1Char('|') + node.text;
        // The key holds the width rounded to whole pixels, so boxes of 99.6 and 100.4 share one
        // cut text. The node's text comes last in the key, where a bar inside it cannot be
        // mistaken for a separator.
        text = m_elided.get(elideKey,
                            [&] { return font->second.second.elidedText(node.text, Qt::ElideRight, box.width()); });
    }
    // Laid-out texts are kept across frames (shaping is the costly part of drawing text).
    const QString layoutKey = QString::number(fontKey) + QLatin1Char('|') + text;
    // The key has neither colour nor position, so the shadow copies and the text itself draw from
    // one layout.
    const QStaticText &laid = m_laidOut.get(layoutKey, [&] {
        QStaticText staticText(text);
        // Without this Qt may take text that looks like markup for rich text and lay it out as
        // such.
        staticText.setTextFormat(Qt::PlainText);
        staticText.setPerformanceHint(QStaticText::AggressiveCaching);
        // Prepared with the font the painter has been given, so that the size read below and the
        // drawing rest on the same layout.
        staticText.prepare(QTransform(), font->second.first);
        return staticText;
    });
    const QSizeF size = laid.size();
    double x = 0;
    switch (node.style.align) {
    case RollTextStyle::Align::Left:
        break;
    case RollTextStyle::Align::Right:
        // Goes negative when the text is wider than the box, which then spills over the left edge;
        // centred text spills over both.
        x = box.width() - size.width();
        break;
    case RollTextStyle::Align::Center:
        x = (box.width() - size.width()) / 2;
        break;
    }
    const QPointF at(x, (box.height() - size.height()) / 2);
    if (node.style.shadow || node.style.glow) {
        // Four copies one unit off in each direction form a dark edge and must come before the
        // text, which covers their middle. A shadow takes the stronger value even if glow is set
        // too.
        painter.setPen(QColor(0, 0, 0, node.style.shadow ? 200 : 138));
        for (const QPointF d : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)})
            painter.drawStaticText(at + d, laid);
    }
    painter.setPen(node.style.color);
    painter.drawStaticText(at, laid);
}

void RollPainter::paintArt(QPainter &painter, const RollNode &node)
{
    if (!m_pictures || node.clipId.empty())
        return;
    const QImage source = m_pictures->picture(node.clipId);
    if (source.isNull())
        return;
    const QSize size = node.rect.size().toSize();
    if (size.isEmpty())
        return;
    const std::string cacheName = node.clipId + '@' + std::to_string(size.width()) + 'x'
                                  + std::to_string(size.height());
    auto &entry = m_scaled[cacheName];
    // The picture's cache key changes with its contents, so a clip whose picture was replaced is
    // scaled again under the same name. A new entry has a null image and is filled here too.
    if (entry.cacheKey != source.cacheKey() || entry.image.isNull()) {
        entry.cacheKey = source.cacheKey();
        // Scaled to cover the box, not to fit in it: a 200 x 100 picture for a 50 x 50 box becomes
        // 100 x 50. It is drawn from the top left, and the clip cuts off the rest.
        entry.image = source.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    painter.save();
    painter.setClipPath(keptRoundedPath(QRectF(QPointF(0, 0), node.rect.size()), node.radii), Qt::IntersectClip);
    painter.drawImage(QPointF(0, 0), entry.image);
    painter.restore();
}

void RollPainter::paintNode(QPainter &painter, const RollNode &node, const QRectF &visible, bool top)
{
    // Leaves out the children as well, since opacity is multiplied down the tree: 0.5 inside 0.5
    // paints at 0.25.
    if (node.opacity <= 0)
        return;
    painter.save();
    painter.translate(node.rect.topLeft());
    painter.setOpacity(painter.opacity() * node.opacity);
    const QRectF box(QPointF(0, 0), node.rect.size());
    // Set after the move to the node's origin, so the path is in the node's own units. It holds
    // for everything below, including children, late text and a border in front.
    if (node.clipPath)
        painter.setClipPath(*node.clipPath, Qt::IntersectClip);

    auto drawBorder = [&] {
        if (!node.border.isValid() || node.borderWidth <= 0)
            return;
        // A stroke lies half on each side of its path, so moving the path in by half the width
        // keeps the border inside the box.
        const double inset = node.borderWidth / 2;
        painter.setPen(QPen(node.border, node.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(keptRoundedPath(box.adjusted(inset, inset, -inset, -inset), node.radii));
    };

    switch (node.paint) {
    case RollPaint::Box:
        if (node.fill.isValid())
            painter.fillPath(keptRoundedPath(box, node.radii), node.fill);
        if (!node.borderInFront)
            drawBorder();
        break;
    case RollPaint::Text:
        // Only the background is painted here; the text itself follows after the children and so
        // lies on top of them.
        if (node.fill.isValid())
            painter.fillPath(keptRoundedPath(box, node.radii), node.fill);
        break;
    case RollPaint::Art:
        paintArt(painter, node);
        break;
    case RollPaint::Hatch:
        painter.save();
        painter.setClipRect(box, Qt::IntersectClip);
        paintHatch(painter, box.size());
        painter.restore();
        break;
    case RollPaint::ChosenRing:
        paintChosenRing(painter, box.size(), node.border, node.radii);
        break;
    case RollPaint::DashedOutline:
        paintDashedOutline(painter, box.size(), node.border, node.radii, node.gaps);
        break;
    case RollPaint::Wave:
        paintWave(painter, box.size(), node.seed);
        break;
    case RollPaint::Icon:
        paintGlyph(painter, box, node.icon, node.style.color);
        break;
    case RollPaint::Circle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(node.fill);
        painter.drawEllipse(box);
        // The icon gets the middle 62 percent of the circle, 0.31 to each side of its centre: 31
        // of a width of 50.
        paintGlyph(painter,
                   QRectF(box.center() - QPointF(box.width() * 0.31, box.height() * 0.31),
                          QSizeF(box.width() * 0.62, box.height() * 0.62)),
                   node.icon, node.style.color);
        break;
    }

    if (!node.children.empty()) {
        painter.save();
        if (node.clipChildren)
            painter.setClipPath(keptRoundedPath(box, node.radii), Qt::IntersectClip);
        const QRectF inner = top && visible.isValid() ? visible.translated(-node.rect.topLeft()) : QRectF();
        for (const auto &child : node.children) {
            // Only the root's direct children are tested, because deeper calls get an empty rect.
            // A child is judged by its own rect, so whatever it paints outside that goes with it.
            // Children without width never count as intersecting and are therefore painted
            // regardless.
            if (inner.isValid() && !child.rect.intersects(inner) && child.rect.width() > 0)
                continue;
            paintNode(painter, child, QRectF(), false);
        }
        // Ends the clip for the children before the text and the front border are drawn, so
        // clipChildren does not cut those.
        painter.restore();
    }
    if (node.paint == RollPaint::Text)
        paintText(painter, node);
    if (node.paint == RollPaint::Box && node.borderInFront)
        drawBorder();
    painter.restore();
}
