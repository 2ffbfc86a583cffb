/*
 * Drives a callback from a repeating timer and passes it the time measured since start() rather
 * than a count of ticks, so late timeouts do not skew it.
 */
#include "kit/frame_ticker.h"

PreciseFrameTicker::PreciseFrameTicker()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kFrame);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (m_tick)
            m_tick(std::chrono::microseconds(m_elapsed.nsecsElapsed() / 1000));
    });
}

void PreciseFrameTicker::start(Tick tick)
{
    m_tick = std::move(tick);
    m_elapsed.start();
    m_timer.start();
}

void PreciseFrameTicker::stop()
{
    m_timer.stop();
    m_tick = nullptr;
}
