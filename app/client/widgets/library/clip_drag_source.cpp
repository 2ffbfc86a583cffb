/*
 * Filters one widget's mouse events and turns a left press into a song drag. The press starts a
 * hold timer; then either the timer or a far enough move of a mouse or touch pad calls
 * `startDrag`, which ends the press before it runs the drag. `m_dragged` survives that reset so
 * that the release after the drag can be swallowed, and the next press clears it.
 */
#include "widgets/library/clip_drag_source.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"

#include <QMouseEvent>
#include <QWidget>

#include <cmath>

ClipDragSource::ClipDragSource(QWidget *source, ClipDragData data, Clock *clock, Start start)
    : QObject(source)
    , m_source(source)
    , m_data(std::move(data))
    , m_clock(clock ? clock : &Clock::system())
    , m_start(start ? std::move(start)
                    : Start([](QWidget *from, const ClipDragData &song) { startClipDrag(from, song); }))
{
    source->installEventFilter(this);
}

ClipDragSource::~ClipDragSource() = default;

void ClipDragSource::reset()
{
    m_pressed = false;
    m_hold.reset();
}

void ClipDragSource::startDrag()
{
    // Cleared before the drag runs, so neither the timer nor a move that arrives meanwhile can
    // start a second one.
    reset();
    if (!m_source)
        return;
    m_dragged = true;
    runGuarded([this] { m_start(m_source, m_data); }, "song drag");
}

bool ClipDragSource::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_source)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_enabled || mouse->button() != Qt::LeftButton)
            break;
        m_pressed = true;
        m_dragged = false;
        m_pressAt = mouse->position().toPoint();
        m_hold = m_clock->singleShot(kHold);
        connect(m_hold.get(), &Timer::timeout, this, [this] {
            // The timer is the sender: it goes after this slot.
            if (Timer *fired = m_hold.release())
                fired->deleteLater();
            if (m_pressed)
                startDrag();
        });
        // The press still goes on to the widget, which needs it to recognise a plain tap.
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_pressed)
            break;
        const QPoint moved = mouse->position().toPoint() - m_pressAt;
        // Other pointers, such as a finger, start a drag only by the hold. An event without a
        // device counts as a mouse.
        const bool precise = mouse->pointingDevice() == nullptr
                             || mouse->pointingDevice()->type() == QInputDevice::DeviceType::Mouse
                             || mouse->pointingDevice()->type() == QInputDevice::DeviceType::TouchPad;
        // A move of (6, 5) is about 7.8 px and stays a press; (6, 6) is about 8.5 px and starts
        // the drag.
        if (precise && std::hypot(moved.x(), moved.y()) > kPreciseSlop) {
            startDrag();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        reset();
        if (m_dragged) {
            m_dragged = false;
            return true; // the press became a drag: no tap
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
