#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class HelperLog;

namespace OrphanEngine {

/// The executable of a process (from /proc/<pid>/exe, without the " (deleted)" mark of a replaced
/// file), or none.
[[nodiscard]] std::optional<std::string> procPidPath(pid_t pid);

/// The argument vector a process was started with (/proc/<pid>/cmdline), or none.
[[nodiscard]] std::optional<std::vector<std::string>> commandLine(pid_t pid);

/// `path` resolved through the file system, or unchanged when it cannot be resolved.
[[nodiscard]] std::string resolved(const std::string &path);

/// Whether group `pgid` is led by the engine `argv` describes: the leader leads its own group,
/// runs the same executable as argv[0] (both resolved), and was started with the same arguments,
/// so another program under the same interpreter or launcher does not pass for the engine.
[[nodiscard]] bool isOurEngine(pid_t pgid, const std::vector<std::string> &argv);

/// The start-up check: stops the engine group named by morvant.json when it is ours. Blocking
/// (up to the sweep's grace); `sweep` stops a group with a grace in seconds.
void stopIfOrphaned(std::int32_t pgid, const std::string &dataRoot, HelperLog &log,
                    const std::function<void(pid_t, double)> &sweep);

} // namespace OrphanEngine
