#pragma once

#include <QString>

#include <optional>

/// How this device is used: it hosts the mix, joins one as a guest, controls another computer, or
/// waits for a computer (never offered by this build's chooser). Stored by name.
enum class ArrivalRole { Host, Join, Remote, Waiting };

/// "host", "join", "remote" or "waiting".
[[nodiscard]] QString arrivalRoleName(ArrivalRole role);
/// The role of exactly that name (case counts), or none.
[[nodiscard]] std::optional<ArrivalRole> arrivalRoleNamed(const QString &name);
