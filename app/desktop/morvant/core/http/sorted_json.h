#pragma once

#include "common/json_writer.h"

#include <optional>
#include <string>

/// The supervisor's replies: keys of every object in ascending order, "/" as "\/", a whole real as
/// an integer, and no text at all for a number JSON cannot carry (NaN, infinity).
inline constexpr JsonWriteOptions kSortedJson{
    .sortKeys = true, .escapeSlash = true, .wholeRealAsInteger = true, .refuseNonFinite = true};

[[nodiscard]] inline std::optional<std::string> encodeSortedJson(const boost::json::value &value)
{
    return writeJson(value, kSortedJson);
}
