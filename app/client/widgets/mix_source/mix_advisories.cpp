/*
 * Paints an hourglass marker and keeps amber warning rows in step with the mix stores. A shared
 * base row holds the icon and the text, and hides itself whenever its optional text is absent. The
 * two notices differ in which store they listen to and which advisory they pull; both read once at
 * construction, then again on each change signal. Without a store they stay as the base leaves
 * them, hidden.
 */
#include "widgets/mix_source/mix_advisories.h"

#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/plain_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
const QString kAmber = QStringLiteral("#FFC107");
} // namespace

PoolRebuildMarker::PoolRebuildMarker(int iconSize, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Updating the mix source"));
    setFixedSize(iconSize, iconSize);
}

void PoolRebuildMarker::paintEvent(QPaintEvent *)
{
    // An hourglass: two triangles meeting in the middle, between two bars.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor amber(kAmber);
    const double w = width();
    const double h = height();
    // A tenth of the height, but at least one pixel: a 13-pixel marker gets bars of 1.3, an
    // 8-pixel one gets 1.0 instead of 0.8.
    const double bar = std::max(1.0, h / 10);
    painter.fillRect(QRectF(w * 0.15, 0, w * 0.7, bar), amber);
    painter.fillRect(QRectF(w * 0.15, h - bar, w * 0.7, bar), amber);
    QPainterPath sand;
    sand.moveTo(w * 0.22, bar);
    sand.lineTo(w * 0.78, bar);
    sand.lineTo(w * 0.5, h / 2);
    sand.closeSubpath();
    sand.moveTo(w * 0.5, h / 2);
    sand.lineTo(w * 0.78, h - bar);
    sand.lineTo(w * 0.22, h - bar);
    sand.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(amber);
    painter.drawPath(sand);
}

AdvisoryLine::AdvisoryLine(const QString &key, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(6);
    QLabel *icon = makePlainLabel(QStringLiteral("⚠"), this);
    icon->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(kAmber));
    row->addWidget(icon, 0, Qt::AlignTop);
    m_text = makePlainLabel(QString(), this);
    m_text->setObjectName(key);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: %1; font-size: 11pt;").arg(kAmber));
    row->addWidget(m_text, 1);
    // Starts hidden, so a notice without a store never shows a lone icon.
    setText(std::nullopt);
}

void AdvisoryLine::setText(const std::optional<QString> &text)
{
    m_text->setText(text.value_or(QString()));
    // Only nullopt hides the row; a present but empty string would still show the icon.
    setVisible(text.has_value());
}

QString AdvisoryLine::text() const
{
    // isHidden() looks at this row's own flag, so the text is still reported while a parent is off
    // screen, where isVisible() would say false.
    return isHidden() ? QString() : m_text->text();
}

OverlayLossNotice::OverlayLossNotice(MixStore *mixStore, QWidget *parent)
    : AdvisoryLine(QStringLiteral("overlay-loss-advisory"), parent)
    , m_store(mixStore)
{
    if (!mixStore)
        return;
    const auto refresh = [this] {
        // The guarded pointer turns null if the store dies first; the row then keeps its last
        // text.
        if (m_store)
            setText(m_store->overlayLossAdvisory());
    };
    connect(mixStore, &MixStore::changed, this, refresh);
    refresh();
}

MixQualitySupplyNotice::MixQualitySupplyNotice(MixStatusStore *status, QWidget *parent)
    : AdvisoryLine(QStringLiteral("mix-quality-supply-advisory"), parent)
    , m_store(status)
{
    if (!status)
        return;
    const auto refresh = [this] {
        if (m_store)
            setText(m_store->poolAdvisory());
    };
    connect(status, &MixStatusStore::changed, this, refresh);
    refresh();
}
