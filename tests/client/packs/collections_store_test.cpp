/*
 * Runs CollectionsStore against a fake service, a fake installer, a virtual clock and a temporary
 * folder. Tests publish packs, set an index that lists them, then run the store's tasks to their
 * end and look at the slots, the saved state file and the calls the fakes received. An install
 * goes from the index to the manifest, the plan, the space check where there are bytes to fetch,
 * and then the host. Failures come back as errors from the task, and many also leave a sentence
 * for the user in the slot. Later tests cover restoring saved state, matching it with the host's
 * catalog, and removing packs, including withdrawn ones.
 */
#include "state/packs/collections_store.h"

#include "fake_pack_ports.h"
#include "kit/log/iso_time.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace packs_test;

// Bytes in one of the units that the space messages print as "MB".
constexpr std::int64_t kMiB = 1048576;

// Owns what the store works with. The order of members matters: store comes last, so it is built
// after the fakes and paths that make() uses and destroyed before them.
struct StoreFixture
{
    VirtualClock clock;
    Ed25519Signer signer;
    FakeCollectionsService service{signer};
    FakeInstaller installer;
    QTemporaryDir dir;
    QString root = dir.path() + "/DemoCollections";
    // Roomy by default, so space is an issue just where a test lowers it. The probe reads the
    // value at call time, which lets tests change it after the store exists.
    std::int64_t freeBytes = 100'000 * kMiB;
    int probes = 0;
    std::exception_ptr probeFailure;
    std::unique_ptr<CollectionsStore> store = make();

    // Builds a store over the same folder and fakes. Calling it a second time imitates a restart,
    // where the new store knows only what was saved to disk.
    std::unique_ptr<CollectionsStore> make(const QString &account = "account-1")
    {
        return std::make_unique<CollectionsStore>(
            account, service, installer, root, clock,
            [this](const QString &) {
                // Counted before the possible throw, so a probe that fails still counts as asked.
                ++probes;
                if (probeFailure)
                    std::rethrow_exception(probeFailure);
                return freeBytes;
            },
            [this] { return signer.publicKey(); });
    }
    template<class Task>
    auto run(Task task)
    {
        return finish(std::move(task));
    }
    void publishPack(const char *id, std::int64_t version, const QStringList &clips = {"clip-1"})
    {
        // The object's bytes include the id and version, so packs and versions get different
        // content: "pack" version 2 has 64 letters "o" followed by "pack2", 69 bytes in total.
        service.published[{id, version}] = publish(id, version, clips,
                                                   {QByteArray(64, 'o') + id + QByteArray::number(version)});
    }
    // Reads the state back from disk, not from the store's memory. It needs a saved state file
    // holding a JSON object, so a refresh or install has to come first.
    json::object stateDoc() const
    {
        QFile file(store->stateFile());
        file.open(QIODevice::ReadOnly);
        return parseJson(file.readAll().toStdString())->as_object();
    }
    void writeState(const QByteArray &text) const
    {
        // QFile does not create folders, and a test may write the state before the store has saved
        // anything.
        QDir().mkpath(root);
        QFile file(store->stateFile());
        file.open(QIODevice::WriteOnly);
        file.write(text);
    }
    QString accountKey() const { return sha256Hex(QByteArray("account-1")).left(16); }
};

// Shown both for a manifest whose hash is wrong and for an index refused as a rollback.
const QString kMismatch = QStringLiteral(
    "This download didn't match what Tavolune published and wasn't added. Try again later.");
// Used when the saved record of a pack lacks its digest, and when the host holds a pack that the
// store has no record of.
const QString kSavedDetails = QStringLiteral("Couldn't read this pack's saved details. Install it again.");
// Also the sentence for a failed space probe and for a plan made for another version, as the table
// of install failures shows.
const QString kConnection = QStringLiteral("Couldn't download the pack. Check your connection and try again.");

TEST(CollectionsStore, BlankAccountIsRefused)
{
    StoreFixture f;
    // The refusal is thrown while the store is being constructed, not delivered later through a
    // task.
    EXPECT_THROW((void)f.make("  "), std::invalid_argument);
}

