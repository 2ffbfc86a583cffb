/*
 * Decides at start-up whether a process group recorded by an earlier run is still the engine, and
 * stops it only then. stopIfOrphaned loads the launch spec, isOurEngine compares its argv with
 * what /proc shows for the group's leader, and only a full match reaches the caller's sweep. A
 * /proc entry that can't be read counts as no match, so in doubt the process is left running.
 */
#include "core/engine/orphan_engine.h"

#include "core/driver/driver_event.h"
#include "core/engine/launch_spec.h"
#include "core/files/file_bytes.h"
#include "core/files/helper_log.h"
#include "core/process/process_group.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace OrphanEngine {

std::optional<std::string> procPidPath(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    char buf[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return std::nullopt;
    std::string path = decodeUtf8Lossy(std::string_view(buf, static_cast<std::size_t>(n)));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

std::optional<std::vector<std::string>> commandLine(pid_t pid)
{
    const auto bytes = readFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
    if (!bytes || bytes->empty())
        return std::nullopt;
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < bytes->size()) {
        // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments count,
        // and the last NUL adds none.
        const std::size_t end = bytes->find('\0', start);
        args.push_back(bytes->substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return args;
}

std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

bool isOurEngine(pid_t pgid, const std::vector<std::string> &argv)
{
    // To kill(), a negated 1 means every process and 0 the caller's own group, so neither may pass
    // for an engine.
    if (pgid <= 1 || argv.empty())
        return false;
    const auto exe = procPidPath(pgid);
    if (!exe || resolved(*exe) != resolved(argv.front()))
        return false;
    const auto stat = readFileBytes("/proc/" + std::to_string(pgid) + "/stat");
    const auto fields = stat ? ProcessGroup::parseStat(*stat) : std::nullopt;
    // A process can hold this pid yet belong to another group; only a leader has both numbers
    // equal.
    if (!fields || fields->pgrp != pgid)
        return false;
    const auto cmdline = commandLine(pgid);
    if (!cmdline || cmdline->size() != argv.size())
        return false;
    // The sizes must match first, since std::equal reads as many entries from cmdline as argv has.
    // argv[0] is skipped because its resolved path was compared above.
    return std::equal(argv.begin() + 1, argv.end(), cmdline->begin() + 1);
}

void stopIfOrphaned(std::int32_t pgid, const std::string &dataRoot, HelperLog &log,
                    const std::function<void(pid_t, double)> &sweep)
{
    const std::string g = std::to_string(pgid);
    const auto spec = LaunchSpec::load(appendPath(dataRoot, "engine-launch.json"));
    if (!spec) {
        log.info("morvant.json names pgid " + g + " but there is no launch spec; left alone");
        return;
    }
    if (!isOurEngine(pgid, spec->argv)) {
        log.info("pgid " + g + " from morvant.json is not our engine; left alone");
        return;
    }
    log.info("stopping the orphaned engine group " + g + " left by an earlier helper");
    sweep(pgid, 20);
    log.info("orphaned engine group " + g + (ProcessGroup::alive(pgid) ? " still alive" : " stopped"));
}

} // namespace OrphanEngine
