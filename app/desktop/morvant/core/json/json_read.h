#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Parses one JSON text (any value at the top level). On failure `error` gets the parser's text.
[[nodiscard]] std::optional<boost::json::value> readJson(std::string_view text, std::string *error = nullptr);

/// A number whose value is whole and fits in 64 bits (1 and 1.0 alike); booleans and strings are not.
[[nodiscard]] std::optional<std::int64_t> jsonIntegral(const boost::json::value &value);
