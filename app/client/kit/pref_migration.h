#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Preferences;

/// Moves the value of `key`'s legacy ("kelvaran_") twin under `key` when `key` holds none, then
/// removes the legacy key. Fails with std::invalid_argument for a key without a legacy twin (nothing
/// read), and with std::logic_error when the legacy value has a type that cannot be copied or the
/// store reports the copy as not written; the legacy key then stays.
QCoro::Task<> migrateLegacyPrefKey(Preferences &preferences, QString key);
/// The text under `key` after the migration; none when no text is stored.
[[nodiscard]] QCoro::Task<std::optional<QString>> migratedGetString(Preferences &preferences, QString key);
/// The flag under `key` after the migration; none when no flag is stored.
[[nodiscard]] QCoro::Task<std::optional<bool>> migratedGetBool(Preferences &preferences, QString key);
/// Migrates `key`, then removes it, so that neither key holds a value afterwards.
QCoro::Task<> removeWithLegacy(Preferences &preferences, QString key);
