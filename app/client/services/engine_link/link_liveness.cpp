/*
 * Watches an open connection for silence and schedules the next dial when there is none. The
 * heartbeat and the slower sweep apply the same silence rule to the time kept by noteInbound(), so
 * the sweep still catches a dead link when beats do not run. Closing, dialling and status changes
 * go out through the actions, while the connection state is read from the shared context. Timers
 * are owned here, and dropping one cancels it. When a connection ends, stopHeartbeat() comes first
 * and forgetConnection() later, so that the next connection starts with no old stamps or times.
 */
#include "services/engine_link/link_liveness.h"

#include "kit/clock.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_log.h"

#include <algorithm>

namespace engine_link {

using std::chrono::milliseconds;

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

LinkLiveness::LinkLiveness(const LinkContext &context, FrameSequencer &sequencer, LivenessActions actions)
    : m_context(context)
    , m_sequencer(sequencer)
    , m_actions(std::move(actions))
{}

LinkLiveness::~LinkLiveness() = default;

void LinkLiveness::noteInbound()
{
    m_lastInboundMs = m_context.clock.nowMs();
}

// ======================= heartbeat =======================

void LinkLiveness::startHeartbeat()
{
    m_heartbeatTimer = m_context.clock.createTimer();
    connect(m_heartbeatTimer.get(), &Timer::timeout, this, &LinkLiveness::sendHeartbeat);
    m_heartbeatTimer->start(kHeartbeatInterval);
}

bool LinkLiveness::deadLinkRuleHolds() const
{
    // Zero means nothing has arrived on this connection yet, so the rule cannot hold before the
    // first frame. The limit itself is still allowed: 15,000 ms of silence passes, 15,001 ms does
    // not. A long request in flight suspends the rule however long the silence.
    return m_lastInboundMs > 0 && m_actions.longRequestsInFlight() == 0
           && m_context.clock.nowMs() - m_lastInboundMs > kDeadLinkMs;
}

void LinkLiveness::sendHeartbeat()
{
    // While the handshake is held the whole beat is skipped, including the silence check and
    // afterBeat.
    if (m_context.handshakeHeld)
        return;
    maybeLogReliabilityCounters();
    if (deadLinkRuleHolds()) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("dead-link watchdog: no inbound frame for %1ms (> %2 ms) while connected — forcing a "
                               "reconnect cycle")
                    .arg(m_context.clock.nowMs() - m_lastInboundMs)
                    .arg(kDeadLinkMs));
        m_actions.recoverFromDrop();
        return;
    }
    if (m_context.guestSession) {
        // A guest beat is this one stamped read; it carries no playback read and no wire stats.
        sendTaggedEngineStateRead();
    } else {
        // Only the playback read takes a stamp, so one beat uses one stamp; the engine-state read
        // after it goes without a request id.
        json::object playback{{"action", "get_playback_state"}, {"request_id", stampHeartbeat()}};
        if (auto stats = dueWireStats())
            playback["wire_stats"] = std::move(*stats);
        m_actions.send(playback);
        m_actions.send(json::object{{"action", "get_engine_state"}});
    }
    if (m_actions.afterBeat)
        m_actions.afterBeat();
}

std::string LinkLiveness::stampHeartbeat()
{
    std::string id = m_sequencer.takeRequestId(RequestIdKind::Heartbeat);
    m_heartbeatStamps.emplace_back(id, m_context.clock.nowMs());
    // Stamps whose replies never come would pile up, so the ninth one pushes out the oldest.
    while (m_heartbeatStamps.size() > kMaxHeartbeatStamps)
        m_heartbeatStamps.erase(m_heartbeatStamps.begin());
    return id;
}

// Taking a stamp removes it, so a second reply with the same id finds nothing, just like an
// unknown id or one already pushed out by newer beats.
std::optional<std::int64_t> LinkLiveness::takeHeartbeatStamp(std::string_view id)
{
    auto stamp = std::find_if(m_heartbeatStamps.begin(), m_heartbeatStamps.end(),
                              [&](const auto &s) { return s.first == id; });
    if (stamp == m_heartbeatStamps.end())
        return std::nullopt;
    const std::int64_t sentAt = stamp->second;
    m_heartbeatStamps.erase(stamp);
    return sentAt;
}

void LinkLiveness::sendTaggedEngineStateRead()
{
    m_actions.send(json::object{{"action", "get_engine_state"}, {"request_id", stampHeartbeat()}});
}

