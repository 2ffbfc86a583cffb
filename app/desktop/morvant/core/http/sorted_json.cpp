/*
 * Writes a JSON value as compact text with the keys of every object in byte order, so equal
 * content gives equal text whatever order the members were added in. One recursive function walks
 * the value and appends to a shared string, with helpers for strings and reals. A number JSON
 * cannot express makes the whole walk fail, and the entry point then returns no text.
 */
#include "core/http/sorted_json.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

void appendString(std::string &out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        // The unsigned byte matters for the control check below: where char is signed, UTF-8 bytes
        // from 0x80 up would be negative and count as below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

bool appendDouble(std::string &out, double value)
{
    if (!std::isfinite(value))
        return false;
    char buffer[32];
    // Without a format argument to_chars gives the shortest text that reads back as the same
    // double, so 3.0 becomes 3 and 0.1 stays 0.1. The longest such text has 24 characters and fits
    // the buffer.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return false;
    out.append(buffer, end);
    return true;
}

// On false, out keeps whatever was written up to that point, so a caller must discard it.
// Recursion goes as deep as the value is nested.
bool append(std::string &out, const boost::json::value &value)
{
    switch (value.kind()) {
    case boost::json::kind::null:
        out += "null";
        return true;
    case boost::json::kind::bool_:
        out += value.get_bool() ? "true" : "false";
        return true;
    case boost::json::kind::int64:
        out += std::to_string(value.get_int64());
        return true;
    case boost::json::kind::uint64:
        out += std::to_string(value.get_uint64());
        return true;
    case boost::json::kind::double_:
        return appendDouble(out, value.get_double());
    case boost::json::kind::string:
        appendString(out, value.get_string());
        return true;
    case boost::json::kind::array: {
        out += '[';
        bool first = true;
        for (const boost::json::value &element : value.get_array()) {
            if (!first)
                out += ',';
            first = false;
            if (!append(out, element))
                return false;
        }
        out += ']';
        return true;
    }
    case boost::json::kind::object: {
        const boost::json::object &object = value.get_object();
        // Pointers are sorted because the object is const and its members need not be copied. They
        // stay valid since nothing changes the object during the walk.
        std::vector<const boost::json::key_value_pair *> members;
        members.reserve(object.size());
        for (const auto &member : object)
            members.push_back(&member);
        // Byte order of UTF-8 keys is the order of their code points.
        std::sort(members.begin(), members.end(), [](const auto *a, const auto *b) { return a->key() < b->key(); });
        out += '{';
        bool first = true;
        for (const auto *member : members) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, member->key());
            out += ':';
            if (!append(out, member->value()))
                return false;
        }
        out += '}';
        return true;
    }
    }
    return false;
}

} // namespace

std::optional<std::string> encodeSortedJson(const boost::json::value &value)
{
    std::string out;
    // The partly written text is dropped here, so callers get either a whole document or none.
    if (!append(out, value))
        return std::nullopt;
    return out;
}
