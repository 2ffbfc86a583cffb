// The catalogue of actions that steer the playing mix: transport, lane and cue gestures, edits of
// vocals and sections, section alternatives and the theme.

#include "services/engine_link/websocket_service.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "models/mix/cue_state.h"
#include "services/engine_link/action_frames.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/link_log.h"
#include "state/mix/mix_store.h"

#include <QPointer>

#include <utility>

using namespace engine_link;
using namespace std::chrono_literals;

namespace {

// Turns user gestures and edits of the mix into JSON action frames and hands them to one of two
// paths. Gestures go through sendTracked, which reports at once, as a bool, whether the frame was
// sent; edits go through sendRequest, which yields a task carrying the reply. Some frames also
// carry a gesture_seq taken from nextGestureSeq. The mix store and the regeneration store are
// updated around the send, before or after it depending on the action, and either store may be
// missing. Coroutines that touch the service after an await check a QPointer first.
constexpr std::chrono::milliseconds kEditTimeout = 120s;
// Limit for the alternatives lookup alone. Requests that pass no timeout get the default declared
// by sendRequest.
constexpr std::chrono::milliseconds kAlternativesTimeout = 30s;

// Shared base of the extend and dismiss requests. Both add gesture_seq and their own optional keys
// to the object returned here.
json::object vocalRectFrame(const char *action, const WebSocketService::VocalRect &rect)
{
    return json::object{{"action", action},
                        {"lane", wireText(rect.lane)},
                        {"rect_start_downbeat", rect.startDownbeat},
                        {"rect_end_downbeat", rect.endDownbeat},
                        {"clip_id", wireText(rect.clipId)}};
}

// Restore and reject send the same keys and differ just in the action name, so both build their
// frame here.
json::object vocalSegmentFrame(const char *action, std::int64_t compsegIndex, const QString &clipId,
                               std::int64_t segmentIndex)
{
    return json::object{{"action", action},
                        {"compseg_index", compsegIndex},
                        {"clip_id", wireText(clipId)},
                        {"segment_index", segmentIndex}};
}

} // namespace

// Takes a fresh number right before sending. The assignment overwrites a gesture_seq already in
// the frame, so callers leave that key out.
bool WebSocketService::sendSequencedGesture(json::object frame, bool replayable)
{
    frame["gesture_seq"] = nextGestureSeq();
    return sendTracked(std::move(frame), replayable);
}

// Coroutines ask again after an await instead of keeping the earlier pointer. The result is null
// when no store is wired, so callers test it.
link_neighbours::RegenerateStore *WebSocketService::regenerateStore() const
{
    return m_context->neighbours.regenerate;
}

// ---- transport ----

bool WebSocketService::sendTransportPlay()
{
    // The pause mark is cleared before the send and whatever its outcome, so a play that returns
    // false still leaves no pause requested.
    if (MixStore *mix = m_context->wiring.mixStore)
        mix->clearPauseRequested();
    const bool sent = sendTracked(json::object{{"action", "transport_play"}}, true);
    logActionSend("transport_play", sent, m_context->clock);
    return sent;
}

bool WebSocketService::sendTransportPause()
{
    // Marked before the frame goes out, so the hook below and anything reached from the send
    // already see the pause in the store.
    if (MixStore *mix = m_context->wiring.mixStore)
        mix->markPauseRequested();
    // The hook is optional and runs ahead of the send, so it takes effect even when the pause
    // frame then cannot go out.
    if (hooks.cancelMixStartIntent)
        runGuarded(hooks.cancelMixStartIntent, "cancelMixStartIntent");
    const bool sent = sendTracked(json::object{{"action", "transport_pause"}}, true);
    logActionSend("transport_pause", sent, m_context->clock);
    return sent;
}

bool WebSocketService::sendTransportSeekDownbeat(double downbeat)
{
    // The replayable argument is left at its declared default here, as it is for the relative seek
    // and the lane change.
    return sendSequencedGesture(json::object{{"action", "transport_seek_downbeat"}, {"downbeat", downbeat}});
}

bool WebSocketService::sendTransportSeekRelative(double offsetDownbeats)
{
    return sendSequencedGesture(
        json::object{{"action", "transport_seek_relative"}, {"offset_downbeats", offsetDownbeats}});
}

