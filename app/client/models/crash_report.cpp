/*
 * Reads crash report entries one by one and keeps those that parse and name a file, so a bad entry
 * never costs the others.
 */
#include "models/crash_report.h"

std::optional<CrashReport> CrashReport::fromWire(const json::object &entry)
{
    // A null counts the same as a missing key here and for the return code; neither value is
    // stored.
    if (const json::value *worker = jsonMember(entry, "worker"); worker && !worker->is_null() && !worker->is_string())
        return std::nullopt;
    if (const json::value *code = jsonMember(entry, "returncode"); code && !code->is_null() && !jsonAsNumber(*code))
        return std::nullopt;
    return CrashReport{jsonQString(entry, "path").value_or(QString())};
}

std::vector<CrashReport> parseCrashReports(const json::object &reply)
{
    std::vector<CrashReport> reports;
    const json::array *entries = jsonArray(reply, "reports");
    if (!entries)
        return reports;
    for (const json::value &entry : *entries) {
        if (!entry.is_object())
            continue;
        // fromWire lets a missing path through as empty, and this test drops it.
        if (auto report = CrashReport::fromWire(entry.get_object()); report && !report->path.isEmpty())
            reports.push_back(std::move(*report));
    }
    return reports;
}
