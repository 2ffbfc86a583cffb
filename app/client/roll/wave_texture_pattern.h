#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The faint bar texture of a main part: a deterministic pattern from the clip id and the start
// downbeat, so a section always looks the same and two sections of one song differ.

/// FNV-1a over the clip id's UTF-16 code units, mixed with the start in thousandths; 31 bits.
[[nodiscard]] std::uint32_t waveTextureSeed(std::string_view clipId, double startDownbeat);
/// One bar height in [0.08, 1] per 4 px of width.
[[nodiscard]] std::vector<double> waveTextureHeights(std::uint32_t seed, double width);
