#pragma once

#include "common/expected.h"

#include <QIcon>

#include <string>

/// Why one icon of the menu-bar item did not load.
struct MenuBarIconError
{
    enum class Kind { Missing, Unreadable, WrongSize };
    Kind kind = Kind::Missing;
    std::string path;
    int width = 0;
    int height = 0;
    [[nodiscard]] std::string text() const;
};

/// The two template icons of the status item, both loaded or none.
struct MenuBarIcon
{
    QIcon running;
    QIcon stopped;

    /// "<base>.png" (18x18 px) and "<base>@2x.png" (36x36 px) from `folder`, as one mask icon.
    [[nodiscard]] static Expected<QIcon, MenuBarIconError> image(const std::string &base, const std::string &folder);
    /// Both icons from the bundle's resources folder.
    [[nodiscard]] static Expected<MenuBarIcon, MenuBarIconError> load(const std::string &resources);
};