bool WebSocketService::sendSetActiveLane(const QString &lane)
{
    return sendSequencedGesture(json::object{{"action", "set_active_lane"}, {"lane", wireText(lane)}});
}

// ---- cues ----

bool WebSocketService::sendSetVocalCue(const CueTarget &target, CueState state, const QString &requestId)
{
    // Building the frame can throw when the target has no wire form. That becomes a logged warning
    // and false, so callers handle it like a failed send. The gesture number is taken before the
    // builder runs, so a refused target uses one up all the same.
    json::object frame;
    try {
        frame = setVocalCueFrame(target, state, nextGestureSeq(), requestId.toStdString());
    } catch (...) {
        linkLog(LogLevel::Warn, "ws", QStringLiteral("cue not sent: its target cannot be named on the wire"),
                json::string(errorText(std::current_exception())));
        return false;
    }
    // Sent as not replayable, unlike play, pause and the theme actions.
    return sendTracked(std::move(frame), false);
}

// One request id is made here, sent in the frame and then stored with the pending cues, so both
// sides hold the same id for this tap.
bool WebSocketService::sendCueTap(const CueTarget &target, CueState state, const std::vector<CueTarget> &together)
{
    const QString id = q(m_context->sequencer.takeRequestId(RequestIdKind::Gesture));
    // A failed send returns before the store is touched, so no cue is left pending for a request
    // that never went out.
    if (!sendSetVocalCue(target, state, id))
        return false;
    if (MixStore *mix = m_context->wiring.mixStore) {
        // The companions get the same state and id as the tapped cue, although the frame names
        // just the target. With two entries in together, three cues become pending under one id.
        const std::optional<std::string> pendingId = id.toStdString();
        mix->setCuePending(target, state, pendingId);
        for (const CueTarget &other : together)
            mix->setCuePending(other, state, pendingId);
    }
    return true;
}

bool WebSocketService::sendCueTap(const CueTarget &target, CueState state)
{
    return sendCueTap(target, state, {});
}

bool WebSocketService::sendSetCueMode(bool enabled)
{
    return sendTracked(setCueModeFrame(enabled), false);
}

// Sends first and records the requested mode afterwards, so the store changes only when the send
// returned true. sendSetCueMode on its own records nothing.
bool WebSocketService::sendCueModeSwitch(bool enabled)
{
    const bool sent = sendSetCueMode(enabled);
    if (sent)
        if (MixStore *mix = m_context->wiring.mixStore)
            mix->requestCueMode(enabled);
    return sent;
}

// ---- vocal and section edits ----

QCoro::Task<json::object> WebSocketService::sendRestoreVocalSegment(std::int64_t compsegIndex, QString clipId,
                                                                    std::int64_t segmentIndex)
{
    // Not a coroutine itself: the frame is built during the call, and the task returned is the one
    // from sendRequest.
    return sendRequest(vocalSegmentFrame("restore_vocal_segment", compsegIndex, clipId, segmentIndex));
}

QCoro::Task<json::object> WebSocketService::sendRejectVocalSegment(std::int64_t compsegIndex, QString clipId,
                                                                   std::int64_t segmentIndex)
{
    return sendRequest(vocalSegmentFrame("reject_vocal_segment", compsegIndex, clipId, segmentIndex));
}

QCoro::Task<json::object> WebSocketService::requestUndoLastEdit()
{
    // Waits up to the 120 s edit limit, where restore and reject take the default.
    return sendRequest(json::object{{"action", "undo_last_edit"}}, kEditTimeout);
}

QCoro::Task<json::object> WebSocketService::sendAdvanceMashupVocal(std::optional<std::int64_t> compsegIndex,
                                                                   std::optional<QString> segrefId, QString lane)
{
    json::object frame{{"action", "advance_mashup_vocal"}};
    // An absent option is left out of the frame altogether instead of being sent as null.
    if (compsegIndex)
        frame["compseg_index"] = *compsegIndex;
    frame["segmentref_index"] = 0; // the engine advances from the first reference
    if (segrefId)
        frame["segref_id"] = wireText(*segrefId);
    frame["lane"] = wireText(lane);
    return sendRequest(std::move(frame));
}

