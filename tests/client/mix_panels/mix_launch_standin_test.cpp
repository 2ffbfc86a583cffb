#include "integration/wired_standin_link.h"
#include "main/library_wiring.h"
#include "state/library/playlist_store.h"
#include "support/wait.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/mix_launcher/mix_launcher.h"

#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

/// "Mix my music" against the stand-in engine over loopback, with the real playlist store and the
/// link's own wait for a built mix (no start intent).
class MixLaunchStandin : public WiredStandinLink
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        dial();
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    PlaylistStore playlists{scope, clock, playlistCallsOver([this] { return &link; })};
    WidgetHarness ui;
    QPointer<OverlayLayer> layer;
    QStringList tabs;
};

TEST_F(MixLaunchStandin, MixMyMusicStartsThenPlaysOnceBuilt)
{
    MixScreens screens;
    screens.stores.mixStore = &mix;
    screens.stores.mixStatus = &mixStatus;
    screens.stores.playlists = &playlists;
    screens.link = &link;
    screens.clock = &clock;
    MixButtonConfig config;
    config.label = QStringLiteral("your music");
    config.caption = QStringLiteral("Mix my music");
    config.prominent = true;

    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    auto *button = new MixButton(screens, config, root);
    column->addWidget(button);
    layer = new OverlayLayer(root, clock);
    new MixLauncher([this](const QString &label) { tabs << label; }, root);
    ui.show(root, QSize(800, 600));

    ui.click(button);
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("start_mix").empty(); }));
    const auto lanes = engine.receivedFrames("set_playlists");
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_EQ(lanes[0].at("collection"), "main");
    EXPECT_EQ(lanes[1].at("collection"), "vocals");
    const json::object start = engine.receivedFrames("start_mix").front();
    EXPECT_EQ(start.at("main_playlists"), json::array());
    EXPECT_EQ(start.at("vocal_playlists"), json::array());

    ASSERT_TRUE(waitUntil([&] { return layer->currentBar() != nullptr; }));
    EXPECT_EQ(layer->currentBar()->objectName(), "mix_started_snackbar");
    EXPECT_EQ(layer->currentBar()->text(),
              "Mixing your music. It starts playing shortly, and songs join as they finish preparing.");
    EXPECT_EQ(tabs, QStringList{"Live Mix"});

    // The stand-in's surplus rises by one per status read; Play goes out once it reaches 3. Each
    // poll's answer is awaited before a second of the link's time passes.
    size_t reads = 0;
    const auto played = [&] { return !engine.receivedFrames("transport_play").empty(); };
    for (int advances = 0; !played(); ++advances) {
        ASSERT_LT(advances, 10);
        ASSERT_TRUE(waitUntil([&] {
            return played()
                   || (link.pendingRequestCount() == 0 && engine.receivedFrames("get_mix_status").size() > reads);
        }));
        reads = engine.receivedFrames("get_mix_status").size();
        if (!played())
            clock.advance(1s);
    }
    EXPECT_GE(engine.receivedFrames("get_mix_status").size(), 3u);
    ASSERT_TRUE(waitUntil([&] { return !button->busy(); }));

    // Pressed again while that mix runs (this client has no status to know it): the engine blends.
    tabs.clear();
    ui.click(button);
    ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("start_mix").size() == 2 && !button->busy(); }));
    EXPECT_EQ(layer->currentBar()->objectName(), "mix_blend_snackbar");
    EXPECT_EQ(layer->currentBar()->text(), "A mix was already playing, so your music was blended in. The music will "
                                           "shift over the next few minutes.");
    EXPECT_EQ(tabs, QStringList{"Live Mix"});
    EXPECT_EQ(engine.receivedFrames("transport_play").size(), 1u) << "no second Play";
}

} // namespace
