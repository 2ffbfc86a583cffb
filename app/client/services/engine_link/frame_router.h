#pragma once

#include "services/engine_link/chunk_assembler.h"
#include "services/engine_link/frame_parse_memory.h"
#include "services/engine_link/repeated_lines.h"
#include "kit/json.h"
#include "models/mix/mix_content.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct AcsWindowState;
struct AudioFileRenderEvent;
struct QueuedDropEvent;

namespace engine_link {

class GestureTracker;
class RequestBroker;
struct LinkContext;
enum class LogLevel;

/// What the router asks of the link.
struct RouterActions
{
    /// False: the frame is ignored before it is routed (the link holds the host handshake).
    std::function<bool(const json::object &frame)> admit;
    /// The send time of the stamped read `id`, used up; none for any other id.
    std::function<std::optional<std::int64_t>(std::string_view id)> takeHeartbeatStamp;
    /// Writes one frame and forgets it; false when it was not written.
    std::function<bool(const json::object &frame)> send;

    // the link's reports and reads
    std::function<void(const json::object &frame)> noteWorkerUnavailable;
    std::function<void(const QString &health)> noteMixWorkerHealth;
    /// The startup and capability reports of a capabilities reply.
    std::function<void(const json::object &frame)> reportCapabilities;
    std::function<void(const AcsWindowState &state)> applyAcsWindow;
    /// The engine-state edge check, with the `state` map.
    std::function<void(const json::object &state)> engineStateEdge;
    std::function<bool()> mayReadMixStatus;
    std::function<std::int64_t()> lastMixStatusReadMs;
    /// Starts a mix-status reading; its failure is swallowed.
    std::function<void()> readMixStatus;
    /// Starts a "get_queued_drops" reading; its failure is swallowed.
    std::function<void()> readQueuedDrops;

    // the link's outputs
    std::function<void(const json::object &frame)> publishRemotePairing;
    std::function<void(const AudioFileRenderEvent &event)> publishAudioFileRender;
    std::function<void(const QString &quality)> mixQualityChanged;
    std::function<void()> scanFinished;
    // the later steps the link runs
    std::function<void()> pokeMixOverviewRefetch;
    std::function<void(const json::object &frame)> rereadAfterClipOutcome;
    std::function<void()> cancelCapabilityReprobe;
};

/// Takes every inbound frame of the link to where it belongs: receive marks to the gesture tracker,
/// chunked replies to their assembly, named events and reply shapes to the stores that own them,
/// replies to their waiting callers and tracked gestures; what nobody claims is counted and dropped.
/// A store's error is not caught here: the frame counts as dropped and a waiting caller fails.
class FrameRouter
{
public:
    /// A mix-view push with an unchanged mix name rereads the mix status after this long.
    static constexpr std::int64_t kMixStatusRereadMs = 3'000;

    FrameRouter(const LinkContext &context, RequestBroker &broker, GestureTracker &tracker, RouterActions actions);

    /// Decodes one text frame and delivers it; a frame that does not decode or route is dropped.
    void receiveText(const QString &text);
    /// Counts a dropped frame and logs it; the error and the snippet are made only when the line is
    /// written, not for each frame of a flood that is only counted.
    void dropInboundFrame(const std::function<std::pair<std::string, std::string>()> &describe);

    void forgetReply(const std::string &id) { m_chunks.remove(id); }
    /// A frame that accepts a chunked reply went out with `id` and no waiting caller: its reply's
    /// header opens an assembly all the same (the latest few such ids are kept).
    void expectChunkedReply(std::string id);
    /// The connection ended: open assemblies and the mix name seen on it go.
    void forgetConnection();
    [[nodiscard]] std::int64_t droppedFrameCount() const { return m_droppedFrames; }
    [[nodiscard]] std::int64_t unhandledPushCount() const { return m_unhandledPushes; }
    [[nodiscard]] std::size_t openChunkAssemblies() const { return m_chunks.size(); }

private:
    /// One shape rule: the first whose `claims` holds handles the frame.
    struct Route
    {
        bool (FrameRouter::*claims)(const json::object &frame) const;
        void (FrameRouter::*handle)(json::object &frame);
    };
    /// One row of the named events: true from `handle` ends the routing.
    struct EventRow
    {
        std::string_view event;
        bool (FrameRouter::*handle)(json::object &frame);
    };

    /// Routes one decoded frame and completes its waiting caller; rethrows what routing threw.
    /// `mixSegments`: the sections of its mix content map, read from its text already.
    void deliver(json::object frame, std::optional<MixWire<MixSegments>> mixSegments = std::nullopt);
    void route(json::object &frame);
    bool routeEvent(std::string_view event, json::object &frame);
    [[nodiscard]] bool answersWaitingRequest(const json::object &frame) const;
    /// After routing: a gesture some branch claimed without acknowledging it is acknowledged here.
    void ackBackstop(const std::string &id, const void *gesture, const json::object &frame);

