/*
 * Builds the command line and environment of one setup-driver run without starting anything. The
 * list grows in a fixed order: the uv call with the script, the flags of the mode, the flags
 * shared by all modes, then the optional ones. Only then is it split into executable and
 * arguments, with or without nice in front.
 */
#include "core/driver/driver_invocation.h"

#include "core/config/helper_config.h"
#include "core/files/file_bytes.h"

DriverInvocation driverInvocation(const DriverMode &mode, const HelperConfig &config,
                                  const std::map<std::string, std::string> &baseEnvironment)
{
    // Everything after the script path goes to the script rather than to uv, so uv's own options
    // must stay ahead of it.
    std::vector<std::string> command = {config.uv,  "run",  "--no-project",     "--no-config",
                                        "--python", "3.13", config.driverScript};
    switch (mode.kind) {
    case DriverMode::Kind::FirstLaunch:
        command.insert(command.end(), {"--first-launch", "--package", config.package});
        if (mode.repair)
            command.emplace_back("--repair");
        break;
    case DriverMode::Kind::Uninstall:
        command.emplace_back("--uninstall");
        command.emplace_back(mode.removeLibraryData ? "--remove-library-data" : "--keep-library-data");
        break;
    case DriverMode::Kind::PruneEngines:
        command.emplace_back("--prune-engines");
        break;
    }
    command.insert(command.end(),
                   {"--progress", "jsonl", "--data-root", config.dataRoot, "--cache-root", config.cacheRoot});
    // Tests only whether the setting is present, not its content: a port set to 8080 adds "--port"
    // and "8080", an unset one adds neither.
    const auto add = [&](const char *flag, const auto &value) {
        if (!value)
            return;
        command.emplace_back(flag);
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, int>)
            command.push_back(std::to_string(*value));
        else
            command.push_back(*value);
    };
    add("--app-bundle", config.outerApp);
    add("--port", config.port);
    add("--audio-engine-port", config.audioEnginePort);
    add("--image-port", config.imagePort);
    add("--trash-dir", config.trashDir);
    add("--agent-dir", config.agentDir);
    add("--label", config.legacyLabel);

    DriverInvocation invocation;
    // nice takes over as the executable, so uv moves to the third argument, after "-n" and "19".
    if (config.backgroundQoS) {
        invocation.executable = "/usr/bin/nice";
        invocation.arguments = {"-n", "19"};
        invocation.arguments.insert(invocation.arguments.end(), command.begin(), command.end());
    } else {
        invocation.executable = command.front();
        invocation.arguments.assign(command.begin() + 1, command.end());
    }
    // Copies only these three from the base environment, and leaves out those it lacks instead of
    // setting them empty.
    for (const char *key : {"USER", "LOGNAME", "TMPDIR"}) {
        if (const auto it = baseEnvironment.find(key); it != baseEnvironment.end())
            invocation.environment.insert_or_assign(key, it->second);
    }
    invocation.environment["HOME"] = config.home;
    invocation.environment["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    invocation.environment["UV_CACHE_DIR"] = appendPath(config.cacheRoot, "uv");
    invocation.environment["UV_PYTHON_INSTALL_DIR"] = appendPath(config.dataRoot, "Python");
    invocation.environment["PYTHONDONTWRITEBYTECODE"] = "1";
    return invocation;
}
