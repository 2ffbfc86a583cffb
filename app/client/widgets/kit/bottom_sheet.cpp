#include "widgets/kit/bottom_sheet.h"

#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/overlay_layer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {
constexpr int kMaxWidth = 640;
// The strip at the top of the panel that holds the handle and takes drags.
constexpr int kHandleRowHeight = 24;
} // namespace

BottomSheet::BottomSheet(QWidget *host, const QString &key)
    : QWidget(host)
    , m_answer(std::make_shared<OneShot<std::optional<int>>>())
{
    setObjectName(key + QStringLiteral("_scrim"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#%1_scrim { background: rgba(0, 0, 0, 96); }").arg(key));
    m_panel = new QWidget(this);
    m_panel->setObjectName(key);
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QStringLiteral("#%1 { background: #1E1E1E; border-top-left-radius: 12px; "
                                          "border-top-right-radius: 12px; }")
                               .arg(key));
    // White by the palette, not by a style rule, so a line that sets its own colour (grey, failure) keeps it.
    QPalette white = m_panel->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_panel->setPalette(white);
    auto *outer = new QVBoxLayout(m_panel);
    outer->setContentsMargins(0, 8, 0, 0);
    addDragHandle(outer, m_panel, key + QStringLiteral("-handle"));
    m_panel->installEventFilter(this);
    // Content taller than the sheet may be scrolls.
    auto *scroll = new QScrollArea(m_panel);
    scroll->setObjectName(key + QStringLiteral("_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the sheet's controls, which scroll into view as they take the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *content = new QWidget(scroll);
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(20, 12, 20, 20);
    m_body->setSpacing(10);
    m_body->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

BottomSheet::~BottomSheet()
{
    // A sheet taken away with its window answers none; the flow resumes after this is gone.
    if (!m_answer->isSettled()) {
        QTimer::singleShot(0, [shot = m_answer] { shot->settle(std::nullopt); });
    }
}

QWidget *BottomSheet::content() const
{
    return m_body->parentWidget();
}

void BottomSheet::setHeightShare(std::optional<double> fixed, double most)
{
    m_fixedShare = fixed;
    m_mostShare = most;
    placePanel();
}

void BottomSheet::present()
{
    show();
    raise();
    placePanel();
    // Once every line is shown and polished its height is final.
    QTimer::singleShot(0, this, &BottomSheet::placePanel);
    QPointer<BottomSheet> self(this);
    KeyboardKeeper::instance().holdWhileShown(m_panel, [self] {
        if (self)
            self->finish(std::nullopt);
    });
}

void BottomSheet::finish(std::optional<int> answer)
{
    if (m_answer->isSettled())
        return;
    hide();
    deleteLater();
    m_answer->settle(answer);
}

bool BottomSheet::answered() const
{
    return m_answer->isSettled();
}

QCoro::Task<std::optional<int>> BottomSheet::ask()
{
    present();
    return answer();
}

QCoro::Task<std::optional<int>> BottomSheet::answer()
{
    const auto shot = m_answer;
    const std::optional<int> value = co_await *shot;
    co_return value;
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint()))
        finish(std::nullopt);
    event->accept();
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_panel)
        return QWidget::eventFilter(watched, event);
    // Dragged by its top strip (the handle's row): down far enough, the sheet goes away.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && mouse->position().y() < kHandleRowHeight) {
            m_dragFrom = mouse->globalPosition().toPoint().y();
            m_panelTop = m_panel->y();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragFrom) {
            const int down = std::max(0,
                                      static_cast<QMouseEvent *>(event)->globalPosition().toPoint().y() - *m_dragFrom);
            m_panel->move(m_panel->x(), m_panelTop + down);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (const std::optional<int> from = std::exchange(m_dragFrom, std::nullopt)) {
            const int down = static_cast<QMouseEvent *>(event)->globalPosition().toPoint().y() - *from;
            if (down > m_panel->height() / 3)
                finish(std::nullopt);
            else
                placePanel();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePanel();
}

namespace {

/// The height a layout's items want at `width`, hidden or not yet shown alike.
int wantedHeight(const QLayout *layout, int width)
{
    const QMargins margins = layout->contentsMargins();
    const int inner = width - margins.left() - margins.right();
    int total = margins.top() + margins.bottom();
    int shown = 0;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        int height = 0;
        if (QWidget *widget = item->widget())
            height = widget->hasHeightForWidth() ? widget->heightForWidth(inner) : widget->sizeHint().height();
        else if (const QLayout *inside = item->layout())
            height = wantedHeight(inside, inner);
        else
            continue;
        total += height;
        ++shown;
    }
    const auto *box = qobject_cast<const QBoxLayout *>(layout);
    const int spacing = box ? box->spacing() : 0;
    return total + std::max(0, shown - 1) * std::max(0, spacing);
}

} // namespace

void BottomSheet::placePanel()
{
    const int width = std::min(kMaxWidth, this->width());
    // Items not shown yet count as empty in Qt's own measure, so take the larger of the two.
    QWidget *content = m_body->parentWidget();
    m_body->invalidate();
    const int laidOut = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // The handle row and the outer margin above the content.
    const int wanted = m_fixedShare ? static_cast<int>(this->height() * *m_fixedShare)
                                    : std::max(std::max(wantedHeight(m_body, width), laidOut) + 24, 120);
    const int height = std::min(wanted, static_cast<int>(this->height() * m_mostShare));
    m_panel->setGeometry((this->width() - width) / 2, this->height() - height, width, height);
}

void addDragHandle(QVBoxLayout *to, QWidget *parent, const QString &key)
{
    auto *handle = new QWidget(parent);
    handle->setObjectName(key);
    handle->setFixedSize(36, 4);
    handle->setStyleSheet(QStringLiteral("background: #555; border-radius: 2px;"));
    to->addWidget(handle, 0, Qt::AlignHCenter);
}

BottomSheet *openBottomSheet(QWidget *context, const QString &key)
{
    OverlayLayer *layer = context ? nearestOverlayLayer(context) : nullptr;
    if (!layer)
        return nullptr;
    auto *sheet = new BottomSheet(layer->host(), key);
    sheet->hide();
    layer->addOverlay(sheet, OverlayLayer::Placement::Fill);
    return sheet;
}

BottomSheet *presentInBottomSheet(QWidget *context, QWidget *body, const QString &key)
{
    BottomSheet *sheet = openBottomSheet(context, key);
    if (!sheet) {
        delete body;
        return nullptr;
    }
    sheet->body()->setContentsMargins(0, 0, 0, 0);
    sheet->body()->addWidget(body);
    // A layout shows a widget added under a shown parent only on a later turn of the event loop.
    body->show();
    sheet->present();
    return sheet;
}
