/*
 * Draws one navigation item, works out its size and runs the fade behind its icon. setSelected
 * stores where the fade begins and when, pillFraction derives the current value from the clock,
 * and paintEvent reads it afresh at each paint, so the timer only asks for repaints. labelFont
 * feeds both sizeHint and paintEvent, so what is measured matches what is drawn.
 */
#include "widgets/shell/nav_item.h"

#include "kit/clock.h"
#include "widgets/shell/shell_nav.h"
#include "widgets/style/palette.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double kIconSize = 24;
constexpr double kPillWidth = 56;
constexpr double kPillHeight = 32;
constexpr double kLabelGap = 4;

// The glyphs are laid out on a 24 by 24 grid that the scale maps onto the box. The save and
// restore pair keeps that transform, pen and brush from leaking into the caller's label drawing.
void drawIcon(QPainter &p, NavIcon icon, const QRectF &box, const QColor &color)
{
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 24, box.height() / 24);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QPainterPath path;
    // x and y are the centre of the note head; the stem rises 12 units from there.
    const auto note = [&](double x, double y) {
        path.addEllipse(QRectF(x - 3, y - 2.5, 6, 5));
        path.addRect(QRectF(x + 1.5, y - 12, 1.6, 12));
        path.addRect(QRectF(x + 1.5, y - 12, 5, 1.8));
    };
    switch (icon) {
    case NavIcon::Home:
        path.moveTo(12, 3);
        path.lineTo(22, 12);
        path.lineTo(19, 12);
        path.lineTo(19, 20);
        path.lineTo(14, 20);
        path.lineTo(14, 14);
        path.lineTo(10, 14);
        path.lineTo(10, 20);
        path.lineTo(5, 20);
        path.lineTo(5, 12);
        path.lineTo(2, 12);
        path.closeSubpath();
        break;
    case NavIcon::MusicNote:
        path.addEllipse(QRectF(6, 14, 8, 7));
        path.addRect(QRectF(12, 3, 2, 15));
        path.addRect(QRectF(12, 3, 6, 3));
        break;
    case NavIcon::LibraryMusic:
        path.addRect(QRectF(2, 6, 2, 16));
        path.addRect(QRectF(2, 20, 16, 2));
        path.addRoundedRect(QRectF(6, 2, 16, 16), 2, 2);
        // Odd-even filling cuts the inner rectangle out of the outer one, leaving a frame 2 units
        // wide. A point inside both rectangles and one note shape counts three, so it is painted
        // again.
        path.setFillRule(Qt::OddEvenFill);
        path.addRoundedRect(QRectF(8, 4, 12, 12), 1, 1);
        note(13, 14);
        break;
    case NavIcon::QueueMusic:
        path.addRect(QRectF(2, 5, 13, 2));
        path.addRect(QRectF(2, 10, 13, 2));
        path.addRect(QRectF(2, 15, 8, 2));
        note(17, 19);
        break;
    }
    p.drawPath(path);
    p.restore();
}

} // namespace

// The match is exact and case-sensitive, and any other label gets the music note. Changing a tab's
// label text therefore changes its icon unless the literals here follow.
NavIcon navIconFor(const QString &label)
{
    if (label == QLatin1String("Home"))
        return NavIcon::Home;
    if (label == QLatin1String("Library"))
        return NavIcon::LibraryMusic;
    if (label == QLatin1String("Requests"))
        return NavIcon::QueueMusic;
    return NavIcon::MusicNote;
}

NavItemButton::NavItemButton(const QString &label, Kind kind, Clock &clock, QWidget *parent)
    : QAbstractButton(parent)
    , m_label(label)
    , m_kind(kind)
    , m_clock(clock)
    , m_frames(clock.createTimer())
{
    setText(label);
    // Assistive technologies see one button per item, marked checked when it is the selected one.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The fade repaints at frame pace on the injected clock and stops once it reached its end.
    connect(m_frames.get(), &Timer::timeout, this, [this] {
        // The repaint is requested before the end check, so the tick that stops the timer still
        // gets the final state painted.
        update();
        if (m_clock.nowMs() - m_fadeStartMs >= kPillFadeMs)
            m_frames->stop();
    });
}

