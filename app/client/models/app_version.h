#pragma once

#include "common/expected.h"

#include <QString>

#include <cstdint>
#include <optional>

/// A major.minor.patch release version. The build (after "+") is carried along but plays no part in
/// equality or ordering.
struct AppVersion
{
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::optional<QString> build; ///< never empty

    /// Optional leading "v"/"V", build after the first "+", exactly three non-negative whole numbers.
    /// The error names what is wrong ("empty version string", the part count, the bad part).
    [[nodiscard]] static Expected<AppVersion, QString> parse(const QString &input);
    [[nodiscard]] static std::optional<AppVersion> tryParse(const std::optional<QString> &input);

    /// "1.4.2".
    [[nodiscard]] QString display() const;
    /// `display`, then "+" and the build when there is one.
    [[nodiscard]] QString toString() const;

    friend bool operator==(const AppVersion &a, const AppVersion &b)
    {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
    }
    friend std::strong_ordering operator<=>(const AppVersion &a, const AppVersion &b)
    {
        if (auto c = a.major <=> b.major; c != 0)
            return c;
        if (auto c = a.minor <=> b.minor; c != 0)
            return c;
        return a.patch <=> b.patch;
    }
};

[[nodiscard]] std::size_t qHash(const AppVersion &version, std::size_t seed = 0) noexcept;
