#include "core/uninstall/app_quit.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/// A copy that ends after so many looks once asked (politely or by force), or never.
class ScriptedApp final : public RunningApp
{
public:
    ScriptedApp(bool delivers, int looksAfterTerm, int looksAfterKill)
        : m_delivers(delivers)
        , m_afterTerm(looksAfterTerm)
        , m_afterKill(looksAfterKill)
    {}
    [[nodiscard]] bool isTerminated() const override
    {
        ++looks;
        if (killed && m_afterKill >= 0 && looks > killedAt + m_afterKill)
            return true;
        return termed && m_afterTerm >= 0 && looks > termedAt + m_afterTerm;
    }
    bool terminate() override
    {
        termed = m_delivers;
        termedAt = looks;
        return m_delivers;
    }
    bool forceTerminate() override
    {
        killed = true;
        killedAt = looks;
        ++kills;
        return true;
    }
    bool termed = false;
    bool killed = false;
    int kills = 0;
    mutable int looks = 0;
    int termedAt = 0;
    int killedAt = 0;

private:
    bool m_delivers;
    int m_afterTerm;
    int m_afterKill;
};

std::shared_ptr<ScriptedApp> endedBefore()
{
    auto app = std::make_shared<ScriptedApp>(true, 0, -1);
    app->termed = true;
    app->termedAt = -1;
    return app;
}

} // namespace

TEST(AppQuit, OutcomesByHowTheCopiesEnd)
{
    struct Case
    {
        const char *name;
        std::vector<std::shared_ptr<ScriptedApp>> apps;
        AppQuit::Outcome outcome;
        int polls;
    };
    using K = AppQuit::Outcome::Kind;
    const Case cases[] = {
        {"none running", {}, {K::NotRunning, 0}, 0},
        // Looks: one at the start, then one per poll; each ends on the first poll after it was asked.
        {"quits after one poll", {std::make_shared<ScriptedApp>(true, 0, -1)}, {K::Quit, 0}, 1},
        {"terminate not delivered", {std::make_shared<ScriptedApp>(false, -1, 0)}, {K::Forced, 0}, 1},
        {"never ends", {std::make_shared<ScriptedApp>(true, -1, -1)}, {K::StillRunning, 1}, 40 + 12},
        {"only a copy that had ended", {endedBefore()}, {K::NotRunning, 0}, 0},
        // The polite phase runs out on the second; the first look of the forced phase finds both ended.
        {"one ends politely, one by force",
         {std::make_shared<ScriptedApp>(true, 0, -1), std::make_shared<ScriptedApp>(true, -1, 0)},
         {K::Forced, 0},
         40 + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<std::pair<double, std::function<void()>>> queue;
        std::vector<std::shared_ptr<RunningApp>> apps(c.apps.begin(), c.apps.end());
        auto quit = std::make_shared<AppQuit>(apps, 40, 12, 0.25, [&](double delay, std::function<void()> work) {
            queue.emplace_back(delay, std::move(work));
        });
        std::vector<AppQuit::Outcome> outcomes;
        quit->run([&](AppQuit::Outcome outcome) { outcomes.push_back(outcome); });
        int polls = 0;
        while (!queue.empty()) {
            EXPECT_EQ(queue.front().first, 0.25);
            auto work = std::move(queue.front().second);
            queue.pop_front();
            ++polls;
            work();
        }
        EXPECT_EQ(outcomes, std::vector<AppQuit::Outcome>{c.outcome});
        EXPECT_EQ(polls, c.polls);
    }
    EXPECT_EQ((AppQuit::Outcome{K::StillRunning, 2}).text(), "stillRunning(count: 2)");
    EXPECT_EQ((AppQuit::Outcome{K::NotRunning, 0}).text(), "notRunning");
}

namespace {

/// Children started from a copy of a program; each one still running is killed and reaped at the end.
struct Copies
{
    ~Copies()
    {
        for (const pid_t pid : started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    /// Starts `program` and returns once it has replaced the forked child (the pipe closes on exec).
    /// Between fork and exec only async-signal-safe calls.
    pid_t start(const std::string &program, bool ignoreTerm)
    {
        int exec[2];
        if (::pipe2(exec, O_CLOEXEC) != 0)
            return -1;
        const char *argv[] = {program.c_str(), "1000", nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (ignoreTerm)
                ::signal(SIGTERM, SIG_IGN);
            ::execv(argv[0], const_cast<char *const *>(argv));
            ::_exit(127);
        }
        ::close(exec[1]);
        char byte = 0;
        while (::read(exec[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(exec[0]);
        started.push_back(pid);
        return pid;
    }

    /// Blocks until the child has ended and leaves it a zombie.
    static void waitEnded(pid_t pid)
    {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    }

    /// Reaps the child; its status.
    int reap(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(started, pid);
        return status;
    }

    std::vector<pid_t> started;
};

} // namespace

// The running copies are found by the executable they were started from; a zombie counts as
// ended, and so does a process that is gone, which can no longer be asked.
TEST(RunningCopies, AskedThenEndedAsAZombieAndGoneOrKilledWhenTheyIgnoreTheRequest)
{
    QTemporaryDir dir;
    const std::string program = dir.filePath(QStringLiteral("tavolune")).toStdString();
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(program)));
    EXPECT_TRUE(runningCopies(program).empty());
    Copies copies;

    const pid_t polite = copies.start(program, false);
    ASSERT_GT(polite, 0);
    auto found = runningCopies(program);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0]->isTerminated());
    EXPECT_TRUE(found[0]->terminate());
    Copies::waitEnded(polite);
    EXPECT_TRUE(found[0]->isTerminated()); // a zombie
    EXPECT_TRUE(runningCopies(program).empty());
    const int politeStatus = copies.reap(polite);
    EXPECT_TRUE(WIFSIGNALED(politeStatus) && WTERMSIG(politeStatus) == SIGTERM);
    EXPECT_TRUE(found[0]->isTerminated()); // gone
    EXPECT_FALSE(found[0]->terminate());

    const pid_t stubborn = copies.start(program, true);
    ASSERT_GT(stubborn, 0);
    found = runningCopies(program);
    ASSERT_EQ(found.size(), 1u);
    // An ignored signal is dropped when it is sent, so the copy is still there afterwards.
    EXPECT_TRUE(found[0]->terminate());
    EXPECT_FALSE(found[0]->isTerminated());
    EXPECT_TRUE(found[0]->forceTerminate());
    Copies::waitEnded(stubborn);
    EXPECT_TRUE(found[0]->isTerminated());
    const int stubbornStatus = copies.reap(stubborn);
    EXPECT_TRUE(WIFSIGNALED(stubbornStatus) && WTERMSIG(stubbornStatus) == SIGKILL);
}
