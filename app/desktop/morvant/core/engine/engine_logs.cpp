/*
 * Moves an engine log aside so that a new one can start at the same path, reporting the first step
 * that fails as text.
 */
#include "core/engine/engine_logs.h"

#include "core/files/file_bytes.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

std::optional<std::string> EngineLogs::rotate(const std::string &path)
{
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    if (!QDir().mkpath(folder))
        return "cannot create " + folder.toStdString();
    // With no current log there is nothing to move, so an existing ".previous" stays and the call
    // succeeds.
    if (!pathExists(path))
        return std::nullopt;
    const std::string previous = path + ".previous";
    if (pathExists(previous) && ::unlink(previous.c_str()) != 0)
        return std::strerror(errno);
    if (::rename(path.c_str(), previous.c_str()) != 0)
        return std::strerror(errno);
    return std::nullopt;
}
