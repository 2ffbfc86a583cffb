/*
 * Launches each program in turn with a temporary home of its own, checks that it is still running
 * after a short wait, then sends SIGTERM and waits for it to end. The morvant program also gets
 * its folders and ports as arguments and must exit normally with code 0; for the other one, ending
 * in time is enough.
 */
#include <QProcess>
#include <QTemporaryDir>

#include "desktop_test_support.h"

#include <gtest/gtest.h>

#include <csignal>

// The shipped programs start, keep running and stop cleanly on SIGTERM.
TEST(Programs, StartAndStopCleanlyOnTerminate)
{
    for (const char *program : {TAVOLUNE_MORVANT_PATH, TAVOLUNE_DESKTOP_PATH}) {
        SCOPED_TRACE(program);
        const QString path = QString::fromUtf8(program);
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The supervisor runs outside a bundle here: it needs its package and home named.
        QTemporaryDir home;
        process.setProcessEnvironment(testProgramEnvironment(home.path()));
        QStringList arguments;
        if (path.endsWith(QStringLiteral("/morvant"))) {
            // Four free ports keep this run from clashing with an engine already running on the
            // machine.
            const auto ports = freePorts(4);
            arguments = {QStringLiteral("--home"),         home.path(),
                         QStringLiteral("--package"),      home.filePath(QStringLiteral("engine-package")),
                         QStringLiteral("--login-item"),   QStringLiteral("off"),
                         QStringLiteral("--control-port"), QString::number(ports[0]),
                         QStringLiteral("--port"),         QString::number(ports[1]),
                         QStringLiteral("--image-port"),   QString::number(ports[2]),
                         QStringLiteral("--audio-engine-port"), QString::number(ports[3])};
        }
        process.start(path, arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
        // Here the timeout is the good result: false means the program was still running after 1.5
        // seconds.
        EXPECT_FALSE(process.waitForFinished(1500)) << "exited early with " << process.exitCode();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(10000));
        if (path.endsWith(QStringLiteral("/morvant"))) {
            // A process ended by the signal itself reports CrashExit, so this holds only if the
            // program handled SIGTERM and returned.
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 0);
        }
    }
}
