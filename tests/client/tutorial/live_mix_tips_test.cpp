// The tips on the Live Mix page: the real roll over the link on fake connections, the tutorial and
// the flyout over the window, the deck's invitation from the tutorial's factory.
#include "client/mix_widgets/mix_widget_fixture.h"
#include "kit/log/tutorial_gesture.h"
#include "services/tutorial/tutorial_controller.h"
#include "state/mix/playhead_controller.h"
#include "support/widgets/roll_view.h"
#include "widgets/mix_deck/mix_deck_host.h"
#include "widgets/mix_page/mix_page.h"
#include "widgets/roll/piano_roll.h"
#include "widgets/shell/app_shell.h"
#include "widgets/tutorial/cue_invitation_layer.h"
#include "widgets/tutorial/deck_invitation.h"
#include "widgets/tutorial/tutorial_flyout_host.h"

using namespace std::chrono_literals;

namespace {

// Joins the page, tutorial and link on one mix store and one virtual clock, so moving time in
// playFor() moves them together. showPage() has to come first in a test, as the flyout and
// transport are null until then.
class LiveMixTipsTest : public MixWidgetTest
{
protected:
    LiveMixTipsTest()
    {
        tutorial = std::make_unique<TutorialController>(
            TutorialController::Inputs{&t.mixStatus(), &t.mixStore(), nullptr, &link, &t.preferences(), {}},
            t.clock());
        // The sink is shared beyond this fixture, so the former one is kept and put back in the
        // destructor. Gestures recorded anywhere on the page reach this tutorial through it.
        previousSink = setTutorialGestureSink([this](const QString &g) { tutorial->noteGesture(g); }, &t.clock());
        hooks.sendSetActiveLane = [this](const QString &lane) { return link.sendSetActiveLane(lane); };
        hooks.recordTutorialGesture = [](const QString &g) { recordTutorialGesture(g); };
    }
    ~LiveMixTipsTest() override
    {
        // The page and flyout point at members of this class, which would be destroyed before the
        // base fixture's window. Deleting the window here makes the widgets go first.
        delete ui.window();
        setTutorialGestureSink(previousSink);
    }

    /// The page over small-mix-4 in a window with the flyout on top, the link connected, the
    /// tutorial loaded on the Live Mix tab.
    MixPage *showPage(bool cueMode)
    {
        MixScreens s = screens();
        s.stores.tutorial = tutorial.get();
        // The factory is built from the stores, so the tutorial has to be in them by now.
        s.makeInvitation = firstMashupInvitationFactory(s.stores, t.clock());
        MixPageInputs in;
        in.playhead = &playhead;
        // A tap on a lane goes through the hooks, which both send the lane over the link and
        // record the gesture for the tutorial.
        in.onLaneTap = [this](const QString &lane) { handleLaneTap(&t.mixStore(), hooks, lane); };
        auto *page = new MixPage(s, nullptr, in);
        QWidget *root = showInWindow(page, QSize(1280, 800));
        // Created after the page, so it is stacked above it.
        flyout = new TutorialFlyoutHost(tutorial.get(), root);
        transport = connectLink();
        loadMixFixture(t.mixStore(), "mix/small-mix-4.json");
        t.mixStore().setCueMode(cueMode);
        QCoro::waitFor(tutorial->load());
        tutorial->setActiveSurface(kSurfacePianoRoll);
        WidgetHarness::flush();
        return page;
    }
    /// Playback as the heartbeat gives it: a sample every 2 s of play.
    void playFor(std::chrono::seconds span, double &downbeat)
    {
        t.mixStore().setEnginePlaying(true);
        // Time moves in whole 2 s steps, so a span that is not a multiple of two is rounded up: 3
        // s would play 4 s.
        for (auto played = 0s; played < span; played += 2s) {
            advanceAlive(2s);
            // A downbeat spans four beats, which makes bpm / 240 downbeats a second. At 129.97
            // bpm, 2 s adds about 1.083.
            downbeat += 2.0 * 129.97 / 240.0;
            // The clock has moved already, so the sample carries the time at which its position is
            // reached.
            t.mixStore().updatePlaybackState(
                object(R"({"current_downbeat":)" + std::to_string(downbeat) + R"(,"bpm":129.97})"), t.clock().nowMs(), 0);
            WidgetHarness::flush();
        }
    }
    // Gives the summaries of the tutorial's log records in order. A record without a summary
    // yields an empty line, so the count still matches the records.
    [[nodiscard]] QStringList tutorialLines() const
    {
        QStringList out;
        for (const json::object &r : logs.records("tutorial")) {
            const std::string_view summary = jsonString(r, "summary").value_or("");
            out << QString::fromUtf8(summary.data(), static_cast<qsizetype>(summary.size()));
        }
        return out;
    }

