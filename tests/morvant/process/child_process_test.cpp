#include "core/process/child_process.h"
#include "core/process/process_group.h"
#include "core/process/serial_queue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Spec = ChildProcess::Spec;
using Output = ChildProcess::Output;

std::shared_ptr<ChildProcess> start(Spec spec, ChildProcess::ExitHandler onExit = nullptr)
{
    auto result = ChildProcess::spawn(spec, std::move(onExit));
    if (!result) {
        ADD_FAILURE() << result.error().text();
        return nullptr;
    }
    return result.value();
}

Spec shell(const std::string &script, Output out = Output::devNull())
{
    return Spec{"/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}}, std::nullopt, out, Output::devNull()};
}

std::string readAll(const FileHandle &handle)
{
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(handle.fd(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// The first line the child prints, e.g. the pid of a process it started.
pid_t readPid(const FileHandle &handle)
{
    std::string line;
    char c = 0;
    while (::read(handle.fd(), &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return static_cast<pid_t>(std::stol(line));
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    while (const dirent *entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

char stateOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return '-';
    const auto fields = ProcessGroup::parseStat(file.readAll().toStdString());
    return fields ? fields->state : '?';
}

// Waits until `pid` runs `program` (so a shell's trap is in place before it exec'd).
void waitForExec(pid_t pid, const QString &program)
{
    while (!QFile(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith("/" + program))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

TEST(ChildProcess, TheChildSeesExactlyTheGivenEnvironmentAndFolder)
{
    struct Case
    {
        std::map<std::string, std::string> env;
        std::string printed;
    };
    for (const auto &c : std::vector<Case>{{{}, ""}, {{{"ZED", "1"}, {"ALPHA", "a=b"}}, "ALPHA=a=b\nZED=1\n"}}) {
        auto child = start(Spec{"/usr/bin/env", {}, c.env, std::nullopt, Output::pipe(), Output::devNull()});
        ASSERT_TRUE(child);
        EXPECT_EQ(readAll(*child->stdoutPipe()), c.printed);
    }
    QTemporaryDir dir;
    auto pwd = start(Spec{"/bin/pwd", {}, {}, dir.path().toStdString(), Output::pipe(), Output::devNull()});
    ASSERT_TRUE(pwd);
    EXPECT_EQ(readAll(*pwd->stdoutPipe()), dir.path().toStdString() + "\n");
}

TEST(ChildProcess, TheChildInheritsNoDescriptorBeyondItsThreeStreams)
{
    const int leaked = ::open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(leaked, 3);
    auto child = start(Spec{"/bin/ls", {"-1", "/proc/self/fd"}, {}, std::nullopt, Output::pipe(), Output::pipe()});
    ::close(leaked);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->stderrPipe());
    // ls itself holds one descriptor for the folder it lists.
    EXPECT_EQ(readAll(*child->stdoutPipe()), "0\n1\n2\n3\n");
}

TEST(ChildProcess, FileOutputIsCreatedWithMode0644AndAppendedTo)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("out.log").toStdString();
    const mode_t old = ::umask(022);
    for (const char *word : {"one", "two"}) {
        auto child = start(Spec{"/bin/echo", {word}, {}, std::nullopt, Output::file(path), Output::file(path)});
        ASSERT_TRUE(child);
        EXPECT_EQ(child->waitForExit(30), ExitStatus::exited(0));
    }
    ::umask(old);
    struct stat st
    {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("one\ntwo\n"));
}

TEST(ChildProcess, ReportsExitCodesAndSignalsOnTheCallbackQueue)
{
    struct Case
    {
        const char *script;
        ExitStatus status;
    };
    for (const auto &c :
         std::vector<Case>{{"exit 3", ExitStatus::exited(3)}, {"kill -9 $$", ExitStatus::signaled(9)}}) {
        SCOPED_TRACE(c.script);
        std::promise<ExitStatus> reported;
        std::promise<std::optional<ExitStatus>> seenByWaiter;
        auto child = start(shell(c.script), [&](ExitStatus s) { reported.set_value(s); });
        ASSERT_TRUE(child);
        EXPECT_EQ(reported.get_future().get(), c.status);
        // A waiter sees the status before onExit runs.
        EXPECT_EQ(child->exitStatus(), c.status);
    }
}

TEST(ChildProcess, AFailedSpawnLeavesNoDescriptorOpen)
{
    const std::size_t before = openDescriptors();
    struct Case
    {
        Spec spec;
        int error;
    };
    const std::vector<Case> cases = {
        {Spec{"/nonexistent/program", {}, {}, std::nullopt, Output::pipe(), Output::pipe()}, ENOENT},
        {Spec{"/bin/true", {}, {}, "/nonexistent/folder", Output::pipe(), Output::pipe()}, ENOENT},
        {Spec{"/bin/true", {}, {}, std::nullopt, Output::pipe(), Output::file("/nonexistent/folder/log")}, ENOENT},
    };
    for (const auto &c : cases) {
        const auto result = ChildProcess::spawn(c.spec, nullptr);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (ChildProcessError{c.error, c.spec.executable}));
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ((ChildProcessError{2, "/bin/x"}).text(), "spawnFailed(errno: 2, path: \"/bin/x\")");
}

TEST(ChildProcess, AChildThatIgnoresTermIsKilledAfterTheGrace)
{
    auto child = start(shell("trap '' TERM; exec sleep 1000"));
    ASSERT_TRUE(child);
    waitForExec(child->pid(), QStringLiteral("sleep"));
    EXPECT_EQ(child->stopSync(0.2), StopResult::Killed);
    EXPECT_EQ(child->exitStatus(), ExitStatus::signaled(SIGKILL));
    EXPECT_FALSE(ProcessGroup::alive(child->pid()));
}

TEST(ChildProcess, MembersThatOutliveTheLeaderGetNoGraceOfTheirOwn)
{
    // The leader dies on TERM; its child ignores TERM and would live on in the group.
    auto child = start(shell("(trap '' TERM; exec sleep 1000) & echo $!; wait", Output::pipe()));
    ASSERT_TRUE(child);
    const pid_t grandchild = readPid(*child->stdoutPipe());
    waitForExec(grandchild, QStringLiteral("sleep"));
    std::promise<StopResult> stopped;
    child->stop(20, [&](StopResult r) { stopped.set_value(r); });
    EXPECT_EQ(stopped.get_future().get(), StopResult::ExitedOnTerm);
    EXPECT_EQ(child->exitStatus(), ExitStatus::signaled(SIGTERM));
    EXPECT_FALSE(ProcessGroup::alive(child->pid()));
    EXPECT_TRUE(stateOf(grandchild) == '-' || stateOf(grandchild) == 'Z');
    // Stopping again finds nothing left and sends nothing.
    EXPECT_EQ(child->stopSync(20), StopResult::AlreadyGone);
}

TEST(ChildProcess, SweepStopsAGroupKnownOnlyByItsId)
{
    ChildProcess::sweep(999999, 20); // no such group: returns at once
    auto child = start(shell("trap '' TERM; exec sleep 1000"));
    ASSERT_TRUE(child);
    waitForExec(child->pid(), QStringLiteral("sleep"));
    ChildProcess::sweep(child->pid(), 0.2);
    EXPECT_FALSE(ProcessGroup::alive(child->pid()));
    EXPECT_TRUE(child->waitForExit(30).has_value());
}

// Inside a container nobody may reap an orphan: signal 0 still reaches its zombie, yet the group
// is gone. Here the test process plays the init that never reaps.
TEST(ProcessGroup, AGroupOfZombiesCountsAsGone)
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto child = start(shell("sleep 1000 & echo $!", Output::pipe()));
    ASSERT_TRUE(child);
    const pid_t orphan = readPid(*child->stdoutPipe());
    ASSERT_TRUE(child->waitForExit(30));
    ::kill(orphan, SIGKILL); // dies as an orphan of the test process, which does not reap it
    while (stateOf(orphan) != 'Z')
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(::kill(-child->pid(), 0), 0);
    EXPECT_FALSE(ProcessGroup::alive(child->pid()));
    EXPECT_EQ(child->stopSync(20), StopResult::AlreadyGone);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::waitpid(orphan, nullptr, 0);
}

TEST(ProcessGroup, ReadsStateAndGroupFromStat)
{
    struct Case
    {
        std::string text;
        std::optional<std::pair<char, pid_t>> fields;
    };
    const std::vector<Case> cases = {
        {"1234 (sleep) S 1 1234 1234 0 -1 4194304", std::pair{'S', 1234}},
        {"77 (odd) name (x)) Z 1 70 70 0", std::pair{'Z', 70}},
        {"5 (a b) R 0 5", std::pair{'R', 5}},
        {"5 (broken", std::nullopt},
        {"5 (x) S", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto fields = ProcessGroup::parseStat(c.text);
        ASSERT_EQ(fields.has_value(), c.fields.has_value());
        if (fields) {
            EXPECT_EQ(fields->state, c.fields->first);
            EXPECT_EQ(fields->pgrp, c.fields->second);
        }
    }
}

TEST(SerialQueue, RunsWorkInTheOrderItWasHandedOver)
{
    std::vector<int> seen;
    std::promise<void> done;
    {
        SerialQueue queue("test.serial");
        for (int i = 0; i < 100; ++i)
            queue.async([&seen, i] { seen.push_back(i); });
        queue.async([&] { done.set_value(); });
        done.get_future().wait();
    }
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
}

// A damaged record could carry 0 or 1 as the engine's group: signalling -0 or -1 would hit the
// supervisor's own group or every process of the user.
TEST(ProcessGroup, GroupsThatAreNeverAnEnginesCountAsGone)
{
    for (pid_t pgid : {-1, 0, 1}) {
        SCOPED_TRACE(pgid);
        EXPECT_FALSE(ProcessGroup::alive(pgid));
        ChildProcess::sweep(pgid, 0.01); // must return without signalling anything
    }
}

namespace {

void *sleepForever(void *)
{
    for (;;)
        ::pause();
    return nullptr;
}

} // namespace

// Linux shows a process whose main thread has exited as Z although its other threads still run
// (and can hold the engine's ports): such a member keeps its group alive until a signal ends it.
TEST(ProcessGroup, AMemberWhoseMainThreadExitedWhileOthersRunIsAlive)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setpgid(0, 0);
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, sleepForever, nullptr) != 0)
            ::_exit(1);
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        // Only this thread ends: the exit system call, not exit_group (and no unwinding through
        // the test framework, as pthread_exit would do).
        ::syscall(SYS_exit, 0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    while (stateOf(pid) != 'Z')
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    EXPECT_TRUE(ProcessGroup::alive(pid));
    ChildProcess::sweep(pid, 20); // the thread dies on TERM: no kill needed, no wait past it
    EXPECT_FALSE(ProcessGroup::alive(pid));
    ::kill(pid, SIGKILL); // a sweep that sent nothing must fail the test, not hang it
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
