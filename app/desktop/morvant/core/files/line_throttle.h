#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// Lets at most one log line of each kind through per interval. The lines held back are counted;
/// the next line of the kind that goes out says how many were left out before it, and when none
/// follows, the last one held goes out once its interval is over, with the count of the others.
/// Not thread-safe: one thread owns it.
class LineThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    explicit LineThrottle(Clock::duration interval = std::chrono::seconds(1))
        : m_interval(interval)
    {}

    /// `line` (with the count of its kind's lines left out before it) when its kind may write at
    /// `now`; otherwise the line is held and none comes back.
    [[nodiscard]] std::optional<std::string> pass(const std::string &kind, std::string line, Clock::time_point now);

    /// The held lines whose interval is over at `now`, or all of them when `all` (at the end).
    [[nodiscard]] std::vector<std::string> due(Clock::time_point now, bool all = false);

private:
    struct Kind
    {
        Clock::time_point written;
        std::size_t leftOut = 0;
        std::string held;
    };

    Clock::duration m_interval;
    std::map<std::string, Kind> m_kinds;
};
