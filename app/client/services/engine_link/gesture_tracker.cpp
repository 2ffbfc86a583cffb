/*
 * Tracks gestures sent over the link from the first send to one final outcome. A sent frame is
 * stored as pending under its request id with a deadline; a reply, a time-out, an eviction or a
 * lost connection then settles it, or moves it to an outbox that is sent again under the same id.
 * Replies drive the optimistic state in the mix stores: success confirms it, while refusal or loss
 * reverts it. Gestures are numbered within a replay group so that an older intent is not
 * redelivered over a newer one. Losses go to the event log up to a cap, and counters go on
 * counting past it.
 */
#include "services/engine_link/gesture_tracker.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "models/mix/cue_state.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_log.h"
#include "state/engine_event_log_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace engine_link {

// One gesture from its send to its settlement. It sits in the pending list or in the outbox, not
// both, and is shared so that a handler can go on using it after it has been erased from the list.
struct GestureTracker::PendingAck
{
    std::string action;
    json::object frame; // as sent, with its request_id and without client_seq
    // Set once the cue state has been confirmed or reverted; from then on revertCueFrame does
    // nothing, so a late give-up cannot undo a cue the host accepted.
    bool cueSettled = false;
    // Renewed by every re-send, so round trips are measured from the latest attempt.
    std::int64_t lastSendMs = 0;
    // Stays fixed through busy retries and redelivery: the busy window, the replay window and the
    // hold cap all count from here, and a re-send does not restart them.
    std::int64_t firstSendMs = 0;
    bool replayable = false;
    // The sequence number the frame went out with, compared with the host's contiguous receive
    // mark. A negative value rules out a host hold.
    std::int64_t clientSeq = -1;
    ActionAckCallback onOutcome;
    bool outcomeReported = false;
    std::string replayGroup;
    // Position in the replay group; the gesture is superseded as soon as the group's latest number
    // differs from this one.
    std::int64_t groupSeq = 0;
    int busyRetries = 0;
    // The last reply processed for this gesture. A busy reply leaves the gesture pending, so this
    // is how the same reply is recognised if it is offered again.
    std::optional<json::object> lastReply;
    // Allows one redelivery at most: isReplayable refuses a gesture that has this set.
    bool redelivered = false;
    int holdExtensions = 0;
    // The contiguous mark at the last extension; a further extension needs a higher one.
    std::int64_t holdMark = -1;
    // Serves both as the reply deadline and as the wait before a busy re-send. Storing a new timer
    // destroys the former one, so one gesture never has two running.
    std::unique_ptr<Timer> timer;

    /// Busy replies are retried for gestures that may be repeated or that carry no gesture_seq.
    [[nodiscard]] bool busyRetryable() const { return replayable || !frame.contains("gesture_seq"); }
};

namespace {

// Keeps an absent value apart from an empty one in log lines: absent prints null, empty prints
// nothing.
QString orNull(const std::optional<std::string> &text)
{
    return text ? q(*text) : QStringLiteral("null");
}

QString orNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

std::optional<QString> textOf(const json::object &map, std::string_view key)
{
    if (const auto text = jsonString(map, key))
        return q(*text);
    return std::nullopt;
}

// These statuses mean the host has not carried out the action yet, so the gesture may be sent
// again instead of being settled.
bool isBusyStatus(std::string_view status)
{
    return status == "processing" || status == "warming" || status == "overloaded";
}

/// The cue a "set_vocal_cue" frame names, when it can be read.
std::optional<std::pair<CueTarget, CueState>> cueOf(const json::object &frame)
{
    auto target = CueTarget::fromWire(frame.if_contains("lane"), frame.if_contains("target"));
    auto state = cueStateFromWire(frame.if_contains("state"));
    if (!target || !state)
        return std::nullopt;
    return std::pair{std::move(*target), *state};
}

std::optional<std::string> requestIdOf(const json::object &frame)
{
    if (const auto id = jsonString(frame, "request_id"))
        return std::string(*id);
    return std::nullopt;
}

} // namespace

// Actions that undo or replace each other share a group, so the newer one cancels the replay of
// the older. Any other action is its own group: a second "set_active_lane" supersedes the first
// but leaves a pending "transport_play" alone.
std::string replayGroupFor(std::string_view action)
{
    if (action == "transport_play" || action == "transport_pause")
        return "transport";
    if (action == "set_theme" || action == "clear_theme")
        return "theme";
    if (action == "stop_mix" || action == "new_mix")
        return "mix_lifecycle";
    return std::string(action);
}

GestureTracker::GestureTracker(const LinkContext &context, FrameSequencer &sequencer, TrackerActions actions)
    : m_context(context)
    , m_sequencer(sequencer)
    , m_actions(std::move(actions))
{}

GestureTracker::~GestureTracker() = default;

std::int64_t GestureTracker::now() const
{
    return m_context.clock.nowMs();
}

