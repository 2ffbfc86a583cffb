#pragma once

#include <chrono>
#include <vector>

using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

/// Whether an engine that ended on its own is started again, and after what pause.
struct RestartPolicy
{
    struct Decision
    {
        bool giveUp = false;
        double after = 0; ///< seconds, when not giving up
        static Decision restart(double seconds) { return {false, seconds}; }
        static Decision giveUpNow() { return {true, 0}; }
        bool operator==(const Decision &) const = default;
    };

    /// Unexpected exits counted in the current 600 s window, oldest first.
    std::vector<WallTime> failures;

    /// Records an exit at `now`: 1, 2, 4, 8 s for the first four in 600 s, then give up.
    Decision recordFailure(WallTime now)
    {
        constexpr auto window = std::chrono::seconds(600);
        std::erase_if(failures, [&](WallTime t) { return now - t >= window; });
        const auto n = failures.size();
        failures.push_back(now);
        if (n > 3)
            return Decision::giveUpNow();
        return Decision::restart(static_cast<double>(1u << n));
    }
    bool operator==(const RestartPolicy &) const = default;
};
