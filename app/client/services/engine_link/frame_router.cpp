#include "services/engine_link/frame_router.h"

#include "kit/clock.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/gesture_tracker.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/request_broker.h"
#include "models/mix/mashup_state.h"
#include "state/mix/mix_store.h"

#include <boost/json/monotonic_resource.hpp>

#include <stdexcept>

namespace engine_link {

FrameRouter::FrameRouter(const LinkContext &context, RequestBroker &broker, GestureTracker &tracker,
                         RouterActions actions)
    : m_context(context)
    , m_broker(broker)
    , m_tracker(tracker)
    , m_actions(std::move(actions))
{}

void FrameRouter::receiveText(const QString &text)
{
    const std::string utf8 = text.toStdString();
    try {
        // The frame's values live in one arena that stays alive as long as any of them is kept.
        auto decoded = decodeInboundFrame(utf8, json::make_shared_resource<json::monotonic_resource>());
        if (!decoded)
            throw std::runtime_error(decoded.error());
        deliver(std::move(*decoded));
    } catch (...) {
        dropInboundFrame(errorText(std::current_exception()), frameSnippet(utf8));
    }
}

void FrameRouter::dropInboundFrame(const std::string &error, const std::string &snippet)
{
    const auto n = countDroppedFrame();
    linkLog(LogLevel::Warn, "ws",
            QStringLiteral("dropping malformed/unhandled inbound frame (droppedMessageCount=%1)").arg(n),
            json::object{{"error", error}, {"snippet", snippet}, {"stack", ""}});
}

void FrameRouter::deliver(json::object frame)
{
    if (!m_actions.admit(frame))
        return;
    // Match the waiting request before routing, so that a frame some branch claimed without
    // completing its caller still reaches it.
    std::string countingId;
    std::shared_ptr<PendingReply> waiting;
    const void *gesture = nullptr;
    if (auto id = countingRequestId(frame)) {
        countingId = std::string(*id);
        waiting = m_broker.find(countingId);
        gesture = m_tracker.pendingToken(countingId);
    }
    std::exception_ptr routingError;
    try {
        // A branch that completes the caller moves the frame to it; the backstop below reads the
        // frame only when no branch did.
        route(frame);
    } catch (...) {
        routingError = std::current_exception();
    }
    if (waiting && m_broker.find(countingId) == waiting) {
        m_broker.remove(countingId, waiting.get());
        if (!routingError) {
            linkLog(LogLevel::Debug, "ws",
                    QStringLiteral("reply BACKSTOP: request_id=") + q(countingId)
                        + QStringLiteral(
                            " was claimed by a shape/event branch that did not resolve it — completing its caller"));
            waiting->settle(ReplyOutcome::of(std::move(frame)));
        } else {
            linkLog(LogLevel::Warn, "ws",
                    QStringLiteral("reply BACKSTOP: request_id=") + q(countingId)
                        + QStringLiteral(" was delivered but routing it threw — failing its caller rather than "
                                         "reporting a half-applied frame as a clean reply"),
                    json::object{{"request_id", countingId}, {"error", errorText(routingError)}});
            waiting->settle(
                ReplyOutcome::failed(std::make_exception_ptr(ReplyRoutingException(q(countingId), routingError))));
        }
    } else if (gesture && !waiting && !routingError) {
        // A gesture whose acknowledgement threw keeps waiting for its time-out instead.
        ackBackstop(countingId, gesture, frame);
    }
    if (routingError)
        std::rethrow_exception(routingError);
}

void FrameRouter::ackBackstop(const std::string &id, const void *gesture, const json::object &frame)
{
    if (m_tracker.pendingToken(id) != gesture || m_tracker.alreadyHandled(id, frame))
        return;
    linkLog(LogLevel::Debug, "ws",
            QStringLiteral("ack BACKSTOP: request_id=%1 (action=%2) was claimed by a shape/event branch that did not "
                           "clear its pending ack — acking it here rather than letting it age out as a lost tap")
                .arg(q(id), q(m_tracker.pendingAction(id))));
    m_tracker.handleActionAck(id, frame);
}

// ---- the routing table ----

void FrameRouter::route(json::object &frame)
{
    m_tracker.noteReceiveMarks(frame);
    // The first branch that claims the frame handles it. Named events, and the reply shapes other
    // than playback and engine state, join here as rows of their own.
    static constexpr Route kRoutes[] = {
        {&FrameRouter::claimsChunkHeader, &FrameRouter::beginChunkedReply},
        {&FrameRouter::claimsChunk, &FrameRouter::appendChunk},
        {&FrameRouter::claimsPlaybackPush, &FrameRouter::applyPlayback},
        {&FrameRouter::claimsEngineState, &FrameRouter::applyEngineState},
        {&FrameRouter::claimsEvent, &FrameRouter::noteEvent},
    };
    for (const Route &r : kRoutes) {
        if ((this->*r.claims)(frame)) {
            (this->*r.handle)(frame);
            return;
        }
    }
    routePlainReply(frame);
}

bool FrameRouter::answersWaitingRequest(const json::object &frame) const
{
    const auto id = jsonString(frame, "request_id");
    return id && m_broker.isWaitingFor(*id);
}

// ---- chunked replies ----

bool FrameRouter::claimsChunkHeader(const json::object &frame) const
{
    return isChunkHeader(frame);
}

void FrameRouter::beginChunkedReply(json::object &frame)
{
    const std::string id(*jsonString(frame, "request_id"));
    const json::value *total = frame.if_contains("total_chunks");
    auto begun = m_chunks.begin(id, total);
    if (!begun.accepted) {
        const auto n = countDroppedFrame();
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("chunked header for %1 has invalid total_chunks=%2 — dropped (droppedMessageCount=%3)")
                    .arg(q(id), q(total ? encodeJson(*total) : std::string("null")))
                    .arg(n));
        return;
    }
    linkLog(LogLevel::Debug, "ws",
            QStringLiteral("chunked reply begins rid=%1 chunks=%2").arg(q(id), q(encodeJson(*total))));
    for (const auto &evicted : begun.evicted)
        linkLog(LogLevel::Warn, "ws", QStringLiteral("chunk assembly buffer full — evicting stale ") + q(evicted));
}

