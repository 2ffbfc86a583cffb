// The engine-backed rows and the host controls against the stand-in engine on loopback.
#include "engine_standin.h"

#include "kit/preferences.h"
#include "main/app_stores.h"
#include "main/mix_session_wiring.h"
#include "main/settings_rules.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/mix/mix_store.h"
#include "support/wait.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/settings/engine_rows.h"
#include "widgets/settings/host_sections.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class SettingsOverLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The engine has to be listening before its port is read for the dial below. A fatal
        // failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        AppStores stores;
        // Wiring comes before the dial, so it is already in place when the connection's first
        // frames arrive.
        wireMixSessionStores(stores, link);
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    [[nodiscard]] SettingsContext context()
    {
        // The context holds plain pointers to fixture members, so widgets built from it must not
        // outlive the fixture.
        SettingsContext c;
        c.stores = t.stores();
        c.hostScope = &t.hostScope();
        c.link = &link;
        c.preferences = &t.preferences();
        c.clock = &t.clock();
        return c;
    }
    void show(QWidget *content)
    {
        // Removes the previous window, so two sets of rows with the same object names never stand
        // side by side. On the first call there is nothing to delete, and deleting null is
        // harmless. Widget pointers kept from an earlier show dangle from here on.
        delete ui.window();
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        // The new root takes ownership of the content, so callers pass a bare new and never delete
        // it.
        content->setParent(root);
        column->addWidget(content);
        new OverlayLayer(root, t.clock());
        ui.show(root, QSize(600, 1200));
    }
    [[nodiscard]] QSlider *slider(const char *key) const { return ui.findAs<QSlider>(QString::fromLatin1(key)); }
    [[nodiscard]] bool readsSettled() const
    {
        // Call this only after the rows are shown, as the lookups are dereferenced unchecked. The
        // 5 is the filter value the engine starts with, so this suits a first opening; once a test
        // has written 12, it would stay false.
        return slider("content-filter-slider")->value() == 5 && slider("variety-slider")->isVisible() &&
               ui.findAs<QCheckBox>(QStringLiteral("prefer-english-switch"))->isEnabled() &&
               slider("master-gain-slider")->isEnabled();
    }

    // Order matters here: link's initializer borrows the clock and the mix store, so their owner
    // is declared first. Destruction runs in reverse, which takes the widgets down before the link
    // and the engine they use.
    TestStores t;
    EngineStandin engine;
    WebSocketService link{t.clock(), WebSocketTransport::factory(), LinkWiring{.mixStore = &t.mixStore()}};
    WidgetHarness ui;
};

TEST_F(SettingsOverLoopback, EachRowReadsTheEngineAndAWriteReadsBack)
{
    show(new EngineRowsGroup(context()));
    ASSERT_TRUE(waitUntil([&] { return readsSettled(); }));
    EXPECT_EQ(slider("variety-slider")->value(), 8);
    EXPECT_TRUE(ui.findAs<QCheckBox>(QStringLiteral("prefer-english-switch"))->isChecked());
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("master-gain-readout"))->text(), QStringLiteral("0.0 dB"));
    EXPECT_EQ(slider("mix-quality-slider")->value(), 2);

    // Writes go one at a time: a row enabled again is taken as the end of its write, and then the
    // next row is changed.
    slider("content-filter-slider")->setValue(12);
    ASSERT_TRUE(waitUntil([&] { return slider("content-filter-slider")->isEnabled(); }));
    slider("variety-slider")->setValue(7);
    ASSERT_TRUE(waitUntil([&] { return slider("variety-slider")->isEnabled(); }));
    slider("mix-quality-slider")->setValue(4);
    ASSERT_TRUE(waitUntil([&] { return slider("mix-quality-slider")->isEnabled(); }));
    // The quality is kept in the preferences as well as on the engine, by name and not by
    // position: slider position 4 is stored as very_high.
    EXPECT_EQ(t.preferences().getString(QStringLiteral("tavolune_mix_quality")), QStringLiteral("very_high"));
    // Position 54 is what the reopened panel must read back as -6.0 dB, down from the 0.0 dB
    // checked above.
    slider("master-gain-slider")->setValue(54);
    ASSERT_TRUE(waitUntil([&] { return slider("master-gain-slider")->isEnabled(); }));
    auto *english = ui.findAs<QCheckBox>(QStringLiteral("prefer-english-switch"));
    ui.click(english, QPoint(8, english->height() / 2));
    // Both halves are needed: the box could still be enabled before the click takes effect, or
    // already unchecked while the write is under way.
    ASSERT_TRUE(waitUntil([&] { return english->isEnabled() && !english->isChecked(); }));

    // A panel opened again reads what was written.
    show(new EngineRowsGroup(context()));
    // Waits for the written 12 itself, because readsSettled() expects the starting value 5.
    ASSERT_TRUE(waitUntil([&] { return slider("content-filter-slider")->value() == 12; }));
    ASSERT_TRUE(waitUntil([&] { return slider("variety-slider")->isVisible(); }));
    EXPECT_EQ(slider("variety-slider")->value(), 7);
    ASSERT_TRUE(waitUntil([&] { return slider("mix-quality-slider")->value() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return slider("master-gain-slider")->isEnabled(); }));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("master-gain-readout"))->text(), QStringLiteral("-6.0 dB"));
    ASSERT_TRUE(waitUntil([&] { return ui.findAs<QCheckBox>(QStringLiteral("prefer-english-switch"))->isEnabled(); }));
    EXPECT_FALSE(ui.findAs<QCheckBox>(QStringLiteral("prefer-english-switch"))->isChecked());
}

