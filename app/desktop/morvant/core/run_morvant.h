#pragma once

#include "common/expected.h"
#include "core/config/helper_config.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HelperController;
class HelperLog;
class HelperUi;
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

/// What the executable adds around the core: its application object, its screens and the
/// session's quit request.
struct MorvantShell
{
    std::function<std::unique_ptr<QCoreApplication>(int &, char **)> makeApplication;
    std::function<std::shared_ptr<HelperUi>(const HelperConfig &, HelperLog &)> makeUi;
    /// May be empty; connects the session manager's quit request to the controller.
    std::function<void(QCoreApplication &, HelperController &)> connectSession;
};

/// The supervisor's entry point; never returns. Bad arguments or a log that cannot be opened end
/// the process with status 2; otherwise it builds the controller, starts it and runs the event
/// loop, exiting with the status the controller ended the loop with (0 for every orderly end).
[[noreturn]] void runMorvant(int argc, char **argv, const MorvantShell &shell);
