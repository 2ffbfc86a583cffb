#pragma once

#include "services/engine_link/chunk_assembler.h"
#include "kit/json.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine_link {

class GestureTracker;
class RequestBroker;
struct LinkContext;

/// What the router asks of the link.
struct RouterActions
{
    /// False: the frame is ignored before it is routed (the link holds the host handshake).
    std::function<bool(const json::object &frame)> admit;
    /// The send time of the stamped read `id`, used up; none for any other id.
    std::function<std::optional<std::int64_t>(std::string_view id)> takeHeartbeatStamp;
};

/// Takes every inbound frame of the link to where it belongs: chunked replies to their assembly,
/// pushes to the stores, replies to their waiting callers; what nobody claims is counted and dropped.
class FrameRouter
{
public:
    FrameRouter(const LinkContext &context, RequestBroker &broker, GestureTracker &tracker, RouterActions actions);

    /// Decodes one text frame and delivers it; a frame that does not decode or route is dropped.
    void receiveText(const QString &text);
    void dropInboundFrame(const std::string &error, const std::string &snippet);

    void forgetReply(const std::string &id) { m_chunks.remove(id); }
    void clearChunks() { m_chunks.clear(); }

    [[nodiscard]] std::int64_t droppedFrameCount() const { return m_droppedFrames; }
    [[nodiscard]] std::int64_t unhandledPushCount() const { return m_unhandledPushes; }
    [[nodiscard]] std::size_t openChunkAssemblies() const { return m_chunks.size(); }

private:
    /// One branch of the router: the first whose `claims` holds handles the frame.
    struct Route
    {
        bool (FrameRouter::*claims)(const json::object &frame) const;
        void (FrameRouter::*handle)(json::object &frame);
    };

    /// Routes one decoded frame and completes its waiting caller; rethrows what routing threw.
    void deliver(json::object frame);
    void route(json::object &frame);
    [[nodiscard]] bool answersWaitingRequest(const json::object &frame) const;
    /// After routing: a gesture some branch claimed without acknowledging it is acknowledged here.
    void ackBackstop(const std::string &id, const void *gesture, const json::object &frame);

    // the branches, in routing order
    [[nodiscard]] bool claimsChunkHeader(const json::object &frame) const;
    void beginChunkedReply(json::object &frame);
    [[nodiscard]] bool claimsChunk(const json::object &frame) const;
    void appendChunk(json::object &frame);
    [[nodiscard]] bool claimsPlaybackPush(const json::object &frame) const;
    void applyPlayback(json::object &frame);
    [[nodiscard]] bool claimsEngineState(const json::object &frame) const;
    void applyEngineState(json::object &frame);
    [[nodiscard]] bool claimsEvent(const json::object &frame) const;
    void noteEvent(json::object &frame);
    /// What no branch claimed: a reply to its caller, or a stale reply dropped.
    void routePlainReply(json::object &frame);

    void dropStaleReply(const json::object &frame, const std::string &id);
    /// Now minus the send time of the frame's stamped read (the stamp is used up); 0 when unstamped.
    std::int64_t replyLatencyMs(const json::object &frame, std::int64_t nowMs);
    std::int64_t countDroppedFrame() { return ++m_droppedFrames; }

    const LinkContext &m_context;
    RequestBroker &m_broker;
    GestureTracker &m_tracker;
    RouterActions m_actions;
    ChunkAssembler m_chunks;
    std::int64_t m_droppedFrames = 0;
    std::int64_t m_unhandledPushes = 0;
};

} // namespace engine_link
