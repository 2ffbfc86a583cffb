#include "services/engine_link/repeated_lines.h"

#include "kit/clock.h"

#include <algorithm>

namespace engine_link {

RepeatedLines::RepeatedLines(Clock &clock, Summarize summarize)
    : m_clock(clock)
    , m_summarize(std::move(summarize))
{}

RepeatedLines::~RepeatedLines() = default;

bool RepeatedLines::admit(std::string_view kind)
{
    auto it = std::find_if(m_kinds.begin(), m_kinds.end(), [&](const Kind &k) { return k.name == kind; });
    if (it != m_kinds.end()) {
        ++it->held;
        return false;
    }
    m_kinds.push_back(Kind{std::string(kind), 0});
    if (!m_window) {
        m_window = m_clock.singleShot(kWindow);
        QObject::connect(m_window.get(), &Timer::timeout, m_window.get(), [this] { closeWindow(); });
    }
    return true;
}

void RepeatedLines::closeWindow()
{
    // The timer that called this goes after it returns.
    if (m_window)
        m_window.release()->deleteLater();
    std::vector<Kind> kinds = std::move(m_kinds);
    m_kinds.clear();
    for (Kind &kind : kinds) {
        if (kind.held == 0)
            continue; // it was one line: the next like one is written again
        m_summarize(kind.name, kind.held);
        // Still flooding: the next second of it is counted from its start.
        m_kinds.push_back(Kind{std::move(kind.name), 0});
    }
    if (!m_kinds.empty()) {
        m_window = m_clock.singleShot(kWindow);
        QObject::connect(m_window.get(), &Timer::timeout, m_window.get(), [this] { closeWindow(); });
    }
}

void RepeatedLines::flush()
{
    m_window.reset();
    std::vector<Kind> kinds = std::move(m_kinds);
    m_kinds.clear();
    for (const Kind &kind : kinds) {
        if (kind.held > 0)
            m_summarize(kind.name, kind.held);
    }
}

} // namespace engine_link
