#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/// Where the application bundle runs.
enum class AppLocation { Applications, DiskImage, Translocated, Other };

/// "applications", "diskImage", "translocated" or "other", as the launch log names it.
[[nodiscard]] QString appLocationName(AppLocation location);

/// The rule behind `currentAppLocation`: a bundle under /Volumes/ is on a disk image, one with an
/// "/AppTranslocation/" folder translocated, one under /Applications/ or the home's Applications/
/// in place; anything else is elsewhere. The bundle path is cleaned first ("~", ".", "..", a trailing
/// slash).
[[nodiscard]] AppLocation classifyAppLocation(const QString &bundlePath, const QString &homeDirectory);

/// The bundle folder of this executable: the folder above Contents/MacOS, or the executable's own
/// folder when it does not lie in a bundle.
[[nodiscard]] QString runningBundlePath();
/// The user's real home: the user database's entry, else the process's home.
[[nodiscard]] QString realHomeDirectory();
[[nodiscard]] AppLocation currentAppLocation();

/// The alert that asks the user to move the application; none for a bundle in place.
struct MoveAlertModel
{
    QString title;
    QString informativeText;
    QStringList buttons;

    [[nodiscard]] static std::optional<MoveAlertModel> make(AppLocation location);
};
