#pragma once

#include "kit/clock.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/// Turns the readings of one download (bytes received so far) into a time-left estimate and a
/// stalled flag. Owned by the screen part that shows the download; UI thread; no I/O.
class DownloadRateMeter
{
public:
    static constexpr std::chrono::microseconds kStallAfter{5'000'000};
    static constexpr std::chrono::microseconds kWindow{10'000'000};
    static constexpr std::chrono::microseconds kMinimumSpan{3'000'000};

    /// `clock` gives the time of each reading and the stall timer; `onStall` runs once when no
    /// accepted reading has come for 5 s (may be empty).
    DownloadRateMeter(Clock &clock, std::function<void()> onStall);
    ~DownloadRateMeter();
    DownloadRateMeter(const DownloadRateMeter &) = delete;
    DownloadRateMeter &operator=(const DownloadRateMeter &) = delete;

    /// A reading of the download named `key`. A reading equal to the last one is ignored (the
    /// stall is not postponed); fewer bytes than the last one start the window again.
    void sample(const QString &key, std::int64_t bytes);
    [[nodiscard]] bool stalled() const;
    /// None with fewer than two readings, a span under 3 s or no growth. Negative when `total` is
    /// below the bytes received.
    [[nodiscard]] std::optional<std::chrono::milliseconds> timeLeft(std::int64_t total) const;
    void reset();

    [[nodiscard]] const std::optional<QString> &key() const { return m_key; }
    [[nodiscard]] std::size_t sampleCount() const { return m_samples.size(); }

private:
    void dropStallTimer();

    struct Sample
    {
        WallTime at;
        std::int64_t bytes = 0;
    };

    Clock &m_clock;
    std::function<void()> m_onStall;
    std::vector<Sample> m_samples;
    std::optional<QString> m_key;
    std::unique_ptr<Timer> m_stallTimer;
};

/// The sentence under a download for an estimate of `left`.
[[nodiscard]] QString downloadTimeLeftText(std::chrono::microseconds left);
