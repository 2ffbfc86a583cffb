#pragma once

#include "common/expected.h"
#include "core/config/helper_config.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HelperLog;
class QCoreApplication;

/// What the supervisor starts with once its arguments parsed and its log opened.
struct MorvantStart
{
    HelperConfig config;
    std::shared_ptr<HelperLog> log;
};

/// Why the supervisor cannot start: the exit status and the text for standard error.
struct MorvantStartFailure
{
    int exitStatus = 2;
    std::string message;
};

/// Parses the configuration and opens `<dataRoot>/Logs/morvant.log`, echoing to standard error.
[[nodiscard]] Expected<MorvantStart, MorvantStartFailure> prepareMorvant(
    const std::vector<std::string> &arguments, const std::map<std::string, std::string> &environment,
    const std::string &helperBundle);

/// The process environment as a map.
[[nodiscard]] std::map<std::string, std::string> processEnvironment();

/// The supervisor's entry point; never returns. Bad arguments or a log that cannot be opened end
/// the process with status 2; the end of the event loop (SIGTERM) with 0. `makeApplication`
/// builds the application object, so the entry point can choose one with or without widgets.
[[noreturn]] void runMorvant(int argc, char **argv,
                             const std::function<std::unique_ptr<QCoreApplication>(int &, char **)> &makeApplication);