    // chunked replies
    [[nodiscard]] bool awaitsChunkedReply(std::string_view id) const;
    void beginChunkedReply(json::object &frame);
    void appendChunk(json::object &frame);

    // named events
    bool publishRemotePairing(json::object &frame);
    bool goOn(json::object &frame);
    bool applyMixView(json::object &frame);
    bool applyPoolChanged(json::object &frame);
    bool applyActivationChanged(json::object &frame);
    bool applyTransitionEvent(json::object &frame);
    bool requestStateChanged(json::object &frame);
    bool applyRequestEvent(json::object &frame);
    bool rereadQueuedDrops(json::object &frame);
    bool publishAudioFileRender(json::object &frame);
    bool regenerateProgress(json::object &frame);
    bool transcribeProgress(json::object &frame);
    bool applyScanProgress(json::object &frame);
    bool processingProgress(json::object &frame);
    bool readinessSnapshot(json::object &frame);
    bool selectedVocalsApplied(json::object &frame);
    bool queuedDropEvent(json::object &frame);
    bool mixQualityChanged(json::object &frame);
    bool targetBpmChanged(json::object &frame);
    bool engineHealthChanged(json::object &frame);
    bool workerHealthChanged(json::object &frame);
    bool heldPlayGaveUp(json::object &frame);
    bool stemDecodeFailure(json::object &frame);
    bool acsDegraded(json::object &frame);
    bool audioDropout(json::object &frame);
    bool generationBackpressure(json::object &frame);

    // shapes, in rule order
    [[nodiscard]] bool claimsMixStatusReply(const json::object &frame) const;
    void completeWaiting(json::object &frame);
    [[nodiscard]] bool claimsAudioHealth(const json::object &frame) const;
    void applyAudioHealth(json::object &frame);
    [[nodiscard]] bool claimsPlaybackPush(const json::object &frame) const;
    void applyPlayback(json::object &frame);
    [[nodiscard]] bool claimsMixContent(const json::object &frame) const;
    void applyMixContent(json::object &frame);
    [[nodiscard]] bool claimsCapabilities(const json::object &frame) const;
    void applyCapabilities(json::object &frame);
    [[nodiscard]] bool claimsClipCounts(const json::object &frame) const;
    void applyClipCounts(json::object &frame);
    [[nodiscard]] bool claimsEngineState(const json::object &frame) const;
    void applyEngineState(json::object &frame);
    [[nodiscard]] bool claimsEvent(const json::object &frame) const;
    void noteEvent(json::object &frame);
    /// What no rule claimed: a reply to its caller or gesture, or a stale reply dropped.
    void routePlainReply(json::object &frame);

    void dropStaleReply(const json::object &frame, const std::string &id);
    /// A chunked reply the link will not collect: its waiting caller, if any, fails with `why`.
    void failOversizedReply(const std::string &id, const std::string &why);
    /// Writes a drop line of `kind` unless a flood of like ones is being counted instead.
    void logDrop(LogLevel level, std::string_view kind, const QString &line, json::value detail = nullptr);
    /// Now minus the send time of the frame's stamped read (the stamp is used up); 0 when unstamped.
    std::int64_t replyLatencyMs(const json::object &frame, std::int64_t nowMs);
    std::int64_t countDroppedFrame() { return ++m_droppedFrames; }
    void warnDropped(const QString &line);
    void summarizeDrops(std::string_view kind, std::int64_t count);

    // later steps the router starts
    void markLibraryCatalogChanged();
    void recordEngineEventFromQueuedDrop(const QueuedDropEvent &event);
    /// The section overview and the clip-outcome rereads, and the capability re-probe's end.
    void pokeMixOverviewRefetch();
    void rereadAfterClipOutcome(const json::object &frame);
    void cancelCapabilityReprobe();

    const LinkContext &m_context;
    RequestBroker &m_broker;
    GestureTracker &m_tracker;
    RouterActions m_actions;
    ChunkAssembler m_chunks;
    /// Ids of frames sent without a waiting caller whose reply may come in pieces, oldest first.
    std::vector<std::string> m_expectedChunked;
    RepeatedLines m_repeatedDrops;
    FrameParseMemory m_parseMemory;
    std::optional<std::string> m_mixName;
    /// The sections of the frame being routed, for the branch that applies its mix content.
    std::optional<MixWire<MixSegments>> m_mixSegments;
    std::int64_t m_droppedFrames = 0;
    std::int64_t m_unhandledPushes = 0;
};

} // namespace engine_link
