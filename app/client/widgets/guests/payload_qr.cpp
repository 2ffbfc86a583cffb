/*
 * Draws a text as a QR code in a fixed-size widget. Setting the text encodes it and keeps the
 * modules; painting just scales those kept modules, so a repaint or a new side does not encode
 * again.
 */
#include "widgets/guests/payload_qr.h"

#include <QPainter>

PayloadQr::PayloadQr(const QString &payload, int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
{
    setFixedSize(side + 2 * kFrame, side + 2 * kFrame);
    setPayload(payload);
}

void PayloadQr::setPayload(const QString &payload)
{
    // The same text is skipped only while modules exist, so a text that failed to encode is tried
    // again.
    if (payload == m_payload && m_modules)
        return;
    m_payload = payload;
    const QByteArray utf8 = payload.toUtf8();
    m_modules = QrModules::encode(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    update();
}

void PayloadQr::setSide(int side)
{
    if (side == m_side)
        return;
    m_side = side;
    setFixedSize(side + 2 * kFrame, side + 2 * kFrame);
    update();
}

void PayloadQr::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), Qt::white);
    if (!m_modules || m_modules->size <= 0)
        return;
    const int area = m_side - 2 * kMargin;
    // Integer division keeps modules whole: side 200 leaves 180, so 33 modules get 5 pixels each,
    // 165 in total, starting at pixel 23 of the 212 wide widget.
    const int module = area / m_modules->size;
    if (module < 1)
        return;
    const int drawn = module * m_modules->size;
    const int left = (width() - drawn) / 2;
    const int top = (height() - drawn) / 2;
    for (int y = 0; y < m_modules->size; ++y)
        for (int x = 0; x < m_modules->size; ++x)
            if (m_modules->at(x, y))
                painter.fillRect(left + x * module, top + y * module, module, module, Qt::black);
}
