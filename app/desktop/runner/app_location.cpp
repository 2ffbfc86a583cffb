/*
 * Sorts the running bundle's path into one of four places and builds the alert that asks the user
 * to move it. The executable's own path gives the bundle folder and the user database gives the
 * home. Both then go through a plain text comparison, so classifying works for paths that do not
 * exist. The place found picks the alert's text and buttons.
 */
#include "app_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

// Expands only a bare "~" or a leading "~/"; "~name/x" stays as it is. mid(1) keeps the slash, so
// "~/Apps" becomes the home path followed by "/Apps".
QString standardised(QString path)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    QString clean = QDir::cleanPath(path);
    // The size test keeps the root "/" from being cut to an empty path.
    if (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

} // namespace

QString appLocationName(AppLocation location)
{
    switch (location) {
    case AppLocation::Applications:
        return QStringLiteral("applications");
    case AppLocation::DiskImage:
        return QStringLiteral("diskImage");
    case AppLocation::Translocated:
        return QStringLiteral("translocated");
    case AppLocation::Other:
        break;
    }
    return QStringLiteral("other");
}

AppLocation classifyAppLocation(const QString &bundlePath, const QString &homeDirectory)
{
    const QString path = standardised(bundlePath);
    // The closing slash in each prefix makes whole folder names match: "/Applications/X.app"
    // counts, "/ApplicationsOld/X.app" does not.
    if (path.startsWith(QLatin1String("/Volumes/")))
        return AppLocation::DiskImage;
    if (path.contains(QLatin1String("/AppTranslocation/")))
        return AppLocation::Translocated;
    QString home = homeDirectory;
    // Without this cut, a home of "/home/u/" would give "/home/u//Applications/", which no cleaned
    // path begins with.
    if (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (path.startsWith(QLatin1String("/Applications/")) || path.startsWith(home + QLatin1String("/Applications/")))
        return AppLocation::Applications;
    return AppLocation::Other;
}

QString runningBundlePath()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = QFileInfo(exe.isEmpty() ? QCoreApplication::applicationFilePath() : exe).absolutePath();
    const QString suffix = QStringLiteral("/Contents/MacOS");
    // "/opt/T.app/Contents/MacOS" becomes "/opt/T.app".
    if (folder.endsWith(suffix))
        return folder.left(folder.size() - suffix.size());
    return folder;
}

QString realHomeDirectory()
{
    // The lookup goes by user id, so a changed HOME variable does not affect it; the fallback does
    // follow HOME.
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
        const QString home = QString::fromLocal8Bit(entry->pw_dir);
        if (QFileInfo(home).isDir())
            return home;
    }
    return QDir::homePath();
}

AppLocation currentAppLocation()
{
    return classifyAppLocation(runningBundlePath(), realHomeDirectory());
}

std::optional<MoveAlertModel> MoveAlertModel::make(AppLocation location)
{
    const QString title = QStringLiteral("Move Tavolune to Applications");
    switch (location) {
    case AppLocation::Applications:
        return std::nullopt;
    case AppLocation::DiskImage:
        // Button order matters: MorvantBridge::runLaunchTasks takes index 0 on a disk image as the
        // wish to see the bundle's folder.
        return MoveAlertModel{
            title,
            QStringLiteral("Tavolune needs to run from your Applications folder to finish setting up. "
                           "Drag it there from the disk image, then open it again."),
            {QStringLiteral("Show Disk Image"), QStringLiteral("Quit")}};
    case AppLocation::Translocated:
    case AppLocation::Other:
        break;
    }
    return MoveAlertModel{title,
                          QStringLiteral("Tavolune needs to run from your Applications folder to finish setting up. "
                                         "Move it there, then open it again."),
                          {QStringLiteral("Quit")}};
}
