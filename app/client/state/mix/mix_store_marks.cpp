// MixStore's optimistic marks besides cues (vocal edits, the switch, the lane hold, the pause
// request), the tracked-gesture records, the engine's health reports and the mashup snapshot.
#include "state/mix/mix_store.h"

#include "kit/clock.h"
#include "kit/log/action_telemetry.h"

namespace {

// The canonical lane id makes different spellings of a lane share one mark.
std::string vocalEditKey(std::string_view lane, const std::string &target)
{
    return std::string(canonicalLaneId(lane)) + "|" + target;
}

} // namespace

void MixStore::setVocalEditPending(std::string_view lane, const std::string &target, VocalEditKind kind)
{
    const std::string key = vocalEditKey(lane, target);
    // A target holds one edit kind at a time: a newer edit replaces the older mark and restarts
    // its timer, with the longer timeout for the two extend kinds.
    m_pendingVocalEdits[key] = kind;
    const bool long_ = kind == VocalEditKind::Extend || kind == VocalEditKind::ExtendStart;
    m_pendingVocalEditTimers.restart(key, long_ ? kLongEditTimeout : kShortEditTimeout, [this, key] {
        if (m_pendingVocalEdits.erase(key) != 0)
            notify();
    });
    notify();
}

void MixStore::clearVocalEditPending(std::string_view lane, const std::string &target)
{
    const std::string key = vocalEditKey(lane, target);
    m_pendingVocalEditTimers.cancel(key);
    if (m_pendingVocalEdits.erase(key) != 0)
        notify();
}

// The separator is part of the prefix, so lane "a" does not pick up keys of lane "ab". Only the
// prefix is cut off, leaving the target as it was passed in.
std::map<std::string, VocalEditKind> MixStore::pendingVocalEditsForLane(std::string_view lane) const
{
    const std::string prefix = std::string(canonicalLaneId(lane)) + "|";
    std::map<std::string, VocalEditKind> edits;
    for (const auto &[key, kind] : m_pendingVocalEdits) {
        if (key.starts_with(prefix))
            edits.emplace(key.substr(prefix.size()), kind);
    }
    return edits;
}

// Timers go first, then the marks. Views are not notified, so a caller that needs a refresh must
// notify itself.
void MixStore::clearAllVocalEdits()
{
    m_pendingVocalEditTimers.cancelAll();
    m_pendingVocalEdits.clear();
}

void MixStore::setSwitchPending(int compsegIndex)
{
    // There is one switch mark for the whole store, so a second switch replaces the first.
    m_switchPendingCompseg = compsegIndex;
    m_switchTimer->start(kSwitchTimeout);
    notify();
}

void MixStore::clearSwitchPending()
{
    m_switchTimer->stop();
    setAndNotify(m_switchPendingCompseg, std::nullopt);
}

// Does what clearSwitchPending does, but without notifying.
void MixStore::cancelSwitch()
{
    m_switchTimer->stop();
    m_switchPendingCompseg.reset();
}

void MixStore::setActiveLaneOptimistic(std::string_view lane)
{
    m_playback.activeLaneId = std::string(canonicalLaneId(lane));
    // The hold is stored as a point in time, not a duration, so whoever reads it must compare it
    // with the same clock.
    m_playback.optimisticLaneUntilMs = m_clock.nowMs() + kOptimisticLaneHoldMs;
    notify();
}

void MixStore::revertOptimisticLane()
{
    // Only the hold ends. The earlier lane was not saved, so activeLaneId keeps the optimistic
    // value until it is set again.
    setAndNotify(m_playback.optimisticLaneUntilMs, std::int64_t{0});
}

void MixStore::markPauseRequested()
{
    m_playback.pauseRequested = true;
    // The downbeat at the moment of asking is kept for later comparison; clearPauseRequested
    // leaves it in place.
    m_playback.pauseRequestedAtDownbeat = m_playback.currentDownbeat;
    notify();
}

void MixStore::clearPauseRequested()
{
    setAndNotify(m_playback.pauseRequested, false);
}

void MixStore::recordTapGiveUp(const QString &action, const QString &cause, const std::optional<QString> & /*heldBy*/,
                               const std::optional<TapRefusal> &refusal)
{
    // The count makes a second give-up with the same action and cause visible as a new event.
    ++m_taps.tapGiveUpCount;
    m_taps.tapGiveUpAction = action;
    m_taps.tapGiveUpCause = cause;
    m_taps.tapGiveUpRefusal = refusal;
    notify();
}

void MixStore::recordExpectedRefusal(const QString &action, const TapRefusal &refusal)
{
    ++m_taps.expectedRefusalCount;
    m_taps.expectedRefusalAction = action;
    m_taps.expectedRefusal = refusal;
    notify();
}

void MixStore::recordTapHostHolding(const QString &requestId, const QString &action)
{
    // A request is counted once while it is held, and its first action stays. tapHostHoldingCount
    // is a running total that clearing does not lower.
    if (m_taps.tapHostHolding.count(requestId) != 0)
        return;
    m_taps.tapHostHolding.emplace(requestId, action);
    ++m_taps.tapHostHoldingCount;
    m_taps.tapHostHoldingAction = action;
    notify();
}

void MixStore::clearTapHostHolding(const QString &requestId)
{
    if (m_taps.tapHostHolding.erase(requestId) != 0)
        notify();
}

