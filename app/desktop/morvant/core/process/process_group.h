#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace ProcessGroup {

/// Whether group `pgid` still has a live member. A group whose remaining members are all zombies
/// counts as gone: inside a container nobody may ever reap them, and signal 0 still reaches them.
/// A member shown as a zombie whose other threads still run is alive.
[[nodiscard]] bool alive(pid_t pgid);

/// State letter (field 3 of /proc/<pid>/stat) and process group (field 5) of one process.
struct StatFields
{
    char state = '?';
    pid_t pgrp = 0;
};
/// Reads the two fields from the text of a /proc/<pid>/stat file; none when it is malformed.
[[nodiscard]] std::optional<StatFields> parseStat(const std::string &statText);

} // namespace ProcessGroup
