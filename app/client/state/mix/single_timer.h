#pragma once

#include "kit/clock.h"

#include <chrono>
#include <functional>
#include <memory>

/// At most one pending one-shot of a store. Starting again replaces the pending one; the timer that
/// fires is kept alive until the next start, so its callback may start another.
class SingleTimer
{
public:
    explicit SingleTimer(Clock &clock)
        : m_clock(clock)
    {}

    void start(std::chrono::milliseconds delay, std::function<void()> onFire)
    {
        cancel();
        m_pending = m_clock.createTimer();
        m_pending->setSingleShot(true);
        Timer *raw = m_pending.get();
        QObject::connect(raw, &Timer::timeout, raw, [this, raw, onFire = std::move(onFire)] {
            if (m_pending.get() != raw)
                return;
            m_spent = std::move(m_pending);
            onFire();
        });
        raw->start(delay);
    }
    void cancel()
    {
        if (m_pending)
            m_pending->stop();
        m_pending.reset();
    }
    [[nodiscard]] bool pending() const { return m_pending != nullptr; }

private:
    Clock &m_clock;
    std::unique_ptr<Timer> m_pending;
    std::unique_ptr<Timer> m_spent;
};
