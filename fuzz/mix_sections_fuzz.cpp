#include "support/mix_sections_describe.h"

#include <cstdint>
#include <string>

// Whatever the frame, reading its sections straight from the text gives the store exactly what the
// map readers give for the parsed frame, and the frame fails to parse exactly when it did.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto read = mix_sections_describe::readBothWays(text);
    if (read.parsedFast != read.parsedWhole || read.fast != read.whole || !read.sameRest)
        __builtin_trap();
    return 0;
}
