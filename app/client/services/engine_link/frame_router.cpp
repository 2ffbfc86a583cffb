/*
 * Turns each inbound text frame into calls on the stores, the request broker, the gesture tracker
 * or the link's actions. `receiveText` converts the text to UTF-8 and parses it into a leased
 * arena, and `deliver` notes who waits for the frame, routes it, then completes a waiter that no
 * branch served. `route` takes chunk frames first, then named events, then shapes in a fixed
 * order, then plain replies. The last piece of a chunked reply makes `appendChunk` parse the
 * joined text and call `deliver` again inside the outer call, so state kept for the current frame,
 * such as `m_mixSegments`, has to be saved and restored. A handler that completes the waiter gives
 * the frame away, so it does that last.
 */
#include "services/engine_link/frame_router.h"

#include "kit/clock.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/gesture_tracker.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/request_broker.h"
#include "kit/fatal_handler.h"
#include "models/acs_window_state.h"
#include "models/gpu_install_defect.h"
#include "models/mix/audio_file_render_event.h"
#include "models/mix/backpressure_report.h"
#include "models/mix/mashup_state.h"
#include "models/mix/queued_drop_event.h"
#include "models/tap_refusal.h"
#include "state/link_neighbours.h"
#include "state/engine_event_log_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine_link {

namespace {

/// Writes `in` as UTF-8 at `out` (room for three bytes a unit) as `QString::toUtf8` does, a lone
/// surrogate as "?"; returns the end.
char *writeUtf8(const char16_t *in, const char16_t *end, char *out)
{
    // After one unit outside ASCII is written the loop comes round and tries the eight-unit path
    // again, so a stray accent costs one slow step and not the rest of the text.
    while (in != end) {
#if defined(__SSE2__)
        // Frames are mostly ASCII: eight units at a time while they are.
        while (end - in >= 8) {
            // The load is the unaligned one because `in` can stand at any unit. A unit is ASCII
            // when no bit of 0xff80 is set in it; the comparison turns each such unit into two
            // bytes of ones, so a mask of 0xffff means that all eight are ASCII.
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xff80))),
                                                  _mm_setzero_si128()))
                != 0xffff)
                break;
            // Packing narrows with saturation, which changes nothing here as every unit is below
            // 0x80. Only the low eight bytes are stored, so the write stays inside the room these
            // eight units account for.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
            in += 8;
            out += 8;
        }
        // The fast loop may have taken the very last units, as with a text of exactly 16 ASCII
        // letters; without this test the next line would read past the end.
        if (in == end)
            break;
#endif
        const char16_t u = *in++;
        // The branches follow the UTF-8 length limits: one byte below 0x80, two below 0x800, three
        // for the rest outside the surrogate range 0xd800 to 0xdfff. A high surrogate gives four
        // bytes only if a low one follows it; any other surrogate gives "?".
        if (u < 0x80) {
            *out++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *out++ = static_cast<char>(0xc0 | (u >> 6));
            *out++ = static_cast<char>(0x80 | (u & 0x3f));
        } else if (u < 0xd800 || u > 0xdfff) {
            *out++ = static_cast<char>(0xe0 | (u >> 12));
            *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            *out++ = static_cast<char>(0x80 | (u & 0x3f));
        } else if (u < 0xdc00 && in != end && *in >= 0xdc00 && *in <= 0xdfff) {
            // Joins a surrogate pair. For 0xd83d 0xde00 the high part gives 0x3d << 10 = 0xf400,
            // the low part 0x200, and with 0x10000 that makes 0x1f600, written as f0 9f 98 80. The
            // increment here consumes the low half, so it is not seen again as a lone surrogate.
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xd800) << 10) + (*in++ - 0xdc00);
            *out++ = static_cast<char>(0xf0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            *out++ = static_cast<char>(0x80 | (c & 0x3f));
        } else {
            *out++ = '?';
        }
    }
    return out;
}

/// The drops of pieces whose reply was refused with a warning of its own.
constexpr std::string_view kRefusedPieces = "chunk of a refused reply";

/// How many bytes `writeUtf8` writes for these units.
std::size_t utf8Length(const char16_t *in, const char16_t *end)
{
    // Starts at one byte for each unit, and the loop adds only what goes beyond that: "é" is 1 + 1
    // = 2, "€" is 1 + 2 = 3. The branches must stay in step with `writeUtf8`, which writes without
    // checking its room; a count that is too small would make it run over the end of the buffer.
    std::size_t bytes = static_cast<std::size_t>(end - in);
    while (in != end) {
#if defined(__SSE2__)
        // The same ASCII test as in `writeUtf8`. Eight ASCII units add nothing to the count, so
        // they are simply skipped.
        while (end - in >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xff80))),
                                                  _mm_setzero_si128()))
                != 0xffff)
                break;
            in += 8;
        }
        if (in == end)
            break;
#endif
        const char16_t u = *in++;
        if (u < 0x80)
            continue;
        if (u < 0x800) {
            bytes += 1;
        } else if (u < 0xd800 || u > 0xdfff) {
            bytes += 2;
        } else if (u < 0xdc00 && in != end && *in >= 0xdc00 && *in <= 0xdfff) {
            // Steps over the low half, which the starting count has already given its one byte: 2
            // + 2 = 4 for the pair.
            ++in;
            bytes += 2; // four bytes for the two units
        }
        // a lone surrogate is one "?"
    }
    return bytes;
}

/// The UTF-8 text of the thread's last frame, kept for the next (see `Utf8Frame`).
thread_local std::string t_spareUtf8;
// 4 MiB. Room that has grown beyond this is freed with its frame, so one huge frame does not leave
// the thread holding its memory for good.
constexpr std::size_t kLargestKeptUtf8 = std::size_t{4} << 20;

/// A frame's text as UTF-8 (as `QString::toStdString` writes it), written into the room the last
/// frame used: chunks arrive one after another at the same size, and giving a block that large back
/// to the allocator each time makes it sweep all its small ones.
class Utf8Frame
{
public:
    explicit Utf8Frame(const QString &text)
        : m_text(std::exchange(t_spareUtf8, {})) // a frame handled inside another takes a room of its own
    {
        // Only grown, never cut back, so that a kept room is not filled again before each frame; grown
        // to what the frame needs, not three bytes a unit, which a large frame would pay for in full.
        const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
        const auto count = static_cast<std::size_t>(text.size());
        // Three bytes a unit is the most `writeUtf8` can need, since a pair takes four bytes for
        // two units. When the kept room already covers that, the counting pass is skipped: 1000
        // units with 3000 bytes of room go straight to writing, while with 2000 bytes they are
        // counted first and the room grows only if the count is above 2000.
        if (m_text.size() < count * 3) {
            const std::size_t need = utf8Length(units, units + count);
            if (m_text.size() < need)
                m_text.resize(need);
        }
        const char *end = writeUtf8(units, units + count, m_text.data());
        // The string usually stays longer than the frame, with bytes of earlier frames behind the
        // end, so the frame's length is kept apart and `m_text.size()` must not be used for it.
        m_length = static_cast<std::size_t>(end - m_text.data());
    }
    // Gives the room back for the next frame unless it is above the limit or smaller than the one
    // already kept. With nested frames the inner one gives its room back first, and the outer one
    // then replaces it only if its own is at least as large.
    ~Utf8Frame()
    {
        if (m_text.size() <= kLargestKeptUtf8 && m_text.size() >= t_spareUtf8.size())
            t_spareUtf8 = std::move(m_text);
    }
    Utf8Frame(const Utf8Frame &) = delete;
    Utf8Frame &operator=(const Utf8Frame &) = delete;

