#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Preferences;

inline const QString kServerAddressKey = QStringLiteral("tavolune_server_address");
inline const QString kDefaultServerAddress = QStringLiteral("localhost:6789");
inline const QString kFirstRunCompleteKey = QStringLiteral("tavolune_first_run_complete");
/// Names an engine address (host:port) that replaces the saved one for one run; never written.
inline const char kEngineAddressVariable[] = "TAVOLUNE_ENGINE_ADDRESS";

/// The engine address the root gate dials first: the saved text, or "localhost:6789" when none is
/// saved. Fails when the preference store cannot be read.
[[nodiscard]] QCoro::Task<QString> loadSettings(Preferences &preferences);
/// Stores the text unchanged as the address dialled next. Fails with "the preferences store refused
/// the write" when the store could not keep it.
QCoro::Task<> saveServerAddress(Preferences &preferences, QString address);
/// Whether the first-run wizard was finished once on this device; absent reads as no.
[[nodiscard]] QCoro::Task<bool> hasCompletedFirstRun(Preferences &preferences);
/// Records that the first-run wizard was finished. Fails with "the preferences store refused the
/// write" when the store could not keep it.
QCoro::Task<> markFirstRunComplete(Preferences &preferences);

/// The run's engine address from the environment, trimmed; none when unset or blank.
[[nodiscard]] std::optional<QString> engineAddressOverride();
