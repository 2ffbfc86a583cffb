#pragma once

#include "kit/json.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/// Where a reader of one JSON text held in one piece stands, and the steps over its structure.
class JsonCursor
{
public:
    explicit JsonCursor(std::string_view text)
        : m_begin(text.data())
        , m_at(text.data())
        , m_end(text.data() + text.size())
    {}

    [[nodiscard]] const char *at() const { return m_at; }
    /// Moves the cursor back to a place it passed.
    void rewind(const char *to) { m_at = to; }
    [[nodiscard]] bool atEnd() const { return m_at == m_end; }

    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }
    /// The next byte after any space, or 0 at the end; the cursor stays on it.
    [[nodiscard]] char peek()
    {
        skipSpace();
        return m_at < m_end ? *m_at : '\0';
    }
    /// Moves past the next byte after any space when it is `c`.
    bool take(char c)
    {
        skipSpace();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

protected:
    const char *const m_begin;
    const char *m_at;
    const char *const m_end;
};

/// A cursor over one JSON text held in one piece, reading it token by token exactly as `parseJson`
/// reads it: the same decoded texts, the same number kinds and reals to the last bit, the same
/// failures. Plain runs of a text are found sixteen bytes at a time and short decimals are read
/// without a second reading. `parseJsonFast` builds values with it; a reader that wants typed records
/// of a large text reads them with it straight away.
class JsonTextReader : public JsonCursor
{
public:
    /// Deepest nesting a document may have, as `parseJson` allows.
    static constexpr std::size_t kMaxDepth = 64;

    /// A number as the general parser keeps it: a signed integer, an unsigned one past the signed
    /// range, or a real.
    struct Number
    {
        enum class Kind { Int64, UInt64, Double };
        Kind kind = Kind::Int64;
        std::int64_t int64 = 0;
        std::uint64_t uint64 = 0;
        double real = 0;

        [[nodiscard]] double asDouble() const
        {
            switch (kind) {
            case Kind::Int64:
                return static_cast<double>(int64);
            case Kind::UInt64:
                return static_cast<double>(uint64);
            case Kind::Double:
                break;
            }
            return real;
        }
    };

    explicit JsonTextReader(std::string_view text)
        : JsonCursor(text)
    {}

    [[nodiscard]] std::string_view between(const char *from, const char *to) const
    {
        return {from, static_cast<std::size_t>(to - from)};
    }
    [[nodiscard]] const std::string &error() const { return m_error; }
    bool fail(const char *what)
    {
        m_error = std::string("invalid JSON: ") + what + " at byte " + std::to_string(m_at - m_begin);
        return false;
    }
    bool failAt(const char *where, const char *what)
    {
        m_at = where;
        return fail(what);
    }

    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::memcmp(m_at, word.data(), word.size()) != 0)
            return fail("not a value");
        m_at += word.size();
        return true;
    }

    /// A text after its opening quote, decoded. Most have no escape: `out` then points into the input;
    /// otherwise into the reader's scratch, valid until its next text.
    bool text(std::string_view &out)
    {
        const char *const start = m_at;
        for (;;) {
            scanPlain();
            if (m_at == m_end)
                return fail("unterminated text");
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(m_at - start));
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
        return escapedText(start, out);
    }

    /// A map's key and its colon, the key decoded as `text` decodes it.
    bool key(std::string_view &out)
    {
        if (!take('"'))
            return fail("expected a key");
        if (!text(out))
            return false;
        if (!take(':'))
            return fail("expected a colon");
        return true;
    }

    /// A number at the cursor.
    [[gnu::always_inline]] bool number(Number &out)
    {
        const char *const start = m_at;
        const char *p = m_at;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        const char *const digitsStart = p;
        if (p == m_end || !isDigit(*p))
            return failAt(p, "not a value");
        // Digits past the 19th wrap the mantissa; it is read only for numbers short enough to fit.
        std::uint64_t mantissa = 0;
        if (*p == '0') {
            ++p;
            if (p < m_end && isDigit(*p))
                return failAt(p, "a leading zero");
        } else {
            while (p < m_end && isDigit(*p))
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
        }
        const auto whole = p - digitsStart;
        std::ptrdiff_t fraction = 0;
        bool real = false;
        bool exponent = false;
        if (p < m_end && *p == '.') {
            ++p;
            real = true;
            const char *const fractionStart = p;
            while (p < m_end && isDigit(*p))
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
            fraction = p - fractionStart;
            if (fraction == 0)
                return failAt(p, "no digit after the point");
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            ++p;
            real = exponent = true;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            if (p == m_end || !isDigit(*p))
                return failAt(p, "no digit in the exponent");
            while (p < m_end && isDigit(*p))
                ++p;
        }
        m_at = p;
        const auto digits = whole + fraction;
        if (!real && digits <= kShortIntegerDigits) {
            const auto value = static_cast<std::int64_t>(mantissa);
            out.kind = Number::Kind::Int64;
            out.int64 = negative ? -value : value;
            return true;
        }
        if (real && !exponent && digits <= kShortDecimalDigits) {
            const double value = static_cast<double>(mantissa) / kPowersOfTen[fraction];
            out.kind = Number::Kind::Double;
            out.real = negative ? -value : value;
            return true;
        }
        return longNumber(std::string_view(start, static_cast<std::size_t>(m_at - start)), out);
    }

    /// Moves past one value of any kind, checking it as the general parser would; `depthLeft` is
    /// how many more containers may open inside it.
    bool skipValue(std::size_t depthLeft);

private:
    // Exact up to 10^22; a short decimal needs at most 10^15.
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // A short decimal: all its digits form an integer below 2^53 and its point is at most 15 places
    // in, so dividing the two exact values rounds once, correctly. Longer ones and exponents are read
    // by the general parser.
    static constexpr int kShortDecimalDigits = 15;
    // Integers of up to 18 digits fit 64 bits signed; longer ones go to the general parser.
    static constexpr int kShortIntegerDigits = 18;

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    /// Moves the cursor over plain text up to the next byte that needs a closer look (or the end):
    /// a quote, a backslash, a control character or the start of a multi-byte character.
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
        while (m_at < m_end) {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                return;
            ++m_at;
        }
    }

    bool skipCharacter();
    bool escapedText(const char *start, std::string_view &out);
    bool escape();
    bool hex4(char32_t &code);
    bool longNumber(std::string_view digits, Number &out);

    std::string m_scratch;
    std::string m_error;
};
