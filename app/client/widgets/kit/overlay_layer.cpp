/*
 * Floats widgets over a host: added overlays, a queue of timed message bars at the bottom and a
 * banner at the top. A resize or layout request of the host, seen through an event filter, runs
 * relayout, and place computes the geometry from the host's rectangle. Message bars wait in
 * m_queue until showNext builds one, connects its callbacks and starts its timer. hideCurrent,
 * reached from that timer, an action or a caller, retires the bar and calls showNext again. The
 * banner has neither queue nor timer.
 */
#include "widgets/kit/overlay_layer.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "widgets/kit/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {
constexpr int kBarMargin = 16;
constexpr int kBarMaxWidth = 640;
} // namespace

MessageBar::MessageBar(const MessageBarSpec &spec, QWidget *parent)
    : QFrame(parent)
    , m_text(spec.text)
{
    setObjectName(spec.key);
    // A child widget does not paint its palette's Window colour by itself; without this the
    // content below would show through the bar.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, spec.background);
    palette.setColor(QPalette::WindowText, spec.textColor);
    palette.setColor(QPalette::ButtonText, spec.textColor);
    setPalette(palette);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    QLabel *label = makePlainLabel(spec.text, this);
    label->setObjectName(QStringLiteral("message_bar_text"));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    if (!spec.actionLabel.isEmpty()) {
        auto *action = new QPushButton(spec.actionLabel, this);
        action->setObjectName(spec.actionKey);
        action->setFlat(true);
        connect(action, &QPushButton::clicked, this, &MessageBar::actionPressed);
        row->addWidget(action);
    }
}

OverlayBanner::OverlayBanner(const BannerSpec &spec, QWidget *parent)
    : QFrame(parent)
    , m_text(spec.text)
{
    setObjectName(spec.key);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xFF2A2A2E));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    setPalette(palette);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    QLabel *label = makePlainLabel(spec.text, this);
    label->setObjectName(QStringLiteral("banner_text"));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    for (const MessageBarAction &action : spec.actions) {
        auto *button = new QPushButton(action.label, this);
        button->setObjectName(action.key);
        button->setFlat(true);
        // The callback is copied into the connection, so the spec may go once the constructor
        // returns; a button with an empty callback does nothing.
        connect(button, &QPushButton::clicked, this, [run = action.run] {
            if (run)
                runGuarded(run, "banner action");
        });
        row->addWidget(button);
    }
}

OverlayLayer::OverlayLayer(QWidget *host, Clock &clock)
    : QObject(host)
    , m_host(host)
    , m_clock(clock)
{
    host->installEventFilter(this);
}

// Defined here because the header only forward-declares Timer, and destroying the unique_ptr needs
// the complete type.
OverlayLayer::~OverlayLayer() = default;

void OverlayLayer::addOverlay(QWidget *overlay, Placement placement, Showing showing)
{
    if (!overlay || !m_host)
        return;
    // Hidden on purpose: an invisible overlay would still take the clicks meant for what lies below.
    const bool keepHidden = showing == Showing::ByItself && overlay->isHidden();
    // setParent hides the widget, so its own hidden state had to be read before this call.
    overlay->setParent(m_host);
    m_overlays.push_back({overlay, placement});
    place(m_overlays.back());
    overlay->raise();
    overlay->setVisible(!keepHidden);
    // The message bar stays above everything else.
    if (m_current)
        m_current->raise();
}

void OverlayLayer::place(const Placed &placed) const
{
    QWidget *w = placed.widget;
    if (!w || !m_host)
        return;
    const QRect area = m_host->rect();
    switch (placed.placement) {
    case Placement::Fill:
        w->setGeometry(area);
        break;
    case Placement::Bottom: {
        // A host 800 wide gives min(768, 640) = 640 at x = 80; one 400 wide gives 368 at x = 16.
        const int width = std::min(area.width() - 2 * kBarMargin, kBarMaxWidth);
        // heightForWidth is -1 for a widget whose height does not depend on its width; the size
        // hint serves then.
        const int height = w->heightForWidth(width) > 0 ? w->heightForWidth(width) : w->sizeHint().height();
        w->setGeometry((area.width() - width) / 2, area.height() - height - kBarMargin, std::max(width, 0), height);
        break;
    }
    case Placement::TopEnd: {
        const QSize size = w->sizeHint();
        w->setGeometry(area.width() - size.width() - kBarMargin, kBarMargin, size.width(), size.height());
        break;
    }
    case Placement::Top: {
        const int width = std::max(area.width() - 2 * kBarMargin, 0);
        const int height = w->heightForWidth(width) > 0 ? w->heightForWidth(width) : w->sizeHint().height();
        w->setGeometry(kBarMargin, kBarMargin, width, height);
        break;
    }
    case Placement::Free:
        break;
    }
}

