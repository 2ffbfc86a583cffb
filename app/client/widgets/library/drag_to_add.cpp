/*
 * Carries a song from a list row to a drop target as a JSON MIME payload, with one process-wide
 * session that records the running drag. startClipDrag opens the session, blocks in the starter's
 * drag loop and closes the session again. While the loop runs, the event filters push pointer
 * positions into the session, and its changed signal drives the scroll regions. The filters first
 * check that the drag began in this process, so a well-formed payload alone is not enough. An
 * accepted drop runs as a coroutine that keeps its target busy until the action ends.
 */
#include "widgets/library/drag_to_add.h"

#include "kit/fatal_handler.h"
#include "kit/frame_ticker.h"
#include "models/library/clip_ids.h"
#include "models/library/edge_scroll.h"
#include "widgets/style/palette.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFeedbackWidth = 220;
constexpr int kFeedbackHeight = 52;

/// The platform's drag loop.
class PlatformDragStarter final : public ClipDragStarter
{
public:
    void exec(QDrag *drag) override { drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction); }
};

PlatformDragStarter &platformStarter()
{
    static PlatformDragStarter starter;
    return starter;
}

// Returns a reference to the pointer itself, so current() can read it and setCurrent() can swap it
// through one place. Null stands for the platform starter.
ClipDragStarter *&starterSlot()
{
    static ClipDragStarter *slot = nullptr;
    return slot;
}

void paintFeedback(QPainter &p, const QRect &rect, const ClipDragData &data)
{
    p.setRenderHint(QPainter::Antialiasing);
    // The insets leave room inside the widget for the shadow: a 220 by 52 rect gives a card from
    // (3, 2) to (217, 48), and the shadow, shifted 2 down, ends at 50.
    const QRectF card = QRectF(rect).adjusted(3, 2, -3, -4);
    // A soft shadow under the card.
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(0, 2), 8, 8);
    p.fillPath(shadow, QColor(0, 0, 0, 90));
    QPainterPath body;
    body.addRoundedRect(card, 8, 8);
    p.fillPath(body, Palette::surface);
    p.strokePath(body, QPen(Palette::accent, 1.5));

    QFont glyph = QApplication::font();
    glyph.setPixelSize(16);
    p.setFont(glyph);
    p.setPen(Palette::muted);
    const QRectF handle(card.left() + 8, card.top(), 18, card.height());
    p.drawText(handle, Qt::AlignCenter, QStringLiteral("⠿"));

    const qreal textLeft = handle.right() + 8;
    // With the card ending at 217, the handle spans 11 to 29, the text starts at 37 and stops at
    // 207, so titles are elided at 170 pixels.
    const qreal textWidth = card.right() - 10 - textLeft;
    QFont title = QApplication::font();
    title.setPixelSize(13);
    title.setWeight(QFont::Medium);
    QFont artist = QApplication::font();
    artist.setPixelSize(11);
    const QFontMetrics tm(title);
    const QFontMetrics am(artist);
    const bool twoLines = !data.artist.isEmpty();
    // The extra 1 is the gap between the two lines and must match the step added to y below, or
    // the block is no longer centred. Without an artist the title is centred alone.
    const qreal blockHeight = tm.height() + (twoLines ? am.height() + 1 : 0);
    qreal y = card.center().y() - blockHeight / 2;
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(textLeft, y, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(data.title, Qt::ElideRight, int(textWidth)));
    if (twoLines) {
        y += tm.height() + 1;
        p.setFont(artist);
        p.setPen(Palette::muted);
        p.drawText(QRectF(textLeft, y, textWidth, am.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   am.elidedText(data.artist, Qt::ElideRight, int(textWidth)));
    }
}

} // namespace

ClipDragData ClipDragData::fromRow(const QueryClipRow &row)
{
    return {row.clipId, clipLabelOrPlaceholder(row.displayTitle(), row.clipId), row.displayArtist()};
}

// The caller owns the result; startClipDrag passes it on to the QDrag.
QMimeData *clipDragMimeData(const ClipDragData &data)
{
    auto *mime = new QMimeData;
    const QJsonObject object{{QStringLiteral("clip_id"), data.clipId},
                             {QStringLiteral("title"), data.title},
                             {QStringLiteral("artist"), data.artist}};
    mime->setData(kClipDragMimeType, QJsonDocument(object).toJson(QJsonDocument::Compact));
    return mime;
}

