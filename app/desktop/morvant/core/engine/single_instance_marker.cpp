/*
 * Finds the engine's notice that another instance holds the lock, and the pid it names. scan reads
 * the log from an offset and hands the bytes to find, which takes them line by line and lets
 * parsePid check the number.
 */
#include "core/engine/single_instance_marker.h"

#include "core/driver/driver_event.h"
#include "core/files/file_bytes.h"

namespace {

constexpr std::string_view kMarker = "APP_SERVER_SINGLE_INSTANCE_BLOCKED";

std::optional<std::int32_t> parsePid(std::string_view text)
{
    // An optional sign, then one or more digits and nothing else.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative))
        text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
        // Stops long digit strings before they can overflow value. The bound is one above
        // INT32_MAX so that "-2147483648" gets through; the range test below then refuses
        // "2147483648" without a sign.
        if (value > INT32_MAX + std::int64_t(1))
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::optional<SingleInstanceBlock> SingleInstanceMarker::find(std::string_view bytes)
{
    const std::string text = decodeUtf8Lossy(bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.starts_with(kMarker))
            continue;
        SingleInstanceBlock block;
        std::size_t pos = 0;
        while (pos < line.size()) {
            const std::size_t space = line.find(' ', pos);
            const std::string_view token = line.substr(pos, space == std::string_view::npos ? line.npos : space - pos);
            pos = space == std::string_view::npos ? line.size() : space + 1;
            // 11 is the length of "holder_pid=". If the key is repeated the last one counts, and a
            // malformed number leaves the pid empty.
            if (token.starts_with("holder_pid="))
                block.holderPid = parsePid(token.substr(11));
        }
        // A marker line without a usable pid is still a block, so callers must expect holderPid to
        // be empty.
        return block;
    }
    return std::nullopt;
}

std::optional<SingleInstanceBlock> SingleInstanceMarker::scan(const std::string &logPath, std::uint64_t offset)
{
    const auto bytes = readFileBytes(logPath, offset);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return find(*bytes);
}
