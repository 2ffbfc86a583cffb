#pragma once

#include "kit/json.h"

#include <string_view>

/// Parses one JSON text held in one piece, into exactly the values `parseJson` gives (member order,
/// number kinds, reals to the last bit, the last of repeated keys) and failing on exactly the texts it
/// fails on, but in one pass built for large texts: plain runs of a text are found sixteen bytes at a
/// time, and short decimals are read without a second reading. The link reads its large replies with it.
[[nodiscard]] Expected<json::value, std::string> parseJsonFast(std::string_view text, json::storage_ptr storage = {});