std::optional<ClipDragData> clipDragDataFrom(const QMimeData *mime)
{
    if (!mime || !mime->hasFormat(kClipDragMimeType))
        return std::nullopt;
    // Malformed JSON gives a null document, which the isObject test then refuses.
    const QJsonDocument doc = QJsonDocument::fromJson(mime->data(kClipDragMimeType));
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    // toString gives an empty string for a missing or non-string value. A numeric clip_id is
    // therefore refused below, while a missing title or artist still passes as empty text.
    ClipDragData data{object.value(QStringLiteral("clip_id")).toString(),
                      object.value(QStringLiteral("title")).toString(),
                      object.value(QStringLiteral("artist")).toString()};
    if (data.clipId.isEmpty())
        return std::nullopt;
    return data;
}

QObject *ownDragSource(const QDropEvent *event)
{
    if (!event)
        return nullptr;
    if (QObject *source = event->source())
        return source;
    const ClipDragSession &session = ClipDragSession::instance();
    // Reached when the event names no source. The payload is matched by object address, not by
    // content, so an equal copy of the bytes from elsewhere does not count as the running drag.
    return session.carries(event->mimeData()) ? session.source() : nullptr;
}

std::optional<ClipDragData> ownClipDrag(const QDropEvent *event)
{
    // A reorder drag passes this test but still yields nothing, because its payload lacks the song
    // format that clipDragDataFrom looks for.
    if (!ownDragSource(event))
        return std::nullopt;
    return clipDragDataFrom(event->mimeData());
}

ClipDragSession &ClipDragSession::instance()
{
    static ClipDragSession session;
    return session;
}

// Fills in every field before the signal, so listeners see the whole new drag. The position starts
// empty, which keeps scroll regions still until the first move is reported. The session does not
// own the payload; it keeps the pointer only for carries().
void ClipDragSession::begin(const ClipDragData &data, const QMimeData *mime, QObject *source)
{
    m_data = data;
    m_mime = mime;
    m_source = source;
    m_position.reset();
    emit changed();
}

void ClipDragSession::move(QPoint globalPosition)
{
    if (!m_data)
        return;
    m_position = globalPosition;
    emit changed();
}

// Clears the state before the signal, so a scroll region that reads the position finds none and
// stops. A second call finds nothing to clear and emits nothing.
void ClipDragSession::end()
{
    if (!m_data && !m_position)
        return;
    m_data.reset();
    m_position.reset();
    m_mime = nullptr;
    m_source = nullptr;
    emit changed();
}

ClipDragStarter &ClipDragStarter::current()
{
    ClipDragStarter *set = starterSlot();
    return set ? *set : platformStarter();
}

// Stores the pointer without taking ownership, so the starter has to outlive its time in the slot.
// Passing the returned value back restores the earlier one, null included.
ClipDragStarter *ClipDragStarter::setCurrent(ClipDragStarter *starter)
{
    return std::exchange(starterSlot(), starter);
}

