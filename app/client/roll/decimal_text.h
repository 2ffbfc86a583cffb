#pragma once

#include <string>

/// The shortest decimal that reads back to the same value, with at least one digit after the
/// point: 12 is "12.0", 12.5 is "12.5". Used in the keys of vocal runs.
[[nodiscard]] std::string shortestDecimalText(double value);
