#pragma once

#include "common/expected.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// How the login item is managed; the raw values are the flag texts.
enum class LoginItemMode { Live, Dry, Off };
[[nodiscard]] const char *loginItemModeName(LoginItemMode mode); ///< "live", "dry", "off"

/// Why the command line gave no configuration.
struct HelperConfigError
{
    enum class Kind { UnknownFlag, MissingValue, NotAbsolute, BadPort, NoOuterApp, NoHome };
    Kind kind = Kind::NoHome;
    std::string first;  ///< the text, flag or bundle path
    std::string second; ///< the value of notAbsolute and badPort

    static HelperConfigError unknownFlag(std::string arg) { return {Kind::UnknownFlag, std::move(arg), {}}; }
    static HelperConfigError missingValue(std::string flag) { return {Kind::MissingValue, std::move(flag), {}}; }
    static HelperConfigError notAbsolute(std::string flag, std::string value)
    {
        return {Kind::NotAbsolute, std::move(flag), std::move(value)};
    }
    static HelperConfigError badPort(std::string flag, std::string value)
    {
        return {Kind::BadPort, std::move(flag), std::move(value)};
    }
    static HelperConfigError noOuterApp(std::string bundle) { return {Kind::NoOuterApp, std::move(bundle), {}}; }
    static HelperConfigError noHome() { return {Kind::NoHome, {}, {}}; }

    /// badPort(flag: "--port", value: "0"), noHome, unknownFlag("--x").
    [[nodiscard]] std::string text() const;
    bool operator==(const HelperConfigError &) const = default;
};

/// The supervisor's whole configuration, read once from the command line and the environment.
/// Every location is an absolute path, kept as given.
struct HelperConfig
{
    std::string helperBundle;
    std::optional<std::string> outerApp;
    std::string package;
    std::string uv;
    std::string driverScript;
    std::string home;
    std::string dataRoot;
    std::string cacheRoot;
    std::uint16_t controlPort = 6788;
    std::optional<int> port;
    std::optional<int> audioEnginePort;
    std::optional<int> imagePort;
    std::optional<std::string> trashDir;
    std::optional<std::string> agentDir;
    std::optional<std::string> legacyLabel;
    LoginItemMode loginItemMode = LoginItemMode::Live;
    bool backgroundQoS = false;
    std::vector<std::string> arguments; ///< as given, without the program path

    using Environment = std::map<std::string, std::string>;
    /// Touches no file and starts nothing.
    [[nodiscard]] static Expected<HelperConfig, HelperConfigError> parse(const std::vector<std::string> &arguments,
                                                                         const Environment &environment,
                                                                         const std::string &helperBundle);

    bool operator==(const HelperConfig &) const = default;
};
