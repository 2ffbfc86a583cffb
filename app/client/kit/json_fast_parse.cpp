#include "kit/json_fast_parse.h"

#include "kit/hex_digit.h"

#include <boost/json/value_stack.hpp>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kMaxDepth = 64; // as parseJson allows

/// Bytes a text runs on without a closer look: not a quote, a backslash, a control character or
/// the start of a multi-byte character.
constexpr auto kPlainText = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = true;
    plain['"'] = false;
    plain['\\'] = false;
    return plain;
}();

// Exact up to 10^22; a short decimal needs at most 10^15.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// A short decimal: all its digits form an integer below 2^53 and its point is at most 15 places in,
// so dividing the two exact values rounds once, correctly. Longer ones and exponents are read by
// the general parser.
constexpr int kShortDecimalDigits = 15;
// Integers of up to 18 digits fit 64 bits signed; longer ones go to the general parser.
constexpr int kShortIntegerDigits = 18;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// The length of the well-formed UTF-8 character at `p` (no overlong form, no surrogate, nothing
/// past U+10FFFF), or 0.
std::size_t utf8Length(const unsigned char *p, const unsigned char *end)
{
    const unsigned c = p[0];
    const auto left = static_cast<std::size_t>(end - p);
    const auto continues = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < left && p[i] >= lo && p[i] <= hi;
    };
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return continues(1) ? 2 : 0;
    if (c < 0xF0) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return continues(1, lo, hi) && continues(2) ? 3 : 0;
    }
    if (c < 0xF5) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return continues(1, lo, hi) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class FastParser
{
public:
    FastParser(std::string_view text, json::storage_ptr storage)
        : m_begin(text.data())
        , m_at(text.data())
        , m_end(text.data() + text.size())
        , m_stack(json::storage_ptr(), m_stackRoom, sizeof m_stackRoom)
    {
        m_stack.reset(std::move(storage));
    }

    bool parse();
    [[nodiscard]] json::value release() { return m_stack.release(); }
    [[nodiscard]] const std::string &error() const { return m_error; }

private:
    enum class Step { Value, Key, After };
    struct Open
    {
        bool object = false;
        std::size_t count = 0;
    };

    bool fail(const char *what)
    {
        m_error = std::string("invalid JSON: ") + what + " at byte " + std::to_string(m_at - m_begin);
        return false;
    }

    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::memcmp(m_at, word.data(), word.size()) != 0)
            return fail("not a value");
        m_at += word.size();
        return true;
    }

    /// Moves the cursor over plain text up to the next byte that needs a closer look (or the end).
    void scanPlain()
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i lastControl = _mm_set1_epi8(0x1F);
        while (m_end - m_at >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_at));
            const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl);
            const __m128i stops = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), control);
            // The sign bit marks the bytes of multi-byte characters.
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops) | _mm_movemask_epi8(block));
            if (mask != 0) {
                m_at += std::countr_zero(mask);
                return;
            }
            m_at += 16;
        }
