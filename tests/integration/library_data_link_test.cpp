/*
 * Exercises the library-data stores from a call or a push, through the link, to the state each
 * store ends in. SetUp makes the stores, hands them to AppStores and wires them before it dials,
 * so the wiring is in place when the first frames arrive. A test either runs one request to its
 * end with `finish`, or pushes an event and polls until the reads that follow it are answered.
 * What went over the wire is checked through the frames the engine recorded for an action.
 */
#include "engine_standin.h"
#include "standin_world.h"

#include "kit/fatal_handler.h"
#include "main/app_stores.h"
#include "main/library_data_stores.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/eligible_pool_store.h"
#include "state/library/music_folders_store.h"
#include "state/library/processing_posture_store.h"
#include "state/library/readiness_store.h"
#include "state/library/scan_library_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

/// The library-data stores as start-up makes and wires them, against the stand-in over loopback.
/// The link's timers run on a virtual clock; the sockets are real.
class LibraryDataOverTheLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // The order matters: wiring finds the stores in `stores`, which is empty until provideTo
        // fills it, and the dial comes after both.
        made = makeLibraryDataStores(scope, mixStatus, link);
        made.provideTo(stores);
        wireLibraryDataStores(stores, link);
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }
    // `scan` is declared last and so dies before `link`. Clearing it here keeps the link from
    // holding a pointer to a destroyed store; this also runs after tests that set none.
    void TearDown() override { link.clearScanLibraryStore(&scan); }

    // Waits in a nested event loop, so socket traffic and pushes are still handled while the test
    // stands at this call.
    template<class T>
    static T finish(QCoro::Task<T> task)
    {
        return QCoro::waitFor(std::move(task));
    }
    [[nodiscard]] std::size_t sent(const char *action) const { return engine.receivedFrames(action).size(); }

    AppLogCapture logs;
    VirtualClock clock;
    HostScope scope;
    MixStore mix{clock};
    MixStatusStore mixStatus{clock};
    EngineStandin engine;
    WebSocketService link{clock, WebSocketTransport::factory(),
                          LinkWiring{.hostScope = &scope, .mixStore = &mix, .mixStatusStore = &mixStatus}};
    LibraryDataStores made;
    AppStores stores;
    ScanLibraryStore scan;
};

TEST_F(LibraryDataOverTheLink, AScanMovesTheWiredStoreToCompletedAndTheFoldersReRead)
{
    QTemporaryDir music;
    QTemporaryDir elsewhere;
    const QDir dir(music.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("Live")));
    // Three of the four count as songs: the upper-case suffix of b.FLAC is accepted, c.ogg is
    // found in the subfolder, and notes.txt is left out. That is the 3 expected for `filesFound`.
    for (const char *name : {"a.mp3", "b.FLAC", "notes.txt", "Live/c.ogg"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile outside(QDir(elsewhere.path()).filePath(QStringLiteral("d.mp3")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    // A link out of the folder is neither listed nor followed.
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.filePath(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(outside.fileName(), dir.filePath(QStringLiteral("e.mp3"))));

    MusicFoldersStore &folders = *stores.musicFolders;
    finish(folders.refresh());
    ASSERT_TRUE(folders.loaded());
    // The refresh above is already in this count, so a re-read caused by the scan shows only as
    // growth over it.
    const std::size_t readsBefore = sent("get_music_folders");

    // Handed over before the request goes out, so that no progress of the run comes too early for
    // the store.
    link.setScanLibraryStore(&scan);
    std::vector<ScanStage> stages;
    // Notes a stage only when it differs from the last one noted. Several progress signals within
    // one stage leave one entry, so the expected list does not depend on how many arrive.
    QObject::connect(&scan, &ScanLibraryStore::progressChanged, [&] {
        if (stages.empty() || stages.back() != scan.progress().stage)
            stages.push_back(scan.progress().stage);
    });
    const json::object reply = finish(link.sendScanAndMatchLibrary(music.path()));
    EXPECT_EQ(jsonString(reply, "status"), std::optional<std::string_view>("started"));
    // The reply only says that the scan started, so its end has to be awaited. `loading()` alone
    // would not do, as it is also false before the re-read begins; the grown count shows that the
    // read went out.
    ASSERT_TRUE(waitUntil([&] {
        return scan.progress().backfillDone && link.scanFinishedCount() == 1 && sent("get_music_folders") > readsBefore
               && !folders.loading();
    }));

    EXPECT_EQ(stages, (std::vector{ScanStage::Scanning, ScanStage::Preparing, ScanStage::Completed}));
    EXPECT_EQ(scan.progress().filesFound, 3);
    EXPECT_EQ(scan.progress().localized, 3);
    EXPECT_EQ(scan.progress().directory, music.path());
    const auto &list = folders.folders();
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const MusicFolder &f) { return f.path == music.path(); }));
    // The processing pushes of the run reached their stores.
    EXPECT_TRUE(waitUntil([&] { return stores.readiness->rollup().ready && !stores.readiness->rollup().warming; }));
    // The scan's songs are named after where they lie.
    const std::string first = standin::scannedClipId(music.path().toStdString(), "Live/c.ogg");
    EXPECT_EQ(stores.catalogProcessing->statusFor(QString::fromStdString(first)), "ready");

    // A folder that is not there is refused by name.
    const json::object missing = finish(link.sendScanAndMatchLibrary(music.filePath(QStringLiteral("gone"))));
    EXPECT_EQ(jsonString(missing, "code"), std::optional<std::string_view>("invalid_directory"));
    // No wait is needed here: the store has left Completed for Error by the time the refusing
    // reply is handed back.
    EXPECT_EQ(scan.progress().stage, ScanStage::Error);
}