QString GestureTracker::statusText() const
{
    return toWire(m_actions.status());
}

// ======================= sending =======================

bool GestureTracker::sendTracked(json::object frame, bool replayable, ActionAckCallback onOutcome)
{
    const auto ownId = jsonString(frame, "request_id");
    const std::string id = ownId ? std::string(*ownId) : m_sequencer.takeRequestId(RequestIdKind::Gesture);
    frame["request_id"] = id;
    // Nothing is registered until the frame is written. On false the caller has the only word of
    // the failure, because onOutcome is not kept and will not be called.
    if (!m_actions.send(frame))
        return false;
    auto ack = std::make_shared<PendingAck>();
    const std::string action = actionOf(frame);
    ack->action = action.empty() ? "unknown" : action;
    ack->frame = std::move(frame);
    ack->firstSendMs = ack->lastSendMs = now();
    ack->replayable = replayable;
    // Must be read right after the send; another frame going out in between would tie this gesture
    // to the wrong sequence number and mislead the host-hold check.
    ack->clientSeq = m_sequencer.lastSentClientSeq();
    ack->onOutcome = std::move(onOutcome);
    registerPendingAck(id, std::move(ack));
    return true;
}

void GestureTracker::registerPendingAck(const std::string &id, AckPtr ack)
{
    // Room is made before the new group number is stored, so an evicted gesture is judged against
    // earlier gestures only, not against the one being added.
    while (m_pending.size() >= kMaxPending)
        evictOldest();
    ack->replayGroup = replayGroupFor(ack->action);
    // One counter serves all groups. If play gets 7, set_theme 8 and pause 9, the latest in
    // "transport" is 9, so play (7) is superseded, while set_theme (8) is still the latest in
    // "theme".
    ack->groupSeq = ++m_groupSeqCounter;
    m_latestGroupSeq[ack->replayGroup] = ack->groupSeq;
    erase(id); // a repeated id replaces the earlier gesture
    m_pending.emplace_back(id, ack);
    armAckTimer(id, ack, kAckTimeoutMs);
}

// Starts or replaces the deadline. A first send, a busy re-send, a redelivery and a host-hold
// extension all come through here, and all end in onActionAckTimeout unless the gesture is settled
// first.
void GestureTracker::armAckTimer(const std::string &id, const AckPtr &ack, std::int64_t ms)
{
    ack->timer = m_context.clock.singleShot(std::chrono::milliseconds(ms));
    // The raw pointer is only compared, never followed. Capturing the shared pointer would make
    // the gesture own a timer whose connection owns the gesture, and neither would be freed.
    const PendingAck *raw = ack.get();
    connect(ack->timer.get(), &Timer::timeout, this, [this, id, raw] {
        // The gesture may have been settled, or replaced under its id, meanwhile.
        if (auto current = find(id); current && current.get() == raw)
            runGuarded([&] { onActionAckTimeout(id, current); }, "tracked gesture time-out");
    });
}

// Needs a non-empty list. New entries are appended, so the front is the one registered longest
// ago. It gets the same resolution as a timed-out gesture: queued for redelivery, superseded or
// given up.
void GestureTracker::evictOldest()
{
    auto [id, ack] = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    ack->timer.reset();
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->clearTapHostHolding(q(id));
    const QString resolution = resolveLostTap(id, ack);
    reportLostTapOutcome(ack, resolution);
    // A superseded gesture is no loss to the user, since a newer one took its place, so no
    // unacknowledged event is written for it.
    if (resolution != QLatin1String("superseded")) {
        recordTapAckEvent(EngineEventKind::ActionUnacked, q(ack->action),
                          QStringLiteral("age_ms=%1 socket=%2 reason=ack-map-evicted outcome=%3")
                              .arg(now() - ack->firstSendMs)
                              .arg(statusText(), resolution));
    }
}

// Returns a shared copy, which keeps the gesture alive while a handler erases it from the list.
// Null when the id is not pending.
GestureTracker::AckPtr GestureTracker::find(std::string_view id) const
{
    for (const auto &[key, ack] : m_pending) {
        if (key == id)
            return ack;
    }
    return nullptr;
}

void GestureTracker::erase(std::string_view id)
{
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const auto &p) { return p.first == id; });
    if (it != m_pending.end())
        m_pending.erase(it);
}

bool GestureTracker::hasPendingAck(std::string_view id) const
{
    return !id.empty() && find(id) != nullptr;
}

// An identity to compare, to tell whether the same gesture is still pending under an id that may
// have been reused. It does not keep the gesture alive.
const void *GestureTracker::pendingToken(std::string_view id) const
{
    return id.empty() ? nullptr : find(id).get();
}

std::string GestureTracker::pendingAction(std::string_view id) const
{
    const auto ack = find(id);
    return ack ? ack->action : std::string();
}