bool FrameRouter::claimsChunk(const json::object &frame) const
{
    return chunkOf(frame).has_value();
}

void FrameRouter::appendChunk(json::object &frame)
{
    using Kind = ChunkAssembler::AppendResult::Kind;
    const std::string id(*chunkOf(frame));
    auto appended = m_chunks.append(id, frame);
    switch (appended.kind) {
    case Kind::Stored:
        return;
    case Kind::UnknownId: {
        const auto n = countDroppedFrame();
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("chunk for unknown/settled request_id=%1 — dropped (droppedMessageCount=%2)")
                    .arg(q(id))
                    .arg(n));
        return;
    }
    case Kind::Malformed: {
        const auto n = countDroppedFrame();
        const auto *seq = frame.if_contains("seq");
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("malformed chunk (rid=%1 seq=%2) — dropped (droppedMessageCount=%3)")
                    .arg(q(id), q(seq ? encodeJson(*seq) : std::string("null")))
                    .arg(n));
        return;
    }
    case Kind::Complete:
        break;
    }
    linkLog(LogLevel::Debug, "ws",
            QStringLiteral("chunked reply complete rid=%1 bytes=%2").arg(q(id)).arg(appended.text.size()));
    auto decoded = decodeInboundFrame(appended.text, json::make_shared_resource<json::monotonic_resource>());
    if (!decoded) {
        const auto n = countDroppedFrame();
        linkLog(LogLevel::Error, "ws",
                QStringLiteral("reassembled chunked reply for %1 failed to decode — dropped (droppedMessageCount=%2)")
                    .arg(q(id))
                    .arg(n),
                json::string(decoded.error()));
        return;
    }
    deliver(std::move(*decoded));
}

// ---- pushes ----

bool FrameRouter::claimsPlaybackPush(const json::object &frame) const
{
    return jsonObject(frame, "playback") && !answersWaitingRequest(frame);
}

void FrameRouter::applyPlayback(json::object &frame)
{
    const json::object &playback = *jsonObject(frame, "playback");
    const std::int64_t now = m_context.clock.nowMs();
    const std::int64_t latency = replyLatencyMs(frame, now);
    MixStore *mix = m_context.wiring.mixStore;
    if (!mix)
        return;
    mix->updatePlaybackState(playback, now, latency);
    if (jsonString(playback, "source") == "local_engine") {
        if (const auto playing = jsonBool(playback, "is_playing"))
            mix->setEnginePlaying(*playing);
    }
    if (const auto cueMode = jsonBool(playback, "cue_mode"))
        mix->applyHostCueMode(*cueMode);
}