    // A view into `m_text`: it ends with this object, when the room goes back to the thread and
    // the next frame overwrites it.
    [[nodiscard]] std::string_view text() const { return {m_text.data(), m_length}; }

private:
    std::string m_text;
    std::size_t m_length = 0;
};

} // namespace

// The callback given to `m_repeatedDrops` captures `this`, so it is bound to the address of this
// router.
FrameRouter::FrameRouter(const LinkContext &context, RequestBroker &broker, GestureTracker &tracker,
                         RouterActions actions)
    : m_context(context)
    , m_broker(broker)
    , m_tracker(tracker)
    , m_actions(std::move(actions))
    , m_repeatedDrops(context.clock, [this](std::string_view kind, std::int64_t count) { summarizeDrops(kind, count); })
{}

// Handles one frame from text to stores. An exception from parsing or from routing does not reach
// the caller; it becomes one counted drop, and the link goes on with the next frame.
void FrameRouter::receiveText(const QString &text)
{
    const Utf8Frame frameText(text);
    // The parse budget is reckoned from the UTF-8 length and not from the QString's units: 1000
    // bytes may take 1,048,576 + 4 × 1000 = 1,052,576 bytes for their values.
    const std::string_view utf8 = frameText.text();
    // The frame's values live in one arena that stays alive as long as any of them is kept. Parsing
    // may take no more than a bound in proportion to the text: a peer's frame of nothing but tiny
    // values would otherwise cost many times its length and hold the window while it is built.
    auto lease = m_parseMemory.lease(utf8.size());
    // The lease is taken outside the block so that it can be settled below whichever way the block
    // ends.
    try {
        // Chunks, most of the bytes, are flat: they skip the general parser.
        if (auto flat = decodeFlatFrame(utf8, lease.storage)) {
            // The budget applies to parsing only. Were it still in force, a handler that adds to
            // the frame could get OverBudget for a frame that had parsed well.
            lease.lift();
            deliver(std::move(*flat));
        } else {
            // The claimed member is read from the text and left out of the parsed object, so it
            // travels beside the frame into `deliver`; a handler that looks for it in the frame
            // will not find it.
            MixSegmentsClaim sections;
            auto decoded = decodeInboundFrame(utf8, lease.storage, &sections);
            if (decoded) {
                lease.lift();
                deliver(std::move(*decoded), sections.take());
            } else {
                // Most drops are frames that do not parse: no throw for them, a flood of them costs
                // only its count.
                dropInboundFrame([&] { return std::pair(decoded.error(), frameSnippet(utf8)); });
            }
        }
    } catch (...) {
        // Also reached by an arena that went over its budget and by an error `deliver` passes on
        // after it has failed the waiting caller. If the error came from a reassembled reply, the
        // snippet shows the last chunk's frame, since `utf8` is the text that was received.
        const std::exception_ptr error = std::current_exception();
        dropInboundFrame([&] { return std::pair(errorText(error), frameSnippet(utf8)); });
    }
    // Lets go of this function's hold on the arena and notes how much the frame took beyond its
    // buffer. Values that a store kept hold the arena themselves, and the next frame then gets
    // another buffer.
    m_parseMemory.settle(lease);
}

// `describe` builds the error text and the snippet, and it runs only when a line will be written,
// so the drops of a flood that are held back cost no formatting.
void FrameRouter::dropInboundFrame(const std::function<std::pair<std::string, std::string>()> &describe)
{
    // Counted before the limiter is asked: the drops it holds back still show in
    // `droppedMessageCount`.
    const auto n = countDroppedFrame();
    if (!m_repeatedDrops.admit("dropping malformed/unhandled inbound frame"))
        return;
    const auto [error, snippet] = describe();
    linkLog(LogLevel::Warn, "ws",
            QStringLiteral("dropping malformed/unhandled inbound frame (droppedMessageCount=%1)").arg(n),
            json::object{{"error", error}, {"snippet", snippet}, {"stack", ""}});
}

// Writes the line only if the limiter admits its `kind`. The limiter goes by `kind` and not by
// `line`, so `kind` has to be a fixed text; an id in it would make each drop a kind of its own.
// The caller counts the drop itself.
void FrameRouter::logDrop(LogLevel level, std::string_view kind, const QString &line, json::value detail)
{
    if (m_repeatedDrops.admit(kind))
        linkLog(level, "ws", line, std::move(detail));
}

void FrameRouter::summarizeDrops(std::string_view kind, std::int64_t count)
{
    // Pieces of refused replies are summed up at Debug because their single lines are Debug too.
    // `count` is for this kind alone, while the number in brackets is the total over all kinds of
    // drops.
    linkLog(kind == kRefusedPieces ? LogLevel::Debug : LogLevel::Warn, "ws",
            QStringLiteral("%1 — %2 more like it in the last second, not written one by one (droppedMessageCount=%3)")
                .arg(q(kind), QString::number(count), QString::number(m_droppedFrames)));
}

// Fails the request waiting for `id`, so that its caller hears of the refusal now and does not sit
// until its deadline. With nobody waiting it does nothing.
void FrameRouter::failOversizedReply(const std::string &id, const std::string &why)
{
    if (auto waiting = m_broker.find(id)) {
        // Removed before it is settled, so that whatever runs on settling no longer finds this
        // request under its id. `waiting` shares ownership and keeps it alive across the removal.
        m_broker.remove(id, waiting.get());
        waiting->settle(ReplyOutcome::failed(std::make_exception_ptr(ReplyTooLargeException(q(id), why))));
    }
}

// Runs one parsed frame through routing and makes sure that a caller waiting for it gets an
// answer. `appendChunk` calls it from inside an outer call, so nothing here may assume that it
// runs once per received text.
void FrameRouter::deliver(json::object frame, std::optional<MixWire<MixSegments>> mixSegments)
{
    // Asked before anything is looked up or changed, so a frame that is not admitted completes
    // nobody and reaches no store. It is not counted as a drop here either.
    if (!m_actions.admit(frame))
        return;
    // Whatever routing does with them, the sections belong to this frame alone.
    struct Sections
    {
        // The destructor puts the outer frame's sections back even if routing throws. While a
        // reassembled reply is routed inside its last chunk, the slot holds the reply's sections;
        // afterwards it holds the chunk's again, so sections that no handler took cannot pass to a
        // later frame.
        std::optional<MixWire<MixSegments>> &slot;
        std::optional<MixWire<MixSegments>> outer;
        ~Sections() { slot = std::move(outer); }
    } sections{m_mixSegments, std::exchange(m_mixSegments, std::move(mixSegments))};
    // Match the waiting request before routing, so that a frame some branch claimed without
    // completing its caller still reaches it.
    std::string countingId;
    // The waiter itself is kept and not just its id, so that the check after routing can tell the
    // same request from a new one registered under that id in the meantime.
    std::shared_ptr<PendingReply> waiting;
    // Used only for comparison: it tells whether the gesture pending after routing is the one that
    // was pending before.
    const void *gesture = nullptr;
    if (auto id = countingRequestId(frame)) {
        countingId = std::string(*id);
        std::erase(m_expectedChunked, countingId); // answered in one frame
        waiting = m_broker.find(countingId);
        gesture = m_tracker.pendingToken(countingId);
    }
    std::exception_ptr routingError;
    try {
        // A branch that completes the caller moves the frame to it; the backstop below reads the
        // frame only when no branch did.
        route(frame);
    } catch (...) {
        // Held back and not passed on at once, because the waiting caller has to be failed first.
        routingError = std::current_exception();
    }
    // True only if this very request is still waiting. If a branch completed it, `find` no longer
    // returns it, the frame may have been moved away, and nothing more is done with it.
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
            // The routing error is wrapped, so that the caller can tell a reply that came but
            // could not be applied from one that never came.
            waiting->settle(
                ReplyOutcome::failed(std::make_exception_ptr(ReplyRoutingException(q(countingId), routingError))));
        }
    } else if (gesture && !waiting && !routingError) {
        // A gesture whose acknowledgement threw keeps waiting for its time-out instead.
        ackBackstop(countingId, gesture, frame);
    }
    // Passed on only after the caller has been settled; `receiveText` then counts and logs it as a
    // drop.
    if (routingError)
        std::rethrow_exception(routingError);
}

