#include "services/engine_link/frame_codec.h"

#include "kit/hex_digit.h"
#include "kit/json_fast_parse.h"
#include "kit/json_text_reader.h"

#include <QString>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A frame's nested values point at its arena without a share of it (see nestedFrameStorage), so
// that neither building nor dropping a large frame counts references value by value. Such a
// pointer is taken only to an arena, whose values free nothing one by one.
static_assert(std::is_base_of_v<json::memory_resource, json::detail::shared_resource>);
template<>
struct boost::json::is_deallocate_trivial<boost::json::detail::shared_resource> : std::true_type
{};

namespace engine_link {

json::storage_ptr nestedFrameStorage(const json::storage_ptr &frameStorage)
{
    if (!frameStorage.is_shared() || !frameStorage.is_deallocate_trivial())
        return frameStorage;
    return json::storage_ptr(static_cast<json::detail::shared_resource *>(frameStorage.get()));
}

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

Expected<json::object, std::string> decodeInboundFrame(std::string_view text, json::storage_ptr storage,
                                                      JsonMemberClaim *claim)
{
    // Only an object is a frame: anything else is refused before it costs a parse (a peer's
    // megabytes of array would otherwise become a value per number first).
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] != '{') {
        const char c = text[first];
        const char *kind = c == '[' ? "array" : c == '"' ? "string" : nullptr;
        if (kind)
            return Expected<json::object, std::string>::failure(std::string("frame is a JSON ") + kind + ", not an object");
    }
    // An arena that frees nothing one by one holds the parser's stack too, so that its budget, if
    // any, counts what a frame's values cost before they are placed.
    const json::storage_ptr nested = nestedFrameStorage(storage);
    auto parsed = parseJsonFast(text, nested, claim, nested.is_deallocate_trivial() ? nested : json::storage_ptr());
    if (!parsed)
        return Expected<json::object, std::string>::failure(parsed.error());
    if (!parsed->is_object())
        return Expected<json::object, std::string>::failure(std::string("frame is a JSON ") + jsonTypeName(*parsed)
                                                            + ", not an object");
    // The frame itself holds the share: the same arena, so its table is taken over, not copied.
    return json::object(std::move(parsed->get_object()), std::move(storage));
}

namespace {

/// The bytes that end a run of plain text: a quote, a backslash or a control character.
constexpr auto kStopsText = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c)
        stops[static_cast<std::size_t>(c)] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}();

/// Room to decode a frame's texts into.
struct DecodeRoom
{
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

/// The room of the thread's last frame, kept for the next: chunks come one after another at the
/// same size, and giving back a block that large makes the allocator sweep all its small ones.
thread_local DecodeRoom t_spareRoom;
constexpr std::size_t kLargestKeptRoom = std::size_t{4} << 20;

/// A cursor over one flat frame; every reader answers false for what it does not take.
class FlatReader : public JsonCursor
{
public:
    static constexpr std::size_t kBlock = 16;

    explicit FlatReader(std::string_view text)
        : JsonCursor(text)
        , m_room(std::exchange(t_spareRoom, {})) // a reader inside another takes a room of its own
    {
        // The slack lets the block copy write whole blocks.
        if (m_room.size < text.size() + kBlock) {
            m_room.size = text.size() + kBlock;
            m_room.bytes.reset(new char[m_room.size]);
        }
        m_w = m_room.bytes.get();
    }
    ~FlatReader()
    {
        if (m_room.size <= kLargestKeptRoom && m_room.size >= t_spareRoom.size)
            t_spareRoom = std::move(m_room);
    }
    FlatReader(const FlatReader &) = delete;
    FlatReader &operator=(const FlatReader &) = delete;

    void forgetTexts() { m_w = m_room.bytes.get(); }

    /// Nothing but space is left.
    [[nodiscard]] bool done()
    {
        skipSpace();
        return atEnd();
    }

    /// A text after its opening quote, escapes decoded into the reader's room after the texts read
    /// since `forgetTexts`. Decoding never lengthens a text, so that room, the frame's size, is enough.
    std::optional<std::string_view> text()
    {
        // The cursors live in registers: a member would be read again after every byte written,
        // since a char store may alias it.
        const char *at = m_at;
        const char *const end = m_end;
        char *const start = m_w;
        char *w = m_w;
        for (;;) {
            copyPlain(at, end, w);
            if (at == end)
                return std::nullopt;
            const char c = *at;
            if (c == '"') {
                m_at = at + 1;
                m_w = w;
                return std::string_view(start, static_cast<std::size_t>(w - start));
            }
            if (c != '\\' || end - at < 2)
                return std::nullopt; // a control character, or the text ends in an escape
            if (const char decoded = kSimpleEscapes[static_cast<unsigned char>(at[1])]) {
                *w++ = decoded;
                at += 2;
                continue;
            }
            if (at[1] != 'u')
                return std::nullopt;
            at += 2;
            if (!unicode(at, end, w))
                return std::nullopt;
        }
    }

    /// An integer without fraction or exponent that fits 64 bits.
    bool integer(std::int64_t &out)
    {
        const char *start = m_at;
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        const char *digits = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        if (m_at == digits || (*digits == '0' && m_at - digits > 1))
            return false;
        if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return false;
        const auto parsed = std::from_chars(start, m_at, out);
        return parsed.ec == std::errc() && parsed.ptr == m_at;
    }

private:
    /// What a two-character escape stands for, by its second character; 0 for "u" and the invalid ones.
    static constexpr auto kSimpleEscapes = [] {
        std::array<char, 256> decoded{};
        decoded['"'] = '"';
        decoded['\\'] = '\\';
        decoded['/'] = '/';
        decoded['b'] = '\b';
        decoded['f'] = '\f';
        decoded['n'] = '\n';
        decoded['r'] = '\r';
        decoded['t'] = '\t';
        return decoded;
    }();

