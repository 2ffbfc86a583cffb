#pragma once

#include <optional>
#include <string>

namespace EngineLogs {
/// Keeps exactly one earlier generation of a log as "<path>.previous": creates the folder, removes
/// an older ".previous" and moves the file there. The error text, or none.
[[nodiscard]] std::optional<std::string> rotate(const std::string &path);
} // namespace EngineLogs
