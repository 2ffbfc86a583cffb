#include "core/process/process_group.h"

#include "core/files/file_bytes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>

namespace {

bool deadState(char state)
{
    return state == 'Z' || state == 'X' || state == 'x';
}

/// Whether any thread of process `pid` still runs. The process's own stat shows Z as soon as its
/// main thread has exited, even while other threads go on (and keep its sockets open).
bool anyTaskLive(const std::string &pid)
{
    const std::string tasks = "/proc/" + pid + "/task";
    DIR *dir = ::opendir(tasks.c_str());
    if (!dir)
        return false; // reaped meanwhile
    bool live = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const auto text = readFileBytes(tasks + "/" + entry->d_name + "/stat");
        const auto fields = text ? ProcessGroup::parseStat(*text) : std::nullopt;
        if (fields && !deadState(fields->state)) {
            live = true;
            break;
        }
    }
    ::closedir(dir);
    return live;
}

} // namespace

namespace ProcessGroup {

std::optional<StatFields> parseStat(const std::string &statText)
{
    // "pid (comm) S ppid pgrp ...": comm may hold blanks and parentheses, so read after the last ')'.
    const std::size_t close = statText.rfind(')');
    if (close == std::string::npos || close + 2 >= statText.size())
        return std::nullopt;
    const char *p = statText.c_str() + close + 2;
    StatFields fields;
    fields.state = *p;
    char *end = nullptr;
    const long ppid = std::strtol(p + 1, &end, 10);
    if (end == p + 1)
        return std::nullopt;
    const char *q = end;
    const long pgrp = std::strtol(q, &end, 10);
    if (end == q || ppid < 0)
        return std::nullopt;
    fields.pgrp = static_cast<pid_t>(pgrp);
    return fields;
}

bool alive(pid_t pgid)
{
    // 0 is our own group and -1 would reach every process we may signal; group 1 is init's. None
    // of them is ever an engine's group, so a bad recorded id must not lead to a kill.
    if (pgid <= 1 || ::kill(-pgid, 0) != 0)
        return false;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return true; // no way to look closer: trust the signal
    bool live = false;
    while (const dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        if (*name < '0' || *name > '9')
            continue;
        const auto text = readFileBytes(std::string("/proc/") + name + "/stat");
        if (!text)
            continue; // ended meanwhile
        const auto fields = parseStat(*text);
        if (fields && fields->pgrp == pgid && (!deadState(fields->state) || anyTaskLive(name))) {
            live = true;
            break;
        }
    }
    ::closedir(proc);
    return live;
}

} // namespace ProcessGroup