// Compares the whole reply with the last one processed. True only while the gesture is still
// pending, for instance when it is waiting to be sent again after a busy reply.
bool GestureTracker::alreadyHandled(std::string_view id, const json::object &reply) const
{
    const auto ack = find(id);
    return ack && ack->lastReply && *ack->lastReply == reply;
}

void GestureTracker::clearPendingAck(const std::string &id)
{
    // Erasing is not enough to stop the timer: callers often still hold the gesture, and its timer
    // would live on with it.
    if (auto ack = find(id))
        ack->timer.reset();
    erase(id);
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->clearTapHostHolding(q(id));
}

// ======================= acknowledgements =======================

void GestureTracker::handleActionAck(const std::string &id, const json::object &reply)
{
    const AckPtr ack = find(id);
    if (!ack)
        return;
    // Stored before any branch runs, so that alreadyHandled recognises this reply even when the
    // gesture stays pending.
    ack->lastReply = reply;
    const std::int64_t roundTrip = now() - ack->lastSendMs;
    const std::string status(jsonString(reply, "status").value_or(""));
    if (status == "superseded") {
        const auto n = ++m_counters.superseded;
        maybeRecordActionLate(ack, roundTrip);
        // Reverted before the outcome is reported, so the caller's callback sees the stores
        // without the optimistic cue.
        revertCueFrame(ack);
        reportAckOutcome(ack, ActionAckOutcome::Superseded);
        clearPendingAck(id);
        linkLog(
            LogLevel::Debug, "ws",
            QStringLiteral("action superseded (request_id=%1 action=%2) — newer gesture won; supersededActionCount=%3")
                .arg(q(id), q(ack->action))
                .arg(n));
        return;
    }
    if (isBusyStatus(status)) {
        // All three limits must hold: the gesture may be repeated, retries are left, and the first
        // send is still inside the busy window. A host that keeps asking for short waits is
        // therefore stopped by the count, and one asking for long waits by the window.
        if (ack->busyRetryable() && ack->busyRetries < kMaxBusyRetries && now() - ack->firstSendMs < kBusyWindowMs) {
            retryBusy(id, ack, reply, status);
            return;
        }
        const auto heldBy = heldByText(reply);
        const auto n = ++m_counters.busyDropped;
        linkLog(LogLevel::Error, "ws",
                QStringLiteral("action %1 (request_id=%2) GAVE UP after %3 busy retr(ies) — status=%4 held_by=%5; the "
                               "action never executed (busyDroppedActionCount=%6)")
                    .arg(q(ack->action), q(id), QString::number(ack->busyRetries), q(status), orNull(heldBy),
                         QString::number(n)));
        recordTapAckEvent(EngineEventKind::ActionUnacked, q(ack->action),
                          QStringLiteral("age_ms=%1 reason=busy attempts=%2 status=%3 outcome=gave-up:busy")
                              .arg(now() - ack->firstSendMs)
                              .arg(ack->busyRetries)
                              .arg(q(status)));
        // Reported before giveUpOnTap, which would report Lost without the reply's code. Only the
        // first report counts, so this order is what gets the code to the caller.
        reportAckOutcome(ack, ActionAckOutcome::Lost, textOf(reply, "code"));
        giveUpOnTap(ack, QStringLiteral("busy"), heldBy ? std::optional<QString>(q(*heldBy)) : std::nullopt, false);
        clearPendingAck(id);
        return;
    }
    if (status == "error") {
        handleRefusal(id, ack, reply);
        clearPendingAck(id);
        return;
    }
    // Every remaining status comes here, a missing one included. The outcome is then Applied, but
    // applySuccess touches the stores only for exactly "success".
    applySuccess(ack, reply, status);
    maybeRecordActionLate(ack, roundTrip);
    if (jsonString(reply, "code") == "theme_deferred" && (ack->action == "set_theme" || ack->action == "clear_theme")) {
        if (MixStatusStore *mixStatus = m_context.wiring.mixStatusStore) {
            // Only "set_theme" has a description to show; for "clear_theme" the store gets an
            // empty one.
            const QString description = ack->action == "set_theme"
                                            ? textOf(ack->frame, "description").value_or(QString())
                                            : QString();
            const auto intent = jsonInt(reply, "intent_id");
            mixStatus->noteThemeKept(description,
                                     intent ? std::optional<int>(static_cast<int>(*intent)) : std::nullopt);
        }
    }
    reportAckOutcome(ack, ActionAckOutcome::Applied, textOf(reply, "code"));
    clearPendingAck(id);
}

