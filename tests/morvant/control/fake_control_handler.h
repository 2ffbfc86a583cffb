/*
 * Stands in for a control handler in tests: setState replaces the snapshot handed out from then
 * on, and submit only stores the command, so nothing acts on it. One mutex guards the snapshot and
 * both records, since the test may read them while other threads call in.
 */
#pragma once

#include "core/control/control_router.h"

#include <mutex>
#include <vector>

/// A handler whose snapshot the test sets and which records the commands submitted to it.
class FakeControlHandler final : public ControlHandler
{
public:
    explicit FakeControlHandler(HelperState state = {}) { setState(std::move(state)); }

    void setState(HelperState state)
    {
        std::lock_guard guard(m_lock);
        // The status document is built first, because the next line moves the state away.
        m_snapshot.status = StatusDocument::make(state, "1.0.0", std::nullopt, false);
        m_snapshot.state = std::move(state);
    }

    [[nodiscard]] ControlSnapshot snapshot() const override
    {
        std::lock_guard guard(m_lock);
        ++m_snapshots;
        return m_snapshot;
    }

    void submit(const ControlCommand &command) override
    {
        std::lock_guard guard(m_lock);
        m_submitted.push_back(command);
    }

    [[nodiscard]] std::vector<ControlCommand> submitted() const
    {
        std::lock_guard guard(m_lock);
        return m_submitted;
    }

    [[nodiscard]] int snapshots() const
    {
        std::lock_guard guard(m_lock);
        return m_snapshots;
    }

private:
    mutable std::mutex m_lock;
    ControlSnapshot m_snapshot;
    std::vector<ControlCommand> m_submitted;
    mutable int m_snapshots = 0;
};
