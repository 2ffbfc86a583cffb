#include "core/control/published_control.h"

PublishedControl::PublishedControl(Post post, CommandSink onCommand, ControlSnapshot first)
    : m_post(std::move(post))
    , m_onCommand(std::move(onCommand))
    , m_snapshot(std::move(first))
{}

void PublishedControl::publish(StatusDocument status, HelperState state)
{
    ControlSnapshot next{std::move(status), std::move(state)};
    std::lock_guard guard(m_snapshotLock);
    std::swap(m_snapshot, next);
}

ControlSnapshot PublishedControl::snapshot() const
{
    std::lock_guard guard(m_snapshotLock);
    return m_snapshot;
}

void PublishedControl::submit(const ControlCommand &command)
{
    // The sink is copied into the work so the posted call does not depend on this object.
    m_post([sink = m_onCommand, command] { sink(command); });
}
