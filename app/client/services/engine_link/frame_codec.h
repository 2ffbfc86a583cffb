#pragma once

#include "common/expected.h"
#include "kit/json.h"
#include "kit/json_fast_parse.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine_link {

/// What a generated `request_id` was made for; each kind has its own prefix.
enum class RequestIdKind {
    Request,       ///< "c": an attempt of sendRequest
    Gesture,       ///< "a": a tracked gesture without its own id
    Heartbeat,     ///< "hb": a heartbeat or another stamped engine-state read
    FireAndForget, ///< "f": any other frame sent without an id
};

[[nodiscard]] std::string_view requestIdPrefix(RequestIdKind kind);

/// The envelope the link adds to every outgoing frame: one process-wide id counter that never
/// restarts, and a per-connection `client_seq`.
class FrameSequencer
{
public:
    /// Prefix plus the counter's value before it rises, so the first id of a process ends in 0.
    [[nodiscard]] std::string takeRequestId(RequestIdKind kind);
    /// The caller's map, copied in its own key order, with an "f" id when it has none and the next
    /// `client_seq`.
    [[nodiscard]] json::object frame(const json::object &outgoing);
    /// A new connection: `client_seq` starts at 0 again; the id counter goes on.
    void restartConnection();

    [[nodiscard]] std::int64_t nextClientSeq() const { return m_nextClientSeq; }
    [[nodiscard]] std::int64_t lastSentClientSeq() const { return m_lastSentClientSeq; }
    [[nodiscard]] std::int64_t requestCounter() const { return m_requestCounter; }

private:
    std::int64_t m_requestCounter = 0;
    std::int64_t m_nextClientSeq = 0;
    std::int64_t m_lastSentClientSeq = -1;
};

/// The storage a frame's nested values are parsed into. For a shared arena (values that free nothing
/// one by one) it is the same arena without a share of it: only the frame object keeps the arena
/// alive, so a reader that keeps a nested value past the frame copies it into storage of its own
/// (`json::object(nested, json::storage_ptr())`; a copy assigned to an existing default-storage
/// value is one already). Any other storage is returned as it is.
[[nodiscard]] json::storage_ptr nestedFrameStorage(const json::storage_ptr &frameStorage);

/// Decodes one inbound text frame; only a JSON object is a frame. Its nested values are in
/// `nestedFrameStorage(storage)`. A claim reads its member straight from the text, out of the frame.
[[nodiscard]] Expected<json::object, std::string> decodeInboundFrame(std::string_view text,
                                                                     json::storage_ptr storage = {},
                                                                     JsonMemberClaim *claim = nullptr);
/// A fast path for the flat frames the engine sends most bytes in (chunks): an object whose values
/// are all text or integers, read without the general parser. None for anything else (nested
/// values, reals, literals, a repeated key, a malformed text), which the general parser then reads;
/// for what it accepts it gives exactly what the general parser gives. `text` must be valid UTF-8.
[[nodiscard]] std::optional<json::object> decodeFlatFrame(std::string_view text, json::storage_ptr storage = {});
/// The first 120 characters of a frame for a log line, with "…" when it was longer; a fixed text
/// instead when the frame names a secret member.
[[nodiscard]] std::string frameSnippet(std::string_view text);

/// A `chunked: true` header with a text `request_id`.
[[nodiscard]] bool isChunkHeader(const json::object &frame);
/// The `chunk_of` text of a chunk frame.
[[nodiscard]] std::optional<std::string_view> chunkOf(const json::object &frame);
/// The `request_id` that matches a reply to its waiting request: non-empty text, on a frame that is
/// no chunk header and no chunk.
[[nodiscard]] std::optional<std::string_view> countingRequestId(const json::object &frame);

/// "processing" or "overloaded" with a `retry_hint`: the request path retries it.
[[nodiscard]] bool isRetryableBusyReply(const json::object &reply);
/// How long to wait before the next busy attempt: `retry_hint` clamped to 0 … 2500 ms and cut to a
/// whole number; 0 when it is not a number.
[[nodiscard]] std::int64_t busyRetryWaitMs(const json::object &reply);
/// `held_by` shown as text; absent (or null) is none.
[[nodiscard]] std::optional<std::string> heldByText(const json::object &reply);
/// The refusal of an action sent on a connection the engine has not classed yet.
[[nodiscard]] bool isUnregisteredRefusal(const json::object &reply);

constexpr int kMaxBusyAttempts = 3;
constexpr std::int64_t kBusyWindowMs = 2500;

/// Whether a busy request gives up instead of waiting `waitMs` for its next attempt: after its third
/// attempt, or when the wait would reach the end of the busy window or the deadline.
[[nodiscard]] bool busyGivesUp(int attempt, std::int64_t nowMs, std::int64_t waitMs, std::int64_t busyWindowEndMs,
                               std::int64_t deadlineMs);

} // namespace engine_link
