/*
 * Turns a boost::json value into compact text by appending to one string. Writer walks the value
 * recursively: value() picks a branch by kind, arrays and objects come back to value() for their
 * items, and strings and numbers go through the free append helpers. A false result stops the walk
 * at once and leaves a partial text, which writeJson throws away. formatJsonReal and
 * appendJsonString can be used alone and follow the same options.
 */
#include "common/json_writer.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendReal(std::string &out, double value, const JsonWriteOptions &options)
{
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out += text;
    // to_chars gives 2.0 as 2, which would read back as an integer, so .0 is added; 0.5 and 1e+300
    // already show that they are reals.
    if (!options.wholeRealAsInteger && text.find_first_of(".eEn") == std::string_view::npos)
        out += ".0";
}

template<class Int>
void appendInteger(std::string &out, Int value)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

class Writer
{
public:
    Writer(std::string &out, const JsonWriteOptions &options)
        : m_out(out)
        , m_options(options)
    {}

    bool value(const boost::json::value &value)
    {
        switch (value.kind()) {
        case boost::json::kind::null:
            m_out += "null";
            return true;
        case boost::json::kind::bool_:
            m_out += value.get_bool() ? "true" : "false";
            return true;
        case boost::json::kind::int64:
            appendInteger(m_out, value.get_int64());
            return true;
        case boost::json::kind::uint64:
            appendInteger(m_out, value.get_uint64());
            return true;
        case boost::json::kind::double_:
            return real(value.get_double());
        case boost::json::kind::string:
            appendJsonString(m_out, value.get_string(), m_options);
            return true;
        case boost::json::kind::array:
            return array(value.get_array());
        case boost::json::kind::object:
            return objectValue(value.get_object());
        }
        return false;
    }

    bool objectValue(const boost::json::object &obj)
    {
        return m_options.sortKeys ? sortedObject(obj) : object(obj);
    }

private:
    bool real(double d)
    {
        if (std::isfinite(d))
            appendReal(m_out, d, m_options);
        else if (m_options.refuseNonFinite)
            return false;
        else
            m_out += "null";
        return true;
    }

    bool array(const boost::json::array &arr)
    {
        m_out.push_back('[');
        bool first = true;
        for (const auto &item : arr) {
            if (!first)
                m_out.push_back(',');
            first = false;
            if (!value(item))
                return false;
        }
        m_out.push_back(']');
        return true;
    }

    // The comma goes before each member but the first, so neither object writer leaves one at the
    // end.
    bool member(const boost::json::key_value_pair &member, bool first)
    {
        if (!first)
            m_out.push_back(',');
        appendJsonString(m_out, member.key(), m_options);
        m_out.push_back(':');
        return value(member.value());
    }

    bool object(const boost::json::object &obj)
    {
        m_out.push_back('{');
        bool first = true;
        for (const auto &m : obj) {
            if (!member(m, first))
                return false;
            first = false;
        }
        m_out.push_back('}');
        return true;
    }

    // Sorts pointers, so no member is copied and the stored object keeps its order; nested objects
    // are sorted when value() reaches them.
    bool sortedObject(const boost::json::object &obj)
    {
        std::vector<const boost::json::key_value_pair *> members;
        members.reserve(obj.size());
        for (const auto &m : obj)
            members.push_back(&m);
        // Byte order of UTF-8 keys is the order of their code points.
        std::sort(members.begin(), members.end(), [](const auto *a, const auto *b) { return a->key() < b->key(); });
        m_out.push_back('{');
        bool first = true;
        for (const auto *m : members) {
            if (!member(*m, first))
                return false;
            first = false;
        }
        m_out.push_back('}');
        return true;
    }

    // Both are references: the string and the options must outlive the writer. In encodeJson the
    // temporary options last to the end of the full expression, which includes the walk.
    std::string &m_out;
    const JsonWriteOptions &m_options;
};

/// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when the bytes there are not one
/// (a stray continuation byte, an overlong form, a surrogate, a cut-off sequence, 0xF5 to 0xFF).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at)
{
    // Reading past the end gives 0, which is below each allowed range, so a cut-off sequence fails
    // the checks below without a length test.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    unsigned low = 0x80, high = 0xBF; // allowed range of the second byte
    std::size_t length = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte under 0xA0 would be overlong; after 0xED one above 0x9F would
        // be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 a second byte under 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

// Copies runs of ordinary bytes in one piece and breaks the run only at a byte that needs
// replacing. For a"b the quote at index 1 flushes a, sets plain to 2 and writes \", and the last
// append copies b.
void appendJsonString(std::string &out, std::string_view text, const JsonWriteOptions &options)
{
    out.push_back('"');
    std::size_t plain = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Bytes that are not UTF-8 would make the whole text invalid JSON: each becomes U+FFFD.
            if (const std::size_t length = utf8SequenceLength(text, i)) {
                // The loop's own ++i takes the last step over the sequence, which stays in the
                // pending run.
                i += length - 1;
                continue;
            }
            out.append(text.data() + plain, i - plain);
            plain = i + 1;
            out += "\\ufffd";
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !options.escapeSlash))
            continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        out.push_back('\\');
        switch (c) {
        case '\b':
            out.push_back('b');
            break;
        case '\f':
            out.push_back('f');
            break;
        case '\n':
            out.push_back('n');
            break;
        case '\r':
            out.push_back('r');
            break;
        case '\t':
            out.push_back('t');
            break;
        default:
            if (c < 0x20) {
                out += "u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c)); // quote, backslash or slash
            }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

std::string formatJsonReal(double value, const JsonWriteOptions &options)
{
    std::string text;
    appendReal(text, value, options);
    return text;
}

std::optional<std::string> writeJson(const boost::json::value &value, const JsonWriteOptions &options)
{
    std::string out;
    if (!Writer(out, options).value(value))
        return std::nullopt;
    return out;
}

std::string encodeJson(const boost::json::value &value)
{
    std::string out;
    // The result can be ignored: the default options write NaN as null, and only refuseNonFinite
    // makes the walk fail.
    Writer(out, JsonWriteOptions{}).value(value);
    return out;
}

std::string encodeJson(const boost::json::object &object)
{
    std::string out;
    Writer(out, JsonWriteOptions{}).objectValue(object);
    return out;
}