std::optional<json::object> LinkLiveness::dueWireStats()
{
    ++m_beatsSinceWireStats;
    json::object report = wireLossCounters();
    // The counters go out on the first beat of a connection, when they change, or on the 15th beat
    // since the last report, about 30 seconds at one beat every two seconds. The frame number is
    // added only after this comparison, so its growth alone does not cause a report.
    if (m_wireStatsBaseline && *m_wireStatsBaseline == report && m_beatsSinceWireStats < kWireStatsEveryBeats)
        return std::nullopt;
    json::object stats{{"frames", m_sequencer.nextClientSeq()}};
    for (const auto &entry : report)
        stats[entry.key()] = entry.value();
    m_wireStatsBaseline = std::move(report);
    m_beatsSinceWireStats = 0;
    return stats;
}

json::object LinkLiveness::wireLossCounters() const
{
    return m_actions.wireLossCounters();
}

json::object LinkLiveness::reliabilityCounters() const
{
    json::object report{{"dropped_frames", m_actions.droppedFrames()},
                        {"unhandled_pushes", m_actions.unhandledPushes()}};
    for (const auto &entry : wireLossCounters())
        report[entry.key()] = entry.value();
    return report;
}

void LinkLiveness::maybeLogReliabilityCounters()
{
    // Checked before the report is built: a beat comes every two seconds, a log line at most once a minute.
    const std::int64_t now = m_context.clock.nowMs();
    if (m_loggedCounters && now - m_loggedCountersAtMs < kCountersLogEveryMs)
        return;
    json::object report = reliabilityCounters();
    // An unchanged report leaves the logged time alone, so once the minute has passed a later
    // change is logged on the next beat.
    if (m_loggedCounters && *m_loggedCounters == report)
        return;
    linkLog(LogLevel::Info, "ws-stats", QStringLiteral("reliability counters"), report);
    m_loggedCounters = std::move(report);
    m_loggedCountersAtMs = now;
}

// ======================= the watchdog =======================

void LinkLiveness::armWatchdog()
{
    // Arming again keeps the running timer, so repeated calls cannot keep pushing the next sweep
    // back.
    if (m_livenessTimer)
        return;
    m_livenessTimer = m_context.clock.createTimer();
    connect(m_livenessTimer.get(), &Timer::timeout, this, &LinkLiveness::sweep);
    m_livenessTimer->start(kLivenessInterval);
}

void LinkLiveness::disarmWatchdog()
{
    m_livenessTimer.reset();
}

// Runs on the watchdog timer and at the start of onAppResumed(), and makes at most one repair per
// run: a connected status without a transport, a silent connection, or a lost link that nothing is
// bringing back.
void LinkLiveness::sweep()
{
    const LinkContext &c = m_context;
    const bool connected = m_actions.status() == LinkStatus::Connected;
    if (connected && !c.channel) {
        linkLog(LogLevel::Error, "ws",
                QStringLiteral("liveness sweep: the app claimed CONNECTED with no transport (intentional_close=%1, "
                               "reconnect_scheduled=%2) — retiring the claim and redialling %3")
                    .arg(boolText(c.closeRequested), boolText(m_reconnectTimer != nullptr), c.url));
        m_actions.withdrawCloseRequest();
        m_actions.setStatus(LinkStatus::Reconnecting);
        // A reconnect already waiting is kept, since scheduling again would restart its wait and
        // double the next delay.
        if (!m_reconnectTimer && !c.url.isEmpty())
            scheduleReconnect(false);
        return;
    }
    if (connected && !c.handshakeHeld && deadLinkRuleHolds()) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("liveness sweep: no inbound frame for %1ms while connected — forcing a reconnect cycle "
                               "(the heartbeat tick did not run)")
                    .arg(c.clock.nowMs() - m_lastInboundMs));
        m_actions.withdrawCloseRequest();
        m_actions.recoverFromDrop();
        return;
    }
    // Each condition rules out a case that needs no help: a connected link, a deliberate close, a
    // transport still in place such as a dial in flight, a reconnect already waiting, or no
    // address to dial.
    if (!connected && !c.closeRequested && !c.channel && !m_reconnectTimer && !c.url.isEmpty()) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral(
                    "liveness sweep: no transport and no reconnect scheduled for %1 — re-arming the reconnect loop")
                    .arg(c.url));
        scheduleReconnect(false);
    }
}

// ======================= the back-off =======================

