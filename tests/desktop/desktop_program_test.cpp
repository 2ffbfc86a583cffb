// The real `tavolune`, offscreen, pointed at a stand-in engine on a free port by the environment.

#include "desktop_test_support.h"
#include "engine_standin.h"
#include "foreign_peer.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include "support/wait.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

/// The text of every session file of the client's log below `root`.
QString sessionLogs(const QString &root)
{
    QString all;
    // QDir::Hidden also lets the search go down into folders whose names start with a dot, which
    // it would otherwise pass over.
    QDirIterator files(root, {QStringLiteral("*.jsonl")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // The slashes on both sides match a whole folder name at any depth, so a folder such as
        // "old_app_log" does not count.
        if (!path.contains(QStringLiteral("/app_log/")))
            continue;
        QFile file(path);
        // A file that cannot be opened adds nothing; a caller that polls reads everything again on
        // its next try.
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

class DesktopProgram : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs the program against an
    // engine that is not listening.
    void SetUp() override { ASSERT_TRUE(engine.start()) << engine.errorString().toStdString(); }
    ~DesktopProgram() override
    {
        // A test that never starts `program` leaves it in NotRunning, and nothing is signalled.
        // Otherwise SIGTERM asks first, and the hard kill comes only after ten seconds without an
        // end.
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            if (!program.waitForFinished(10000))
                program.kill();
        }
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = testProgramEnvironment(root.path());
        // The port is known only once the engine has started, so this must be called after SetUp.
        // Two calls in one test give the same root, which is how a second copy meets the first.
        env.insert(QStringLiteral("TAVOLUNE_ENGINE_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(engine.port()));
        return env;
    }

    // Members are destroyed in reverse order: the process first, then the engine, and the folder
    // last, so it is not removed while the program still uses it.
    QTemporaryDir root;
    EngineStandin engine;
    QProcess program;
};

} // namespace

TEST_F(DesktopProgram, TheEnvironmentsEngineIsCheckedBeforeAnyFrameThenHydrated)
{
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.setProcessEnvironment(environment());
    program.start(QString::fromUtf8(TAVOLUNE_DESKTOP_PATH));
    ASSERT_TRUE(program.waitForStarted(10000));

    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("get_boot_state").empty(); }, 60000))
        << "the program never asked for the boot state";
    // Must be an ASSERT, because front() on an empty list is undefined.
    ASSERT_FALSE(engine.healthzServedAfterFrames().empty());
    EXPECT_EQ(engine.healthzServedAfterFrames().front(), 0u) << "the build probe comes before any frame";

    const QString sameBuild = QStringLiteral("engine at 127.0.0.1:%1 is the same build").arg(engine.port());
    // Both lines must be present in one reading. The whole log is read again at each poll, since
    // the program is still writing it.
    const bool logged = waitUntil(
        [&] {
            const QString logs = sessionLogs(root.path());
            return logs.contains(sameBuild) && logs.contains(QStringLiteral("ws handshake complete"));
        },
        30000);
    EXPECT_TRUE(logged) << "the session log lacks the handshake or the build verdict:\n"
                        << sessionLogs(root.path()).toStdString();
    EXPECT_FALSE(anyFileHolds(root.filePath(QStringLiteral("home/.config")),
                              QStringLiteral("127.0.0.1:%1").arg(engine.port()).toUtf8()))
        << "the environment's address is never saved";

    // A second start hands its document to the running copy and ends.
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.setProcessEnvironment(environment());
    // The document is never created: the test checks only how the second copy ends, not what the
    // first does with the path.
    second.start(QString::fromUtf8(TAVOLUNE_DESKTOP_PATH), {root.filePath(QStringLiteral("set.tavolune-mix"))});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // Guards against the hand-over ending the first copy, or both copies giving way.
    EXPECT_EQ(program.state(), QProcess::Running);
}

