/*
 * Flattens one nested push into a report of optional values. Only state is required; each block is
 * read on its own, so an absent one leaves its fields none without affecting the others.
 */
#include "models/mix/backpressure_report.h"

std::optional<BackpressureReport> BackpressureReport::fromPush(const json::object &push)
{
    auto state = jsonQString(push, "state");
    if (!state)
        return std::nullopt;
    BackpressureReport report;
    report.state = std::move(*state);
    report.trigger = jsonQString(push, "trigger");
    if (const auto *stall = jsonObject(push, "backbone_stall")) {
        report.stallActive = jsonBool(*stall, "active");
        if (const auto *reasons = jsonObject(*stall, "reasons")) {
            // Starting at 0 with a strict comparison skips zero counts and keeps the first of
            // equals: counts a 2, b 5, c 5 give b.
            double greatest = 0;
            for (const auto &entry : *reasons) {
                const auto count = jsonAsNumber(entry.value());
                if (count && *count > greatest) {
                    greatest = *count;
                    report.stallReason = toQString(entry.key());
                }
            }
        }
    }
    if (const auto *famine = jsonObject(push, "famine")) {
        report.famineActive = jsonBool(*famine, "active");
        report.famineSeconds = jsonNumber(*famine, "seconds_since_options");
    }
    if (const auto *fill = jsonObject(push, "fill_shed")) {
        report.fillShedActive = jsonBool(*fill, "active");
        report.fillShedReason = jsonQString(*fill, "reason");
    }
    if (const auto *sheds = jsonObject(push, "sheds")) {
        // Entries that are not booleans are skipped. A sheds block without usable entries still
        // yields an empty map, which differs from none.
        std::map<QString, bool> flags;
        for (const auto &entry : *sheds) {
            if (const auto *flag = entry.value().if_bool())
                flags.emplace(toQString(entry.key()), *flag);
        }
        report.sheds = std::move(flags);
    }
    return report;
}
