#pragma once

#include <optional>
#include <string>

/// The engine's answer to `/health`; every field may be missing.
struct HealthBody
{
    std::optional<std::string> status;
    std::optional<std::string> warmPhase;
    std::optional<bool> warmReady;
    std::optional<bool> isPlaying;

    bool operator==(const HealthBody &) const = default;
};
