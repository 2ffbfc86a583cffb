/*
 * Shows the tutorial's current tip as a card beside its anchor and decides what a press elsewhere
 * does. The tutorial's change signal runs `rebuild()`, which asks for the visible moment and
 * anchor, gets a placement, lets the card lay itself out and shrinks the host to fit it. While a
 * tip shows, a filter on the whole application watches presses, wheel turns and gestures.
 * Dismissals go to the tutorial rather than hiding the card here, so its next change is what takes
 * the card down.
 */
#include "widgets/tutorial/tutorial_flyout_host.h"

#include "generated/product_copy.h"
#include "services/tutorial/tutorial_controller.h"
#include "widgets/style/palette.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolButton>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kArrowWidth = 12;
constexpr double kArrowHeight = 8;
constexpr double kPadding = 10;
constexpr double kIcon = 16;
constexpr double kGap = 8;
constexpr int kClose = 24;
constexpr int kMaxLines = 4;

QFont tipFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(13);
    return font;
}

/// The tip as at most `maxLines` lines of `width`, the last cut with an ellipsis when it goes on.
QStringList tipLines(const QString &text, const QFont &font, double width, int maxLines)
{
    QStringList out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (out.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width is what breaks the line; its text length means nothing before this.
        line.setLineWidth(width);
        out << text.mid(line.textStart(), line.textLength()).trimmed();
        // When text remains after the last allowed line, that line is made again from its start to
        // the end of the tip and elided to the width.
        if (out.size() == maxLines && line.textStart() + line.textLength() < text.size()) {
            const QFontMetricsF metrics(font);
            out.back() = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
        }
    }
    layout.endLayout();
    return out;
}

