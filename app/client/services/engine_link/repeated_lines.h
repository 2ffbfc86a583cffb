#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Clock;
class Timer;

namespace engine_link {

/// Keeps a flood of like lines (a peer that sends bad frames by the thousand) from rolling the session
/// log over and taking the earlier lines with it. The first line of a kind is written; like ones in
/// the second after it are only counted, and when the second ends one line tells how many there
/// were. While the flood goes on that count is all that is written, once a second.
class RepeatedLines
{
public:
    static constexpr std::chrono::milliseconds kWindow{1'000};
    /// Writes the line of `count` lines of `kind` that were not written one by one.
    using Summarize = std::function<void(std::string_view kind, std::int64_t count)>;

    RepeatedLines(Clock &clock, Summarize summarize);
    ~RepeatedLines();
    RepeatedLines(const RepeatedLines &) = delete;
    RepeatedLines &operator=(const RepeatedLines &) = delete;

    /// True: write this line of `kind` now. False: it was counted for the summary.
    [[nodiscard]] bool admit(std::string_view kind);
    /// Writes what was counted now (the connection ended, or the owner goes).
    void flush();

private:
    struct Kind
    {
        std::string name;
        std::int64_t held = 0;
    };
    void closeWindow();

    Clock &m_clock;
    Summarize m_summarize;
    std::vector<Kind> m_kinds; // the kinds seen in the current second
    std::unique_ptr<Timer> m_window;
};

} // namespace engine_link
