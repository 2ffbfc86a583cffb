#pragma once

#include <string>
#include <string_view>

/// The text in double quotes with a backslash before a quote or a backslash and control characters
/// written as escapes (\n, \r, \t, else \u{hex}), as error texts and log lines show values.
[[nodiscard]] std::string quotedText(std::string_view text);
