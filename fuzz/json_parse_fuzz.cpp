#include "kit/json.h"
#include "kit/json_fast_parse.h"

#include <cstdint>
#include <string_view>

// Whatever the bytes, parsing reports an error or a value, and a value encodes and re-parses to
// the same text; the fast reader gives the same value or fails alike.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto parsed = parseJson(text);
    const auto fast = parseJsonFast(text);
    if (bool(fast) != bool(parsed) || (parsed && encodeJson(*fast) != encodeJson(*parsed)))
        __builtin_trap();
    if (!parsed)
        return 0;
    const std::string once = encodeJson(*parsed);
    auto again = parseJson(once);
    if (!again || encodeJson(*again) != once)
        __builtin_trap();
    return 0;
}