void OverlayLayer::relayout()
{
    // An overlay may be deleted elsewhere; its QPointer then reads null and the entry is dropped
    // here.
    m_overlays.erase(std::remove_if(m_overlays.begin(), m_overlays.end(), [](const Placed &p) { return !p.widget; }),
                     m_overlays.end());
    for (const Placed &placed : m_overlays)
        place(placed);
    if (m_current)
        place({m_current.data(), Placement::Bottom});
    if (m_banner)
        place({m_banner.data(), Placement::Top});
}

bool OverlayLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        relayout();
    return QObject::eventFilter(watched, event);
}

void OverlayLayer::showMessageBar(MessageBarSpec spec)
{
    m_queue.push_back(std::move(spec));
    if (!m_current)
        showNext();
}

void OverlayLayer::showNext()
{
    if (m_queue.empty() || !m_host)
        return;
    MessageBarSpec spec = std::move(m_queue.front());
    m_queue.pop_front();
    auto *bar = new MessageBar(spec, m_host);
    m_current = bar;
    if (spec.onAction) {
        // The action may itself hide this bar or bring up another, so the bar is hidden afterwards
        // only if it is still the current one; a newer bar keeps its time.
        connect(bar, &MessageBar::actionPressed, this, [this, bar, action = spec.onAction] {
            QPointer<MessageBar> guard(bar);
            runGuarded(action, "message bar action");
            if (guard && m_current == guard)
                hideCurrent();
        });
    }
    if (spec.onClosed)
        connect(bar, &MessageBar::closed, this, [onClosed = spec.onClosed] { runGuarded(onClosed, "message bar closed"); });
    place({bar, Placement::Bottom});
    bar->show();
    bar->raise();
    // The time starts when the bar is shown, so waiting in the queue uses up none of it.
    m_barTimer = m_clock.singleShot(spec.duration);
    connect(m_barTimer.get(), &Timer::timeout, this, &OverlayLayer::hideCurrent);
}

void OverlayLayer::showSnack(const QString &text, const QString &key, std::chrono::milliseconds duration)
{
    MessageBarSpec spec;
    spec.text = text;
    spec.key = key;
    spec.duration = duration;
    showMessageBar(std::move(spec));
}

void OverlayLayer::hideCurrent()
{
    // The timer may be the one emitting right now: retire it, never delete it in its own signal.
    if (m_barTimer) {
        // The timeout hides whichever bar is current, so a timer left running after an early hide
        // would cut the next bar short.
        m_barTimer->stop();
        m_barTimer.release()->deleteLater();
    }
    if (MessageBar *bar = m_current) {
        // Cleared before the signal, so that a callback on closed no longer finds this bar as the
        // current one.
        m_current = nullptr;
        bar->hide();
        emit bar->closed();
        bar->deleteLater();
    }
    showNext();
}

// The returned widget is a child of the host and is deleted after hideBanner or the next
// showBanner, so a caller that keeps it needs a QPointer. Null when the host is gone.
OverlayBanner *OverlayLayer::showBanner(const BannerSpec &spec)
{
    hideBanner();
    if (!m_host)
        return nullptr;
    auto *banner = new OverlayBanner(spec, m_host);
    m_banner = banner;
    place({banner, Placement::Top});
    banner->show();
    banner->raise();
    return banner;
}

void OverlayLayer::hideBanner()
{
    // A banner's own action may be what hides it: never delete it inside its signal.
    if (OverlayBanner *banner = m_banner) {
        m_banner = nullptr;
        banner->hide();
        banner->deleteLater();
    }
}

// The walk starts at the widget itself and follows parentWidget across window borders, so a dialog
// without a layer of its own can reach the one of its parent window.
OverlayLayer *nearestOverlayLayer(QWidget *widget)
{
    for (QWidget *at = widget; at; at = at->parentWidget())
        if (auto *layer = at->findChild<OverlayLayer *>(QString(), Qt::FindDirectChildrenOnly))
            return layer;
    return nullptr;
}

MessageBar *showSnack(QWidget *widget, const QString &text, std::chrono::milliseconds duration, const QString &key)
{
    return showSnackOn(nearestOverlayLayer(widget), text, duration, key);
}

MessageBar *showSnackOn(OverlayLayer *layer, const QString &text, std::chrono::milliseconds duration,
                        const QString &key)
{
    if (!layer)
        return nullptr;
    // Unlike the member showSnack, which queues behind the bar on screen, this ends that bar
    // first.
    layer->hideCurrent();
    MessageBarSpec spec;
    spec.text = text;
    spec.duration = duration;
    spec.key = key;
    layer->showMessageBar(std::move(spec));
    return layer->currentBar();
}
