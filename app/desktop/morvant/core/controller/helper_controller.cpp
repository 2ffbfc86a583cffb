/*
 * Supervises one engine process behind a desktop status item: a driver program sets it up, and
 * this code starts, probes, restarts and stops it and can uninstall it. Menu actions, API
 * commands, timers and child exits become events for dispatch(), which reduces them into m_state,
 * publishes a snapshot and then runs the resulting effects. State belongs to the constructing
 * thread; slow work goes to m_parts.background and returns through the clock. guarded() turns late
 * callbacks into no-ops once the controller is gone. start() follows construction, and shutdown()
 * or the uninstall winds everything down.
 */
#include "core/controller/helper_controller.h"

#include "core/state/overloaded.h"

#include "common/json_writer.h"
#include "core/control/control_server.h"
#include "core/control/published_control.h"
#include "core/copy/morvant_copy.h"
#include "core/driver/driver_invocation.h"
#include "core/driver/driver_runner.h"
#include "core/engine/engine_logs.h"
#include "core/engine/orphan_engine.h"
#include "core/engine/port_probe.h"
#include "core/engine/single_instance_marker.h"
#include "core/files/file_bytes.h"
#include "core/files/helper_log.h"
#include "core/files/property_list.h"
#include "core/json/quoted.h"
#include "core/net/engine_clients.h"
#include "core/net/health_probe.h"
#include "core/net/http_get.h"
#include "core/process/child_process.h"
#include "core/process/process_group.h"
#include "core/state/dialog_models.h"
#include "core/state/status_document.h"
#include "core/uninstall/app_quit.h"
#include "core/uninstall/bundle_trash.h"
#include "core/uninstall/uninstall_finisher.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shown in the setup window when the driver's result carries no message of its own, and when the
// driver could not be started or broke its protocol.
constexpr const char *kDefaultSetupMessage = "Setup stopped before it finished. Try again, or check the details.";
// Joins the uninstall's list of leftovers when the login item is still reported as listed after
// its removal.
constexpr const char *kLoginItemNote
    = "System Settings still lists Tavolune Engine under Login Items. Turn it off there.";

std::string flag(bool value)
{
    return value ? "true" : "false";
}

// Index 0 is the read end, index 1 the write end, and -1 means that no pipe was made yet. It is
// global because a signal handler gets no object pointer. Nothing here closes it, so a later
// controller uses the same pair.
int g_sigtermPipe[2] = {-1, -1};

// Runs in signal context, where logging, allocating or taking a lock could deadlock. It therefore
// writes one byte and leaves the shutdown to the notifier set up in installSigterm().
extern "C" void onSigterm(int)
{
    // write() may change errno while the interrupted code is about to read its own value, so the
    // old value is put back at the end.
    const int saved = errno;
    const char byte = 1;
    // The pipe is non-blocking: when it is full the byte is dropped, which loses nothing, as the
    // bytes already waiting wake the notifier just the same.
    [[maybe_unused]] auto written = ::write(g_sigtermPipe[1], &byte, 1);
    errno = saved;
}

// Absent when stat() fails for whatever reason, not just for a missing file; spawnNow() then
// counts from 0.
std::optional<std::uint64_t> fileSize(const std::string &path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The text before the last slash: "/data/Logs/out.log" gives "/data/Logs". A file straight under
// the root, such as "/out.log", and a name without a slash both give "/".
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A missing key or a value of another type gives an empty list, and items that are not strings are
// left out, so a driver result of an unexpected shape does not disturb the last steps of the
// uninstall.
std::vector<std::string> stringsOf(const JSONValue::Object &raw, const char *key)
{
    std::vector<std::string> out;
    const auto it = raw.find(key);
    if (it == raw.end() || !it->second.asArray())
        return out;
    for (const JSONValue &item : *it->second.asArray()) {
        if (const std::string *s = item.asString())
            out.push_back(*s);
    }
    return out;
}

// Counts items of every type, unlike stringsOf(), which drops non-strings: ["a", 3] counts 2 here
// and gives one string there. A missing key or a value that is no array counts 0.
std::size_t countOf(const JSONValue::Object &raw, const char *key)
{
    const auto it = raw.find(key);
    return it != raw.end() && it->second.asArray() ? it->second.asArray()->size() : 0;
}

} // namespace

// Fills the replaceable parts with the real ones: a Qt clock, detached threads for slow work, live
// probes and process calls. The struct comes back by value, so a caller can swap single parts
// before handing it to the controller.
HelperControllerParts HelperControllerParts::standard(std::shared_ptr<HelperUi> ui)
{
    HelperControllerParts parts;
    parts.clock = std::make_shared<QtSupervisorClock>();
    parts.ui = std::move(ui);
    // The thread is detached, so nobody joins it and it may outlive the controller. Work given
    // here must hold shared copies of what it uses, and reach the controller through the clock and
    // a liveness check.
    parts.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    parts.waitFree = [](const std::vector<int> &ports) { return PortProbe::waitFree(ports, 30, 0.25); };
    parts.exitProcess = [](int code) {
        // Inside the event loop the entry point exits once the loop has returned; before it, at once.
        if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0)
            QCoreApplication::exit(code);
        else
            std::exit(code);
    };
    parts.makeHealthProbe = [](int port) { return std::make_unique<HealthProbe>(port); };
    parts.makeHostStatusSource = [](int imagePort) { return std::make_unique<HostStatusClient>(imagePort); };
    // One read at a time: a new check replaces the client of the previous one.
    parts.fetchPublishedRelease = [slot = std::make_shared<std::unique_ptr<HttpClient>>()](
                                      std::function<void(Expected<PublishedRelease, std::string>)> done) {
        *slot = std::make_unique<HttpClient>(HttpClient::Proxy::System, 10000);
        // The client stays in the slot after this call because the reply arrives later. Copies of
        // this function object share the one slot.
        EngineRequests::fetchPublishedRelease(**slot, std::move(done));
    };
    // Starts the helper as a detached process that survives this one, with the given environment
    // in place of the current one. It does not end the current process;
    // HelperController::relaunch() does that.
    parts.relaunch = [](const std::string &bundle, const std::vector<std::string> &arguments,
                        const std::map<std::string, std::string> &environment) -> Expected<std::int64_t, std::string> {
        using Result = Expected<std::int64_t, std::string>;
        const auto executable = BundleLayout::executable(bundle);
        if (!executable)
            return Result::failure("no CFBundleExecutable in " + bundle);
        QProcess process;
        process.setProgram(QString::fromStdString(*executable));
        QStringList args;
        for (const auto &a : arguments)
            args << QString::fromStdString(a);
        process.setArguments(args);
        QStringList env;
        for (const auto &[k, v] : environment)
            env << QString::fromStdString(k + "=" + v);
        process.setEnvironment(env);
        qint64 pid = -1;
        if (!process.startDetached(&pid))
            return Result::failure(process.errorString().toStdString());
        return static_cast<std::int64_t>(pid);
    };
    parts.temporaryDirectory = QDir::tempPath().toStdString();
    parts.executable = OrphanEngine::procPidPath(::getpid()).value_or("");
    return parts;
}

// Wraps a callback so that it does nothing once the destructor has dropped m_life. The check holds
// nothing while `work` runs, so the wrapper has to be called on the thread that destroys the
// controller. It returns no value, which is why the menu context callback in start() checks the
// life token by hand.
template<class F>
auto HelperController::guarded(F work)
{
    return [life = std::weak_ptr<int>(m_life), work = std::move(work)](auto &&...args) mutable {
        if (life.lock())
            work(std::forward<decltype(args)>(args)...);
    };
}

