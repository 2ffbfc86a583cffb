#include "core/uninstall/app_state_target.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool validId(const std::string &id)
{
    static const std::regex pattern("^[A-Za-z0-9][A-Za-z0-9.-]*$");
    return std::regex_match(id, pattern);
}

bool present(const std::string &path, struct stat &info)
{
    return ::lstat(path.c_str(), &info) == 0;
}

/// Removes a file, a link (itself, never what it points to) or a folder with its contents.
std::string removeEntry(const std::string &path)
{
    struct stat info
    {};
    if (!present(path, info))
        return {};
    if (S_ISDIR(info.st_mode)) {
        // Qt removes links met inside as links; it does not walk into them.
        if (!QDir(QString::fromStdString(path)).removeRecursively())
            return "could not remove the folder";
        return {};
    }
    if (::unlink(path.c_str()) != 0)
        return std::strerror(errno);
    return {};
}

} // namespace

std::string AppStateError::text() const
{
    return (kind == Kind::BadHome ? "bad home: " : "bad bundle identifier: ") + value;
}

Expected<AppStateTarget, AppStateError> AppStateTarget::make(const std::string &home, const std::string &appBundleId,
                                                             const std::string &helperBundleId,
                                                             const std::string &xdgDataHome,
                                                             const std::string &xdgConfigHome)
{
    using Result = Expected<AppStateTarget, AppStateError>;
    if (home.empty() || home.front() != '/' || home == "/")
        return Result::failure({AppStateError::Kind::BadHome, home});
    if (!validId(appBundleId))
        return Result::failure({AppStateError::Kind::BadBundleId, appBundleId});
    if (!validId(helperBundleId) || helperBundleId == appBundleId)
        return Result::failure({AppStateError::Kind::BadBundleId, helperBundleId});
    const std::string cleanHome = QDir::cleanPath(QString::fromStdString(home)).toStdString();
    // A relative value is ignored, as the base folder rules say; the client's settings library would
    // take it from its working folder, which is not known here.
    const auto baseFolder = [&cleanHome](const std::string &given, const char *fallback) {
        return !given.empty() && given.front() == '/' ? QDir::cleanPath(QString::fromStdString(given)).toStdString()
                                                      : cleanHome + fallback;
    };
    return AppStateTarget{cleanHome, appBundleId, helperBundleId, baseFolder(xdgDataHome, "/.local/share"),
                          baseFolder(xdgConfigHome, "/.config")};
}

bool AppStateTarget::isStandardInstall(const std::string &home, const std::string &dataRoot)
{
    const QString standard = QDir::cleanPath(QString::fromStdString(home) + QStringLiteral("/.local/share/Tavolune"));
    return QDir::cleanPath(QString::fromStdString(dataRoot)) == standard;
}

// The platform's list of the desktop application's state, row by row, and what each is here:
//  1 its preferences              <config home>/Tavolune/<app id>.conf (the client's preferences and
//                                 the desktop host's window frame, where the settings library puts
//                                 them: XDG_CONFIG_HOME, else .config)
//  2 the supervisor's preferences <config home>/Tavolune/<helper id>.conf, by the same rule
//  3 the container's preferences  none: the client's preferences are row 1
//  4 its caches                   .cache/<app id>
//  5 the supervisor's caches      .cache/<helper id> (the supervisor's default cache root, which
//                                 stays under the home whatever XDG_CACHE_HOME says)
//  6-10 HTTP storage, cookies, saved window state, web data, scripts: none, nothing writes them
//  11 its application support     none besides the container, which is that folder here
//  12 the container's application support: the client's own entries in the container, app_log,
//                                 engine_event_log and DemoCollections; removed even when the
//                                 container stays
//  13-18 the container's caches, storage, logs, saved state, web data and tmp: none
// The container is <data home>/<app id>, the client's application support folder. Every other
// entry in it is the user's (in Documents, every regular file), and keeps the container.
std::vector<std::string> AppStateTarget::plan() const
{
    const std::string k = container();
    return {configHome + "/Tavolune/" + appBundleId + ".conf",
            configHome + "/Tavolune/" + helperBundleId + ".conf",
            home + "/.cache/" + appBundleId,
            home + "/.cache/" + helperBundleId,
            k + "/app_log",
            k + "/engine_event_log",
            k + "/DemoCollections"};
}

std::string AppStateTarget::reportPath(const std::string &path) const
{
    const std::string prefix = home + "/";
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

std::string AppStateTarget::shown(const std::string &path)
{
    return path.starts_with('/') ? path : "~/" + path;
}

std::string AppStateTarget::container() const
{
    return dataHome + "/" + appBundleId;
}

AppStateReport AppStateTarget::clear() const
{
    AppStateReport report;
    const auto remove = [&](const std::string &path) {
        struct stat info
        {};
        if (!present(path, info))
            return;
        const std::string error = removeEntry(path);
        if (error.empty())
            report.removed.push_back(reportPath(path));
        else
            report.failed.push_back({reportPath(path), error});
    };
    const std::vector<std::string> planned = plan();
    for (const std::string &path : planned)
        remove(path);

    const std::string k = container();
    struct stat info
    {};
    if (!present(k, info))
        return report;
    std::vector<std::string> userFiles;
    const QString documents = QString::fromStdString(k + "/Documents");
    if (QFileInfo(documents).isDir() && !QFileInfo(documents).isSymLink()) {
        QDirIterator walk(documents, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QFileInfo entry(walk.next());
            if (entry.isFile() && !entry.isSymLink())
                userFiles.push_back(entry.filePath().toStdString());
        }
    }
    std::stable_sort(userFiles.begin(), userFiles.end());
    const QStringList entries = QDir(QString::fromStdString(k))
                                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                               QDir::Name);
    for (const QString &name : entries) {
        const std::string path = k + "/" + name.toStdString();
        // The client's own entries are in the plan; one that could not be removed is no user file.
        if (name == QStringLiteral("Documents") || QFileInfo(QString::fromStdString(path)).isSymLink()
            || std::find(planned.begin(), planned.end(), path) != planned.end())
            continue;
        userFiles.push_back(path);
    }
    if (userFiles.empty()) {
        remove(k);
        return report;
    }
    for (const auto &file : userFiles)
        report.kept.push_back(reportPath(file));
    return report;
}
