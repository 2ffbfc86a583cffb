/*
 * Supplies microsecond wall time and runs delayed work on the application object's thread,
 * whichever thread asked for it.
 */
#include "core/controller/supervisor_clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cmath>

WallTime QtSupervisorClock::now() const
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

WorkHandle QtSupervisorClock::schedule(double seconds, std::function<void()> work)
{
    auto handle = std::make_shared<ScheduledWork>();
    // Rounds to whole milliseconds, so 0.0004 s becomes 0 and runs straight from the queued call
    // without a timer.
    const int ms = seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000));
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object the work is dropped; the caller still gets a usable handle.
    if (!app)
        return handle;
    // Timers belong to the thread that starts them: start this one on the application's thread.
    QMetaObject::invokeMethod(
        app,
        [app, ms, handle, work = std::move(work)]() mutable {
            // Cancellation is checked when the work is due, so a cancelled timer still fires but
            // does nothing.
            auto run = [handle, work = std::move(work)] {
                if (!handle->cancelled())
                    work();
            };
            if (ms == 0)
                run();
            else
                QTimer::singleShot(ms, Qt::PreciseTimer, app, std::move(run));
        },
        Qt::QueuedConnection);
    return handle;
}
