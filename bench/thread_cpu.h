#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

/// CPU time of this thread: the budgets are CPU budgets, and helpers share the machine.
struct ThreadCpu
{
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadCpu, duration>;
    static time_point now()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
    }
};