    /// Copies text from `at` up to the next quote, control character, escape other than a
    /// two-character one, or the end, decoding the two-character escapes on the way. Chunk texts
    /// are JSON inside JSON, an escaped quote every few bytes: on x86 the text is read sixteen bytes
    /// at a time and all stops of a block are handled from one comparison, so that each escape costs
    /// a copy and not a new search. It may write up to `kBlock` bytes past what it decoded.
    static void copyPlain(const char *&atOut, const char *end, char *&wOut)
    {
        const char *at = atOut;
        char *w = wOut;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i lastControl = _mm_set1_epi8(0x1F);
        while (end - at >= static_cast<std::ptrdiff_t>(kBlock)) {
            const char *const base = at;
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(w), block);
            const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)));
            const auto backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)));
            const auto controls = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl)));
            auto mask = quotes | backslashes | controls;
            // Invariant: the block's bytes from `at` on are written from `w` on.
            while (mask != 0) {
                const auto stop = static_cast<unsigned>(std::countr_zero(mask));
                w += base + stop - at;
                at = base + stop;
                // The escape is told from the block's masks, the common ones without reading the
                // text again; one whose second character is in the next block is left to the caller.
                const unsigned bit = 1u << stop;
                char decoded = '\0';
                if ((backslashes & bit) != 0 && stop + 1 < kBlock) {
                    if ((quotes & (bit << 1)) != 0)
                        decoded = '"';
                    else if ((backslashes & (bit << 1)) != 0)
                        decoded = '\\';
                    else
                        decoded = kSimpleEscapes[static_cast<unsigned char>(at[1])];
                }
                if (decoded == '\0') {
                    atOut = at;
                    wOut = w;
                    return;
                }
                *w++ = decoded;
                at += 2;
                mask &= ~(3u << stop); // the backslash and the character it escapes
                const auto rest = static_cast<std::size_t>(base + kBlock - at);
                if (end - at >= static_cast<std::ptrdiff_t>(kBlock))
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(w),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
                else
                    std::memcpy(w, at, rest);
            }
            w += base + kBlock - at;
            at = base + kBlock;
        }
#endif
        while (at < end && !kStopsText[static_cast<unsigned char>(*at)])
            *w++ = *at++;
        atOut = at;
        wOut = w;
    }

    /// The four hex digits of \\uXXXX at `at`, outside the surrogates, as UTF-8 (a surrogate goes to
    /// the general parser).
    static bool unicode(const char *&at, const char *end, char *&w)
    {
        if (end - at < 4)
            return false;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(*at++);
            if (digit < 0)
                return false;
            code = (code << 4) | static_cast<unsigned>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;
        if (code < 0x80) {
            *w++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *w++ = static_cast<char>(0xC0 | (code >> 6));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *w++ = static_cast<char>(0xE0 | (code >> 12));
            *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        }
        return true;
    }

    DecodeRoom m_room;
    char *m_w = nullptr;
};

} // namespace

std::optional<json::object> decodeFlatFrame(std::string_view text, json::storage_ptr storage)
{
    FlatReader in(text);
    if (!in.take('{'))
        return std::nullopt;
    json::object frame(std::move(storage));
    if (in.take('}'))
        return in.done() ? std::optional(std::move(frame)) : std::nullopt;
    do {
        in.forgetTexts();
        if (!in.take('"'))
            return std::nullopt;
        const auto key = in.text();
        if (!key || !in.take(':') || frame.contains(*key))
            return std::nullopt;
        const char next = in.peek();
        if (next == '"') {
            in.take('"');
            const auto value = in.text();
            if (!value)
                return std::nullopt;
            frame.emplace(*key, *value);
        } else {
            std::int64_t number = 0;
            if (!in.integer(number))
                return std::nullopt;
            frame.emplace(*key, number);
        }
    } while (in.take(','));
    if (!in.take('}') || !in.done())
        return std::nullopt;
    return frame;
}

std::string frameSnippet(std::string_view text)
{
    // A dropped frame's text goes into the uploaded log; a broken token or guest reply must not.
    static constexpr std::string_view kSecretKeys[] = {"\"access_token\"", "\"refresh_token\"", "\"join_secret\"",
                                                       "\"media_token\"", "\"password\""};
    // No UTF-8 byte makes more than one UTF-16 unit and no three make fewer than one, so this much of
    // a long frame is enough to cut from: a frame of megabytes is not widened for 120 characters.
    const std::string_view head = text.substr(0, 4 * kSnippetChars);
    // Only a key that starts in the head can reach the snippet, with its value after it; a key
    // further on is not searched for (a flood of long frames would be read five times each).
    constexpr std::size_t kLongestKey = std::ranges::max(kSecretKeys, {}, &std::string_view::size).size();
    const std::string_view searched = text.substr(0, head.size() + kLongestKey);
    for (const std::string_view key : kSecretKeys)
        if (searched.find(key) != std::string_view::npos)
            return "(withheld: the frame carries a secret)";
    const QString start = QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size()));
    if (head.size() == text.size() && start.size() <= kSnippetChars)
        return std::string(text);
    qsizetype cut = kSnippetChars;
    if (start.at(cut - 1).isHighSurrogate())
        --cut; // never split a character in two
    return start.left(cut).toStdString() + "…";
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
