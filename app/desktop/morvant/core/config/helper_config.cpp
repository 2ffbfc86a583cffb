/*
 * Turns the command line and the environment into one HelperConfig, or into the first error met.
 * parse works in two passes: it first collects the flags and their raw values, then checks them in
 * a fixed order in which later defaults build on earlier results, home before the data and cache
 * roots, package before uv and the driver script. The small lambdas in the second pass share one
 * failure slot, which has to be looked at after they run, because their return value alone does
 * not tell a bad value from a good or absent one.
 */
#include "core/config/helper_config.h"

#include "core/config/bundle_layout.h"
#include "core/files/file_bytes.h"
#include "core/json/quoted.h"

#include <array>
#include <charconv>

namespace {

// Flags that take the next argument as their value. A new one needs an entry here as well as its
// reading in parse, otherwise it is refused as unknown; a flag without a value, like
// --background-qos, is matched in the loop instead.
constexpr std::array kValueFlags = {
    "--home", "--data-root",         "--cache-root", "--package",   "--uv",        "--driver", "--control-port",
    "--port", "--audio-engine-port", "--image-port", "--trash-dir", "--agent-dir", "--label",  "--login-item"};

using Error = HelperConfigError;
using Values = std::map<std::string, std::string>;

// An empty value still counts as given, so callers can tell an empty argument from an absent flag.
std::optional<std::string> given(const Values &values, const char *flag)
{
    const auto it = values.find(flag);
    return it == values.end() ? std::nullopt : std::optional(it->second);
}

bool absolute(const std::string &path)
{
    return !path.empty() && path.front() == '/';
}

// A decimal integer (optional sign, digits only, within 64 bits) from 1 to 65535.
std::optional<int> portValue(const std::string &text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // Looking at the digits without the sign refuses "", "+", "80x" and "+-5" here, and it also
    // ensures that text.front() below has a character to read.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    // std::from_chars accepts a minus but no plus, so "+80" is read as "80", while "-5" keeps its
    // sign and fails the range check.
    const std::string_view all = text.front() == '+' ? std::string_view(text).substr(1) : std::string_view(text);
    const auto [end, ec] = std::from_chars(all.data(), all.data() + all.size(), value);
    if (ec != std::errc() || end != all.data() + all.size() || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

const char *loginItemModeName(LoginItemMode mode)
{
    switch (mode) {
    case LoginItemMode::Live:
        return "live";
    case LoginItemMode::Dry:
        return "dry";
    case LoginItemMode::Off:
        return "off";
    }
    return "live";
}

std::string HelperConfigError::text() const
{
    switch (kind) {
    case Kind::UnknownFlag:
        return "unknownFlag(" + quotedText(first) + ")";
    case Kind::MissingValue:
        return "missingValue(" + quotedText(first) + ")";
    case Kind::NotAbsolute:
        return "notAbsolute(flag: " + quotedText(first) + ", value: " + quotedText(second) + ")";
    case Kind::BadPort:
        return "badPort(flag: " + quotedText(first) + ", value: " + quotedText(second) + ")";
    case Kind::NoOuterApp:
        return "noOuterApp(" + quotedText(first) + ")";
    case Kind::NoHome:
        return "noHome";
    }
    return "noHome";
}

Expected<HelperConfig, HelperConfigError> HelperConfig::parse(const std::vector<std::string> &arguments,
                                                              const Environment &environment,
                                                              const std::string &helperBundle)
{
    using Parsed = Expected<HelperConfig, HelperConfigError>;
    // The last use of a repeated flag wins: "--port 7001 --port 7002" leaves "7002", and the first
    // value is never checked.
    Values values;
    HelperConfig config;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
        if (arg.starts_with("-psn_"))
            continue;
        if (arg.starts_with("-NS") || arg.starts_with("-Apple")) {
            // When such an argument comes last, the index moves past the end and the loop simply
            // finishes.
            ++i; // its value goes with it
            continue;
        }
        if (arg == "--background-qos") {
            config.backgroundQoS = true;
            continue;
        }
        bool known = false;
        for (const char *flag : kValueFlags)
            known = known || arg == flag;
        if (!known)
            return Parsed::failure(Error::unknownFlag(arg));
        // The next argument is taken whatever it looks like: in "--port --home /x", "--home"
        // becomes the port's value and "/x" is then refused as an unknown flag.
        if (i + 1 >= arguments.size())
            return Parsed::failure(Error::missingValue(arg));
        values.insert_or_assign(arg, arguments[i + 1]);
        ++i;
    }

    // The path rule: absolute, kept as given.
    std::optional<Error> failure;
    const auto path = [&](const char *flag, const std::string &fallback) -> std::string {
        const auto value = given(values, flag);
        if (!value)
            return fallback;
        // Keeps the first failure and still returns the bad value, so the caller must check
        // failure before building on the result.
        if (!absolute(*value) && !failure)
            failure = Error::notAbsolute(flag, *value);
        return *value;
    };
    // An absent flag stays absent here instead of getting a default; a given one passes the same
    // check as the other paths.
    const auto optionalPath = [&](const char *flag) -> std::optional<std::string> {
        if (!given(values, flag))
            return std::nullopt;
        return path(flag, {});
    };
    // After a failure this does nothing more, so with both "--port 0" and "--image-port x" the
    // error names --port.
    const auto port = [&](const char *flag) -> std::optional<int> {
        const auto value = given(values, flag);
        if (!value || failure)
            return std::nullopt;
        const auto parsed = portValue(*value);
        if (!parsed)
            failure = Error::badPort(flag, *value);
        return parsed;
    };

    // HOME is consulted only without --home. An empty --home is reported as not absolute, whereas
    // an empty HOME counts as no home at all.
    if (const auto home = given(values, "--home")) {
        config.home = *home;
        if (!absolute(*home))
            return Parsed::failure(Error::notAbsolute("--home", *home));
    } else {
        const auto it = environment.find("HOME");
        if (it == environment.end() || it->second.empty())
            return Parsed::failure(Error::noHome());
        config.home = it->second;
        if (!absolute(config.home))
            return Parsed::failure(Error::notAbsolute("HOME", config.home));
    }
    config.dataRoot = path("--data-root", appendPath(config.home, ".local/share/Tavolune"));
    if (failure)
        return Parsed::failure(*failure);
    config.cacheRoot = path("--cache-root", appendPath(config.home, ".cache/com.tavolune.app.engine"));
    if (failure)
        return Parsed::failure(*failure);
    // Looked up even when --package is given, as the result is also kept in the configuration; its
    // absence is an error only when the package has to be derived from it.
    config.outerApp = BundleLayout::outerApp(helperBundle);
    if (given(values, "--package"))
        config.package = path("--package", {});
    else if (config.outerApp)
        config.package = appendPath(*config.outerApp, "Contents/Resources/engine-package");
    else
        return Parsed::failure(Error::noOuterApp(helperBundle));
    if (failure)
        return Parsed::failure(*failure);
    config.uv = path("--uv", appendPath(config.package, "backend/vendor/bin/uv"));
    if (failure)
        return Parsed::failure(*failure);
    config.driverScript = path("--driver", appendPath(config.package, "backend/scripts/install/linux_setup.py"));
    if (failure)
        return Parsed::failure(*failure);
    // Without the flag the field keeps its default 6788. The cast loses nothing, since portValue
    // admits 1 to 65535.
    if (const auto control = port("--control-port"))
        config.controlPort = static_cast<std::uint16_t>(*control);
    if (failure)
        return Parsed::failure(*failure);
    if (const auto mode = given(values, "--login-item")) {
        // The match is exact, so "Live" is refused, and the error carries flag and value together
        // as one text.
        if (*mode == "live")
            config.loginItemMode = LoginItemMode::Live;
        else if (*mode == "dry")
            config.loginItemMode = LoginItemMode::Dry;
        else if (*mode == "off")
            config.loginItemMode = LoginItemMode::Off;
        else
            return Parsed::failure(Error::unknownFlag("--login-item " + *mode));
    }
    const auto label = given(values, "--label");
    if (label && label->empty())
        return Parsed::failure(Error::missingValue("--label"));
    config.port = port("--port");
    config.audioEnginePort = port("--audio-engine-port");
    config.imagePort = port("--image-port");
    // One check is enough for the three ports, because a failure in one keeps the following ones
    // from overwriting it.
    if (failure)
        return Parsed::failure(*failure);
    config.trashDir = optionalPath("--trash-dir");
    if (failure)
        return Parsed::failure(*failure);
    config.agentDir = optionalPath("--agent-dir");
    if (failure)
        return Parsed::failure(*failure);
    config.legacyLabel = label;
    // The full list is stored, including the arguments the loop skipped.
    config.arguments = arguments;
    config.helperBundle = helperBundle;
    return config;
}
