/*
 * Draws a ring with a brighter arc that steps round it. A timer moves the angle and asks for a
 * repaint; the show and hide events start and stop that timer, so a hidden spinner causes no
 * wake-ups.
 */
#include "widgets/kit/busy_spinner.h"

#include "widgets/style/palette.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kStepDegrees = 30;
constexpr int kStepMilliseconds = 80;

} // namespace

BusySpinner::BusySpinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(kStepMilliseconds);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Qt counts angles anticlockwise, so stepping down turns the arc clockwise. Adding 360
        // first keeps the value from going negative: 0 becomes 330.
        m_angle = (m_angle + 360 - kStepDegrees) % 360;
        update();
        emit turned();
    });
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(2.0, width() / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(Palette::raised, pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(Palette::accentText, pen, Qt::SolidLine, Qt::RoundCap));
    // `drawArc` takes sixteenths of a degree.
    painter.drawArc(ring, m_angle * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}
