#pragma once

#include "kit/clock.h"

#include <chrono>
#include <cstdint>
#include <vector>

/// A clock whose time moves only when the test advances it. Timers fire in deadline order (ties in
/// the order they were started), each at its own deadline, so code that reads `now()` inside a
/// timeout sees the time at which that timer was due.
class VirtualClock final : public Clock
{
public:
    explicit VirtualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    ~VirtualClock() override;

    [[nodiscard]] WallTime now() const override { return m_now; }
    [[nodiscard]] std::unique_ptr<Timer> createTimer() override;

    /// Moves time forward by `delta`, firing every timer that falls due on the way.
    void advance(std::chrono::microseconds delta);
    void advanceTo(WallTime target);
    /// Sets the time without firing anything (a wall-clock jump).
    void setNow(WallTime now) { m_now = now; }
    [[nodiscard]] int activeTimerCount() const;

private:
    friend class VirtualTimer;
    struct Entry
    {
        class VirtualTimer *timer;
        WallTime deadline;
        std::uint64_t order;
    };
    void schedule(VirtualTimer *timer, std::chrono::microseconds interval);
    void unschedule(VirtualTimer *timer);
    void forget(VirtualTimer *timer);

    WallTime m_now;
    std::uint64_t m_nextOrder = 0;
    std::vector<Entry> m_entries;
    std::vector<VirtualTimer *> m_timers;
};
