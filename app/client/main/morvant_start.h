#pragma once

#include <QUrl>

#include <memory>
#include <optional>

class Clock;
class HttpMorvantClient;
class MixStore;
class MorvantDockBinding;
class MorvantMonitor;
class MorvantMonitorAdapter;

/// The supervisor's side of the client, made once at start-up and never replaced.
struct MorvantParts
{
    MorvantParts();
    ~MorvantParts();
    MorvantParts(MorvantParts &&) noexcept;
    MorvantParts &operator=(MorvantParts &&) noexcept;

    std::unique_ptr<HttpMorvantClient> client;
    std::unique_ptr<MorvantMonitor> monitor;
    std::unique_ptr<MorvantDockBinding> dock;
    std::unique_ptr<MorvantMonitorAdapter> view; ///< what the root gate reads
};

/// Invites are possible exactly while this client is the host and its link is connected.
[[nodiscard]] bool canInviteGuests(const MixStore &mixStore);

/// Builds the control client (`baseUri` for tests; the supervisor's own port otherwise), the
/// monitor that quits through the Dock publisher, and the Dock binding, which follows the monitor
/// and the mix store; then starts the monitor.
[[nodiscard]] MorvantParts startMorvantMonitor(Clock &clock, MixStore &mixStore,
                                               const std::optional<QUrl> &baseUri = std::nullopt);
