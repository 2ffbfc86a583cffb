#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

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

/// Runs `step` as the program runs a click: from inside a running event loop, which then delivers
/// what the step posted (queued calls, deferred deletes) in the order it was posted. A test that
/// only calls `processEvents` holds deferred deletes back and so can hide a deleted receiver.
inline void runInEventLoop(const std::function<void()> &step)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        step();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
}
