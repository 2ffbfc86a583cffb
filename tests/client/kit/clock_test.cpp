/*
 * Pins how timers and sleeps behave on a clock that moves only when a test calls advance() or
 * setNow(). The tests arm timers through singleShot() or createTimer(), connect to Timer::timeout,
 * then move time and compare what fired and at which reading. During a timeout the clock shows
 * that timer's own deadline, not the end of the advance; the ordering and restart cases rest on
 * this. The last two tests cover timers that outlive their clock and a negative delay, the latter
 * on the system clock as well.
 */
#include "support/virtual_clock.h"

#include "kit/fatal_handler.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

TEST(VirtualClock, TimersFireInDeadlineOrderOnlyWhenAdvanced)
{
    VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<std::pair<std::string, std::chrono::microseconds>> fired;
    // The returned slot copies name, since that parameter is gone once record() returns and the
    // slot runs later. The rest is held by reference and lives until the test ends.
    auto record = [&](const char *name) { return [&, name] { fired.emplace_back(name, clock.now() - t0); }; };
    auto late = clock.singleShot(300ms);
    auto early = clock.singleShot(100ms);
    auto sameAsEarly = clock.singleShot(100ms);
    auto repeating = clock.createTimer();
    QObject::connect(late.get(), &Timer::timeout, record("late"));
    QObject::connect(early.get(), &Timer::timeout, record("early"));
    QObject::connect(sameAsEarly.get(), &Timer::timeout, record("tie"));
    QObject::connect(repeating.get(), &Timer::timeout, record("tick"));
    repeating->start(150ms);

    EXPECT_TRUE(fired.empty()) << "nothing fires before time moves";
    clock.advance(99ms);
    EXPECT_TRUE(fired.empty());

    // 99 ms + 251 ms = 350 ms, so this one advance crosses 100, 150 and 300 ms and stops short of
    // the third tick at 450 ms.
    clock.advance(251ms);
    // Equal deadlines fire in the order they were armed: early before tie at 100 ms, and late
    // before the second tick at 300 ms, because the tick was only due again from its firing at 150
    // ms.
    const std::vector<std::pair<std::string, std::chrono::microseconds>> expected = {
        {"early", 100ms}, {"tie", 100ms}, {"tick", 150ms}, {"late", 300ms}, {"tick", 300ms}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now() - t0, 350ms);
    EXPECT_FALSE(early->isActive());
    EXPECT_TRUE(repeating->isActive());
}

TEST(VirtualClock, StoppedAndDestroyedTimersNeverFire)
{
    VirtualClock clock;
    int fired = 0;
    auto stopped = clock.singleShot(10ms);
    QObject::connect(stopped.get(), &Timer::timeout, [&] { ++fired; });
    stopped->stop();
    {
        // Goes out of scope while still pending, so the advance below must not reach its slot.
        auto destroyed = clock.singleShot(10ms);
        QObject::connect(destroyed.get(), &Timer::timeout, [&] { ++fired; });
    }
    clock.advance(1s);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(VirtualClock, RestartingFromATimeoutUsesTheFiringTime)
{
    VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<std::chrono::microseconds> at;
    auto timer = clock.createTimer();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &Timer::timeout, [&] {
        at.push_back(clock.now() - t0);
        // The third firing does not re-arm, which ends the series at 40, 80 and 120 ms. Were
        // start() to count from the end of the advance instead, the second firing would lie beyond
        // 1 s and be missed.
        if (at.size() < 3)
            timer->start(40ms); // a back-off that re-arms itself
    });
    timer->start(40ms);
    clock.advance(1s);
    EXPECT_EQ(at, (std::vector<std::chrono::microseconds>{40ms, 80ms, 120ms}));
}

TEST(VirtualClock, SleepResumesACoroutineAtItsDeadline)
{
    VirtualClock clock;
    bool done = false;
    auto task = [&]() -> QCoro::Task<> {
        co_await clock.sleep(5s);
        done = true;
    };
    // The lambda is a named local because its coroutine reaches clock and done through the closure
    // after the sleep; a temporary closure would be gone by then.
    fireAndForget(task());
    clock.advance(4999ms);
    EXPECT_FALSE(done);
    clock.advance(1ms);
    EXPECT_TRUE(done);
}

TEST(Clock, MillisecondsRoundDown)
{
    VirtualClock clock(WallTime(std::chrono::microseconds(1'999)));
    EXPECT_EQ(clock.nowMs(), 1);
    // One microsecond before the epoch belongs to millisecond -1. Plain integer division would cut
    // towards zero and give 0.
    clock.setNow(WallTime(std::chrono::microseconds(-1)));
    EXPECT_EQ(clock.nowMs(), -1);
}

TEST(VirtualClock, TimersMayOutliveTheirClock)
{
    auto clock = std::make_unique<VirtualClock>();
    auto fired = clock->singleShot(10ms);
    auto stopped = clock->singleShot(10ms);
    stopped->stop();
    auto idle = clock->createTimer();
    // Still an hour from its deadline when the clock is destroyed. Together the four timers cover
    // the states fired, stopped, never started and pending.
    auto pending = clock->singleShot(1h);
    clock->advance(10ms);
    ASSERT_FALSE(fired->isActive());
    clock.reset();

    // A timer whose clock is gone is inert: it never starts again and goes away quietly.
    for (Timer *timer : {fired.get(), stopped.get(), idle.get(), pending.get()}) {
        timer->start(10ms);
        EXPECT_FALSE(timer->isActive());
        timer->stop();
    }
    fired.reset();
    stopped.reset();
    idle.reset();
    pending.reset();
}

// A delay computed from a deadline that has already passed comes out negative: it fires at once,
// with the system clock as with the virtual one.
TEST(Clock, ANegativeDelayFiresAtOnce)
{
    VirtualClock virtualClock;
    for (Clock *clock : {static_cast<Clock *>(&virtualClock), &Clock::system()}) {
        bool fired = false;
        auto timer = clock->singleShot(-5ms);
        QObject::connect(timer.get(), &Timer::timeout, [&] { fired = true; });
        // A zero advance is enough for the virtual timer, whose deadline is not in the future. It
        // does not touch the system clock, whose timer is left to waitUntil().
        virtualClock.advance(0us);
        EXPECT_TRUE(waitUntil([&] { return fired; }));
        EXPECT_FALSE(timer->isActive());
    }
}
