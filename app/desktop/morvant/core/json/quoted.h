#pragma once

#include <string>
#include <string_view>

// Texts as log lines and error texts show them. Not JSON: a control character is written as
// \u{hex} with the code point's own digits.

/// The text in double quotes with a backslash before a quote or a backslash and control characters
/// written as escapes (\n, \r, \t, else \u{hex}), as error texts and log lines show values.
[[nodiscard]] std::string quotedText(std::string_view text);

/// `text` with control characters (C1 ones too) and the backslash written as escapes, so that a
/// request path cannot forge or break lines of the log.
[[nodiscard]] std::string escapeForLog(std::string_view text);

/// A piece of a request (its path, its method) as the log shows it: escaped as `escapeForLog` does
/// and, past its first 200 bytes (cut before a character that would be split), followed by "…" and
/// its whole length in bytes.
[[nodiscard]] std::string clippedForLog(std::string_view text);