void FrameRouter::ackBackstop(const std::string &id, const void *gesture, const json::object &frame)
{
    // Stops if routing has cleared the gesture, if another gesture is now pending under the id, or
    // if the tracker says it has handled this frame, so that one frame does not acknowledge twice.
    if (m_tracker.pendingToken(id) != gesture || m_tracker.alreadyHandled(id, frame))
        return;
    linkLog(LogLevel::Debug, "ws",
            QStringLiteral("ack BACKSTOP: request_id=%1 (action=%2) was claimed by a shape/event branch that did not "
                           "clear its pending ack — acking it here rather than letting it age out as a lost tap")
                .arg(q(id), q(m_tracker.pendingAction(id))));
    m_tracker.handleActionAck(id, frame);
}

// ---- the routing steps ----

void FrameRouter::route(json::object &frame)
{
    // Runs for every frame that gets this far, chunk headers and chunks included, before any
    // branch can return.
    m_tracker.noteReceiveMarks(frame);
    // Chunk frames have to leave here. `countingRequestId` gives none for them, so if they reached
    // the plain-reply step they would be given to the oldest waiting request as its answer.
    if (isChunkHeader(frame)) {
        beginChunkedReply(frame);
        return;
    }
    if (chunkOf(frame)) {
        appendChunk(frame);
        return;
    }
    // Only a side note: the frame goes on, since it may also be the reply somebody waits for.
    if (jsonString(frame, "code") == "worker_unavailable")
        m_actions.noteWorkerUnavailable(frame);
    // Named events before shapes.
    if (const auto event = jsonString(frame, "event"); event && routeEvent(*event, frame))
        return;
    // Rule C comes before D to G: a playback reply to a waiting request falls through to I.
    static constexpr Route kShapes[] = {
        {&FrameRouter::claimsMixStatusReply, &FrameRouter::completeWaiting}, // A
        {&FrameRouter::claimsAudioHealth, &FrameRouter::applyAudioHealth},   // B
        {&FrameRouter::claimsPlaybackPush, &FrameRouter::applyPlayback},     // C
        {&FrameRouter::claimsMixContent, &FrameRouter::applyMixContent},     // D
        {&FrameRouter::claimsCapabilities, &FrameRouter::applyCapabilities}, // E
        {&FrameRouter::claimsClipCounts, &FrameRouter::applyClipCounts},     // F
        {&FrameRouter::claimsEngineState, &FrameRouter::applyEngineState},   // G
        {&FrameRouter::claimsEvent, &FrameRouter::noteEvent},                // H
    };
    // The first claim wins, so a frame with both `mix_content` and `state` is handled as mix
    // content only. Several handlers use the member their claim tested without testing it again,
    // so the two functions of a row must be changed together.
    for (const Route &r : kShapes) {
        if ((this->*r.claims)(frame)) {
            (this->*r.handle)(frame);
            return;
        }
    }
    routePlainReply(frame); // I
}

// True means that the frame is dealt with and skips the shapes. False, from a handler or because
// no row matches, sends it on to them; a named event that fits no other shape ends in `noteEvent`.
bool FrameRouter::routeEvent(std::string_view event, json::object &frame)
{
    static constexpr EventRow kEvents[] = {
        {"remote_pairing_request", &FrameRouter::publishRemotePairing},
        {"remote_pairing_result", &FrameRouter::publishRemotePairing},
        {"remote_pairing_invite_closed", &FrameRouter::publishRemotePairing},
        {"remote_pairing_typed_closed", &FrameRouter::publishRemotePairing},
        {"two_lane_view", &FrameRouter::goOn},
        {"creation_draft_progress", &FrameRouter::goOn},
        {"mix_view_updated", &FrameRouter::applyMixView},
        {"pool_changed", &FrameRouter::applyPoolChanged},
        {"activation_changed", &FrameRouter::applyActivationChanged},
        {"transition_event", &FrameRouter::applyTransitionEvent},
        {"request_state_changed", &FrameRouter::requestStateChanged},
        {"request_event", &FrameRouter::applyRequestEvent},
        {"queued_drops_state_changed", &FrameRouter::rereadQueuedDrops},
        {"audio_file_render", &FrameRouter::publishAudioFileRender},
        {"compseg_regenerate_progress", &FrameRouter::regenerateProgress},
        {"stt_progress", &FrameRouter::transcribeProgress},
        {"scan_progress", &FrameRouter::applyScanProgress},
        {"processing_progress", &FrameRouter::processingProgress},
        {"readiness_snapshot", &FrameRouter::readinessSnapshot},
        {"selected_vocals_applied", &FrameRouter::selectedVocalsApplied},
        {"queued_drop_event", &FrameRouter::queuedDropEvent},
        {"mix_quality_changed", &FrameRouter::mixQualityChanged},
        {"target_bpm_changed", &FrameRouter::targetBpmChanged},
        {"engine_health_changed", &FrameRouter::engineHealthChanged},
        {"worker_health_changed", &FrameRouter::workerHealthChanged},
        {"held_play_gave_up", &FrameRouter::heldPlayGaveUp},
        {"stem_decode_failure", &FrameRouter::stemDecodeFailure},
        {"acs_degraded", &FrameRouter::acsDegraded},
        {"audio_dropout", &FrameRouter::audioDropout},
        {"generation_backpressure", &FrameRouter::generationBackpressure},
    };
    for (const EventRow &row : kEvents) {
        if (row.event == event)
            return (this->*row.handle)(frame);
    }
    return false;
}

bool FrameRouter::answersWaitingRequest(const json::object &frame) const
{
    // Takes a text id as it stands, without the chunk and empty-text rules of `countingRequestId`.
    // It asks the broker now, so the answer can change once a branch has completed the request.
    const auto id = jsonString(frame, "request_id");
    return id && m_broker.isWaitingFor(*id);
}

