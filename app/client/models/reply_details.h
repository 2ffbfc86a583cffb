#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>

/// The technical lines of a refused reply: "code: " and `code` (when given), "status: " and the
/// reply's status, its message (else its error) and its detail, each trimmed, blanks left out, one
/// per line.
[[nodiscard]] QString replyDetailLines(const std::optional<QString> &code, const json::object &reply);

/// The code of a refusal: its "error", or its "code" when it has no "error"; none when that is not a text.
[[nodiscard]] std::optional<QString> refusalCodeOf(const json::object &reply);
