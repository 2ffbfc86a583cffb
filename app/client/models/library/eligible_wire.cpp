#include "models/library/eligible_wire.h"

#include "models/library/pool_wire_exception.h"

#include <cmath>
#include <limits>

namespace {

std::string valueText(const json::value &value)
{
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
    if (const auto whole = jsonAsInt(*value)) {
        if (*whole >= std::numeric_limits<int>::min() && *whole <= std::numeric_limits<int>::max())
            return static_cast<int>(*whole);
    } else if (const auto *real = value->if_double()) {
        // A whole real (3.0) is accepted; the range check keeps the conversion defined.
        if (std::isfinite(*real) && *real == std::round(*real) && *real >= std::numeric_limits<int>::min()
            && *real <= std::numeric_limits<int>::max())
            return static_cast<int>(*real);
    }
    throw PoolWireException("eligible." + std::string(key) + " is not an integer or null (got "
                            + jsonTypeName(*value) + ": " + valueText(*value) + ")");
}
