/*
 * Drives the invitation that leads a host to a first mashup and checks the sentence it offers at
 * each moment. The fixture feeds it through real stores: mix content and cue replies, the
 * playhead, the roll's viewport, the tutorial's state and song processing. Tests change one of
 * these inputs and read line(), mashup() or nudge() back. Holds and gaps run on the fixture's
 * clock, while the countdown follows the playhead, so a test may move one without the other.
 */
#include "client/tutorial/invitation_mix.h"
#include "client/tutorial/tutorial_test_kit.h"
#include "kit/json.h"
#include "kit/observable_value.h"
#include "services/tutorial/first_mashup_invitation.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "state/roll_page/roll_page_stores.h"

using namespace std::chrono_literals;

namespace {

struct InvitationTest : ::testing::Test, TutorialRig
{
    HostScope scope;
    CatalogProcessingStore processing{scope};
    RollViewportStore viewport;
    ObservableDouble playhead;
    std::unique_ptr<FirstMashupInvitation> invitation;

    // Opens every gate that ClosedGatesGiveNoLine later closes, so a test starts with an
    // invitation that can speak. The invitation is built last, once the stores it points to are
    // filled.
    InvitationTest()
    {
        content(mixWith(kGuestLine));
        mix.setCueMode(true);
        playAsHost();
        launch();
        tutorial->setActiveSurface(kSurfacePianoRoll);
        // The now line at 100 and 5 downbeats visible after it.
        viewport.nowLineX = 100;
        // 1000 px remain right of the now line; at 5 downbeats that is 200 px each. A block at 20
        // is therefore on screen from playhead 15 on.
        viewport.visibleWidth = 1100;
        invitation = std::make_unique<FirstMashupInvitation>(
            FirstMashupInvitation::Inputs{&processing, &mix, &playhead, tutorial.get(), &viewport}, clock);
    }
    // ASSERT needs a void function, and a failure leaves only this helper, not the calling test.
    void content(const std::string &text)
    {
        auto parsed = parseJson(text);
        ASSERT_TRUE(parsed && parsed->is_object());
        ASSERT_TRUE(mix.updateMixContent(parsed->as_object()));
    }
    void at(double downbeat) { playhead.setValue(downbeat); }
    // Maps "no line" to an empty string, so tests can compare text without checking for a value
    // first.
    [[nodiscard]] QString line() const { return invitation->line() ? invitation->line()->text() : QString(); }
    [[nodiscard]] QString mashup() const { return invitation->mashup() ? invitation->mashup()->text() : QString(); }
    // Plays a cue change as the mix sees it: first pending, then answered under the same request
    // id, "r1".
    void accept(const char *ref, CueState state)
    {
        const CueTarget target = CueTarget::unit("section", ref);
        mix.setCuePending(target, state, std::string("r1"));
        mix.applyCueReply(target, state, CueReply{}, std::nullopt, std::string("r1"), std::nullopt);
    }
};

TEST_F(InvitationTest, LinesFollowThePlayhead)
{
    struct Case
    {
        const char *name;
        double playhead;
        const char *line;
    };
    // The block spans 20 to 24 and a downbeat lasts 2 s. From 14.9 there are 5.1 downbeats to go,
    // 10.2 s, shown as 11. At 23.5 just half a downbeat is left, too little to invite a tap.
    const Case cases[] = {
        {"far ahead", 10, "The next vocal you can bring in arrives in 20 seconds."},
        {"10.2 s ahead, rounded up", 14.9, "The next vocal you can bring in arrives in 11 seconds."},
        {"on screen", 17, "Tap the glowing block to bring in the vocal from Guest."},
        {"under the now line", 21, "Tap the glowing picture to bring in the vocal from Guest."},
        {"ending within a downbeat", 23.5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        at(c.playhead);
        EXPECT_EQ(line(), QString::fromUtf8(c.line));
    }
    // With an empty guest name the sentence falls back to "its vocal" instead of leaving a hole.
    content(mixWith(kGuestLine, ""));
    at(21);
    EXPECT_EQ(line(), QStringLiteral("Tap the glowing picture to bring in its vocal."));
}

TEST_F(InvitationTest, ClosedGatesGiveNoLine)
{
    // Without this check a line that was missing from the start would let the closed cases pass.
    at(17);
    ASSERT_FALSE(line().isEmpty());
    struct Case
    {
        const char *name;
        std::function<void()> close;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"tips off", [&] { tutorial->setTipsEnabled(false); }, [&] { tutorial->setTipsEnabled(true); }},
        {"guest", [&] { mix.setConnectionClass(ConnectionClass::Guest); },
         [&] { mix.setConnectionClass(ConnectionClass::Host); }},
        {"cue mode off", [&] { mix.setCueMode(false); }, [&] { mix.setCueMode(true); }},
        {"another tab", [&] { tutorial->setActiveSurface(kSurfaceHome); },
         [&] { tutorial->setActiveSurface(kSurfacePianoRoll); }},
        {"zoomed", [&] { viewport.setView(RollViewport{2.0, true, 0}); },
         [&] { viewport.setView(RollViewport{}); }},
        {"detached", [&] { viewport.setView(RollViewport{1.0, false, 3}); },
         [&] { viewport.setView(RollViewport{}); }},
        {"problem banner", [&] { mix.setEngineHealth(QStringLiteral("degraded")); },
         [&] { mix.setEngineHealth(QStringLiteral("healthy")); }},
    };
    // Each case opens its gate again, so the next one starts from a visible line. Closing a gate
    // must also drop the playhead subscription, not just blank the text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.close();
        EXPECT_EQ(line(), QString());
        EXPECT_FALSE(invitation->listeningToPlayhead());
        c.open();
        EXPECT_FALSE(line().isEmpty());
    }
}