NavItemButton::~NavItemButton() = default;

void NavItemButton::setSelected(bool selected, bool animate)
{
    // Runs before the early return, so the checked state is brought in line even when the
    // selection is unchanged.
    setChecked(selected);
    if (selected == m_selected)
        return;
    // Must be read before the start time and m_selected are overwritten, as pillFraction depends
    // on both. A pill at 0.4 when deselected fades back from 0.4; without animation the start
    // equals the end value, so nothing moves.
    m_fadeFrom = animate ? pillFraction() : (selected ? 1.0 : 0.0);
    m_fadeStartMs = m_clock.nowMs();
    m_selected = selected;
    if (animate && m_kind == Kind::RailSlot)
        m_frames->start(std::chrono::milliseconds(16));
    // Selection changes the label's weight, and a shifting tab's point size, so the size hint
    // changes too.
    updateGeometry();
    update();
}

double NavItemButton::pillFraction() const
{
    // The leading colons reach the free function, which this member's name would otherwise hide.
    return ::pillFraction(m_fadeFrom, m_selected, static_cast<double>(m_clock.nowMs() - m_fadeStartMs));
}

bool NavItemButton::labelShown() const
{
    return m_kind != Kind::ShiftingTab || m_selected;
}

double NavItemButton::labelPointSize() const
{
    return (m_kind == Kind::ShiftingTab && m_selected ? 14 : 12) * m_textScale;
}

void NavItemButton::setTextScale(double scale)
{
    // A NaN, infinite, zero or negative scale falls back to 1, because a font's point size must be
    // positive.
    m_textScale = std::isfinite(scale) && scale > 0 ? scale : 1;
    updateGeometry();
    update();
}

QFont NavItemButton::labelFont() const
{
    QFont f = font();
    f.setPointSizeF(labelPointSize());
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    return f;
}

bool NavItemButton::hitButton(const QPoint &pos) const
{
    if (m_kind != Kind::RailSlot)
        return rect().contains(pos);
    QPainterPath area;
    area.addRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 16, 16);
    return area.contains(QPointF(pos));
}

QSize NavItemButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    // The 8 here and the 4 in the height are the margins paintEvent takes off again. A label 70
    // wide gives 78; one 40 wide gives 64, from the pill.
    const double width = std::max(kPillWidth, metrics.horizontalAdvance(m_label)) + 8;
    // The label's line is counted even while a shifting tab hides it.
    const double height = (m_kind == Kind::RailSlot ? kPillHeight : kIconSize) + kLabelGap + metrics.height() + 4;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void NavItemButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(4, 2, -4, -2);
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const double labelHeight = labelShown() ? kLabelGap + metrics.height() : 0;
    const double pillHeight = m_kind == Kind::RailSlot ? kPillHeight : kIconSize;
    // Centres icon and label as one block: an area 60 high with a 32 pill and 20 of label starts 4
    // down. When space is short the block stays at the top edge instead of moving above it.
    const double top = area.top() + std::max(0.0, (area.height() - pillHeight - labelHeight) / 2);
    const QRectF pill(area.center().x() - kPillWidth / 2, top, kPillWidth, pillHeight);
    // Only the rail's slots sit on a pill; the bar's items show their selection by colour.
    const double fraction = m_kind == Kind::RailSlot ? pillFraction() : 0;
    if (fraction > 0) {
        QColor fill = Palette::accent;
        fill.setAlphaF(0.18 * fraction);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(pill, kPillHeight / 2, kPillHeight / 2);
    }
    // The colour switches at once with the selection; only the pill fades.
    const QColor color = m_selected ? Palette::accentText : Palette::muted;
    drawIcon(p, navIconFor(m_label),
             QRectF(pill.center().x() - kIconSize / 2, pill.center().y() - kIconSize / 2, kIconSize, kIconSize), color);
    if (labelShown()) {
        p.setFont(font);
        p.setPen(color);
        const QRectF line(area.left(), pill.bottom() + kLabelGap, area.width(), metrics.height());
        // A narrow item ends its label in an ellipsis rather than cutting it off at both sides.
        const QString shown = metrics.elidedText(m_label, Qt::ElideRight, line.width());
        p.drawText(line, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
    }
}
