#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Preferences;

inline const QString kLaunchChannel = QStringLiteral("com.tavolune.app/launch");

// The launch extras the host program may hand the client. Nothing serves the launch channel on this
// platform, so each reader answers none there; an error answer or a missing handler is none too.

/// A host to dial, trimmed; none when empty.
[[nodiscard]] QCoro::Task<std::optional<QString>> readLaunchHost();
/// A join secret, trimmed; none when empty.
[[nodiscard]] QCoro::Task<std::optional<QString>> readLaunchJoinSecret();
/// The tips switch; none unless the answer is a boolean.
[[nodiscard]] QCoro::Task<std::optional<bool>> readLaunchTipsEnabled();
/// Saves a launch host as the server address and answers it; none without one.
[[nodiscard]] QCoro::Task<std::optional<QString>> applyLaunchHostIfPresent(Preferences &preferences);
