#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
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

/// The thread CPU of the path a user waits on and of its baseline, summed over the iterations.
struct PathAgainstBaseline
{
    ThreadCpu::duration path{};
    ThreadCpu::duration baseline{};

    /// "budget_share": the mean path time over `budget` (below 1 is within); "vs_baseline": the
    /// path over the baseline measured in the same loop.
    void report(benchmark::State &state, std::chrono::duration<double, std::micro> budget) const
    {
        const double pathUs = std::chrono::duration<double, std::micro>(path).count();
        const double baselineUs = std::chrono::duration<double, std::micro>(baseline).count();
        state.counters["budget_share"] = pathUs / static_cast<double>(state.iterations()) / budget.count();
        state.counters["vs_baseline"] = pathUs / std::max(1e-9, baselineUs);
    }
};

/// The main of a benchmark that needs widgets: an offscreen application around the runs.
inline int runOffscreenBenchmarks(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
