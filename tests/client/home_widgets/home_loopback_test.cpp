// The Home tab over the real link against the stand-in engine on loopback.
#include "engine_standin.h"

#include "client/home_widgets/home_stores.h"
#include "kit/preferences.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/playlist_store.h"
#include "state/mix/mix_library_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "support/wait.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/home/home_dashboard_host.h"
#include "widgets/kit/overlay_layer.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class HomeOverLoopback : public ::testing::Test
{
protected:
    // The engine must be listening before the link dials, because the port is read from it. A
    // failed ASSERT here also keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    // Deletes the window while the members still exist, since its widgets read the stores and the
    // link.
    void TearDown() override
    {
        delete ui.window();
        WidgetHarness::flush();
    }

    // Home needs an `OverlayLayer` over the same root, as its messages appear there and `barText`
    // reads them from it.
    HomeDashboardHost *showHome()
    {
        auto *home = new HomeDashboardHost(homeContextOver(t, link, stores), {});
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        column->addWidget(home);
        layer = new OverlayLayer(root, t.clock());
        ui.show(root, QSize(1300, 900));
        return home;
    }

    // Gives an empty string both without a layer and without a bar, so a test can poll it at any
    // time.
    [[nodiscard]] QString barText() const
    {
        return layer && layer->currentBar() ? layer->currentBar()->text() : QString();
    }

    TestStores t;
    EngineStandin engine;
    WebSocketService link{t.clock(), WebSocketTransport::factory(),
                          LinkWiring{.hostScope = &t.hostScope(), .mixStore = &t.mixStore(),
                                     .mixStatusStore = &t.mixStatus()}};
    // Declared after `t` and `link`, which it is built from, and before the two references into
    // it. Members are destroyed in reverse, so these stores go before the link they are wired to.
    HomeLinkStores linkStores{t, link};
    LibraryDataStores &data = linkStores.data;
    AppStores &stores = linkStores.stores;
    QPointer<OverlayLayer> layer;
    WidgetHarness ui;
};

TEST_F(HomeOverLoopback, ShowsThePlaylistsAndSavedMixesAndKeepsTheListInStepWithTheEngine)
{
    HomeDashboardHost *home = showHome();
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("home-playlist-shelf-Road")); }));
    EXPECT_TRUE(ui.shows(QStringLiteral("home-start-pack-pack-1")));
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("home-recent-mix-Friday")); }));

    // The new tile can only come from a fresh list, so waiting for it covers the command and the
    // read that follows.
    home->onNewMix(QStringLiteral("Night Drive"));
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("home-recent-mix-Night Drive")); }));
    EXPECT_EQ(jsonString(engine.receivedFrames("new_mix").back(), "name"), "Night Drive");

    home->onRenameMix(QStringLiteral("Friday"), QStringLiteral("Saturday"));
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("home-recent-mix-Saturday")); }));
    EXPECT_FALSE(ui.shows(QStringLiteral("home-recent-mix-Friday")));
    // Read without a wait: the message must already be up when the renamed tile appears.
    EXPECT_EQ(barText(), "Renamed to \"Saturday\".");

    home->onDeleteMix(QStringLiteral("Saturday"));
    ASSERT_TRUE(waitUntil([&] { return !ui.shows(QStringLiteral("home-recent-mix-Saturday")); }));
    EXPECT_EQ(barText(), "Deleted \"Saturday\".");

    // A refusal the engine is told to give reads as its sentence.
    engine.setKnob("mix_refusal_duplicate_mix", "mix_name_taken");
    home->onDuplicateMix(QStringLiteral("Night Drive"));
    // The bar may still hold the "Deleted" text, so this waits for the exact sentence and not just
    // for some text.
    ASSERT_TRUE(waitUntil([&] { return barText() == "There's already a mix with that name. Choose another name."; }));
}

TEST_F(HomeOverLoopback, StopPreparingReadsTheEnginesResumeAndFinishingSongs)
{
    engine.setKnob("stop_resumes", "explicit_start");
    engine.setKnob("stop_finishing", json::array{"Blue Hour"});
    HomeDashboardHost *home = showHome();
    home->stopProcessing();
    // No message has been shown yet in this test, so the first text to appear is the answer to the
    // stop.
    ASSERT_TRUE(waitUntil([&] { return !barText().isEmpty(); }));
    EXPECT_EQ(barText(), "Stopping once \"Blue Hour\" finishes. Nothing else starts until you press “Prepare my "
                         "library for mashups”.");
    EXPECT_TRUE(data.catalogProcessing->state().userStopped);
}

} // namespace
