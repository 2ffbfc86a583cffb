#pragma once

#include "core/config/bundle_layout.h"
#include "core/config/bundle_watch.h"
#include "core/config/helper_config.h"
#include "core/control/control_router.h"
#include "core/controller/helper_ui.h"
#include "core/controller/supervisor_clock.h"
#include "core/files/helper_state_file.h"
#include "core/files/install_receipt.h"
#include "core/login/login_item.h"
#include "core/net/engine_routes.h"
#include "core/state/helper_state.h"
#include "core/state/update_answer.h"
#include "core/uninstall/app_quit.h"
#include "core/uninstall/app_state_target.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ChildProcess;
class ControlServer;
class DriverRunner;
class HealthSource;
class HostStatusSource;
struct HostStatusReply;
class HelperLog;
class HttpClient;
class PublishedControl;
class QSocketNotifier;

/// What the controller needs of the world besides its configuration: time and the main queue, the
/// screens, blocking work off the main queue, and the few calls tests replace.
struct HelperControllerParts
{
    std::shared_ptr<SupervisorClock> clock;
    std::shared_ptr<HelperUi> ui;
    /// Runs blocking work off the main queue (port waits, sweeps, the blocking part of shutdown).
    std::function<void(std::function<void()>)> background;
    /// The ports of the list that still answer after up to 30 s (PortProbe::waitFree).
    std::function<std::vector<int>(const std::vector<int> &)> waitFree;
    /// Ends the process with a status.
    std::function<void(int)> exitProcess;
    std::function<std::unique_ptr<HealthSource>(int port)> makeHealthProbe;
    std::function<std::unique_ptr<HostStatusSource>(int imagePort)> makeHostStatusSource;
    /// Starts the executable of a new supervisor bundle; the pid, or the error text.
    std::function<Expected<std::int64_t, std::string>(const std::string &bundle,
                                                      const std::vector<std::string> &arguments,
                                                      const std::map<std::string, std::string> &environment)>
        relaunch;
    /// Reads the maker's published download record; `done` runs later on the main queue.
    std::function<void(std::function<void(Expected<PublishedRelease, std::string>)>)> fetchPublishedRelease;
    /// The running copies of the desktop program started from an executable.
    std::function<std::vector<std::shared_ptr<RunningApp>>(const std::string &executable)> runningApps = runningCopies;
    std::string temporaryDirectory;
    /// The supervisor's own executable: what the autostart entry starts.
    std::string executable;

    /// The running program's parts: Qt timers, background threads, real probes and exits.
    [[nodiscard]] static HelperControllerParts standard(std::shared_ptr<HelperUi> ui);
};

enum class UninstallRoute { MenuDialog, RetryButton, ControlEndpoint };

/// The supervisor's one controller: owns the state and every resource, turns events into effects
/// through the reducer and carries the effects out. Every method runs on the main queue.
class HelperController
{
public:
    using Environment = std::map<std::string, std::string>;

    HelperController(HelperConfig config, std::shared_ptr<HelperLog> log, Environment environment,
                     HelperControllerParts parts);
    ~HelperController();
    HelperController(const HelperController &) = delete;
    HelperController &operator=(const HelperController &) = delete;

    /// The start-up sequence, once. A control port that cannot be bound ends the process (3).
    void start();
    void dispatch(const HelperEvent &event);
    void publish();
    /// The control thread's door: hands the command to the main queue and returns at once.
    void submit(const ControlCommand &command);
    [[nodiscard]] std::string label(const DriverProgress &progress) const;
    /// The orderly stop, once; a second call changes nothing.
    void shutdown(std::optional<int> exitCode, std::function<void()> then);
    enum class TerminateReply { Cancel, Now, Later };
    /// A quit request of the session: `reply` is called with true once the engine has stopped.
    TerminateReply applicationShouldTerminate(std::function<void(bool)> reply);
    /// SIGTERM becomes a shutdown with status 0 on the main queue.
    void installSigterm();
    [[nodiscard]] MenuContext menuContext() const;
    void menuAction(MenuKind kind);
    void toggleOpenAtLogin();
    void checkForUpdates(int imagePort);
    void showUpdateAnswer(const UpdateAnswer &answer);
    void showInvite(const std::string &guestAddress, int port, int imagePort);
    void unregisterLoginItemForQuit();
    void reveal(const std::optional<std::string> &path);
    void saveRecord(std::optional<std::int32_t> enginePgid);
    void scheduleHealth(double after);