// Gives the global position of a press, or none for other events. A touch without points yields
// (0, 0) and so still counts as a press.
std::optional<QPointF> pressPoint(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return static_cast<QMouseEvent *>(event)->globalPosition();
    case QEvent::TouchBegin: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (!touch->points().isEmpty())
            return touch->points().first().globalPosition();
        return QPointF();
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// ---------------------------------------------------------------- the card

TutorialCard::TutorialCard(const QString &tip, TutorialCardSide side, QWidget *parent)
    : QWidget(parent)
    , m_tip(tip)
    , m_side(side)
{
    setObjectName(QStringLiteral("tutorial-flyout"));
    setAccessibleName(ProductCopy::tutorialTipAnnouncement(tip));
    setAttribute(Qt::WA_TranslucentBackground);
    m_dismiss = new QToolButton(this);
    m_dismiss->setObjectName(QStringLiteral("tutorial-flyout-dismiss"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss tip"));
    m_dismiss->setText(QStringLiteral("✕"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setFixedSize(kClose, kClose);
    m_dismiss->setStyleSheet(QStringLiteral("QToolButton { color: #DDDDDD; border: none; background: transparent; }"));
}

int TutorialCard::layoutFor(const TutorialCardPlacement &placement)
{
    m_placement = placement;
    const QFont font = tipFont();
    // What remains beside the padding, icon, gap and close button: a card 320 wide leaves 320 - 20
    // - 16 - 8 - 24 - 4 = 248. The floor of 1 keeps the line breaking valid on a very narrow card.
    const double textWidth = std::max(1.0, placement.width - 2 * kPadding - kIcon - kGap - kClose - 4);
    m_lines = tipLines(m_tip, font, textWidth, kMaxLines);
    const double lineHeight = QFontInfo(font).pixelSize() * 1.3;
    // With a 17 pixel font a line takes 22.1, so two lines need 20 + 44.2 = 64.2, and 73 in all
    // with the arrow, rounded up. A single line is lower than the close button, whose 24 then
    // counts.
    const double body = 2 * kPadding + std::max(lineHeight * static_cast<double>(m_lines.size()), double(kClose));
    const double arrow = m_side == TutorialCardSide::Inside ? 0 : kArrowHeight;
    const int height = static_cast<int>(std::ceil(std::min(body + arrow, std::max(0.0, placement.maxHeight))));
    resize(static_cast<int>(std::round(placement.width)), height);
    // The body is derived from the widget's size, so it is read only after the resize.
    const QRectF b = bodyRect();
    m_dismiss->move(static_cast<int>(b.right() - kPadding / 2 - kClose), static_cast<int>(b.top() + kPadding / 2));
    return height;
}

std::optional<double> TutorialCard::arrowInset() const
{
    if (m_side == TutorialCardSide::Inside)
        return std::nullopt;
    // Left edge of the arrow within the card, half its width before the point it aims at: arrowX
    // 200 on a card starting at 100 gives 94, with the tip at 100.
    return std::max(0.0, std::min(m_placement.arrowX - m_placement.left, m_placement.width) - kArrowWidth / 2);
}

// The strip for the arrow is cut from the edge facing the anchor: the top for a card below it, the
// bottom for one above. An Inside card has no arrow and uses its full size.
QRectF TutorialCard::bodyRect() const
{
    QRectF r(QPointF(0, 0), QSizeF(size()));
    if (m_side == TutorialCardSide::Below)
        r.setTop(kArrowHeight);
    else if (m_side == TutorialCardSide::Above)
        r.setBottom(r.bottom() - kArrowHeight);
    return r;
}

void TutorialCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (const auto inset = arrowInset()) {
        QPainterPath arrow;
        if (m_side == TutorialCardSide::Below) {
            arrow.moveTo(*inset, kArrowHeight);
            arrow.lineTo(*inset + kArrowWidth / 2, 0);
            arrow.lineTo(*inset + kArrowWidth, kArrowHeight);
        } else {
            const double top = height() - kArrowHeight;
            arrow.moveTo(*inset, top);
            arrow.lineTo(*inset + kArrowWidth / 2, height());
            arrow.lineTo(*inset + kArrowWidth, top);
        }
        arrow.closeSubpath();
        p.fillPath(arrow, Palette::accent);
    }
    // The half pixel inset centres the 1 pixel border on whole pixels and keeps it inside the
    // widget.
    const QRectF body = bodyRect().adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Palette::accent, 1));
    p.setBrush(QColor::fromRgba(0xF0202024));
    p.drawRoundedRect(body, 4, 4);

    // The light bulb.
    const QPointF bulb(body.left() + kPadding + kIcon / 2, body.top() + kPadding + kIcon / 2 - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFFFFD54F));
    p.drawEllipse(bulb, kIcon / 3, kIcon / 3);
    p.fillRect(QRectF(bulb.x() - 2.5, bulb.y() + kIcon / 3, 5, 3), QColor::fromRgba(0xFFBDBDBD));

    const QFont font = tipFont();
    p.setFont(font);
    p.setPen(QColor::fromRgba(0xFFF5F5F5));
    const double lineHeight = QFontInfo(font).pixelSize() * 1.3;
    const double x = body.left() + kPadding + kIcon + kGap;
    double y = body.top() + kPadding;
    // Text is drawn from its baseline, so this adds the ascent to half the spare height of the
    // line.
    const double ascentPad = (lineHeight - QFontMetricsF(font).height()) / 2 + QFontMetricsF(font).ascent();
    for (const QString &line : m_lines) {
        // Lines that no longer fit are left out, which happens when `maxHeight` has cut the card
        // short. The 0.5 makes up for the inset of the body.
        if (y + lineHeight > body.bottom() + 0.5)
            break;
        p.drawText(QPointF(x, y + ascentPad), line);
        y += lineHeight;
    }
}

// ---------------------------------------------------------------- the host

TutorialFlyoutHost::TutorialFlyoutHost(TutorialController *tutorial, QWidget *parent)
    : QWidget(parent)
    , m_tutorial(tutorial)
{
    setObjectName(QStringLiteral("tutorial-flyout-host"));
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
    if (tutorial)
        connect(tutorial, &TutorialController::changed, this, &TutorialFlyoutHost::rebuild);
    rebuild();
}

TutorialFlyoutHost::~TutorialFlyoutHost()
{
    setBarrier(false);
}

void TutorialFlyoutHost::rebuild()
{
    const TutorialMoment *moment = m_tutorial ? m_tutorial->visibleMoment() : nullptr;
    const std::optional<QRectF> anchor = moment ? m_tutorial->visibleAnchorRect() : std::nullopt;
    QWidget *host = parentWidget();
    // Without a moment, a resolved anchor or a parent there is nothing to place. The filter goes
    // too, so input isn't swallowed for a tip nobody sees.
    if (!moment || !anchor || !host) {
        m_placement.reset();
        setBarrier(false);
        hide();
        return;
    }
    // Kept in global coordinates because the event filter compares it with global press positions.
    m_anchorGlobal = *anchor;
    const QRectF inHost = anchor->translated(-QPointF(host->mapToGlobal(QPoint(0, 0))));
    const TutorialCardPlacement placement = tutorialCardPlacement(inHost, QMarginsF(), QSizeF(host->size()));
    // The text and side are fixed when a card is made, so a change in either needs a new one.
    // Otherwise the card is kept and just laid out again, for example after the anchor has moved.
    if (!m_card || m_cardTip != moment->text || m_card->side() != placement.side) {
        delete m_card.data();
        m_card = new TutorialCard(moment->text, placement.side, this);
        m_cardTip = moment->text;
        connect(m_card->dismissButton(), &QToolButton::clicked, this, [this] {
            if (m_tutorial)
                m_tutorial->dismissVisible(true);
        });
    }
    // Read before `show()`: true for a new card and for one that comes back after being hidden,
    // false for a mere move, which therefore isn't announced again.
    const bool fresh = !m_card->isVisible();
    const int h = m_card->layoutFor(placement);
    m_placement = placement;
    // Other sides measure from the host's bottom edge, so the card's height must be known first: a
    // host 800 high, bottom 100 and height 73 give a top of 627.
    const double top = placement.side == TutorialCardSide::Below ? placement.top : host->height() - placement.bottom - h;
    setGeometry(QRect(static_cast<int>(std::round(placement.left)), static_cast<int>(std::round(top)),
                      m_card->width(), h));
    m_card->move(0, 0);
    m_card->show();
    show();
    raise();
    setBarrier(true);
    // A live region: the new tip is announced once, by the card's name.
    if (fresh && QAccessible::isActive()) {
        QAccessibleEvent event(m_card, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void TutorialFlyoutHost::setBarrier(bool on)
{
    // The early return keeps installing and removing paired however often `rebuild()` runs, and
    // covers teardown after the application object is gone.
    if (on == m_barrier || !qApp)
        return;
    m_barrier = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// Sorts input while a tip shows. A press on the card goes through, so its close button works; a
// press on the anchor dismisses the tip and still reaches the control; a press anywhere else
// dismisses it and is swallowed.
bool TutorialFlyoutHost::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_barrier || !m_tutorial || !m_tutorial->visibleMoment())
        return QWidget::eventFilter(watched, event);
    std::optional<QPointF> point = pressPoint(event);
    bool dismiss = false;
    if (point) {
        const QRectF card(QPointF(mapToGlobal(QPoint(0, 0))), QSizeF(size()));
        if (card.contains(*point))
            return false;
        if (m_anchorGlobal.contains(*point)) {
            m_tutorial->dismissVisible(false);
            return false;
        }
        dismiss = true;
    } else if (event->type() == QEvent::Wheel) {
        // Wheel turns are judged without their position, so one over the card dismisses the tip as
        // well.
        dismiss = true;
    } else if (event->type() == QEvent::NativeGesture) {
        const auto type = static_cast<QNativeGestureEvent *>(event)->gestureType();
        // Other native gestures, such as rotation, leave the tip up and pass on.
        dismiss = type == Qt::BeginNativeGesture || type == Qt::PanNativeGesture || type == Qt::ZoomNativeGesture;
    }
    if (!dismiss)
        return QWidget::eventFilter(watched, event);
    m_tutorial->dismissVisible(true);
    return true;
}
