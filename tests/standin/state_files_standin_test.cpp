// The state files the stand-ins keep, and when they trust them: the engine stand-in and the account
// stand-in refuse a data folder or state file that another user owns, that others can write to or
// that is a symbolic link, set aside a file larger than they ever write, and keep a file whose parts
// cannot be read aside before anything overwrites it.
#include "engine_standin_fixture.h"
#include "standin_account_answers.h"
#include "standin_lasting.h"
#include "standin_library.h"
#include "standin_state_store.h"

#include "account_service_standin.h"
#include "client/account/await_task.h"
#include "kit/json.h"
#include "models/account/auth_api.h"
#include "services/account/http_auth_transport.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Hidden and system entries are included, so a stray dot file or a dangling link shows up too.
// Sorting by name lets two listings be compared directly.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

/// A stand-in that keeps state in a data folder, as each test drives it.
struct Keeper
{
    const char *name;
    QString fileName;
    /// A state file it reads back, holding one thing it then knows.
    QByteArray readable;
    /// Starts it over `folder`, changes something it keeps, and answers whether it knew the thing
    /// `readable` holds.
    std::function<bool(const QString &folder)> run;
};

const std::vector<Keeper> &keepers()
{
    // The second test picks entries by position, 0 for the engine and 1 for the accounts, and
    // keeps pointers to them. The list is static, so those pointers stay valid.
    static const std::vector<Keeper> list{
        {"engine stand-in", QStringLiteral("state.json"), R"({"settings":{"variety":0.9}})",
         [](const QString &folder) {
             EngineStandin engine;
             standin::keepBetweenRuns(engine, std::make_shared<standin::StandinStateStore>(folder));
             // Its account reads its kept session; no request here reaches the service.
             standin::installAccountServiceAnswers(engine, QStringLiteral("http://127.0.0.1:9"));
             EXPECT_TRUE(engine.start());
             std::vector<json::object> inbox;
             QWebSocket socket;
             connectEngineClient(socket, inbox, engine.port());
             // Asked before set_variety, which replaces the 0.9 with 0.6. The probe only works
             // while 0.9 is not the default, since a refused file must make this false. The change
             // that follows gives the engine something to save.
             const bool knew = askEngine(socket, inbox, "a", "get_variety").at("variety") == json::value(0.9);
             askEngine(socket, inbox, "b", "set_variety", {{"variety", 0.6}});
             return knew;
         }},
        {"account stand-in", QStringLiteral("accounts.json"),
         R"({"accounts":{"users":{"kept@tavolune.test":"user-kept"},"refresh_tokens":{},"access_tokens":{},"deleted":[]}})",
         [](const QString &folder) {
             AccountServiceStandin service(folder);
             EXPECT_TRUE(service.listen());
             // Looked up before the sign-in below changes the accounts.
             const bool knew = service.userIdOf(QStringLiteral("kept@tavolune.test")) == QStringLiteral("user-kept");
             VirtualClock clock;
             const AuthApi api(service.baseUrl(), httpAuthTransport(clock));
             // Signing in a new address is the change that gets saved. The code must be requested
             // first: lastCode has none to give for this address before that, and value() would
             // throw.
             awaitTask(api.requestOtp(QStringLiteral("new@tavolune.test")));
             awaitTask(api.verifyOtp(QStringLiteral("new@tavolune.test"),
                                     service.lastCode(QStringLiteral("new@tavolune.test")).value()));
             return knew;
         }},
    };
    return list;
}

// Read is the one outcome for which run must answer true; the other two start without what the
// file held.
enum class Outcome
{
    Read,     ///< read back and saved to
    Refused,  ///< not used: defaults, nothing written there
    SetAside, ///< moved aside as it was; a fresh file is saved
};

struct FileCase
{
    const char *name;
    /// Lays out the data folder `folder` (not yet there) with a state file `file` holding `bytes`.
    std::function<void(const QString &folder, const QString &file, const QByteArray &bytes)> lay;
    Outcome outcome;
    /// What the stand-in says on stderr.
    const char *says;
    bool needsRoot = false;
};

// mkdir fails if the folder exists, so each case needs a new path. Its mode is cut by the umask,
// so 0777 under a umask of 022 gives 0755; chmod then sets the exact mode.
void makeFolder(const QString &folder, unsigned mode = 0700)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), mode), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
}