    [[nodiscard]] const HelperState &state() const { return m_state; }
    [[nodiscard]] bool openAtLogin() const { return m_openAtLogin; }
    [[nodiscard]] bool shuttingDown() const { return m_shuttingDown; }
    [[nodiscard]] bool uninstalling() const { return m_uninstalling; }
    [[nodiscard]] bool bundleWatchRunning() const { return m_bundleTimer != nullptr; }
    [[nodiscard]] bool recordReadable() const { return m_recordReadable; }
    [[nodiscard]] const std::optional<HelperStateFile> &reconcileRecord() const { return m_reconcileRecord; }
    [[nodiscard]] LoginItemService &loginService() { return *m_loginService; }
    [[nodiscard]] ControlHandler &controlHandler();
    [[nodiscard]] std::optional<std::uint16_t> controlPort() const;
    [[nodiscard]] std::optional<std::int32_t> enginePid() const;
    /// The engine's own status line while it runs healthy.
    [[nodiscard]] const HostStatusReply *hostStatus() const { return m_hostStatus.get(); }
    void refreshHostStatus(const LaunchSpec &spec);
    void setUninstallRoute(std::optional<UninstallRoute> route) { m_uninstallRoute = route; }

private:
    template<class F>
    auto guarded(F work);
    void afterOrphanCheck();

    // Effects.
    void run(const HelperEffect &effect);
    void runDriver(const DriverMode &mode);
    void startSetupRunner(std::shared_ptr<DriverRunner> runner);
    void driverSideEvent(const DriverEvent &event, bool setup, const DriverMode &mode);
    void showFailure(const HelperFailure &failure);
    void reconcileLoginItem();
    void loadLaunchSpec();
    [[nodiscard]] std::string setupTitle() const;
    [[nodiscard]] std::vector<int> portsToCheck() const;

    // The engine child.
    void spawnEngine(bool rotateLogs);
    void spawnNow(const LaunchSpec &spec, bool rotateLogs);
    void engineExited(const std::shared_ptr<ChildProcess> &child, ExitStatus status, const std::string &stdoutPath,
                      std::uint64_t offset);
    void probeHealth(std::uint64_t generation);
    void stopOrphanEngine(std::function<void()> then);

    // The bundle watch.
    void startBundleWatch();
    void stopBundleWatch();
    void checkBundle();
    void checkTrash();
    void bundleRemoved(const std::string &reason);
    void relaunch();

    void inviteGuests();
    void askUninstall();
    void quitFromMenu();

    // The uninstall.
    void continueUninstall(bool removeLibraryData, double waited);
    void runUninstallDriver(bool removeLibraryData);
    void uninstallAborted();
    void uninstallFinished(const DriverOutcome &outcome);
    void finishUninstall();
    void finishUninstallWith(std::vector<std::string> leftovers);
    [[nodiscard]] std::optional<AppStateTarget> appStateTarget();
    void clearAppState(std::function<void(std::vector<std::string>)> done);
    void trashOuterApp();
    [[nodiscard]] std::string temporaryFile(const std::string &suffix) const;

    void saveRecordForShutdown();
    WorkHandle repeat(double seconds, std::function<void()> tick);
    /// Off the main queue: waits until none of `ports` answers (30 s at most); `done` then gets
    /// the ports still answering, on the main queue.
    void waitForPorts(std::vector<int> ports, std::function<void(std::vector<int>)> done);

    const HelperConfig m_config;
    const std::shared_ptr<HelperLog> m_log;
    const Environment m_environment;
    HelperControllerParts m_parts;
    const std::thread::id m_mainThread;
    std::shared_ptr<int> m_life;

    HelperIdentity m_identity;
    std::optional<BundleIdentity> m_launchedBundle;
    HelperState m_state;
    std::unique_ptr<PublishedControl> m_published;
    std::unique_ptr<ControlServer> m_server;
    std::unique_ptr<LoginItemService> m_loginService;
    std::optional<HelperStateFile> m_reconcileRecord;
    bool m_recordReadable = true;
    bool m_openAtLogin = true;
    bool m_setupSucceeded = false;
    std::optional<Receipt> m_receipt;
    std::optional<std::string> m_appVersion;
    std::shared_ptr<DriverRunner> m_setupRunner;
    std::shared_ptr<DriverRunner> m_pruneRunner;
    std::shared_ptr<ChildProcess> m_engine;
    std::uint64_t m_engineStdoutOffset = 0;
    std::optional<std::int32_t> m_lastPgid;
    /// The start whose port wait may spawn; older waits are stale.
    std::uint64_t m_spawnGeneration = 0;
    WorkHandle m_restartWork;
    WorkHandle m_healthTimer;
    std::uint64_t m_healthGeneration = 0;
    std::unique_ptr<HealthSource> m_healthProbe;
    std::unique_ptr<HostStatusSource> m_hostStatusSource;
    std::optional<int> m_hostStatusPort;
    std::unique_ptr<HostStatusReply> m_hostStatus;
    std::unique_ptr<HttpClient> m_updateClient;
    std::unique_ptr<HttpClient> m_joinLinkClient;
    bool m_hostStatusFailing = false;
    WorkHandle m_bundleTimer;
    WorkHandle m_trashTimer;
    BundleConfirmation m_bundleConfirmation;
    std::optional<DirectoryHandle> m_bundleHandle;
    std::optional<UnregisterResult> m_loginItemRemoval;
    bool m_loginItemWasListed = false;
    bool m_shuttingDown = false;
    bool m_uninstalling = false;
    std::optional<UninstallRoute> m_uninstallRoute;
    std::unique_ptr<QSocketNotifier> m_sigterm;
    std::optional<Phase> m_lastLoggedPhase;
};
