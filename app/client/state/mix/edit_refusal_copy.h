#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>

/// What the user is told when the engine refused an edit of the mix, with technical lines for a
/// details view (possibly empty).
struct EditRefusal
{
    QString message;
    QString details;

    [[nodiscard]] bool hasDetails() const { return !details.trimmed().isEmpty(); }
    bool operator==(const EditRefusal &) const = default;
};

/// `code`, else `error`, else `reason`, each read as text.
[[nodiscard]] std::optional<QString> editReplyCode(const json::object &reply);
/// "code: …", "status: …", the message (or error) and the detail, one per line, blanks left out.
[[nodiscard]] QString editReplyDetails(const json::object &reply);

/// The sentence for a refused edit, or `fallback` (the caller's own "it failed") with the details.
/// Logs the refusal under "edit".
[[nodiscard]] EditRefusal editRefusal(const json::object &reply, const QString &fallback);
/// The message of a refused alternatives read.
[[nodiscard]] QString editRefusalMessage(const json::object &reply);

/// The confirmation of a completed "undo_last_edit", or the refusal's message.
[[nodiscard]] QString undoLastEditMessage(const json::object &reply);
[[nodiscard]] EditRefusal undoLastEditRefusal(const json::object &reply);
