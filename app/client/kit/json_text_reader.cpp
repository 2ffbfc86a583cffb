/*
 * Holds the less common paths of the reader: multi-byte characters, escapes, long numbers and
 * skipping a whole value. The inline text() hands out a view of the input until it meets a
 * backslash; from there escapedText() builds the decoded text in m_scratch, calling escape() for
 * each backslash. Failures made here go through fail(), which reports the cursor's offset, so
 * where the cursor stands at that moment is part of the result.
 */
#include "kit/json_text_reader.h"

#include "kit/hex_digit.h"

namespace {

/// The length of the well-formed UTF-8 character at `p` (no overlong form, no surrogate, nothing
/// past U+10FFFF), or 0.
std::size_t utf8Length(const unsigned char *p, const unsigned char *end)
{
    // Reads p[0] unchecked, so p must lie before end. Lead bytes below 0xC2 are ASCII, stray
    // continuation bytes, or 0xC0 and 0xC1, which could only start overlong forms.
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
        // After 0xE0 a second byte below 0xA0 would encode something under U+0800, an overlong
        // form; after 0xED one above 0x9F would give a surrogate, as ED A0 80 is U+D800.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return continues(1, lo, hi) && continues(2) ? 3 : 0;
    }
    if (c < 0xF5) {
        // F0 90 80 80 is U+10000, the first character that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last one there is.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return continues(1, lo, hi) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

// Expects a code that is no surrogate, which escape() has ruled out. U+00E9 becomes C3 A9: 0xE9 >>
// 6 is 3, and its low six bits are 0x29.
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

} // namespace

bool JsonTextReader::skipCharacter()
{
    const auto length = utf8Length(reinterpret_cast<const unsigned char *>(m_at),
                                   reinterpret_cast<const unsigned char *>(m_end));
    if (length == 0)
        return fail("invalid UTF-8 in a text");
    m_at += length;
    return true;
}

// Entered with the cursor on the first backslash; the bytes from start up to it are already
// checked and are copied as they are. Overwriting m_scratch ends any view an earlier escaped text
// gave out.
bool JsonTextReader::escapedText(const char *start, std::string_view &out)
{
    m_scratch.assign(start, m_at);
    for (;;) {
        const char *run = m_at;
        scanPlain();
        m_scratch.append(run, m_at);
        if (m_at == m_end)
            return fail("unterminated text");
        const auto c = static_cast<unsigned char>(*m_at);
        if (c == '"') {
            out = m_scratch;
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

bool JsonTextReader::escape()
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
        // Steps back so that the reported offset is that of the unknown letter.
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
        // The length test comes first, as the two bytes after the high half may lie past the end.
        if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
            return fail("a high surrogate without a low one");
        m_at += 2;
        if (!hex4(low))
            return false;
        if (low < 0xDC00 || low > 0xDFFF)
            return fail("a high surrogate without a low one");
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(m_scratch, code);
    return true;
}

// On a bad digit the cursor stays on it, so the error names its place.
bool JsonTextReader::hex4(char32_t &code)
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

// The cursor is already past the number, whose grammar number() has checked, so three kinds are
// enough. 9223372036854775808 is one past the signed range and comes back as UInt64.
bool JsonTextReader::longNumber(std::string_view digits, Number &out)
{
    // The general parser reads the number alone, to the same value (or failure) it gives inside a
    // document.
    const auto read = parseJson(digits);
    if (!read) {
        m_error = read.error();
        return false;
    }
    if (read->is_int64()) {
        out.kind = Number::Kind::Int64;
        out.int64 = read->get_int64();
    } else if (read->is_uint64()) {
        out.kind = Number::Kind::UInt64;
        out.uint64 = read->get_uint64();
    } else {
        out.kind = Number::Kind::Double;
        out.real = read->get_double();
    }
    return true;
}

bool JsonTextReader::skipValue(std::size_t depthLeft)
{
    // Iterative, with one bit a level for whether it is a map, so that deep input costs no stack.
    std::array<bool, kMaxDepth> isMap{};
    std::size_t depth = 0;
    std::string_view ignored;
    Number read;
    for (;;) {
        skipSpace();
        if (m_at == m_end)
            return fail("the text ends before a value");
        // Stays true for scalars and empty containers; only a container with something in it
        // clears it, sending the loop on to its first value.
        bool closed = true;
        switch (*m_at) {
        case '{':
        case '[': {
            const bool map = *m_at == '{';
            // depthLeft is the caller's allowance; kMaxDepth keeps the index inside isMap whatever
            // was passed.
            if (depth == depthLeft || depth == kMaxDepth)
                return fail("nested too deep");
            ++m_at;
            if (take(map ? '}' : ']'))
                break;
            isMap[depth++] = map;
            closed = false;
            // Keys are read here and after a comma, so each pass of the outer loop begins at a
            // value. A brace after a comma fails in key(), which wants a quote.
            if (map && !key(ignored))
                return false;
            break;
        }
        case '"':
            ++m_at;
            if (!text(ignored))
                return false;
            break;
        case 't':
            if (!literal("true"))
                return false;
            break;
        case 'f':
            if (!literal("false"))
                return false;
            break;
        case 'n':
            if (!literal("null"))
                return false;
            break;
        default:
            if (!number(read))
                return false;
            break;
        }
        if (!closed)
            continue;
        // After a whole value: close the containers it ends, or go on to the next member.
        for (;;) {
            if (depth == 0)
                return true;
            skipSpace();
            if (m_at == m_end)
                return fail("the text ends inside a container");
            const bool map = isMap[depth - 1];
            if (*m_at == ',') {
                ++m_at;
                if (map && !key(ignored))
                    return false;
                break;
            }
            if (*m_at != (map ? '}' : ']'))
                return fail("expected a comma or the container's end");
            // The closed container is itself a finished value, so the loop looks again: after the
            // 1 in [[1]] two passes bring depth from 2 to 0, and the cursor rests just behind the
            // last bracket.
            ++m_at;
            --depth;
        }
    }
}
