#pragma once

#include "core/engine/restart_policy.h"

#include <atomic>
#include <functional>
#include <memory>

/// One piece of work scheduled on the main queue; cancelling it before it runs keeps it from running.
class ScheduledWork
{
public:
    void cancel() { m_cancelled.store(true); }
    [[nodiscard]] bool cancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};
using WorkHandle = std::shared_ptr<ScheduledWork>;

/// The supervisor's time and main queue: "now" and work that runs on the main queue after a delay.
/// Production runs on Qt timers; tests use a virtual clock they advance by hand.
class SupervisorClock
{
public:
    virtual ~SupervisorClock() = default;
    [[nodiscard]] virtual WallTime now() const = 0;
    /// Thread-safe. Runs `work` on the main queue `seconds` from now (0: as soon as the queue is
    /// free, after work posted earlier), unless the handle is cancelled first.
    virtual WorkHandle schedule(double seconds, std::function<void()> work) = 0;
    /// Hands work to the main queue; the same as schedule(0, …).
    void post(std::function<void()> work) { schedule(0, std::move(work)); }
};

/// The clock of the running program: the system time and single-shot Qt timers on the thread of
/// the application object.
class QtSupervisorClock final : public SupervisorClock
{
public:
    [[nodiscard]] WallTime now() const override;
    WorkHandle schedule(double seconds, std::function<void()> work) override;
};
