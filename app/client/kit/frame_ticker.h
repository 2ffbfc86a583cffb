#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

/// Calls its tick once per frame with the time elapsed since it started. Tests drive the tick by
/// hand; the app uses `PreciseFrameTicker`.
class FrameTicker
{
public:
    using Tick = std::function<void(std::chrono::microseconds elapsed)>;
    virtual ~FrameTicker() = default;
    virtual void start(Tick tick) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
};

/// A precise ~16 ms timer on the UI thread, measuring elapsed time with a monotonic clock.
class PreciseFrameTicker final : public FrameTicker
{
public:
    PreciseFrameTicker();
    void start(Tick tick) override;
    void stop() override;
    [[nodiscard]] bool isActive() const override { return m_timer.isActive(); }

    static constexpr std::chrono::milliseconds kFrame{16};

private:
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    Tick m_tick;
};