TEST_F(SettingsOverLoopback, APushedMixQualityMovesTheSlider)
{
    show(new EngineRowsGroup(context()));
    ASSERT_TRUE(waitUntil([&] { return readsSettled(); }));
    // An unasked-for event, with no request from this panel: low must put the slider at position
    // 1.
    engine.push(json::object{{"event", "mix_quality_changed"}, {"mix_quality", "low"}});
    ASSERT_TRUE(waitUntil([&] { return slider("mix-quality-slider")->value() == 1; }));

    // Another device's change, heard as the engine's broadcast.
    engine.setKnob("broadcast_mix_quality", true);
    // A second client of the same engine plays the other device, so the panel's own link sends
    // nothing for this change.
    WebSocketService other{t.clock(), WebSocketTransport::factory()};
    other.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
    ASSERT_TRUE(waitUntil([&] { return other.isConnected(); }));
    bool sent = false;
    // The coroutine keeps references to its arguments across the suspension, so the service and
    // the flag must outlive it. Both are locals declared before the task, and the wait below lasts
    // until the flag is set.
    auto setting = [](WebSocketService &l, bool &done) -> QCoro::Task<> {
        auto asking = l.setMixQuality(QStringLiteral("high"));
        co_await std::move(asking);
        done = true;
    };
    auto task = setting(other, sent);
    // The flag shows that the other client's request finished; position 3 shows that the broadcast
    // reached this panel's link.
    ASSERT_TRUE(waitUntil([&] { return sent && slider("mix-quality-slider")->value() == 3; }));
    // A change heard from elsewhere updates this device's stored quality too.
    EXPECT_EQ(t.preferences().getString(QStringLiteral("tavolune_mix_quality")), QStringLiteral("high"));
}

TEST_F(SettingsOverLoopback, AWorkerStopsAndStartsAndAudioReconnects)
{
    // The knobs are set before the section is shown, since opening it already reads the device
    // name.
    engine.setKnob("audio_device_name", "Studio Monitors");
    engine.setKnob("audio_open_after_polls", 3);
    show(new OperatorSettingsSection(context()));
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("worker-toggle-mix_manager")); }));
    EXPECT_FALSE(ui.shows(QStringLiteral("worker-toggle-visualizer")));
    ASSERT_TRUE(waitUntil([&] { return ui.shows(QStringLiteral("audio-device-name")); }));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("audio-device-name"))->text(), QStringLiteral("Studio Monitors"));

    // The toggle is looked up afresh on each call and settled() accepts a missing one, so the
    // waits also hold if the row is replaced during a change.
    const auto toggle = [&] { return ui.findAs<QCheckBox>(QStringLiteral("worker-toggle-mix_manager")); };
    const auto settled = [&] { return toggle() && toggle()->isEnabled(); };
    ui.click(toggle(), QPoint(8, toggle()->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return settled() && !toggle()->isChecked(); }));
    ui.click(toggle(), QPoint(8, toggle()->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return settled() && toggle()->isChecked(); }));

    // Opening the row has already caused health reads, so the polls are counted from this
    // baseline.
    const std::size_t readsBefore = engine.receivedFrames("get_audio_health").size();
    ui.click(ui.find(QStringLiteral("audio-reconnect-button")));
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("reconnect_audio").empty(); }));
    // The row polls every 500 ms of its clock until the third read finds the stream open.
    const auto button = [&] { return ui.findAs<QPushButton>(QStringLiteral("audio-reconnect-button")); };
    for (std::size_t poll = 1; poll <= 3; ++poll) {
        ASSERT_FALSE(button()->isEnabled());
        t.clock().advance(std::chrono::milliseconds(500));
        // Waiting for the read before advancing again ties one step of the clock to one poll. From
        // a baseline of 1, the counts must be 2, 3 and 4.
        ASSERT_TRUE(waitUntil([&] { return engine.receivedFrames("get_audio_health").size() == readsBefore + poll; }));
    }
    ASSERT_TRUE(waitUntil([&] { return button() && button()->isEnabled(); }));
    // Two seconds would leave room for four more polls at 500 ms, so an unchanged count shows that
    // polling has stopped.
    t.clock().advance(std::chrono::seconds(2));
    WidgetHarness::flush();
    EXPECT_EQ(engine.receivedFrames("get_audio_health").size(), readsBefore + 3);
}

} // namespace
