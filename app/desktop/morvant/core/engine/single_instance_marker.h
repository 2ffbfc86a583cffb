#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The engine said that another engine holds its single-instance lock.
struct SingleInstanceBlock
{
    std::optional<std::int32_t> holderPid;
    bool operator==(const SingleInstanceBlock &) const = default;
};

namespace SingleInstanceMarker {
/// Looks for the marker line in the log from `offset` to its end; any file error gives none.
[[nodiscard]] std::optional<SingleInstanceBlock> scan(const std::string &logPath, std::uint64_t offset);
/// The first marker line in the bytes decides; none without one.
[[nodiscard]] std::optional<SingleInstanceBlock> find(std::string_view bytes);
} // namespace SingleInstanceMarker
