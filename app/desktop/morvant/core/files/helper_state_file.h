#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
    [[nodiscard]] static std::variant<HelperStateFile, std::string> decode(std::string_view bytes);
    /// Reads `<dataRoot>/morvant.json`: none with an empty error when there is no file.
    [[nodiscard]] static std::variant<std::optional<HelperStateFile>, std::string> load(const std::string &dataRoot);
    /// Writes `<dataRoot>/morvant.json` through a temporary file and a rename; the error, or none.
    [[nodiscard]] std::optional<std::string> save(const std::string &dataRoot) const;

    bool operator==(const HelperStateFile &) const = default;
};
