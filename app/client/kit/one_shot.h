#pragma once

#include "kit/clock.h"

#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

/// A value that arrives once, awaited by any number of coroutines. The first `settle` wins and
/// resumes every waiter inside that call; later ones are ignored. Always held by a shared_ptr.
template<class T>
class OneShot : public std::enable_shared_from_this<OneShot<T>>
{
public:
    OneShot() = default;
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    bool settle(T value)
    {
        if (m_value)
            return false;
        m_value.emplace(std::move(value));
        // A waiter may drop the last reference; the timer may be the one firing right now, and
        // nothing touches it after its signal.
        auto keep = this->weak_from_this().lock();
        m_timer.reset();
        for (auto waiter : std::exchange(m_waiters, {}))
            waiter.resume();
        return true;
    }
    /// Settles with `onTimeout` after `delay` of `clock`'s time unless something settles it first.
    void settleAfter(Clock &clock, std::chrono::milliseconds delay, T onTimeout)
    {
        if (m_value)
            return;
        m_timer = clock.singleShot(std::max(delay, std::chrono::milliseconds(0)));
        QObject::connect(m_timer.get(), &Timer::timeout, m_timer.get(),
                         [this, v = std::move(onTimeout)]() mutable { settle(std::move(v)); });
    }
    [[nodiscard]] bool isSettled() const { return m_value.has_value(); }

    struct Awaiter
    {
        OneShot *shot;
        [[nodiscard]] bool await_ready() const noexcept { return shot->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { shot->m_waiters.push_back(handle); }
        /// The value itself: a single consumer may move it out; the awaiting frame keeps the shot.
        T &await_resume() { return *shot->m_value; }
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    std::optional<T> m_value;
    std::vector<std::coroutine_handle<>> m_waiters;
    std::unique_ptr<Timer> m_timer;
};
