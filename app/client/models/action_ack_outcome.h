#pragma once

#include <QString>

#include <functional>
#include <optional>

/// How one tracked gesture ended; reported at most once.
enum class ActionAckOutcome {
    Applied,    ///< the engine answered with a status other than "error", "superseded" or a busy one
    Refused,    ///< the engine answered "error"
    Superseded, ///< a newer gesture of its replay group, the engine, or a change of host replaced it
    Lost,       ///< given up: busy too long, no answer, or the replay failed
};

/// "applied", "refused", "superseded" or "lost".
[[nodiscard]] QString toWire(ActionAckOutcome outcome);

/// Told once how a gesture ended, with the reply's `code` when it had one.
using ActionAckCallback = std::function<void(ActionAckOutcome outcome, const std::optional<QString> &code)>;
