#pragma once

#include <QString>

#include <optional>

// The texts of install ids and the host id a log record falls back to. Pure rules: the log stamps
// its records with them before any identity is loaded.

inline const QString kInstallClassReal = QStringLiteral("real");
inline const QString kInstallClassSynthetic = QStringLiteral("synthetic");
inline const QString kInstallClassUnpersisted = QStringLiteral("unpersisted");

/// A random version-4 UUID in canonical lower-case text, from the system's secure random source.
[[nodiscard]] QString mintUuidV4Text();

/// "a" for "real", "b" for "synthetic"; any other class throws std::invalid_argument.
[[nodiscard]] QString installClassChar(const QString &installClass);
/// The class character followed by "0000000-0000-0000-0000-000000000000"; throws like installClassChar.
[[nodiscard]] QString installSentinelAccountId(const QString &installClass);
[[nodiscard]] QString mintTypedInstallId(const QString &installClass);
[[nodiscard]] QString mintUnpersistedInstallId();
[[nodiscard]] bool isCanonicalUuidText(const QString &text);
[[nodiscard]] bool isTypedInstallId(const QString &id);
[[nodiscard]] bool isSentinelInstallId(const QString &id);
[[nodiscard]] bool isMintableInstallId(const QString &id);
[[nodiscard]] std::optional<QString> installIdClass(const QString &id);

inline const QString kHostIdIndeterminate = QStringLiteral("host-id-indeterminate");
/// The host id when nothing better is known: this install's id when the engine is on this device,
/// the class's sentinel otherwise, and "host-id-indeterminate" for an unpersisted install.
[[nodiscard]] QString fallbackHostIdFor(const QString &installClass, const QString &installId, bool targetIsThisDevice);