bool FrameRouter::claimsEngineState(const json::object &frame) const
{
    return jsonObject(frame, "state") != nullptr;
}

void FrameRouter::applyEngineState(json::object &frame)
{
    const json::object &state = *jsonObject(frame, "state");
    MixStore *mix = m_context.wiring.mixStore;
    if (!mix)
        return;
    if (const auto audioState = jsonString(state, "audio_state")) {
        mix->setAudioWakeState(jsonBool(state, "play_queued") == true, q(*audioState),
                               jsonNumber(state, "audio_waking_seconds"));
    }
    if (const auto playing = jsonBool(state, "is_playing"))
        mix->setEnginePlaying(*playing);
    if (const auto cueMode = jsonBool(state, "cue_mode"))
        mix->applyHostCueMode(*cueMode);
    // The engine-state edge check joins here with the mix-status polling.
    if (m_context.guestSession && jsonNumber(state, "current_downbeat")) {
        const std::int64_t now = m_context.clock.nowMs();
        mix->updatePlaybackState(state, now, replyLatencyMs(frame, now));
    }
    mix->setMixLimit(state.if_contains("mix_limit"));
    mix->applyEngineStateTransition(state.if_contains("active_transition"));
    if (state.contains("compseg_index") || state.contains("compseg") || state.contains("active_mashup_refs"))
        mix->setMashupState(MashupObservabilityState::fromEngineState(state));
}

bool FrameRouter::claimsEvent(const json::object &frame) const
{
    return jsonString(frame, "event").has_value();
}

void FrameRouter::noteEvent(json::object &frame)
{
    if (answersWaitingRequest(frame))
        return;
    if (const auto id = jsonString(frame, "request_id"); id && m_tracker.hasPendingAck(*id))
        return;
    ++m_unhandledPushes;
    linkLog(LogLevel::Debug, "ws",
            QStringLiteral("unhandled server push event=%1 (unhandledPushCount=%2)")
                .arg(q(*jsonString(frame, "event")))
                .arg(m_unhandledPushes));
}

// ---- replies ----

void FrameRouter::routePlainReply(json::object &frame)
{
    // Without a non-empty text id (none, null, "" or a number) the reply is the oldest waiter's.
    const auto id = countingRequestId(frame);
    if (!id) {
        m_broker.settleOldest(std::move(frame));
        return;
    }
    const std::string key(*id);
    if (m_broker.complete(key, frame))
        return;
    if (m_tracker.hasPendingAck(key)) {
        m_tracker.handleActionAck(key, frame);
        return;
    }
    dropStaleReply(frame, key);
}

void FrameRouter::dropStaleReply(const json::object &frame, const std::string &id)
{
    const auto status = jsonString(frame, "status");
    if (status == "success" && m_actions.takeHeartbeatStamp(id)) {
        linkLog(LogLevel::Debug, "ws",
                QStringLiteral("stamped read answered with no state (request_id=%1)").arg(q(id)));
        return;
    }
    if (status == "superseded") {
        linkLog(LogLevel::Debug, "ws",
                QStringLiteral("gesture superseded (request_id=%1) — newer gesture won").arg(q(id)));
        return;
    }
    if (jsonString(frame, "code") == "worker_unavailable") {
        linkLog(LogLevel::Info, "ws",
                QStringLiteral(
                    "worker_unavailable (request_id=%1) — engine worker still starting; surfaced via engineStartup")
                    .arg(q(id)));
        return;
    }
    const auto n = countDroppedFrame();
    linkLog(
        LogLevel::Warn, "ws",
        QStringLiteral("reply for unknown/settled request_id=%1 — dropped (droppedMessageCount=%2)").arg(q(id)).arg(n));
}

std::int64_t FrameRouter::replyLatencyMs(const json::object &frame, std::int64_t nowMs)
{
    const auto id = jsonString(frame, "request_id");
    const auto sentAt = id ? m_actions.takeHeartbeatStamp(*id) : std::nullopt;
    return sentAt ? nowMs - *sentAt : 0;
}

} // namespace engine_link
