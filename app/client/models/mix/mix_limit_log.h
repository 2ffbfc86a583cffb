#pragma once

#include <string>

/// Writes the one warning for an unreadable `mix_limit` block.
void logMixLimitDefect(const std::string &detail);
/// The warning's summary for a defect detail.
[[nodiscard]] std::string mixLimitDefectSummary(const std::string &detail);
