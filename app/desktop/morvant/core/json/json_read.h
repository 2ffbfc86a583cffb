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