namespace {

/// A value as a log line shows it: text bare, anything else as JSON, "null" when absent.
QString shown(const json::value *value)
{
    if (!value)
        return QStringLiteral("null");
    if (value->is_string())
        return q(value->get_string());
    // A JSON null comes out as "null" as well, so a log line does not tell it from an absent
    // member.
    return q(encodeJson(*value));
}

QString shown(const json::object &map, std::string_view key)
{
    return shown(map.if_contains(key));
}

std::optional<QString> nonEmptyText(const json::object &map, std::string_view key)
{
    auto text = jsonQString(map, key);
    // An empty text counts as absent, so callers can use `value_or` or hand on "none" without a
    // test of their own.
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<int> intOf(const json::object &map, std::string_view key)
{
    const auto value = jsonInt(map, key);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

} // namespace

// Counts the drop and writes its line each time, without the limiter that `logDrop` asks.
void FrameRouter::warnDropped(const QString &line)
{
    const auto n = countDroppedFrame();
    linkLog(LogLevel::Warn, "ws", line + QStringLiteral(" (droppedMessageCount=%1)").arg(n));
}

// ---- named events ----

bool FrameRouter::publishRemotePairing(json::object &frame)
{
    // The four pairing events share this handler, so the frame goes on whole, with the `event`
    // name that tells them apart.
    m_actions.publishRemotePairing(frame);
    return true;
}

bool FrameRouter::goOn(json::object & /*frame*/)
{
    // Hands the frame to the shape tests. One of these events that carries `mix_content`, for
    // instance, is applied by rule D.
    return false;
}

bool FrameRouter::applyMixView(json::object &frame)
{
    // Without the object the frame is not claimed, and the shape tests get their turn.
    const json::object *content = jsonObject(frame, "mix_content");
    if (!content)
        return false;
    // The sections are moved out together with the content they belong to, which leaves the slot
    // empty, so no other handler can apply them a second time.
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->updateMixContent(*content, std::exchange(m_mixSegments, std::nullopt));
    bool changed = false;
    // `changed` decides which of the costlier steps below run. An update with no readable name
    // leaves it false and keeps the remembered name.
    if (const auto name = jsonString(*content, "mix_name")) {
        // The first name after start or after a reconnection counts as a change.
        changed = m_mixName != *name;
        m_mixName = std::string(*name);
    }
    const LinkNeighbours &n = m_context.neighbours;
    if (changed && n.mixOverview && m_context.mixOverviewBound)
        n.mixOverview->clearForMixSwitch();
    // Done for every mix view, changed or not, but after the overview was cleared for a switch, so
    // that the clearing does not undo it.
    pokeMixOverviewRefetch();
    if (changed && n.mixLibrary && m_context.mixLibraryBound)
        fireAndForget(n.mixLibrary->refresh(), QStringLiteral("mix library refresh"));
    // A new mix is read at once. Under the same name a read follows only when at least
    // `kMixStatusRereadMs` has passed since the last one, so a run of view updates does not cause
    // a read each.
    if (m_actions.mayReadMixStatus()
        && (changed || m_context.clock.nowMs() - m_actions.lastMixStatusReadMs() >= kMixStatusRereadMs))
        m_actions.readMixStatus();
    if (changed && n.playlists)
        fireAndForget(n.playlists->loadAll(), QStringLiteral("playlist reload"));
    return true;
}

bool FrameRouter::applyPoolChanged(json::object &frame)
{
    const auto collection = jsonString(frame, "collection");
    // An absent or non-text `collection` is an empty optional, unequal to both names, so it is
    // dropped here as well.
    if (collection != "main" && collection != "vocals") {
        warnDropped(QStringLiteral("pool_changed for unknown collection=") + shown(frame, "collection")
                    + QStringLiteral(" — dropped"));
        return true;
    }
    // The status store and the playlists take the change from the frame, while the eligible pool
    // loads itself again.
    if (MixStatusStore *status = m_context.wiring.mixStatusStore)
        status->applyPoolChanged(frame);
    const LinkNeighbours &n = m_context.neighbours;
    if (n.playlists)
        n.playlists->applyPoolChanged(frame);
    if (n.eligiblePool)
        fireAndForget(n.eligiblePool->refresh(), QStringLiteral("eligible pool refresh"));
    return true;
}

bool FrameRouter::applyActivationChanged(json::object &frame)
{
    if (MixStatusStore *status = m_context.wiring.mixStatusStore)
        status->applyActivationChanged(frame);
    return true;
}

bool FrameRouter::applyTransitionEvent(json::object &frame)
{
    const auto type = jsonString(frame, "event_type");
    MixStore *mix = m_context.wiring.mixStore;
    // Without a mix store a known type ends quietly. A known type that the store declines falls
    // through and is reported below together with the unknown types.
    if (type == "transition_started" || type == "transition_completed") {
        if (!mix)
            return true;
        const bool applied = type == "transition_started" ? mix->applyTransitionStarted(frame)
                                                          : mix->applyTransitionCompleted(frame);
        if (applied)
            return true;
    }
    // Counted apart from the dropped frames: the push could be read, but nothing here could apply
    // it.
    ++m_unhandledPushes;
    linkLog(LogLevel::Warn, "ws",
            QStringLiteral("transition_event this build cannot apply (event_type=%1, transition_id=%2) "
                           "(unhandledPushCount=%3)")
                .arg(shown(frame, "event_type"), shown(frame, "transition_id"), QString::number(m_unhandledPushes)));
    return true;
}

bool FrameRouter::requestStateChanged(json::object &frame)
{
    if (m_context.hooks.requests.onRequestStateChanged)
        m_context.hooks.requests.onRequestStateChanged(frame);
    return true;
}

bool FrameRouter::applyRequestEvent(json::object &frame)
{
    const auto type = jsonString(frame, "event_type");
    const auto collection = jsonQString(frame, "collection");
    const auto clipId = jsonQString(frame, "clip_id");
    // A "fulfilled" without its collection or clip id matches neither branch and ends in the
    // warning below.
    if (type == "fulfilled" && collection && clipId) {
        std::optional<double> fulfilledAt;
        // Absent or null means that the time is not known, and the hook is told so. Any other
        // non-number throws before the hook is called, so `receiveText` drops the frame and no
        // half-read event is reported.
        if (const json::value *at = frame.if_contains("fulfilled_at"); at && !at->is_null()) {
            fulfilledAt = jsonAsNumber(*at);
            if (!fulfilledAt)
                throw std::runtime_error("request_event fulfilled_at is not a number: " + encodeJson(*at));
        }
        if (m_context.hooks.requests.onRequestFulfilled)
            m_context.hooks.requests.onRequestFulfilled(*collection, *clipId, fulfilledAt);
        return true;
    }
    // Goes to the same hook as `request_state_changed`, which gets the whole frame.
    if (type == "playing") {
        if (m_context.hooks.requests.onRequestStateChanged)
            m_context.hooks.requests.onRequestStateChanged(frame);
        return true;
    }
    linkLog(LogLevel::Warn, "ws",
            QStringLiteral("dropping unparseable request_event push (event_type=%1, collection=%2, clip_id=%3)")
                .arg(shown(frame, "event_type"), shown(frame, "collection"), shown(frame, "clip_id")));
    return true;
}

bool FrameRouter::rereadQueuedDrops(json::object & /*frame*/)
{
    // The push says only that something changed; the state itself is read anew.
    m_actions.readQueuedDrops();
    return true;
}

bool FrameRouter::publishAudioFileRender(json::object &frame)
{
    const json::object *map = jsonObject(frame, "audio_file_render");
    // A missing member, one that is no object and one the event type cannot read all end in the
    // same warning.
    const auto event = map ? AudioFileRenderEvent::fromJson(*map) : std::nullopt;
    if (!event) {
        linkLog(LogLevel::Warn, "audio_file", QStringLiteral("dropped an audio_file_render push with no job or state"));
        return true;
    }
    m_actions.publishAudioFileRender(*event);
    return true;
}

bool FrameRouter::regenerateProgress(json::object &frame)
{
    if (auto *store = m_context.neighbours.regenerate)
        store->handleProgressEvent(frame);
    return true;
}

bool FrameRouter::transcribeProgress(json::object &frame)
{
    if (auto *store = m_context.neighbours.transcribe)
        store->handleProgressEvent(frame);
    return true;
}

bool FrameRouter::applyScanProgress(json::object &frame)
{
    if (auto *scan = m_context.neighbours.scanLibrary)
        scan->handleProgressEvent(frame);
    const auto stage = jsonString(frame, "stage");
    // An error ends a scan just as completion does. A frame with no readable stage counts as a
    // running scan.
    const bool finished = stage == "completed" || stage == "error";
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->applyScanProgress(!finished, intOf(frame, "prepare_remaining"));
    if (finished) {
        // Asked after the scan store had the event above, because `applyCapabilities` checks
        // `scanRunning()` before it accepts that onboarding is no longer needed.
        m_actions.send(json::object{{"action", "get_engine_capabilities"}});
        m_actions.scanFinished();
    }
    // Each stage that finishes changes the catalogue, not just the end of the scan. A scan that
    // ends in an error does not mark it.
    if (stage == "analyze_completed" || stage == "localize_completed" || stage == "backfill_completed"
        || stage == "completed")
        markLibraryCatalogChanged();
    return true;
}

bool FrameRouter::processingProgress(json::object &frame)
{
    if (auto *store = m_context.neighbours.catalogProcessing)
        store->handleProgressEvent(frame);
    if (jsonString(frame, "stage") == "completed")
        markLibraryCatalogChanged();
    // Called at every stage, not only "completed"; the action gets the frame and can tell from it
    // whether there is anything to read again.
    rereadAfterClipOutcome(frame);
    return true;
}

bool FrameRouter::readinessSnapshot(json::object &frame)
{
    if (auto *store = m_context.neighbours.catalogProcessing)
        store->handleReadinessSnapshot(frame);
    // The processing store gets the whole frame, the readiness store only this object, and a frame
    // without it leaves the readiness store untouched.
    const json::object *readiness = jsonObject(frame, "readiness");
    if (auto *store = m_context.neighbours.readiness; store && readiness)
        store->ingestRollupSnapshot(json::object(*readiness));
    return true;
}

bool FrameRouter::selectedVocalsApplied(json::object &frame)
{
    if (auto *store = m_context.neighbours.mixOverview)
        store->onSelectedVocalsApplied(frame);
    return true;
}

bool FrameRouter::queuedDropEvent(json::object &frame)
{
    // Without this store the push is left alone altogether: it is not parsed and does not reach
    // the event log either.
    auto *store = m_context.neighbours.queuedDrops;
    if (!store)
        return true;
    const auto event = QueuedDropEvent::fromJson(frame, m_context.clock.now());
    if (!event) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("dropping unparseable queued_drop_event push (event_type=%1, drop_id=%2, reason=%3)")
                    .arg(shown(frame, "event_type"), shown(frame, "drop_id"), shown(frame, "reason")));
        return true;
    }
    store->recordEvent(*event);
    recordEngineEventFromQueuedDrop(*event);
    return true;
}

