/*
 * Pins down when the tutorial controller shows a tip, holds it back or retires it. A tip needs an
 * anchor, its own surface in front and a free place under the rules on sessions, tiers and
 * spacing. Tests call launch() to begin a session over the same preferences, anchor() and
 * setActiveSurface() to make tips eligible, and poke() to have the controller look again after
 * time has passed; visible() is empty when no tip shows. The table at the end checks how accepted
 * cues become gesture names, without a controller.
 */
#include "client/roll/roll_test_util.h"
#include "client/tutorial/tutorial_test_kit.h"
#include "kit/log/action_telemetry.h"
#include "kit/log/tutorial_gesture.h"
#include "models/mix/mix_wire_error.h"
#include "state/tutorial/accepted_cue_gestures.h"

using namespace std::chrono_literals;

namespace {

using S = SegmentBuilder;
using L = LineBuilder;

// The preferences outlive launch(), so a later launch in the same test sees the counts and
// outcomes that earlier ones stored.
struct TutorialControllerTest : ::testing::Test, TutorialRig
{};

// The anchor and surface are the same in both sessions, so the session count alone decides whether
// the tip shows.
TEST_F(TutorialControllerTest, SessionCountRisesPerLoadAndFirstLaunchKeepsLaterSessionTipsAway)
{
    playAsHost();
    anchor(QStringLiteral("opener-repick"));
    EXPECT_EQ(launch().sessionCount(), 1);
    tutorial->setActiveSurface(kSurfacePianoRoll);
    EXPECT_EQ(visible(), QString()); // "opener-repick" waits for a second session
    EXPECT_EQ(launch().sessionCount(), 2);
    EXPECT_EQ(preferences.getInt(QStringLiteral("tutorial_session_count")), 2);
    tutorial->setActiveSurface(kSurfacePianoRoll);
    EXPECT_EQ(visible(), QStringLiteral("opener-repick"));
}

// Dismissing a tip at once gains nothing: the next one is held at 89 s and comes at 90 s.
TEST_F(TutorialControllerTest, TwoTipsPerLaunchNinetySecondsApartEvenAfterAnInstantDismissal)
{
    playAsHost();
    launch();
    tutorial->setActiveSurface(kSurfacePianoRoll);
    advance(60s);
    anchor(QStringLiteral("lane-switch-tap"));
    poke();
    EXPECT_EQ(visible(), QStringLiteral("lane-switch-tap"));
    tutorial->dismissVisible(true);
    anchor(QStringLiteral("section-advance-double-tap"));
    advance(89s);
    poke();
    EXPECT_EQ(visible(), QString());
    advance(1s);
    poke();
    EXPECT_EQ(visible(), QStringLiteral("section-advance-double-tap"));
    tutorial->dismissVisible(true);
    tutorial->noteGesture(QStringLiteral("cue_guest_lit"));
    anchor(QStringLiteral("cue-tap-again"));
    // Far beyond the 90 s spacing, so only the limit of two per launch can be holding the third
    // tip back.
    advance(1000s);
    poke();
    EXPECT_EQ(visible(), QString()); // no third tip in one launch
}

// Makes two tips eligible at the same moment, first from different tiers and then from the same
// one, to see which goes first.
TEST_F(TutorialControllerTest, LowerTierWinsThenTableOrder)
{
    playAsHost();
    launch();
    // The tier 3 tip needs a second session; without this launch it would be out for that reason
    // and the tiers would not be compared.
    launch(); // session 2
    advance(100s);
    anchor(QStringLiteral("opener-repick"));      // tier 3
    anchor(QStringLiteral("vocal-swipe-edits")); // tier 2
    tutorial->setActiveSurface(kSurfacePianoRoll);
    EXPECT_EQ(visible(), QStringLiteral("vocal-swipe-edits"));

    launch();
    advance(100s);
    // Anchored in the reverse of the table order, so the result cannot come from which anchor was
    // added first.
    anchor(QStringLiteral("lane-switch-tap"));            // tier 1, later in the table
    anchor(QStringLiteral("section-advance-double-tap")); // tier 1, first in the table
    tutorial->setActiveSurface(kSurfacePianoRoll);
    EXPECT_EQ(visible(), QStringLiteral("section-advance-double-tap"));
}

// A tier 1 tip waiting on another tab holds back the tier 2 tip here, but not for ever.
TEST_F(TutorialControllerTest, TierOneTipOnAnotherSurfaceHoldsTheCandidateForThreeMinutes)
{
    playAsHost();
    launch();
    anchor(QStringLiteral("request-tap"));     // tier 2 on the Requests tab
    anchor(QStringLiteral("lane-switch-tap")); // tier 1 on the mounted Live Mix tab
    advance(10s);
    tutorial->setActiveSurface(kSurfaceRequests);
    EXPECT_EQ(visible(), QString());
    // The hold counts from the moment the candidate came up, 10 s after the launch. This check is
    // at 189 s of the session, when a count from the launch would have ended already; the tip
    // comes at 190 s.
    advance(179s);
    poke();
    EXPECT_EQ(visible(), QString());
    advance(1s);
    poke();
    EXPECT_EQ(visible(), QStringLiteral("request-tap"));
}

// Someone who has used a feature does not need its tip, so the tip is marked as preempted instead
// of being shown.
TEST_F(TutorialControllerTest, GestureBeforeTheShowPreemptsOnceAndNeverShows)
{
    playAsHost();
    launch();
    tutorial->noteGesture(QStringLiteral("request_toggle"));
    anchor(QStringLiteral("request-tap"));
    tutorial->setActiveSurface(kSurfaceRequests);
    poke();
    // The second look is there for the log check below: the outcome must be written once, not at
    // each evaluation.
    poke();
    EXPECT_EQ(visible(), QString());
    EXPECT_EQ(lines().count(QStringLiteral("preempted moment=request-tap v=1")), 1);
    EXPECT_EQ(preferences.getString(QStringLiteral("tutorial_request-tap_v1")), QStringLiteral("preempted"));
}

// The dismissal is logged, but the stored outcome stays "shown", and that is enough to keep the
// tip away in the next session.
TEST_F(TutorialControllerTest, DismissedTipStaysShownForTheNextLaunch)
{
    launch();
    anchor(QStringLiteral("request-tap"));
    tutorial->setActiveSurface(kSurfaceRequests);
    ASSERT_EQ(visible(), QStringLiteral("request-tap"));
    tutorial->dismissVisible(true);
    EXPECT_TRUE(lines().contains(QStringLiteral("dismissed moment=request-tap v=1 after_ms=0")));
    launch();
    tutorial->setActiveSurface(kSurfaceRequests);
    EXPECT_EQ(visible(), QString());
    EXPECT_EQ(tutorial->outcomeOf(QStringLiteral("request-tap")), QStringLiteral("shown"));
}

// A gesture counts as acting on the tip if it comes within 120 s of the show, even when the tip is
// no longer on screen. So 110 s counts and 130 s does not.
TEST(TutorialControllerActed, WithinTwoMinutesOfTheShowOnly)
{
    struct Case
    {
        const char *name;
        std::chrono::seconds after;
        bool acted;
    };
    for (const Case c : {Case{"110 s", 110s, true}, Case{"130 s", 130s, false}}) {
        SCOPED_TRACE(c.name);
        // Each row has its own rig, because the outcome stored by the first would stop the tip
        // from showing in the second.
        TutorialRig rig;
        rig.launch();
        rig.anchor(QStringLiteral("request-tap"));
        rig.tutorial->setActiveSurface(kSurfaceRequests);
        ASSERT_EQ(rig.visible(), QStringLiteral("request-tap"));
        rig.advance(c.after); // the tip hid itself after 20 s, without a dismissed line
        EXPECT_EQ(rig.visible(), QString());
        rig.tutorial->noteGesture(QStringLiteral("request_toggle"));
        // The log gives milliseconds since the show, so the first row expects after_ms=110000.
        const QString acted = QStringLiteral("acted moment=request-tap v=1 after_ms=%1").arg(c.after.count() * 1000);
        EXPECT_EQ(rig.lines().contains(acted), c.acted);
        EXPECT_FALSE(rig.lines().join(u'\n').contains(QStringLiteral("dismissed")));
    }
}

TEST_F(TutorialControllerTest, TabSwitchOrLostAnchorHidesTheTip)
{
    launch();
    anchor(QStringLiteral("request-tap"));
    tutorial->setActiveSurface(kSurfaceRequests);
    ASSERT_EQ(visible(), QStringLiteral("request-tap"));
    tutorial->setActiveSurface(kSurfaceHome);
    EXPECT_EQ(visible(), QString());

    // Without this the stored outcome would keep the tip from showing a second time.
    preferences.clear();
    launch();
    tutorial->setActiveSurface(kSurfaceRequests);
    ASSERT_EQ(visible(), QStringLiteral("request-tap"));
    anchorRects.erase(QStringLiteral("request-tap"));
    // Nothing tells the controller that the anchor has gone. It finds out by itself as the clock
    // runs, so there is no poke() here.
    advance(250ms);
    EXPECT_EQ(visible(), QString());
}

// The request tip has its anchor and its surface but is still held after the wizard, while the
// lane switch tip may show after 5 s.
TEST_F(TutorialControllerTest, QuietWindowAfterTheWizardAllowsOnlyTheLaneSwitchTip)
{
    playAsHost();
    launch();
    anchor(QStringLiteral("request-tap"));
    tutorial->noteWizardCompleted();
    tutorial->setActiveSurface(kSurfaceRequests);
    EXPECT_EQ(visible(), QString());
    tutorial->setActiveSurface(kSurfacePianoRoll);
    anchor(QStringLiteral("lane-switch-tap"));
    advance(5s);
    poke();
    EXPECT_EQ(visible(), QStringLiteral("lane-switch-tap"));
    tutorial->dismissVisible(false);
    advance(91s); // the window is over and the spacing passed
    tutorial->setActiveSurface(kSurfaceRequests);
    EXPECT_EQ(visible(), QStringLiteral("request-tap"));
}

// Turning tips off has to take effect at once, last into the next session and be undone without
// waiting for another event.
TEST_F(TutorialControllerTest, TipsSwitchHidesStoresAndEvaluates)
{
    launch();
    anchor(QStringLiteral("request-tap"));
    tutorial->setActiveSurface(kSurfaceRequests);
    ASSERT_EQ(visible(), QStringLiteral("request-tap"));
    tutorial->setTipsEnabled(false);
    EXPECT_EQ(visible(), QString());
    EXPECT_EQ(preferences.getBool(QStringLiteral("tutorial_tips_enabled")), false);

    // Removes the record of the first show, so that the switch is the only thing left to hold the
    // tip back.
    preferences.remove(QStringLiteral("tutorial_request-tap_v1"));
    launch();
    EXPECT_FALSE(tutorial->tipsEnabled());
    tutorial->setActiveSurface(kSurfaceRequests);
    EXPECT_EQ(visible(), QString());
    tutorial->setTipsEnabled(true);
    EXPECT_EQ(visible(), QStringLiteral("request-tap"));
}

// The value supplied at launch is also written to the preferences, so it replaces the stored
// choice and does not just mask it.
TEST_F(TutorialControllerTest, LaunchSwitchOverridesTheStoredOne)
{
    launch([]() -> QCoro::Task<std::optional<bool>> { co_return false; });
    EXPECT_FALSE(tutorial->tipsEnabled());
    EXPECT_EQ(preferences.getBool(QStringLiteral("tutorial_tips_enabled")), false);
}

// A lost link takes down a tip that is already showing, and the banner about the connection is up
// instead.
TEST_F(TutorialControllerTest, LinkNotConnectedHidesAndHoldsTips)
{
    launch();
    anchor(QStringLiteral("request-tap"));
    tutorial->setActiveSurface(kSurfaceRequests);
    ASSERT_EQ(visible(), QStringLiteral("request-tap"));
    mix.setWsStatus(LinkStatus::Reconnecting);
    EXPECT_EQ(visible(), QString());
    EXPECT_TRUE(tutorial->brokenBannerVisible());
}

// Gestures can arrive before the stored counts are read. The load takes the larger of the two
// numbers and does not add them.
TEST_F(TutorialControllerTest, GestureCountsMergeByTheLargerOnLoad)
{
    preferences.setInt(tutorialGestureCountKey(QStringLiteral("lane_switch")), 5);
    preferences.setInt(tutorialGestureCountKey(QStringLiteral("vocal_edit")), 1);
    // Built by hand because launch() would load at once, and the gestures here have to come before
    // the load.
    tutorial = std::make_unique<TutorialController>(
        TutorialController::Inputs{&status, &mix, nullptr, nullptr, &preferences, {}}, clock);
    for (int i = 0; i < 3; ++i) {
        tutorial->noteGesture(QStringLiteral("lane_switch"));
        tutorial->noteGesture(QStringLiteral("vocal_edit"));
    }
    // Before the load nothing is written.
    EXPECT_EQ(preferences.getInt(tutorialGestureCountKey(QStringLiteral("vocal_edit"))), 1);
    QCoro::waitFor(tutorial->load());
    // Three new gestures against five stored leave 5, and three against one stored give 3. Adding
    // would have given 8 and 4.
    EXPECT_EQ(tutorial->gestureCount(QStringLiteral("lane_switch")), 5);
    EXPECT_EQ(tutorial->gestureCount(QStringLiteral("vocal_edit")), 3);
    EXPECT_EQ(preferences.getInt(tutorialGestureCountKey(QStringLiteral("vocal_edit"))), 3);
}

TEST_F(TutorialControllerTest, MomentTaughtOfAnUnknownIdFails)
{
    launch();
    try {
        (void)tutorial->momentTaught(QStringLiteral("nope"));
        // Reached only if the call returns, which would otherwise let the test pass without an
        // error.
        FAIL() << "no error";
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.name(), "momentId");
        EXPECT_NE(std::string(e.what()).find("no such tutorial moment"), std::string::npos);
    }
}