QCoro::Task<AffordanceResult> WebSocketService::requestSwitchToSecondaryMain(std::int64_t compsegIndex,
                                                                             std::int64_t secondaryIndex)
{
    // Checked first, so without a channel no gesture number is used up and no request is started.
    if (!m_context->channel)
        co_return AffordanceResult::transportFailed();
    json::object frame{{"action", "switch_to_secondary_main"},
                       {"compseg_index", compsegIndex},
                       {"secondary_index", secondaryIndex},
                       {"gesture_seq", nextGestureSeq()}};
    // Failures become values here, so the caller reads one AffordanceResult for every standard
    // exception. Handlers are tried in order: the busy refusal has to come first to keep heldBy(),
    // which the general handler would flatten into transportFailed.
    try {
        const json::object reply = co_await sendRequest(std::move(frame));
        co_return AffordanceResult::fromResponse(reply);
    } catch (const BusyRejectException &busy) {
        co_return AffordanceResult::busy(busy.heldBy());
    } catch (const std::exception &) {
        co_return AffordanceResult::transportFailed();
    }
}

QCoro::Task<json::object> WebSocketService::requestExtendVocalRect(VocalRect rect, bool backward)
{
    json::object frame = vocalRectFrame("extend_vocal_rect", rect);
    // The direction key is present just for backward. A forward extension is expressed by leaving
    // it out.
    if (backward)
        frame["direction"] = "backward";
    frame["gesture_seq"] = nextGestureSeq();
    return sendRequest(std::move(frame), kEditTimeout);
}