const std::vector<FileCase> &fileCases()
{
    static const std::vector<FileCase> cases{
        {"a state file of its own",
         [](const QString &folder, const QString &file, const QByteArray &bytes) {
             makeFolder(folder);
             writeFile(file, bytes);
         },
         Outcome::Read, ""},
        {"a state file larger than it ever writes",
         [](const QString &folder, const QString &file, const QByteArray &bytes) {
             makeFolder(folder);
             // One byte over the limit, 134217729 bytes. The readable text is still at the front,
             // so knowing its content would show that the file had been used.
             writeFile(file, bytes);
             // Sparse: the size is what counts, and it is never read in.
             ASSERT_TRUE(QFile::resize(file, standin::StandinStateStore::kMaxStateBytes + 1));
         },
         Outcome::SetAside, "larger than 134217728 bytes"},
        {"a state file another user owns",
         [](const QString &folder, const QString &file, const QByteArray &bytes) {
             makeFolder(folder);
             writeFile(file, bytes);
             ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kOtherUser, kOtherUser), 0);
         },
         Outcome::Refused, "is owned by another user (uid 65534)", true},
        {"a data folder another user owns, open to all",
         [](const QString &folder, const QString &file, const QByteArray &bytes) {
             // This folder is both foreign and open to all, and the expected message names the
             // owner, so ownership must be reported ahead of the mode.
             makeFolder(folder, 0777);
             writeFile(file, bytes);
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser), 0);
         },
         Outcome::Refused, "is owned by another user (uid 65534)", true},
        {"a data folder of its own that others can write to",
         [](const QString &folder, const QString &file, const QByteArray &bytes) {
             makeFolder(folder, 0777);
             writeFile(file, bytes);
         },
         Outcome::Refused, "other users can write to it"},
        {"a data folder that is a symbolic link",
         [](const QString &folder, const QString &file, const QByteArray &bytes) {
             const QString target = folder + QStringLiteral("-target");
             // The target belongs to the current user and is closed to writing by others, which
             // leaves the link itself as the reason to refuse.
             makeFolder(target, 0755);
             writeFile(QDir(target).filePath(QFileInfo(file).fileName()), bytes);
             ASSERT_TRUE(QFile::link(target, folder));
         },
         Outcome::Refused, "is a symbolic link"},
        {"a state file that is a symbolic link",
         [](const QString &folder, const QString &file, const QByteArray &bytes) {
             makeFolder(folder);
             // The target lies in the same folder and has the same owner, so again only the link
             // can be the reason.
             const QString target = folder + QStringLiteral("/elsewhere.json");
             writeFile(target, bytes);
             ASSERT_TRUE(QFile::link(target, file));
         },
         Outcome::Refused, "is a symbolic link"},
    };
    return cases;
}

class StateFiles : public ::testing::Test
{
protected:
    QTemporaryDir root;
};

} // namespace

// Two keepers and seven layouts make 14 runs, each in a folder named after both. Without root, the
// two layouts that give something to another user are skipped, which leaves 10.
TEST_F(StateFiles, EachStandInTrustsOnlyAStateFileOfItsOwnUserOfASizeItWrites)
{
    for (const Keeper &keeper : keepers()) {
        for (const FileCase &c : fileCases()) {
            SCOPED_TRACE(std::string(keeper.name) + ": " + c.name);
            if (c.needsRoot && ::geteuid() != 0)
                continue; // only root can give a file to another user
            const QString folder = root.filePath(QString::fromUtf8(keeper.name) + u'-' + QString::fromUtf8(c.name));
            const QString file = QDir(folder).filePath(keeper.fileName);
            ASSERT_NO_FATAL_FAILURE(c.lay(folder, file, keeper.readable));
            // stat follows links, so for a linked file or folder this records the size and times
            // of the file behind the link.
            struct stat before
            {};
            ::stat(QFile::encodeName(file).constData(), &before);
            const QStringList entriesBefore = entriesOf(folder);
            const unsigned folderMode = fileMode(QFileInfo(folder).symLinkTarget().isEmpty() ? folder
                                                                                          : QFileInfo(folder).symLinkTarget());

            // Capture covers the run alone and ends before the checks, so that their messages can
            // print what was said.
            testing::internal::CaptureStderr();
            const bool knew = keeper.run(folder);
            const std::string said = testing::internal::GetCapturedStderr();

            EXPECT_EQ(knew, c.outcome == Outcome::Read) << said;
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
            switch (c.outcome) {
            case Outcome::Read:
                EXPECT_NE(fileBytes(file), keeper.readable) << "what changed was saved";
                EXPECT_EQ(fileMode(file), 0600u);
                break;
            case Outcome::Refused: {
                EXPECT_NE(said.find("starting from defaults without a data folder"), std::string::npos) << said;
                EXPECT_EQ(entriesOf(folder), entriesBefore) << "nothing is written there";
                struct stat after
                {};
                ::stat(QFile::encodeName(file).constData(), &after);
                EXPECT_EQ(after.st_size, before.st_size);
                // Size and listing would not change if the same bytes were written again, so the
                // modification time is compared down to the nanosecond.
                EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
                EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
                EXPECT_EQ(fileMode(QFileInfo(folder).symLinkTarget().isEmpty() ? folder : QFileInfo(folder).symLinkTarget()),
                          folderMode)
                    << "a refused folder is not narrowed either";
                break;
            }
            case Outcome::SetAside: {
                // The name ends in a part the test cannot know, so it is found by pattern; exactly
                // one match shows that the file was set aside once.
                const QStringList aside = QDir(folder).entryList({keeper.fileName + QStringLiteral(".unreadable-*")});
                ASSERT_EQ(aside.size(), 1) << entriesOf(folder).join(u' ').toStdString();
                EXPECT_EQ(QFileInfo(QDir(folder).filePath(aside.front())).size(), before.st_size) << "kept as it was";
                EXPECT_NE(said.find("kept as " + QDir(folder).filePath(aside.front()).toStdString()), std::string::npos)
                    << said;
                EXPECT_LT(QFileInfo(file).size(), 4096) << "a fresh file is saved in its place";
                break;
            }
            }
        }
    }
}