bool FrameRouter::mixQualityChanged(json::object &frame)
{
    if (const auto quality = jsonQString(frame, "mix_quality"))
        m_actions.mixQualityChanged(*quality);
    return true;
}

bool FrameRouter::targetBpmChanged(json::object &frame)
{
    // A missing or non-numeric value is handed on as none and not skipped, so the store hears of
    // each such event.
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->setTargetBpm(jsonNumber(frame, "target_bpm"));
    return true;
}

bool FrameRouter::engineHealthChanged(json::object &frame)
{
    // An unreadable value only skips the store; the full health is asked for in either case.
    if (const auto health = jsonQString(frame, "engine_health")) {
        if (MixStore *mix = m_context.wiring.mixStore)
            mix->setEngineHealth(*health);
    }
    // Its reply comes back as a health shape.
    m_actions.send(json::object{{"action", "get_audio_health"}});
    return true;
}

bool FrameRouter::workerHealthChanged(json::object &frame)
{
    // Events about other workers are not claimed. They go on to the shapes and, if none fits, are
    // counted as unhandled pushes.
    if (jsonString(frame, "worker") != "mix_manager")
        return false;
    if (const auto health = jsonQString(frame, "worker_health")) {
        m_actions.noteMixWorkerHealth(*health);
        return true;
    }
    warnDropped(QStringLiteral("worker_health_changed for mix_manager carried a non-string worker_health=")
                + shown(frame, "worker_health") + QStringLiteral(" — dropped"));
    return true;
}

bool FrameRouter::heldPlayGaveUp(json::object &frame)
{
    // An absent or empty action is taken as Play, the gesture this event is about.
    const QString action = nonEmptyText(frame, "action").value_or(QStringLiteral("transport_play"));
    // Only the code is taken from the frame; the other two parts of the refusal stay empty.
    const TapRefusal refusal{TapRefusal::fromReply(frame).code, std::nullopt, std::nullopt};
    linkLog(LogLevel::Info, "ws",
            QStringLiteral("the host gave up a held Play (code=%1, waited_seconds=%2); showing why")
                .arg(refusal.code.value_or(QStringLiteral("null")), shown(frame, "waited_seconds")));
    // Counted even without a mix store to show the refusal.
    m_tracker.countExpectedRefusal();
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->recordExpectedRefusal(action, refusal);
    return true;
}

bool FrameRouter::stemDecodeFailure(json::object &frame)
{
    const auto total = intOf(frame, "total");
    MixStore *mix = m_context.wiring.mixStore;
    // The total is required. The clip, index and lane are handed on as none when they cannot be
    // read.
    if (total && mix)
        mix->recordStemDecodeFailure(nonEmptyText(frame, "clip"), intOf(frame, "compseg_index"),
                                     jsonQString(frame, "lane"), *total);
    return true;
}

bool FrameRouter::acsDegraded(json::object &frame)
{
    const auto state = AcsWindowState::fromPush(frame);
    if (!state) {
        warnDropped(QStringLiteral("acs_degraded carried no readable `degraded` flag (degraded=")
                    + shown(frame, "degraded") + QStringLiteral(") — dropped"));
        return true;
    }
    m_actions.applyAcsWindow(*state);
    if (state->degraded)
        linkLog(LogLevel::Info, "ws", QStringLiteral("ACS window collapsed"),
                json::string(state->toString().toStdString()));
    else
        linkLog(LogLevel::Info, "ws", QStringLiteral("ACS window recovered"),
                json::string(state->context.toStdString()));
    return true;
}

bool FrameRouter::audioDropout(json::object &frame)
{
    const auto kind = jsonQString(frame, "kind");
    if (!kind) {
        warnDropped(QStringLiteral("audio_dropout carried a non-string kind=") + shown(frame, "kind")
                    + QStringLiteral(" — dropped"));
        return true;
    }
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->recordAudioDropout(*kind, jsonNumber(frame, "wall_seconds"));
    return true;
}

// Reads two independent parts, the overlay loss and the state report, so a bad `overlay_loss` does
// not cost the report. Each bad part is warned about and counted by itself: one frame can raise
// the drop count by four, once for the loss and once for each of the three blocks.
bool FrameRouter::generationBackpressure(json::object &frame)
{
    MixStore *mix = m_context.wiring.mixStore;
    if (const json::value *loss = frame.if_contains("overlay_loss")) {
        const json::object *map = loss->if_object();
        const auto fresh = map ? jsonNumber(*map, "new") : std::nullopt;
        const auto total = map ? jsonNumber(*map, "total") : std::nullopt;
        if (!map) {
            warnDropped(QStringLiteral("generation_backpressure carried a non-map overlay_loss=") + shown(loss)
                        + QStringLiteral(" — overlay loss dropped"));
        } else if (!fresh || !total) {
            warnDropped(QStringLiteral("generation_backpressure carried an unreadable overlay_loss new=%1 total=%2 — "
                                       "overlay loss dropped")
                            .arg(shown(*map, "new"), shown(*map, "total")));
        } else if (mix) {
            // None when the frame has no map of reasons, which differs from an empty map, where
            // reasons were given but none was a number.
            std::optional<json::object> reasons;
            if (const json::object *given = jsonObject(*map, "reasons")) {
                json::object counts;
                for (const auto &entry : *given) {
                    // A reason whose value is no number is left out, and a fraction is cut to its
                    // whole part, 2.7 to 2.
                    if (const auto count = jsonAsNumber(entry.value()))
                        counts[entry.key()] = static_cast<std::int64_t>(*count);
                }
                reasons = std::move(counts);
            }
            mix->recordOverlayLoss(static_cast<int>(*fresh), reasons, static_cast<int>(*total));
        }
    }
    // Checked after the loss above was recorded: a push without a readable state still counts its
    // lost overlays, and only the report is given up.
    if (!jsonString(frame, "state")) {
        warnDropped(QStringLiteral("generation_backpressure carried a non-string state=") + shown(frame, "state")
                    + QStringLiteral(" — dropped"));
        return true;
    }
    // A block of the wrong kind is dropped with a warning; the report reads it as absent.
    const std::pair<std::string_view, const char *> blocks[] = {
        {"sheds", "shed flags"},
        {"famine", "famine state"},
        {"backbone_stall", "main-lane stall"},
    };
    // This loop only warns; the frame is not changed.
    for (const auto &[key, what] : blocks) {
        const json::value *block = frame.if_contains(key);
        if (block && !block->is_object())
            warnDropped(QStringLiteral("generation_backpressure carried a non-map %1=%2 — %3 dropped")
                            .arg(q(key), shown(block), QString::fromLatin1(what)));
    }
    if (const auto report = BackpressureReport::fromPush(frame); report && mix)
        mix->recordGenerationBackpressure(*report);
    return true;
}