TEST(CollectionsStore, InstallsEndToEndAndUpdatesTwoToThree)
{
    StoreFixture f;
    f.publishPack("pack", 2);
    // The first number is the version of the index, the second that of the pack. No refresh is run
    // before this install, so the install has to obtain the index itself.
    f.service.setIndex(1, {{"pack", 2}});
    auto o = f.run(f.store->install("pack"));
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    const CollectionSlot &slot = *f.store->findSlot("pack");
    EXPECT_EQ(slot.phase, CollectionPhase::Installed);
    EXPECT_EQ(slot.version, 2);
    ASSERT_EQ(f.installer.installs.size(), 1u);
    EXPECT_EQ(f.installer.installs[0].manifestPath, f.store->manifestFile("pack", 2));
    // A first install has no earlier manifest to pass on.
    EXPECT_EQ(f.installer.installs[0].previous, QString());
    // The host has the objects now; the local copies go.
    EXPECT_TRUE(QDir(f.store->objectsDir() + "/sha256").entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    // Emptied subfolders may stay behind, so the check looks inside them as well as for files
    // directly under sha256.
    for (const auto &sub : QDir(f.store->objectsDir() + "/sha256").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_TRUE(QDir(f.store->objectsDir() + "/sha256/" + sub).isEmpty());
    auto doc = f.stateDoc();
    EXPECT_EQ(doc["installed"].as_object()["pack"].as_object()["version"].as_int64(), 2);
    EXPECT_FALSE(QFile::exists(f.store->stateFile() + ".tmp"));

    f.publishPack("pack", 3);
    f.service.setIndex(2, {{"pack", 3}});
    ASSERT_FALSE(f.run(f.store->refresh())->error);
    EXPECT_TRUE(f.store->upgradeAvailable("pack"));
    o = f.run(f.store->install("pack"));
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    // The plan and the install both get the path of version 2's manifest, so its folder has to
    // outlast them; the check below finds it gone once the install is done.
    EXPECT_EQ(f.installer.planPrevious, f.store->manifestFile("pack", 2));
    EXPECT_EQ(f.installer.installs.back().previous, f.store->manifestFile("pack", 2));
    EXPECT_FALSE(QFile::exists(f.root + "/Collections/pack/2"));
    EXPECT_TRUE(QFile::exists(f.store->manifestFile("pack", 3)));
    EXPECT_EQ(f.store->findSlot("pack")->version, 3);
}

TEST(CollectionsStore, ATamperedManifestInstallsNothingAndChangesNoState)
{
    StoreFixture f;
    f.publishPack("pack", 2);
    f.service.setIndex(1, {{"pack", 2}});
    // Saves a state file first, so that there is something to compare with after the failed
    // install.
    ASSERT_FALSE(f.run(f.store->refresh())->error);
    const json::object before = f.stateDoc();
    f.service.tamperManifest = true;
    auto o = f.run(f.store->install("pack"));
    EXPECT_TRUE(failureOf(*o).startsWith("CollectionsVerifyError: the manifest hashes to"));
    EXPECT_EQ(f.store->findSlot("pack")->phase, CollectionPhase::Failed);
    EXPECT_EQ(f.store->findSlot("pack")->failure, kMismatch);
    EXPECT_TRUE(f.installer.installs.empty());
    // The manifest is checked against its hash before any object is fetched, so a bad one costs no
    // downloads.
    EXPECT_EQ(f.service.downloads, 0);
    // The failure lives in the slot in memory; the file on disk keeps its earlier content.
    EXPECT_EQ(f.stateDoc(), before);
}

TEST(CollectionsStore, PreflightNeedsTheDownloadPlusHeadroom)
{
    StoreFixture f;
    // The bound is inclusive: 100 for the download plus 256 of headroom makes 356, which is just
    // enough, while 355 is refused.
    f.freeBytes = 356 * kMiB;
    EXPECT_NO_THROW(f.store->preflight(100 * kMiB));
    f.freeBytes = 355 * kMiB;
    try {
        f.store->preflight(100 * kMiB);
        ADD_FAILURE();
    } catch (const InsufficientSpaceError &e) {
        EXPECT_EQ(e.message(), "The download needs 100 MB (plus 256 MB headroom) and this device has 355 MB free.");
        EXPECT_EQ(e.toString(), QStringLiteral("InsufficientSpaceError: ") + e.message());
    }
}

TEST(CollectionsStore, InstallFailuresBecomeTheirSentences)
{
    struct Case
    {
        const char *name;
        std::function<void(StoreFixture &)> arrange;
        QString sentence;
        // Tells whether the install got as far as asking for free space. A plan for the wrong
        // version is refused before that question, a refusal by the host comes after it.
        bool probed;
    };
    const Case cases[] = {
        {"no space", [](StoreFixture &f) { f.freeBytes = 10; },
         "There isn't enough free space for this pack. Free up space and try again.", true},
        {"probe fails",
         [](StoreFixture &f) {
             f.probeFailure = std::make_exception_ptr(CollectionsStateError("statvfs /x failed: No such file"));
         },
         kConnection, true},
        {"plan for another version", [](StoreFixture &f) { f.installer.planVersionOverride = 9; }, kConnection, false},
        {"host refuses",
         [](StoreFixture &f) {
             f.installer.installFailure = std::make_exception_ptr(HostCollectionsRefusal("mix_playing"));
         },
         "Pause the mix, then update or remove the pack.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        f.publishPack("pack", 2);
        f.service.setIndex(1, {{"pack", 2}});
        // Applied once the pack is published and indexed, so the arranged fault is the one thing
        // that stands in the way of the install.
        c.arrange(f);
        auto o = f.run(f.store->install("pack"));
        EXPECT_TRUE(o->error);
        EXPECT_EQ(f.store->findSlot("pack")->phase, CollectionPhase::Failed);
        EXPECT_EQ(f.store->findSlot("pack")->failure, c.sentence);
        EXPECT_EQ(f.probes > 0, c.probed);
    }
    // A plan of no bytes never asks the volume.
    StoreFixture f;
    f.service.published[{"pack", 2}] = publish("pack", 2, {"clip-1"}, {});
    f.service.setIndex(1, {{"pack", 2}});
    // This probe throws when asked, so the install can succeed only if the store skips the
    // question.
    f.probeFailure = std::make_exception_ptr(CollectionsStateError("never"));
    ASSERT_FALSE(f.run(f.store->install("pack"))->error);
    EXPECT_EQ(f.probes, 0);
}

TEST(CollectionsStore, BusyAndCancelledInstallsKeepWhatTheSlotShowed)
{
    StoreFixture f;
    f.publishPack("pack", 2);
    f.publishPack("pack", 3);
    f.service.setIndex(1, {{"pack", 2}});
    ASSERT_FALSE(f.run(f.store->install("pack"))->error);
    f.service.setIndex(2, {{"pack", 3}});
    ASSERT_FALSE(f.run(f.store->refresh())->error);

    // Holds back the manifest's answer until the gate is settled, which keeps the first install in
    // mid-download for as long as the test needs.
    f.service.manifestGate = std::make_shared<OneShot<bool>>();
    auto running = start(f.store->install("pack"));
    drain();
    EXPECT_EQ(f.store->findSlot("pack")->phase, CollectionPhase::Downloading);
    // The second request ends at once with an error, while the first one stays pending and
    // undisturbed.
    auto second = f.run(f.store->install("pack"));
    EXPECT_EQ(failureOf(*second), "pack is already downloading");
    EXPECT_FALSE(running->done);

    f.store->cancel("pack");
    ASSERT_TRUE(drainUntil([&] { return running->done; }));
    EXPECT_EQ(failureOf(*running), "CollectionsCancelledError: the download was cancelled");
    const CollectionSlot &slot = *f.store->findSlot("pack");
    // A cancelled update is no failure: the slot goes back to the installed version 2 with no
    // sentence, though the index already offers version 3.
    EXPECT_EQ(slot.phase, CollectionPhase::Installed);
    EXPECT_EQ(slot.version, 2);
    EXPECT_EQ(slot.failure, std::nullopt);
    // Lets the late answer arrive after the cancel. It must not revive the install, so the version
    // has to stay at 2.
    f.service.manifestGate->settle(true);
    drain();
    EXPECT_EQ(f.store->findSlot("pack")->version, 2);
}

TEST(CollectionsStore, StateFileIsReplacedOnlyWhole)
{
    StoreFixture f;
    f.service.setIndex(3, {});
    ASSERT_FALSE(f.run(f.store->refresh())->error);
    QFile original(f.store->stateFile());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray saved = original.readAll();
    original.close();
    // The new state replaces the old one in a single rename: the file is never deleted first, so a
    // stop in the middle cannot lose the accepted index floor.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The folder has to exist before it can be watched, hence the refresh above. A rename onto the
    // name reports IN_MOVED_TO, while deleting the old file first would report IN_DELETE.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(f.root).constData(), IN_DELETE | IN_MOVED_TO), 0);
    f.service.setIndex(4, {});
    ASSERT_FALSE(f.run(f.store->refresh())->error);
    const QString name = QFileInfo(f.store->stateFile()).fileName();
    bool deleted = false;
    bool movedIn = false;
    // The records are read in place through a cast, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buffer[4096];
    // The descriptor does not block, so read returns -1 once the queue is empty, and that ends the
    // loop.
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            // Events about the watched folder itself carry no name and have length 0. Other files
            // in the folder are left out by the comparison.
            if (event->len > 0 && QString::fromLocal8Bit(event->name) == name) {
                deleted = deleted || (event->mask & IN_DELETE);
                movedIn = movedIn || (event->mask & IN_MOVED_TO);
            }
            // Records vary in size: the fixed header is followed by len bytes of name, padding
            // included, so stepping by the header alone would land inside the name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_TRUE(movedIn);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(f.stateDoc().at("accepted_index_version"), json::value(4));

    // The write goes to ".tmp" first: when that cannot be written, the saved file stays as it was.
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray savedAtFour = original.readAll();
    original.close();
    // A folder at the temporary path makes opening it for writing fail.
    QDir().mkpath(f.store->stateFile() + ".tmp");
    f.service.setIndex(5, {});
    // A save that fails does not fail the refresh; the index was still accepted in memory.
    ASSERT_FALSE(f.run(f.store->refresh())->error);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), savedAtFour);
    // Shows that the save at version 4 really changed the file, without which the comparison above
    // would prove little.
    EXPECT_NE(savedAtFour, saved);
}

TEST(CollectionsStore, UnreadableAndForeignStateIsSetAsideKeepingTheFloor)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        std::optional<std::int64_t> floor;
    };
    // The damaged text is cut off in mid-object and cannot be parsed whole, yet its floor of 17 is
    // recovered. A floor written as a string is not taken, and one from another account is.
    const Case cases[] = {
        {"foreign account", R"({"account":"0123456789abcdef","accepted_index_version":5})", 5},
        {"damaged", R"({"account": "x", "accepted_index_version": 17, "index": {)", 17},
        {"floor not an integer", R"({"accepted_index_version":"9"})", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        // Fixes the time that goes into the name of the set-aside file: 10:11:12 becomes
        // 10-11-12.000 there.
        f.clock.setNow(*parseIsoTime(QStringLiteral("2026-12-16T10:11:12Z")));
        f.writeState(c.text);
        ASSERT_FALSE(f.run(f.store->load())->error);
        EXPECT_FALSE(QFile::exists(f.store->stateFile()));
        QFile aside(f.store->stateFile() + ".unreadable-2026-12-16T10-11-12.000Z");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), c.text);
        EXPECT_EQ(f.store->acceptedIndexVersion(), c.floor);
    }
    // The kept floor refuses an older index.
    StoreFixture f;
    f.writeState(R"({"account": "x", "accepted_index_version": 17, "index": {)");
    ASSERT_FALSE(f.run(f.store->load())->error);
    f.service.setIndex(16, {});
    auto o = f.run(f.store->refresh());
    EXPECT_EQ(failureOf(*o), "CollectionsRollbackError: refusing index_version 16: this account already accepted "
                             "index_version 17");
    EXPECT_EQ(f.store->indexFailure(), kMismatch);
    // An index equal to the floor is accepted; 16 was refused for being lower than 17.
    f.service.setIndex(17, {});
    EXPECT_FALSE(f.run(f.store->refresh())->error);
}

