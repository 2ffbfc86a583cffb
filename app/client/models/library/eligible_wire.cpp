/*
 * Reads one optional count strictly, so that a malformed number surfaces as an exception instead
 * of passing for an unknown count.
 */
#include "models/library/eligible_wire.h"

#include "models/library/pool_wire_exception.h"
#include "models/mix/mix_wire_error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

std::string valueText(const json::value &value)
{
    // A string is shown as it is, without the quotes and escapes that JSON encoding would add.
    if (const auto *text = value.if_string())
        return std::string(*text);
    return encodeJson(value);
}

} // namespace

std::optional<int> readEligibleCount(const json::object &eligible, std::string_view key)
{
    const auto *value = jsonMember(eligible, key);
    if (!value || value->is_null())
        return std::nullopt;
    // Any whole number counts, a whole real (3.0) included; one past the int range is clamped to it.
    if (const auto whole = jsonAsInt(*value))
        return static_cast<int>(
            std::clamp<std::int64_t>(*whole, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // Reached only when jsonAsInt gave nothing, so an unsigned value here is answered with the int
    // maximum.
    if (value->is_uint64())
        return std::numeric_limits<int>::max();
    // 3.5 rounds to 4, differs from itself and falls through to the throw.
    if (const auto *real = value->if_double(); real && std::isfinite(*real) && *real == std::round(*real))
        return truncateToInt(*real);
    throw PoolWireException("eligible." + std::string(key) + " is not an integer or null (got " + jsonTypeName(*value)
                            + ": " + valueText(*value) + ")");
}
