/*
 * Checks the music folder list and the set of missing files against a fake engine, where the test
 * decides what the host answers. A store call starts a task that leaves its request pending; the
 * test answers or fails it through engine.last(), waits for the task, then checks what the store
 * shows. The answer has to come before the wait, because nothing else here completes the request.
 * Both stores share one scope and one set of calls, so their requests land in the same record.
 */
#include "state/library/music_folders_store.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "request_failures.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

namespace {

// A valid list may hold a folder that couldn't be read: /live has an error and a null
// not_in_library, and still counts as one of the two.
constexpr const char *kTwoFolders = R"({"status":"success","folders":[
    {"path":"/music","songs":12,"not_in_library":2,"error":null},
    {"path":"/live","songs":0,"not_in_library":null,"error":"cannot open"}],"not_added":2})";

/// Stands for the link's count of finished scans: each new name is one more finished scan.
struct ScanCounter
{
    QObject source;
    int count = 0;
    // Qt emits objectNameChanged only when the name differs, so the count goes up before it is
    // used: names "1", "2", "3" give one signal apiece.
    void finishOne() { source.setObjectName(QString::number(++count)); }
};

struct FoldersFixture : ::testing::Test
{
    AppLogCapture log;
    HostScope scope;
    FakeEngineCalls engine;
    bool connected = true;
    // The lambdas look at `engine` and `connected` when they are called, so a test can flip
    // `connected` between requests. Both members are declared above the stores so that they
    // outlive them.
    LibraryDiskCalls calls{
        .request = [this](json::object r) { return engine.call(std::move(r)); },
        .isConnected = [this] { return connected; },
        .causeOf = &causeForTest,
        .scan =
            [this](QString folder) {
                return engine.call({{"action", "scan_and_match_library"}, {"directory", folder.toStdString()}});
            },
    };
    MusicFoldersStore folders{scope, calls};
    LibraryFilesStore files{scope, calls};
    ScanCounter scans;

    void loadTwo()
    {
        auto task = folders.refresh();
        engine.last().answer(objectOf(kTwoFolders));
        QCoro::waitFor(std::move(task));
    }
    // Needs at least one recorded call, since back() on an empty list is undefined.
    [[nodiscard]] std::string lastAction() const
    {
        return std::string(engine.calls.back()->request.at("action").as_string());
    }
};