// ---- shapes ----

bool FrameRouter::claimsMixStatusReply(const json::object &frame) const
{
    // All three objects must be there, so that a frame with just one of them is left to the later
    // rules.
    return jsonObject(frame, "generation") && jsonObject(frame, "collections") && jsonObject(frame, "warm");
}

// Completing moves the frame to the caller, so a handler calls this last and reads neither the
// frame nor a reference into it afterwards. A frame without a counting id completes nobody here;
// it is not given to the oldest waiter as a plain reply would be.
void FrameRouter::completeWaiting(json::object &frame)
{
    // The mix-status reader applies the reply it waits for.
    if (const auto id = countingRequestId(frame))
        m_broker.complete(std::string(*id), frame);
}

bool FrameRouter::claimsAudioHealth(const json::object &frame) const
{
    const json::object *health = jsonObject(frame, "health");
    // The member has only to be present, whatever its type; the handler reads anything but true as
    // "not degraded".
    return health && health->contains("audio_output_degraded");
}

void FrameRouter::applyAudioHealth(json::object &frame)
{
    const json::object &health = *jsonObject(frame, "health");
    if (MixStore *mix = m_context.wiring.mixStore) {
        // An optional compared with true: an absent or non-boolean flag sets false, so a health
        // reply also clears a warning that an earlier one raised.
        mix->setAudioOutputDegraded(jsonBool(health, "audio_output_degraded") == true);
        mix->setAudioStreamDead(jsonBool(health, "stream_dead") == true);
        // Read from the frame itself and not from `health`. When it is absent the store is given
        // none, which replaces an earlier defect.
        const json::value *defect = frame.if_contains("gpu_install_defect");
        mix->setGpuInstallDefect(defect ? GpuInstallDefect::fromJson(*defect) : std::nullopt);
    }
    completeWaiting(frame);
}

bool FrameRouter::claimsPlaybackPush(const json::object &frame) const
{
    // A playback frame that answers a waiting request is not claimed here, so its caller can get
    // it from a later rule.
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
    // `is_playing` is taken as the engine's state only when the playback comes from the local
    // engine.
    if (jsonString(playback, "source") == "local_engine") {
        if (const auto playing = jsonBool(playback, "is_playing"))
            mix->setEnginePlaying(*playing);
    }
    if (const auto cueMode = jsonBool(playback, "cue_mode"))
        mix->applyHostCueMode(*cueMode);
}

bool FrameRouter::claimsMixContent(const json::object &frame) const
{
    // An empty object is enough for this claim.
    return jsonObject(frame, "mix_content") != nullptr;
}

void FrameRouter::applyMixContent(json::object &frame)
{
    // A waiting caller is completed by the backstop.
    if (MixStore *mix = m_context.wiring.mixStore)
        mix->updateMixContent(*jsonObject(frame, "mix_content"), std::exchange(m_mixSegments, std::nullopt));
}

bool FrameRouter::claimsCapabilities(const json::object &frame) const
{
    // The member's presence as a boolean is the mark; false claims the frame as well as true.
    return jsonBool(frame, "supports_transport").has_value();
}

void FrameRouter::applyCapabilities(json::object &frame)
{
    MixStore *mix = m_context.wiring.mixStore;
    if (mix) {
        // For the members read like this one an absent value leaves the store as it was. The two
        // `supports_` flags further down differ: there absent means false.
        if (const auto loopback = jsonBool(frame, "is_loopback"))
            mix->setIsLoopback(*loopback);
        if (const auto needs = jsonBool(frame, "needs_library_onboarding")) {
            const auto *scan = m_context.neighbours.scanLibrary;
            // Holds back a "false" while the scan store reports a running scan, and then also
            // leaves the reprobe active so that the question is asked again. A "true" is applied
            // in either case.
            if (!*needs && scan && scan->scanRunning()) {
                linkLog(LogLevel::Debug, "ws",
                        QStringLiteral("held needs_library_onboarding=false — the first-run scan is still running"),
                        json::string(scan->stageText().toStdString()));
            } else {
                mix->setNeedsLibraryOnboarding(*needs);
                cancelCapabilityReprobe();
            }
        }
        // This member decides for the whole group: without it nothing about the library's
        // preparation is touched, and with it every value is handed on, the unreadable ones as
        // none or false.
        if (frame.contains("library_resume_pending")) {
            const bool paused = jsonBool(frame, "library_paused") == true;
            if (paused)
                linkLog(
                    LogLevel::Info, "library", QStringLiteral("library preparation paused"),
                    json::string(QStringLiteral("code=%1 reason=%2")
                                     .arg(shown(frame, "library_paused_code"), shown(frame, "library_paused_reason"))
                                     .toStdString()));
            mix->setLibraryResume(nonEmptyText(frame, "library_resume_directory"), paused,
                                  nonEmptyText(frame, "library_paused_code"), intOf(frame, "library_resume_pending"),
                                  intOf(frame, "library_prepared"), jsonBool(frame, "library_processing") == true,
                                  intOf(frame, "library_total"));
        }
        if (const auto name = jsonQString(frame, "event_name"))
            mix->setEventName(*name);
        if (const auto canProcess = jsonBool(frame, "can_process_now"))
            mix->setCanProcessNow(*canProcess);
        mix->setHostSupportsExtendBackward(jsonBool(frame, "supports_extend_backward") == true);
        mix->setHostSupportsCueMode(jsonBool(frame, "supports_cue_mode") == true);
    }
    // The startup report first (step 1), the capability report last (step 8).
    m_actions.reportCapabilities(frame);
    // After the report, which still needs the frame.
    completeWaiting(frame);
}

bool FrameRouter::claimsClipCounts(const json::object &frame) const
{
    return jsonObject(frame, "counts") != nullptr;
}

void FrameRouter::applyClipCounts(json::object &frame)
{
    auto *playlists = m_context.neighbours.playlists;
    // Without playlists there is nothing to fill; a caller waiting for the counts is completed by
    // the backstop in `deliver` either way.
    if (!playlists)
        return;
    std::map<QString, std::int64_t> counts;
    for (const auto &entry : *jsonObject(frame, "counts")) {
        // The parser keeps whole numbers as signed or, when they are too large for that, as
        // unsigned, so both kinds are looked at. An entry that is text or a real is left out, and
        // the others still count.
        if (const auto *count = entry.value().if_int64())
            counts.emplace(toQString(entry.key()), *count);
        else if (const auto *big = entry.value().if_uint64())
            counts.emplace(toQString(entry.key()), static_cast<std::int64_t>(*big));
    }
    playlists->setClipCounts(counts);
}

