#include "core/json/quoted.h"

#include <cstdio>

namespace {

struct LogEscapes
{
    bool quoted;     ///< in double quotes, a quote escaped
    bool c1Controls; ///< U+0080 to U+009F escaped as well
};

void appendCodePoint(std::string &out, unsigned value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", value);
    out += buf;
}

std::string escaped(std::string_view text, LogEscapes rules)
{
    std::string out;
    out.reserve(text.size() + 2);
    if (rules.quoted)
        out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' && rules.quoted) {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            appendCodePoint(out, c);
        } else if (rules.c1Controls && c == 0xc2 && i + 1 < text.size()
                   && static_cast<unsigned char>(text[i + 1]) >= 0x80
                   && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls, the next-line character among them, are two bytes in UTF-8.
            appendCodePoint(out, static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (rules.quoted)
        out.push_back('"');
    return out;
}

} // namespace

std::string quotedText(std::string_view text)
{
    return escaped(text, {.quoted = true, .c1Controls = false});
}

std::string escapeForLog(std::string_view text)
{
    return escaped(text, {.quoted = false, .c1Controls = true});
}

std::string clippedForLog(std::string_view text)
{
    constexpr std::size_t kShownBytes = 200;
    if (text.size() <= kShownBytes)
        return escapeForLog(text);
    std::size_t cut = kShownBytes;
    // Back to the first byte of a UTF-8 sequence, so the cut never leaves half a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return escapeForLog(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}
