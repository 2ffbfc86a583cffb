/*
 * Draws the deck's signs as vector shapes scaled to any box. paintDeckIcon() maps fractions of a
 * centred square to points and draws one icon with them; the helpers add the shapes that need more
 * geometry. DeckIconView holds an optional icon with its colour and paints it through that
 * function.
 */
#include "widgets/mix_deck/deck_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

/// Two arrows chasing each other round a circle.
void syncArrows(QPainter &p, const QRectF &ring, qreal stroke)
{
    const QColor colour = p.pen().color();
    for (const int start : {20, 200}) {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arcs run from 20 to 160 and from 200 to 340 degrees, which leaves two gaps of 40 degrees
        // for the heads.
        p.drawArc(ring, start * 16, 140 * 16);
        // Screen y grows downwards, so the sine is subtracted. For the first arc the end is 160
        // degrees: the tip lies at the left, a little above the centre.
        const qreal end = (start + 140) * std::numbers::pi / 180.0;
        const QPointF tip(ring.center().x() + ring.width() / 2 * std::cos(end),
                          ring.center().y() - ring.height() / 2 * std::sin(end));
        // The head points along the arc's turn (anticlockwise on screen).
        const QPointF along(-std::sin(end), -std::cos(end));
        const QPointF side(std::cos(end), -std::sin(end));
        const qreal head = stroke * 1.8;
        QPolygonF arrow{tip + along * head, tip + side * head, tip - side * head};
        // The head is filled without an outline; restoring gives the next arc its pen back.
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(arrow);
        p.restore();
    }
}

void sparkle(QPainterPath &path, QPointF c, qreal r)
{
    // The curves between the four points bend towards the centre, which makes the sides hollow.
    // With r = 10 the control points lie 1.12 from the centre on both axes.
    const qreal w = r * 0.28;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + w * 0.4, c.y() - w * 0.4, c.x() + r, c.y());
    path.quadTo(c.x() + w * 0.4, c.y() + w * 0.4, c.x(), c.y() + r);
    path.quadTo(c.x() - w * 0.4, c.y() + w * 0.4, c.x() - r, c.y());
    path.quadTo(c.x() - w * 0.4, c.y() - w * 0.4, c.x(), c.y() - r);
    path.closeSubpath();
}

} // namespace

void paintDeckIcon(QPainter &p, const QRectF &box, DeckIcon icon, const QColor &colour)
{
    // The icon keeps its shape in an oblong box: 30 by 20 gives a square of 20, starting 5 from
    // the left.
    const qreal s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The stroke grows with the icon but stays at 1.5 or more: a side of 16 gives about 1.78, a
    // side of 12 the minimum.
    const qreal stroke = std::max(1.5, s / 9);
    const auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Moved in by a full stroke, so that an outline drawn on it stays inside the square.
    const QRectF ring = r.adjusted(stroke, stroke, -stroke, -stroke);
    switch (icon) {
    case DeckIcon::MusicNote: {
        p.drawLine(at(0.62, 0.72), at(0.62, 0.14));
        p.drawLine(at(0.62, 0.14), at(0.86, 0.3));
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(at(0.3, 0.6), at(0.66, 0.88)));
        break;
    }
    case DeckIcon::Sparkles: {
        QPainterPath path;
        sparkle(path, at(0.42, 0.56), s * 0.36);
        sparkle(path, at(0.8, 0.2), s * 0.18);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(path);
        break;
    }
    case DeckIcon::PointingHand: {
        // A fist with the index finger out to the right.
        QPainterPath hand;
        hand.addRoundedRect(QRectF(at(0.1, 0.4), at(0.56, 0.88)), s * 0.1, s * 0.1);
        hand.addRoundedRect(QRectF(at(0.4, 0.4), at(0.94, 0.56)), s * 0.08, s * 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // The finger overlaps the fist. Under the path's default odd-even rule the overlap would
        // be left as a hole, so the shapes are merged first.
        p.drawPath(hand.simplified());
        break;
    }
    case DeckIcon::CloudOff: {
        QPainterPath cloud;
        cloud.addEllipse(QRectF(at(0.1, 0.42), at(0.46, 0.78)));
        cloud.addEllipse(QRectF(at(0.28, 0.22), at(0.72, 0.66)));
        cloud.addEllipse(QRectF(at(0.54, 0.4), at(0.9, 0.78)));
        cloud.addRect(QRectF(at(0.28, 0.6), at(0.72, 0.78)));
        // Merging removes the outlines inside the cloud, which is drawn unfilled.
        p.drawPath(cloud.simplified());
        p.drawLine(at(0.12, 0.12), at(0.88, 0.88));
        break;
    }
    case DeckIcon::Sync:
        // The ring is drawn in further here, because the arrow heads reach beyond it.
        syncArrows(p, ring.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06), stroke);
        break;
    case DeckIcon::SyncProblem: {
        syncArrows(p, ring.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06), stroke);
        p.drawLine(at(0.5, 0.36), at(0.5, 0.56));
        // The round pen cap turns a point into a dot as wide as the stroke.
        p.drawPoint(at(0.5, 0.68));
        break;
    }
    case DeckIcon::Info:
        p.drawEllipse(ring);
        p.drawLine(at(0.5, 0.46), at(0.5, 0.72));
        p.drawPoint(at(0.5, 0.3));
        break;
    case DeckIcon::Warning: {
        p.drawPolygon(QPolygonF{at(0.5, 0.1), at(0.92, 0.86), at(0.08, 0.86)});
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.73));
        break;
    }
    case DeckIcon::SpeakerOff: {
        p.setBrush(colour);
        p.drawPolygon(QPolygonF{at(0.1, 0.38), at(0.26, 0.38), at(0.48, 0.18), at(0.48, 0.82), at(0.26, 0.62),
                                at(0.1, 0.62)});
        p.drawLine(at(0.62, 0.36), at(0.9, 0.64));
        p.drawLine(at(0.9, 0.36), at(0.62, 0.64));
        break;
    }
    case DeckIcon::StopCircle:
        p.drawEllipse(ring);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRect(QRectF(at(0.36, 0.36), at(0.64, 0.64)));
        break;
    case DeckIcon::Hourglass: {
        p.drawLine(at(0.22, 0.1), at(0.78, 0.1));
        p.drawLine(at(0.22, 0.9), at(0.78, 0.9));
        // Both sides pass through the centre and so form the neck; the filled triangle is the sand
        // below it.
        p.drawPolyline(QPolygonF{at(0.28, 0.1), at(0.28, 0.24), at(0.5, 0.5), at(0.28, 0.76), at(0.28, 0.9)});
        p.drawPolyline(QPolygonF{at(0.72, 0.1), at(0.72, 0.24), at(0.5, 0.5), at(0.72, 0.76), at(0.72, 0.9)});
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(QPolygonF{at(0.5, 0.62), at(0.68, 0.84), at(0.32, 0.84)});
        break;
    }
    }
    p.restore();
}

DeckIconView::DeckIconView(int size, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(size, size);
}

void DeckIconView::setIcon(std::optional<DeckIcon> icon, const QColor &colour)
{
    // An unchanged icon asks for no repaint, so callers may set it on every refresh.
    if (icon == m_icon && colour == m_colour)
        return;
    m_icon = icon;
    m_colour = colour;
    update();
}

void DeckIconView::paintEvent(QPaintEvent *)
{
    if (!m_icon)
        return;
    QPainter painter(this);
    paintDeckIcon(painter, QRectF(rect()), *m_icon, m_colour);
}
