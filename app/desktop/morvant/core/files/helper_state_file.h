#pragma once

#include "common/expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// "morvant.json": what an earlier supervisor process left behind.
struct HelperStateFile
{
    int schema = 1;
    std::string helperPath;
    std::string helperVersion;
    bool openAtLogin = false;
    std::optional<std::int32_t> enginePgid;   ///< written as null when none
    std::optional<std::uint64_t> helperInode; ///< left out when unknown

    /// Indented JSON with sorted keys.
    [[nodiscard]] std::string encode() const;
    /// Decodes the file's bytes; the error names what is wrong. Unknown keys are ignored.
    [[nodiscard]] static Expected<HelperStateFile, std::string> decode(std::string_view bytes);
    /// Reads `<dataRoot>/morvant.json`: no file gives none, not an error.
    [[nodiscard]] static Expected<std::optional<HelperStateFile>, std::string> load(const std::string &dataRoot);
    /// Writes `<dataRoot>/morvant.json` through a temporary file and a rename; the error, or none.
    [[nodiscard]] std::optional<std::string> save(const std::string &dataRoot) const;

    bool operator==(const HelperStateFile &) const = default;
};