TEST_F(InvitationTest, GettingReadyOnlyWhileProcessingRuns)
{
    // With no guest line in the mix there is nothing to tap, so the one possible sentence is about
    // songs still being processed. A user stop or a halt such as a full disk silences it, since
    // waiting would bring nothing.
    content(mixWith(""));
    at(5);
    EXPECT_EQ(line(), QString());
    processing.handleProgressEvent(obj(R"({"pending":3,"in_progress":1,"done":0,"failed":0})"));
    EXPECT_EQ(line(), QStringLiteral("Vocals show up here as your songs finish getting ready."));
    processing.markUserStopped(true);
    EXPECT_EQ(line(), QString());
    processing.markUserStopped(false);
    processing.handleProgressEvent(obj(R"({"pending":3,"in_progress":1,"done":0,"failed":0,"halted":"disk_full"})"));
    EXPECT_EQ(line(), QString());
}

TEST_F(InvitationTest, MashupLineHoldsSixSecondsAndGoesWhenTurnedOff)
{
    at(21); // the block ends at 24, 6 s of music later
    accept("u1", CueState::Lit);
    EXPECT_EQ(mashup(), QStringLiteral("That's a mashup: Guest's vocal over Alpha."));
    EXPECT_TRUE(invitation->retired());
    EXPECT_EQ(line(), QString());
    at(25); // past the block's end, still inside the 6 s
    EXPECT_FALSE(mashup().isEmpty());
    // The playhead's jump past the block left the line up; it is the clock that ends the hold.
    clock.advance(6s);
    EXPECT_EQ(mashup(), QString());
}

TEST_F(InvitationTest, TurningTheVocalOffRemovesTheMashupLine)
{
    at(21);
    accept("u1", CueState::Lit);
    ASSERT_FALSE(mashup().isEmpty());
    accept("u1", CueState::Dim);
    EXPECT_EQ(mashup(), QString());
}

TEST_F(InvitationTest, AnAcceptanceOlderThanTheInvitationIsIgnored)
{
    at(21);
    accept("u1", CueState::Lit);
    // The new invitation is built on a mix where u1 is already lit. It reacts to acceptances that
    // arrive during its own life, so the old one neither shows a mashup line nor retires it.
    invitation = std::make_unique<FirstMashupInvitation>(
        FirstMashupInvitation::Inputs{&processing, &mix, &playhead, tutorial.get(), &viewport}, clock);
    EXPECT_EQ(mashup(), QString());
    EXPECT_FALSE(invitation->retired());
}

TEST_F(InvitationTest, NudgesAtMostOnceInThreeSeconds)
{
    at(17);
    EXPECT_TRUE(invitation->pointFromNowhere());
    // The refused call at 2 s must not restart the gap: one second later, 3 s after the first
    // nudge, the next one is accepted. The sequence number is then 2 because refused calls aren't
    // counted.
    clock.advance(2s);
    EXPECT_FALSE(invitation->pointFromNowhere());
    clock.advance(1s);
    EXPECT_TRUE(invitation->pointFromNowhere());
    ASSERT_TRUE(invitation->nudge());
    EXPECT_EQ(invitation->nudge()->seq, 2);
    EXPECT_FALSE(invitation->nudge()->underPlayhead);
    EXPECT_EQ(invitation->nudge()->block.clipId, "g");
}

} // namespace