// Two starts close together, the later one before the first has built its window: one window is
// built, and the later start hands over to it and ends.
TEST_F(DesktopProgram, TwoStartsBuildOneWindowAndTheLaterHandsOver)
{
    struct Case
    {
        const char *name;
        bool afterTheClaim; ///< the second starts once the first holds the claim, while it builds its window
    };
    // Started together, either copy may win, so only the count is checked; with the wait in
    // between, copy 0 must be the one that stays.
    for (const Case c : {Case{"started together", false}, Case{"the second inside the first one's start-up", true}}) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a lock file left by the first cannot satisfy the second
        // one's wait for it.
        QTemporaryDir world;
        QProcessEnvironment env = testProgramEnvironment(world.path());
        env.insert(QStringLiteral("TAVOLUNE_ENGINE_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(engine.port()));
        env.insert(QStringLiteral("TAVOLUNE_MARK_FIRST_PAINT"), QStringLiteral("1"));
        QProcess copies[2];
        for (QProcess &copy : copies) {
            copy.setProcessEnvironment(env);
            // Merges both output streams, so the first-paint line is found whichever one it is
            // written to.
            copy.setProcessChannelMode(QProcess::MergedChannels);
        }
        copies[0].start(QString::fromUtf8(TAVOLUNE_DESKTOP_PATH));
        if (c.afterTheClaim) {
            // The lock file's appearance is taken as the sign that the first copy holds the claim,
            // well before any window is waited for.
            ASSERT_TRUE(waitUntil(
                [&] { return QFile::exists(world.filePath(QStringLiteral("runtime/tavolune-instance.lock"))); },
                30000));
        }
        copies[1].start(QString::fromUtf8(TAVOLUNE_DESKTOP_PATH));
        const auto ended = [&](int i) { return copies[i].state() == QProcess::NotRunning; };
        ASSERT_TRUE(waitUntil([&] { return ended(0) || ended(1); }, 60000)) << "both copies keep running";
        // If copy 0 has ended, `gone` is 0 and the survivor is copies[1]; otherwise `gone` is 1
        // and the survivor is copies[0].
        const int gone = ended(0) ? 0 : 1;
        QProcess &running = copies[1 - gone];
        if (c.afterTheClaim) {
            EXPECT_EQ(gone, 1) << "the copy that holds the claim stays";
        }
        EXPECT_EQ(copies[gone].exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copies[gone].exitCode(), 0);
        EXPECT_FALSE(copies[gone].readAll().contains("first-paint")) << "the later copy built a window";

        QByteArray output;
        EXPECT_TRUE(waitUntil(
            [&] {
                // readAll() empties the buffer, so the pieces are gathered; the line may arrive
                // split over two polls.
                output += running.readAll();
                return output.contains("tavolune: first-paint");
            },
            60000))
            << output.toStdString();
        EXPECT_EQ(running.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(running.processId()), SIGTERM);
        if (!running.waitForFinished(10000))
            running.kill();
    }
}

// Another user's program where this user's copy would listen, holding the claim's lock: the
// document's path never reaches it; the program opens its own window and says why it runs without
// the claim.
TEST_F(DesktopProgram, ADocumentIsNeverHandedToAnotherUsersProgram)
{
    // Comes before any set-up, since both the chown below and the peer's change of user need root.
    if (!ForeignPeer::canBeAnotherUser())
        GTEST_SKIP() << "only root can run a program as another user here";
    const uid_t other = ForeignPeer::otherUser();
    struct Case
    {
        const char *name;
        bool runtimeFolder; ///< false: no XDG_RUNTIME_DIR, the claim's folder is in the temporary folder
        ForeignPeer::Become become;
        // A part of the message the program must print, with the other user's id in it, so a
        // message naming the wrong user fails.
        std::string said;
    };
    // In the first case the folder itself belongs to the other user. In the second the folder and
    // socket file do not, and only the listening process gives the other user away.
    const Case cases[] = {
        {"no runtime folder, and another user made this user's folder in the temporary one", false,
         ForeignPeer::Become::BeforeItsFiles,
         "belongs to user " + std::to_string(other) + "; running without the single-instance claim"},
        {"another user's program answers in this user's runtime folder", true, ForeignPeer::Become::BeforeListening,
         "is served by user " + std::to_string(other) + ", not by this user; nothing is handed over"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir world;
        QProcessEnvironment env = testProgramEnvironment(world.path());
        env.insert(QStringLiteral("TAVOLUNE_ENGINE_ADDRESS"), QStringLiteral("127.0.0.1:%1").arg(engine.port()));
        env.insert(QStringLiteral("TAVOLUNE_MARK_FIRST_PAINT"), QStringLiteral("1"));
        QString folder = world.filePath(QStringLiteral("runtime"));
        if (!c.runtimeFolder) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            // The other user reaches the temporary folder, as everyone reaches /tmp.
            ASSERT_EQ(::chmod(QFile::encodeName(world.path()).constData(), 0755), 0);
            // The folder name carries this process's user id: for user 0 it is tmp/tavolune-0.
            folder = world.filePath(QStringLiteral("tmp/tavolune-%1").arg(::getuid()));
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), other, other), 0);
            // With owner-only rights the folder is open to the other user, who must create the
            // lock and socket in it after giving up root.
            ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner));
        }
        // The constructor returns only when the child is listening or has failed, so the copy
        // started below always finds the peer in place. The peer adds ".lock" to this path, which
        // gives the lock name the program uses.
        ForeignPeer peer(folder + QStringLiteral("/tavolune-instance"), other, c.become);
        ASSERT_TRUE(peer.ready());

        QProcess copy;
        copy.setProcessEnvironment(env);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QString::fromUtf8(TAVOLUNE_DESKTOP_PATH),
                   {world.filePath(QStringLiteral("Secret Plan for Q3.tavolune-mix"))});
        QByteArray output;
        // Also stops when the copy ends, so an early exit is reported at once with its output
        // instead of after a minute.
        EXPECT_TRUE(waitUntil(
            [&] {
                output += copy.readAll();
                return output.contains("tavolune: first-paint") || copy.state() == QProcess::NotRunning;
            },
            60000));
        // Picks up what was written between the last poll and now, so the checks below see it.
        output += copy.readAll();
        EXPECT_EQ(copy.state(), QProcess::Running) << output.toStdString();
        EXPECT_TRUE(output.contains("tavolune: first-paint")) << output.toStdString();
        EXPECT_TRUE(output.contains(QByteArray::fromStdString(c.said))) << output.toStdString();
        // Checked after the first paint, when the program has already decided to run alone; a
        // single byte sent to the peer fails the test.
        EXPECT_TRUE(peer.received().isEmpty()) << peer.received().toStdString();
        ::kill(static_cast<pid_t>(copy.processId()), SIGTERM);
        if (!copy.waitForFinished(10000))
            copy.kill();
    }
}
