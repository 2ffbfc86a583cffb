// The host's packs and the music folders over the real link against the stand-in engine on
// loopback; packs download from the pack service stand-in.
#include "engine_standin.h"
#include "kit/fatal_handler.h"
#include "pack_service_standin.h"
#include "packs_widget_fixture.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "services/packs/collections_client.h"
#include "services/packs/host_collections_verbs.h"
#include "services/packs/qt_collections_http.h"
#include "main/library_data_stores.h"
#include "standin_pack_answers.h"
#include "state/library/music_folders_store.h"
#include "state/mix/mix_store.h"
#include "support/wait.h"
#include "support/widgets/test_stores.h"
#include "widgets/library/host_collections_section.h"
#include "widgets/library/music_folders_section.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

#include <set>

namespace {

using namespace packs_test;
using namespace std::chrono_literals;

class SectionsOverLoopback : public PacksWidgetTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // The port can be read only once the engine has started, so start() comes first.
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    // The order matters: the link is built from the clock, host scope and mix store of t, so t
    // must be constructed before it and destroyed after it.
    TestStores t;
    EngineStandin engine;
    WebSocketService link{t.clock(), WebSocketTransport::factory(),
                          LinkWiring{.hostScope = &t.hostScope(), .mixStore = &t.mixStore()}};
};

TEST_F(SectionsOverLoopback, AHostPackInstallsWithProgressAndItsSwitchIsConfirmedByTheListing)
{
    // The service expects the same token that the client's token callback returns below, and the
    // pack is published with the signer whose public key the client is given.
    PackServiceStandin packs{signer, QStringLiteral("token-1")};
    ASSERT_TRUE(packs.listen());
    PackServiceStandin::Pack pack;
    // The 3,000,000 bytes give the "3 MB" on the card and leave room for the download to stop
    // part-way at 1,100,000.
    const PublishedVersion v = publish("pack", 1, {QStringLiteral("clip-1")}, {QByteArray(3'000'000, 'a')});
    pack.versions[1] = {v.manifest, v.objects};
    pack.currentVersion = 1;
    packs.packs["pack"] = pack;
    QNetworkAccessManager network;
    QtCollectionsHttp http{network};
    // The token callback is a coroutine, so the client awaits it as it would a real account
    // lookup.
    CollectionsClient client(
        packs.baseUrl(),
        []() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(QStringLiteral("token-1")); },
        http, clock, [this] { return signer.publicKey(); });
    HostCollectionsVerbs verbs{[this](json::object request, std::chrono::milliseconds timeout) {
        return link.sendRequest(std::move(request), timeout);
    }};
    // Takes the place of the fixture's fake installer, so an install travels over the link and
    // ends in the engine's catalog.
    HostCollectionInstaller hostInstaller{verbs};
    auto collections = std::make_unique<CollectionsStore>(
        "account-1", client, hostInstaller, dir.path(), clock, [](const QString &) { return std::int64_t(1) << 40; },
        [this] { return signer.publicKey(); });
    HostCollectionsStore store(&t.mixStore(), [this] { return link.isConnected(); }, t.hostScope(), verbs,
                               std::move(collections), clock);
    showInNavigator(new HostCollectionsSection(store));
    // The refresh needs replies from the socket, so it is started and then polled until done while
    // waitUntil() lets the events through.
    auto refreshed = start(store.refresh());
    ASSERT_TRUE(waitUntil([&] { return refreshed->done; }));
    WidgetHarness::flush();
    ASSERT_TRUE(ui.shows(QStringLiteral("host-collection-install-pack")));
    EXPECT_EQ(textOf(QStringLiteral("host-collection-status-pack")), "Not installed");
    EXPECT_EQ(textOf(QStringLiteral("host-collection-contents-pack")), "1 song, 3 MB");

    // The download holds part-way, so its progress shows; the stall then ends it on the clock.
    packs.knobs.stallAfter = 1'100'000;
    // The stall limit is already set when the click starts the download; set later, it could miss
    // a transfer that had finished.
    ui.click(ui.find(QStringLiteral("host-collection-install-pack")));
    // The status can read "Downloading" before the bytes have arrived, so the wait also asks for
    // 1,100,000 received. The progress is optional and is tested before it is read.
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        return ui.shows(QStringLiteral("host-collection-status-pack"))
               && textOf(QStringLiteral("host-collection-status-pack")) == "Downloading"
               && store.collections().findSlot("pack")->progress
               && store.collections().findSlot("pack")->progress->received >= 1'100'000;
    }));
    WidgetHarness::flush();
    QStringList texts;
    // The progress text is looked up among all labels of the card by its wording. The 1,100,000 of
    // 3,000,000 bytes read as "1 of 3 MB".
    for (auto *label : ui.find(QStringLiteral("host-collection-card-pack"))->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains("1 of 3 MB")) << texts.join(" | ").toStdString();
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-install-pack")));
    // Moving the virtual clock lets the stalled download time out at once instead of after 30 real
    // seconds.
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return !store.isBusy("pack"); }));
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("host-collection-failure-pack")));

    // Again, to the end: the host lists it installed.
    packs.knobs = {};
    // The failed card offers the same install button again, so the retry goes through the path a
    // user would take.
    ui.click(ui.find(QStringLiteral("host-collection-install-pack")));
    // Both conditions are needed: the label alone could already read "Installed" while the store
    // is still busy with the pack.
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        return textOf(QStringLiteral("host-collection-status-pack")) == "Installed" && !store.isBusy("pack");
    }, 20000));
    // Looks into the engine's own catalog, so the install is proven on the host's side and not
    // just by the label.
    EXPECT_EQ(engine.packCatalog().rows.at("pack").version, 1);
    EXPECT_FALSE(ui.shows(QStringLiteral("host-collection-failure-pack")));
    // The card may still be settling after the install (a listing in flight keeps its switch off): a click
    // before it is enabled would be ignored, as it should.
    QCheckBox *toggle = nullptr;
    // The switch is looked up anew in each round, because a listing may rebuild the card and leave
    // an older pointer dangling. The pointer from the last round is used with no flush in between.
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        toggle = ui.findAs<QCheckBox>(QStringLiteral("host-collection-enabled-pack"));
        return toggle && toggle->isEnabled();
    }));
    // The starting position is read, not assumed. The later checks compare against its opposite,
    // so they hold whether the pack arrives switched on or off.
    const bool wasOn = toggle->isChecked();
    EXPECT_EQ(wasOn, engine.packCatalog().rows.at("pack").enabled);

    ui.click(toggle);
    // Waits for a switch that is enabled again and has flipped, looking it up afresh since the
    // listing may have replaced the one clicked.
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        auto *now = ui.findAs<QCheckBox>(QStringLiteral("host-collection-enabled-pack"));
        return !store.isBusy("pack") && now && now->isEnabled() && now->isChecked() != wasOn;
    }));
    // One click must send exactly one request. The engine's catalog and the store's row must then
    // agree on the new value.
    EXPECT_EQ(engine.receivedFrames("set_host_collection_enabled").size(), 1u);
    EXPECT_EQ(engine.packCatalog().rows.at("pack").enabled, !wasOn);
    EXPECT_EQ(store.row("pack")->enabled, !wasOn) << "the host's listing confirms it";
}

