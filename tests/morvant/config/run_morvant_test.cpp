#include "core/files/helper_log.h"
#include "core/run_morvant.h"
#include "support/program_world.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {
const std::string kHelper = "/Applications/Tavolune.app/Contents/Library/LoginItems/Tavolune Engine.app";

// Whether the process has a handler of its own for SIGTERM (the SigCgt mask of /proc/<pid>/status).
bool catchesSigterm(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}
} // namespace

TEST(RunMorvant, ALogThatCannotBeOpenedEndsTheStartWithStatus2)
{
    QTemporaryDir dir;
    // A file where the data root's folder should be: the Logs folder cannot be made.
    const std::string blocker = dir.filePath("blocker").toStdString();
    ASSERT_TRUE(QFile(QString::fromStdString(blocker)).open(QIODevice::WriteOnly));
    const auto result = prepareMorvant({"--data-root", blocker}, {{"HOME", "/home/ana"}}, kHelper);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().exitStatus, 2);
    EXPECT_TRUE(result.error().message.starts_with("Tavolune Engine: can't open the log in " + blocker + "/Logs: "))
        << result.error().message;
}

TEST(RunMorvant, OpensTheLogUnderTheDataRoot)
{
    QTemporaryDir dir;
    const std::string root = dir.filePath("data").toStdString();
    const auto result = prepareMorvant({"--data-root", root}, {{"HOME", "/home/ana"}}, kHelper);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->log->currentPath(), root + "/Logs/morvant.log");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root + "/Logs/morvant.log")));
}

// The program itself: bad arguments end it with 2 and one line on standard error, before it
// creates anything; good ones keep it running until SIGTERM ends it with 0.
TEST(RunMorvant, TheProgramExitsWith2OnBadArgumentsAnd0OnTerminate)
{
    QTemporaryDir home;
    QProcess bad;
    bad.start(QStringLiteral(TAVOLUNE_MORVANT_PATH),
              {QStringLiteral("--home"), home.path(), QStringLiteral("--bogus")});
    ASSERT_TRUE(bad.waitForFinished(20000));
    EXPECT_EQ(bad.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_EQ(bad.readAllStandardError().toStdString(), "Tavolune Engine: bad arguments: unknownFlag(\"--bogus\")\n");
    EXPECT_FALSE(QDir(home.filePath(".local")).exists());

    QProcess good;
    good.setProcessEnvironment(isolatedEnvironment(home.path()));
    const auto ports = freePorts(4);
    good.start(QStringLiteral(TAVOLUNE_MORVANT_PATH),
               {QStringLiteral("--home"), home.path(), QStringLiteral("--package"),
                home.filePath(QStringLiteral("pkg")), QStringLiteral("--login-item"), QStringLiteral("off"),
                QStringLiteral("--control-port"), QString::number(ports[0]), QStringLiteral("--port"),
                QString::number(ports[1]), QStringLiteral("--image-port"), QString::number(ports[2]),
                QStringLiteral("--audio-engine-port"), QString::number(ports[3])});
    ASSERT_TRUE(good.waitForStarted(10000));
    const QString log = home.filePath(QStringLiteral(".local/share/Tavolune/Logs/morvant.log"));
    for (int i = 0; i < 200 && !QFile::exists(log); ++i)
        good.waitForFinished(50);
    EXPECT_TRUE(QFile::exists(log));
    // The log is opened before the event loop takes over SIGTERM: signal only once it catches it.
    for (int i = 0; i < 400 && !catchesSigterm(static_cast<pid_t>(good.processId())); ++i)
        good.waitForFinished(50);
    ASSERT_TRUE(catchesSigterm(static_cast<pid_t>(good.processId())));
    ::kill(static_cast<pid_t>(good.processId()), SIGTERM);
    ASSERT_TRUE(good.waitForFinished(20000));
    EXPECT_EQ(good.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(good.exitCode(), 0);
}