// Settles identity, record, receipt, login item and the published view; start() sets things in
// motion. The order counts: the record is read before the login service, whose dry-run variant
// begins from it, and m_openAtLogin is known before the first snapshot is made. The calling thread
// becomes the one that dispatch() insists on.
HelperController::HelperController(HelperConfig config, std::shared_ptr<HelperLog> log, Environment environment,
                                   HelperControllerParts parts)
    : m_config(std::move(config))
    , m_log(std::move(log))
    , m_environment(std::move(environment))
    , m_parts(std::move(parts))
    , m_mainThread(std::this_thread::get_id())
    , m_life(std::make_shared<int>(0))
{
    m_identity = HelperIdentity::current(m_config.helperBundle);
    // The baseline for checkBundle(): a later read with another inode or version means that the
    // bundle was replaced.
    m_launchedBundle = BundleIdentity::read(m_config.helperBundle);

    const std::string recordPath = appendPath(m_config.dataRoot, "morvant.json");
    // A record that does not exist is no error. One that exists but cannot be read or decoded
    // clears m_recordReadable, and the two cases choose Open at Login differently below.
    if (pathExists(recordPath)) {
        const auto bytes = readFileBytes(recordPath);
        const auto decoded = bytes ? HelperStateFile::decode(*bytes)
                                   : Expected<HelperStateFile, std::string>::failure(recordPath + ": " + bytes.error());
        if (decoded) {
            m_reconcileRecord = decoded.value();
        } else {
            m_log->error("morvant.json unreadable, treated as absent for re-registering: " + decoded.error());
            m_recordReadable = false;
        }
    }

    if (auto receipt = Receipt::load(m_config.dataRoot))
        m_receipt = std::move(receipt).value();
    else
        m_log->error("install receipt unreadable: " + receipt.error().description());

    switch (m_config.loginItemMode) {
    case LoginItemMode::Live:
        m_loginService = std::make_unique<AutostartLoginItem>(m_config.home, m_parts.executable);
        break;
    case LoginItemMode::Dry:
        m_loginService = std::make_unique<DryRunLoginItem>(*m_log, m_reconcileRecord && m_reconcileRecord->openAtLogin
                                                                       ? LoginItemStatus::Enabled
                                                                       : LoginItemStatus::NotRegistered);
        break;
    case LoginItemMode::Off:
        m_loginService = std::make_unique<DisabledLoginItem>();
        break;
    }

    // True without a receipt and for a receipt that does not say; it takes a receipt with
    // startAtLogin set to false to make it false.
    const bool fromReceipt = !m_receipt || m_receipt->startAtLogin.value_or(true);
    if (m_recordReadable) {
        m_openAtLogin = m_reconcileRecord ? m_reconcileRecord->openAtLogin : fromReceipt;
    } else {
        // The recorded choice is lost, so the desktop's own list stands in for it: a listed item
        // means on, an unregistered one means off, and any other status falls back to the receipt.
        const LoginItemStatus status = m_loginService->status();
        m_openAtLogin = isListed(status) ? true : status == LoginItemStatus::NotRegistered ? false : fromReceipt;
        m_log->info("Open at Login stays " + flag(m_openAtLogin) + " (login item status " + loginItemStatusName(status)
                    + "); the record will be rewritten");
    }

    // The version goes into the status document and is compared with the published release. A
    // missing or unparsable plist, or a version that is no string, leaves m_appVersion as it was,
    // without a log line.
    if (m_config.outerApp) {
        if (const auto bytes = readFileBytes(appendPath(*m_config.outerApp, "Contents/Info.plist"))) {
            if (const auto dict = PropertyList::parseDictionary(*bytes)) {
                const auto it = dict->find("CFBundleShortVersionString");
                if (it != dict->end() && it->second.isString)
                    m_appVersion = it->second.text;
            }
        }
    }

    auto clock = m_parts.clock;
    // Comes last because the first snapshot needs the values above. The clock is captured by
    // itself and not through `this`, since the control thread posts through it. The sink is
    // guarded, as posted work can outlive the controller.
    m_published = std::make_unique<PublishedControl>(
        [clock](std::function<void()> work) { clock->post(std::move(work)); },
        guarded([this](const ControlCommand &command) {
            // The command waited in the main queue, so the state may have moved on since it was
            // sent. Two stop requests sent close together can both be posted; the second is
            // dropped here if the first one led to a phase that no longer accepts it.
            if (!m_state.accepts(command)) {
                m_log->info("control endpoint command " + commandText(command) + " dropped: not accepted in phase "
                            + std::string(phaseName(m_state.phase)));
                return;
            }
            m_log->info("control endpoint command " + commandText(command));
            // Remembered for finishUninstallWith(), which tells an uninstall asked for over the
            // API from one asked for in a dialog.
            if (std::holds_alternative<ControlCommands::Uninstall>(command))
                m_uninstallRoute = UninstallRoute::ControlEndpoint;
            dispatch(HelperEvents::Command{command});
        }),
        ControlSnapshot{StatusDocument::make(m_state, m_identity.version, m_appVersion, m_openAtLogin), m_state});
}

// m_life goes first, so callbacks still queued or in flight find it gone. Nothing here asks the
// engine to stop; that is the work of shutdown().
HelperController::~HelperController()
{
    m_life.reset();
    if (m_healthTimer)
        m_healthTimer->cancel();
    if (m_restartWork)
        m_restartWork->cancel();
    stopBundleWatch();
    if (m_server)
        m_server->stop();
}

ControlHandler &HelperController::controlHandler()
{
    return *m_published;
}

std::optional<std::uint16_t> HelperController::controlPort() const
{
    return m_server ? std::optional(m_server->boundPort()) : std::nullopt;
}

// The pid doubles as the engine's process group id throughout this class, which is why the saved
// record and the sweep use it as a group.
std::optional<std::int32_t> HelperController::enginePid() const
{
    return m_engine ? std::optional(static_cast<std::int32_t>(m_engine->pid())) : std::nullopt;
}

// The order matters: the control port is taken first, so a helper that cannot get it exits before
// it shows an icon, watches the bundle or deals with an engine. The state machine itself begins
// later, in afterOrphanCheck().
void HelperController::start()
{
    m_log->info("helper " + m_identity.version + " at " + m_identity.path + " pid " + std::to_string(::getpid())
                + "; data root " + m_config.dataRoot + "; login item " + loginItemModeName(m_config.loginItemMode));
    installSigterm();

    m_server = std::make_unique<ControlServer>(m_config.controlPort, *m_published, *m_log);
    // Blocks this thread while a busy port is retried, for up to 10 seconds, which gives a
    // relaunched helper time to wait for the old one to let go. A SIGTERM in that time stays in
    // the pipe until the event loop runs.
    const auto bound = m_server->start(10);
    if (!bound) {
        m_log->error("control endpoint could not bind 127.0.0.1:" + std::to_string(m_config.controlPort) + ": "
                     + bound.error().text() + "; exiting");
        m_server.reset();
        m_parts.exitProcess(3);
        return;
    }

    // The menu context is built afresh on each call, and a call after the controller is gone gets
    // a default one. The last callback ignores its bool and asks for a health probe at once, in
    // place of the one that was waiting.
    m_parts.ui->showStatusItem(
        [this, life = std::weak_ptr<int>(m_life)] { return life.lock() ? menuContext() : MenuContext{}; },
        guarded([this](MenuKind kind) { menuAction(kind); }), guarded([this](bool) { scheduleHealth(0); }));
    m_parts.ui->setSetupActions(guarded([this] { dispatch(HelperEvents::Command{ControlCommands::RetrySetup{}}); }),
                                guarded([this](std::optional<std::string> path) { reveal(path); }));
    startBundleWatch();
    // An engine left by an earlier run may still hold the ports and the data root, so it is dealt
    // with before Launched is dispatched.
    stopOrphanEngine(guarded([this] { afterOrphanCheck(); }));
}

// An unreadable manifest does not end the launch: it is passed on as absent, and decideSetupKind()
// chooses with what there is.
void HelperController::afterOrphanCheck()
{
    std::optional<PackageManifest> manifest;
    if (auto loaded = PackageManifest::load(m_config.package))
        manifest = std::move(loaded).value();
    else
        m_log->error("package manifest unreadable: " + loaded.error().description());
    const SetupKind kind = decideSetupKind(m_receipt, manifest);
    m_log->info(std::string("setup kind ") + setupKindName(kind) + " (receipt "
                + (m_receipt ? m_receipt->version : std::string("none")) + ", package "
                + (manifest ? manifest->version : std::string("unreadable")) + ")");
    dispatch(HelperEvents::Launched{kind});
}

// The way for events into m_state. The new state is published before the effects run, so the
// control thread and the menu can already see it. An effect may call dispatch() again before it
// returns, as loadLaunchSpec() does; that inner event is finished, effects included, before the
// outer loop takes its next effect.
void HelperController::dispatch(const HelperEvent &event)
{
    // m_state has no lock, so a call from another thread would be a data race. Ending the process
    // shows the mistake where it happens.
    if (std::this_thread::get_id() != m_mainThread) {
        m_log->error("dispatch called off the main queue");
        std::abort();
    }
    // Health events can come once a second and would flood the log; probeHealth() logs the changes
    // between answering and not answering.
    if (!std::holds_alternative<HelperEvents::Health>(event))
        m_log->info("event " + eventText(event));
    const auto effects = m_state.reduce(event, m_parts.clock->now());
    if (!m_lastLoggedPhase || *m_lastLoggedPhase != m_state.phase) {
        m_log->info("phase " + std::string(wirePhase(m_state.phase)) + " (" + std::string(phaseName(m_state.phase))
                    + ")");
        m_lastLoggedPhase = m_state.phase;
    }
    publish();
    if (!effects.empty()) {
        m_log->info("effects " + effectListText(effects));
        for (const HelperEffect &effect : effects)
            run(effect);
    }
    // Follows the effects because ShowSetupWindow may have opened the window just now.
    if (const auto *progress = std::get_if<HelperEvents::DriverProgress>(&event);
        progress && m_parts.ui->setupWindowVisible())
        m_parts.ui->setSetupStep(label(progress->progress), progress->progress.fraction);
}

// The document is for the control thread, the refresh for the menu. Callers also need this after
// changes outside m_state, such as those to m_openAtLogin or m_hostStatus.
void HelperController::publish()
{
    m_published->publish(StatusDocument::make(m_state, m_identity.version, m_appVersion, m_openAtLogin), m_state);
    m_parts.ui->refreshStatusItem();
}

// Takes the same path as a command from the control API: it is posted and checked against the
// state of that later moment, so nothing has happened yet when this returns.
void HelperController::submit(const ControlCommand &command)
{
    m_published->submit(command);
}

// Prefers the generated copy for the key. A key that the copy does not know is logged and shown
// with the driver's own label, so the step is not left blank.
std::string HelperController::label(const DriverProgress &progress) const
{
    const auto &table = MorvantCopy::byRecordID();
    if (const auto it = table.find(progress.labelKey); it != table.end())
        return it->second;
    m_log->error("setup step label key " + progress.labelKey
                 + " is not in the generated copy; showing the driver's label");
    return progress.label;
}

