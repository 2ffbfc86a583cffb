#pragma once

// A screen of the client over the real link to the stand-in engine on loopback, with the stores as
// start-up wires them and a message bar host around it.

#include "engine_standin.h"
#include "reply_kinds.h"

#include "client/home_widgets/home_stores.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "support/wait.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/overlay_layer.h"

#include <QPointer>
#include <functional>
#include <QVBoxLayout>

#include <gtest/gtest.h>

/// A table's test over a screen on loopback: connected before the test body runs.
class ScreenOverLoopback : public ::testing::TestWithParam<std::tuple<int, Reply>>
{
public:
    ScreenOverLoopback() = default;
    ~ScreenOverLoopback() override
    {
        // The screen goes before the stores it reads.
        delete ui.window();
        WidgetHarness::flush();
    }

    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    /// Shows `content` in a window under a message bar host.
    void show(QWidget *content, QSize size)
    {
        delete ui.window();
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        column->addWidget(content);
        layer = new OverlayLayer(root, t.clock());
        ui.show(root, size);
    }

    [[nodiscard]] QString barText() const
    {
        MessageBar *bar = layer ? layer->currentBar() : nullptr;
        return bar ? bar->text() : QString();
    }

    /// Every request of `action` answered with `fields`, however often the link asks.
    void answerAlways(const std::string &action, json::object fields)
    {
        engine.setHandler(action, [fields](const json::object &) { return fields; });
    }

    /// Waits for `done` while the link's clock moves on, as time passes for a user waiting on a busy
    /// host.
    [[nodiscard]] bool waitWhileTimePasses(const std::function<bool()> &done)
    {
        return waitUntil([&] {
            if (done())
                return true;
            t.clock().advance(std::chrono::milliseconds(250));
            return false;
        });
    }

    TestStores t;
    EngineStandin engine;
    WebSocketService link{t.clock(), WebSocketTransport::factory(),
                          LinkWiring{.hostScope = &t.hostScope(),
                                     .mixStore = &t.mixStore(),
                                     .mixStatusStore = &t.mixStatus()}};
    HomeLinkStores linkStores{t, link};
    AppStores &stores = linkStores.stores;
    QPointer<OverlayLayer> layer;
    WidgetHarness ui;
};
