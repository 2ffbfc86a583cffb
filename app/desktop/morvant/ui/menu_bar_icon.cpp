/*
 * Loads the status item's icons from PNG files and says exactly what went wrong if one is unfit.
 * load calls image for the running and then the stopped icon and stops at the first error, so a
 * caller gets no half-filled pair.
 */
#include "ui/menu_bar_icon.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>

std::string MenuBarIconError::text() const
{
    switch (kind) {
    case Kind::Missing:
        return "menu bar icon missing: " + path;
    case Kind::Unreadable:
        return "menu bar icon unreadable: " + path;
    case Kind::WrongSize:
        break;
    }
    // Only WrongSize gets here, the one kind whose width and height are filled in.
    return "menu bar icon " + path + " is " + std::to_string(width) + "x" + std::to_string(height) + " px";
}

Expected<QIcon, MenuBarIconError> MenuBarIcon::image(const std::string &base, const std::string &folder)
{
    using Result = Expected<QIcon, MenuBarIconError>;
    QIcon icon;
    // Both scales are required: a missing "@2x" file fails the icon even when the plain one is
    // good.
    for (const int scale : {1, 2}) {
        const std::string path = folder + "/" + base + (scale == 1 ? ".png" : "@2x.png");
        const QString file = QString::fromStdString(path);
        if (!QFileInfo(file).isFile())
            return Result::failure({MenuBarIconError::Kind::Missing, path, 0, 0});
        QImageReader reader(file);
        const QImage image = reader.read();
        if (image.isNull())
            return Result::failure({MenuBarIconError::Kind::Unreadable, path, 0, 0});
        // The size must match exactly, 18x18 at scale 1 and 36x36 at scale 2.
        if (image.width() != 18 * scale || image.height() != 18 * scale)
            return Result::failure({MenuBarIconError::Kind::WrongSize, path, image.width(), image.height()});
        icon.addPixmap(QPixmap::fromImage(image));
    }
    // Marks the icon as a mask, so that the platform may recolour its shape to suit the bar.
    icon.setIsMask(true);
    return icon;
}

Expected<MenuBarIcon, MenuBarIconError> MenuBarIcon::load(const std::string &resources)
{
    using Result = Expected<MenuBarIcon, MenuBarIconError>;
    auto running = image("MenuBarIconTemplate", resources);
    if (!running)
        return Result::failure(running.error());
    auto stopped = image("MenuBarIconStoppedTemplate", resources);
    if (!stopped)
        return Result::failure(stopped.error());
    return MenuBarIcon{std::move(running).value(), std::move(stopped).value()};
}