TEST_F(TutorialControllerTest, GestureSinkReachesTheControllerAfterTheTelemetryLine)
{
    launch();
    QStringList actions;
    const auto before = setActionTelemetryObserver([&](const QString &t) { actions << t; });
    // The sink and the observer are both shared settings, so the earlier ones are kept and
    // restored below.
    const auto previous = setTutorialGestureSink([this](const QString &g) { tutorial->noteGesture(g); }, &clock);
    recordTutorialGesture(QStringLiteral("theme_open"));
    setTutorialGestureSink(previous);
    setActionTelemetryObserver(before);
    EXPECT_EQ(actions, QStringList{QStringLiteral("gesture theme_open")});
    EXPECT_EQ(tutorial->gestureCount(QStringLiteral("theme_open")), 1);
}

// One accepted cue can give two gestures, one or none. Lighting the main part or putting a guest
// back to its default gives none.
TEST(AcceptedCueGestures, Table)
{
    // The guest "far" begins at downbeat 12, which the two rows on distance rely on.
    const MixSegmentList segs{S(0, 0, 16, "a")
                                  .section(L("x", 4, 6).ref("near"))
                                  .section(L("y", 12, 14).ref("far"))
                                  .main(L("a", 0, 8))};
    const auto unit = [](const char *lane, const char *ref) { return CueTarget::unit(lane, ref); };
    struct Case
    {
        const char *name;
        CueTarget target;
        CueState state;
        double playhead;
        QStringList gestures;
    };
    // The distance limit is inclusive. From playhead 10.0 the guest is 12 - 10.0 = 2.0 ahead and
    // also counts as cue_ahead; from 10.01 it is 1.99 ahead and counts only as lit.
    const Case cases[] = {
        {"lit 2.0 ahead", unit("section", "far"), CueState::Lit, 10.0,
         {QStringLiteral("cue_guest_lit"), QStringLiteral("cue_ahead")}},
        {"lit 1.99 ahead", unit("section", "far"), CueState::Lit, 10.01, {QStringLiteral("cue_guest_lit")}},
        {"dimmed guest", unit("section", "near"), CueState::Dim, 0, {QStringLiteral("cue_guest_off")}},
        {"main dimmed", CueTarget::mainPart(0, "cs-0"), CueState::Dim, 0, {QStringLiteral("cue_singer_off")}},
        {"main lit", CueTarget::mainPart(0, "cs-0"), CueState::Lit, 0, {}},
        {"guest back to default", unit("line", "near"), CueState::None, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acceptedCueGestures(c.target, c.state, segs, c.playhead), c.gestures);
    }
}

} // namespace
