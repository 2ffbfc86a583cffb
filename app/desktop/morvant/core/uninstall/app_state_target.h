#pragma once

#include <string>

/// The desktop application's state in the user's home and whether it may be cleared.
struct AppStateTarget
{
    /// True when the data root is the default one for the home, `<home>/.local/share/Tavolune`,
    /// both paths cleaned before they are compared.
    [[nodiscard]] static bool isStandardInstall(const std::string &home, const std::string &dataRoot);
};
