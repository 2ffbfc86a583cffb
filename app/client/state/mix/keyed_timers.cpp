/*
 * Keeps at most one pending single-shot timer per string key in a map, replacing it on restart and
 * dropping it on cancel or when it fires.
 */
#include "state/mix/keyed_timers.h"

#include "kit/clock.h"

KeyedTimers::KeyedTimers(Clock &clock)
    : m_clock(clock)
{}

KeyedTimers::~KeyedTimers() = default;

void KeyedTimers::restart(const std::string &key, std::chrono::milliseconds delay, std::function<void()> onFire)
{
    auto timer = m_clock.createTimer();
    timer->setSingleShot(true);
    Timer *raw = timer.get();
    QObject::connect(raw, &Timer::timeout, raw, [this, key, raw, onFire = std::move(onFire)] {
        const auto it = m_timers.find(key);
        if (it == m_timers.end() || it->second.get() != raw)
            return;
        // Holding the timer here keeps it alive while its own signal runs, and erasing the entry
        // first lets the callback restart the same key.
        m_spent = std::move(it->second);
        m_timers.erase(it);
        onFire();
    });
    m_timers[key] = std::move(timer);
    raw->start(delay);
}

bool KeyedTimers::cancel(const std::string &key)
{
    const auto it = m_timers.find(key);
    if (it == m_timers.end())
        return false;
    it->second->stop();
    m_timers.erase(it);
    return true;
}

void KeyedTimers::cancelAll()
{
    for (auto &entry : m_timers)
        entry.second->stop();
    m_timers.clear();
}
