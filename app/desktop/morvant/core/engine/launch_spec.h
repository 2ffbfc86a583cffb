#pragma once

#include "common/expected.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

/// Why "engine-launch.json" could not be used.
struct LaunchSpecError
{
    enum class Kind { Unreadable, BadJSON, UnsupportedSchema, MissingField, Invalid };
    Kind kind = Kind::Invalid;
    std::string text; ///< the payload; for unsupportedSchema the schema in decimal, of any size

    static LaunchSpecError unreadable(std::string why) { return {Kind::Unreadable, std::move(why)}; }
    static LaunchSpecError badJSON(std::string why) { return {Kind::BadJSON, std::move(why)}; }
    static LaunchSpecError unsupportedSchema(std::string decimal)
    {
        return {Kind::UnsupportedSchema, std::move(decimal)};
    }
    static LaunchSpecError missingField(std::string key) { return {Kind::MissingField, std::move(key)}; }
    static LaunchSpecError invalid(std::string why) { return {Kind::Invalid, std::move(why)}; }

    /// The case name with its payload in parentheses: invalid("argv is empty"), unsupportedSchema(2).
    [[nodiscard]] std::string description() const;
    bool operator==(const LaunchSpecError &) const = default;
};

/// How the engine is started, as the setup driver wrote it into "engine-launch.json".
struct LaunchSpec
{
    int schema = 1;
    std::string version;
    std::vector<std::string> argv; ///< argv[0] is the absolute path of the engine executable
    std::string cwd;
    std::map<std::string, std::string> env;
    std::string stdoutPath; ///< key "stdout"
    std::string stderrPath; ///< key "stderr"
    int port = 0;
    int audioEnginePort = 0;
    int imagePort = 0;

    using Environment = std::map<std::string, std::string>;

    /// Decodes the file's bytes; the first broken rule is the error. Never throws.
    [[nodiscard]] static Expected<LaunchSpec, LaunchSpecError> decode(std::string_view bytes);
    /// Reads and decodes the file at `path`; a read failure is `unreadable` ("<path>: <why>").
    [[nodiscard]] static Expected<LaunchSpec, LaunchSpecError> load(const std::string &path);
    /// HOME set to `home`, plus USER, LOGNAME, TMPDIR, LANG and __CF_USER_TEXT_ENCODING where present.
    [[nodiscard]] static Environment baseEnvironment(const Environment &helperEnvironment, const std::string &home);
    /// The engine's whole environment: `base` with every entry of `env` laid over it.
    [[nodiscard]] Environment environment(const Environment &base) const;
    /// The record for the log: every field, but of `env` only the keys, since its values may be
    /// tokens and the log goes into diagnostic bundles.
    [[nodiscard]] std::string logForm() const;

    bool operator==(const LaunchSpec &) const = default;
};
