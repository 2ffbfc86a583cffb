#pragma once

#include <string>

// Seam to the product copy table for the inspector's intent span ("Downbeats {start} to {end}").
[[nodiscard]] std::string intentSpanCopy(const std::string &start, const std::string &end);
