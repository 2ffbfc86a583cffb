#pragma once

#include "kit/json.h"
#include "kit/observable_value.h"
#include "kit/preferences.h"
#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "services/host/tcp_phase_probe.h"
#include "services/identity/host_identity.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "state/preference_flags.h"
#include "support/app_log_capture.h"
#include "support/fake_link_transport.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/mix_deck/deck_scope.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

/// Two sections, a section vocal, a rejected vocal and an alternative main song, with their songs.
inline const char *kInspectorMixContent = R"({"segments":[
    {"compseg_index":0,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"line_vocal_lines":[],
     "instrumental_clip_id":"a","bpm":120,"segment_type":"H",
     "section_vocal_lines":[{"clip_id":"v","text":"hello there","start_downbeat":2,"end_downbeat":6,"lane":"section",
                             "segref_id":"s1","line_index":0,"word_quality":0.8}],
     "rejected_vocal_segments":[{"clip_id":"r","segment_index":0}],
     "secondary_mains":[{"to_clip_id":"b","is_transition":false,"original_index":1,"base_rating":0.734}]},
    {"compseg_index":1,"start_downbeat":8,"downbeats":8,"is_transition":false,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"b","bpm":120}],
  "clip_directory":{"a":{"title":"Alpha","artists":["Ann"],"bpm":121.5},"b":{"title":"Beta"},"v":{"title":"Voice"},
                    "r":{"title":"Rejected One","artists":["Rae"]}}})";

/// The mix screens over the real link on fake connections and virtual time, with the stores of
/// `TestStores` and a message bar host around whatever the test shows.
class MixWidgetTest : public ::testing::Test
{
protected:
    using ms = std::chrono::milliseconds;

    MixWidgetTest()
        : MixWidgetTest(LinkTransportFactory{})
    {}
    /// `transports` empty: the fake connections of `net`.
    explicit MixWidgetTest(LinkTransportFactory transports)
        : link(t.clock(), transports ? transports : net.factory(), wiring())
    {
        link.hooks.rediscovery.tcpProbe = [](const QString &, int) -> QCoro::Task<QString> {
            co_return TcpPhase::kUnreachable;
        };
    }

    /// Dials a remote engine and completes the handshake; the link is connected afterwards.
    FakeLinkTransport *connectLink()
    {
        const auto parsed = parseHostAddress(QStringLiteral("engine.lan"));
        link.connectVia(*parsed.address);
        FakeLinkTransport *transport = net.latest();
        transport->completeHandshake();
        WidgetHarness::flush();
        transport->sent.clear();
        return transport;
    }

    [[nodiscard]] MixScreens screens()
    {
        MixScreens s;
        s.stores = t.stores();
        s.link = &link;
        s.clock = &t.clock();
        s.hostScope = &t.hostScope();
        s.undoInFlight = &undoInFlight;
        s.detailsOpen = &detailsOpen;
        return s;
    }

    /// A window holding `content` under a message bar host.
    QWidget *showInWindow(QWidget *content, QSize size = QSize(1280, 720))
    {
        // One window at a time: the harness keeps only the latest, and an old one left open would
        // still answer for its controls.
        delete ui.window();
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        column->setContentsMargins(0, 0, 0, 0);
        content->setParent(root);
        column->addWidget(content);
        layer = new OverlayLayer(root, t.clock());
        return ui.show(root, size);
    }

    /// The text of the message bar on screen, or empty.
    [[nodiscard]] QString barText() const
    {
        MessageBar *bar = layer ? layer->currentBar() : nullptr;
        return bar ? bar->text() : QString();
    }
    [[nodiscard]] QString barKey() const
    {
        MessageBar *bar = layer ? layer->currentBar() : nullptr;
        return bar ? bar->objectName() : QString();
    }

    /// Answers the latest frame of `action` with `fields` and its request id.
    static void reply(FakeLinkTransport *transport, const std::string &action, json::object fields)
    {
        const auto sent = transport->sentFrames(action);
        ASSERT_FALSE(sent.empty()) << "nothing sent for " << action;
        json::object frame{{"request_id", sent.back().at("request_id")}};
        for (const auto &f : fields)
            frame[f.key()] = f.value();
        transport->receive(frame);
        WidgetHarness::flush();
    }

    static json::object object(std::string_view text)
    {
        auto v = parseJson(text);
        EXPECT_TRUE(v && v->is_object()) << text;
        return v && v->is_object() ? v->get_object() : json::object{};
    }

    /// Sends one key event to the focused widget (or `to`) and reads back whether anyone took it.
    static bool key(QWidget *to, QEvent::Type type, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    bool autoRepeat = false)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : to;
        QKeyEvent event(type, k, mods, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
        WidgetHarness::flush();
        return event.isAccepted();
    }

    /// Whether a record with the tag and summary was logged.
    [[nodiscard]] bool logged(std::string_view tag, std::string_view summary) const
    {
        for (const json::object &record : logs.records(tag)) {
            if (jsonString(record, "summary") == summary)
                return true;
        }
        return false;
    }

    void advance(ms d)
    {
        t.clock().advance(d);
        WidgetHarness::flush();
    }

    /// Moves virtual time on while the engine keeps talking, so the link does not count it dead.
    void advanceAlive(ms total)
    {
        for (ms done{0}; done < total;) {
            const ms step = std::min(ms(1000), total - done);
            advance(step);
            done += step;
            if (FakeLinkTransport *transport = net.latest())
                transport->receive(object(R"({"event":"keepalive_for_test"})"));
        }
        WidgetHarness::flush();
    }

    [[nodiscard]] LinkWiring wiring()
    {
        return LinkWiring{.hostScope = &t.hostScope(),
                          .hostIdentity = &identity,
                          .mixStore = &t.mixStore(),
                          .mixStatusStore = &t.mixStatus()};
    }

    AppLogCapture logs;
    TestStores t;
    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("link-prefs.ini"))};
    HostIdentity identity{preferences, t.clock()};
    FakeLinkNetwork net;
    WebSocketService link;
    ObservableBool undoInFlight;
    ObservableBool detailsOpen;
    QPointer<OverlayLayer> layer;
    WidgetHarness ui;
};