void GestureTracker::retryBusy(const std::string &id, const AckPtr &ack, const json::object &reply,
                               const std::string &status)
{
    std::int64_t delay = kDefaultBusyDelayMs;
    // The host's hint replaces the default wait but is held between 0 and kMaxBusyDelayMs: a hint
    // of -5 becomes 0, and one above the maximum becomes the maximum.
    if (const auto hint = jsonNumber(reply, "retry_hint"))
        delay = static_cast<std::int64_t>(std::clamp(*hint, 0.0, static_cast<double>(kMaxBusyDelayMs)));
    ++ack->busyRetries;
    // Stops the reply deadline, which would otherwise run out during the wait and treat the
    // gesture as lost. resendAfterBusy starts a new one.
    ack->timer.reset();
    linkLog(LogLevel::Info, "ws",
            QStringLiteral("action %1 (request_id=%2) got status=%3 (held_by=%4) — retry %5/%6 in %7ms (same id, "
                           "dedup-safe)")
                .arg(q(ack->action), q(id), q(status), orNull(heldByText(reply)), QString::number(ack->busyRetries),
                     QString::number(kMaxBusyRetries), QString::number(delay)));
    ack->timer = m_context.clock.singleShot(std::chrono::milliseconds(delay));
    const PendingAck *raw = ack.get();
    connect(ack->timer.get(), &Timer::timeout, this, [this, id, raw] {
        if (auto current = find(id); current && current.get() == raw)
            runGuarded([&] { resendAfterBusy(id, current); }, "tracked gesture busy re-send");
    });
}

// Sends the stored frame with its unchanged request id, so the host can recognise a repeat. The
// new send time and client_seq replace the old ones; firstSendMs stays.
void GestureTracker::resendAfterBusy(const std::string &id, const AckPtr &ack)
{
    ack->timer.reset();
    // A failed write takes the time-out path at once, where the gesture may still be queued for
    // redelivery.
    if (!m_actions.send(ack->frame)) {
        onActionAckTimeout(id, ack);
        return;
    }
    ack->lastSendMs = now();
    ack->clientSeq = m_sequencer.lastSentClientSeq();
    armAckTimer(id, ack, kAckTimeoutMs);
}

// The host answered but declined, so nothing is sent again. Optimistic state is rolled back first,
// then the caller is told, and only an unexpected refusal goes on to count as a give-up.
void GestureTracker::handleRefusal(const std::string &id, const AckPtr &ack, const json::object &reply)
{
    const TapRefusal refusal = TapRefusal::fromReply(reply);
    // Only an explicit true counts; a missing flag makes the refusal unexpected.
    const bool expected = jsonBool(reply, "expected_refusal") == true;
    linkLog(LogLevel::Info, "ws",
            QStringLiteral("action %1 (request_id=%2) REFUSED by the host (code=%3, expected=%4) — surfacing it; the "
                           "wire is fine")
                .arg(q(ack->action), q(id), orNull(refusal.code),
                     expected ? QStringLiteral("true") : QStringLiteral("false")),
            json::string((refusal.toString() + QStringLiteral(" message=") + orNull(refusal.message)).toStdString()));
    maybeRecordActionLate(ack, now() - ack->lastSendMs);
    revertRefusedGesture(ack);
    revertCueFrame(ack);
    // The host does not know the cue's target, so the mix content is asked for afresh. This frame
    // is not tracked: it has no deadline, and a failed write is ignored.
    if (ack->action == "set_vocal_cue" && refusal.code == QLatin1String("unknown_target"))
        m_actions.send(json::object{{"action", "get_mix_content"}, {"accept_chunked", true}});
    // Comes before giveUpOnTap so that the caller gets Refused; the Lost reported there is then
    // ignored.
    reportAckOutcome(ack, ActionAckOutcome::Refused, refusal.code);
    if (expected) {
        countExpectedRefusal();
        if (MixStore *mix = m_context.wiring.mixStore)
            mix->recordExpectedRefusal(q(ack->action), refusal);
        return;
    }
    giveUpOnTap(ack, QStringLiteral("refused"), std::nullopt, true, refusal);
}

void GestureTracker::applySuccess(const AckPtr &ack, const json::object &reply, const std::string &status)
{
    if (status != "success")
        return;
    if (ack->action == "transport_play" || ack->action == "transport_pause") {
        if (MixStatusStore *mixStatus = m_context.wiring.mixStatusStore)
            mixStatus->applyTransportAck(ack->action == "transport_play");
    } else if (ack->action == "set_vocal_cue") {
        applyCueAck(ack, reply);
    } else if (ack->action == "set_cue_mode") {
        ack->cueSettled = true;
        // The value in the host's reply outranks the one requested; the frame's own value is used
        // only when the reply has none.
        auto enabled = jsonBool(reply, "enabled");
        if (!enabled)
            enabled = jsonBool(ack->frame, "enabled");
        MixStore *mix = m_context.wiring.mixStore;
        if (mix && enabled) {
            const auto bootId = jsonString(reply, "boot_id");
            mix->applyCueModeReply(*enabled, bootId ? std::optional<std::string>(*bootId) : std::nullopt,
                                   jsonInt(reply, "cue_rev"));
        }
    }
}

