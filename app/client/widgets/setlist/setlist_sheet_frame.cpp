/*
 * Places a content widget in a panel at the bottom of its host and dims the rest. open() finds the
 * host and builds the frame, which shows itself at once. Event filters on the host and the content
 * lead back to place(), so the panel follows both sizes. A press outside the panel and close() end
 * the same way, with closed() emitted once.
 */
#include "widgets/setlist/setlist_sheet_frame.h"

#include "widgets/kit/overlay_layer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

// The layout reparents `content` to the panel, so it is deleted with the frame.
SetlistSheetFrame::SetlistSheetFrame(QWidget *content, const QString &key, QWidget *host)
    : QWidget(host)
    , m_content(content)
{
    setObjectName(key);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("setlist-sheet-panel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("#setlist-sheet-panel { background: #1E1E1E; border-top-left-radius: 16px; "
                                          "border-top-right-radius: 16px; }"));
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(20, 10, 20, 16);
    auto *handle = new QWidget(m_panel);
    handle->setFixedSize(36, 4);
    handle->setStyleSheet(QStringLiteral("background: #555; border-radius: 2px;"));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addWidget(content);
    host->installEventFilter(this);
    content->installEventFilter(this);
    place();
    raise();
    show();
}

SetlistSheetFrame *SetlistSheetFrame::open(QWidget *context, QWidget *content, const QString &key)
{
    OverlayLayer *layer = nearestOverlayLayer(context);
    if (!layer || !layer->host()) {
        // The caller has handed `content` over, so it is deleted here when no frame can own it.
        delete content;
        return nullptr;
    }
    return new SetlistSheetFrame(content, key, layer->host());
}

void SetlistSheetFrame::close()
{
    if (m_closing)
        return;
    // Set before closed() is emitted, so a slot that calls close() again returns early.
    m_closing = true;
    hide();
    emit closed();
    deleteLater();
}

void SetlistSheetFrame::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    setGeometry(host->rect());
    const int width = std::min(kMaxWidth, host->width());
    const int wanted = m_panel->heightForWidth(width) > 0 ? m_panel->heightForWidth(width) : m_panel->sizeHint().height();
    const int height = std::min(wanted, host->height());
    // In a 1000 by 700 host, a panel wanting 300 gets x 180, y 400, width 640.
    m_panel->setGeometry((host->width() - width) / 2, host->height() - height, width, height);
}

bool SetlistSheetFrame::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == parentWidget() && event->type() == QEvent::Resize)
        || (watched == m_content && event->type() == QEvent::LayoutRequest))
        place();
    return QWidget::eventFilter(watched, event);
}

void SetlistSheetFrame::mousePressEvent(QMouseEvent *event)
{
    // Accepted everywhere, so presses don't reach the host underneath.
    event->accept();
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
}

void SetlistSheetFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}
