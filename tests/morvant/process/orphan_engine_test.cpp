/*
 * Checks how OrphanEngine tells from a bare pid whether a process is the engine, and that it stops
 * the process group only then. Ordinary programs such as sleep play the engine, spawned through
 * ChildProcess and awaited with waitForExec, since their path and arguments can be compared only
 * once the exec is done. The last test joins the parts: the launch spec on disk supplies the
 * expected arguments, a callback does the stopping, and the log records each decision.
 */
#include "core/engine/orphan_engine.h"
#include "core/files/helper_log.h"
#include "core/process/child_process.h"
#include "core/process/process_group.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

// The child gets an empty environment and no exit handler. A failed spawn is recorded as a test
// failure and gives null, so callers assert on the pointer before using it.
std::shared_ptr<ChildProcess> start(const std::string &program, std::vector<std::string> args,
                                    ChildProcess::Output out = ChildProcess::Output::devNull())
{
    auto result = ChildProcess::spawn(
        {program, std::move(args), {}, std::nullopt, out, ChildProcess::Output::devNull()}, nullptr);
    if (!result) {
        ADD_FAILURE() << result.error().text();
        return nullptr;
    }
    return result.value();
}

// Waits until `pid` runs `program` with its arguments in place (right after an exec the
// argument list can still read empty).
void waitForExec(pid_t pid, const std::string &program)
{
    // A path that cannot be read becomes an empty string, which contains no program name, so the
    // loop goes on. The match is a plain substring: "sleep" fits both /bin/sleep and
    // /usr/bin/sleep.
    while (OrphanEngine::procPidPath(pid).value_or("").find(program) == std::string::npos
           || !OrphanEngine::commandLine(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// argvJson is pasted in unquoted and must itself be a JSON array. Opening for writing truncates,
// so a second call replaces the earlier spec.
void writeSpec(const QString &dataRoot, const std::string &argvJson)
{
    QFile file(dataRoot + "/engine-launch.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(
        R"({"schema": 1, "version": "1", "argv": )" + argvJson
        + R"(, "cwd": "/", "env": {}, "stdout": "/tmp/o", "stderr": "/tmp/e", "port": 1, "audio_engine_port": 2, "image_port": 3})"));
}

} // namespace

TEST(OrphanEngine, ProcPidPathNamesTheExecutableOfAProcess)
{
    EXPECT_EQ(OrphanEngine::procPidPath(::getpid()), OrphanEngine::resolved("/proc/self/exe"));
    // An id with no process behind it gives nullopt, not an empty path.
    EXPECT_EQ(OrphanEngine::procPidPath(0), std::nullopt);
    EXPECT_EQ(OrphanEngine::procPidPath(999999), std::nullopt);
}

TEST(OrphanEngine, AReplacedBinaryIsStillRecognised)
{
    QTemporaryDir dir;
    const std::string copy = dir.filePath("engine").toStdString();
    // A private copy can be deleted while it runs, which the system's own sleep could not be.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(copy)));
    auto engine = start(copy, {"1000"});
    ASSERT_TRUE(engine);
    waitForExec(engine->pid(), "/engine");
    ASSERT_TRUE(QFile::remove(QString::fromStdString(copy)));
    // Linux appends " (deleted)" to the exe link once the file is gone; the path must come back
    // without that suffix to equal the recorded one.
    EXPECT_EQ(OrphanEngine::procPidPath(engine->pid()), copy);
    EXPECT_TRUE(OrphanEngine::isOurEngine(engine->pid(), {copy, "1000"}));
    engine->stopSync(20);
}

// Under an interpreter or launcher the executable alone matches every program it runs: the
// leader must also lead its group and carry the engine's own arguments.
TEST(OrphanEngine, OnlyTheGroupLeaderWithTheEnginesArgumentsIsOurs)
{
    auto engine = start("/bin/sleep", {"1000"});
    ASSERT_TRUE(engine);
    waitForExec(engine->pid(), "sleep");
    EXPECT_TRUE(OrphanEngine::isOurEngine(engine->pid(), {"/bin/sleep", "1000"}));
    // Where /bin is a link to /usr/bin the two spellings differ, and either must match the same
    // process.
    EXPECT_TRUE(OrphanEngine::isOurEngine(engine->pid(), {OrphanEngine::resolved("/bin/sleep"), "1000"}));
    // Each mismatch alone is enough to refuse: another argument, a missing argument, another
    // executable, or no expected arguments at all.
    EXPECT_FALSE(OrphanEngine::isOurEngine(engine->pid(), {"/bin/sleep", "999"}));
    EXPECT_FALSE(OrphanEngine::isOurEngine(engine->pid(), {"/bin/sleep"}));
    EXPECT_FALSE(OrphanEngine::isOurEngine(engine->pid(), {"/bin/sh", "1000"}));
    EXPECT_FALSE(OrphanEngine::isOurEngine(engine->pid(), {}));
    engine->stopSync(20);

    // A non-interactive shell has no job control, so the background sleep stays in the shell's
    // group. The wait keeps the shell alive as that group's leader.
    auto shell = start("/bin/sh", {"-c", "sleep 1000 & echo $!; wait"}, ChildProcess::Output::pipe());
    ASSERT_TRUE(shell);
    char buf[32] = {};
    // Reading one byte less than the zeroed buffer holds leaves a terminator for atol, which stops
    // at the newline after the pid.
    ASSERT_GT(::read(shell->stdoutPipe()->fd(), buf, sizeof buf - 1), 0);
    const pid_t member = static_cast<pid_t>(std::atol(buf));
    waitForExec(member, "sleep");
    EXPECT_FALSE(OrphanEngine::isOurEngine(member, {"/bin/sleep", "1000"})); // in the group, not its leader
    shell->stopSync(20);
}

TEST(OrphanEngine, TheStartUpCheckStopsOnlyOurGroup)
{
    QTemporaryDir dir;
    HelperLog log(dir.filePath("morvant.log").toStdString(), false);
    auto engine = start("/bin/sleep", {"1000"});
    ASSERT_TRUE(engine);
    waitForExec(engine->pid(), "sleep");
    const std::string g = std::to_string(engine->pid());
    std::vector<pid_t> swept;
    // Records the group and then really sweeps it, so the test can check both that the callback
    // was used and that the process is gone.
    const auto sweep = [&](pid_t pgid, double grace) {
        EXPECT_EQ(grace, 20);
        swept.push_back(pgid);
        ChildProcess::sweep(pgid, grace);
    };

    // The same live pid is checked three times and only the spec changes: first none, then one
    // with argument 5 instead of 1000, then the matching one. Just the third call may sweep.
    OrphanEngine::stopIfOrphaned(engine->pid(), dir.path().toStdString(), log, sweep);
    writeSpec(dir.path(), R"(["/bin/sleep", "5"])");
    OrphanEngine::stopIfOrphaned(engine->pid(), dir.path().toStdString(), log, sweep);
    EXPECT_TRUE(swept.empty());
    EXPECT_TRUE(ProcessGroup::alive(engine->pid()));
    writeSpec(dir.path(), R"(["/bin/sleep", "1000"])");
    OrphanEngine::stopIfOrphaned(engine->pid(), dir.path().toStdString(), log, sweep);
    EXPECT_EQ(swept, std::vector<pid_t>{engine->pid()});
    EXPECT_FALSE(ProcessGroup::alive(engine->pid()));

    QFile file(dir.filePath("morvant.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines;
    // Drops the first two space-separated fields of each line, so only the message is compared.
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
        lines << line.section(' ', 2);
    // The two refusals leave one line each and the stop leaves two, before and after the sweep, in
    // the order of the calls.
    const QStringList expected = {
        QString::fromStdString("morvant.json names pgid " + g + " but there is no launch spec; left alone"),
        QString::fromStdString("pgid " + g + " from morvant.json is not our engine; left alone"),
        QString::fromStdString("stopping the orphaned engine group " + g + " left by an earlier helper"),
        QString::fromStdString("orphaned engine group " + g + " stopped"),
    };
    EXPECT_EQ(lines, expected);
}