void GestureTracker::applyCueAck(const AckPtr &ack, const json::object &reply)
{
    // Set before anything below can return or throw, so the accepted cue cannot be reverted later.
    ack->cueSettled = true;
    MixStore *mix = m_context.wiring.mixStore;
    const auto cue = cueOf(ack->frame);
    if (!mix || !cue)
        return;
    CueReply read;
    // A reply with a format or type error still confirms the cue, using a default-constructed
    // CueReply. Any other error is thrown to whoever is handling the reply, before the store is
    // changed.
    auto parsed = CueReply::fromReply(reply);
    if (parsed) {
        read = std::move(*parsed);
    } else if (parsed.error().kind == MixWireError::Kind::Format || parsed.error().kind == MixWireError::Kind::Type) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("set_vocal_cue reply could not be read; the mix view will show the dimmed blocks"),
                json::string(parsed.error().message + ": " + parsed.error().source));
    } else {
        throw std::runtime_error(parsed.error().text());
    }
    const auto bootId = jsonString(reply, "boot_id");
    mix->applyCueReply(cue->first, cue->second, read, bootId ? std::optional<std::string>(*bootId) : std::nullopt,
                       requestIdOf(ack->frame), jsonInt(reply, "cue_rev"));
    if (m_context.hooks.tutorial.recordAcceptedCueGestures)
        m_context.hooks.tutorial.recordAcceptedCueGestures(cue->first, cue->second, *mix);
}

// Takes back the optimistic cue or cue mode of a gesture that will not be applied. It runs at most
// once per gesture and does nothing for other actions, so every failure path may call it without
// checking first.
void GestureTracker::revertCueFrame(const AckPtr &ack)
{
    if (ack->cueSettled)
        return;
    MixStore *mix = m_context.wiring.mixStore;
    if (ack->action == "set_vocal_cue") {
        ack->cueSettled = true;
        if (const auto cue = cueOf(ack->frame); cue && mix)
            mix->clearCuePending(cue->first, cue->second, requestIdOf(ack->frame));
    } else if (ack->action == "set_cue_mode") {
        ack->cueSettled = true;
        if (const auto enabled = jsonBool(ack->frame, "enabled"); enabled && mix)
            mix->revertCueModeRequest(*enabled);
    }
}

void GestureTracker::revertRefusedGesture(const AckPtr &ack)
{
    if (ack->action == "set_active_lane") {
        if (MixStore *mix = m_context.wiring.mixStore)
            mix->revertOptimisticLane();
    }
}

// Only round trips strictly longer than kLateRoundTripMs are recorded. For a retried gesture the
// time counts from its last send, so the busy wait is not included.
void GestureTracker::maybeRecordActionLate(const AckPtr &ack, std::int64_t roundTripMs)
{
    if (roundTripMs > kLateRoundTripMs)
        recordTapAckEvent(EngineEventKind::ActionLate, q(ack->action),
                          QStringLiteral("rtt_ms=%1 kind=%2").arg(roundTripMs).arg(q(ack->action)));
}

void GestureTracker::reportAckOutcome(const AckPtr &ack, ActionAckOutcome outcome, const std::optional<QString> &code)
{
    if (ack->outcomeReported)
        return;
    // Set before the callback runs, so a callback that leads back here cannot cause a second
    // report.
    ack->outcomeReported = true;
    if (!ack->onOutcome)
        return;
    // The caller's callback runs inside the link's timers and routing: what it throws stays there.
    try {
        ack->onOutcome(outcome, code);
    } catch (...) {
        linkLog(LogLevel::Warn, "ws", QStringLiteral("a gesture's outcome callback threw"),
                json::object{{"action", ack->action}, {"error", errorText(std::current_exception())}});
    }
}

// The common end of a lost or unexpectedly refused gesture: it counts it, tells the mix store,
// reverts the cue and reports the outcome. `record` is false where the caller writes its own
// event, which would otherwise appear twice.
void GestureTracker::giveUpOnTap(const AckPtr &ack, const QString &cause, const std::optional<QString> &heldBy,
                                 bool record, const std::optional<TapRefusal> &refusal)
{
    const auto n = ++m_counters.gaveUp;
    const std::int64_t age = now() - ack->firstSendMs;
    linkLog(
        LogLevel::Error, "ws",
        QStringLiteral("GAVE UP on action=%1 cause=%2 %3age_ms=%4 — the tap is lost; surfacing it (tapGiveUpCount=%5)")
            .arg(q(ack->action), cause, heldBy ? QStringLiteral("held_by=") + *heldBy + QStringLiteral(" ") : QString())
            .arg(age)
            .arg(n));
    if (record)
        recordTapAckEvent(EngineEventKind::ActionUnacked, q(ack->action),
                          QStringLiteral("reason=gave-up cause=%1 age_ms=%2").arg(cause).arg(age));
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->recordTapGiveUp(q(ack->action), cause, heldBy, refusal);
    revertCueFrame(ack);
    reportAckOutcome(ack, ActionAckOutcome::Lost, refusal ? refusal->code : std::nullopt);
}

