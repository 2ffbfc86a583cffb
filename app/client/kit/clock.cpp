/*
 * Provides the process clock with its Qt-backed timers, and the Clock helpers. The helpers rest
 * only on now() and createTimer(), so another Clock needs to supply just those two.
 */
#include "kit/clock.h"

#include <QTimer>

#include <algorithm>

#include <qcoro/qcorosignal.h>

namespace {

class QtTimer final : public Timer
{
public:
    QtTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        // The QTimer itself repeats; the single-shot flag is read at each timeout. Stopping comes
        // before the signal, so a slot that starts the timer again is not undone.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (isSingleShot())
                m_timer.stop();
            emit timeout();
        });
    }
    // Qt refuses a negative interval and never fires; a deadline already passed fires at once.
    void start(std::chrono::milliseconds interval) override
    {
        m_timer.start(std::max(interval, std::chrono::milliseconds(0)));
    }
    void stop() override { m_timer.stop(); }
    [[nodiscard]] bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock final : public Clock
{
public:
    [[nodiscard]] WallTime now() const override
    {
        return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    }
    [[nodiscard]] std::unique_ptr<Timer> createTimer() override { return std::make_unique<QtTimer>(); }
};

} // namespace

std::int64_t Clock::nowMs() const
{
    // -1 µs and -1000 µs both give -1 ms, -1001 µs gives -2.
    const auto us = nowMicros();
    // Round toward minus infinity, also before 1970.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

std::unique_ptr<Timer> Clock::singleShot(std::chrono::milliseconds delay)
{
    auto timer = createTimer();
    timer->setSingleShot(true);
    timer->start(delay);
    return timer;
}

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay)
{
    // The timer lives in the coroutine frame, so it survives the suspension.
    auto timer = singleShot(delay);
    co_await qCoro(timer.get(), &Timer::timeout);
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}
