#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>
#include <vector>

/// A crash report file the engine keeps on this computer from an earlier session.
struct CrashReport
{
    QString path;

    /// `path` (absent: empty). None when `worker` is there but not text, or `returncode` there but
    /// not a number: the entry is not a report this client reads.
    [[nodiscard]] static std::optional<CrashReport> fromWire(const json::object &entry);
    bool operator==(const CrashReport &) const = default;
};

/// The reports of a "list_crash_reports" reply with a non-empty path, in order; none when `reports`
/// is not a list. The reply's `status` is not read.
[[nodiscard]] std::vector<CrashReport> parseCrashReports(const json::object &reply);
