/*
 * Spawns the setup driver and follows it to its end on a detached thread. The constructor finds
 * the uv and script paths in the command, start() checks both before it spawns, and the reader
 * thread then decodes stdout until it closes, waits for the exit status and resolves the outcome.
 * Callbacks go out only through the post function and from that one thread, which keeps them in
 * stream order with the outcome last.
 */
#include "core/driver/driver_runner.h"

#include "core/files/helper_log.h"
#include "core/json/quoted.h"
#include "core/process/child_process.h"
#include "core/process/serial_queue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The regular-file test matters because a directory with its execute bit set would pass access()
// too.
bool isExecutableFile(const std::string &path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// All that the reader thread needs, held apart from the runner so that the runner may go first.
// The child and its pipe are shared, but the log is a plain pointer and must outlive the thread.
struct ReaderContext
{
    std::shared_ptr<ChildProcess> child;
    std::shared_ptr<FileHandle> out;
    HelperLog *log;
    DriverRunner::Post post;
    std::function<void(DriverEvent)> onEvent;
    std::function<void(DriverLineError)> onLineError;
    std::function<void(DriverOutcome)> onFinish;
    std::chrono::steady_clock::time_point started;
};

// Thread body: decodes stdout to its end, waits for the child and posts the outcome as its last
// act.
void readDriver(ReaderContext ctx)
{
    const pid_t pid = ctx.child->pid();
    DriverStreamDecoder decoder;
    std::vector<DriverResult> results;
    std::vector<DriverLineError> counted;
    const auto handle = [&](std::vector<DriverLineResult> lines) {
        for (auto &line : lines) {
            if (!line) {
                const DriverLineError &error = line.error();
                // Only errors ahead of the first result can spoil the outcome; later ones are
                // still logged and posted. A bad line after a single result with ok: true and exit
                // code 0 thus leaves the run succeeded.
                if (results.empty())
                    counted.push_back(error);
                ctx.log->error("driver line error: " + error.text());
                ctx.post([cb = ctx.onLineError, e = error] { cb(e); });
                continue;
            }
            auto &event = line.value();
            // The result is copied here for the final verdict, which has to happen before the
            // event is moved into the callback below.
            if (const auto *result = std::get_if<DriverResult>(&event))
                results.push_back(*result);
            ctx.post([cb = ctx.onEvent, e = std::move(event)] { cb(e); });
        }
    };
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(ctx.out->fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error other than an interruption ends the stream just as end of file does.
        if (n <= 0)
            break;
        handle(decoder.feed(std::string_view(buf, static_cast<std::size_t>(n))));
    }
    handle(decoder.finish());

    std::optional<ExitStatus> exit;
    // A closed stdout doesn't mean that the process has ended, and the outcome needs its exit
    // status, so this waits without a limit and logs after each wait that yields none.
    while (!(exit = ctx.child->waitForExit(60)))
        ctx.log->info("driver pid " + std::to_string(pid) + " closed stdout but is still running");
    const DriverOutcome outcome = DriverOutcome::resolve(*exit, results, counted);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - ctx.started);
    ctx.log->info("driver pid " + std::to_string(pid) + " ended (" + exit->text() + ") after "
                  + std::to_string(secs.count()) + " s: " + outcome.text());
    ctx.post([cb = ctx.onFinish, outcome] { cb(outcome); });
}

} // namespace

std::string DriverRunnerError::description() const
{
    return (kind == Kind::Missing ? "missing(" : "spawn(") + quotedText(text) + ")";
}

DriverRunner::DriverRunner(DriverInvocation invocation, std::string stderrLog, HelperLog &log, Post post)
    : m_invocation(std::move(invocation))
    , m_stderrLog(std::move(stderrLog))
    , m_log(log)
    , m_post(std::move(post))
{
    std::vector<std::string> command = {m_invocation.executable};
    command.insert(command.end(), m_invocation.arguments.begin(), m_invocation.arguments.end());
    // The word before "run" is uv in both forms of the command: in "/usr/bin/nice -n 19 <uv> run"
    // it is the fourth word, without nice the first. With no such word, or with "run" in front,
    // the executable itself is taken.
    const auto run = std::find(command.begin(), command.end(), "run");
    m_uvPath = run == command.end() || run == command.begin() ? command.front() : *(run - 1);
    const auto script = std::find_if(command.begin(), command.end(),
                                     [](const std::string &s) { return s.ends_with(".py"); });
    m_scriptPath = script == command.end() ? std::string() : *script;
}

std::optional<DriverRunnerError> DriverRunner::start(std::function<void(DriverEvent)> onEvent,
                                                     std::function<void(DriverLineError)> onLineError,
                                                     std::function<void(DriverOutcome)> onFinish)
{
    // Checked by hand because under nice the spawned executable is nice itself, so a missing uv
    // would not show up as a failed spawn.
    if (!isExecutableFile(m_uvPath))
        return DriverRunnerError{DriverRunnerError::Kind::Missing, m_uvPath};
    struct stat st
    {};
    if (m_scriptPath.empty() || ::stat(m_scriptPath.c_str(), &st) != 0)
        return DriverRunnerError{DriverRunnerError::Kind::Missing, m_scriptPath};
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(m_stderrLog).parent_path(), ignored);

    ChildProcess::Spec spec{m_invocation.executable,      m_invocation.arguments,
                            m_invocation.environment,     "/",
                            ChildProcess::Output::pipe(), ChildProcess::Output::file(m_stderrLog)};
    const auto started = std::chrono::steady_clock::now();
    auto spawned = ChildProcess::spawn(spec, nullptr);
    if (!spawned)
        return DriverRunnerError{DriverRunnerError::Kind::Spawn, spawned.error().text()};
    m_child = std::move(spawned).value();
    std::string command = m_invocation.executable;
    for (const auto &arg : m_invocation.arguments)
        command += " " + arg;
    m_log.info("driver started pid " + std::to_string(m_child->pid()) + ": " + command);
    if (!m_child->stdoutPipe())
        return DriverRunnerError{DriverRunnerError::Kind::Spawn, "no stdout pipe"};

    ReaderContext ctx{
        m_child, m_child->stdoutPipe(), &m_log, m_post, std::move(onEvent), std::move(onLineError), std::move(onFinish),
        started};
    // The context moves into the thread, so its shared pointer keeps the child alive even after
    // the runner is gone.
    std::thread([ctx = std::move(ctx)]() mutable {
        setCurrentThreadName("morvant.driver." + std::to_string(ctx.child->pid()));
        readDriver(std::move(ctx));
    }).detach();
    return std::nullopt;
}