TEST(CollectionsStore, LoadRestoresVerifiedPacksAndMarksTheRestFailed)
{
    StoreFixture f;
    f.publishPack("good", 1);
    f.publishPack("other", 1);
    f.service.setIndex(2, {{"good", 1}, {"other", 1}});
    ASSERT_FALSE(f.run(f.store->install("good"))->error);
    ASSERT_FALSE(f.run(f.store->install("other"))->error);
    json::object doc = f.stateDoc();
    auto &installed = doc["installed"].as_object();
    // Without the digest the saved manifest cannot be checked, so this pack must come back as
    // failed rather than installed.
    installed["other"].as_object()["manifest_sha256"] = nullptr;
    // The version and digest are well formed, which leaves the id as the ground for dropping the
    // entry. Used as a folder name, it would lead out of the packs folder.
    installed["../x"] = json::object{{"version", 1}, {"manifest_sha256", std::string(64, 'a')}};
    // A cached index that no longer verifies is dropped; the packs stay.
    doc["index"].as_object()["body"] = "{}";
    f.writeState(QByteArray::fromStdString(encodeJson(doc)));

    // The changed file is read by a new store, because the old one still holds the good state in
    // memory.
    auto fresh = f.make();
    ASSERT_FALSE(f.run(fresh->load())->error);
    EXPECT_FALSE(fresh->index().has_value());
    EXPECT_EQ(fresh->findSlot("good")->phase, CollectionPhase::Installed);
    ASSERT_TRUE(fresh->findSlot("good")->manifest.has_value());
    EXPECT_EQ(fresh->findSlot("other")->phase, CollectionPhase::Failed);
    EXPECT_EQ(fresh->findSlot("other")->failure, kSavedDetails);
    EXPECT_EQ(fresh->findSlot("../x"), nullptr);
}