TEST_F(FoldersFixture, AListIsAppliedWholeOrNotAtAll)
{
    loadTwo();
    ASSERT_EQ(folders.folders().size(), 2u);
    EXPECT_EQ(folders.folders()[1].error, "cannot open");
    EXPECT_EQ(folders.notAdded(), 2);
    EXPECT_TRUE(folders.loaded());

    struct Case
    {
        const char *reply;
        const char *detail;
    };
    // The detail prefers the host's message to its code: "locked" alone gives "music folders:
    // locked", while adding "The engine is busy" shows that text without the prefix. In the first
    // case the count is the string "12" instead of a number, which rejects the whole reply.
    const Case cases[] = {
        {R"({"status":"success","folders":[{"path":"/a","songs":"12"}]})",
         R"(music folders: a malformed folder entry: {"path":"/a","songs":"12"})"},
        {R"({"status":"success"})", "music folders: the reply carried no folder list"},
        {R"({"status":"error","code":"locked"})", "music folders: locked"},
        {R"({"status":"error","code":"locked","message":"The engine is busy"})", "The engine is busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        auto task = folders.refresh();
        engine.last().answer(objectOf(c.reply));
        QCoro::waitFor(std::move(task));
        // The cases share one store with no reload in between, so the two folders from loadTwo()
        // have to survive four bad replies in a row.
        EXPECT_EQ(folders.folders().size(), 2u);
        EXPECT_EQ(folders.failureDetail(), c.detail);
        EXPECT_EQ(folders.failureMessage(), "Couldn't show your music folders. Try again.");
        EXPECT_FALSE(folders.loading());
    }
}

TEST_F(FoldersFixture, FailedCallsAreWordedByTheirCause)
{
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        bool connected;
        const char *message;
    };
    // The time-out text speaks of checking whether it worked, not of the folders, because a
    // request without a reply may still have been carried out. The plain runtime_error is worded
    // as a lost connection with `connected` false.
    const Case cases[] = {
        {"busy", std::make_exception_ptr(HostBusy()), true,
         "Couldn't show your music folders because the host is busy. Try again in a moment."},
        {"time-out", std::make_exception_ptr(TimedOut()), true,
         "No reply from the host. Check whether it worked before you try again."},
        {"disconnected", std::make_exception_ptr(std::runtime_error("closed")), false,
         "Not connected to the host. Couldn't show your music folders."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        connected = c.connected;
        auto task = folders.refresh();
        engine.last().fail(c.failure);
        QCoro::waitFor(std::move(task));
        EXPECT_EQ(folders.failureMessage(), c.message);
    }
}

TEST_F(FoldersFixture, RemovingAFolderNotListedReReadsAndOtherRefusalsAreFailures)
{
    loadTwo();
    auto gone = folders.remove(QStringLiteral("/old"));
    EXPECT_EQ(engine.last().request, (json::object{{"action", "remove_music_folder"}, {"folder", "/old"}}));
    // The folder is already gone, so this refusal counts as a stale list and not as a failure. The
    // same task then reads the list again, which is why it needs a second answer before it can
    // finish.
    engine.last().answer(objectOf(R"({"status":"error","code":"folder_not_listed"})"));
    ASSERT_EQ(lastAction(), "get_music_folders");
    engine.last().answer(objectOf(kTwoFolders));
    QCoro::waitFor(std::move(gone));
    EXPECT_EQ(folders.failureMessage(), std::nullopt);

    auto refused = folders.remove(QStringLiteral("/music"));
    engine.last().answer(objectOf(R"({"status":"error","code":"in_use"})"));
    QCoro::waitFor(std::move(refused));
    // The last action is still the removal, so a refusal with another code sends no new read and
    // the user sees the failure.
    EXPECT_EQ(lastAction(), "remove_music_folder");
    EXPECT_EQ(folders.failureMessage(), "Couldn't remove that folder. Try again.");
}

TEST_F(FoldersFixture, ScanAgainOutcomesAndMessages)
{
    struct Case
    {
        const char *name;
        // Without a reply the call fails with `failure` instead.
        std::optional<const char *> reply;
        std::exception_ptr failure;
        MusicFolderScanOutcome outcome;
        std::optional<const char *> message;
    };
    // A refusal is worded by the host's message first, then by its code, then by a general text.
    // So insufficient_disk shows "Needs 4 GB." when that is sent and the free-space advice
    // otherwise. A scan that is already running is Busy and has no message.
    const Case cases[] = {
        {"started", R"({"status":"started"})", {}, MusicFolderScanOutcome::Started, std::nullopt},
        {"already running", R"({"status":"already_running"})", {}, MusicFolderScanOutcome::Busy, std::nullopt},
        {"no space, no message",
         R"({"status":"error","code":"insufficient_disk"})",
         {},
         MusicFolderScanOutcome::Failed,
         "There isn't enough free space to prepare your library. Free up space, then try again."},
        {"no space, with a message",
         R"({"status":"error","code":"insufficient_disk","message":"Needs 4 GB."})",
         {},
         MusicFolderScanOutcome::Failed,
         "Needs 4 GB."},
        {"missing folder",
         R"({"status":"error","code":"invalid_directory"})",
         {},
         MusicFolderScanOutcome::Failed,
         "Couldn't find that folder. Check that it still exists, then try again."},
        {"interrupted",
         R"({"status":"error","code":"scan_interrupted"})",
         {},
         MusicFolderScanOutcome::Failed,
         "The scan was interrupted. Scan the same folder again to pick up where it left off."},
        {"another code",
         R"({"status":"error","code":"odd"})",
         {},
         MusicFolderScanOutcome::Failed,
         "Scan the same folder again. If it keeps failing, send diagnostics from Settings."},
        {"no code",
         R"({"status":"error"})",
         {},
         MusicFolderScanOutcome::Failed,
         "Couldn't scan that folder. Try again."},
        {"time-out", std::nullopt, std::make_exception_ptr(TimedOut()), MusicFolderScanOutcome::Failed,
         "No reply from the host. Check whether it worked before you try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto task = folders.scanAgain(QStringLiteral("/music"));
        // From the second case on this also shows that starting a scan clears the outcome of the
        // one before, as the store is shared by the cases.
        EXPECT_EQ(folders.scanOutcomeFor(QStringLiteral("/music")), std::nullopt);
        if (c.reply)
            engine.last().answer(objectOf(*c.reply));
        else
            engine.last().fail(c.failure);
        QCoro::waitFor(std::move(task));
        EXPECT_EQ(folders.scanOutcomeFor(QStringLiteral("/music")), c.outcome);
        EXPECT_EQ(folders.scanMessageFor(QStringLiteral("/music")),
                  c.message ? std::optional(QString::fromUtf8(*c.message)) : std::nullopt);
    }
}

TEST_F(FoldersFixture, AFinishedScanReReadsOnlyALoadedList)
{
    // The store hands over its callback and gets the connection back, which lets dispose() end the
    // listening.
    folders.listenToFinishedScans([this](std::function<void()> onChange) {
        return QObject::connect(&scans.source, &QObject::objectNameChanged, &scans.source, [onChange] { onChange(); });
    });
    // No list has been loaded yet, so there is nothing to bring up to date and no request goes
    // out.
    scans.finishOne();
    EXPECT_EQ(engine.count(), 0u);
    loadTwo();
    scans.finishOne();
    ASSERT_EQ(engine.count(), 2u);
    // Not while a read is in flight.
    scans.finishOne();
    EXPECT_EQ(engine.count(), 2u);
    // Answered first, so that a read in flight can't be what holds back the next one: after this,
    // dispose() has to be the reason the count stays at 2.
    engine.last().answer(objectOf(kTwoFolders));
    folders.dispose();
    scans.finishOne();
    EXPECT_EQ(engine.count(), 2u);
}

TEST_F(FoldersFixture, AnAnswerAfterAHostChangeIsDropped)
{
    loadTwo();
    auto task = folders.refresh();
    // Clearing the scope resets the store while its request is still pending. The late answer
    // holds two valid folders, so an empty list afterwards shows it was dropped.
    scope.clear(QStringLiteral("another host"), {&folders});
    EXPECT_FALSE(folders.loaded());
    engine.last().answer(objectOf(kTwoFolders));
    QCoro::waitFor(std::move(task));
    EXPECT_TRUE(folders.folders().empty());
}

TEST_F(FoldersFixture, MissingFilesAreReadStrictlyAndKeepTheLastSet)
{
    auto good = files.refresh();
    EXPECT_EQ(engine.last().request, (json::object{{"action", "get_missing_files"}, {"refresh", true}}));
    engine.last().answer(objectOf(R"({"status":"success","missing":[{"clip_id":"a","path":"/m/a.mp3","decoded":true}],
        "unknown":false,"count":1})"));
    QCoro::waitFor(std::move(good));
    EXPECT_TRUE(files.isMissing(QStringLiteral("a")));

    // The first reply has an entry without `decoded`, the second a string where `unknown` should
    // be a boolean, and the third is a refusal. None may replace the set, so "a" stays missing
    // throughout.
    for (const char *bad :
         {R"({"status":"success","missing":[{"clip_id":"b","path":"/m/b.mp3"}],"unknown":false})",
          R"({"status":"success","missing":[],"unknown":"no"})", R"({"status":"error","code":"gone"})"}) {
        SCOPED_TRACE(bad);
        auto task = files.refresh();
        engine.last().answer(objectOf(bad));
        QCoro::waitFor(std::move(task));
        EXPECT_TRUE(files.isMissing(QStringLiteral("a")));
        EXPECT_TRUE(files.loaded());
        EXPECT_FALSE(files.loading());
    }
    const auto lines = log.records("library-files");
    // One record for each of the three bad replies, so the good read logged nothing here.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].at("detail"), "library files: gone");
}

} // namespace
