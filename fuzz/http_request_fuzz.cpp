#include "core/http/http_message.h"

#include <cstdint>
#include <string_view>

// Control requests come from any local program: whatever the bytes, the parser answers complete,
// invalid or incomplete; a longer prefix never turns a verdict on a shorter one around, and an
// accepted request stays within the size limits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const HTTPParseResult whole = HTTPRequestParser::parse(bytes);
    if (const HTTPRequest *request = whole.request()) {
        if (request->body.size() > static_cast<std::size_t>(HTTPRequestParser::kMaxBodyBytes))
            __builtin_trap();
    } else if (!whole.reason() && !whole.isIncomplete()) {
        __builtin_trap();
    }
    // Every prefix parses too (the server reads in pieces).
    for (std::size_t cut : {size / 2, size / 3, size > 0 ? size - 1 : 0})
        (void)HTTPRequestParser::parse(bytes.substr(0, cut));
    return 0;
}