QCoro::Task<json::object> WebSocketService::requestDismissVocalRect(VocalRect rect, std::optional<QString> segrefId,
                                                                    std::optional<std::int64_t> lineIndex)
{
    json::object frame = vocalRectFrame("dismiss_vocal_rect", rect);
    // The two keys travel as a pair. With just a segref id, or just a line index, neither is added
    // and the frame names the rectangle alone.
    if (segrefId && lineIndex) {
        frame["segref_id"] = wireText(*segrefId);
        frame["line_index"] = *lineIndex;
    }
    frame["gesture_seq"] = nextGestureSeq();
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::sendExtendMixForward(std::int64_t segments)
{
    return sendRequest(json::object{{"action", "extend_mix_forward"}, {"n_segments", segments}}, kEditTimeout);
}

QCoro::Task<json::object> WebSocketService::sendSetCompsegSelectedVocals(std::int64_t compsegIndex,
                                                                         std::vector<std::int64_t> mashIndices)
{
    // An empty selection still goes out, as an empty array, so the mash_indices key is present in
    // either case.
    json::array indices;
    for (const std::int64_t index : mashIndices)
        indices.emplace_back(index);
    return sendRequest(json::object{{"action", "set_compseg_selected_vocals"},
                                    {"compseg_index", compsegIndex},
                                    {"mash_indices", std::move(indices)}});
}

QCoro::Task<json::object> WebSocketService::sendSwapSegmentref(SegmentrefSwap swap)
{
    json::object frame{{"action", "swap_segmentref"},
                       {"compseg_index", swap.compsegIndex},
                       {"segmentref_kind", wireText(swap.segmentrefKind)},
                       {"new_clip_id", wireText(swap.newClipId)}};
    // The tests from here on ask whether a value is held, not what it is. A new_use_alternate of
    // false or an index of 0 is therefore still sent.
    if (swap.segrefId)
        frame["segref_id"] = wireText(*swap.segrefId);
    if (swap.newUseAlternate)
        frame["new_use_alternate"] = *swap.newUseAlternate;
    if (swap.newGridId)
        frame["new_grid_id"] = *swap.newGridId;
    if (swap.newAlignment)
        frame["new_alignment"] = *swap.newAlignment;
    if (swap.currentSegmentrefIndex)
        frame["current_segmentref_index"] = *swap.currentSegmentrefIndex;
    if (swap.newSegmentIndex)
        frame["new_segment_index"] = *swap.newSegmentIndex;
    return sendRequest(std::move(frame));
}

QCoro::Task<json::object> WebSocketService::sendGetSegmentrefAlternatives(std::int64_t compsegIndex,
                                                                          QString segmentrefKind, std::int64_t topN,
                                                                          std::optional<QString> segrefId,
                                                                          std::optional<std::int64_t> segmentrefIndex)
{
    json::object frame{{"action", "get_segmentref_alternatives"},
                       {"compseg_index", compsegIndex},
                       {"segmentref_kind", wireText(segmentrefKind)},
                       {"top_n", topN}};
    // The id and the index are independent of each other: both, one or neither may go out.
    if (segrefId)
        frame["segref_id"] = wireText(*segrefId);
    if (segmentrefIndex)
        frame["segmentref_index"] = *segmentrefIndex;
    return sendRequest(std::move(frame), kAlternativesTimeout);
}

// ---- section regeneration ----

QCoro::Task<json::object> WebSocketService::requestRegenerateCompseg(std::int64_t compsegIndex)
{
    QPointer<WebSocketService> self(this);
    // The store is started before the request, so each failure has to undo it. A throw is handled
    // inside requestResettingOnFailure, a bad status further down.
    if (auto *store = regenerateStore())
        store->startRegenerate(compsegIndex);
    json::object request{{"action", "regenerate_compseg"}, {"compseg_index", compsegIndex}};
    json::object reply = co_await requestResettingOnFailure(std::move(request), kEditTimeout);
    // The service may have been destroyed during the await. The reply still goes back, but no
    // member may be used from here.
    if (!self)
        co_return reply;
    auto *store = regenerateStore();
    const std::optional<std::string_view> status = jsonString(reply, "status");
    const std::optional<std::string_view> progressId = jsonString(reply, "progress_event_id");
    // A computing reply with a non-empty progress id is recorded, and success leaves the store as
    // it is. Everything else resets it: {"status": "computing"} without an id fails the first
    // test, is not success either, and so ends in reset, as does a reply without a status.
    if (status == "computing" && progressId && !progressId->empty()) {
        if (store)
            store->recordComputingReply(q(*progressId));
    } else if (status != "success" && store) {
        store->reset();
    }
    co_return reply;
}

// Passes the reply through untouched. An exception resets the store, if the service is still
// alive, and is then rethrown, so callers still have to handle it. A reply with an error status is
// no exception and is left for the caller to judge.
QCoro::Task<json::object> WebSocketService::requestResettingOnFailure(json::object request,
                                                                      std::chrono::milliseconds timeout)
{
    QPointer<WebSocketService> self(this);
    try {
        co_return co_await sendRequest(std::move(request), timeout);
    } catch (...) {
        if (self)
            if (auto *store = regenerateStore())
                store->reset();
        throw;
    }
}

// After an exception the store has already been reset and the rethrow skips the rest of this
// method. Otherwise idleOnAnyReply decides what an unsuccessful reply does: true sends the store
// to idle as a success would, false resets it.
QCoro::Task<json::object> WebSocketService::requestResettingRegeneration(json::object request,
                                                                         std::chrono::milliseconds timeout,
                                                                         bool idleOnAnyReply)
{
    QPointer<WebSocketService> self(this);
    json::object reply = co_await requestResettingOnFailure(std::move(request), timeout);
    if (!self)
        co_return reply;
    if (auto *store = regenerateStore()) {
        if (idleOnAnyReply || succeeded(reply))
            store->resetToIdle();
        else
            store->reset();
    }
    co_return reply;
}

QCoro::Task<json::object> WebSocketService::requestApplyCompsegAlternative(QString progressEventId,
                                                                           std::int64_t rngSeed)
{
    // Passes false, so a refused alternative resets the store and just a successful one sets it to
    // idle.
    return requestResettingRegeneration(json::object{{"action", "apply_compseg_alternative"},
                                                     {"progress_event_id", wireText(progressEventId)},
                                                     {"rng_seed", rngSeed}},
                                        kEditTimeout, false);
}

QCoro::Task<json::object> WebSocketService::requestKeepOriginalCompseg(QString progressEventId)
{
    // Passes true, so whatever status comes back, the store goes to idle. Just an exception leads
    // to reset here.
    return requestResettingRegeneration(
        json::object{{"action", "keep_original_compseg"}, {"progress_event_id", wireText(progressEventId)}},
        kDefaultRequestTimeout, true);
}

// ---- theme ----

bool WebSocketService::requestSetTheme(const QString &description, ActionAckCallback onOutcome)
{
    // The bool tells whether the frame was sent. The outcome is left to the callback, which is
    // moved into the tracked send.
    return sendTracked(json::object{{"action", "set_theme"}, {"description", wireText(description)}}, true,
                       std::move(onOutcome));
}

bool WebSocketService::requestClearTheme()
{
    return sendTracked(json::object{{"action", "clear_theme"}}, true);
}
