#pragma once

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>

/// Compact JSON with the keys of every object (nested ones included) in ascending order and the
/// forward slash written as "\/". Absent when the value holds a number JSON cannot carry (NaN,
/// infinity).
[[nodiscard]] std::optional<std::string> encodeSortedJson(const boost::json::value &value);
