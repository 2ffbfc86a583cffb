/*
 * Runs timers on simulated time. Starting a timer files an entry with its deadline and a rising
 * order number, and advanceTo keeps picking the earliest entry, moves the time to its deadline and
 * fires it. Callers own the timers while the clock holds plain pointers, so whichever side is
 * destroyed first detaches itself from the other.
 */
#include "support/virtual_clock.h"

#include <QCoreApplication>

#include <algorithm>

class VirtualTimer final : public Timer
{
public:
    explicit VirtualTimer(VirtualClock *clock)
        : m_clock(clock)
    {}
    ~VirtualTimer() override
    {
        if (m_clock)
            m_clock->forget(this);
    }
    void start(std::chrono::milliseconds interval) override
    {
        m_interval = std::max(interval, std::chrono::milliseconds(0));
        if (m_clock)
            m_clock->schedule(this, m_interval);
    }
    void stop() override
    {
        if (m_clock)
            m_clock->unschedule(this);
    }
    [[nodiscard]] bool isActive() const override { return m_active; }
    void fire() { emit timeout(); }

    VirtualClock *m_clock;
    std::chrono::milliseconds m_interval{0};
    bool m_active = false;
};

VirtualClock::VirtualClock(WallTime start)
    : m_now(start)
{}

VirtualClock::~VirtualClock()
{
    // Every timer made here, running or not, may outlive the clock: it becomes inert.
    for (VirtualTimer *timer : m_timers) {
        timer->m_clock = nullptr;
        timer->m_active = false;
    }
}

std::unique_ptr<Timer> VirtualClock::createTimer()
{
    auto timer = std::make_unique<VirtualTimer>(this);
    m_timers.push_back(timer.get());
    return timer;
}

void VirtualClock::forget(VirtualTimer *timer)
{
    unschedule(timer);
    std::erase(m_timers, timer);
}

void VirtualClock::schedule(VirtualTimer *timer, std::chrono::microseconds interval)
{
    // Restarting replaces the earlier entry, so a timer has at most one and the entry count equals
    // the number of active timers.
    unschedule(timer);
    m_entries.push_back({timer, m_now + interval, m_nextOrder++});
    timer->m_active = true;
}

void VirtualClock::unschedule(VirtualTimer *timer)
{
    std::erase_if(m_entries, [timer](const Entry &e) { return e.timer == timer; });
    timer->m_active = false;
}

int VirtualClock::activeTimerCount() const
{
    return static_cast<int>(m_entries.size());
}

void VirtualClock::advance(std::chrono::microseconds delta)
{
    advanceTo(m_now + delta);
}

void VirtualClock::advanceTo(WallTime target)
{
    for (;;) {
        // Searched afresh each round, since a handler may start, stop or destroy timers.
        auto due = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
            return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
        });
        if (due == m_entries.end() || due->deadline > target)
            break;
        VirtualTimer *timer = due->timer;
        // After setNow has jumped past a deadline, the overdue timer fires without turning time
        // back.
        m_now = std::max(m_now, due->deadline);
        if (timer->isSingleShot()) {
            m_entries.erase(due);
            timer->m_active = false;
        } else {
            // A zero interval would fire forever within one instant; let it repeat once per microsecond.
            const auto step = std::max<std::chrono::microseconds>(timer->m_interval, std::chrono::microseconds(1));
            // Counted from the old deadline, not from the current time: a 10 ms timer advanced by
            // 25 ms fires at 10 and 20 and is next due at 30. The new order number puts it behind
            // others due at that instant.
            due->deadline += step;
            due->order = m_nextOrder++;
        }
        // The entry is settled before this call, so the handler may stop or restart its own timer.
        timer->fire();
        // Let queued work that the timeout started run before the next timer.
        QCoreApplication::sendPostedEvents();
    }
    m_now = std::max(m_now, target);
}
