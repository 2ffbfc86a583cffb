#pragma once

#include "widgets/library/drag_to_add.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class Clock;
class QMouseEvent;
class QWidget;
class Timer;

/// Makes a whole widget the drag source of one song: a drag starts once the mouse moved more than
/// 8 px from the press, or after a 500 ms hold with any pointer. A press that started a drag is no
/// tap: its release is swallowed.
class ClipDragSource : public QObject
{
    Q_OBJECT
public:
    static constexpr double kPreciseSlop = 8;
    static constexpr std::chrono::milliseconds kHold{500};

    /// Runs the drag to its end.
    using Start = std::function<void(QWidget *source, const ClipDragData &data)>;

    /// `clock` null: the system's. `start` empty: `startClipDrag`, which reports to `ClipDragSession`.
    ClipDragSource(QWidget *source, ClipDragData data, Clock *clock = nullptr, Start start = {});
    ~ClipDragSource() override;

    void setEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool enabled() const { return m_enabled; }
    [[nodiscard]] const ClipDragData &data() const { return m_data; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startDrag();
    void reset();

    QPointer<QWidget> m_source;
    ClipDragData m_data;
    Clock *m_clock;
    Start m_start;
    bool m_enabled = true;
    bool m_pressed = false;
    bool m_dragged = false;
    QPoint m_pressAt;
    std::unique_ptr<Timer> m_hold;
};
