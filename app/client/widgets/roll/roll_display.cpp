#include "widgets/roll/roll_display.h"

#include "roll/wave_texture_pattern.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>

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
    return node->rect.translated(origin);
}

QPainterPath roundedPath(const QRectF &r, const CornerRadii &radii)
{
    QPainterPath path;
    auto clampR = [&](double v) { return std::max(0.0, std::min({v, r.width() / 2, r.height() / 2})); };
    const double tl = clampR(radii.topLeft), tr = clampR(radii.topRight), bl = clampR(radii.bottomLeft),
                 br = clampR(radii.bottomRight);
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

std::vector<std::pair<double, double>> dashRanges(double contourLength)
{
    std::vector<std::pair<double, double>> dashes;
    for (double d = 0; d < contourLength; d += 10)
        dashes.emplace_back(d, std::min(d + 6, contourLength));
    return dashes;
}

std::vector<double> hatchStarts(double w, double h)
{
    std::vector<double> starts;
    for (double a = -h; a < w; a += 7)
        starts.push_back(a);
    return starts;
}

void RollPainter::setPictures(const RollPictureSource *pictures)
{
    if (pictures != m_pictures)
        m_scaled.clear();
    m_pictures = pictures;
}

void RollPainter::paint(QPainter &painter, const RollNode &node, const QRectF &visible)
{
    paintNode(painter, node, visible, true);
}

void RollPainter::paintHatch(QPainter &painter, const QSizeF &size)
{
    const double w = size.width();
    const double h = size.height();
    if (w <= 0 || h <= 0)
        return;
    QPen pen(QColor(255, 255, 255, 64), 1.5);
    painter.setPen(pen);
    for (double a : hatchStarts(w, h))
        painter.drawLine(QPointF(a, h), QPointF(a + h, 0));
}

void RollPainter::paintChosenRing(QPainter &painter, const QSizeF &size, const QColor &color, const CornerRadii &radii)
{
    if (size.width() <= 10 || size.height() <= 10)
        return;
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedPath(QRectF(QPointF(0, 0), size).adjusted(5, 5, -5, -5), radii));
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
        painter.setClipPath(keep.subtracted(cut), Qt::IntersectClip);
    }
    const QPainterPath outline = roundedPath(QRectF(QPointF(0, 0), size).adjusted(1, 1, -1, -1), radii);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    const double length = outline.length();
    for (const auto &[from, to] : dashRanges(length)) {
        const double t0 = outline.percentAtLength(from);
        const double t1 = outline.percentAtLength(to);
        QPainterPath dash;
        dash.moveTo(outline.pointAtPercent(t0));
        constexpr int kSteps = 4;
        for (int i = 1; i <= kSteps; ++i)
            dash.lineTo(outline.pointAtPercent(t0 + (t1 - t0) * i / kSteps));
        painter.drawPath(dash);
    }
    painter.restore();
}

