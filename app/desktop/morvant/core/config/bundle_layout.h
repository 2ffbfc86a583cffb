#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace BundleLayout {
/// The desktop application bundle around a supervisor bundle at
/// "<outer>.app/Contents/Library/LoginItems/<name>.app", or none. Looks at the path only.
[[nodiscard]] std::optional<std::string> outerApp(const std::string &helperBundle);
/// "<bundle>/Contents/MacOS/<CFBundleExecutable>"; none when the Info.plist names no plain file name.
[[nodiscard]] std::optional<std::string> executable(const std::string &bundle);
/// The bundle's non-empty CFBundleIdentifier, or none.
[[nodiscard]] std::optional<std::string> identifier(const std::string &bundle);
} // namespace BundleLayout

/// Tells one bundle on disk from another: its folder's inode and its version texts.
struct BundleIdentity
{
    std::string path;
    std::uint64_t inode = 0;
    /// "<CFBundleShortVersionString> (<CFBundleVersion>)", "?" for a missing value.
    std::string version;

    /// None when nothing is at `bundle` or its "Contents/Info.plist" is missing or no dictionary.
    [[nodiscard]] static std::optional<BundleIdentity> read(const std::string &bundle);
    bool operator==(const BundleIdentity &) const = default;
};

/// The bundle that holds an executable at "<bundle>/Contents/MacOS/<name>"; an executable outside
/// such a tree counts as its own folder.
[[nodiscard]] std::string bundleOfExecutable(const std::string &executablePath);
