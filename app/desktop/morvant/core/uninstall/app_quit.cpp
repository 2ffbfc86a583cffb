/*
 * Ends a set of processes in two stages and reports how that went. runningCopies scans /proc and
 * wraps each matching pid, run asks the live ones to quit, poll rechecks them through the caller's
 * scheduler, and forcePhase kills those left once the polite polls are spent. Both stages share
 * m_forced, which decides between Quit and Forced. The AppQuit must be owned by a shared_ptr,
 * since scheduled steps keep it alive through shared_from_this.
 */
#include "core/uninstall/app_quit.h"

#include "core/engine/orphan_engine.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

std::string AppQuit::Outcome::text() const
{
    switch (kind) {
    case Kind::NotRunning:
        return "notRunning";
    case Kind::Quit:
        return "quit";
    case Kind::Forced:
        return "forced";
    case Kind::StillRunning:
        break;
    }
    return "stillRunning(count: " + std::to_string(count) + ")";
}

AppQuit::AppQuit(std::vector<std::shared_ptr<RunningApp>> apps, int politePolls, int forcePolls, double pollInterval,
                 Schedule schedule)
    : m_apps(std::move(apps))
    , m_politePolls(politePolls)
    , m_forcePolls(forcePolls)
    , m_interval(pollInterval)
    , m_schedule(std::move(schedule))
{}

bool AppQuit::allEnded() const
{
    return std::all_of(m_apps.begin(), m_apps.end(), [](const auto &app) { return app->isTerminated(); });
}

void AppQuit::run(std::function<void(Outcome)> done)
{
    bool any = false;
    for (const auto &app : m_apps) {
        if (app->isTerminated())
            continue;
        any = true;
        // A request that was not delivered leaves nothing to wait for, so this copy is forced at
        // once and the outcome becomes Forced even if the others quit politely.
        if (!app->terminate()) {
            app->forceTerminate();
            m_forced = true;
        }
    }
    if (!any) {
        done({Outcome::Kind::NotRunning, 0});
        return;
    }
    m_schedule(m_interval, [self = shared_from_this(), done = std::move(done)]() mutable {
        self->poll(self->m_politePolls, false, std::move(done));
    });
}

void AppQuit::poll(int remaining, bool forcedPhase, std::function<void(Outcome)> done)
{
    if (allEnded()) {
        done({m_forced ? Outcome::Kind::Forced : Outcome::Kind::Quit, 0});
        return;
    }
    // The count includes the current check: with 3 polls the copies are checked at 3, 2 and 1, and
    // the last one moves on. Values of 1 and below all give a single check.
    if (remaining > 1) {
        m_schedule(m_interval, [self = shared_from_this(), remaining, forcedPhase, done = std::move(done)]() mutable {
            self->poll(remaining - 1, forcedPhase, std::move(done));
        });
        return;
    }
    if (!forcedPhase) {
        forcePhase(std::move(done));
        return;
    }
    const auto left = std::count_if(m_apps.begin(), m_apps.end(), [](const auto &app) { return !app->isTerminated(); });
    done({Outcome::Kind::StillRunning, static_cast<int>(left)});
}

void AppQuit::forcePhase(std::function<void(Outcome)> done)
{
    for (const auto &app : m_apps) {
        if (!app->isTerminated()) {
            app->forceTerminate();
            m_forced = true;
        }
    }
    m_schedule(m_interval, [self = shared_from_this(), done = std::move(done)]() mutable {
        self->poll(self->m_forcePolls, true, std::move(done));
    });
}

namespace {

/// A process of the desktop program: SIGTERM to ask, SIGKILL to force; gone or a zombie is ended.
class ProcessCopy final : public RunningApp
{
public:
    explicit ProcessCopy(pid_t pid)
        : m_pid(pid)
    {}
    [[nodiscard]] bool isTerminated() const override
    {
        // Signal 0 delivers nothing and only tests the pid; an error other than ESRCH does not
        // prove that the process is gone.
        if (::kill(m_pid, 0) != 0 && errno == ESRCH)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        // The process name stands in parentheses and may itself contain ")", so the last one is
        // sought. The state letter follows after a space: in "42 (a) b) Z 1" it is Z.
        const auto close = text.lastIndexOf(')');
        return close < 0 || close + 2 >= text.size() || text.at(close + 2) == 'Z';
    }
    bool terminate() override { return ::kill(m_pid, SIGTERM) == 0; }
    bool forceTerminate() override { return ::kill(m_pid, SIGKILL) == 0; }

private:
    pid_t m_pid;
};

} // namespace

std::vector<std::shared_ptr<RunningApp>> runningCopies(const std::string &executable)
{
    std::vector<std::shared_ptr<RunningApp>> copies;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        bool number = false;
        const int pid = name.toInt(&number);
        // Entries that are not numbers are no processes, and this process must not end itself.
        if (!number || pid <= 0 || pid == ::getpid())
            continue;
        struct stat info
        {};
        // A process that ended since the listing fails here and is skipped.
        if (::stat(("/proc/" + name.toStdString()).c_str(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        if (OrphanEngine::procPidPath(pid) == executable)
            copies.push_back(std::make_shared<ProcessCopy>(pid));
    }
    return copies;
}