QPixmap clipDragFeedbackPixmap(const ClipDragData &data, qreal devicePixelRatio)
{
    // The buffer is in device pixels while painting stays in logical ones: at ratio 2 it holds 440
    // by 104 pixels, yet the card is still drawn as 220 by 52.
    QPixmap pixmap(QSize(kFeedbackWidth, kFeedbackHeight) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, and the card does not cover its rounded corners or
    // margins.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintFeedback(p, QRect(0, 0, kFeedbackWidth, kFeedbackHeight), data);
    return pixmap;
}

ClipDragFeedback::ClipDragFeedback(ClipDragData dragged, QWidget *parent)
    : QWidget(parent)
    , m_data(std::move(dragged))
{
    setObjectName(QStringLiteral("clip_drag_feedback"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kFeedbackWidth, kFeedbackHeight);
}

QSize ClipDragFeedback::sizeHint() const
{
    return {kFeedbackWidth, kFeedbackHeight};
}

void ClipDragFeedback::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintFeedback(p, rect(), m_data);
}

void startClipDrag(QWidget *source, const ClipDragData &data, std::optional<int> reorderIndex)
{
    QMimeData *mime = nullptr;
    // A reorder drag carries only the row index. The song still goes to the session and the
    // feedback card, so auto-scrolling works for it, while PlaylistDropTarget refuses it.
    if (reorderIndex) {
        mime = new QMimeData;
        mime->setData(kClipReorderMimeType, QByteArray::number(*reorderIndex));
    } else {
        mime = clipDragMimeData(data);
    }
    auto *drag = new QDrag(source);
    drag->setMimeData(mime);
    drag->setPixmap(clipDragFeedbackPixmap(data, source ? source->devicePixelRatioF() : 1.0));
    // The hot spot is measured from the pixmap's corner to the pointer, hence the sign change: an
    // offset of (12, 10) gives (-12, -10) and puts the card to the lower right of the pointer.
    drag->setHotSpot(-kClipDragFeedbackOffset);
    ClipDragSession &session = ClipDragSession::instance();
    // Has to come before exec, because enter and move events arrive while exec is still running,
    // and move() ignores positions when no drag has begun.
    session.begin(data, mime, source);
    runGuarded([drag] { ClipDragStarter::current().exec(drag); }, "song drag");
    drag->deleteLater();
    session.end();
}

PlaylistDropTarget::PlaylistDropTarget(QWidget *target, OnDrop onDrop, std::function<bool()> enabled,
                                       std::function<void(const QString &gesture)> recordGesture)
    : QObject(target)
    , m_target(target)
    , m_onDrop(std::move(onDrop))
    , m_enabled(std::move(enabled))
    , m_recordGesture(std::move(recordGesture))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

// An unset m_enabled counts as enabled. It is asked again on each enter, move and drop, so the
// answer can change in the middle of a drag.
bool PlaylistDropTarget::accepts() const
{
    return !m_busy && (!m_enabled || m_enabled());
}

void PlaylistDropTarget::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    emit hoveringChanged(hovering);
}

bool PlaylistDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *move = static_cast<QDragMoveEvent *>(event);
        // Enter and move share this path because QDragEnterEvent derives from QDragMoveEvent.
        if (!ownClipDrag(move) || !accepts()) {
            // Not ours to take: a target around this one may.
            move->ignore();
            setHovering(false);
            return true;
        }
        move->acceptProposedAction();
        ClipDragSession::instance().move(m_target->mapToGlobal(move->position().toPoint()));
        setHovering(true);
        return true;
    }
    case QEvent::DragLeave:
        setHovering(false);
        return true;
    case QEvent::Drop: {
        auto *dropEvent = static_cast<QDropEvent *>(event);
        const std::optional<ClipDragData> data = ownClipDrag(dropEvent);
        // Qt sends no leave event after a drop, so the highlight is cleared here whether or not
        // the drop is taken.
        setHovering(false);
        if (!data || !accepts()) {
            dropEvent->ignore();
            return true;
        }
        // The drop is accepted before its action has finished, so a later failure does not change
        // what the drag source was told.
        dropEvent->acceptProposedAction();
        fireAndForget(drop(*data), QStringLiteral("song drop"));
        return true;
    }
    default:
        return false;
    }
}

QCoro::Task<> runDropAction(QPointer<QObject> owner, std::function<QCoro::Task<>()> action,
                            std::function<void(bool busy)> setBusy, std::function<void(const QString &gesture)> recordGesture)
{
    setBusy(true);
    try {
        // An empty action counts as success: the gesture is still recorded and busy is cleared.
        if (action) {
            auto task = action();
            co_await std::move(task);
        }
    } catch (...) {
        // The owner may have been deleted during the await, and setBusy reaches into it.
        if (owner)
            setBusy(false);
        throw;
    }
    // Does not depend on the owner: the callback was copied into this coroutine, so the gesture
    // counts even if the target is gone by now.
    if (recordGesture)
        recordGesture(QStringLiteral("drag_add"));
    if (owner)
        setBusy(false);
}

QCoro::Task<> PlaylistDropTarget::drop(ClipDragData data)
{
    std::function<QCoro::Task<>()> action;
    // The action holds its own copies of the callback and the song, and runDropAction keeps the
    // action in its frame, so both outlive a target deleted during the await.
    if (m_onDrop)
        action = [onDrop = m_onDrop, data = std::move(data)] { return onDrop(data); };
    auto run = runDropAction(QPointer<QObject>(this), std::move(action), [this](bool busy) {
        m_busy = busy;
        emit busyChanged(busy);
    }, m_recordGesture);
    co_await std::move(run);
}

