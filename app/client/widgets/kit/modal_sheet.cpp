/*
 * Shows the caller's content in a panel at the bottom of a dimming scrim and hands back a single
 * answer. `open` builds the sheet on the overlay layer's host, and `placePanel` sizes the panel
 * then and again on a resize or a layout change in the content. `finish`, a dismissal and the
 * destructor all end in `Latch::release`, which keeps the first answer and wakes `answerOf`
 * through a queued signal. The waiter deletes the sheet before it returns the value, so the answer
 * must not point into the content.
 */
#include "widgets/kit/modal_sheet.h"

#include "widgets/kit/overlay_layer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>

/// Shared by the sheet and its waiter, so the waiter learns the answer even when the sheet went
/// without one. The release is queued: the waiter never resumes inside the sheet's own handlers.
struct ModalSheet::Latch
{
    std::any answer;
    bool released = false;
    std::unique_ptr<QObject> signaller = std::make_unique<QObject>();

    void release(std::any value)
    {
        // The first answer wins: the destructor's empty release after a `finish` changes nothing.
        if (released)
            return;
        released = true;
        answer = std::move(value);
        // The signaller is also the context of the queued call, so the call is dropped if the
        // latch's last owner goes first.
        QObject *s = signaller.get();
        QMetaObject::invokeMethod(s, [s] { s->setObjectName(QStringLiteral("released")); }, Qt::QueuedConnection);
    }
};

ModalSheet::ModalSheet(QWidget *content, Options options, QWidget *host)
    : QWidget(host)
    , m_options(std::move(options))
    , m_content(content)
    , m_latch(std::make_shared<Latch>())
{
    setObjectName(m_options.key + QStringLiteral("_scrim"));
    content->installEventFilter(this);
    m_panel = new QWidget(this);
    m_panel->setObjectName(m_options.key);
    m_panel->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps this background off the panel's children; `key` therefore has to be
    // usable as a style sheet id.
    m_panel->setStyleSheet(QStringLiteral("#%1 { background: #1E1E1E; border-top-left-radius: 12px; "
                                          "border-top-right-radius: 12px; }")
                               .arg(m_options.key));
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    auto *handle = new QWidget(m_panel);
    handle->setFixedSize(36, 4);
    handle->setStyleSheet(QStringLiteral("background: #555; border-radius: 2px;"));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    if (m_options.scrolls) {
        m_scroll = new QScrollArea(m_panel);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        m_scroll->setWidget(content);
        m_scroll->viewport()->setAutoFillBackground(false);
        // `setWidget` switches the content's background fill on, so this must come after it for
        // the panel's colour to show through.
        content->setAutoFillBackground(false);
        column->addWidget(m_scroll, 1);
    } else {
        content->setParent(m_panel);
        column->addWidget(content, 1);
    }
}

ModalSheet::~ModalSheet()
{
    m_latch->release({});
}

ModalSheet *ModalSheet::open(QWidget *context, QWidget *content, Options options)
{
    OverlayLayer *layer = context ? nearestOverlayLayer(context) : nullptr;
    if (!layer || !layer->host()) {
        // `content` belongs to this function from the call on, so the caller must not touch it
        // after a null return.
        delete content;
        return nullptr;
    }
    auto *sheet = new ModalSheet(content, std::move(options), layer->host());
    layer->addOverlay(sheet, OverlayLayer::Placement::Fill);
    sheet->placePanel();
    return sheet;
}

void ModalSheet::finish(std::any answer)
{
    if (m_latch->released)
        return;
    m_latch->release(std::move(answer));
    hide();
    deleteLater();
}

bool ModalSheet::answered() const
{
    return m_latch->released;
}

QCoro::Task<std::any> ModalSheet::answerOf(ModalSheet *sheet)
{
    if (!sheet)
        co_return std::any();
    // Sharing the latch keeps the signaller alive if the sheet is deleted during the wait; `alive`
    // is then null and the delete below does nothing.
    std::shared_ptr<Latch> latch = sheet->m_latch;
    QPointer<ModalSheet> alive(sheet);
    if (!latch->released) {
        QObject *signaller = latch->signaller.get();
        co_await qCoro(signaller, &QObject::objectNameChanged);
    }
    // The answer is in; the sheet goes before its caller uses what the sheet's content read.
    delete alive.data();
    std::any answer = latch->answer;
    co_return answer;
}

void ModalSheet::placePanel()
{
    if (!m_panel)
        return;
    // With the default options in a 1000 by 800 window, content 300 high gives a 640 by 316 panel
    // at x 180, y 484; content 900 high is held to 720.
    const int width = std::min(m_options.maxWidth, this->width());
    const int most = static_cast<int>(height() * m_options.maxHeightFraction);
    int panelHeight = 0;
    if (m_options.heightFraction > 0) {
        panelHeight = static_cast<int>(height() * m_options.heightFraction);
    } else {
        m_panel->setFixedWidth(width);
        const int contentHeight = m_content->heightForWidth(width) > 0 ? m_content->heightForWidth(width)
                                                                        : m_content->sizeHint().height();
        // The 16 is what stands above the content: margin 8, handle 4 and spacing 4.
        panelHeight = contentHeight + 16;
    }
    panelHeight = std::min(panelHeight, most);
    m_panel->setFixedSize(width, panelHeight);
    m_panel->move((this->width() - width) / 2, height() - panelHeight);
}

void ModalSheet::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placePanel();
}

bool ModalSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        placePanel();
    return QWidget::eventFilter(watched, event);
}

void ModalSheet::mousePressEvent(QMouseEvent *event)
{
    // `finish` only defers the deletion, so the sheet still exists here and can accept the press,
    // which stops it propagating to the host.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ModalSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 0x80));
}
