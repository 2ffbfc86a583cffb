#pragma once

#include <QString>

#include <cstdint>

/// Free bytes available to the user on the volume that holds `folder` (statvfs: f_bavail times
/// f_frsize). Throws CollectionsStateError naming the path and the system error.
[[nodiscard]] std::int64_t statvfsFreeSpaceProbe(const QString &folder);
