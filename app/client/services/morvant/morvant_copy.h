#pragma once

#include "models/morvant_status.h"

#include <QString>

#include <optional>

class MorvantMonitor;

/// The support text about the supervisor that every supervisor screen puts into its details.
[[nodiscard]] QString helperDiagnostics(const MorvantMonitor &monitor,
                                        const std::optional<MorvantException> &commandError = std::nullopt);
/// The user sentence for a failed supervisor command.
[[nodiscard]] QString helperCommandFailureText(MorvantErrorKind kind);
