#pragma once

#include "models/action_ack_outcome.h"
#include "models/engine_event.h"
#include "models/link_status.h"
#include "models/tap_refusal.h"
#include "kit/json.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Timer;

namespace engine_link {

class FrameSequencer;
struct LinkContext;

/// What the tracker asks of the link.
struct TrackerActions
{
    /// Writes one frame; false when it was not written.
    std::function<bool(const json::object &frame)> send;
    std::function<LinkStatus()> status;
    /// An out-of-turn heartbeat, so a dead link shows at once.
    std::function<void()> revalidate;
};

/// The reliability counters of tracked gestures; they start with the process and never go back.
struct TapCounters
{
    std::int64_t unacked = 0;
    std::int64_t hostHolding = 0;
    std::int64_t superseded = 0;
    std::int64_t busyDropped = 0;
    std::int64_t redelivered = 0;
    std::int64_t gaveUp = 0;
    std::int64_t expectedRefusals = 0;
};

/// Tracked gestures: a tap is written at once and settled later by the engine's acknowledgement.
/// The tracker keeps each one pending under its `request_id`, retries busy replies with the same
/// id, holds a gesture the engine provably has, redelivers a lost one that may be repeated, and
/// reports one outcome per gesture. UI thread only; every timer comes from the link's clock.
class GestureTracker : public QObject
{
    Q_OBJECT
public:
    static constexpr std::size_t kMaxPending = 64;
    static constexpr std::size_t kMaxOutbox = 16;
    static constexpr std::int64_t kAckTimeoutMs = 5'000;
    static constexpr std::int64_t kFirstHoldMs = 15'000;
    static constexpr std::int64_t kLaterHoldMs = 45'000;
    static constexpr std::int64_t kHoldCapMs = 180'000;
    static constexpr std::int64_t kReplayWindowMs = 15'000;
    static constexpr std::int64_t kLateRoundTripMs = 2'000;
    static constexpr std::int64_t kBusyWindowMs = 2'500;
    static constexpr int kMaxBusyRetries = 3;
    static constexpr std::int64_t kDefaultBusyDelayMs = 400;
    static constexpr std::int64_t kMaxBusyDelayMs = 2'000;
    static constexpr int kTapEventCap = 50;

    GestureTracker(const LinkContext &context, FrameSequencer &sequencer, TrackerActions actions);
    ~GestureTracker() override;

    /// Writes `frame` and keeps it pending until its acknowledgement; false when it was not written
    /// (then nothing is pending and no outcome is ever reported).
    bool sendTracked(json::object frame, bool replayable, ActionAckCallback onOutcome = {});
    /// The next `gesture_seq` of this connection; the first is 1.
    std::int64_t nextGestureSeq() { return ++m_gestureSeq; }

    // ---- what the router asks ----
    [[nodiscard]] bool hasPendingAck(std::string_view id) const;
    /// The pending gesture under `id`, to compare after routing (the backstop).
    [[nodiscard]] const void *pendingToken(std::string_view id) const;
    /// The action of the gesture under `id`, or empty.
    [[nodiscard]] std::string pendingAction(std::string_view id) const;
    /// Whether `reply` is the last reply the gesture's acknowledgement already handled.
    [[nodiscard]] bool alreadyHandled(std::string_view id, const json::object &reply) const;
    /// Raises the engine's receive marks from one inbound frame.
    void noteReceiveMarks(const json::object &frame);
    /// The engine's reply to the gesture under `id`; throws what a store threw.
    void handleActionAck(const std::string &id, const json::object &reply);
    /// Redelivers every gesture in the outbox; once per inbound frame.
    void drainReplayQueue();
    /// A held Play the host gave up, or an expected refusal: counted.
    std::int64_t countExpectedRefusal() { return ++m_counters.expectedRefusals; }
    /// Records one tap event in the engine event log, within the per-process cap.
    void recordTapAckEvent(EngineEventKind kind, const QString &action, const QString &detail);

    // ---- the link's life ----
    /// The connection ends: pending gestures are resolved as lost (unless `closedOnRequest`), the
    /// marks and the gesture sequence start over, and a link closed on request empties the outbox.
    void forgetConnection(bool closedOnRequest);
    /// Settles every gesture of the outbox, and the pending ones with `pendingToo`, as superseded.
    void settleForHostChange(bool pendingToo);

    // ---- state for reports and tests ----
    [[nodiscard]] std::size_t pendingCount() const { return m_pending.size(); }
    [[nodiscard]] std::size_t outboxSize() const { return m_outbox.size(); }
    /// `unacked`, `wire`, `host`, `unknown`, `busy_dropped`, `redelivered`, `superseded`, `gave_up`,
    /// `expected_refusals`.
    [[nodiscard]] json::object wireLossCounters() const;

private:
    struct PendingAck;
    using AckPtr = std::shared_ptr<PendingAck>;

    void registerPendingAck(const std::string &id, AckPtr ack);
    void armAckTimer(const std::string &id, const AckPtr &ack, std::int64_t ms);
    [[nodiscard]] AckPtr find(std::string_view id) const;
    void erase(std::string_view id);
    void clearPendingAck(const std::string &id);
    void evictOldest();

    // acknowledgements
    void retryBusy(const std::string &id, const AckPtr &ack, const json::object &reply, const std::string &status);
    void resendAfterBusy(const std::string &id, const AckPtr &ack);
    void handleRefusal(const std::string &id, const AckPtr &ack, const json::object &reply);
    void applySuccess(const AckPtr &ack, const json::object &reply, const std::string &status);
    void applyCueAck(const AckPtr &ack, const json::object &reply);
    void revertCueFrame(const AckPtr &ack);
    void revertRefusedGesture(const AckPtr &ack);
    void maybeRecordActionLate(const AckPtr &ack, std::int64_t roundTripMs);
    void reportAckOutcome(const AckPtr &ack, ActionAckOutcome outcome, const std::optional<QString> &code = {});
    void giveUpOnTap(const AckPtr &ack, const QString &cause, const std::optional<QString> &heldBy = {},
                     bool record = true, const std::optional<TapRefusal> &refusal = {});

    // time-outs, hold and replay
    void onActionAckTimeout(const std::string &id, const AckPtr &ack);
    bool extendHostHold(const std::string &id, const AckPtr &ack);
    QString resolveLostTap(const std::string &id, const AckPtr &ack);
    void reportLostTapOutcome(const AckPtr &ack, const QString &resolution);
    [[nodiscard]] bool isReplayable(const AckPtr &ack) const;
    [[nodiscard]] bool supersededByNewerIntent(const AckPtr &ack) const;
    void enqueueReplay(const std::string &id, const AckPtr &ack);

    [[nodiscard]] std::int64_t now() const;
    [[nodiscard]] QString statusText() const;

    const LinkContext &m_context;
    FrameSequencer &m_sequencer;
    TrackerActions m_actions;

    std::vector<std::pair<std::string, AckPtr>> m_pending; // insertion order
    std::vector<AckPtr> m_outbox;                          // oldest first
    std::map<std::string, std::int64_t> m_latestGroupSeq;
    std::int64_t m_groupSeqCounter = 0;
    std::int64_t m_gestureSeq = 0;
    int m_tapEventCount = 0;
    TapCounters m_counters;

    std::int64_t m_recvSeq = -1;
    std::int64_t m_recvContiguousSeq = -1;
    bool m_hasContiguousMark = false;
};

/// The replay group of an action: a newer gesture of a group supersedes the older ones still waiting.
[[nodiscard]] std::string replayGroupFor(std::string_view action);

} // namespace engine_link
