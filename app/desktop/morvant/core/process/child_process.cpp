/*
 * Starts a program as leader of its own process group, records its exit from a dedicated thread
 * and stops the group by signal. In spawn, SpawnResources gathers what the launch needs, then a
 * detached thread runs reap, which blocks in waitpid, stores the status under m_mutex and wakes
 * waitForExit. The stop path reads that stored status instead of calling waitpid itself, so the
 * child has a single reaper. Exit handlers and stop completions are both delivered through
 * callbackQueue.
 */
#include "core/process/child_process.h"

#include "core/process/process_group.h"
#include "core/process/serial_queue.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s)
{
    // A negative wait becomes zero, so waitForExit(-1) just reports the status it finds.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s < 0 ? 0 : s));
}

// Waiting on the leader says nothing about its descendants, so the group has to be asked
// repeatedly. Liveness is tested before the clock, so a group already gone costs no sleep.
void pollWhileAlive(pid_t pgid, Clock::time_point until, std::chrono::milliseconds step)
{
    while (ProcessGroup::alive(pgid) && Clock::now() < until)
        std::this_thread::sleep_for(step);
}

// Everything the spawn allocates, released on every path.
struct SpawnResources
{
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    // These flags keep the destructor from destroying an object whose init failed.
    bool attrReady = false;
    bool actionsReady = false;
    // Indexed by the child's descriptor number: slots 1 and 2 hold pipe read ends, and slot 0
    // stays -1.
    int keptRead[3] = {-1, -1, -1};
    std::vector<int> closeAfterSpawn;

    ~SpawnResources()
    {
        for (const int fd : closeAfterSpawn)
            ::close(fd);
        for (const int fd : keptRead)
            if (fd >= 0)
                ::close(fd);
        if (actionsReady)
            posix_spawn_file_actions_destroy(&actions);
        if (attrReady)
            posix_spawnattr_destroy(&attr);
    }
    // Passes ownership of the read end to the caller; resetting the slot stops the destructor from
    // closing it as well.
    int take(int target)
    {
        const int fd = keptRead[target];
        keptRead[target] = -1;
        return fd;
    }
};

// Adds the file action for descriptor `target`; an error number when a pipe cannot be made.
int addOutput(SpawnResources &res, const ChildProcess::Output &out, int target)
{
    switch (out.kind) {
    case ChildProcess::Output::Kind::DevNull:
        return posix_spawn_file_actions_addopen(&res.actions, target, "/dev/null", O_WRONLY, 0);
    case ChildProcess::Output::Kind::File:
        // Appending keeps earlier output, and lets stdout and stderr name the same file without
        // overwriting each other.
        return posix_spawn_file_actions_addopen(&res.actions, target, out.path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                                0644);
    case ChildProcess::Output::Kind::Pipe: {
        int ends[2];
        // Close-on-exec keeps both ends out of other programs started meanwhile, where a stray
        // write end would delay end of file. The copy made by dup2 lacks the flag, so the child
        // keeps its output.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return errno;
        res.keptRead[target] = ends[0];
        res.closeAfterSpawn.push_back(ends[1]);
        return posix_spawn_file_actions_adddup2(&res.actions, ends[1], target);
    }
    }
    return 0;
}

} // namespace

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

const char *stopResultName(StopResult result)
{
    switch (result) {
    case StopResult::ExitedOnTerm:
        return "exitedOnTerm";
    case StopResult::Killed:
        return "killed";
    case StopResult::AlreadyGone:
        return "alreadyGone";
    }
    return "alreadyGone";
}

std::string ChildProcessError::text() const
{
    return "spawnFailed(errno: " + std::to_string(errnoValue) + ", path: \"" + path + "\")";
}

ChildProcess::ChildProcess(pid_t pid, std::shared_ptr<FileHandle> out, std::shared_ptr<FileHandle> err)
    : m_pid(pid)
    , m_stdoutPipe(std::move(out))
    , m_stderrPipe(std::move(err))
{}

SerialQueue &ChildProcess::callbackQueue()
{
    // Lives for the whole process: callbacks may still be queued while statics are destroyed.
    static auto *queue = new SerialQueue("morvant.child-callbacks");
    return *queue;
}

