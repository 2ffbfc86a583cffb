#pragma once

#include "common/expected.h"

#include <string>

namespace BundleTrash {
/// The free place for `bundle` in `folder`: its name, else "<stem> 2.<ext>", "<stem> 3.<ext>", …
[[nodiscard]] std::string freeTarget(const std::string &folder, const std::string &bundle);
/// Moves the bundle into `folder` (made with its parents) under a free name; the target path.
[[nodiscard]] Expected<std::string, std::string> moveInto(const std::string &folder, const std::string &bundle);
/// Moves the bundle to the user's Trash; the path it has there, "?" when unknown.
[[nodiscard]] Expected<std::string, std::string> moveToTrash(const std::string &bundle);
} // namespace BundleTrash
