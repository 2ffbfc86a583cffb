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

/// The desktop application's state in the user's home: its settings files, caches and its data
/// folder (the container, K), whose user files under Documents are never deleted.
struct AppStateTarget
{
    std::string home;
    std::string appBundleId;
    std::string helperBundleId;

    /// Checks the home (absolute, not "/") and both identifiers (letters, digits, "." and "-",
    /// not starting with "." or "-", different from each other), in that order.
    [[nodiscard]] static Expected<AppStateTarget, AppStateError> make(const std::string &home,
                                                                      const std::string &appBundleId,
                                                                      const std::string &helperBundleId);
    /// True when the data root is the default one for the home, `<home>/.local/share/Tavolune`,
    /// both paths cleaned before they are compared.
    [[nodiscard]] static bool isStandardInstall(const std::string &home, const std::string &dataRoot);

    /// The settings files and caches, before the container.
    [[nodiscard]] std::vector<std::string> plan() const;
    [[nodiscard]] std::string container() const;
    /// Removes the plan, then the container unless it holds user files (then all of it but Documents).
    [[nodiscard]] AppStateReport clear() const;
};