void GestureTracker::recordTapAckEvent(EngineEventKind kind, const QString &action, const QString &detail)
{
    EngineEventLogStore *log = m_context.wiring.eventLogStore;
    if (!log || m_tapEventCount > kTapEventCap)
        return;
    // With a cap of 50, calls 1 to 50 are recorded, call 51 writes the one notice below, and later
    // calls return above. Without a log store nothing is counted towards the cap.
    ++m_tapEventCount;
    if (m_tapEventCount <= kTapEventCap) {
        log->record(EngineEvent{kind, m_context.clock.now(), action, detail});
        return;
    }
    // The notice spells out the number 50, so its text has to change together with kTapEventCap.
    log->record(EngineEvent{EngineEventKind::ActionUnacked, m_context.clock.now(),
                            QString::fromLatin1(kTapAckTelemetrySuppressed),
                            QStringLiteral("reached per-session cap (50); further actionLate/actionUnacked events not "
                                           "recorded — the unackedActionCount/supersededActionCount counters still "
                                           "track every occurrence")});
}

// ======================= time-outs, the host hold and replay =======================

void GestureTracker::noteReceiveMarks(const json::object &frame)
{
    // Marks only move forward within a connection: after 14, a frame carrying 12 changes nothing.
    // forgetConnection resets them.
    if (const auto seq = jsonInt(frame, "recv_seq"); seq && *seq > m_recvSeq)
        m_recvSeq = *seq;
    if (const auto contiguous = jsonInt(frame, "recv_contiguous_seq")) {
        // Remembers that the host reports this mark at all; without it no gesture is held, and the
        // log shows "none" instead of a number.
        m_hasContiguousMark = true;
        m_recvContiguousSeq = std::max(m_recvContiguousSeq, *contiguous);
    }
}

// Runs when the deadline passes or a busy re-send cannot be written. The host hold is tried first;
// only if that is declined does the gesture leave the pending list and get resolved as lost.
void GestureTracker::onActionAckTimeout(const std::string &id, const AckPtr &ack)
{
    ack->timer.reset();
    if (extendHostHold(id, ack))
        return;
    // Removed before it is resolved, so a callback that looks up this id or sends a new gesture
    // does not meet the old entry.
    erase(id);
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->clearTapHostHolding(q(id));
    const auto n = ++m_counters.unacked;
    const std::int64_t elapsed = now() - ack->lastSendMs;
    const QString contiguous = m_hasContiguousMark ? QString::number(m_recvContiguousSeq) : QStringLiteral("none");
    linkLog(LogLevel::Warn, "ws",
            QStringLiteral("UNACKED action=%1 request_id=%2 elapsed=%3ms wsStatus=%4 class=unknown (client_seq=%5 "
                           "server_recv_seq=%6 server_contiguous_seq=%7) — revalidating socket (unackedActionCount=%8)")
                .arg(q(ack->action), q(id))
                .arg(elapsed)
                .arg(statusText())
                .arg(ack->clientSeq)
                .arg(m_recvSeq)
                .arg(contiguous)
                .arg(n));
    const QString resolution = resolveLostTap(id, ack);
    reportLostTapOutcome(ack, resolution);
    recordTapAckEvent(EngineEventKind::ActionUnacked, q(ack->action),
                      QStringLiteral("age_ms=%1 socket=%2 reason=timeout class=unknown client_seq=%3 recv_seq=%4 "
                                     "recv_contiguous_seq=%5 outcome=%6")
                          .arg(elapsed)
                          .arg(statusText())
                          .arg(ack->clientSeq)
                          .arg(m_recvSeq)
                          .arg(m_recvContiguousSeq)
                          .arg(resolution));
    // The missing reply may mean a dead socket, so the link is asked to check it, whatever became
    // of the gesture.
    m_actions.revalidate();
}

