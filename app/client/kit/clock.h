#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>

using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

/// A timer made by a Clock. Fires `timeout()` on the UI thread; a single-shot timer stops after firing.
class Timer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Timer() override = default;

    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    [[nodiscard]] bool isSingleShot() const { return m_singleShot; }

signals:
    void timeout();

private:
    bool m_singleShot = false;
};

/// Wall time and timers. Production uses `Clock::system()`; tests hand a virtual clock to whatever
/// they drive, so waits of minutes pass in no time.
class Clock
{
public:
    virtual ~Clock() = default;

    [[nodiscard]] virtual WallTime now() const = 0;
    [[nodiscard]] virtual std::unique_ptr<Timer> createTimer() = 0;

    /// Microseconds since the Unix epoch.
    [[nodiscard]] std::int64_t nowMicros() const { return now().time_since_epoch().count(); }
    /// Milliseconds since the Unix epoch, rounded down.
    [[nodiscard]] std::int64_t nowMs() const;

    /// A timer that fires once after `delay`; the caller owns it and stops it by destroying it.
    [[nodiscard]] std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay);
    /// Completes after `delay` of this clock's time.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);

    /// The real clock of the process.
    static Clock &system();
};
