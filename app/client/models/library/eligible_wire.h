#pragma once

#include "kit/json.h"

#include <optional>
#include <string_view>

/// Reads a nullable whole-number count of the `eligible` block: absent or null give none, a number
/// equal to its rounded value gives that integer (clamped to the int range), anything else throws
/// `PoolWireException` naming "eligible.<key>".
[[nodiscard]] std::optional<int> readEligibleCount(const json::object &eligible, std::string_view key);
