#pragma once

#include <QString>

/// The coarse phrase of a preparation estimate: "under a minute", "1 minute", "12 minutes",
/// "1 hour", "1.5 hours", "15 hours". Negative values count as under a minute.
[[nodiscard]] QString roughDuration(double seconds);
