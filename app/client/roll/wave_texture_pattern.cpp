/*
 * Hashes a clip id and start downbeat into a seed and expands a seed into bar heights, both as
 * pure functions, so equal input repeats the same pattern without stored state.
 */
#include "roll/wave_texture_pattern.h"

#include <QString>

#include <algorithm>
#include <cmath>

std::uint32_t waveTextureSeed(std::string_view clipId, double startDownbeat)
{
    std::uint64_t h = 0x811c9dc5ULL;
    const QString text = QString::fromUtf8(clipId.data(), static_cast<qsizetype>(clipId.size()));
    for (const QChar unit : text)
        h = ((h ^ unit.unicode()) * 16777619ULL) & 0x7fffffffULL;
    const double scaled = std::round(startDownbeat * 1000.0); // halves away from zero
    std::int64_t k = 0;
    // A start that is not finite or too large for 64 bits leaves k at 0, because casting it would
    // be undefined.
    if (std::isfinite(scaled) && std::fabs(scaled) < 9.0e18)
        k = static_cast<std::int64_t>(scaled);
    return static_cast<std::uint32_t>((h ^ static_cast<std::uint64_t>(k)) & 0x7fffffffULL);
}

std::vector<double> waveTextureHeights(std::uint32_t seed, double width)
{
    std::vector<double> heights;
    if (!(width > 0))
        return heights;
    const auto count = static_cast<std::size_t>(std::ceil(width / 4.0));
    heights.reserve(count);
    // Xorshift never leaves a zero state, so the low bit is forced on; seeds 6 and 7 then share s
    // but differ in phase.
    std::uint32_t s = (seed & 0x7fffffffU) | 1U;
    const double phase = static_cast<double>(seed % 7);
    double c = 0.5;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = std::sin(static_cast<double>(i) * 0.055 + phase);
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const double r = static_cast<double>(s) / 4294967295.0;
        c = c * 0.55 + r * 0.45;
        heights.push_back(std::clamp(c * 0.88 * (w * 0.45 + 0.55) + 0.12, 0.08, 1.0));
    }
    return heights;
}
