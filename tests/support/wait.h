#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

/// Runs the event loop until `done` holds or `limitMs` of real time passed; true when it held.
/// For tests against real sockets and processes; pure logic uses the virtual clock instead.
inline bool waitUntil(const std::function<bool()> &done, int limitMs = 10000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
