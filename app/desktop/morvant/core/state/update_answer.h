/*
 * Carries the result as a tagged value: each factory fills the members that belong to its kind and
 * leaves the others empty, so the defaulted equality can compare whole answers.
 */
#pragma once

#include <optional>
#include <string>

/// The answer of an update check.
struct UpdateAnswer
{
    enum class Kind { Behind, UpToDate, Unknown };
    Kind kind = Kind::Unknown;
    std::string latest;                         ///< behind
    std::optional<std::string> downloadAddress; ///< behind
    std::string reason;                         ///< unknown

    // The address may be absent even here.
    static UpdateAnswer behind(std::string latestVersion, std::optional<std::string> address)
    {
        return {Kind::Behind, std::move(latestVersion), std::move(address), {}};
    }
    static UpdateAnswer upToDate() { return {Kind::UpToDate, {}, {}, {}}; }
    static UpdateAnswer unknown(std::string why) { return {Kind::Unknown, {}, {}, std::move(why)}; }
    bool operator==(const UpdateAnswer &) const = default;
};