void RollPainter::paintWave(QPainter &painter, const QSizeF &size, std::uint32_t seed)
{
    const double h = size.height();
    const auto heights = waveTextureHeights(seed, size.width());
    if (heights.empty() || !(h > 0))
        return;
    std::vector<QLineF> lines;
    lines.reserve(heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const double x = 4.0 * static_cast<double>(i) + 1;
        const double half = h * 0.42 * heights[i];
        lines.emplace_back(x, h / 2 - half, x, h / 2 + half);
    }
    painter.setPen(QPen(QColor::fromRgba(0x1AFFFFFF), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

void RollPainter::paintGlyph(QPainter &painter, const QRectF &b, const QString &icon, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(b.width(), b.height());
    const QPointF c = b.center();
    QPen pen(color, std::max(1.2, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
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
        glass.moveTo(P(-0.25, -0.38));
        glass.lineTo(P(0.25, -0.38));
        glass.lineTo(P(-0.25, 0.38));
        glass.lineTo(P(0.25, 0.38));
        glass.closeSubpath();
        painter.drawPath(glass);
    } else if (icon == u"error") {
        painter.drawEllipse(c, 0.38 * s, 0.38 * s);
        painter.drawLine(P(0, -0.2), P(0, 0.05));
        painter.drawPoint(P(0, 0.2));
    }
    painter.restore();
}

void RollPainter::paintText(QPainter &painter, const RollNode &node)
{
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(node.style.px))));
    font.setWeight(static_cast<QFont::Weight>(node.style.weight));
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QRectF box(QPointF(0, 0), node.rect.size());
    const QString text = node.style.elide ? metrics.elidedText(node.text, Qt::ElideRight, box.width()) : node.text;
    Qt::Alignment align = Qt::AlignVCenter;
    switch (node.style.align) {
    case RollTextStyle::Align::Left:
        align |= Qt::AlignLeft;
        break;
    case RollTextStyle::Align::Right:
        align |= Qt::AlignRight;
        break;
    case RollTextStyle::Align::Center:
        align |= Qt::AlignHCenter;
        break;
    }
    const int flags = static_cast<int>(align) | Qt::TextSingleLine | Qt::TextDontClip;
    if (node.style.shadow || node.style.glow) {
        painter.setPen(QColor(0, 0, 0, node.style.shadow ? 200 : 138));
        for (const QPointF d : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)})
            painter.drawText(box.translated(d), flags, text);
    }
    painter.setPen(node.style.color);
    painter.drawText(box, flags, text);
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
    if (entry.cacheKey != source.cacheKey() || entry.image.isNull()) {
        entry.cacheKey = source.cacheKey();
        entry.image = source.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    painter.save();
    painter.setClipPath(roundedPath(QRectF(QPointF(0, 0), node.rect.size()), node.radii), Qt::IntersectClip);
    painter.drawImage(QPointF(0, 0), entry.image);
    painter.restore();
}

void RollPainter::paintNode(QPainter &painter, const RollNode &node, const QRectF &visible, bool top)
{
    if (node.opacity <= 0)
        return;
    painter.save();
    painter.translate(node.rect.topLeft());
    painter.setOpacity(painter.opacity() * node.opacity);
    const QRectF box(QPointF(0, 0), node.rect.size());
    if (node.clipPath)
        painter.setClipPath(*node.clipPath, Qt::IntersectClip);

    auto drawBorder = [&] {
        if (!node.border.isValid() || node.borderWidth <= 0)
            return;
        const double inset = node.borderWidth / 2;
        painter.setPen(QPen(node.border, node.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedPath(box.adjusted(inset, inset, -inset, -inset), node.radii));
    };

    switch (node.paint) {
    case RollPaint::Box:
        if (node.fill.isValid())
            painter.fillPath(roundedPath(box, node.radii), node.fill);
        if (!node.borderInFront)
            drawBorder();
        break;
    case RollPaint::Text:
        if (node.fill.isValid())
            painter.fillPath(roundedPath(box, node.radii), node.fill);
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
        paintGlyph(painter,
                   QRectF(box.center() - QPointF(box.width() * 0.31, box.height() * 0.31),
                          QSizeF(box.width() * 0.62, box.height() * 0.62)),
                   node.icon, node.style.color);
        break;
    }

    if (!node.children.empty()) {
        painter.save();
        if (node.clipChildren)
            painter.setClipPath(roundedPath(box, node.radii), Qt::IntersectClip);
        const QRectF inner = top && visible.isValid() ? visible.translated(-node.rect.topLeft()) : QRectF();
        for (const auto &child : node.children) {
            if (inner.isValid() && !child.rect.intersects(inner) && child.rect.width() > 0)
                continue;
            paintNode(painter, child, QRectF(), false);
        }
        painter.restore();
    }
    if (node.paint == RollPaint::Text)
        paintText(painter, node);
    if (node.paint == RollPaint::Box && node.borderInFront)
        drawBorder();
    painter.restore();
}