TEST(CollectionsStore, ReconcileFollowsTheHostCatalog)
{
    StoreFixture f;
    for (const char *id : {"kept", "gone", "stale", "ahead"})
        f.publishPack(id, 2);
    f.service.setIndex(1, {{"kept", 2}, {"gone", 2}, {"stale", 2}, {"ahead", 2}});
    for (const char *id : {"kept", "gone", "stale", "ahead"})
        ASSERT_FALSE(f.run(f.store->install(id))->error);
    // Each pack meets the host in another way: "kept" agrees, "gone" is absent, "stale" is
    // corrupt, "ahead" is at 3 where 2 was saved, and "unknown" and "half" have no saved record.
    f.installer.catalog = {
        {"kept", "installed", 2, 5},    {"stale", "corrupt", 2, 5}, {"ahead", "installed", 3, 5},
        {"unknown", "installed", 1, 5}, {"half", "partial", 1, 5},  {"sampler", "installed", 1, 4},
        {"../x", "installed", 1, 5},
    };
    ASSERT_FALSE(f.run(f.store->reconcile())->error);
    const auto phase = [&](const char *id) { return f.store->findSlot(id)->phase; };
    const QString partway = "The last install stopped partway. Install it again or remove it.";
    EXPECT_EQ(phase("kept"), CollectionPhase::Installed);
    EXPECT_EQ(phase("gone"), CollectionPhase::Available);
    // A pack the host no longer has loses its version along with its phase, so it can be offered
    // as not installed.
    EXPECT_EQ(f.store->findSlot("gone")->version, std::nullopt);
    EXPECT_EQ(phase("stale"), CollectionPhase::Failed);
    EXPECT_EQ(f.store->findSlot("stale")->failure, partway);
    EXPECT_EQ(phase("ahead"), CollectionPhase::Failed);
    EXPECT_EQ(f.store->findSlot("unknown")->failure, kSavedDetails);
    EXPECT_EQ(f.store->findSlot("half")->failure, partway);
    EXPECT_EQ(f.store->findSlot("sampler"), nullptr);
    EXPECT_EQ(f.store->findSlot("../x"), nullptr);
    // Reconciling corrects the store's own view and asks the host to remove nothing, not even
    // damaged packs.
    EXPECT_TRUE(f.installer.uninstalls.empty());
}