Expected<std::shared_ptr<ChildProcess>, ChildProcessError> ChildProcess::spawn(const Spec &spec, ExitHandler onExit)
{
    using Spawned = Expected<std::shared_ptr<ChildProcess>, ChildProcessError>;
    const auto fail = [&](int error) { return Spawned::failure({error, spec.executable}); };
    SpawnResources res;
    if (int rc = posix_spawnattr_init(&res.attr); rc != 0)
        return fail(rc);
    res.attrReady = true;
    if (int rc = posix_spawn_file_actions_init(&res.actions); rc != 0)
        return fail(rc);
    res.actionsReady = true;

    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // Blocked and ignored signals survive exec, so both are reset; otherwise a child could inherit
    // a blocked SIGTERM and sit out the whole grace period.
    posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Zero makes the child's pid its group id as well, which is what lets stopSync signal -m_pid.
    posix_spawnattr_setpgroup(&res.attr, 0);
    posix_spawnattr_setsigdefault(&res.attr, &all);
    posix_spawnattr_setsigmask(&res.attr, &none);

    posix_spawn_file_actions_addopen(&res.actions, 0, "/dev/null", O_RDONLY, 0);
    if (int rc = addOutput(res, spec.stdoutOutput, 1); rc != 0)
        return fail(rc);
    if (int rc = addOutput(res, spec.stderrOutput, 2); rc != 0)
        return fail(rc);
    // File actions run in the order added: relative output paths are opened from our directory,
    // before this change, while a relative executable path is resolved after it.
    if (spec.cwd)
        posix_spawn_file_actions_addchdir_np(&res.actions, spec.cwd->c_str());
    // Nothing of ours beyond 0, 1 and 2 reaches the child, whatever lacks close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&res.actions, 3);

    std::vector<std::string> argStrings;
    argStrings.push_back(spec.executable);
    argStrings.insert(argStrings.end(), spec.arguments.begin(), spec.arguments.end());
    // Holds raw pointers into argStrings, so that vector must be complete first: growing it could
    // move the strings. The same goes for envp and envStrings.
    std::vector<char *> argv;
    for (auto &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings; // the map keeps the keys in ascending order
    for (const auto &[key, value] : spec.environment)
        envStrings.push_back(key + "=" + value);
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, spec.executable.c_str(), &res.actions, &res.attr, argv.data(), envp.data());
    // While we hold a write end, the reader never sees end of file. Clearing the list afterwards
    // keeps the destructor from closing the same numbers again, when they may belong to something
    // else.
    for (const int fd : res.closeAfterSpawn)
        ::close(fd);
    res.closeAfterSpawn.clear();
    if (rc != 0)
        return fail(rc);

    // An output that is not a pipe has -1 in its slot and yields a null handle.
    const auto handle = [&](int target) -> std::shared_ptr<FileHandle> {
        const int fd = res.take(target);
        return fd >= 0 ? std::make_shared<FileHandle>(fd) : nullptr;
    };
    std::shared_ptr<ChildProcess> child(new ChildProcess(pid, handle(1), handle(2)));
    // The thread holds its own reference, so the exit is still collected if the caller drops the
    // child at once.
    std::thread([child, onExit = std::move(onExit)]() mutable {
        setCurrentThreadName("morvant.reap." + std::to_string(child->m_pid));
        child->reap(std::move(onExit));
    }).detach();
    return child;
}

void ChildProcess::reap(ExitHandler onExit)
{
    int raw = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(m_pid, &raw, 0);
    } while (got < 0 && errno == EINTR);
    // A waitpid failure other than EINTR is recorded as exit code -1, so waiters still wake up.
    const ExitStatus status = got < 0 ? ExitStatus::exited(-1) : ExitStatus::fromWaitStatus(raw);
    {
        std::lock_guard lock(m_mutex);
        m_exitStatus = status;
    }
    m_condition.notify_all();
    // Queued after the status is stored, so a handler that calls exitStatus finds a value.
    callbackQueue().async([onExit = std::move(onExit), status] {
        if (onExit)
            onExit(status);
    });
}

std::optional<ExitStatus> ChildProcess::exitStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_exitStatus;
}

std::optional<ExitStatus> ChildProcess::waitForExit(double secs) const
{
    std::unique_lock lock(m_mutex);
    // The predicate covers an exit recorded before the wait began as well as spurious wake-ups; an
    // empty result means the time ran out.
    m_condition.wait_until(lock, Clock::now() + seconds(secs), [this] { return m_exitStatus.has_value(); });
    return m_exitStatus;
}

StopResult ChildProcess::stopSync(double grace)
{
    // Both tests are needed: a leader that has exited can leave group members behind that still
    // have to be signalled.
    if (exitStatus() && !ProcessGroup::alive(m_pid))
        return StopResult::AlreadyGone;
    ::kill(-m_pid, SIGTERM);
    StopResult result = StopResult::Killed;
    // The result describes the leader alone. With a grace of 5, a leader gone after 1 s gives
    // ExitedOnTerm even if stragglers are then killed; one still running at 5 s gives Killed.
    if (waitForExit(grace)) {
        result = StopResult::ExitedOnTerm;
        // Members that outlive the leader get no grace of their own.
        if (ProcessGroup::alive(m_pid))
            ::kill(-m_pid, SIGKILL);
    } else {
        ::kill(-m_pid, SIGKILL);
    }
    // Allows 2 s for the reaper to record the exit, then 2 s for the rest of the group, so a call
    // can block for about the grace plus 4 s.
    waitForExit(2);
    pollWhileAlive(m_pid, Clock::now() + std::chrono::seconds(2), std::chrono::milliseconds(20));
    return result;
}

void ChildProcess::stop(double grace, std::function<void(StopResult)> completion)
{
    // The copy of `this` keeps the object alive until the stop is done.
    std::thread([self = shared_from_this(), grace, completion = std::move(completion)]() mutable {
        const StopResult result = self->stopSync(grace);
        callbackQueue().async([completion = std::move(completion), result] {
            if (completion)
                completion(result);
        });
    }).detach();
}

// Needs only a group id, with no ChildProcess or reaper behind it, so group liveness alone decides
// when the waiting ends and whether SIGKILL follows.
void ChildProcess::sweep(pid_t pgid, double grace)
{
    if (!ProcessGroup::alive(pgid))
        return;
    ::kill(-pgid, SIGTERM);
    pollWhileAlive(pgid, Clock::now() + seconds(grace), std::chrono::milliseconds(50));
    if (ProcessGroup::alive(pgid)) {
        ::kill(-pgid, SIGKILL);
        pollWhileAlive(pgid, Clock::now() + std::chrono::seconds(2), std::chrono::milliseconds(20));
    }
}
