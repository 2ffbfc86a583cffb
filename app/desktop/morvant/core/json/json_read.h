#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

/// Parses one JSON text (any value at the top level). On failure `error` gets the parser's text.
[[nodiscard]] std::optional<boost::json::value> readJson(std::string_view text, std::string *error = nullptr);