TEST(CollectionsStore, NewPacksAreMarkedAfterTheFirstIndex)
{
    StoreFixture f;
    f.publishPack("one", 1);
    f.publishPack("two", 1);
    f.service.setIndex(1, {{"one", 1}});
    ASSERT_FALSE(f.run(f.store->refresh())->error);
    // Packs in the first index are not marked, or a new account would see its whole list as new.
    EXPECT_FALSE(f.store->isNewCollection("one"));
    f.service.setIndex(2, {{"one", 1}, {"two", 1}});
    ASSERT_FALSE(f.run(f.store->refresh())->error);
    EXPECT_TRUE(f.store->isNewCollection("two"));
    ASSERT_FALSE(f.run(f.store->install("two"))->error);
    EXPECT_FALSE(f.store->isNewCollection("two"));
    std::vector<QString> order;
    // Asking for a slot creates it, whereas findSlot returns null for an unknown id.
    f.store->slot("zeta");
    f.store->slot("alpha");
    for (const auto *s : f.store->orderedSlots())
        order.push_back(s->id);
    // Packs in the index come first, in index order, and the rest follow by id: "zeta" was created
    // before "alpha" yet comes after it.
    EXPECT_EQ(order, (std::vector<QString>{"one", "two", "alpha", "zeta"}));
}

