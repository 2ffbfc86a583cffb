/*
 * Holds the size rules screens share: device class by window size, text scale, and how wide
 * readable content may grow. The padding functions are plain arithmetic with fallbacks for values
 * that are not finite, and `ReadableWidth` applies `readableEndPadding` to a real child on each
 * resize.
 */
#include "widgets/style/layout.h"

#include <QApplication>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kEdge = 16;
} // namespace

bool Breakpoints::isTablet(QSizeF size)
{
    return std::min(size.width(), size.height()) >= 600;
}

bool Breakpoints::inspectorOffersEditVerbs(QSizeF size)
{
    // 1000 × 700 passes as a tablet, 1000 × 500 does not, and 1280 passes at any height.
    return size.width() >= 1280 || (isTablet(size) && size.width() >= 960);
}

double layoutTextScale(double platformTextScale)
{
    return std::isfinite(platformTextScale) ? std::max(1.0, platformTextScale) : 1.0;
}

double platformTextScale()
{
    // `pointSizeF` is -1 for a font sized in pixels; that case counts as unscaled.
    const double points = QApplication::font().pointSizeF();
    return points > 0 ? points / 10.0 : 1.0;
}

QMarginsF readablePadding(double availableWidth, double contentWidth)
{
    const QMarginsF even(kEdge, kEdge, kEdge, kEdge);
    if (!std::isfinite(availableWidth) || !std::isfinite(contentWidth))
        return even;
    // For 640 in 1000 the spare is 1000 - 32 - 640 = 328, so each side gets 16 + 164 = 180.
    const double spare = availableWidth - 2 * kEdge - contentWidth;
    if (spare <= 0)
        return even;
    return QMarginsF(kEdge + spare / 2, kEdge, kEdge + spare / 2, kEdge);
}

double readableEndPadding(double availableWidth)
{
    if (!std::isfinite(availableWidth))
        return 0;
    return std::max(0.0, availableWidth - kReadableMaxWidth);
}

ReadableWidth::ReadableWidth(QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
{
    if (child)
        child->setParent(this);
}

QSize ReadableWidth::sizeHint() const
{
    if (!m_child)
        return {};
    QSize hint = m_child->sizeHint();
    hint.setWidth(std::min(hint.width(), static_cast<int>(kReadableMaxWidth)));
    return hint;
}

QSize ReadableWidth::minimumSizeHint() const
{
    return m_child ? m_child->minimumSizeHint() : QSize();
}

void ReadableWidth::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_child)
        return;
    // At 1000 wide the padding is 360 and the child gets 640; right to left it starts at x = 360,
    // the start edge there.
    const int width = event->size().width() - static_cast<int>(readableEndPadding(event->size().width()));
    const int x = layoutDirection() == Qt::RightToLeft ? event->size().width() - width : 0;
    m_child->setGeometry(x, 0, width, event->size().height());
}
