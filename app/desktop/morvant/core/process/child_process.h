#pragma once

#include "common/expected.h"
#include "core/process/exit_status.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SerialQueue;

/// Owns one file descriptor and closes it when released.
class FileHandle
{
public:
    explicit FileHandle(int fd)
        : m_fd(fd)
    {}
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

enum class StopResult { ExitedOnTerm, Killed, AlreadyGone };
[[nodiscard]] const char *stopResultName(StopResult result); ///< "exitedOnTerm", "killed", "alreadyGone"

struct ChildProcessError
{
    std::int32_t errnoValue = 0;
    std::string path;
    /// spawnFailed(errno: 2, path: "/bin/nothing")
    [[nodiscard]] std::string text() const;
    bool operator==(const ChildProcessError &) const = default;
};

/// A child started as the leader of its own process group; stopping it signals the whole group.
/// A reaper thread per child waits for its exit; exit callbacks and stop results run on one shared
/// serial queue, in the order they were handed to it.
class ChildProcess : public std::enable_shared_from_this<ChildProcess>
{
public:
    struct Output
    {
        enum class Kind { File, Pipe, DevNull };
        Kind kind = Kind::DevNull;
        std::string path; ///< file only: appended to, created with mode 0644
        static Output file(std::string p) { return {Kind::File, std::move(p)}; }
        static Output pipe() { return {Kind::Pipe, {}}; }
        static Output devNull() { return {Kind::DevNull, {}}; }
        bool operator==(const Output &) const = default;
    };

    struct Spec
    {
        std::string executable; ///< run at exactly this path, also argv[0]
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment; ///< the child's whole environment
        std::optional<std::string> cwd;
        Output stdoutOutput;
        Output stderrOutput;
        bool operator==(const Spec &) const = default;
    };

    using ExitHandler = std::function<void(ExitStatus)>;

    [[nodiscard]] static Expected<std::shared_ptr<ChildProcess>, ChildProcessError> spawn(const Spec &spec,
                                                                                          ExitHandler onExit);

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    /// Also the process group id.
    [[nodiscard]] pid_t pid() const { return m_pid; }
    /// Read ends of the pipes; present only for a `pipe` output.
    [[nodiscard]] const std::shared_ptr<FileHandle> &stdoutPipe() const { return m_stdoutPipe; }
    [[nodiscard]] const std::shared_ptr<FileHandle> &stderrPipe() const { return m_stderrPipe; }

    [[nodiscard]] std::optional<ExitStatus> exitStatus() const;
    /// Blocks until the child has been reaped or `seconds` passed; the status when it has.
    std::optional<ExitStatus> waitForExit(double seconds) const;

    /// Stops the group without blocking; `completion` runs once on the callback queue.
    void stop(double grace, std::function<void(StopResult)> completion);
    /// SIGTERM to the group, SIGKILL after `grace` seconds; blocks for at most about grace + 4 s.
    StopResult stopSync(double grace);
    /// Stops a group known only by its id; blocks for up to grace + 2 s.
    static void sweep(pid_t pgid, double grace);

    /// The process-wide serial queue "morvant.child-callbacks".
    static SerialQueue &callbackQueue();

private:
    ChildProcess(pid_t pid, std::shared_ptr<FileHandle> out, std::shared_ptr<FileHandle> err);
    void reap(ExitHandler onExit);

    pid_t m_pid;
    std::shared_ptr<FileHandle> m_stdoutPipe;
    std::shared_ptr<FileHandle> m_stderrPipe;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_condition;
    std::optional<ExitStatus> m_exitStatus;
};
