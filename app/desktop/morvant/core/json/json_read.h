#pragma once

#include "common/expected.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Parses one JSON text (any value at the top level); the error is the parser's text.
[[nodiscard]] Expected<boost::json::value, std::string> readJson(std::string_view text);

/// A number whose value is whole and fits in 64 bits (1 and 1.0 alike); booleans and strings are not.
[[nodiscard]] std::optional<std::int64_t> jsonIntegral(const boost::json::value &value);

/// A whole number of any size: its value where it fits in 64 bits, and its exact decimal form
/// always, so that a range error can name 2^63 or 1e300 as it is.
struct JsonWholeNumber
{
    std::optional<std::int64_t> value;
    std::string decimal;
};
/// A number whose value is whole, of any size; booleans, strings and fractions are not.
[[nodiscard]] std::optional<JsonWholeNumber> jsonWholeNumber(const boost::json::value &value);
