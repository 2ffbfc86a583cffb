#include "core/driver/driver_event.h"

#include <cstdint>
#include <string_view>

// The setup driver's standard output is another program's: whatever the bytes and however they
// are cut, the decoder gives the same lines, each an event or a line error, and never crashes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    DriverStreamDecoder whole;
    auto all = whole.feed(bytes);
    for (auto &last : whole.finish())
        all.push_back(std::move(last));

    DriverStreamDecoder pieces;
    std::vector<DriverLineResult> cut;
    const std::size_t step = size % 7 + 1;
    for (std::size_t at = 0; at < size; at += step) {
        for (auto &r : pieces.feed(bytes.substr(at, step)))
            cut.push_back(std::move(r));
    }
    for (auto &last : pieces.finish())
        cut.push_back(std::move(last));
    if (cut.size() != all.size())
        __builtin_trap();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (static_cast<bool>(all[i]) != static_cast<bool>(cut[i]))
            __builtin_trap();
    }
    (void)decodeUtf8Lossy(bytes);
    return 0;
}
