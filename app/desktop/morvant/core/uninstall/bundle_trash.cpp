/*
 * Moves a bundle out of the way, either into a chosen folder or into the desktop's trash. moveInto
 * creates the folder, lets freeTarget pick an unused name and renames the bundle there;
 * moveToTrash leaves the naming to Qt.
 */
#include "core/uninstall/bundle_trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// lstat does not follow links, so a dangling link still counts as a taken name.
bool exists(const std::string &path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string BundleTrash::freeTarget(const std::string &folder, const std::string &bundle)
{
    std::string name = bundle;
    // With a trailing slash the text after the last "/" would be empty.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    name = name.substr(name.rfind('/') + 1);
    const std::string first = folder + "/" + name;
    if (!exists(first))
        return first;
    // "App.tar.gz" splits into "App.tar" and ".gz", giving "App.tar 2.gz"; a leading dot starts no
    // extension, so ".app" becomes ".app 2".
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int i = 2;; ++i) {
        const std::string candidate = folder + "/" + stem + " " + std::to_string(i) + extension;
        if (!exists(candidate))
            return candidate;
    }
}

Expected<std::string, std::string> BundleTrash::moveInto(const std::string &folder, const std::string &bundle)
{
    using Result = Expected<std::string, std::string>;
    if (!QDir().mkpath(QString::fromStdString(folder)))
        return Result::failure("could not create " + folder);
    const std::string target = freeTarget(folder, bundle);
    // rename does not copy, so a folder on another file system yields a failure.
    if (::rename(bundle.c_str(), target.c_str()) != 0)
        return Result::failure(std::strerror(errno));
    return target;
}

Expected<std::string, std::string> BundleTrash::moveToTrash(const std::string &bundle)
{
    using Result = Expected<std::string, std::string>;
    QString path = QString::fromStdString(bundle);
    QFile file(path);
    if (!file.moveToTrash())
        return Result::failure(file.errorString().toStdString());
    const std::string inTrash = file.fileName().toStdString();
    return inTrash.empty() || inTrash == bundle ? std::string("?") : inTrash;
}