// Here the file is accepted, but one part has the wrong shape. The keeper must copy the file aside
// before its own save replaces it, so the test compares both the copy and the new file with the
// original bytes.
TEST_F(StateFiles, AStateFileWhosePartsCannotBeReadIsKeptAsideBeforeItIsOverwritten)
{
    struct PartCase
    {
        const char *name;
        const Keeper *keeper;
        QByteArray bytes;
        /// A part the stand-in reads back although another part of the file cannot be read.
        bool keepsTheRest;
    };
    const Keeper &engine = keepers()[0];
    const Keeper &accounts = keepers()[1];
    // The last flag tells whether the probed value survives. A bad pack, session, song edit or mix
    // leaves the variety of 0.9 readable. In the accounts file one number in the deleted list
    // costs the whole part, so even the well-formed user is not known.
    const PartCase cases[] = {
        {"settings of the wrong kind", &engine, R"({"settings":{"variety":"lots"},"packs":{}})", false},
        {"settings that are no map", &engine, R"({"settings":[0.9]})", false},
        {"a pack whose version is text", &engine,
         R"({"settings":{"variety":0.9},"packs":{"harbour":{"version":"three","title":"Harbour"}}})", true},
        {"a session without its token", &engine,
         R"({"settings":{"variety":0.9},"account_session":{"user_id":7}})", true},
        {"a song edit of the wrong kind", &engine,
         R"({"settings":{"variety":0.9},"song_edits":{"clip-1":{"hidden":"yes"}}})", true},
        {"a mix whose played songs are no list", &engine,
         R"({"settings":{"variety":0.9},"mixes":{"open":"A","saved":[{"name":"A","played":"clip-1"}]}})", true},
        {"accounts whose user ids are numbers", &accounts,
         R"({"accounts":{"users":{"kept@tavolune.test":5},"refresh_tokens":{},"access_tokens":{},"deleted":[]}})",
         false},
        {"accounts whose deleted list holds a number", &accounts,
         R"({"accounts":{"users":{"kept@tavolune.test":"user-kept"},"refresh_tokens":{},"access_tokens":{},"deleted":[1]}})",
         false},
    };
    for (const PartCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = root.filePath(QString::fromUtf8(c.name));
        ASSERT_NO_FATAL_FAILURE(makeFolder(folder));
        const QString file = QDir(folder).filePath(c.keeper->fileName);
        ASSERT_NO_FATAL_FAILURE(writeFile(file, c.bytes));

        testing::internal::CaptureStderr();
        const bool knew = c.keeper->run(folder); // it saves a change, which rewrites the file
        const std::string said = testing::internal::GetCapturedStderr();

        EXPECT_EQ(knew, c.keepsTheRest);
        const QStringList aside = QDir(folder).entryList({c.keeper->fileName + QStringLiteral(".unreadable-part-*")});
        ASSERT_EQ(aside.size(), 1) << said;
        const QString keptAs = QDir(folder).filePath(aside.front());
        EXPECT_EQ(fileBytes(keptAs), c.bytes) << "the file as it was, before the save";
        // writeFile sets no mode of its own, so the copy must be given 0600 whatever the original
        // had.
        EXPECT_EQ(fileMode(keptAs), 0600u);
        EXPECT_NE(said.find("is unreadable"), std::string::npos) << said;
        EXPECT_NE(said.find("kept as " + keptAs.toStdString()), std::string::npos) << said;
        EXPECT_NE(fileBytes(file), c.bytes) << "the stand-in saved over it after keeping it";
    }
}