TEST(CollectionsStore, UninstallDeletesOnlyInsideThePackFolder)
{
    StoreFixture f;
    f.publishPack("pack", 1);
    f.service.setIndex(1, {{"pack", 1}});
    ASSERT_FALSE(f.run(f.store->install("pack"))->error);
    // The host reports a partial removal in its answer rather than by throwing, and the store has
    // to turn that into an error.
    f.installer.uninstallAnswer = {{"partial", true}, {"reason", "busy"}};
    auto o = f.run(f.store->uninstall("pack"));
    EXPECT_EQ(failureOf(*o), "CollectionsError: pack was partly removed: busy");
    // The pack still counts as installed, so the removal can be tried again, as the next step
    // does.
    EXPECT_EQ(f.store->findSlot("pack")->phase, CollectionPhase::Installed);
    EXPECT_EQ(f.store->findSlot("pack")->failure, "Couldn't remove the pack. Try again.");

    f.installer.uninstallAnswer = {};
    ASSERT_FALSE(f.run(f.store->uninstall("pack"))->error);
    EXPECT_EQ(f.store->findSlot("pack")->phase, CollectionPhase::Available);
    EXPECT_FALSE(QFile::exists(f.root + "/Collections/pack"));

    // An id that is no pack id never reaches the host nor the disk.
    QDir().mkpath(f.dir.path() + "/x");
    // Resolved from the Collections folder, this id points at the "x" folder just made beside the
    // store's root. The slot is created by hand so that uninstall finds one.
    f.store->slot("../../x").phase = CollectionPhase::Failed;
    EXPECT_TRUE(f.run(f.store->uninstall("../../x"))->error);
    EXPECT_TRUE(QFile::exists(f.dir.path() + "/x"));
    // The two calls are the partial removal and the one that worked; the malformed id added none.
    EXPECT_EQ(f.installer.uninstalls, (std::vector<QString>{"pack", "pack"}));
}

TEST(CollectionsStore, WithdrawalsWaitForTheSetUpdateOrRemove)
{
    StoreFixture f;
    f.publishPack("pack", 1, {"clip-1", "gone-clip"});
    f.service.setIndex(1, {{"pack", 1}});
    ASSERT_FALSE(f.run(f.store->install("pack"))->error);
    f.publishPack("pack", 2, {"clip-1"});

    // The mix plays: nothing happens.
    bool playing = true;
    f.store->setHostHoldsSet([&] { return playing; });
    // The id is withdrawn in capitals while the pack lists it in lower case, and the match must
    // still be found.
    f.service.setIndex(2, {{"pack", 2}}, {"GONE-CLIP"});
    ASSERT_FALSE(f.run(f.store->refresh())->error);
    EXPECT_TRUE(f.store->withdrawalPending());
    EXPECT_EQ(f.store->findSlot("pack")->version, 1);

    // An update that fails for lack of space goes on to removal.
    playing = false;
    // Lowered after the refresh, so that the update to version 2 is what runs out of space.
    f.freeBytes = 0;
    // The task reports success although the update inside it failed, because removing the pack
    // also takes the withdrawn song away.
    ASSERT_FALSE(f.run(f.store->applyWithdrawals())->error);
    EXPECT_EQ(f.installer.uninstalls, std::vector<QString>{"pack"});
    EXPECT_EQ(f.store->findSlot("pack")->phase, CollectionPhase::Available);
    EXPECT_TRUE(f.store->findSlot("pack")->withdrawnRemoved);
    EXPECT_FALSE(f.store->withdrawalPending());

    // With room, the update to the version without the song is enough.
    StoreFixture g;
    g.publishPack("pack", 1, {"clip-1", "gone-clip"});
    g.service.setIndex(1, {{"pack", 1}});
    ASSERT_FALSE(g.run(g.store->install("pack"))->error);
    g.publishPack("pack", 2, {"clip-1"});
    g.store->setHostHoldsSet([] { return false; });
    g.service.setIndex(2, {{"pack", 2}}, {"gone-clip"});
    // With the host not holding the set, the refresh carries out the withdrawal itself; no call to
    // applyWithdrawals is needed.
    ASSERT_FALSE(g.run(g.store->refresh())->error);
    EXPECT_EQ(g.store->findSlot("pack")->version, 2);
    EXPECT_TRUE(g.installer.uninstalls.empty());
    // The mark is set after an update as well as after a removal, since the withdrawn song is gone
    // either way.
    EXPECT_TRUE(g.store->findSlot("pack")->withdrawnRemoved);
}

} // namespace
