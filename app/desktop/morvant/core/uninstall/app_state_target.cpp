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
                                                             const std::string &helperBundleId)
{
    using Result = Expected<AppStateTarget, AppStateError>;
    if (home.empty() || home.front() != '/' || home == "/")
        return Result::failure({AppStateError::Kind::BadHome, home});
    if (!validId(appBundleId))
        return Result::failure({AppStateError::Kind::BadBundleId, appBundleId});
    if (!validId(helperBundleId) || helperBundleId == appBundleId)
        return Result::failure({AppStateError::Kind::BadBundleId, helperBundleId});
    return AppStateTarget{QDir::cleanPath(QString::fromStdString(home)).toStdString(), appBundleId, helperBundleId};
}

bool AppStateTarget::isStandardInstall(const std::string &home, const std::string &dataRoot)
{
    const QString standard = QDir::cleanPath(QString::fromStdString(home) + QStringLiteral("/.local/share/Tavolune"));
    return QDir::cleanPath(QString::fromStdString(dataRoot)) == standard;
}

std::vector<std::string> AppStateTarget::plan() const
{
    return {home + "/.config/Tavolune/" + appBundleId + ".conf", home + "/.config/Tavolune/" + helperBundleId + ".conf",
            home + "/.cache/" + appBundleId, home + "/.cache/" + helperBundleId};
}

std::string AppStateTarget::container() const
{
    return home + "/.local/share/" + appBundleId;
}

AppStateReport AppStateTarget::clear() const
{
    AppStateReport report;
    const auto relative = [this](const std::string &path) {
        const std::string prefix = home + "/";
        return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    };
    const auto remove = [&](const std::string &path) {
        struct stat info
        {};
        if (!present(path, info))
            return;
        const std::string error = removeEntry(path);
        if (error.empty())
            report.removed.push_back(relative(path));
        else
            report.failed.push_back({relative(path), error});
    };
    for (const std::string &path : plan())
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
    if (userFiles.empty()) {
        remove(k);
        return report;
    }
    for (const auto &file : userFiles)
        report.kept.push_back(relative(file));
    const QStringList entries = QDir(QString::fromStdString(k))
                                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                               QDir::Name);
    for (const QString &name : entries) {
        if (name != QStringLiteral("Documents"))
            remove(k + "/" + name.toStdString());
    }
    return report;
}