bool GestureTracker::extendHostHold(const std::string &id, const AckPtr &ack)
{
    // A hold needs proof that the host received this very frame: a contiguous mark at or past its
    // client_seq, on an open channel that is not being closed. With client_seq 12, a mark of 14
    // qualifies and a mark of 11 does not.
    if (ack->clientSeq < 0 || !m_hasContiguousMark || m_recvContiguousSeq < ack->clientSeq || !m_context.channel
        || m_context.closeRequested)
        return false;
    const std::int64_t age = now() - ack->firstSendMs;
    if (age >= kHoldCapMs) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("host hold EXPIRED for action=%1 request_id=%2 after %3ms (cap %4ms) — the host kept "
                               "talking but never answered this tap; treating it as lost")
                    .arg(q(ack->action), q(id))
                    .arg(age)
                    .arg(kHoldCapMs));
        return false;
    }
    // The host must show progress between extensions. If the first hold was granted at mark 14,
    // the next time-out needs 15 or more; a mark still at 14 ends the hold.
    if (ack->holdExtensions > 0 && m_recvContiguousSeq <= ack->holdMark) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("host hold NOT renewed for action=%1 request_id=%2 — the contiguous mark has not moved "
                               "since the last extension (%3); the host stopped echoing progress")
                    .arg(q(ack->action), q(id))
                    .arg(ack->holdMark));
        return false;
    }
    // The last step is cut so that the hold never runs past its cap.
    const std::int64_t step = std::min(ack->holdExtensions == 0 ? kFirstHoldMs : kLaterHoldMs, kHoldCapMs - age);
    // The step above is always positive, because an age at or past the cap has already returned.
    // With 400 ms left, a longer step becomes 400.
    ++ack->holdExtensions;
    ack->holdMark = m_recvContiguousSeq;
    armAckTimer(id, ack, step);
    // The counter, the mix store and the event log take note of the first extension only, so one
    // slow gesture counts once however often it is extended.
    if (ack->holdExtensions == 1) {
        ++m_counters.hostHolding;
        if (MixStore *mix = m_context.wiring.mixStore)
            mix->recordTapHostHolding(q(id), q(ack->action));
        recordTapAckEvent(EngineEventKind::ActionLate, q(ack->action),
                          QStringLiteral("reason=host-holding age_ms=%1 client_seq=%2 recv_contiguous_seq=%3")
                              .arg(age)
                              .arg(ack->clientSeq)
                              .arg(m_recvContiguousSeq));
    }
    linkLog(LogLevel::Info, "ws",
            QStringLiteral("HOST HOLDING action=%1 request_id=%2 — the contiguous mark (%3) covers client_seq=%4, so "
                           "the host HAS this frame and has not finished (age_ms=%5); extending the ack deadline by "
                           "%6ms (extension %7, never re-sending; hostHoldingActionCount=%8)")
                .arg(q(ack->action), q(id))
                .arg(m_recvContiguousSeq)
                .arg(ack->clientSeq)
                .arg(age)
                .arg(step)
                .arg(ack->holdExtensions)
                .arg(m_counters.hostHolding));
    m_actions.revalidate();
    return true;
}

// Decides the fate of an unanswered gesture. The returned text is more than telemetry:
// reportLostTapOutcome and evictOldest compare it with these literals, so a change of wording must
// be made in all of them.
QString GestureTracker::resolveLostTap(const std::string &id, const AckPtr &ack)
{
    if (isReplayable(ack)) {
        enqueueReplay(id, ack);
        return QStringLiteral("held-for-redelivery");
    }
    if (supersededByNewerIntent(ack)) {
        revertCueFrame(ack);
        return QStringLiteral("superseded");
    }
    // The order matters: a redelivered gesture is replayable too, so it is tested first. What
    // remains as "too-stale" is a replayable gesture that was neither redelivered nor superseded,
    // which leaves only the expired replay window.
    const QString cause = ack->redelivered  ? QStringLiteral("redelivery-unacked")
                          : ack->replayable ? QStringLiteral("too-stale")
                                            : QStringLiteral("not-replayable");
    giveUpOnTap(ack, cause, std::nullopt, false);
    return QStringLiteral("gave-up:") + cause;
}

void GestureTracker::reportLostTapOutcome(const AckPtr &ack, const QString &resolution)
{
    // The gesture is still open in the outbox, so its caller hears nothing until the redelivery is
    // answered or given up.
    if (resolution == QLatin1String("held-for-redelivery"))
        return;
    reportAckOutcome(ack,
                     resolution == QLatin1String("superseded") ? ActionAckOutcome::Superseded : ActionAckOutcome::Lost);
}

// Checked when the gesture is queued and again when the outbox is drained, since it may have aged
// or been superseded in between.
bool GestureTracker::isReplayable(const AckPtr &ack) const
{
    return ack->replayable && !ack->redelivered && !supersededByNewerIntent(ack)
           && now() - ack->firstSendMs <= kReplayWindowMs;
}

bool GestureTracker::supersededByNewerIntent(const AckPtr &ack) const
{
    const auto it = m_latestGroupSeq.find(ack->replayGroup);
    return it != m_latestGroupSeq.end() && it->second != ack->groupSeq;
}

void GestureTracker::enqueueReplay(const std::string &id, const AckPtr &ack)
{
    // A full outbox gives up its oldest entries to make room, so the most recent gestures are the
    // ones kept.
    while (m_outbox.size() >= kMaxOutbox) {
        AckPtr oldest = std::move(m_outbox.front());
        m_outbox.erase(m_outbox.begin());
        giveUpOnTap(oldest, QStringLiteral("outbox-overflow"));
    }
    // The outbox has no separate key: drainReplayQueue reads the id back from the frame.
    ack->frame["request_id"] = id;
    m_outbox.push_back(ack);
}

