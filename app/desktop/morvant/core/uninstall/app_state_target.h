#pragma once

#include "common/expected.h"

#include <string>
#include <vector>

struct AppStateError
{
    enum class Kind { BadBundleId, BadHome };
    Kind kind = Kind::BadHome;
    std::string value;
    [[nodiscard]] std::string text() const;
    bool operator==(const AppStateError &) const = default;
};

/// What clearing removed, kept (the user's files) and failed to remove; paths relative to the home.
struct AppStateReport
{
    struct Failure
    {
        std::string path;
        std::string reason;
        bool operator==(const Failure &) const = default;
    };
    std::vector<std::string> removed;
    std::vector<std::string> kept;
    std::vector<Failure> failed;
    bool operator==(const AppStateReport &) const = default;
};

/// The desktop application's state in the user's home: its settings files, caches, its own entries
/// in its data folder (the container) and the container itself, which stays when it holds any file
/// of the user's.
struct AppStateTarget
{
    std::string home;
    std::string appBundleId;
    std::string helperBundleId;
    /// Where the client's data folder lies: XDG_DATA_HOME when that is set, else <home>/.local/share.
    std::string dataHome;
    /// Where the settings files lie: XDG_CONFIG_HOME when that is set, else <home>/.config.
    std::string configHome;

    /// Checks the home (absolute, not "/") and both identifiers (letters, digits, "." and "-",
    /// not starting with "." or "-", different from each other), in that order. `xdgDataHome` and
    /// `xdgConfigHome` are the environment's XDG_DATA_HOME and XDG_CONFIG_HOME; empty or relative,
    /// the default under the home counts.
    [[nodiscard]] static Expected<AppStateTarget, AppStateError> make(const std::string &home,
                                                                      const std::string &appBundleId,
                                                                      const std::string &helperBundleId,
                                                                      const std::string &xdgDataHome = {},
                                                                      const std::string &xdgConfigHome = {});
    /// True when the data root is the default one for the home, `<home>/.local/share/Tavolune`,
    /// both paths cleaned before they are compared.
    [[nodiscard]] static bool isStandardInstall(const std::string &home, const std::string &dataRoot);

    /// What is removed in any case, in this order.
    [[nodiscard]] std::vector<std::string> plan() const;
    [[nodiscard]] std::string container() const;
    /// Removes the plan, then the container unless it holds user files (those are listed as kept).
    [[nodiscard]] AppStateReport clear() const;
    /// A path as the report gives it: under the home without the home's path and "/", else whole.
    [[nodiscard]] std::string reportPath(const std::string &path) const;
    /// A path of the report as a person reads it: "~/" and the path under the home, or the
    /// absolute path of what lies elsewhere.
    [[nodiscard]] static std::string shown(const std::string &path);
};