void LinkLiveness::scheduleReconnect(bool dialFailed)
{
    // Replacing the timer drops an earlier pending reconnect, so at most one redial is waiting.
    m_reconnectTimer = m_context.clock.singleShot(milliseconds(m_reconnectDelayMs));
    connect(m_reconnectTimer.get(), &Timer::timeout, this, [this] { m_actions.redial(); });
    publishConnectRetry(m_connectRetry.afterRetryScheduled(milliseconds(m_reconnectDelayMs), dialFailed));
    // Doubled only after this wait was scheduled and published, so the waits run 5, 10, 20, 40 and
    // then 60 seconds, where 80 is cut to the maximum, until resetBackOff().
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, kMaxReconnectDelayMs);
}

void LinkLiveness::cancelReconnect()
{
    m_reconnectTimer.reset();
}

void LinkLiveness::publishConnectRetry(ConnectRetryStatus status)
{
    // An equal status is not announced, so listeners hear only real changes.
    if (status == m_connectRetry)
        return;
    m_connectRetry = status;
    emit connectRetryChanged();
}

// ======================= the foreground =======================

void LinkLiveness::onAppResumed()
{
    // The sweep goes first because it may drop the connection or schedule a redial; the checks
    // below must see the state it leaves.
    sweep();
    if (!m_context.channel || m_context.closeRequested)
        return;
    // A dial in flight has no socket to check yet (nothing can be written before its handshake), and
    // its handshake announces the presence and starts the heartbeat itself.
    if (m_actions.status() != LinkStatus::Connected)
        return;
    // Resumes that returned above do not use up the turn, so the first one on a connected link
    // still gets its probe.
    if (!takeTurn(m_lastResumeMs, kResumeDebounceMs))
        return;
    if (m_context.handshakeHeld)
        return;
    if (!m_context.guestSession)
        sendForegroundPresence();
    // Taken before the beat is sent, so that a reply to it changes the time the probe compares
    // with.
    const std::int64_t inboundBefore = m_lastInboundMs;
    sendHeartbeat();
    m_resumeProbeTimer = m_context.clock.singleShot(kResumeProbeDelay);
    connect(m_resumeProbeTimer.get(), &Timer::timeout, this, [this, inboundBefore] {
        // A changed time means something arrived after the resume. Zero means nothing has ever
        // arrived on this connection, which is no proof that it went stale.
        if (!m_context.channel || m_context.closeRequested || m_lastInboundMs == 0 || m_lastInboundMs != inboundBefore)
            return;
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("resume probe: no reply within %1ms — socket stale after doze; forcing reconnect before "
                               "first tap")
                    .arg(kResumeProbeDelay.count()));
        m_actions.recoverFromDrop();
    });
}

void LinkLiveness::sendForegroundPresence()
{
    m_actions.send(json::object{{"action", "note_presence"}, {"foreground", true}});
}

void LinkLiveness::revalidate()
{
    // takeTurn comes last because it records the time; a call without a usable connection must not
    // block the next one.
    if (!m_context.channel || m_context.closeRequested || !takeTurn(m_lastRevalidateMs, kRevalidateDebounceMs))
        return;
    sendHeartbeat();
}

bool LinkLiveness::takeTurn(std::int64_t &lastMs, std::int64_t windowMs)
{
    const std::int64_t now = m_context.clock.nowMs();
    // Zero means no turn was taken yet. With a window of 1,000 ms, a turn at 10,000 refuses a call
    // at 10,999 and accepts one at 11,000; a refused call does not extend the window.
    if (lastMs != 0 && now - lastMs < windowMs)
        return false;
    lastMs = now;
    return true;
}

// ======================= the end of a connection =======================

void LinkLiveness::stopHeartbeat()
{
    m_heartbeatTimer.reset();
}

void LinkLiveness::forgetConnection()
{
    m_heartbeatStamps.clear();
    // Back to zero so that silence from the old connection cannot count against the next one. The
    // reconnect delay is left as it is, which lets the back-off keep growing across failed dials.
    m_lastInboundMs = 0;
    m_wireStatsBaseline.reset();
    m_beatsSinceWireStats = 0;
    m_resumeProbeTimer.reset();
    m_lastResumeMs = 0;
    m_lastRevalidateMs = 0;
    m_reconnectTimer.reset();
}

// Unlike forgetConnection(), this also ends the watchdog, whose sweep could otherwise schedule a
// new reconnect.
void LinkLiveness::stopTimers()
{
    m_heartbeatTimer.reset();
    m_reconnectTimer.reset();
    m_livenessTimer.reset();
    m_resumeProbeTimer.reset();
}

} // namespace engine_link
