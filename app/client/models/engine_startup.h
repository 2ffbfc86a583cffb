#pragma once

#include <QString>

#include <boost/json/fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

/// Whether the engine's worker is still starting, as the link saw it.
struct EngineStartupStatus
{
    bool workerStarting = false;
    std::int64_t sinceMs = 0;      ///< when the current start was first seen; 0 when not starting
    std::int64_t observations = 0; ///< worker-unavailable answers seen in the current start
    std::optional<QString> message;
    std::optional<QString> workerHealth; ///< "healthy", "degraded", …

    [[nodiscard]] EngineStartupStatus withWorkerHealth(std::optional<QString> health) const;
    /// The engine gave up restarting its worker.
    [[nodiscard]] bool restartBudgetExhausted() const { return workerHealth == QStringLiteral("degraded"); }
    /// A frame with code "worker_unavailable" arrived at `nowMs`.
    [[nodiscard]] EngineStartupStatus afterWorkerUnavailable(const boost::json::object &frame,
                                                             std::int64_t nowMs) const;
    /// A playback-state reply arrived: the worker answers.
    [[nodiscard]] EngineStartupStatus afterPlaybackState() const;
    [[nodiscard]] QString toString() const;
    bool operator==(const EngineStartupStatus &) const = default;
};

/// The link's reconnect attempts since the last completed handshake.
struct ConnectRetryStatus
{
    std::int64_t attempts = 0;
    std::chrono::milliseconds nextRetryIn{0};
    std::int64_t failedDials = 0;

    /// A reconnect was armed with `delay`; `dialFailed` when it follows a failed dial.
    [[nodiscard]] ConnectRetryStatus afterRetryScheduled(std::chrono::milliseconds delay, bool dialFailed) const;
    [[nodiscard]] QString toString() const;
    bool operator==(const ConnectRetryStatus &) const = default;
};
