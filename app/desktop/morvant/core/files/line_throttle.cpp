/*
 * Limits log lines per kind by remembering when each kind last wrote and what was held since. Both
 * pass and due restart a kind's interval when they let a line out.
 */
#include "core/files/line_throttle.h"

namespace {

std::string withCount(std::string line, std::size_t leftOut)
{
    if (leftOut > 0)
        line += " (" + std::to_string(leftOut) + " more like it left out)";
    return line;
}

} // namespace

std::optional<std::string> LineThrottle::pass(const std::string &kind, std::string line, Clock::time_point now)
{
    // A new kind passes at once; its default-built time must not be compared with now.
    const auto [it, first] = m_kinds.try_emplace(kind);
    Kind &entry = it->second;
    if (!first && now - entry.written < m_interval) {
        ++entry.leftOut;
        entry.held = std::move(line);
        return std::nullopt;
    }
    // The count includes the held line, whose text is dropped here: after three held lines the
    // suffix says 3, whereas due would print the last one with 2.
    line = withCount(std::move(line), entry.leftOut);
    entry.written = now;
    entry.leftOut = 0;
    entry.held.clear();
    return line;
}

std::vector<std::string> LineThrottle::due(Clock::time_point now, bool all)
{
    std::vector<std::string> lines;
    for (auto &[kind, entry] : m_kinds) {
        if (entry.leftOut == 0 || (!all && now - entry.written < m_interval))
            continue;
        // The held line itself goes out; the count is of the others.
        lines.push_back(withCount(std::move(entry.held), entry.leftOut - 1));
        entry.written = now;
        entry.leftOut = 0;
        entry.held.clear();
    }
    return lines;
}