void MixStore::clearAllTapHostHolding()
{
    setAndNotify(m_taps.tapHostHolding, std::map<QString, QString>{});
}

void MixStore::recordOverlayLoss(int newLayers, const std::optional<json::object> & /*reasons: not kept*/, int total)
{
    if (newLayers <= 0)
        return;
    // Both numbers must match to count as a repeat. After a report of 2 new with total 5, the same
    // pair is ignored, while 3 new with total 8 is accepted and brings the held layers to 5.
    if (total == m_overlayLoss.overlayLossTotal && m_overlayLoss.overlayLossLastNew == newLayers)
        return; // the same report again
    m_overlayLoss.overlayLossLastNew = newLayers;
    m_overlayLoss.overlayLossTotal = total;
    m_overlayLoss.overlayLossHeldLayers += newLayers;
    ++m_overlayLoss.overlayLossEvents;
    m_overlayLossTimer->start(kOverlayLossHold);
    reportOverlayLoss();
    notify();
}

void MixStore::endOverlayLossHold()
{
    if (m_overlayLoss.overlayLossHeldLayers == 0)
        return;
    // Only the held layers return to zero. The total and last count stay, so a repeat of the last
    // report is still recognised after the hold.
    m_overlayLoss.overlayLossHeldLayers = 0;
    reportOverlayLoss();
    notify();
}

void MixStore::reportOverlayLoss()
{
    const int held = m_overlayLoss.overlayLossHeldLayers;
    const QString value = held > 0 ? QString::number(held) : QStringLiteral("none");
    // A line is logged only when the value changes, and an initial "none" is stored silently. Held
    // counts 0, 2, 2, 5, 0 log 2, 5 and none.
    if (m_overlayLoss.overlayLossReported == value)
        return;
    const bool first = !m_overlayLoss.overlayLossReported.has_value();
    m_overlayLoss.overlayLossReported = value;
    if (!(first && held == 0))
        logActionTelemetry(QStringLiteral("render overlay_loss=") + value, m_clock);
}

void MixStore::clearOverlayLoss()
{
    m_overlayLossTimer->stop();
    // The last reported value survives the reset. Otherwise the next report would count as the
    // first, and a return to "none" would go unlogged.
    const auto reported = m_overlayLoss.overlayLossReported;
    m_overlayLoss = MixOverlayLoss{};
    m_overlayLoss.overlayLossReported = reported;
}

std::optional<QString> MixStore::overlayLossAdvisory() const
{
    return overlayLossAdvisoryFor(m_overlayLoss.overlayLossHeldLayers);
}

void MixStore::recordGenerationBackpressure(const BackpressureReport &report)
{
    if (applyBackpressureReport(m_backpressure, report))
        notify();
}

void MixStore::recordAudioDropout(const QString &kind, std::optional<double> wallSeconds)
{
    if (kind == QLatin1String("start")) {
        // A repeated start during a dropout is not counted again.
        if (m_audioReports.audioDropoutActive)
            return;
        m_audioReports.audioDropoutActive = true;
        ++m_audioReports.audioDropoutCount;
        notify();
    } else if (kind == QLatin1String("end")) {
        // An end without a known start still notifies if it carries a duration; without one there
        // is nothing to tell.
        if (!m_audioReports.audioDropoutActive && !wallSeconds)
            return;
        m_audioReports.audioDropoutActive = false;
        notify();
    }
}

void MixStore::recordStemDecodeFailure(const std::optional<QString> & /*clip*/, std::optional<int> /*compsegIndex*/,
                                       const std::optional<QString> & /*lane*/, int total)
{
    // The total is cumulative, so a repeated or late report is ignored: after 3, only 4 or more is
    // accepted.
    if (total <= m_audioReports.stemDecodeFailureTotal)
        return;
    m_audioReports.stemDecodeFailureTotal = total;
    notify();
}

void MixStore::setMashupState(MashupObservabilityState state)
{
    m_mashupState = std::move(state);
    ++m_mashupStateSeq;
    notify();
}

bool MixStore::applyTransitionStarted(const json::object &map)
{
    auto transition = LiveTransition::fromWire(map);
    if (!transition)
        return false;
    m_liveTransition = std::move(transition);
    notify();
    return true;
}

bool MixStore::applyTransitionCompleted(const json::object &map)
{
    const auto id = LiveTransition::idFromWire(map);
    if (!id)
        return false;
    // The id is kept even if that transition is not the live one, so applyEngineStateTransition
    // can reject a late snapshot of it. The live transition is cleared only on a matching id;
    // completing an older one leaves a newer one running.
    m_lastCompletedTransitionId = id;
    if (m_liveTransition && m_liveTransition->transitionId == *id) {
        m_liveTransition.reset();
        notify();
    }
    return true;
}

void MixStore::applyEngineStateTransition(const json::value *value)
{
    auto read = readActiveTransition(value);
    // An explicit "none" clears the live transition, whereas a value that yields no transition
    // leaves it as it is.
    if (read.none) {
        setAndNotify(m_liveTransition, std::nullopt);
        return;
    }
    // A snapshot taken before the completion must not bring a finished transition back.
    if (!read.transition || read.transition->transitionId == m_lastCompletedTransitionId)
        return;
    m_liveTransition = std::move(read.transition);
    notify();
}