bool FrameRouter::claimsEngineState(const json::object &frame) const
{
    return jsonObject(frame, "state") != nullptr;
}

void FrameRouter::applyEngineState(json::object &frame)
{
    const json::object &state = *jsonObject(frame, "state");
    MixStore *mix = m_context.wiring.mixStore;
    if (mix) {
        // The wake state is set only when `audio_state` is text; the queued flag and the seconds
        // mean nothing to the store without it.
        if (const auto audioState = jsonString(state, "audio_state")) {
            mix->setAudioWakeState(jsonBool(state, "play_queued") == true, q(*audioState),
                                   jsonNumber(state, "audio_waking_seconds"));
        }
        if (const auto playing = jsonBool(state, "is_playing"))
            mix->setEnginePlaying(*playing);
        if (const auto cueMode = jsonBool(state, "cue_mode"))
            mix->applyHostCueMode(*cueMode);
    }
    // Called with or without a mix store, and after the store has the playing and cue state, so
    // that whatever it starts finds them up to date.
    m_actions.engineStateEdge(state);
    if (!mix)
        return;
    // In a guest session an engine state with a numeric downbeat also serves as the playback
    // update; in any other session playback is not taken from here.
    if (m_context.guestSession && jsonNumber(state, "current_downbeat")) {
        const std::int64_t now = m_context.clock.nowMs();
        mix->updatePlaybackState(state, now, replyLatencyMs(frame, now));
    }
    // A pointer that is null when the member is absent, so the store also hears that there is no
    // limit; the transition below works the same way.
    mix->setMixLimit(state.if_contains("mix_limit"));
    mix->applyEngineStateTransition(state.if_contains("active_transition"));
    // Only a state that carries at least one of these members replaces the mashup state; one
    // without them leaves the last known state standing.
    if (state.contains("compseg_index") || state.contains("compseg") || state.contains("active_mashup_refs"))
        mix->setMashupState(MashupObservabilityState::fromEngineState(state));
}

bool FrameRouter::claimsEvent(const json::object &frame) const
{
    return jsonString(frame, "event").has_value();
}

// The last shape, for events nothing above applied. Claiming them keeps a push without an id from
// `routePlainReply`, which would settle the oldest waiter with it.
void FrameRouter::noteEvent(json::object &frame)
{
    // Returns without completing anybody: `deliver` finds the request still waiting and completes
    // it. The pending gesture below is acknowledged by `ackBackstop` in the same way.
    if (answersWaitingRequest(frame))
        return;
    if (const auto id = jsonString(frame, "request_id"); id && m_tracker.hasPendingAck(*id))
        return;
    ++m_unhandledPushes;
    linkLog(LogLevel::Debug, "ws",
            QStringLiteral("unhandled server push event=%1 (unhandledPushCount=%2)")
                .arg(q(*jsonString(frame, "event")), QString::number(m_unhandledPushes)));
}

// ---- later steps ----

void FrameRouter::markLibraryCatalogChanged()
{
    if (auto *store = m_context.neighbours.queryLibrary)
        store->markCatalogChanged();
}

void FrameRouter::pokeMixOverviewRefetch()
{
    // This action may be left unset, as may the two tested below. Actions that are called without
    // a test, such as `admit` and `send`, have to be there.
    if (m_actions.pokeMixOverviewRefetch)
        m_actions.pokeMixOverviewRefetch();
}

void FrameRouter::rereadAfterClipOutcome(const json::object &frame)
{
    if (m_actions.rereadAfterClipOutcome)
        m_actions.rereadAfterClipOutcome(frame);
}

void FrameRouter::cancelCapabilityReprobe()
{
    if (m_actions.cancelCapabilityReprobe)
        m_actions.cancelCapabilityReprobe();
}

void FrameRouter::recordEngineEventFromQueuedDrop(const QueuedDropEvent &event)
{
    EngineEventLogStore *log = m_context.wiring.eventLogStore;
    if (!log)
        return;
    // The switch names three kinds; one it does not name would be logged as fulfilled, so a new
    // kind needs its case here.
    EngineEventKind kind = EngineEventKind::QueuedDropFulfilled;
    switch (event.kind) {
    case DropEventKind::Fulfilled:
        kind = EngineEventKind::QueuedDropFulfilled;
        break;
    case DropEventKind::Skipped:
        kind = EngineEventKind::QueuedDropSkipped;
        break;
    case DropEventKind::Expired:
        kind = EngineEventKind::QueuedDropExpired;
        break;
    }
    log->record(EngineEvent{kind, event.time, event.dropId, event.reason});
}

// Drops what belongs to one connection. Half-gathered replies and expected ids go, since their
// pieces would have come over the old connection.
void FrameRouter::forgetConnection()
{
    // Flushed first, so that drops held back so far are still summed up in the log under this
    // connection.
    m_repeatedDrops.flush();
    m_chunks.clear();
    m_expectedChunked.clear();
    // Makes the next mix name count as a change, which reloads what may have gone stale while the
    // link was down.
    m_mixName.reset();
}

// ---- chunked replies ----

void FrameRouter::expectChunkedReply(std::string id)
{
    // An id that is already listed keeps its place and does not become the newest.
    if (std::find(m_expectedChunked.begin(), m_expectedChunked.end(), id) != m_expectedChunked.end())
        return;
    // New ids go to the back, so the front is the oldest and makes room when the list is full. An
    // id also leaves the list when its header is accepted, when it is answered in one frame and
    // when the connection is forgotten.
    if (m_expectedChunked.size() >= ChunkAssembler::kMaxOpen)
        m_expectedChunked.erase(m_expectedChunked.begin());
    m_expectedChunked.push_back(std::move(id));
}

bool FrameRouter::awaitsChunkedReply(std::string_view id) const
{
    // Three ways to be awaited: a request waits in the broker, an assembly is already open under
    // the id, or the id was announced through `expectChunkedReply`.
    return m_broker.isWaitingFor(id) || m_chunks.contains(id)
           || std::find(m_expectedChunked.begin(), m_expectedChunked.end(), id) != m_expectedChunked.end();
}

void FrameRouter::beginChunkedReply(json::object &frame)
{
    const std::string id(*jsonString(frame, "request_id"));
    const json::value *total = frame.if_contains("total_chunks");
    // Only a reply the link asked for is collected: a header for any other id would make the client
    // gather, and then parse, a reply of any size for nobody. So such a header is refused with its
    // pieces rather than opening an assembly.
    if (!awaitsChunkedReply(id)) {
        // Remembers the refusal, so that the pieces still to come are dropped as `Refused`, at
        // Debug, and do not each warn about an unknown id.
        m_chunks.refuse(id);
        const auto n = countDroppedFrame();
        logDrop(LogLevel::Warn, "chunked header for a request the link is not waiting for",
                QStringLiteral("chunked header for %1 answers no request the link is waiting for — refused with its "
                               "pieces (droppedMessageCount=%2)")
                    .arg(q(id), QString::number(n)));
        return;
    }
    auto begun = m_chunks.begin(id, total);
    // The assembly now stands for the id. An id whose header was not accepted stays expected, so a
    // proper header can still follow.
    if (begun.accepted())
        std::erase(m_expectedChunked, id);
    if (begun.kind == ChunkAssembler::BeginResult::Kind::ClaimsTooMuch) {
        const auto n = countDroppedFrame();
        const std::string claim = encodeJson(*total);
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("chunked header for %1 announces %2 chunks, more than the %3 the link collects — refused "
                               "with its pieces (droppedMessageCount=%4)")
                    .arg(q(id), q(claim), QString::number(ChunkAssembler::kMaxChunks), QString::number(n)));
        // No piece of this reply will be collected, so its caller is failed now.
        failOversizedReply(id, "the engine announced " + claim + " chunks, more than the "
                                   + std::to_string(ChunkAssembler::kMaxChunks) + " the link collects");
        return;
    }
    // The count is absent or unusable, as opposed to too large. Only the header is dropped, and a
    // waiting request stays in the broker.
    if (!begun.accepted()) {
        const auto n = countDroppedFrame();
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("chunked header for %1 has invalid total_chunks=%2 — dropped (droppedMessageCount=%3)")
                    .arg(q(id), q(total ? encodeJson(*total) : std::string("null")), QString::number(n)));
        return;
    }
    linkLog(LogLevel::Debug, "ws",
            QStringLiteral("chunked reply begins rid=%1 chunks=%2").arg(q(id), q(encodeJson(*total))));
    for (const auto &evicted : begun.evicted)
        linkLog(LogLevel::Warn, "ws", QStringLiteral("chunk assembly buffer full — evicting stale ") + q(evicted));
}

