#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

class Clock;
class Timer;

/// One-shot timers on a `Clock`, one per key: starting a key again replaces its timer, and a timer
/// that fires is removed before its callback runs.
class KeyedTimers
{
public:
    explicit KeyedTimers(Clock &clock);
    ~KeyedTimers();
    KeyedTimers(const KeyedTimers &) = delete;
    KeyedTimers &operator=(const KeyedTimers &) = delete;

    void restart(const std::string &key, std::chrono::milliseconds delay, std::function<void()> onFire);
    /// Returns whether the key had a timer.
    bool cancel(const std::string &key);
    void cancelAll();
    [[nodiscard]] bool contains(const std::string &key) const { return m_timers.count(key) != 0; }
    [[nodiscard]] bool empty() const { return m_timers.empty(); }

private:
    Clock &m_clock;
    std::map<std::string, std::unique_ptr<Timer>> m_timers;
    // A fired timer is still inside its own signal when its callback runs; it is destroyed later.
    std::unique_ptr<Timer> m_spent;
};
