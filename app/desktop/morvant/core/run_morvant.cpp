/*
 * Takes the supervisor from its raw arguments to a running event loop and out again. Configuration
 * and log come first, before an application object exists, so a failure there needs just standard
 * error and an exit status. After that the application, the screens and the controller are built
 * in this order, because each later step takes something made earlier.
 */
#include "core/run_morvant.h"

#include "core/config/bundle_layout.h"
#include "core/engine/orphan_engine.h"
#include "core/files/file_bytes.h"
#include "core/files/helper_log.h"
#include "core/controller/helper_controller.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern char **environ;

namespace {

/// The size at which the log begins its next generation: the default, or a smaller one a test
/// sets in TAVOLUNE_MORVANT_LOG_ROTATE_BYTES (whole bytes, above 0).
std::uint64_t logRotationSize(const std::map<std::string, std::string> &environment)
{
    const auto it = environment.find("TAVOLUNE_MORVANT_LOG_ROTATE_BYTES");
    // At most 18 digits pass, which fit 64 bits, so stoull below can't throw.
    if (it == environment.end() || it->second.empty()
        || it->second.find_first_not_of("0123456789") != std::string::npos || it->second.size() > 18)
        return HelperLog::kRotateAtBytes;
    const std::uint64_t bytes = std::stoull(it->second);
    return bytes > 0 ? bytes : HelperLog::kRotateAtBytes;
}

} // namespace

std::map<std::string, std::string> processEnvironment()
{
    std::map<std::string, std::string> env;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::size_t eq = text.find('=');
        // Splits at the first '=', so "A=b=c" gives "A" and "b=c". For a repeated name emplace
        // keeps the first entry.
        if (eq != std::string::npos)
            env.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return env;
}

Expected<MorvantStart, MorvantStartFailure> prepareMorvant(const std::vector<std::string> &arguments,
                                                           const std::map<std::string, std::string> &environment,
                                                           const std::string &helperBundle)
{
    using Prepared = Expected<MorvantStart, MorvantStartFailure>;
    auto parsed = HelperConfig::parse(arguments, environment, helperBundle);
    if (!parsed)
        return Prepared::failure({2, "Tavolune Engine: bad arguments: " + parsed.error().text() + "\n"});
    HelperConfig config = std::move(parsed).value();
    const std::string logs = appendPath(config.dataRoot, "Logs");
    auto log = std::make_shared<HelperLog>(appendPath(logs, "morvant.log"), true, logRotationSize(environment));
    // The constructor reports a failed open through openError, so it has to be asked before the
    // log is handed on.
    if (log->openError())
        return Prepared::failure(
            {2, "Tavolune Engine: can't open the log in " + logs + ": " + *log->openError() + "\n"});
    return MorvantStart{std::move(config), std::move(log)};
}

void runMorvant(int argc, char **argv, const MorvantShell &shell)
{
    // Read before the application object takes its own options out of argv.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The path the system reports for this process is preferred; argv[0] stands in when there is
    // none.
    const std::string executable = OrphanEngine::procPidPath(::getpid()).value_or(argc > 0 ? argv[0] : "");
    auto prepared = prepareMorvant(arguments, processEnvironment(), bundleOfExecutable(executable));
    if (!prepared) {
        std::fputs(prepared.error().message.c_str(), stderr);
        std::exit(prepared.error().exitStatus);
    }
    MorvantStart start = std::move(prepared).value();

    auto app = shell.makeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolune Engine"));
    // Has to come before the controller is built, which moves start.config away.
    auto ui = shell.makeUi(start.config, *start.log);
    auto controller = std::make_unique<HelperController>(std::move(start.config), start.log, processEnvironment(),
                                                         HelperControllerParts::standard(std::move(ui)));
    // Connected before start, so the quit request is wired up when the controller begins its work.
    if (shell.connectSession)
        shell.connectSession(*app, *controller);
    controller->start();
    const int status = QCoreApplication::exec();
    // std::exit does not destroy local objects, so both are released by hand, the controller while
    // the application object still exists.
    controller.reset();
    app.reset();
    std::exit(status);
}
