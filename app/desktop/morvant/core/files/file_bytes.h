#pragma once

#include "common/expected.h"

#include <cstdint>
#include <string>

/// The file from byte `offset` to its end, or the system's reason why not (e.g. "No such file or
/// directory").
[[nodiscard]] Expected<std::string, std::string> readFileBytes(const std::string &path, std::uint64_t offset = 0);
/// Whether anything exists at `path` (a dangling link counts as nothing).
[[nodiscard]] bool pathExists(const std::string &path);
/// `base` and the relative components joined with exactly one "/" between them.
[[nodiscard]] std::string appendPath(const std::string &base, const std::string &relative);