TEST_F(SectionsOverLoopback, ATemporaryMusicFolderIsListedScannedAgainAndRemoved)
{
    QTemporaryDir music;
    // The content need not be real audio. The file is there so that the end of the test can see it
    // survive the folder's removal.
    QFile song(music.filePath("one.mp3"));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.write("not really audio");
    song.close();
    // The music folder store comes into being here: provideTo() puts the data stores into the
    // local stores, and only then can they be wired to the link.
    LibraryDataStores data = makeLibraryDataStores(t.hostScope(), t.mixStatus(), link);
    AppStores stores = t.stores();
    data.provideTo(stores);
    wireLibraryDataStores(stores, link);
    // SetUp() waited for the link's own flag. This checks the status in the mix store, which the
    // link was handed through its wiring.
    ASSERT_EQ(t.mixStore().connection().wsStatus, LinkStatus::Connected);

    // The onboarding flow would add the folder; here the fake page asks the engine to scan it.
    showInNavigator(new MusicFoldersSection(stores, [&](std::function<void()> finish) {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("fake-onboarding"));
        // The lambda captures nothing on purpose. A coroutine copies its value parameters into its
        // frame, but captures stay in the lambda object, which is gone once this call suspends.
        // The link may go by reference, because the fixture owns it.
        fireAndForget([](WebSocketService &l, QString folder, std::function<void()> done) -> QCoro::Task<> {
            auto scan = l.sendScanAndMatchLibrary(folder);
            co_await std::move(scan);
            done();
        }(link, music.path(), finish));
        return page;
    }));
    ASSERT_TRUE(waitUntil([&] { return stores.musicFolders->loaded(); }));
    WidgetHarness::flush();
    // The engine starts with a folder named Music and without the temporary one, so the later
    // appearance of that row is due to the scan.
    ASSERT_TRUE(ui.shows(QStringLiteral("music-folder:Music")));
    EXPECT_FALSE(ui.shows(QStringLiteral("music-folder:") + music.path()));

    ui.click(ui.find(QStringLiteral("music-folders-add")));
    const QString row = QStringLiteral("music-folder:") + music.path();
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        return ui.shows(row);
    }));
    // The count of 1 is the home page that showInNavigator() pushed.
    EXPECT_EQ(navigator->count(), 1) << "finishing closed the page";

    ui.click(ui.find(QStringLiteral("music-folder-rescan:") + music.path()));
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        return ui.shows(QStringLiteral("music-folder-scan:") + music.path());
    }));
    // Either line is right: the first scan may or may not have finished when the second request
    // reaches the engine, and real timing decides.
    const QString line = textOf(QStringLiteral("music-folder-scan:") + music.path());
    EXPECT_TRUE(line == "Scanning. New songs join your library as they're ready."
                || line == "A scan is already running. Try again when it finishes.")
        << line.toStdString();
    // One request came from the fake page and one from the rescan button.
    EXPECT_EQ(engine.receivedFrames("scan_and_match_library").size(), 2u);

    // The finished scans make the store read the list again; Remove waits for each read.
    const QString remove = QStringLiteral("music-folder-remove:") + music.path();
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        return ui.shows(remove) && ui.find(remove)->isEnabled() && !stores.musicFolders->loading();
    }));
    ui.click(ui.find(remove));
    // First the request must reach the engine, then the row must go. Kept apart, the two waits
    // show which half failed.
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("remove_music_folder").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        WidgetHarness::flush();
        return !ui.shows(row) && !stores.musicFolders->loading();
    }));
    EXPECT_TRUE(ui.shows(QStringLiteral("music-folder:Music")));
    EXPECT_TRUE(QFile::exists(song.fileName())) << "removing a folder touches nothing on disk";
}

} // namespace
