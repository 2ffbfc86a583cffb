// The roll over the real link against the stand-in engine on loopback.
#include "engine_standin.h"

#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "state/preference_flags.h"
#include "support/wait.h"
#include "support/widgets/roll_view.h"

#include <QTest>

namespace {

class RollOverLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), engine.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected() && !engine.receivedFrames("get_mix_content").empty(); }));
        v.show(QSize(1200, 350), [&](PianoRollInputs &in) {
            in.link = &link;
            in.clock = &v.t.clock();
            in.hooks.showVocalEditUndoBar = [this](VocalEditKind kind) { undoBars.push_back(kind); };
        });
    }
    // One downbeat is 200 pixels wide. With the playhead shown at 10.0, downbeat 12.7 lies 2.7 *
    // 200 = 540 pixels right of the now line.
    double xOf(double downbeat) { return v.roll->nowLineX() + (downbeat - v.playhead.shown()) * 200; }

    RollView v;
    EngineStandin engine;
    WebSocketService link{v.t.clock(), WebSocketTransport::factory(), LinkWiring{.mixStore = &v.t.mixStore()}};
    std::vector<VocalEditKind> undoBars;
};

} // namespace

TEST_F(RollOverLoopback, ACueTapIsSentAndItsAcknowledgementClearsThePendingMark)
{
    v.t.mixStore().setCueMode(true);
    v.at(10.0);
    const QPoint gap(static_cast<int>(xOf(12.7)), 32); // empty line-row space before the next block
    QTest::mouseClick(v.roll, Qt::LeftButton, {}, gap);
    // Checked before the waits below, the last of which expects the reply to have cleared the
    // mark.
    ASSERT_FALSE(v.t.mixStore().cuePendingKeys().empty());
    ASSERT_TRUE(waitUntil([&] { return !engine.receivedFrames("set_vocal_cue").empty(); }));
    EXPECT_EQ(jsonString(engine.receivedFrames("set_vocal_cue").front(), "state"), "lit");
    EXPECT_TRUE(waitUntil([&] { return v.t.mixStore().cuePendingKeys().empty(); }));
}

TEST_F(RollOverLoopback, ACompletedSwipeOffersTheUndoBar)
{
    v.t.expertMode().setEnabled(true);
    v.at(10.0);
    const QPoint from(static_cast<int>(xOf(11)), 96);
    QTest::mousePress(v.roll, Qt::LeftButton, {}, from);
    QTest::mouseMove(v.roll, from + QPoint(30, 0));
    // The test clock moves only by hand, so this gives the swipe its duration. Its full 60 pixels
    // cover 60 / 200 = 0.3 downbeats.
    v.t.clock().advance(std::chrono::milliseconds(150));
    QTest::mouseMove(v.roll, from + QPoint(60, 0));
    QTest::mouseRelease(v.roll, Qt::LeftButton, {}, from + QPoint(60, 0));
    ASSERT_TRUE(waitUntil([&] { return !undoBars.empty(); }));
    EXPECT_EQ(undoBars.front(), VocalEditKind::Extend);
    // The swipe has two moves and a release, yet must send a single frame.
    EXPECT_EQ(engine.receivedFrames("extend_vocal_rect").size(), 1u);
}
