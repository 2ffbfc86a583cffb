#pragma once

#include "models/engine_startup.h"
#include "models/link_status.h"
#include "kit/json.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Timer;

namespace engine_link {

class FrameSequencer;
struct LinkContext;

/// What liveness asks of the link.
struct LivenessActions
{
    /// Writes one frame; false when it was not written.
    std::function<bool(const json::object &frame)> send;
    std::function<LinkStatus()> status;
    std::function<void(LinkStatus status)> setStatus;
    /// Forgets that the link was closed on purpose, so that it comes back.
    std::function<void()> withdrawCloseRequest;
    /// The connection is gone or dead: close it and redial after the back-off.
    std::function<void()> recoverFromDrop;
    /// The reconnect delay ran out: dial again.
    std::function<void()> redial;
    /// Requests that pause the dead-link rule while they run.
    std::function<int()> longRequestsInFlight;
    std::function<std::int64_t()> droppedFrames;
    std::function<std::int64_t()> unhandledPushes;
    /// The tracked gestures' loss counters, in their report order.
    std::function<json::object()> wireLossCounters;
    /// The last step of every beat: the mix-status poll.
    std::function<void()> afterBeat;
};

/// Keeps a connection honest and a lost one coming back: the heartbeat, the dead-link rule, the
/// liveness sweep, the resume probe after the app returns to the foreground, and the doubling
/// reconnect back-off. Every timer comes from the link's clock.
class LinkLiveness : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kHeartbeatInterval{2'000};
    static constexpr std::chrono::milliseconds kLivenessInterval{5'000};
    static constexpr std::int64_t kDeadLinkMs = 15'000;
    static constexpr std::int64_t kFirstReconnectDelayMs = 5'000;
    static constexpr std::int64_t kMaxReconnectDelayMs = 60'000;
    static constexpr std::size_t kMaxHeartbeatStamps = 8;
    static constexpr std::chrono::milliseconds kResumeProbeDelay{2'000};
    static constexpr std::int64_t kResumeDebounceMs = 1'000;
    static constexpr std::int64_t kRevalidateDebounceMs = 1'000;
    static constexpr int kWireStatsEveryBeats = 15;
    static constexpr std::int64_t kCountersLogEveryMs = 60'000;

    LinkLiveness(const LinkContext &context, FrameSequencer &sequencer, LivenessActions actions);
    ~LinkLiveness() override;

    // inbound
    /// Something arrived on the connection.
    void noteInbound();

    // heartbeat
    void startHeartbeat();
    /// The send time of the stamped read `id`, used up.
    std::optional<std::int64_t> takeHeartbeatStamp(std::string_view id);
    [[nodiscard]] std::size_t heartbeatStampCount() const { return m_heartbeatStamps.size(); }

    // the watchdog
    void armWatchdog();
    void disarmWatchdog();

    // the back-off
    void scheduleReconnect(bool dialFailed);
    /// A completed handshake (or a new start): the next back-off begins at the first delay.
    void resetBackOff() { m_reconnectDelayMs = kFirstReconnectDelayMs; }
    void cancelReconnect();
    [[nodiscard]] bool reconnectScheduled() const { return m_reconnectTimer != nullptr; }
    [[nodiscard]] std::int64_t reconnectDelayMs() const { return m_reconnectDelayMs; }
    [[nodiscard]] const ConnectRetryStatus &connectRetry() const { return m_connectRetry; }
    void publishConnectRetry(ConnectRetryStatus status);

    // the foreground
    void onAppResumed();
    /// An out-of-turn heartbeat, at most once a second.
    void revalidate();
    /// A stamped engine-state read outside the beat.
    void sendTaggedEngineStateRead();

    /// The connection is gone: what belonged to it goes with it. The heartbeat stops first, before
    /// the link abandons its TCP probe (which resumes whoever waits on it); the stamps, the resume
    /// probe and a scheduled reconnect are forgotten after.
    void stopHeartbeat();
    void forgetConnection();
    /// The link goes: no timer of liveness fires again.
    void stopTimers();

signals:
    void connectRetryChanged();

private:
    void sendHeartbeat();
    std::string stampHeartbeat();
    void sendForegroundPresence();
    std::optional<json::object> dueWireStats();
    [[nodiscard]] json::object wireLossCounters() const;
    [[nodiscard]] json::object reliabilityCounters() const;
    void maybeLogReliabilityCounters();
    [[nodiscard]] bool deadLinkRuleHolds() const;
    void sweep();
    /// True, noting now in `lastMs`, unless the last turn was less than `windowMs` ago.
    bool takeTurn(std::int64_t &lastMs, std::int64_t windowMs);

    const LinkContext &m_context;
    FrameSequencer &m_sequencer;
    LivenessActions m_actions;

    std::int64_t m_lastInboundMs = 0;
    std::unique_ptr<Timer> m_heartbeatTimer;
    std::vector<std::pair<std::string, std::int64_t>> m_heartbeatStamps; // oldest first
    std::optional<json::object> m_wireStatsBaseline;
    int m_beatsSinceWireStats = 0;
    std::optional<json::object> m_loggedCounters;
    std::int64_t m_loggedCountersAtMs = 0;

    std::unique_ptr<Timer> m_livenessTimer;
    std::unique_ptr<Timer> m_reconnectTimer;
    std::int64_t m_reconnectDelayMs = kFirstReconnectDelayMs;
    ConnectRetryStatus m_connectRetry;

    std::int64_t m_lastResumeMs = 0;
    std::unique_ptr<Timer> m_resumeProbeTimer;
    std::int64_t m_lastRevalidateMs = 0;
};

} // namespace engine_link