void FrameRouter::appendChunk(json::object &frame)
{
    using Kind = ChunkAssembler::AppendResult::Kind;
    const std::string id(*chunkOf(frame));
    // Adding a piece can push the total over what the link holds, in which case other assemblies
    // are evicted. Their callers are failed below before this piece's own result is looked at.
    auto appended = m_chunks.append(id, frame);
    for (const auto &evicted : appended.evicted) {
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("chunk assemblies held more than %1 bytes in all — evicting the oldest, %2")
                    .arg(QString::number(ChunkAssembler::kMaxHeldBytes), q(evicted)));
        failOversizedReply(evicted, "the link's unfinished chunked replies went over "
                                        + std::to_string(ChunkAssembler::kMaxHeldBytes)
                                        + " bytes in all and this one, the oldest, was dropped");
    }
    // Every result but `Complete` returns from its case, so the code after the switch runs once
    // per reply, on the piece that finishes it.
    switch (appended.kind) {
    case Kind::Stored:
        return;
    case Kind::UnknownId: {
        const auto n = countDroppedFrame();
        logDrop(LogLevel::Warn, "chunk for unknown/settled request_id",
                QStringLiteral("chunk for unknown/settled request_id=%1 — dropped (droppedMessageCount=%2)")
                    .arg(q(id), QString::number(n)));
        return;
    }
    case Kind::Refused: {
        // Its reply was refused with one warning already.
        const auto n = countDroppedFrame();
        logDrop(LogLevel::Debug, kRefusedPieces,
                QStringLiteral("chunk of refused reply rid=%1 — dropped (droppedMessageCount=%2)")
                    .arg(q(id), QString::number(n)));
        return;
    }
    case Kind::OverBound: {
        const auto n = countDroppedFrame();
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("chunked reply for %1 went over the link's bound of %2 bytes for unfinished replies — "
                               "dropped with its later pieces (droppedMessageCount=%3)")
                    .arg(q(id), QString::number(appended.bound), QString::number(n)));
        failOversizedReply(id, "the engine's chunked reply went over the link's bound of "
                                   + std::to_string(appended.bound) + " bytes for unfinished replies");
        return;
    }
    case Kind::Malformed: {
        const auto n = countDroppedFrame();
        const auto *seq = frame.if_contains("seq");
        logDrop(LogLevel::Warn, "malformed chunk",
                QStringLiteral("malformed chunk (rid=%1 seq=%2) — dropped (droppedMessageCount=%3)")
                    .arg(q(id), q(seq ? encodeJson(*seq) : std::string("null")), QString::number(n)));
        return;
    }
    case Kind::Complete:
        break;
    }
    linkLog(LogLevel::Debug, "ws",
            QStringLiteral("chunked reply complete rid=%1 bytes=%2").arg(q(id), QString::number(appended.text.size())));
    // The last chunk's own frame still has its lease from `receiveText`, so this takes a second
    // buffer. The budget goes by the length of the joined text, not by that of the chunk.
    auto lease = m_parseMemory.lease(appended.text.size());
    struct Settle
    {
        FrameParseMemory &memory;
        FrameParseMemory::Lease &lease;
        // A destructor, because `deliver` below can throw past this function; the lease is settled
        // then as well as on the early return.
        ~Settle() { memory.settle(lease); }
    } settle{m_parseMemory, lease};
    MixSegmentsClaim sections;
    Expected<json::object, std::string> decoded = Expected<json::object, std::string>::failure("");
    try {
        // Only going over the budget is turned into a decode failure here, so that it is logged
        // under this reply's id. Other exceptions travel on to `receiveText`.
        decoded = decodeInboundFrame(appended.text, lease.storage, &sections);
    } catch (const FrameParseMemory::OverBudget &e) {
        decoded = Expected<json::object, std::string>::failure(e.what());
    }
    m_chunks.recycle(std::move(appended.text)); // the parsed frame holds copies of its texts
    if (!decoded) {
        const auto n = countDroppedFrame();
        linkLog(LogLevel::Error, "ws",
                QStringLiteral("reassembled chunked reply for %1 failed to decode — dropped (droppedMessageCount=%2)")
                    .arg(q(id), QString::number(n)),
                json::string(decoded.error()));
        return;
    }
    // Parsing is over, so what the handlers add is no longer held to the text's budget.
    lease.lift();
    // Starts over as for a frame that came in one piece: it is admitted again, and its own
    // `request_id` now finds the waiting caller, which the chunks' frames could not.
    deliver(std::move(*decoded), sections.take());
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
    // The frame is moved only if a caller was completed, so after a false the lines below can
    // still read it.
    if (m_broker.complete(key, frame))
        return;
    // Gestures come second: an id that is both a waiting request and a pending gesture goes to the
    // request.
    if (m_tracker.hasPendingAck(key)) {
        m_tracker.handleActionAck(key, frame);
        return;
    }
    dropStaleReply(frame, key);
}

// Sorts out replies that nobody waits for any more. Three expected kinds are logged without being
// counted; only what remains is a dropped frame.
void FrameRouter::dropStaleReply(const json::object &frame, const std::string &id)
{
    const auto status = jsonString(frame, "status");
    // The status is tested first, so a failed reply does not touch the stamp and goes on to the
    // checks below.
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
    // `route` has passed this frame to `noteWorkerUnavailable` already, so a line in the log is
    // enough.
    if (jsonString(frame, "code") == "worker_unavailable") {
        linkLog(LogLevel::Info, "ws",
                QStringLiteral(
                    "worker_unavailable (request_id=%1) — engine worker still starting; surfaced via engineStartup")
                    .arg(q(id)));
        return;
    }
    const auto n = countDroppedFrame();
    logDrop(LogLevel::Warn, "reply for unknown/settled request_id",
            QStringLiteral("reply for unknown/settled request_id=%1 — dropped (droppedMessageCount=%2)")
                .arg(q(id), QString::number(n)));
}

// The time from sending a stamped read to its reply: sent at 10,000 and handled at 10,120 gives
// 120 ms. A push without an id, or a reply without a stamp, gives 0 and is treated as current.
std::int64_t FrameRouter::replyLatencyMs(const json::object &frame, std::int64_t nowMs)
{
    const auto id = jsonString(frame, "request_id");
    const auto sentAt = id ? m_actions.takeHeartbeatStamp(*id) : std::nullopt;
    return sentAt ? nowMs - *sentAt : 0;
}

} // namespace engine_link
