#pragma once

#include "core/control/control_router.h"

#include <functional>
#include <mutex>

/// The control thread's whole view of the supervisor: the pair the main queue last published,
/// read under `snapshotLock`, and a door that hands commands to the main queue without waiting.
class PublishedControl final : public ControlHandler
{
public:
    /// Runs work later on the main queue.
    using Post = std::function<void(std::function<void()>)>;
    /// Receives each submitted command on the main queue; it asks the then-current state again.
    using CommandSink = std::function<void(const ControlCommand &)>;

    PublishedControl(Post post, CommandSink onCommand, ControlSnapshot first);

    /// Main queue: replaces the pair after every change of the state.
    void publish(StatusDocument status, HelperState state);

    [[nodiscard]] ControlSnapshot snapshot() const override;
    void submit(const ControlCommand &command) override;

private:
    const Post m_post;
    const CommandSink m_onCommand;
    mutable std::mutex m_snapshotLock;
    ControlSnapshot m_snapshot;
};
