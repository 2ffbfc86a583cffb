#pragma once

#include <QString>

#include <memory>

class EngineStandin;

namespace standin {

class StandinStateStore;

/// Makes `engine` keep what a real engine keeps between its runs in `store`: the settings and the
/// installed packs are restored from it now and saved whenever they change. A state file that could
/// not be read is reported as the mix status' restore notice, so the client tells the user. Call it
/// once the engine's own answers are installed and before the account's.
void keepBetweenRuns(EngineStandin &engine, std::shared_ptr<StandinStateStore> store);

/// The folder `name` (e.g. "Setlists") where the engine leaves files for the user: in its data
/// folder, which outlives it, or without one in a temporary folder that goes with the engine; made
/// when missing. Answers the absolute path.
[[nodiscard]] QString exportFolder(const EngineStandin &engine, const QString &name);

/// A path in `folder` for a new file named after `stem` and the time now, never an existing one.
[[nodiscard]] QString freshExportPath(const QString &folder, const QString &stem, const QString &suffix);

} // namespace standin
