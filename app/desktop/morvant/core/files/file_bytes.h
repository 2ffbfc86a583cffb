#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// The file from byte `offset` to its end, or none with the system's reason in `why`
/// (e.g. "No such file or directory").
[[nodiscard]] std::optional<std::string> readFileBytes(const std::string &path, std::string *why = nullptr,
                                                       std::uint64_t offset = 0);
/// Whether anything exists at `path` (a dangling link counts as nothing).
[[nodiscard]] bool pathExists(const std::string &path);
/// `base` and the relative components joined with exactly one "/" between them.
[[nodiscard]] std::string appendPath(const std::string &base, const std::string &relative);
