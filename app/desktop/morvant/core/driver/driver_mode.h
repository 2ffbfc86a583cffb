/*
 * Describes one setup-driver run as a kind plus two flags that each matter to a single kind, built
 * by one factory per kind and rendered for the log by a switch on the kind.
 */
#pragma once

#include <string>

/// What a setup-driver run is asked to do.
struct DriverMode
{
    enum class Kind { FirstLaunch, Uninstall, PruneEngines };
    Kind kind = Kind::FirstLaunch;
    bool repair = false;            ///< firstLaunch only
    bool removeLibraryData = false; ///< uninstall only

    // Each factory sets the flags foreign to its kind to false, so two modes that ask for the same
    // thing compare equal under the defaulted operator==.
    static DriverMode firstLaunch(bool repairCopy) { return {Kind::FirstLaunch, repairCopy, false}; }
    static DriverMode uninstall(bool removeData) { return {Kind::Uninstall, false, removeData}; }
    static DriverMode pruneEngines() { return {Kind::PruneEngines, false, false}; }

    /// For log lines: firstLaunch(repair: false), uninstall(removeLibraryData: true), pruneEngines.
    [[nodiscard]] std::string text() const
    {
        switch (kind) {
        case Kind::FirstLaunch:
            return std::string("firstLaunch(repair: ") + (repair ? "true" : "false") + ")";
        case Kind::Uninstall:
            return std::string("uninstall(removeLibraryData: ") + (removeLibraryData ? "true" : "false") + ")";
        case Kind::PruneEngines:
            return "pruneEngines";
        }
        return "pruneEngines";
    }
    bool operator==(const DriverMode &) const = default;
};