#endif
        while (m_at < m_end && kPlainText[static_cast<unsigned char>(*m_at)])
            ++m_at;
    }

    /// Checks the multi-byte character at the cursor and moves past it.
    bool skipCharacter()
    {
        const auto length = utf8Length(reinterpret_cast<const unsigned char *>(m_at),
                                       reinterpret_cast<const unsigned char *>(m_end));
        if (length == 0)
            return fail("invalid UTF-8 in a text");
        m_at += length;
        return true;
    }

    void pushText(bool key, std::string_view text)
    {
        if (key)
            m_stack.push_key(text);
        else
            m_stack.push_string(text);
    }

    /// A text after its opening quote. Most have no escape: they are handed over from the input.
    bool text(bool key)
    {
        const char *const start = m_at;
        for (;;) {
            scanPlain();
            if (m_at == m_end)
                return fail("unterminated text");
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                pushText(key, std::string_view(start, static_cast<std::size_t>(m_at - start)));
                ++m_at;
                return true;
            }
            if (c == '\\')
                break;
            if (c < 0x20)
                return fail("control character in a text");
            if (!skipCharacter())
                return false;
        }
        m_scratch.assign(start, m_at);
        for (;;) {
            const char *run = m_at;
            scanPlain();
            m_scratch.append(run, m_at);
            if (m_at == m_end)
                return fail("unterminated text");
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                pushText(key, m_scratch);
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a text");
            if (c >= 0x80) {
                run = m_at;
                if (!skipCharacter())
                    return false;
                m_scratch.append(run, m_at);
                continue;
            }
            if (!escape())
                return false;
        }
    }

    /// The escape at the cursor, decoded onto the scratch text.
    bool escape()
    {
        ++m_at; // the backslash
        if (m_at == m_end)
            return fail("unterminated text");
        switch (*m_at++) {
        case '"':
            m_scratch += '"';
            return true;
        case '\\':
            m_scratch += '\\';
            return true;
        case '/':
            m_scratch += '/';
            return true;
        case 'b':
            m_scratch += '\b';
            return true;
        case 'f':
            m_scratch += '\f';
            return true;
        case 'n':
            m_scratch += '\n';
            return true;
        case 'r':
            m_scratch += '\r';
            return true;
        case 't':
            m_scratch += '\t';
            return true;
        case 'u':
            break;
        default:
            --m_at;
            return fail("invalid escape");
        }
        char32_t code = 0;
        if (!hex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return fail("a low surrogate without a high one");
        if (code >= 0xD800 && code <= 0xDBFF) {
            char32_t low = 0;
            if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                return fail("a high surrogate without a low one");
            m_at += 2;
            if (!hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail("a high surrogate without a low one");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(m_scratch, code);
        return true;
    }

    bool hex4(char32_t &code)
    {
        if (m_end - m_at < 4)
            return fail("unterminated escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(*m_at);
            if (digit < 0)
                return fail("invalid escape");
            code = (code << 4) | static_cast<char32_t>(digit);
            ++m_at;
        }
        return true;
    }

    bool number()
    {
        const char *const start = m_at;
        const bool negative = *m_at == '-';
        if (negative)
            ++m_at;
        if (m_at == m_end || !isDigit(*m_at))
            return fail("not a value");
        std::uint64_t mantissa = 0;
        int digits = 0;
        const auto digitRun = [&](int &count) {
            while (m_at < m_end && isDigit(*m_at)) {
                // Past 19 digits the value is left to the general parser; only the count matters.
                if (digits < 19)
                    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*m_at - '0');
                ++digits;
                ++count;
                ++m_at;
            }
        };
        int whole = 0;
        if (*m_at == '0') {
            ++m_at;
            ++digits;
            if (m_at < m_end && isDigit(*m_at))
                return fail("a leading zero");
        } else {
            digitRun(whole);
        }
        int fraction = 0;
        bool real = false;
        bool exponent = false;
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            real = true;
            if (m_at == m_end || !isDigit(*m_at))
                return fail("no digit after the point");
            digitRun(fraction);
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            real = exponent = true;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (m_at == m_end || !isDigit(*m_at))
                return fail("no digit in the exponent");
            while (m_at < m_end && isDigit(*m_at))
                ++m_at;
        }
        if (!real && digits <= kShortIntegerDigits) {
            const auto value = static_cast<std::int64_t>(mantissa);
            m_stack.push_int64(negative ? -value : value);
            return true;
        }
        if (real && !exponent && digits <= kShortDecimalDigits) {
            const double value = static_cast<double>(mantissa) / kPowersOfTen[fraction];
            m_stack.push_double(negative ? -value : value);
            return true;
        }
        // Long integers and reals, and exponents: the general parser reads the number alone, to the
        // same value (or failure) it gives inside a document.
        const auto read = parseJson(std::string_view(start, static_cast<std::size_t>(m_at - start)));
        if (!read) {
            m_error = read.error();
            return false;
        }
        if (read->is_int64())
            m_stack.push_int64(read->get_int64());
        else if (read->is_uint64())
            m_stack.push_uint64(read->get_uint64());
        else
            m_stack.push_double(read->get_double());
        return true;
    }

    const char *const m_begin;
    const char *m_at;
    const char *const m_end;
    unsigned char m_stackRoom[4096];
    json::value_stack m_stack;
    std::string m_scratch;
    std::string m_error;
};

bool FastParser::parse()
{
    std::array<Open, kMaxDepth> open;
    std::size_t depth = 0;
    Step step = Step::Value;
    for (;;) {
        switch (step) {
        case Step::Value:
            skipSpace();
            if (m_at == m_end)
                return fail("the text ends before a value");
            step = Step::After;
            switch (*m_at) {
            case '{':
            case '[': {
                const bool object = *m_at == '{';
                if (depth == kMaxDepth)
                    return fail("nested too deep");
                ++m_at;
                skipSpace();
                if (m_at < m_end && *m_at == (object ? '}' : ']')) {
                    ++m_at;
                    if (object)
                        m_stack.push_object(0);
                    else
                        m_stack.push_array(0);
                    break;
                }
                open[depth++] = Open{object, 0};
                step = object ? Step::Key : Step::Value;
                break;
            }
            case '"':
                ++m_at;
                if (!text(false))
                    return false;
                break;
            case 't':
                if (!literal("true"))
                    return false;
                m_stack.push_bool(true);
                break;
            case 'f':
                if (!literal("false"))
                    return false;
                m_stack.push_bool(false);
                break;
            case 'n':
                if (!literal("null"))
                    return false;
                m_stack.push_null();
                break;
            default:
                if (!number())
                    return false;
                break;
            }
            break;
        case Step::Key:
            skipSpace();
            if (m_at == m_end || *m_at != '"')
                return fail("expected a key");
            ++m_at;
            if (!text(true))
                return false;
            skipSpace();
            if (m_at == m_end || *m_at != ':')
                return fail("expected a colon");
            ++m_at;
            step = Step::Value;
            break;
        case Step::After: {
            skipSpace();
            if (depth == 0) {
                if (m_at != m_end)
                    return fail("text after the value");
                return true;
            }
            Open &top = open[depth - 1];
            ++top.count;
            if (m_at == m_end)
                return fail("the text ends inside a container");
            if (*m_at == ',') {
                ++m_at;
                step = top.object ? Step::Key : Step::Value;
                break;
            }
            if (*m_at != (top.object ? '}' : ']'))
                return fail("expected a comma or the container's end");
            ++m_at;
            if (top.object)
                m_stack.push_object(top.count);
            else
                m_stack.push_array(top.count);
            --depth;
            break;
        }
        }
    }
}

} // namespace

Expected<json::value, std::string> parseJsonFast(std::string_view text, json::storage_ptr storage)
{
    FastParser parser(text, std::move(storage));
    if (!parser.parse())
        return Expected<json::value, std::string>::failure(parser.error());
    return parser.release();
}