// Turns SIGTERM into an ordinary event-loop callback: the handler writes a byte, the notifier
// wakes, and shutdown() runs as normal code. Without a Qt application it does nothing, as the
// notifier needs an event loop. If the pipe cannot be made, the signal keeps its earlier handling.
void HelperController::installSigterm()
{
    if (m_sigterm || !QCoreApplication::instance())
        return;
    // O_CLOEXEC keeps the pipe out of programs started from here. O_NONBLOCK lets the read loop
    // below end at an empty pipe and keeps the handler from blocking on a full one.
    if (g_sigtermPipe[0] < 0 && ::pipe2(g_sigtermPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_sigterm = std::make_unique<QSocketNotifier>(g_sigtermPipe[0], QSocketNotifier::Read);
    QObject::connect(m_sigterm.get(), &QSocketNotifier::activated, guarded([this](auto &&...) {
                         // Empties the pipe, so that several signals in a row are handled together
                         // and old bytes do not wake the notifier again.
                         char buf[16];
                         while (::read(g_sigtermPipe[0], buf, sizeof buf) > 0) {
                         }
                         m_log->info("SIGTERM: stopping the engine and exiting");
                         shutdown(0, nullptr);
                     }));
    struct sigaction action
    {};
    action.sa_handler = onSigterm;
    sigemptyset(&action.sa_mask);
    // Lets interrupted calls such as read() resume instead of failing with EINTR in code that
    // knows nothing of this signal.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

// Stops the engine off the main thread, then finishes on it: record, control server, status item,
// `then`, and last the exit if `exitCode` is given. The first call counts; a later one returns at
// once and its `then` does not run. Without an exit code the process goes on, and `then` decides
// what follows.
void HelperController::shutdown(std::optional<int> exitCode, std::function<void()> then)
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    // The timers go first, so that no restart or health probe fires while the engine is being
    // stopped.
    if (m_restartWork)
        m_restartWork->cancel();
    if (m_healthTimer)
        m_healthTimer->cancel();
    stopBundleWatch();
    for (const auto *runner : {&m_setupRunner, &m_pruneRunner}) {
        // A negative pid signals the whole process group, so that the driver's own children get
        // the SIGTERM too.
        if (*runner && (*runner)->child())
            ::kill(-(*runner)->child()->pid(), SIGTERM);
    }
    // A shared copy for the background thread: the engine object has to last until stopSync()
    // returns, although engineExited() may empty m_engine in the meantime.
    auto engine = m_engine;
    const bool hadSetupRun = m_setupRunner != nullptr;
    auto clock = m_parts.clock;
    auto log = m_log;
    const std::weak_ptr<int> life = m_life;
    auto finish = guarded([this, hadEngine = engine != nullptr, exitCode, then = std::move(then)] {
        // The record is written again without an engine group, or the next start would look for an
        // orphan that is already stopped.
        if (hadEngine && m_setupSucceeded)
            saveRecordForShutdown();
        // The port is let go before `then` runs, because `then` may start the next helper, which
        // has to bind the same port.
        if (m_server)
            m_server->stop();
        m_parts.ui->removeStatusItem();
        if (then)
            then();
        if (exitCode) {
            m_log->info("exiting " + std::to_string(*exitCode));
            m_parts.exitProcess(*exitCode);
        }
    });
    // The waiting is done here so that the main thread stays free to handle the exits of the
    // engine and the driver. `this` is carried along, but it is used in posted work alone, after a
    // life check.
    m_parts.background([engine, hadSetupRun, clock, log, life, this, finish = std::move(finish)]() mutable {
        if (engine) {
            const StopResult result = engine->stopSync(20);
            log->info("engine group " + std::to_string(engine->pid()) + " stop on shutdown: " + stopResultName(result));
        }
        if (hadSetupRun) {
            // The driver already got its SIGTERM. It now has up to 15 seconds to end, while the
            // main queue is asked every 200 ms whether m_setupRunner is still set. The deadline
            // begins after the engine stop, so the two waits add up.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            // The main queue never waits on this thread, so asking it is safe.
            while (std::chrono::steady_clock::now() < deadline) {
                // Shared with the posted work, as an answer may still come after this loop has
                // given up waiting.
                auto answer = std::make_shared<std::promise<bool>>();
                auto future = answer->get_future();
                clock->post([life, this, answer] {
                    if (life.lock())
                        answer->set_value(m_setupRunner != nullptr);
                    else
                        answer->set_value(false);
                });
                // Leaves the loop when the deadline passes without an answer, when the runner is
                // gone, or when the controller is.
                if (future.wait_until(deadline) != std::future_status::ready || !future.get())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        clock->post(std::move(finish));
    });
}

// Writes no engine group, as the engine has been stopped by then. Whether setup ever succeeded is
// checked by the caller, not here. During an uninstall nothing is written, since the data root is
// being removed.
void HelperController::saveRecordForShutdown()
{
    if (m_uninstalling)
        return;
    const HelperStateFile record{1, m_identity.path, m_identity.version, m_openAtLogin, std::nullopt, m_identity.inode};
    if (const auto error = record.save(m_config.dataRoot))
        m_log->error("couldn't write morvant.json: " + *error);
}

// An uninstall refuses the quit, because ending midway would leave it half done. A first request
// otherwise starts the shutdown and answers Later; reply(true) follows once the engine has been
// stopped.
HelperController::TerminateReply HelperController::applicationShouldTerminate(std::function<void(bool)> reply)
{
    if (m_uninstalling)
        return TerminateReply::Cancel;
    if (m_shuttingDown)
        return TerminateReply::Later;
    m_log->info("quit requested by the system or the Dock: stopping the engine, then replying to terminate");
    // No exit code is given, as ending the process is left to the receiver of the reply.
    shutdown(std::nullopt, [this, reply = std::move(reply)] {
        m_log->info("exiting 0 (terminate reply)");
        if (reply)
            reply(true);
    });
    return TerminateReply::Later;
}

// A loaded launch spec wins over the configured port, since it names the port the engine is
// started with. The guest address is looked up while the phase is Running and left out otherwise.
MenuContext HelperController::menuContext() const
{
    MenuContext context;
    context.state = m_state;
    context.port = m_state.spec ? std::optional<int>(m_state.spec->port) : m_config.port;
    if (m_state.spec)
        context.engineVersion = m_state.spec->version;
    context.loginStatus = m_loginService->status();
    context.openAtLogin = m_openAtLogin;
    context.hasOuterApp = m_config.outerApp.has_value();
    if (m_state.phase == Phase::Running)
        context.guestAddress = LocalAddress::guestIPv4();
    if (m_hostStatus)
        context.hostStatus = *m_hostStatus;
    return context;
}

// Status, Detail and Separator are rows without an action. ShowLogs also serves callers outside
// the menu: reveal() and the button in the failure panel.
void HelperController::menuAction(MenuKind kind)
{
    m_log->info(std::string("menu: ") + menuKindName(kind));
    switch (kind) {
    case MenuKind::Status:
    case MenuKind::Detail:
    case MenuKind::Separator:
        return;
    case MenuKind::OpenApp:
        if (m_config.outerApp) {
            if (const auto error = m_parts.ui->openApplication(*m_config.outerApp))
                m_log->error("couldn't open " + *m_config.outerApp + ": " + *error);
        }
        return;
    case MenuKind::InviteGuests:
        inviteGuests();
        return;
    case MenuKind::StartEngine:
        dispatch(HelperEvents::Command{ControlCommands::StartEngine{}});
        return;
    case MenuKind::StopEngine:
        dispatch(HelperEvents::Command{ControlCommands::StopEngine{}});
        return;
    case MenuKind::OpenAtLogin:
        toggleOpenAtLogin();
        return;
    case MenuKind::ShowLogs: {
        const std::string logs = appendPath(m_config.dataRoot, "Logs");
        // The folder may not exist yet when logs are asked for before anything was written there.
        QDir().mkpath(QString::fromStdString(logs));
        m_parts.ui->openFolder(logs);
        return;
    }
    case MenuKind::CheckForUpdates:
        // Uses the port from the launch spec, then the configured one, and 6790 when neither is
        // known.
        checkForUpdates(m_state.spec ? m_state.spec->imagePort : m_config.imagePort.value_or(6790));
        return;
    case MenuKind::Uninstall:
        askUninstall();
        return;
    case MenuKind::Quit:
        quitFromMenu();
        return;
    }
}

// Needs a launch spec and a private address. Without a spec it returns quietly; without an address
// it leaves a log line, and no panel is shown in either case.
void HelperController::inviteGuests()
{
    if (!m_state.spec)
        return;
    const auto address = LocalAddress::guestIPv4();
    if (!address) {
        m_log->info("Invite Guests: no private IPv4 address on an en* interface");
        return;
    }
    showInvite(*address, m_state.spec->port, m_state.spec->imagePort);
}

void HelperController::showInvite(const std::string &guestAddress, int port, int imagePort)
{
    m_joinLinkClient = std::make_unique<HttpClient>(HttpClient::Proxy::None, 10000);
    EngineRequests::fetchJoinLink(
        *m_joinLinkClient, imagePort,
        guarded([this, guestAddress, port, imagePort](Expected<std::string, JoinLinkError> link) {
            if (!link) {
                m_log->error("Invite Guests: no join link from the engine on " + std::to_string(imagePort) + ": "
                             + link.error().text());
                const auto text = [](const char *key) {
                    return MorvantCopy::textOr(std::string("mac.engine_menu.") + key, key);
                };
                PanelSpec panel{
                    text("invite_failed_title"), text("invite_failed_body"), std::nullopt, {}, nullptr, std::nullopt};
                panel.buttons.push_back({text("button_ok"), true, [](bool) {}});
                m_parts.ui->showPanel(std::move(panel));
                return;
            }
            m_parts.ui->showInvite(link.value(), guestAddress + ":" + std::to_string(port));
        }));
}

// Asks two sources in turn: the engine, and then the published release if the engine does not
// reply or its answer is Unknown. The second source is compared with m_appVersion, and its failure
// becomes an Unknown answer with the reason.
void HelperController::checkForUpdates(int imagePort)
{
    // The engine runs on this machine, so its requests bypass the proxy; the standard fetch of the
    // published release goes through the system's.
    m_updateClient = std::make_unique<HttpClient>(HttpClient::Proxy::None, 10000);
    EngineRequests::fetchUpdateCheck(
        *m_updateClient, imagePort, guarded([this, imagePort](Expected<UpdateCheckReply, std::string> reply) {
            std::string reason;
            if (reply) {
                const UpdateAnswer answer = UpdateAnswers::fromRoute(reply.value());
                if (answer.kind != UpdateAnswer::Kind::Unknown) {
                    showUpdateAnswer(answer);
                    return;
                }
                reason = answer.reason;
            } else {
                reason = "the engine on " + std::to_string(imagePort) + " didn't answer: " + reply.error();
            }
            m_log->info("update check: " + reason + "; reading " + WebAddresses::publishedReleaseURL());
            m_parts.fetchPublishedRelease(guarded([this](Expected<PublishedRelease, std::string> release) {
                showUpdateAnswer(release
                                     ? UpdateAnswers::fromPublished(release.value(), m_appVersion)
                                     : UpdateAnswer::unknown("the download record didn't load: " + release.error()));
            }));
        }));
}

// An Unknown answer is logged as an error and still gets a panel, so that a check asked for in the
// menu does not end in silence.
void HelperController::showUpdateAnswer(const UpdateAnswer &answer)
{
    switch (answer.kind) {
    case UpdateAnswer::Kind::Behind:
        m_log->info("update check: behind, latest " + answer.latest);
        break;
    case UpdateAnswer::Kind::UpToDate:
        m_log->info("update check: up to date");
        break;
    case UpdateAnswer::Kind::Unknown:
        m_log->error("update check: " + answer.reason);
        break;
    }
    const UpdateDialogModel model = UpdateDialogModel::make(answer);
    PanelSpec panel{model.title, model.body, std::nullopt, {}, nullptr, std::nullopt};
    for (const auto &button : model.buttons) {
        std::function<void(bool)> action = [](bool) {};
        if (button.action.kind == UpdateDialogModel::Action::Kind::OpenDownload) {
            // Holds the UI itself instead of `this`, so the button still works if the panel
            // outlives the controller.
            action = [ui = m_parts.ui, url = button.action.url](bool) {
                // Checked again here: only a web page is handed to the desktop.
                if (isWebAddress(url))
                    ui->openUrl(url.toString().toStdString());
            };
        }
        panel.buttons.push_back({button.title, button.isDefault, std::move(action)});
    }
    m_parts.ui->showPanel(std::move(panel));
}

// Cancel has an empty action; the uninstall begins with the second button. The bool that the panel
// hands to that button is taken as the choice to remove the library data as well.
void HelperController::askUninstall()
{
    const auto text = [](const char *key) { return MorvantCopy::textOr(std::string("mac.engine_menu.") + key, key); };
    PanelSpec panel{text("uninstall_title"),    text("uninstall_body"), text("uninstall_data_option"), {}, nullptr,
                    text("uninstall_data_note")};
    panel.buttons.push_back({text("button_cancel"), false, [](bool) {}});
    panel.buttons.push_back({text("button_uninstall"), true, guarded([this](bool removeLibraryData) {
                                 m_uninstallRoute = UninstallRoute::MenuDialog;
                                 dispatch(HelperEvents::Command{ControlCommands::Uninstall{removeLibraryData}});
                             })});
    m_parts.ui->showPanel(std::move(panel));
}

// Asks first when the last health reply said that something is playing. No reply yet, or any value
// but true, quits at once.
void HelperController::quitFromMenu()
{
    // A quit from the menu also takes the login item out, which a SIGTERM does not. m_openAtLogin
    // keeps its value, so a later reconcile can register the item again.
    const auto quit = [this] {
        unregisterLoginItemForQuit();
        shutdown(0, nullptr);
    };
    if (!m_state.lastHealth || m_state.lastHealth->isPlaying != true) {
        quit();
        return;
    }
    const auto text = [](const char *key) { return MorvantCopy::textOr(std::string("mac.engine_menu.") + key, key); };
    PanelSpec panel{text("quit_playing_title"), text("quit_playing_body"), std::nullopt, {}, nullptr, std::nullopt};
    panel.buttons.push_back({text("button_cancel"), false, [](bool) {}});
    panel.buttons.push_back({text("button_quit"), true, guarded([quit](bool) { quit(); })});
    m_parts.ui->showPanel(std::move(panel));
}

// With an approval pending, a toggle cannot finish the job itself: if the wish is already on, the
// system settings are opened and nothing changes; if it is off, it becomes on. In the other states
// the wish simply flips.
void HelperController::toggleOpenAtLogin()
{
    const LoginItemStatus status = m_loginService->status();
    if (status == LoginItemStatus::RequiresApproval) {
        if (m_openAtLogin) {
            m_loginService->openSystemSettings();
            return;
        }
        m_openAtLogin = true;
    } else {
        m_openAtLogin = !m_openAtLogin;
    }
    m_log->info(std::string("Open at Login set to ") + (m_openAtLogin ? "true" : "false"));
    // Before setup has succeeded, neither the record nor the login item is written. The wish is
    // published now and saved when RecordHelperState runs.
    if (!m_setupSucceeded) {
        publish();
        return;
    }
    // The running engine's group goes into the record again; without it the next start could not
    // find an engine left behind.
    saveRecord(enginePid());
    reconcileLoginItem();
}

void HelperController::unregisterLoginItemForQuit()
{
    const auto result = LoginItemReconciler::unregister(*m_loginService, *m_log, "menu quit");
    if (result.saysStillListed())
        m_log->error("the login item is still listed after unregister: " + result.text());
}

void HelperController::reveal(const std::optional<std::string> &path)
{
    if (!path) {
        menuAction(MenuKind::ShowLogs);
        return;
    }
    m_parts.ui->openFolder(*path);
}

// Hands `done` the ports that are still busy, on the main queue. An empty list skips the wait but
// takes the same way through the background and the clock, so callers see one order of events in
// both cases.
void HelperController::waitForPorts(std::vector<int> ports, std::function<void(std::vector<int>)> done)
{
    auto clock = m_parts.clock;
    auto waitFree = m_parts.waitFree;
    m_parts.background([ports = std::move(ports), waitFree, clock, done = std::move(done)]() mutable {
        auto busy = ports.empty() ? std::vector<int>{} : waitFree(ports);
        clock->post([done = std::move(done), busy = std::move(busy)]() mutable { done(std::move(busy)); });
    });
}

// The first tick comes after a full interval, and the next interval is measured from the end of a
// tick. A cancel is noticed at the next firing, so the chain and whatever `tick` captured can live
// up to one interval longer.
WorkHandle HelperController::repeat(double seconds, std::function<void()> tick)
{
    // One handle for the whole chain: cancelling it stops every later tick.
    auto handle = std::make_shared<ScheduledWork>();
    auto step = std::make_shared<std::function<void()>>();
    auto clock = m_parts.clock;
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [handle, clock, seconds, tick = std::move(tick), weakStep, step]() mutable {
        (void)step; // the chain owns itself until cancelled
        if (handle->cancelled()) {
            // The closure holds a pointer to itself, and without this reset a cancelled chain
            // would not be freed. The pointer of the caller keeps the closure alive until this
            // call returns.
            step.reset();
            return;
        }
        tick();
        // Checked a second time because a tick can cancel its own chain: checkBundle() and
        // checkTrash() call stopBundleWatch() when they act.
        if (handle->cancelled()) {
            step.reset();
            return;
        }
        auto next = weakStep.lock();
        clock->schedule(seconds, [next] {
            if (next)
                (*next)();
        });
    };
    auto first = step;
    clock->schedule(seconds, [first] { (*first)(); });
    return handle;
}

// ---- Effects ----

void HelperController::run(const HelperEffect &effect)
{
    using namespace HelperEffects;
    // Carries out one effect on the main thread. Effects that need time, such as a driver run or
    // an engine start, return before their work is done and report back later as new events.
    std::visit(Overloaded{
                   [&](const RunDriver &e) { runDriver(e.mode); },
                   [&](const SpawnEngine &e) { spawnEngine(e.rotateLogs); },
                   [&](const StopEngine &e) {
                       if (!m_engine)
                           return;
                       const auto pid = m_engine->pid();
                       auto clock = m_parts.clock;
                       // The result is posted to the main queue before the guarded part runs,
                       // since the life check holds just there. It is logged and no more: the
                       // state learns of the stop through engineExited().
                       m_engine->stop(e.grace, [clock, pid, done = guarded([this, pid](StopResult r) {
                                                                m_log->info("engine group " + std::to_string(pid)
                                                                            + " stop: " + stopResultName(r));
                                                            })](StopResult r) mutable {
                           clock->post([done, r]() mutable { done(r); });
                       });
                   },
                   [&](const ScheduleRestart &e) {
                       // One restart at most is waiting, as a new one replaces the old. During a
                       // shutdown none is planned, or it would start an engine again that is being
                       // stopped.
                       if (m_restartWork)
                           m_restartWork->cancel();
                       m_restartWork.reset();
                       if (m_shuttingDown)
                           return;
                       m_log->info("engine restart in " + formatJsonReal(e.after) + " s");
                       m_restartWork = m_parts.clock->schedule(
                           e.after, guarded([this] { dispatch(HelperEvents::RestartTimerFired{}); }));
                   },
                   [&](const ShowFailure &e) { showFailure(e.failure); },
                   [&](const BeginUninstall &e) {
                       // From here on saveRecord() writes nothing and checkBundle() and
                       // checkTrash() do not act, so the files that the uninstall removes are not
                       // taken for a vanished bundle.
                       m_uninstalling = true;
                       stopBundleWatch();
                       // The prune driver works on the same install, so it is told to stop;
                       // continueUninstall() then waits until m_pruneRunner is empty.
                       if (m_pruneRunner && m_pruneRunner->child())
                           ::kill(-m_pruneRunner->child()->pid(), SIGTERM);
                       continueUninstall(e.removeLibraryData, 0);
                   },
                   [&](const LoadLaunchSpec &) { loadLaunchSpec(); },
                   [&](const SweepGroup &) {
                       // Goes by the remembered group id, because m_engine is already empty after
                       // an exit while children of the engine may still run in its group.
                       if (!m_lastPgid)
                           return;
                       const pid_t pgid = *m_lastPgid;
                       m_parts.background([pgid] { ChildProcess::sweep(pgid, 5); });
                   },
                   [&](const CancelRestart &) {
                       if (m_restartWork)
                           m_restartWork->cancel();
                       m_restartWork.reset();
                   },
                   [&](const ShowSetupWindow &) {
                       // The window can open in the middle of a run, so the last known step is
                       // shown right away instead of with the next progress event.
                       m_parts.ui->showSetupProgress(setupTitle());
                       if (m_state.progress)
                           m_parts.ui->setSetupStep(label(*m_state.progress), m_state.progress->fraction);
                   },
                   [&](const CloseSetupWindow &) { m_parts.ui->hideSetupWindow(); },
                   [&](const ReconcileLoginItem &) { reconcileLoginItem(); },
                   [&](const RecordHelperState &) {
                       // Set first, because saveRecord() does nothing before setup has succeeded.
                       m_setupSucceeded = true;
                       saveRecord(std::nullopt);
                   },
               },
               effect);
}

std::string HelperController::setupTitle() const
{
    return m_state.setupKind == SetupKind::FirstLaunch ? "Setting up Tavolune" : "Updating the engine\u2026";
}

// Before a launch spec is loaded, the configured ports are taken as far as they are set. The
// result can be empty, which means that there is nothing to wait for.
std::vector<int> HelperController::portsToCheck() const
{
    std::vector<int> ports;
    if (m_state.spec) {
        ports = {m_state.spec->port, m_state.spec->imagePort};
    } else {
        if (m_config.port)
            ports.push_back(*m_config.port);
        if (m_config.imagePort)
            ports.push_back(*m_config.imagePort);
    }
    return ports;
}

// A prune run starts at once in a slot of its own, while a setup run first waits for the ports.
// The uninstall mode is ignored here, since runUninstallDriver() starts that one after waits of
// its own.
void HelperController::runDriver(const DriverMode &mode)
{
    if (mode.kind == DriverMode::Kind::Uninstall)
        return;
    auto clock = m_parts.clock;
    auto runner = std::make_shared<DriverRunner>(driverInvocation(mode, m_config, m_environment),
                                                 appendPath(m_config.dataRoot, "Logs/morvant-driver.log"), *m_log,
                                                 [clock](std::function<void()> work) { clock->post(std::move(work)); });
    if (mode.kind == DriverMode::Kind::PruneEngines) {
        m_pruneRunner = runner;
        const auto error = runner->start(
            guarded([this, mode](DriverEvent e) { driverSideEvent(e, false, mode); }), [](DriverLineError) {},
            guarded([this](DriverOutcome outcome) {
                // The slot is emptied before the event: effects run inside dispatch() and may
                // start the next driver, whose runner a later reset would throw away.
                m_pruneRunner.reset();
                dispatch(HelperEvents::PruneFinished{outcome});
            }));
        // A prune that cannot start ends with the same event as one that ran, so the state has a
        // single way out of a prune.
        if (error) {
            m_pruneRunner.reset();
            dispatch(HelperEvents::PruneFinished{
                DriverOutcome::protocolError("prune could not start: " + error->description())});
        }
        return;
    }
    if (m_state.setupWindowShown)
        m_parts.ui->showSetupProgress(setupTitle());
    const std::vector<int> ports = portsToCheck();
    if (ports.empty()) {
        startSetupRunner(runner);
        return;
    }
    // An engine that was just stopped may hold its ports a little longer. Ports that stay busy are
    // logged, and the driver is started all the same.
    waitForPorts(ports, guarded([this, runner](std::vector<int> busy) {
                     if (!busy.empty())
                         m_log->info("ports " + portList(busy) + " still answer; the driver decides");
                     startSetupRunner(runner);
                 }));
}

// The runner is stored before start(), so that a shutdown can find the driver and signal it. A
// start that fails is reported as DriverUnavailable, a run that ended as DriverFinished.
void HelperController::startSetupRunner(std::shared_ptr<DriverRunner> runner)
{
    m_setupRunner = runner;
    const DriverMode mode = DriverMode::firstLaunch(false);
    const auto error = runner->start(
        guarded([this, mode](DriverEvent e) { driverSideEvent(e, true, mode); }), [](DriverLineError) {},
        guarded([this](DriverOutcome outcome) {
            m_setupRunner.reset();
            dispatch(HelperEvents::DriverFinished{outcome});
        }));
    if (error) {
        m_setupRunner.reset();
        dispatch(HelperEvents::DriverUnavailable{error->description()});
    }
}

// `setup` decides what reaches the state: progress and notices become events for a setup run,
// while the notices of prune and uninstall runs go to the log alone. A result is just logged,
// because the outcome of the run arrives through the runner's finish callback.
void HelperController::driverSideEvent(const DriverEvent &event, bool setup, const DriverMode &)
{
    std::visit(Overloaded{
                   [&](const DriverProgress &p) {
                       if (setup)
                           dispatch(HelperEvents::DriverProgress{p});
                   },
                   [&](const DriverNotice &n) {
                       // The driver's texts are another program's: no line breaks of theirs reach the log.
                       m_log->info("driver notice [" + escapeForLog(n.code) + "] " + escapeForLog(n.level) + ": "
                                   + escapeForLog(n.message));
                       if (setup)
                           dispatch(HelperEvents::DriverNotice{n});
                   },
                   [&](const DriverResult &r) {
                       m_log->info("driver result " + escapeForLog(r.mode) + " ok=" + flag(r.ok)
                                   + " failure_class=" + escapeForLog(r.failureClass.value_or("nil"))
                                   + " detail=" + escapeForLog(r.detail.value_or("")));
                   },
               },
               event);
}

// Failures of the setup or of the driver itself go to the setup window, with the driver's message
// and log path where it gave them. The other kinds get a panel whose buttons come from the model.
void HelperController::showFailure(const HelperFailure &failure)
{
    m_log->error("failure " + failure.logDetail());
    const std::string driverLog = appendPath(m_config.dataRoot, "Logs/morvant-driver.log");
    switch (failure.kind) {
    case HelperFailure::Kind::Setup:
        m_parts.ui->showSetupFailure(failure.result.message.value_or(kDefaultSetupMessage),
                                     failure.result.log.value_or(driverLog));
        return;
    case HelperFailure::Kind::DriverProtocol:
    case HelperFailure::Kind::DriverMissing:
        m_parts.ui->showSetupFailure(kDefaultSetupMessage, driverLog);
        return;
    default:
        break;
    }
    const FailurePanelModel model = FailurePanelModel::make(failure);
    PanelSpec panel{model.title, model.body, std::nullopt, {}, nullptr, std::nullopt};
    for (const auto &button : model.buttons) {
        std::function<void(bool)> action;
        switch (button.action) {
        case FailureAction::ShowLogs:
            action = guarded([this](bool) { menuAction(MenuKind::ShowLogs); });
            break;
        case FailureAction::TryAgain:
            action = guarded([this](bool) { dispatch(HelperEvents::Command{ControlCommands::StartEngine{}}); });
            break;
        case FailureAction::RetryUninstall:
            action = guarded([this](bool) {
                // A retry counts as asked for by a person, even if the first uninstall came over
                // the control API.
                m_uninstallRoute = UninstallRoute::RetryButton;
                dispatch(HelperEvents::Command{ControlCommands::RetryUninstall{}});
            });
            break;
        }
        panel.buttons.push_back({button.title, button.isDefault, std::move(action)});
    }
    m_parts.ui->showPanel(std::move(panel));
}

// Brings the login item in line with m_openAtLogin and then takes the current identity as the
// record for the next comparison. That record has no engine group, so this must not run before
// stopOrphanEngine() has read the group from the loaded one.
void HelperController::reconcileLoginItem()
{
    LoginItemReconciler::reconcile(*m_loginService, m_reconcileRecord, m_identity, m_openAtLogin, *m_log);
    m_reconcileRecord = HelperStateFile{
        1, m_identity.path, m_identity.version, m_openAtLogin, std::nullopt, m_identity.inode};
    publish();
}

// Two gates: nothing is written before setup has succeeded, and nothing during an uninstall, where
// it would put a file back into the data root. `enginePgid` is the group the next start looks for;
// absent means that no engine is running. A failed write is logged and the helper goes on.
void HelperController::saveRecord(std::optional<std::int32_t> enginePgid)
{
    if (!m_setupSucceeded || m_uninstalling)
        return;
    const HelperStateFile record{1, m_identity.path, m_identity.version, m_openAtLogin, enginePgid, m_identity.inode};
    if (const auto error = record.save(m_config.dataRoot))
        m_log->error("couldn't write morvant.json: " + *error);
}

// Answers with an event before it returns, so that event is handled inside the dispatch() that
// asked for the spec.
void HelperController::loadLaunchSpec()
{
    const auto loaded = LaunchSpec::load(appendPath(m_config.dataRoot, "engine-launch.json"));
    if (loaded)
        dispatch(HelperEvents::LaunchSpecLoaded{loaded.value()});
    else
        dispatch(HelperEvents::LaunchSpecFailed{loaded.error().description()});
}

// ---- The engine child ----

void HelperController::spawnEngine(bool rotateLogs)
{
    // Reported as a failed spawn, so that the state is not left waiting for an engine that nobody
    // starts.
    if (!m_state.spec) {
        dispatch(HelperEvents::EngineSpawnFailed{"no launch spec"});
        return;
    }
    // A copy, since the spec in the state may change while the ports are being checked.
    const LaunchSpec spec = *m_state.spec;
    // A wait cannot be called back: each belongs to the start that began it, and a later start
    // (after a stop) makes it stale. Its verdict, free or busy, says nothing about the new start.
    const std::uint64_t generation = ++m_spawnGeneration;
    waitForPorts({spec.port, spec.imagePort},
                 guarded([this, spec, rotateLogs, generation](std::vector<int> busy) {
                     // Example: a start, a stop and a second start give generations 1 and 2. When
                     // the first wait ends, m_spawnGeneration is already 2, so its result is
                     // dropped and the second wait decides.
                     if (generation != m_spawnGeneration) {
                         m_log->info("port wait of an earlier start dropped (busy " + portList(busy) + ")");
                         return;
                     }
                     if (busy.empty())
                         spawnNow(spec, rotateLogs);
                     else
                         dispatch(HelperEvents::PortsBusy{busy});
                 }));
}

// Time has passed since the start was asked for, so the conditions are looked at again: no engine
// may be running, the phase must still be Starting, and no shutdown may have begun.
void HelperController::spawnNow(const LaunchSpec &spec, bool rotateLogs)
{
    if (m_engine) {
        m_log->info("spawn skipped: engine pid " + std::to_string(m_engine->pid()) + " still runs");
        return;
    }
    if (m_state.phase != Phase::Starting || m_shuttingDown) {
        m_log->info("spawn skipped: phase " + std::string(phaseName(m_state.phase))
                    + " (a stop arrived while the ports were checked)");
        return;
    }
    if (rotateLogs) {
        for (const std::string &path : {spec.stdoutPath, spec.stderrPath}) {
            if (const auto error = EngineLogs::rotate(path))
                m_log->error("couldn't rotate " + path + ": " + *error);
        }
    } else {
        QDir().mkpath(QString::fromStdString(folderOf(spec.stdoutPath)));
    }
    // Measured after a rotation and before the spawn, so what lies below this offset comes from
    // earlier runs. With 4096 bytes already in the file, engineExited() scans from 4096; a file
    // that is not there gives 0.
    m_engineStdoutOffset = fileSize(spec.stdoutPath).value_or(0);
    const auto environment = spec.environment(LaunchSpec::baseEnvironment(m_environment, m_config.home));
    const std::uint64_t offset = m_engineStdoutOffset;
    auto clock = m_parts.clock;
    // The exit callback has to name its child, which does not exist until spawn() returns, so it
    // gets a holder that is filled right afterwards. Even an immediate exit finds the holder
    // filled, because the exit is posted to the main queue and this code occupies the main thread.
    // The weak pointer keeps the callback from holding its own child alive.
    auto holder = std::make_shared<std::weak_ptr<ChildProcess>>();
    auto onExit = guarded([this, holder, stdoutPath = spec.stdoutPath, offset](ExitStatus status) {
        engineExited(holder->lock(), status, stdoutPath, offset);
    });
    auto spawned = ChildProcess::spawn(
        {spec.argv.front(),
         {spec.argv.begin() + 1, spec.argv.end()},
         environment,
         spec.cwd,
         ChildProcess::Output::file(spec.stdoutPath),
         ChildProcess::Output::file(spec.stderrPath)},
        [clock, onExit](ExitStatus status) mutable { clock->post([onExit, status]() mutable { onExit(status); }); });
    if (!spawned) {
        dispatch(HelperEvents::EngineSpawnFailed{spawned.error().text()});
        return;
    }
    m_engine = spawned.value();
    *holder = m_engine;
    // Remembered for a later sweep of the group and, once setup has succeeded, saved to the
    // record, so that the next start can find this engine should the helper die without stopping
    // it.
    const auto pid = static_cast<std::int32_t>(m_engine->pid());
    m_lastPgid = pid;
    m_log->info("engine spawned pid " + std::to_string(pid) + " (" + spec.version + ") on ports "
                + std::to_string(spec.port) + "/" + std::to_string(spec.audioEnginePort) + "/"
                + std::to_string(spec.imagePort));
    // No activity assertion on Linux: nothing throttles or sleeps the supervisor while it runs.
    if (m_setupSucceeded && !m_uninstalling)
        saveRecord(pid);
    dispatch(HelperEvents::EngineSpawned{pid});
    // The chain of probes ends when an engine is gone, so each spawn begins a new one.
    scheduleHealth(1);
}

void HelperController::engineExited(const std::shared_ptr<ChildProcess> &child, ExitStatus status,
                                    const std::string &stdoutPath, std::uint64_t offset)
{
    // A late report about an earlier child must not empty the slot of the engine that runs now.
    // The pointer is null when that child object has already been freed.
    if (!child || child != m_engine)
        return;
    const std::string pid = std::to_string(child->pid());
    // Emptied before the event, whose effects may ask for a new engine; spawnNow() refuses while
    // the slot is taken.
    m_engine.reset();
    // The state is not told, as it could answer with a restart. The record is left to the last
    // step of shutdown().
    if (m_shuttingDown) {
        m_log->info("engine pid " + pid + " exited (" + status.text() + ") during shutdown");
        return;
    }
    // `offset` marks where this run's output begins, so a block message of an earlier run is not
    // held against this exit. What is found travels with the event, and the state can tell a
    // single-instance block from another kind of exit.
    const auto block = SingleInstanceMarker::scan(stdoutPath, offset);
    std::string line = "engine pid " + pid + " exited (" + status.text() + ")";
    if (block)
        line += " single-instance block, holder "
                + (block->holderPid ? std::to_string(*block->holderPid) : std::string("unknown"));
    m_log->info(line);
    if (m_setupSucceeded && !m_uninstalling)
        saveRecord(std::nullopt);
    dispatch(HelperEvents::EngineExited{status, block});
}

// Keeps a single chain of probes: the waiting timer is cancelled, and the new generation makes a
// probe already under way drop its reply. With generation 8 current, a reply for 7 changes
// nothing.
void HelperController::scheduleHealth(double after)
{
    if (m_healthTimer)
        m_healthTimer->cancel();
    const std::uint64_t generation = ++m_healthGeneration;
    m_healthTimer = m_parts.clock->schedule(after, guarded([this, generation] { probeHealth(generation); }));
}

// Sends one probe and plans the next from its reply, so a slow engine delays the chain instead of
// piling up probes. The chain ends by itself when the engine is no longer alive or there is no
// spec.
void HelperController::probeHealth(std::uint64_t generation)
{
    if (generation != m_healthGeneration || !m_state.engineAlive || !m_state.spec)
        return;
    const LaunchSpec spec = *m_state.spec;
    if (!m_healthProbe || m_healthProbe->port() != spec.imagePort)
        m_healthProbe = m_parts.makeHealthProbe(spec.imagePort);
    m_healthProbe->probe(guarded([this, generation, spec](std::optional<HealthBody> body) {
        if (generation != m_healthGeneration)
            return;
        // Taken before the event, so that a line is logged when the answer changes and not for
        // each probe.
        const bool wasHealthy = m_state.healthy;
        dispatch(HelperEvents::Health{body});
        if (m_state.healthy != wasHealthy)
            m_log->info("engine health " + std::string(m_state.healthy ? "answers" : "does not answer") + " on "
                        + std::to_string(spec.imagePort));
        refreshHostStatus(spec);
        // Looked at again because the Health event and its effects may have changed the state.
        if (!m_state.engineAlive)
            return;
        // Seconds until the next probe: 1 while Starting or Checking, so that a start is noticed
        // soon, 2 while the menu is open, and 15 otherwise.
        double next = 15;
        if (m_state.phase == Phase::Starting || m_state.phase == Phase::Checking)
            next = 1;
        else if (m_parts.ui->hasStatusItem() && m_parts.ui->menuOpen())
            next = 2;
        scheduleHealth(next);
    }));
}

// Fetches the engine's own status line after a health reply. As soon as the engine is not both
// Running and healthy, the stored line is dropped, so the menu does not go on showing an old one.
void HelperController::refreshHostStatus(const LaunchSpec &spec)
{
    if (m_state.phase != Phase::Running || !m_state.healthy) {
        if (m_hostStatus) {
            m_hostStatus.reset();
            publish();
        }
        m_hostStatusFailing = false;
        return;
    }
    if (!m_hostStatusSource || m_hostStatusPort != spec.imagePort) {
        m_hostStatusSource = m_parts.makeHostStatusSource(spec.imagePort);
        m_hostStatusPort = spec.imagePort;
    }
    const int imagePort = spec.imagePort;
    m_hostStatusSource->fetch(
        spec.port, guarded([this, imagePort](Expected<HostStatusReply, HostStatusError> result) {
            // The fetch took time. If the engine stopped in the meantime or came back on another
            // image port, this reply describes one that is gone.
            if (m_state.phase != Phase::Running || !m_state.healthy || m_hostStatusPort != imagePort)
                return;
            const std::string port = std::to_string(imagePort);
            if (!result) {
                // Logged once for a series of failures, not once per probe. The flag falls with
                // the next good reply, or when the engine is no longer Running and healthy.
                if (!m_hostStatusFailing)
                    m_log->error("engine status line unavailable on " + port + ": "
                                 + escapeForLog(result.error().text()) + "; showing the generated line");
                m_hostStatusFailing = true;
                if (m_hostStatus) {
                    m_hostStatus.reset();
                    publish();
                }
                return;
            }
            if (m_hostStatusFailing)
                m_log->info("engine status line answers again on " + port);
            m_hostStatusFailing = false;
            // An equal reply is not published, which spares the control snapshot and the menu a
            // refresh at each probe.
            if (m_hostStatus && *m_hostStatus == result.value())
                return;
            m_hostStatus = std::make_unique<HostStatusReply>(result.value());
            publish();
        }));
}

void HelperController::stopOrphanEngine(std::function<void()> then)
{
    // Without a recorded group there is no engine to look for, and `then` runs inside this call
    // instead of later.
    if (!m_reconcileRecord || !m_reconcileRecord->enginePgid) {
        then();
        return;
    }
    const std::int32_t pgid = *m_reconcileRecord->enginePgid;
    auto clock = m_parts.clock;
    auto log = m_log;
    const std::string dataRoot = m_config.dataRoot;
    // Stopping a group can take a while, so it is done off the main thread. The work uses copies
    // instead of members, because the controller may go away before it ends.
    m_parts.background([pgid, clock, log, dataRoot, then = std::move(then)]() mutable {
        OrphanEngine::stopIfOrphaned(pgid, dataRoot, *log,
                                     [](pid_t g, double grace) { ChildProcess::sweep(g, grace); });
        clock->post(std::move(then));
    });
}

// ---- The bundle watch ----

void HelperController::startBundleWatch()
{
    // Two timers look for different things: one reads the bundle's path again every 5 seconds, the
    // other asks an opened handle every second where the directory is now. Without the baseline
    // from the constructor there is nothing to compare with, and neither is started.
    if (!m_launchedBundle) {
        m_log->error("couldn't read the helper bundle at " + m_config.helperBundle + "; bundle watch is off");
        return;
    }
    // uninstallAborted() starts the watch a second time, and sightings from before must not add to
    // new ones.
    m_bundleConfirmation = {};
    m_bundleTimer = repeat(5, guarded([this] { checkBundle(); }));
    m_bundleHandle = DirectoryHandle::open(m_config.helperBundle);
    if (!m_bundleHandle) {
        m_log->error("couldn't open the helper bundle directory; a move to the Trash is found by the slow poll only");
        return;
    }
    m_trashTimer = repeat(1, guarded([this] { checkTrash(); }));
}

// May be called from inside a tick, which repeat() allows for, and again when the watch has
// already stopped: the handles are then empty and nothing happens.
void HelperController::stopBundleWatch()
{
    for (WorkHandle *timer : {&m_bundleTimer, &m_trashTimer}) {
        if (*timer)
            (*timer)->cancel();
        timer->reset();
    }
}

// Compares the bundle on disk with the one that was launched. A change is not acted on at first
// sight, since a bundle in the middle of an install can look missing or incomplete;
// m_bundleConfirmation says when the change has lasted.
void HelperController::checkBundle()
{
    if (!m_launchedBundle || m_shuttingDown || m_uninstalling)
        return;
    const auto current = BundleIdentity::read(m_config.helperBundle);
    BundleChange change = BundleChange::unchanged();
    bool packageComplete = false;
    std::optional<std::string> packageError;
    if (!current) {
        change = BundleChange::removed();
    } else if (current->inode != m_launchedBundle->inode || current->version != m_launchedBundle->version) {
        // Either sign is enough: a swapped bundle can carry the same version under a new inode,
        // and an update in place can keep the inode and change the version. The package is loaded
        // as well, because the new helper needs it whole.
        change = BundleChange::replaced(current->version);
        const auto manifest = PackageManifest::load(m_config.package);
        packageComplete = static_cast<bool>(manifest);
        if (!manifest)
            packageError = manifest.error().description();
    }
    const auto confirmed = m_bundleConfirmation.observe(change, packageComplete);
    if (!confirmed) {
        if (m_bundleConfirmation.polls == 1)
            m_log->info("bundle change seen: " + change.text() + "; confirming on the next polls");
        else if (m_bundleConfirmation.polls == 2 && packageError)
            m_log->info("the helper bundle changed but the engine package is not whole yet (" + *packageError
                        + "); still waiting");
        return;
    }
    // The timers stop first, so that the same change is not handled twice while the shutdown is
    // under way.
    stopBundleWatch();
    if (confirmed->kind == BundleChange::Kind::Removed) {
        bundleRemoved("gone for 3 polls running");
        return;
    }
    m_log->info("the helper bundle was replaced (now " + confirmed->newVersion + "): relaunching from "
                + m_config.helperBundle);
    // Without an exit code shutdown() leaves the process running, and relaunch() exits after it
    // has tried to start the new helper.
    shutdown(std::nullopt, guarded([this] { relaunch(); }));
}

void HelperController::checkTrash()
{
    if (m_shuttingDown || m_uninstalling || !m_bundleHandle)
        return;
    const auto now = m_bundleHandle->currentPath();
    // Needs a move into the Trash since the launch: a helper that was started from a path inside
    // the Trash is left alone.
    if (now && TrashPath::contains(*now) && !TrashPath::contains(m_config.helperBundle))
        bundleRemoved("moved to the Trash: now at " + *now);
}

// The login item goes before the shutdown, as the process exits at its end and the entry would
// then point at a program that is no longer there.
void HelperController::bundleRemoved(const std::string &reason)
{
    stopBundleWatch();
    m_log->info("the helper bundle is gone from " + m_config.helperBundle + " (" + reason
                + "): unregistering the login item, stopping the engine and exiting");
    const auto result = LoginItemReconciler::unregister(*m_loginService, *m_log, "removal");
    if (result.saysStillListed())
        m_log->error("the login item is still listed after unregister: " + result.text());
    m_log->info("the desktop may keep a disabled record of the login item after an unregister");
    shutdown(0, nullptr);
}

// Called at the end of shutdown(), with the engine stopped and the control port closed. A failed
// start is logged and the exit follows all the same, since this helper has nothing left to serve.
void HelperController::relaunch()
{
    const auto started = m_parts.relaunch(m_config.helperBundle, m_config.arguments, m_environment);
    if (started)
        m_log->info("relaunched as pid " + std::to_string(started.value()) + "; exiting");
    else
        m_log->error("relaunch failed: " + started.error());
    m_parts.exitProcess(0);
}

// ---- The uninstall ----

std::string HelperController::temporaryFile(const std::string &suffix) const
{
    // The pid keeps the files of two helpers apart: pid 4242 with ".log" gives
    // "tavolune-uninstall-4242.log". They lie outside the data root because the uninstall may
    // remove the Logs folder there.
    return appendPath(m_parts.temporaryDirectory, "tavolune-uninstall-" + std::to_string(::getpid()) + suffix);
}

// Calls itself every quarter second until the engine is down and the prune driver has ended.
// `waited` grows from 0 in steps of 0.25: at 25 it still waits, and at 25.25, on the 102nd call,
// it gives up and the helper goes back to its normal work.
void HelperController::continueUninstall(bool removeLibraryData, double waited)
{
    if (m_state.engineAlive || m_pruneRunner) {
        if (waited > 25) {
            m_log->error("the engine or the prune driver didn't stop for uninstall");
            dispatch(HelperEvents::UninstallFailed{HelperFailure::spawnFailed("the engine didn't stop")});
            uninstallAborted();
            return;
        }
        m_parts.clock->schedule(
            0.25, guarded([this, removeLibraryData, waited] { continueUninstall(removeLibraryData, waited + 0.25); }));
        return;
    }
    waitForPorts(portsToCheck(), guarded([this, removeLibraryData](std::vector<int> busy) {
                     if (!busy.empty())
                         m_log->info("ports " + portList(busy) + " still answer before uninstall; the driver decides");
                     runUninstallDriver(removeLibraryData);
                 }));
}

void HelperController::runUninstallDriver(bool removeLibraryData)
{
    // Read before unregister() changes it. Both values are needed at the end: after a failure an
    // item that was listed is registered again, and after a success one that is still listed is
    // named among the leftovers.
    m_loginItemWasListed = isListed(m_loginService->status());
    m_loginItemRemoval = LoginItemReconciler::unregister(*m_loginService, *m_log, "removal");
    if (m_loginItemRemoval->saysStillListed())
        m_log->error("the login item is still listed after unregister: " + m_loginItemRemoval->text());
    m_log->info("the desktop may keep a disabled record of the login item after unregister");
    const DriverMode mode = DriverMode::uninstall(removeLibraryData);
    auto clock = m_parts.clock;
    // Shares the slot of the setup driver, so shutdown() signals this run and waits for it too.
    // Its log goes to the temporary directory, since the usual Logs folder can be deleted during
    // the run.
    m_setupRunner = std::make_shared<DriverRunner>(
        driverInvocation(mode, m_config, m_environment), temporaryFile(".log"), *m_log,
        [clock](std::function<void()> work) { clock->post(std::move(work)); });
    const auto error = m_setupRunner->start(
        guarded([this, mode](DriverEvent e) { driverSideEvent(e, false, mode); }), [](DriverLineError) {},
        guarded([this](DriverOutcome outcome) {
            m_setupRunner.reset();
            uninstallFinished(outcome);
        }));
    if (error) {
        m_setupRunner.reset();
        uninstallAborted();
        dispatch(HelperEvents::UninstallFailed{HelperFailure::driverMissing(error->description())});
    }
}

// Takes back what the attempt changed in the helper: records may be saved again, the bundle is
// watched again, and the login item returns if it was listed before. If the attempt ended before
// the unregister, m_loginItemRemoval is empty and the item is left alone.
void HelperController::uninstallAborted()
{
    m_uninstalling = false;
    if (m_loginItemRemoval) {
        if (m_loginItemWasListed) {
            m_log->info("uninstall did not remove the install: registering the login item again");
            reconcileLoginItem();
        }
        m_loginItemRemoval.reset();
    }
    startBundleWatch();
}

void HelperController::uninstallFinished(const DriverOutcome &outcome)
{
    switch (outcome.kind) {
    case DriverOutcome::Kind::Failed:
        uninstallAborted();
        dispatch(HelperEvents::UninstallFailed{HelperFailure::setup(outcome.result)});
        return;
    case DriverOutcome::Kind::ProtocolError:
        uninstallAborted();
        dispatch(HelperEvents::UninstallFailed{HelperFailure::driverProtocol(outcome.reason)});
        return;
    case DriverOutcome::Kind::Succeeded:
        break;
    }
    const std::string moved = temporaryFile("-helper.log");
    // The driver may have deleted the Logs folder together with the helper's open log. Moving the
    // log on keeps the lines of the last steps readable.
    if (m_log->moveIfDeleted(moved))
        m_log->info("the uninstall removed Logs/; the helper log goes on in " + moved);
    // The list grows in three steps: the driver's unrecognized entries, the login item if it is
    // still listed, and the paths that clearAppState() reports as left.
    std::vector<std::string> leftovers = stringsOf(outcome.result.raw, "unrecognized");
    m_log->info("uninstall done; removed " + std::to_string(countOf(outcome.result.raw, "removed"))
                + " entries; unrecognized " + bracketList(leftovers));
    if (m_loginItemRemoval && m_loginItemRemoval->saysStillListed())
        leftovers.push_back(kLoginItemNote);
    clearAppState(guarded([this, leftovers](std::vector<std::string> appLeft) mutable {
        leftovers.insert(leftovers.end(), appLeft.begin(), appLeft.end());
        finishUninstallWith(std::move(leftovers));
    }));
}

// Gives a target when the data root is in its standard place and both bundles have an identifier.
// Each refusal is logged and means that no preferences are cleared, as a path put together from
// doubtful parts could belong to something else.
std::optional<AppStateTarget> HelperController::appStateTarget()
{
    if (!AppStateTarget::isStandardInstall(m_config.home, m_config.dataRoot)) {
        m_log->info("app preferences not cleared: the data root " + m_config.dataRoot
                    + " is not the default location under " + m_config.home);
        return std::nullopt;
    }
    const auto appId = m_config.outerApp ? BundleLayout::identifier(*m_config.outerApp) : std::nullopt;
    if (!appId) {
        m_log->info("app preferences not cleared: no outer app with a bundle identifier");
        return std::nullopt;
    }
    const auto helperId = BundleLayout::identifier(m_config.helperBundle);
    if (!helperId) {
        m_log->info("app preferences not cleared: the helper has no bundle identifier");
        return std::nullopt;
    }
    const auto variable = [this](const char *name) {
        const auto it = m_environment.find(name);
        return it != m_environment.end() ? it->second : std::string();
    };
    auto target = AppStateTarget::make(m_config.home, *appId, *helperId, variable("XDG_DATA_HOME"),
                                       variable("XDG_CONFIG_HOME"));
    if (!target) {
        m_log->error("app preferences not cleared: " + target.error().text());
        return std::nullopt;
    }
    return std::move(target).value();
}

// Closes the running copies of the app first, since a live copy could write its preferences back
// after they were cleared. `done` receives the paths that stayed; without a target it is called at
// once with an empty list.
void HelperController::clearAppState(std::function<void(std::vector<std::string>)> done)
{
    const auto target = appStateTarget();
    if (!target) {
        done({});
        return;
    }
    // outerApp has a value here, because appStateTarget() gives no target without one.
    const auto executable = BundleLayout::executable(*m_config.outerApp);
    auto copies = executable ? m_parts.runningApps(*executable) : std::vector<std::shared_ptr<RunningApp>>{};
    m_log->info("closing " + std::to_string(copies.size()) + " running copies of " + target->appBundleId
                + " before clearing its preferences");
    auto quit = std::make_shared<AppQuit>(std::move(copies), 40, 12, 0.25,
                                          [clock = m_parts.clock](double seconds, std::function<void()> work) {
                                              clock->schedule(seconds, std::move(work));
                                          });
    quit->run(guarded([this, target = *target, done = std::move(done)](AppQuit::Outcome outcome) {
        m_log->info("app quit: " + outcome.text());
        // Copies that would not close stop the clearing altogether: nothing is removed, and the
        // whole container is reported as left.
        if (outcome.kind == AppQuit::Outcome::Kind::StillRunning) {
            m_log->error(std::to_string(outcome.count) + " copies of " + target.appBundleId
                         + " are still running; its preferences are left");
            done({AppStateTarget::shown(target.reportPath(target.container()))});
            return;
        }
        m_parts.ui->removeStatusItem();
        const AppStateReport report = target.clear();
        std::vector<std::string> failures;
        std::vector<std::string> failedPaths;
        // Two lists for two readers: the log gets the full path with its reason, the list of
        // leftovers just the path in its shown form.
        for (const auto &failure : report.failed) {
            failures.push_back(failure.path + ": " + failure.reason);
            failedPaths.push_back(AppStateTarget::shown(failure.path));
        }
        m_log->info("app preferences cleared: removed " + std::to_string(report.removed.size()) + " entries "
                    + bracketList(report.removed) + "; kept " + bracketList(report.kept) + "; failed "
                    + bracketList(failures));
        done(std::move(failedPaths));
    }));
}

void HelperController::finishUninstallWith(std::vector<std::string> leftovers)
{
    // The menu dialog and the retry button both count as a person. If no route was noted, the
    // origin stays absent and the finisher gets it that way.
    std::optional<UninstallOrigin> origin;
    if (m_uninstallRoute)
        origin = *m_uninstallRoute == UninstallRoute::ControlEndpoint ? UninstallOrigin::Control
                                                                      : UninstallOrigin::Person;
    UninstallFinisher finisher;
    // Lists the items one per line below the body text. `done` is handed to the panel itself and
    // not to the Quit button, whose own action is empty.
    finisher.showLeftovers = [this](const std::vector<std::string> &items, std::function<void()> done) {
        std::string body = MorvantCopy::textOr("mac.engine_menu.uninstall_leftover_body",
                                               "Tavolune is removed, except for the items listed below.")
                           + "\n";
        for (const auto &item : items)
            body += "\n" + item;
        PanelSpec panel{MorvantCopy::textOr("mac.engine_menu.uninstall_leftover_title", "Some items were left"),
                        body,
                        std::nullopt,
                        {},
                        std::move(done),
                        std::nullopt};
        panel.buttons.push_back({MorvantCopy::textOr("mac.engine_menu.button_quit", "Quit"), true, [](bool) {}});
        m_parts.ui->showPanel(std::move(panel));
    };
    finisher.after = [clock = m_parts.clock](double seconds, std::function<void()> work) {
        clock->schedule(seconds, std::move(work));
    };
    finisher.log = m_log.get();
    finisher.finish = guarded([this] { finishUninstall(); });
    finisher.run(leftovers, origin, AppStateTarget::isStandardInstall(m_config.home, m_config.dataRoot));
}

// The exit comes last, as exitProcess() may merely ask the event loop to end. By then the app
// bundle has been moved or the failure logged, the port is closed and the icon is gone.
void HelperController::finishUninstall()
{
    trashOuterApp();
    // The server logs its own closing, and only when it was listening.
    if (m_server)
        m_server->stop();
    m_parts.ui->removeStatusItem();
    m_log->info("exiting 0 after uninstall");
    m_parts.exitProcess(0);
}

// A configured trashDir takes the place of the desktop's Trash. A failed move is logged and does
// not hold up the exit.
void HelperController::trashOuterApp()
{
    if (!m_config.outerApp) {
        m_log->info("no outer app to move to the Trash");
        return;
    }
    const std::string &bundle = *m_config.outerApp;
    const auto moved = m_config.trashDir ? BundleTrash::moveInto(*m_config.trashDir, bundle)
                                         : BundleTrash::moveToTrash(bundle);
    if (!moved)
        m_log->error("couldn't move " + bundle + " to the Trash: " + moved.error());
    else if (m_config.trashDir)
        m_log->info("moved " + bundle + " to " + moved.value());
    else
        m_log->info("moved " + bundle + " to the Trash at " + moved.value());
}
