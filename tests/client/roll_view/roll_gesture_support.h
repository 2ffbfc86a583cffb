#pragma once

#include "services/engine_link/websocket_service.h"
#include "services/host/host_address.h"
#include "state/mix/mix_status_store.h"
#include "state/preference_flags.h"
#include "state/roll_page/roll_page_stores.h"
#include "support/fake_link_transport.h"
#include "support/widgets/roll_view.h"
#include "widgets/kit/overlay_layer.h"

#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

#include <vector>

/// A roll on the small mix over the real link on a scripted connection, with every hook recorded
/// and the message bars on an overlay of their own. Pointers go in through Qt's test events.
class RollGestureTest : public ::testing::Test
{
protected:
    using ms = std::chrono::milliseconds;

    struct Notice
    {
        QString text;
        int ms = 0;
    };

    RollGestureTest()
    {
        barHost.resize(800, 600);
        link.connectVia(*parseHostAddress(QStringLiteral("engine.lan")).address);
        wire = net.latest();
        wire->completeHandshake();
        WidgetHarness::flush();
    }

    ~RollGestureTest() override
    {
        // The roll goes first: requests still waiting fail when the link goes, and their endings
        // must find no roll.
        delete v.roll;
        v.roll = nullptr;
    }

    PianoRoll &show(QSize size = QSize(1200, 350), const std::function<void(PianoRollInputs &)> &tweak = {})
    {
        return v.show(size, [&](PianoRollInputs &in) {
            in.link = &link;
            in.clock = &v.t.clock();
            in.overlay = &overlay;
            in.selection = &selection;
            in.pickerOpen = &pickerOpen;
            in.mixStatus = &v.t.mixStatus();
            in.showNotice = [this](const QString &text, int duration) { notices.push_back({text, duration}); };
            in.hooks.recordTutorialGesture = [this](const QString &g) { gestures << g; };
            in.hooks.showVocalEditUndoBar = [this](VocalEditKind k) { undoBars.push_back(k); };
            in.hooks.showAlternativesPanel = [this](const RollPickerState &s) { panel.push_back(s); };
            in.hooks.pointFromNowhere = [this] { ++nudges; };
            in.hooks.showSongPanelSheet = [this](const SelectedRollObject &o, bool editable) {
                sheets.push_back({o, editable});
            };
            if (tweak)
                tweak(in);
        });
    }
    PianoRoll &roll() { return *v.roll; }
    MixStore &store() { return v.t.mixStore(); }

    /// x of a downbeat for the shown playhead.
    double xOf(double downbeat) { return roll().nowLineX() + (downbeat - v.playhead.shown()) * 200; }

    void advance(ms d) { v.t.clock().advance(d); }
    /// Moves virtual time on in steps of at most a second while the engine keeps talking, so the
    /// link never counts itself dead.
    void advanceAlive(ms total)
    {
        for (ms done{0}; done < total;) {
            const ms step = std::min(ms(1000), total - done);
            advance(step);
            done += step;
            wire->receive(json::object{{"event", "keepalive_for_test"}});
            WidgetHarness::flush();
        }
    }
    void press(QPointF p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(&roll(), b, {}, p.toPoint()); }
    void move(QPointF p) { QTest::mouseMove(&roll(), p.toPoint()); }
    void release(QPointF p, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseRelease(&roll(), b, {}, p.toPoint());
        WidgetHarness::flush();
    }
    void tap(QPointF p, Qt::MouseButton b = Qt::LeftButton)
    {
        press(p, b);
        release(p, b);
    }
    /// A drag of `by`: half of it at once (so it is no long press), the rest after `duration`,
    /// released where it stopped: slow, as only the last 100 ms make the release velocity.
    void drag(QPointF from, QPointF by, ms duration = ms(150))
    {
        press(from);
        move(from + by / 2);
        advance(duration);
        move(from + by);
        release(from + by);
    }

    /// The frames of the action on the current connection (none once it is gone).
    [[nodiscard]] std::vector<json::object> frames(const std::string &action) const
    {
        FakeLinkTransport *current = net.latest();
        EXPECT_EQ(current, wire) << "the link dialled again";
        return current ? current->sentFrames(action) : std::vector<json::object>{};
    }
    /// Answers the latest frame of the action with `fields`.
    void reply(const std::string &action, json::object fields)
    {
        const auto sent = frames(action);
        ASSERT_FALSE(sent.empty()) << "nothing sent for " << action;
        json::object frame{{"request_id", sent.back().at("request_id")}};
        for (const auto &f : fields)
            frame[f.key()] = f.value();
        wire->receive(frame);
        WidgetHarness::flush();
    }
    [[nodiscard]] QString lastNotice() const { return notices.empty() ? QString() : notices.back().text; }
    [[nodiscard]] QString barKey() const
    {
        return overlay.currentBar() ? overlay.currentBar()->objectName() : QString();
    }

    RollView v;
    QWidget barHost;
    OverlayLayer overlay{&barHost, v.t.clock()};
    FakeLinkNetwork net;
    WebSocketService link{v.t.clock(), net.factory(),
                          LinkWiring{.mixStore = &v.t.mixStore(), .mixStatusStore = &v.t.mixStatus()}};
    FakeLinkTransport *wire = nullptr;
    RollSelection selection;
    RollPickerOpen pickerOpen;

    std::vector<Notice> notices;
    QStringList gestures;
    std::vector<VocalEditKind> undoBars;
    std::vector<RollPickerState> panel;
    int nudges = 0;
    std::vector<std::pair<SelectedRollObject, bool>> sheets;
};