TEST_F(LibraryDataOverTheLink, APoolChangeRefreshesTheEligiblePool)
{
    EligiblePoolStore &pool = *stores.eligiblePool;
    engine.push(json::object{{"event", "pool_changed"}, {"collection", "main"}, {"state", "ready"}});
    // The generation alone is not enough. With no request pending, the answers to the refresh are
    // in as well, and the chain below is built from them.
    ASSERT_TRUE(waitUntil(
        [&] { return pool.generation() == 1 && sent("get_mix_status") >= 1 && link.pendingRequestCount() == 0; }));
    // The same 36 and 28 that the readiness test reads as `total` and `mixReady`.
    const EligiblePoolChain chain = pool.chain(36, 28);
    EXPECT_EQ(pool.failure(), std::nullopt);
    // Road's 20 songs can all play; three of Voices' songs are still being prepared.
    EXPECT_EQ(chain.eligibleNow(), 20);
    EXPECT_EQ(chain.stage(PoolStageId::MainOnly)->count, 0);
    EXPECT_EQ(chain.stage(PoolStageId::StillPreparing)->note,
              "3 of them can still play under vocals from other songs.");
}

TEST_F(LibraryDataOverTheLink, APostureWriteIsConfirmedByItsRead)
{
    ProcessingPostureStore &posture = *stores.processingPosture;
    // The task ends only after the read that follows the write, so the posture is there without a
    // further wait and the last check finds exactly one read.
    EXPECT_TRUE(finish(posture.setPinMainOnly(true)));
    ASSERT_TRUE(posture.posture());
    EXPECT_TRUE(posture.posture()->isPinnedMainOnly());
    EXPECT_EQ(posture.posture()->processingModels->separation.deviceLabel(), "Processor");

    const auto writes = engine.receivedFrames("set_processing_posture");
    ASSERT_EQ(writes.size(), 1u);
    // The link's envelope aside, the body is the one lever.
    json::object written = writes[0];
    written.erase("request_id");
    written.erase("client_seq");
    EXPECT_EQ(encodeJson(written),
              encodeJson(json::object{{"action", "set_processing_posture"}, {"pin_main_only", true}}));
    EXPECT_EQ(sent("get_processing_posture"), 1u);
}

TEST_F(LibraryDataOverTheLink, ReadinessWarmsUntilTheRollupComes)
{
    // The knob changes what the engine answers to the same request. While it is set, the rollup
    // already carries the total but is not ready.
    engine.setKnob("readiness_warming", true);
    finish(link.getReadiness());
    EXPECT_TRUE(stores.readiness->rollup().warming);
    EXPECT_FALSE(stores.readiness->rollup().ready);
    EXPECT_EQ(stores.readiness->rollup().total, 36);
    // Null takes the knob back, so the next read brings the finished rollup.
    engine.setKnob("readiness_warming", nullptr);
    finish(link.getReadiness());
    EXPECT_TRUE(stores.readiness->rollup().ready);
    EXPECT_EQ(stores.readiness->rollup().mixReady, 28);
}

} // namespace
