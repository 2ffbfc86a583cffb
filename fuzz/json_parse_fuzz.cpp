#include "kit/json.h"

#include <cstdint>
#include <string_view>

// Whatever the bytes, parsing reports an error or a value, and a value encodes and re-parses to
// the same text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto parsed = parseJson(text);
    if (!parsed)
        return 0;
    const std::string once = encodeJson(*parsed);
    auto again = parseJson(once);
    if (!again || encodeJson(*again) != once)
        __builtin_trap();
    return 0;
}