ClipDragMoveReporter::ClipDragMoveReporter(QWidget *target)
    : QObject(target)
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool ClipDragMoveReporter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    // QDropEvent is the common base of the three types let through above; a leave event is not one
    // of them.
    auto *drag = static_cast<QDropEvent *>(event);
    const bool ours = ownDragSource(drag) != nullptr;
    if (type == QEvent::DragEnter && ours) {
        // Taken so that the moves keep coming; no drop is ever taken here.
        drag->acceptProposedAction();
        return true;
    }
    if (type == QEvent::DragMove && ours)
        ClipDragSession::instance().move(static_cast<QWidget *>(watched)->mapToGlobal(drag->position().toPoint()));
    // A move is ignored even after its position was reported, and so is a drop, which tells the
    // platform that nothing is taken here.
    drag->ignore();
    return true;
}

EdgeAutoScroller::EdgeAutoScroller(QScrollBar *bar, std::unique_ptr<FrameTicker> ticker)
    : m_bar(bar)
    , m_ticker(std::move(ticker))
{}

EdgeAutoScroller::~EdgeAutoScroller()
{
    stop();
}

bool EdgeAutoScroller::running() const
{
    return m_ticker && m_ticker->isActive();
}

void EdgeAutoScroller::drive(std::optional<double> velocity)
{
    if (!velocity || *velocity == 0) {
        stop();
        return;
    }
    m_velocity = *velocity;
    // A running ticker only gets the new velocity. Resetting the time or the carry here would make
    // the scroll jump or lose fractions on each pointer move.
    if (!running() && m_ticker) {
        m_lastElapsed = std::chrono::microseconds{0};
        m_carry = 0;
        m_ticker->start([this](std::chrono::microseconds elapsed) { tick(elapsed); });
    }
}

void EdgeAutoScroller::stop()
{
    m_velocity = 0;
    if (running())
        m_ticker->stop();
}

void EdgeAutoScroller::tick(std::chrono::microseconds elapsed)
{
    const double dt = double((elapsed - m_lastElapsed).count()) / 1e6;
    // Updated before the checks below, so a skipped frame's time is not added to the next one.
    m_lastElapsed = elapsed;
    if (dt <= 0 || !m_bar)
        return;
    const int minimum = m_bar->minimum();
    const int maximum = m_bar->maximum();
    // At 600 pixels per second, a bar at 100 and a 16 ms frame give 109.6: the bar goes to 109 and
    // 0.6 is carried. The next frame gives 109 + 0.6 + 9.6 = 119.2. Reading the bar's value afresh
    // keeps any scrolling done by other means.
    const double exact = m_bar->value() + m_carry + m_velocity * dt;
    // Clamping before the carry is taken leaves no carry at either end, so pushing against the
    // limit builds up nothing to undo.
    const double target = std::clamp(exact, double(minimum), double(maximum));
    const int whole = int(std::trunc(target));
    m_carry = target - whole;
    if (whole != m_bar->value())
        m_bar->setValue(whole);
}

DragScrollRegion::DragScrollRegion(QAbstractScrollArea *area, TickerFactory ticker)
    : QObject(area)
    , m_area(area)
    , m_scroller(std::make_unique<EdgeAutoScroller>(area->verticalScrollBar(),
                                                    ticker ? ticker() : std::make_unique<PreciseFrameTicker>()))
{
    connect(&ClipDragSession::instance(), &ClipDragSession::changed, this, &DragScrollRegion::onDragChanged);
}

// Runs on each session change. Between changes the ticker keeps applying the last velocity, so a
// pointer held still near an edge goes on scrolling.
void DragScrollRegion::onDragChanged()
{
    const std::optional<QPoint> &position = ClipDragSession::instance().position();
    if (!m_area || !position || !m_area->isVisible() || m_area->height() <= 0) {
        m_scroller->stop();
        return;
    }
    // The session keeps the pointer in global coordinates, so the area's edges are converted to
    // match.
    const double top = m_area->mapToGlobal(QPoint(0, 0)).y();
    m_scroller->drive(edgeScrollVelocity(top + m_area->height(), position->y(), top));
}