void GestureTracker::drainReplayQueue()
{
    if (m_outbox.empty())
        return;
    // The outbox is emptied first, because an eviction inside the loop can queue a gesture again;
    // that one waits for the next drain instead of changing the list being walked.
    auto taken = std::exchange(m_outbox, {});
    for (auto &ack : taken) {
        const auto id = requestIdOf(ack->frame);
        if (!id)
            continue;
        if (!isReplayable(ack)) {
            linkLog(LogLevel::Info, "ws",
                    QStringLiteral("replay SKIPPED action=%1 request_id=%2 — superseded by newer intent in group "
                                   "\"%3\" or too stale")
                        .arg(q(ack->action), q(*id), q(ack->replayGroup)));
            // A superseded gesture is passed over without a give-up; only one that grew too old is
            // surfaced as lost.
            if (!supersededByNewerIntent(ack))
                giveUpOnTap(ack, QStringLiteral("too-stale"));
            continue;
        }
        // Set before the send, so a gesture whose redelivery goes unanswered ends as
        // "redelivery-unacked" and is not queued again.
        ack->redelivered = true;
        if (!m_actions.send(ack->frame)) {
            linkLog(LogLevel::Error, "ws",
                    QStringLiteral("replay could not send action=%1 — dropped").arg(q(ack->action)));
            giveUpOnTap(ack, QStringLiteral("replay-send-failed"));
            continue;
        }
        const auto n = ++m_counters.redelivered;
        ack->lastSendMs = now();
        ack->clientSeq = m_sequencer.lastSentClientSeq();
        while (m_pending.size() >= kMaxPending)
            evictOldest();
        erase(*id);
        m_pending.emplace_back(*id, ack);
        armAckTimer(*id, ack, kAckTimeoutMs);
        linkLog(LogLevel::Info, "ws",
                QStringLiteral("REDELIVERED action=%1 request_id=%2 (same id — the host dedup LRU absorbs it if the "
                               "first send landed); replayedActionCount=%3")
                    .arg(q(ack->action), q(*id))
                    .arg(n));
    }
}

// ======================= the link's life =======================

void GestureTracker::forgetConnection(bool closedOnRequest)
{
    m_gestureSeq = 0;
    // Taken out as a whole, so that callbacks run by the loop can register new gestures without
    // disturbing it.
    auto pending = std::exchange(m_pending, {});
    for (auto &[id, ack] : pending) {
        ack->timer.reset();
        if (closedOnRequest)
            continue;
        const QString resolution = resolveLostTap(id, ack);
        reportLostTapOutcome(ack, resolution);
        recordTapAckEvent(EngineEventKind::ActionUnacked, q(ack->action),
                          QStringLiteral("age_ms=%1 socket=%2 reason=link-drop outcome=%3")
                              .arg(now() - ack->lastSendMs)
                              .arg(statusText(), resolution));
    }
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->clearAllTapHostHolding();
    // The marks belong to the old connection; kept, they could make a later gesture look received
    // when the host has not seen it.
    m_recvSeq = -1;
    m_recvContiguousSeq = -1;
    m_hasContiguousMark = false;
    if (closedOnRequest)
        m_outbox.clear();
}

// Settles gestures that must not reach another host: each is reverted and reported as Superseded,
// with no replay and no give-up. The outbox is always emptied, the pending list only when
// `pendingToo` is set.
void GestureTracker::settleForHostChange(bool pendingToo)
{
    std::vector<AckPtr> taken;
    // Both lists are emptied before any callback runs, so a gesture sent from a callback is
    // tracked normally and not settled here.
    if (pendingToo) {
        for (auto &entry : std::exchange(m_pending, {}))
            taken.push_back(std::move(entry.second));
    }
    for (auto &ack : std::exchange(m_outbox, {}))
        taken.push_back(std::move(ack));
    for (auto &ack : taken) {
        ack->timer.reset();
        revertCueFrame(ack);
        reportAckOutcome(ack, ActionAckOutcome::Superseded);
    }
}

json::object GestureTracker::wireLossCounters() const
{
    // No loss is put on the wire or the host: every unacknowledged tap counts as unknown.
    const TapCounters &c = m_counters;
    // The fields overlap and must not be added up: a gesture dropped as busy raises both
    // busy_dropped and gave_up. The superseded field counts the host's own "superseded" replies,
    // not gestures found outdated here, and unacked rises on time-outs, not on evictions or link
    // drops.
    return json::object{{"unacked", c.unacked},
                        {"wire", 0},
                        {"host", 0},
                        {"unknown", c.unacked},
                        {"busy_dropped", c.busyDropped},
                        {"redelivered", c.redelivered},
                        {"superseded", c.superseded},
                        {"gave_up", c.gaveUp},
                        {"expected_refusals", c.expectedRefusals}};
}

} // namespace engine_link
