// The one-copy claim keeps to places only this user can use, and hands documents only to a copy
// of this user.

#include "foreign_peer.h"
#include "single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/scoped_variable.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

bool makeFolder(const QString &path, mode_t mode)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0
           && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

mode_t modeOf(const QString &path)
{
    struct stat info
    {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// A folder that anyone else could write to, or that is someone else's, or a link that someone could
// point elsewhere, holds no claim: the copy runs unclaimed, leaves nothing there, and nobody can hand
// it documents through that folder.
TEST(SingleInstanceClaim, OnlyAFolderOfThisUsersOwnAndClosedToOthersHoldsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(makeFolder(dir.filePath(QStringLiteral("private")), 0700));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("private")), dir.filePath(QStringLiteral("link"))));
    ASSERT_TRUE(makeFolder(dir.filePath(QStringLiteral("group")), 0750));
    ASSERT_TRUE(makeFolder(dir.filePath(QStringLiteral("everyone")), 0777));
    ASSERT_TRUE(makeFolder(dir.filePath(QStringLiteral("sticky")), 01777));
    QFile file(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const bool root = ForeignPeer::canBeAnotherUser();
    const uid_t other = ForeignPeer::otherUser();
    if (root) {
        ASSERT_TRUE(makeFolder(dir.filePath(QStringLiteral("theirs")), 0700));
        ASSERT_EQ(::chown(QFile::encodeName(dir.filePath(QStringLiteral("theirs"))).constData(), other, other), 0);
    }

    struct Case
    {
        const char *folder;
        const char *problem; ///< nullptr: the claim is taken there
    };
    std::vector<Case> cases = {
        {"private", nullptr},         {"link", "is a symbolic link"},      {"group", "has mode 750, not 700"},
        {"everyone", "has mode 777, not 700"}, {"sticky", "has mode 1777, not 700"}, {"file", "is not a folder"},
        {"missing", "cannot be read"},
    };
    if (root)
        cases.push_back({"theirs", "belongs to user"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = dir.filePath(QString::fromLatin1(c.folder));
        const QString problem = SingleInstance::unsafeFolder(folder);
        const QString socket = folder + QStringLiteral("/tavolune-instance");
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        auto copy = SingleInstance::claim(socket);
        ASSERT_TRUE(copy) << "an unclaimed copy still runs";
        if (!c.problem) {
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            EXPECT_FALSE(SingleInstance::claim(socket)) << "the claim is held";
            EXPECT_EQ(SingleInstance::handOff({}, socket), SingleInstance::HandOff::Taken);
            continue;
        }
        EXPECT_TRUE(problem.startsWith(QString::fromLatin1(c.problem))) << problem.toStdString();
        EXPECT_TRUE(SingleInstance::claim(socket)) << "no claim is held there, so none stops a second copy";
        EXPECT_EQ(SingleInstance::handOff({QStringLiteral("/plan.tavolune-mix")}, socket),
                  SingleInstance::HandOff::NoAnswer);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    }

    // The owner is part of the rule: the private folder is no place for another user's claim.
    EXPECT_EQ(SingleInstance::unsafeFolder(dir.filePath(QStringLiteral("private")), ::getuid() + 1),
              QStringLiteral("belongs to user %1").arg(::getuid()));
}

// Where the socket goes: the runtime folder when only this user can use it, else a folder of this
// user's own in the temporary folder, made closed to others when missing (and refused by the claim
// when someone else made it, or opened it).
TEST(SingleInstanceClaim, TheRuntimeFolderServesOnlyWhenItIsPrivate)
{
    QTemporaryDir dir;
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    const QString own = tmp + QStringLiteral("/tavolune-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(tmp));
    ASSERT_TRUE(makeFolder(dir.filePath(QStringLiteral("runtime")), 0700));
    ASSERT_TRUE(makeFolder(dir.filePath(QStringLiteral("shared-runtime")), 0755));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("runtime")), dir.filePath(QStringLiteral("linked-runtime"))));
    const ScopedVariable tmpdir("TMPDIR", tmp.toUtf8());

    struct Case
    {
        const char *name;
        std::optional<const char *> runtime; ///< below the test's folder; none: unset
        QString socket;
    };
    const Case cases[] = {
        {"a private runtime folder", "runtime", dir.filePath(QStringLiteral("runtime/tavolune-instance"))},
        {"no runtime folder", std::nullopt, own + QStringLiteral("/tavolune-instance")},
        {"a runtime folder open to others", "shared-runtime", own + QStringLiteral("/tavolune-instance")},
        {"a runtime folder that is a link", "linked-runtime", own + QStringLiteral("/tavolune-instance")},
        {"a runtime folder that is missing", "gone", own + QStringLiteral("/tavolune-instance")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedVariable runtime("XDG_RUNTIME_DIR",
                                     c.runtime ? std::optional(dir.filePath(QString::fromLatin1(*c.runtime)).toUtf8())
                                               : std::nullopt);
        EXPECT_EQ(SingleInstance::socketPath(), c.socket);
    }
    EXPECT_EQ(modeOf(own), static_cast<mode_t>(0700));
    {
        auto copy = SingleInstance::claim(own + QStringLiteral("/tavolune-instance"));
        ASSERT_TRUE(copy);
        EXPECT_EQ(SingleInstance::handOff({}, own + QStringLiteral("/tavolune-instance")),
                  SingleInstance::HandOff::Taken);
    }

    // Found open to others, the folder is left as it is, and refused.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
    const ScopedVariable noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    const QString socket = SingleInstance::socketPath();
    EXPECT_EQ(modeOf(own), static_cast<mode_t>(0777));
    auto unclaimed = SingleInstance::claim(socket);
    ASSERT_TRUE(unclaimed);
    EXPECT_EQ(SingleInstance::handOff({}, socket), SingleInstance::HandOff::NoAnswer);
}

// Another user's program that listens where this user's copy would: it is told nothing, not even
// that a start happened.
TEST(SingleInstanceHandOff, NothingGoesToAProgramOfAnotherUser)
{
    if (!ForeignPeer::canBeAnotherUser())
        GTEST_SKIP() << "only root can run a program as another user here";
    struct Case
    {
        const char *name;
        ForeignPeer::Become become;
    };
    for (const Case c : {Case{"its own socket in a folder open to all", ForeignPeer::Become::BeforeItsFiles},
                         Case{"a socket in this user's folder", ForeignPeer::Become::BeforeListening}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (c.become == ForeignPeer::Become::BeforeItsFiles) {
            ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
        }
        const QString socket = dir.filePath(QStringLiteral("tavolune-instance"));
        ForeignPeer peer(socket, ForeignPeer::otherUser(), c.become);
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(SingleInstance::handOff({QStringLiteral("/home/me/Secret Plan.tavolune-mix")}, socket),
                  SingleInstance::HandOff::OtherUser);
        EXPECT_TRUE(peer.received().isEmpty()) << peer.received().toStdString();
    }
}
