#include "services/engine_link/frame_codec.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace engine_link {

namespace {
constexpr qsizetype kSnippetChars = 120;
}

std::string_view requestIdPrefix(RequestIdKind kind)
{
    switch (kind) {
    case RequestIdKind::Request:
        return "c";
    case RequestIdKind::Gesture:
        return "a";
    case RequestIdKind::Heartbeat:
        return "hb";
    case RequestIdKind::FireAndForget:
        return "f";
    }
    return "f";
}

std::string FrameSequencer::takeRequestId(RequestIdKind kind)
{
    std::string id(requestIdPrefix(kind));
    id += std::to_string(m_requestCounter++);
    return id;
}

json::object FrameSequencer::frame(const json::object &outgoing)
{
    json::object framed = outgoing;
    if (!framed.contains("request_id"))
        framed["request_id"] = takeRequestId(RequestIdKind::FireAndForget);
    framed["client_seq"] = m_nextClientSeq;
    m_lastSentClientSeq = m_nextClientSeq++;
    return framed;
}

void FrameSequencer::restartConnection()
{
    m_nextClientSeq = 0;
    m_lastSentClientSeq = -1;
}

Expected<json::object, std::string> decodeInboundFrame(std::string_view text, json::storage_ptr storage)
{
    auto parsed = parseJson(text, std::move(storage));
    if (!parsed)
        return Expected<json::object, std::string>::failure(parsed.error());
    if (!parsed->is_object())
        return Expected<json::object, std::string>::failure(std::string("frame is a JSON ") + jsonTypeName(*parsed)
                                                            + ", not an object");
    return std::move(parsed->get_object());
}

std::string frameSnippet(std::string_view text)
{
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (whole.size() <= kSnippetChars)
        return std::string(text);
    qsizetype cut = kSnippetChars;
    if (whole.at(cut - 1).isHighSurrogate())
        --cut; // never split a character in two
    return whole.left(cut).toStdString() + "…";
}

bool isChunkHeader(const json::object &frame)
{
    const auto *chunked = frame.if_contains("chunked");
    return chunked && chunked->is_bool() && chunked->get_bool() && jsonString(frame, "request_id");
}

std::optional<std::string_view> chunkOf(const json::object &frame)
{
    return jsonString(frame, "chunk_of");
}

std::optional<std::string_view> countingRequestId(const json::object &frame)
{
    const auto id = jsonString(frame, "request_id");
    if (!id || id->empty())
        return std::nullopt;
    if (jsonBool(frame, "chunked") == true || chunkOf(frame))
        return std::nullopt;
    return id;
}

bool isRetryableBusyReply(const json::object &reply)
{
    const auto status = jsonString(reply, "status");
    if (status != "processing" && status != "overloaded")
        return false;
    const auto *hint = reply.if_contains("retry_hint");
    return hint && !hint->is_null();
}

std::int64_t busyRetryWaitMs(const json::object &reply)
{
    const auto hint = jsonNumber(reply, "retry_hint");
    if (!hint || std::isnan(*hint))
        return 0;
    return static_cast<std::int64_t>(std::clamp(*hint, 0.0, static_cast<double>(kBusyWindowMs)));
}

std::optional<std::string> heldByText(const json::object &reply)
{
    const auto *held = reply.if_contains("held_by");
    if (!held || held->is_null())
        return std::nullopt;
    if (held->is_string())
        return std::string(held->get_string());
    return encodeJson(*held);
}

bool isUnregisteredRefusal(const json::object &reply)
{
    return jsonString(reply, "status") == "error" && jsonString(reply, "error") == "unregistered_connection";
}

bool busyGivesUp(int attempt, std::int64_t nowMs, std::int64_t waitMs, std::int64_t busyWindowEndMs,
                 std::int64_t deadlineMs)
{
    return attempt >= kMaxBusyAttempts || nowMs + waitMs >= busyWindowEndMs || nowMs + waitMs >= deadlineMs;
}

} // namespace engine_link
