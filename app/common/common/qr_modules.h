#pragma once

#include <optional>
#include <string_view>
#include <vector>

/// The modules of a QR Code symbol (ISO/IEC 18004) at error-correction level M for the UTF-8
/// bytes of a text, the version following from its length. Row-major, `true` for a dark module;
/// no quiet zone.
struct QrModules
{
    int size = 0;
    std::vector<bool> dark;

    [[nodiscard]] bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
    /// None for a text too long for any version, or when the encoder fails.
    [[nodiscard]] static std::optional<QrModules> encode(std::string_view utf8);
};
