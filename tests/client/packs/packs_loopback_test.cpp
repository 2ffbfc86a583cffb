// Packs end to end: the pack client over Qt's network access against the pack service stand-in, the
// host verbs over the real link against the stand-in engine.

#include "engine_standin.h"
#include "fake_collections_http.h"
#include "fake_pack_ports.h"
#include "pack_service_standin.h"
#include "packs_test_util.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "services/packs/collections_client.h"
#include "services/packs/host_collections_verbs.h"
#include "services/packs/qt_collections_http.h"
#include "standin_pack_answers.h"
#include "state/host_scope.h"
#include "state/packs/collections_store.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

namespace {

using namespace packs_test;
using namespace std::chrono_literals;

// Shown both when the index fails its signature and when a manifest or object is not the one
// published.
const QString kMismatch = QStringLiteral(
    "This download didn't match what Tavolune published and wasn't added. Try again later.");

PackServiceStandin::Version version(const char *id, std::int64_t number, const std::vector<QByteArray> &bodies)
{
    const PublishedVersion v = publish(id, number, {QStringLiteral("clip-%1").arg(number)}, bodies);
    return {v.manifest, v.objects};
}

class PacksOverLoopback : public ::testing::Test
{
protected:
    // The order matters: the engine's port is read after it has started, the service's base URL
    // after it listens, and makeStore dereferences client. A fatal failure here keeps the test
    // body from running.
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
        ASSERT_TRUE(service.listen());
        PackServiceStandin::Pack pack;
        pack.versions[2] = version("pack", 2, {QByteArray(300'000, 'a'), QByteArray(1000, 'b')});
        pack.versions[3] = version("pack", 3, {QByteArray(200'000, 'c')});
        pack.currentVersion = 2;
        service.packs["pack"] = pack;
        client = std::make_unique<CollectionsClient>(service.baseUrl(), tokens, http, packClock,
                                                     [this] { return signer.publicKey(); });
        store = makeStore();
    }

    // A further call gives a new store over the same folder, client and installer. Free space is
    // read through this when the store asks, so a test can change freeBytes after the store is
    // built.
    std::unique_ptr<CollectionsStore> makeStore()
    {
        return std::make_unique<CollectionsStore>(
            "account-1", *client, installer, root, packClock, [this](const QString &) { return freeBytes; },
            [this] { return signer.publicKey(); });
    }

    // Starts a task, waits up to 20 s for it and hands back its outcome. A failure of the task
    // itself is left for the caller to find in error; a timeout is recorded here but does not stop
    // the test.
    template<class Task>
    auto run(Task task)
    {
        auto o = start(std::move(task));
        EXPECT_TRUE(waitUntil([&] { return o->done; }, 20000));
        return o;
    }

    [[nodiscard]] static QStringList filesUnder(const QString &folder)
    {
        QStringList out;
        for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            out.append(QDir(folder).relativeFilePath(it.next()));
        // QDirIterator promises no order, so the list is sorted to make comparisons stable.
        out.sort();
        return out;
    }
    [[nodiscard]] QStringList objectFiles() const { return filesUnder(root + "/Collections/objects"); }
    [[nodiscard]] QByteArray stateBytes() const
    {
        QFile file(store->stateFile());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    Ed25519Signer signer;
    PackServiceStandin service{signer, QStringLiteral("token-1")};
    EngineStandin engine;
    HostScope hostScope;
    // Two clocks, so that moving pack time by 30 s in the stall test does not move the link's time
    // with it.
    VirtualClock linkClock;
    VirtualClock packClock;
    WebSocketService link{linkClock, WebSocketTransport::factory(), LinkWiring{.hostScope = &hostScope}};
    QNetworkAccessManager network;
    QtCollectionsHttp http{network};
    QString token = QStringLiteral("token-1");
    CollectionsClient::TokenProvider tokens = [this]() -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(token);
    };
    std::unique_ptr<CollectionsClient> client;
    HostCollectionsVerbs verbs{[this](json::object request, std::chrono::milliseconds timeout) {
        return link.sendRequest(std::move(request), timeout);
    }};
    HostCollectionInstaller installer{verbs};
    QTemporaryDir dir;
    QString root = dir.path() + "/DemoCollections";
    // One tebibyte, far more than the packs here need. The cast comes before the shift because an
    // int is too narrow to shift by 40.
    std::int64_t freeBytes = std::int64_t(1) << 40;
    // Declared last and so destroyed first, while the client, installer and clock it was given
    // still exist.
    std::unique_ptr<CollectionsStore> store;
};

TEST_F(PacksOverLoopback, InstallsAndUpdatesEndToEnd)
{
    auto o = run(store->install("pack"));
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    const auto &rows = engine.packCatalog().rows;
    ASSERT_TRUE(rows.count("pack"));
    EXPECT_EQ(rows.at("pack").version, 2);
    // Objects are working files of the download: none may remain once the install has succeeded.
    EXPECT_TRUE(objectFiles().isEmpty()) << objectFiles().join(", ").toStdString();
    EXPECT_TRUE(stateBytes().contains(R"("pack":{"version":2)"));

    service.packs["pack"].currentVersion = 3;
    service.indexVersion = 2;
    ASSERT_FALSE(run(store->refresh())->error);
    o = run(store->install("pack"));
    ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
    EXPECT_EQ(engine.packCatalog().rows.at("pack").version, 3);
    EXPECT_FALSE(QFile::exists(root + "/Collections/pack/2"));
    EXPECT_TRUE(stateBytes().contains(R"("pack":{"version":3)"));
    // The index went once with the token; manifest and object links never carry it.
    for (const auto &seen : service.seen) {
        const bool tokened = seen.headers.count("authorization") > 0;
        EXPECT_EQ(tokened, seen.line.contains("/api/")) << seen.line.toStdString();
    }
}

// The first install is cut after 100'000 bytes of the 300'000-byte object and leaves a .part file.
// The retry has to ask for a range in both passes. Where the service ignores it and sends the
// whole object, the client must start over, since appending would make 400'000 bytes.
TEST_F(PacksOverLoopback, ADroppedObjectResumesWithARangeOrStartsAgain)
{
    for (const bool ignoreRange : {false, true}) {
        SCOPED_TRACE(ignoreRange);
        // The second pass must not inherit the first one's store, files or engine row, or its
        // checks could pass on old results.
        store = makeStore();
        QDir(root).removeRecursively();
        engine.packCatalog().rows.erase("pack");
        service.knobs = {};
        service.knobs.dropAfter = 100'000;
        EXPECT_TRUE(run(store->install("pack"))->error);
        EXPECT_FALSE(engine.packCatalog().rows.count("pack"));
        // A single file shows that the install stopped at the broken object and did not go on to
        // the 1000-byte one.
        ASSERT_EQ(objectFiles().size(), 1u);
        EXPECT_TRUE(objectFiles()[0].endsWith(".part"));

        service.knobs = {};
        service.knobs.ignoreRange = ignoreRange;
        const std::size_t before = service.seen.size();
        auto o = run(store->install("pack"));
        ASSERT_FALSE(o->error) << failureOf(*o).toStdString();
        bool ranged = false;
        for (std::size_t i = before; i < service.seen.size(); ++i)
            ranged = ranged || service.seen[i].headers.count("range");
        EXPECT_TRUE(ranged);
        EXPECT_TRUE(engine.packCatalog().rows.count("pack"));
    }
}

// The bytes come over a real socket, but the silence is measured on packClock, which stands still
// until the test moves it.
TEST_F(PacksOverLoopback, AStallEndsOnTheClockAndKeepsThePart)
{
    service.knobs.stallAfter = 50'000;
    std::optional<CollectionDownloadProgress> progress;
    QObject::connect(store.get(), &CollectionsStore::changed, [&] {
        if (const auto *s = store->findSlot("pack"))
            progress = s->progress;
    });
    auto o = start(store->install("pack"));
    // The clock may move only after the 50'000 bytes are in. Moved sooner, the 30 s could pass
    // before the service had gone quiet.
    ASSERT_TRUE(waitUntil([&] { return progress && progress->received >= 50'000; }));
    EXPECT_FALSE(o->done);
    packClock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return o->done; }));
    EXPECT_TRUE(failureOf(*o).contains("sent nothing for 30000 ms")) << failureOf(*o).toStdString();
    ASSERT_EQ(objectFiles().size(), 1u);
    EXPECT_TRUE(objectFiles()[0].endsWith(".part"));
}

// A good index comes first so that there is one to keep. The tampered one claims version 5, so
// finding 1 afterwards shows that it was not taken over.
TEST_F(PacksOverLoopback, ATamperedIndexIsRefusedAndTheEarlierOneKept)
{
    ASSERT_FALSE(run(store->refresh())->error);
    service.knobs.tamperIndex = true;
    service.indexVersion = 5;
    auto o = run(store->refresh());
    EXPECT_EQ(failureOf(*o), "CollectionsSignatureError: the index signature does not verify against the pinned key");
    EXPECT_EQ(store->index()->indexVersion, 1);
    EXPECT_EQ(store->indexFailure(), kMismatch);
}

TEST_F(PacksOverLoopback, TamperedDownloadsInstallNothing)
{
    ASSERT_FALSE(run(store->refresh())->error);
    const QByteArray stateBefore = stateBytes();
    const auto catalogBefore = engine.packCatalog().rows.size();
    // A well-formed manifest of the same pack, but for version 3 and another body, served where
    // version 2 is expected.
    const auto other = version("pack", 3, {QByteArray(10, 'z')}).manifest;
    for (const char *knob : {"manifest", "object"}) {
        SCOPED_TRACE(knob);
        service.knobs = {};
        if (QByteArray(knob) == "manifest")
            service.knobs.otherManifest = other;
        else
            service.knobs.flipByte = true;
        EXPECT_TRUE(run(store->install("pack"))->error);
        EXPECT_EQ(store->findSlot("pack")->failure, kMismatch);
        EXPECT_TRUE(engine.receivedFrames("install_host_collection").empty());
        // Unlike a dropped download, bytes that fail the check must not stay as a .part file, or a
        // retry would resume on top of them.
        for (const QString &file : objectFiles())
            EXPECT_FALSE(file.endsWith(".part")) << file.toStdString();
        EXPECT_EQ(stateBytes(), stateBefore);
        EXPECT_EQ(engine.packCatalog().rows.size(), catalogBefore);
    }
}

// Version 2 needs 301'000 bytes against 1000 free. The sizes are known before the first object is
// requested, so the refusal costs no object download.
TEST_F(PacksOverLoopback, NoSpaceIsRefusedBeforeAnyObject)
{
    freeBytes = 1000;
    EXPECT_TRUE(run(store->install("pack"))->error);
    EXPECT_EQ(store->findSlot("pack")->failure,
              "There isn't enough free space for this pack. Free up space and try again.");
    EXPECT_EQ(service.countRequests("/files/object"), 0);
}

TEST_F(PacksOverLoopback, ARedirectToAnotherOriginIsNotFollowed)
{
    // It has the same signer and token, so its index would be accepted if the redirect were
    // followed. An empty request list also shows that the token did not go there.
    PackServiceStandin elsewhere{signer, QStringLiteral("token-1")};
    ASSERT_TRUE(elsewhere.listen());
    service.knobs.redirectTo = elsewhere.baseUrl();
    auto o = run(client->fetchIndex());
    EXPECT_EQ(failureOf(*o), QStringLiteral("CollectionsReachError: GET ") + service.baseUrl()
                                 + QStringLiteral("/api/collections answered 302"));
    EXPECT_TRUE(elsewhere.seen.empty());
}

TEST_F(PacksOverLoopback, NamesFromTheHostThePlanAndTheLinksStayInsideTheRoot)
{
    // A sibling of root: both root/../x and root/Collections/../../x lead here, so a name used
    // unchecked as a path could reach the marker.
    const QString outside = dir.path() + "/x";
    QDir().mkpath(outside);
    QFile marker(outside + "/keep");
    marker.open(QIODevice::WriteOnly);
    marker.write("keep");
    marker.close();

    engine.packCatalog().rows["../x"] = standin::PackCatalog::Row{1, "installed", 5, true, "x", {}};
    // The reconcile succeeds as a whole; the row with the bad name is left out and gets no slot.
    ASSERT_FALSE(run(store->reconcile())->error);
    EXPECT_EQ(store->findSlot("../x"), nullptr);

    // A file link is refused before anything is read.
    service.knobs.objectUrl = QStringLiteral("file://") + outside + "/keep";
    EXPECT_TRUE(failureOf(*run(store->install("pack"))).isEmpty() == false);
    EXPECT_EQ(store->findSlot("pack")->phase, CollectionPhase::Failed);

    // A plan naming "../../x" is refused as wire data.
    service.knobs = {};
    json::object doc = parseJson(service.packs["pack"].versions[2].manifest.toStdString())->as_object();
    doc["objects"] = json::array{json::object{{"sha256", "../../x"}, {"bytes", 4}}};
    service.packs["pack"].versions[2].manifest = QByteArray::fromStdString(encodeJson(doc));
    service.indexVersion = 2;
    ASSERT_FALSE(run(store->refresh())->error);
    EXPECT_TRUE(run(store->install("pack"))->error);
    EXPECT_TRUE(engine.receivedFrames("install_host_collection").empty());
    EXPECT_EQ(filesUnder(outside), QStringList{"keep"});
}

} // namespace

TEST(QtCollectionsHttpTeardown, TheManagerGoingFirstTakesItsFetchesWithItAndTheExchangeGoesQuietly)
{
    // A service that never answers: the fetch is still in flight when its owners go.
    StandinHttpServer silent([](const StandinRequest &) { return StandinHttpServer::json(200, "{}"); });
    silent.setKnob(QStringLiteral("/api/collections"), StandinKnob{.noHead = true});
    ASSERT_TRUE(silent.listen());
    auto network = std::make_unique<QNetworkAccessManager>();
    QtCollectionsHttp http(*network);
    CollectionsExchangePtr exchange = http.get(CollectionsHttpRequest{QUrl(silent.baseUrl() + "/api/collections"), {}});
    bool ended = false;
    QObject::connect(exchange.get(), &CollectionsHttpExchange::finished, [&] { ended = true; });
    QObject::connect(exchange.get(), &CollectionsHttpExchange::failed, [&] { ended = true; });
    // One hit proves that the request has reached the server. Without this wait the teardown could
    // run before anything was in flight.
    ASSERT_TRUE(waitUntil([&] { return silent.hits(QStringLiteral("/api/collections")) == 1; }));

    // The exchange is still connected while the manager goes, so a finish or failure raised by the
    // dying reply would set ended. The event calls below then run whatever the two destructors
    // left queued.
    network.reset();
    exchange.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended);
}
