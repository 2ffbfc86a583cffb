#pragma once

#include "kit/json.h"

#include <optional>

/// How many songs the running mix can pick from now, per lane.
struct EligibleResidency
{
    std::optional<int> residentMain;
    std::optional<int> residentVocals;
    std::optional<bool> seeded;
    bool known = false;

    /// The value that reports nothing unless `value` is a map with the key `resident_main`.
    /// Throws `PoolWireException` for a count that is not a whole number or null.
    [[nodiscard]] static EligibleResidency fromWire(const json::value &value);

    bool operator==(const EligibleResidency &) const = default;
};