    PlayheadController playhead{t.mixStore(), t.clock()};
    std::unique_ptr<TutorialController> tutorial;
    TutorialGestureSink previousSink;
    AppShellHooks hooks;
    TutorialFlyoutHost *flyout = nullptr;
    FakeLinkTransport *transport = nullptr;
};

// Follows one tip from its wait to the tap that fulfils it. The tap has to change the lane, hide
// the tip and be logged as acted on, not as dismissed.
TEST_F(LiveMixTipsTest, AfterTheWizardTheLaneSwitchTipPointsAtTheFirstInactiveVocalRowAndItsTapActs)
{
    MixPage *page = showPage(false);
    tutorial->noteWizardCompleted();
    double downbeat = 4.0;
    // Four seconds fall short of the five the tip needs; the next two bring the total to six.
    playFor(4s, downbeat);
    EXPECT_EQ(tutorial->visibleMoment(), nullptr) << "5 s of play first";
    playFor(2s, downbeat);
    ASSERT_TRUE(tutorial->visibleMoment());
    EXPECT_EQ(tutorial->visibleMoment()->id, QStringLiteral("lane-switch-tap"));

    // The line row: the first vocal row while the main lane is the active one.
    PianoRoll *roll = page->findChild<PianoRoll *>();
    ASSERT_TRUE(roll);
    // The anchor is in screen coordinates, so the roll's own screen position is subtracted before
    // comparing it with a row's top or clicking.
    const QRectF anchor = *tutorial->visibleAnchorRect();
    const QPointF rollTopLeft(roll->mapToGlobal(QPoint(0, 0)));
    const double laneHeight = pianoRollLaneHeight(roll->height());
    EXPECT_EQ(anchor.top() - rollTopLeft.y(), rollRowTop(RollRow::Line, laneHeight));
    EXPECT_TRUE(flyout->isVisible());

    const QPoint inRoll = (anchor.center() - rollTopLeft).toPoint();
    ui.click(roll, inRoll);
    const auto sent = transport->sentFrames("set_active_lane");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonString(sent.front(), "lane"), "line");
    EXPECT_EQ(tutorial->visibleMoment(), nullptr);
    // Joined into one text because the elapsed time varies: a search in the text matches the start
    // of the line, while a search in the list would need the whole line.
    const QString lines = tutorialLines().join(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("acted moment=lane-switch-tap v=1 after_ms="))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("dismissed")));
}

// Checks that the deck's words and the roll's glow come from the same invitation, and that
// following it ends the invitation on both.
TEST_F(LiveMixTipsTest, InCueModeTheDeckLineAndTheGlowFollowTheInvitation)
{
    MixPage *page = showPage(true);
    double downbeat = 0.0;
    playFor(2s, downbeat);
    auto *host = page->findChild<MixDeckHost *>();
    ASSERT_TRUE(host);
    // The cast succeeds only if the deck was given the tutorial's kind of invitation, which shows
    // that the factory set in showPage() was used.
    auto *deck = qobject_cast<TutorialDeckInvitation *>(host->scope().invitation);
    ASSERT_TRUE(deck);
    ASSERT_TRUE(deck->invitationLine()) << "the small mix has guest vocals over other songs";
    auto *glow = page->findChild<CueInvitationLayer *>();
    ASSERT_TRUE(glow);
    const auto &line = deck->core()->line();
    // These two kinds ask for a tap on something in the roll, so there must be glow targets for
    // them and none for the other kinds.
    const bool glows = line->kind == InvitationLineKind::TapBlock || line->kind == InvitationLineKind::TapPicture;
    ASSERT_EQ(!glow->glowTargets().empty(), glows);
    // Also guards the front() call below, which needs at least one target.
    ASSERT_TRUE(glows) << "the small mix opens with a guest vocal on screen";

    // A tap on what glows lights the vocal; the engine's acceptance names the mashup.
    PianoRoll *roll = page->findChild<PianoRoll *>();
    const GlowRect target = glow->glowTargets().front();
    ui.click(roll, QPoint(static_cast<int>(target.left + target.width / 2), static_cast<int>(target.top + target.height / 2)));
    reply(transport, "set_vocal_cue", object(R"({"status":"success"})"));
    ASSERT_TRUE(deck->mashupLine());
    EXPECT_TRUE(deck->mashupLine()->startsWith(QStringLiteral("That's a mashup"))) << deck->mashupLine()->toStdString();
    EXPECT_FALSE(deck->invitationLine()) << "the invitation retires";
}

} // namespace
