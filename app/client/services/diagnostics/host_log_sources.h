#pragma once

#include "services/diagnostics/diagnostic_bundle_service.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

using EnvironmentMap = QHash<QString, QString>;

inline constexpr std::int64_t kHostLogBudgetBytes = 10'485'760;
inline constexpr std::int64_t kHostSessionBudgetBytes = 4'194'304;
inline constexpr std::int64_t kInstallerBudgetBytes = 8'388'608;

/// The process environment as a map.
[[nodiscard]] EnvironmentMap processEnvironment();

/// The user's real home: `HOME`, or the part before "/Library/Containers/<id>/Data" when `HOME` is an
/// application's sandbox container; none when `HOME` is absent or empty.
[[nodiscard]] std::optional<QString> macUserHome(const EnvironmentMap &environment);
/// The host session folders to try, in order.
[[nodiscard]] QStringList hostSessionDirCandidates(const EnvironmentMap &environment);

/// What the engine host and its installer left on this computer, as bundle sources within their
/// budgets, newest files first: the host log folder, the installer's marker files, the host session
/// logs. Fails with std::runtime_error only when the length of a file it chooses from cannot be read.
[[nodiscard]] std::vector<LogSource> resolveHostLogSources(const EnvironmentMap &environment,
                                                           std::int64_t maxTotalBytes = kHostLogBudgetBytes);

struct SizedFile
{
    QString path;
    std::int64_t size = 0;
};
/// The newest file always (cut to the budget when larger), older ones while the budget lasts, then
/// files of at most 256 KiB up to a quarter of the budget.
[[nodiscard]] std::vector<LogSource> selectWithinBudget(const std::vector<SizedFile> &newestFirst, std::int64_t budget,
                                                        const QString &label);
