/*
 * Drives a mix store with engine views, playback pushes, taps and replies, and checks which of
 * them win when they disagree. A view passes an ordering guard and is then applied step by step,
 * while unconfirmed taps sit on top of the engine's data until an answer, a newer view or a timer
 * removes them. Time comes from a virtual clock, so the windows are tested by exact advances. The
 * change counter is emptied by `take()`, so each expected count depends on the calls since the
 * previous take. A table of backpressure reports is tested separately on a plain state object.
 */
#include "mix_state_test_support.h"

#include "models/mix/mix_wire_error.h"
#include "state/mix/mix_store.h"
#include "support/fixtures.h"
#include "support/virtual_clock.h"

#include <fstream>
#include <sstream>
#include <string>

using namespace std::chrono_literals;

namespace {

// One minimal well-formed section.
std::string section(int index, const char *uid)
{
    // Each section is 16 downbeats long and starts at its index times 16, so indexes 0 and 1 cover
    // 0 to 16 and 16 to 32 without a gap. The appended ".0" makes the start a JSON real, not an
    // integer.
    return R"({"start_downbeat":)" + std::to_string(index * 16)
           + R"(.0,"downbeats":16.0,"instrumental_clip_id":"song-a",
        "is_transition":false,"bpm":120.0,"compseg_index":)"
           + std::to_string(index) + R"(,"main_vocal_lines":[],"section_vocal_lines":[],"line_vocal_lines":[],
        "main_on":true,"main_chosen":false,"compseg_uid":")"
           + uid + R"("})";
}

const std::string kOneSection = "[" + section(0, "cs0") + "]";

// Sets up a store with its clock, telemetry capture and change counter, plus short helpers for the
// calls that most tests repeat.
class MixStoreTest : public ::testing::Test
{
protected:
    // Returns whether the ordering guard let the view in. A view that is let in and then turns out
    // malformed throws instead, so false means dropped and nothing else.
    bool view(const std::string &content) { return store.updateMixContent(jsonObjectOf(content)); }
    // Stamps the push with the virtual clock's current time, so advancing the clock first decides
    // how old an earlier tap appears.
    void playback(const std::string &map) { store.updatePlaybackState(jsonObjectOf(map), clock.nowMs(), 0); }
    // The resulting key has the form lane, bar, "seg:", id, so `unit("u1")` is looked up below as
    // "section|seg:u1".
    static CueTarget unit(const char *id) { return CueTarget::unit("section", id); }

    // The clock must precede the store built from it, and the counter must follow the store it
    // connects to. Reordering these members would hand out objects that are not yet constructed.
    VirtualClock clock;
    TelemetryCapture telemetry;
    MixStore store{clock};
    ChangeCounter<MixStore> changes{store};
};

} // namespace

TEST_F(MixStoreTest, MixViewsAreOrderedByViewSequenceThenCueRevision)
{
    struct Step
    {
        const char *name;
        std::string view;
        bool applied;
    };
    const std::string segs = R"(,"segments":)" + kOneSection;
    // The rows run on one store, so each is judged against the guard left by those before it.
    // After the first row it holds view 9 and cue revision 5. A sequence sent as "9" or 10.0 is
    // not used, so cue revision 4 is compared with 5 and the view is dropped.
    const Step steps[] = {
        {"first view", R"({"boot_id":"b1","view_seq":9,"cue_rev":5)" + segs + "}", true},
        {"an older view is dropped", R"({"view_seq":7,"cue_rev":9})", false},
        {"an equal view passes", R"({"view_seq":9,"cue_rev":5})", true},
        {"without a view sequence the older cue revision decides", R"({"cue_rev":3})", false},
        {"a string sequence counts as none", R"({"view_seq":"9","cue_rev":4})", false},
        {"a real sequence counts as none", R"({"view_seq":10.0,"cue_rev":4})", false},
        {"the view sequence decides over the cue revision", R"({"view_seq":11,"cue_rev":3})", true},
        {"a view with neither passes", R"({"mix_name":"x"})", true},
        {"a restarted engine's first view is accepted", R"({"boot_id":"b2","view_seq":1,"cue_rev":0})", true},
        {"an empty boot id does not count as a restart", R"({"boot_id":"","view_seq":0})", false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(view(step.view), step.applied);
        // A dropped view must be silent and an accepted one notifies once, even when it changes
        // little, like the equal view.
        EXPECT_EQ(changes.take(), step.applied ? 1 : 0);
    }
    // The last row has sequence 0 and an empty boot id. Had it counted as a restart, the guard
    // would no longer stand at b2 and 1.
    EXPECT_EQ(store.guards().bootId, "b2");
    EXPECT_EQ(store.guards().viewSeq, 1);
}

TEST_F(MixStoreTest, ANewBootForgetsTheAnsweredCuesBeforeTheGuard)
{
    view(R"({"boot_id":"b1","view_seq":50,"cue_rev":2,"segments":[]})");
    // The answer carries revision 9, above the view's 2, so the view already applied does not
    // cover it and it is recorded.
    store.applyCueReply(unit("u1"), CueState::Lit, CueReply{}, std::string("b1"), std::string("a1"), 9);
    ASSERT_EQ(store.cueOverrideFor("section|seg:u1"), CueState::Lit);

    // Sequence 1 is far below 50, so this view passes because of its new boot id. It has no
    // sections, and such a view normally keeps answered cues, so their removal must come from the
    // restart.
    EXPECT_TRUE(view(R"({"boot_id":"b2","view_seq":1})"));
    EXPECT_FALSE(store.cueOverrideFor("section|seg:u1"));
    EXPECT_TRUE(store.answeredCues().empty());
}

TEST_F(MixStoreTest, AStepThatFailsKeepsTheEarlierStepsAndDoesNotNotify)
{
    // This fills the state that the failing views below could overwrite: name, sections, a plan
    // intent and a directory entry. The pending switch is added after it, because a view with
    // sections would end the mark.
    view(R"({"view_seq":1,"mix_name":"Old","segments":)" + kOneSection
         + R"(,"plan_intents":[{"intent_id":"i1","type":"avoid"}],"clip_directory":{"song-a":{"title":"A"}}})");
    store.setSwitchPending(0);
    changes.take();
    // Holding the list itself lets the later comparison show that the section list was not
    // replaced.
    const auto oldSegments = store.segments();

    // A bad section: everything before it stays, the timeline and what follows do not change.
    EXPECT_THROW(view(R"({"boot_id":"b9","view_seq":5,"mix_name":"New","current_downbeat":12.0,
        "segments":[{"start_downbeat":"0"}],"clip_directory":{}})"),
                 MixStoreWireError);
    // The guard moves before the content is read, so it stands at 5 although the view failed.
    // Sending sequence 5 again would still pass, because an equal sequence is accepted.
    EXPECT_EQ(store.guards().viewSeq, 5);
    EXPECT_EQ(store.mixName(), "New");
    EXPECT_EQ(store.playback().currentDownbeat, 12.0);
    EXPECT_EQ(store.segments(), oldSegments);
    // The pending switch ends when sections are applied. These sections failed to parse, so the
    // mark stays, as does the directory that would have been read after them.
    EXPECT_EQ(store.switchPendingCompseg(), 0);
    EXPECT_NE(store.clipDirectoryEntry("song-a"), nullptr);
    EXPECT_EQ(changes.take(), 0);

    // A bad plan intent comes after the timeline: the new sections and their side effects stay.
    EXPECT_THROW(
        view(R"({"view_seq":6,"segments":[)" + section(0, "x") + "," + section(1, "y")
             + R"(],"plan_intents":[{"intent_id":"i2","type":"avoid","created_at":"today"}],"clip_directory":{}})"),
        MixStoreWireError);
    // The failure now comes one step later. The two new sections are in place and have ended the
    // pending switch, while the plan intents and the directory keep their earlier contents.
    EXPECT_EQ(store.segments()->size(), 2u);
    EXPECT_FALSE(store.switchPendingCompseg());
    EXPECT_EQ(store.planIntents().size(), 1u);
    EXPECT_NE(store.clipDirectoryEntry("song-a"), nullptr);
    EXPECT_EQ(changes.take(), 0);

    // The position is checked for its type even though the store already has one and would not
    // take the seed, so a string still throws.
    EXPECT_THROW(view(R"({"current_downbeat":"12"})"), MixStoreWireError);
}

TEST_F(MixStoreTest, MixContentKeepsWhatAViewLeavesOut)
{
    // Bad elements inside the collections are skipped without failing the view: the 3 among the
    // plan intents and the directory entry that is not a map. One valid item of each remains.
    view(R"({"view_seq":1,"cue_rev":1,"cue_mode":true,"mix_name":"Evening","current_downbeat":12.0,"segments":)"
         + kOneSection + R"(,"plan_intents_honored":true,"plan_intents":[3,{"intent_id":"i1","type":"avoid"}],
            "clip_directory":{"song-a":{"title":"A"},"song-b":"not a map"}})");
    EXPECT_TRUE(store.cueMode());
    EXPECT_TRUE(store.cueModeFacts().cueModeKnown);
    EXPECT_EQ(store.planIntents().size(), 1u);
    EXPECT_TRUE(store.planIntentsHonored());
    EXPECT_EQ(store.clipDirectorySize(), 1u);
    ASSERT_NE(store.clipDirectoryEntry("song-a"), nullptr);
    EXPECT_EQ(jsonString(*store.clipDirectoryEntry("song-a"), "title"), "A");
    EXPECT_TRUE(store.playback().hasPosition);

    // These marks show which views end local edits. The next view has no sections and leaves them,
    // and the later one with an empty section list ends them.
    store.setSwitchPending(0);
    store.setVocalEditPending("line", "run-1", VocalEditKind::Dismiss);
    // An empty name counts as not given, so it does not erase "Evening". Cue mode stays on
    // although the view says false with a newer cue revision, because the view brings no sections.
    view(R"({"view_seq":2,"mix_name":"","cue_rev":2,"cue_mode":false,"current_downbeat":40.0})");
    EXPECT_EQ(store.mixName(), "Evening");
    EXPECT_EQ(store.segments()->size(), 1u);
    EXPECT_EQ(store.switchPendingCompseg(), 0) << "a view without sections keeps the pending switch";
    EXPECT_EQ(store.pendingVocalEdits().size(), 1u);
    EXPECT_TRUE(store.cueMode()) << "and does not touch cue mode";
    EXPECT_EQ(store.playback().currentDownbeat, 12.0) << "the seed is taken only once";
    EXPECT_EQ(store.planIntents().size(), 1u);

    // The reply ties cue mode to revision 2. The next view passes the guard by its sequence 3, but
    // its cue revision 1 is too old to change the switch, so one view can be partly current and
    // partly outdated.
    store.applyCueModeReply(true, std::nullopt, 2);
    view(R"({"view_seq":3,"cue_rev":1,"cue_mode":false,"segments":[]})");
    EXPECT_TRUE(store.cueMode()) << "a cue revision older than the cue mode's does not set it";
    EXPECT_FALSE(store.switchPendingCompseg());
    EXPECT_TRUE(store.pendingVocalEdits().empty());
}

TEST_F(MixStoreTest, ThePositionSeedAppliesOnlyBeforeTheFirstPosition)
{
    // A push has already given a real position, so the 12.0 in the view is ignored. Otherwise a
    // late view would move the playhead back from 20.
    playback(R"({"current_downbeat":20.0})");
    view(R"({"current_downbeat":12.0})");
    EXPECT_EQ(store.playback().currentDownbeat, 20.0);
}

TEST_F(MixStoreTest, PlaybackTempoAndLane)
{
    // A push sets the shown position and also the sample fields, which record the position and the
    // tempo as they were at that push.
    playback(R"({"current_downbeat":8.0,"bpm":124.0,"active_lane_id":"section"})");
    EXPECT_EQ(store.playback().bpm, 124.0);
    EXPECT_EQ(store.playback().activeLaneId, "section");
    EXPECT_EQ(store.playback().sampleDownbeat, 8.0);
    EXPECT_EQ(changes.take(), 1);

    // A tempo of 0 is not taken as a tempo, so the sample is stored with the earlier 124 and the
    // position still moves to 9.
    playback(R"({"bpm":0,"current_downbeat":9.0})");
    EXPECT_EQ(store.playback().bpm, 124.0) << "a tempo of 0 keeps the tempo";
    EXPECT_EQ(store.playback().sampleBpm, 124.0);

    // The two errors are distinct: a lane name of the right type but unknown is an
    // `ArgumentError`, and a value that is not text is a wire error. The lane is checked before
    // anything is stored, which is why 30.0 never appears.
    EXPECT_THROW(playback(R"({"current_downbeat":30.0,"active_lane_id":"vocals"})"), ArgumentError);
    EXPECT_THROW(playback(R"({"current_downbeat":30.0,"active_lane_id":3})"), MixStoreWireError);
    EXPECT_EQ(store.playback().currentDownbeat, 9.0) << "a bad lane applies nothing";
    EXPECT_EQ(store.playback().activeLaneId, "section");
    EXPECT_THROW(playback(R"({"bpm":"fast"})"), MixStoreWireError);
    // The single notification is from the push that moved the position to 9. The pushes that threw
    // add none.
    EXPECT_EQ(changes.take(), 1);
}

TEST_F(MixStoreTest, TheOptimisticLaneHoldsFiveSecondsOfWallClock)
{
    // The hold includes its end: at exactly 5 s the push for "main" is still overruled, and 1 ms
    // later it is followed.
    store.setActiveLaneOptimistic("line");
    clock.advance(5s);
    playback(R"({"active_lane_id":"main","current_downbeat":4.0})");
    EXPECT_EQ(store.playback().activeLaneId, "line") << "pushes within the hold keep the tapped lane";
    EXPECT_EQ(store.playback().currentDownbeat, 4.0) << "but not their position";
    clock.advance(1ms);
    playback(R"({"active_lane_id":"main"})");
    EXPECT_EQ(store.playback().activeLaneId, "main");

    // Reverting ends the hold but does not bring back the earlier lane. The next push is then
    // followed at once, without waiting for the 5 s.
    store.setActiveLaneOptimistic("section");
    store.revertOptimisticLane();
    EXPECT_EQ(store.playback().activeLaneId, "section") << "the asked lane stays until a push names one";
    playback(R"({"active_lane_id":"main"})");
    EXPECT_EQ(store.playback().activeLaneId, "main");
    EXPECT_THROW(store.setActiveLaneOptimistic("vocals"), ArgumentError);
}

TEST_F(MixStoreTest, APauseRequestEndsWhenTheMixPlaysOnOrTheEngineAnswers)
{
    // A pause request is judged by how far the mix moves past the position at the time of the
    // request, so the engine must be playing and a position known first.
    store.setEnginePlaying(true);
    playback(R"({"current_downbeat":10.0})");
    store.markPauseRequested();
    // From 10.0, an advance of 2 downbeats to 12.0 keeps the request alive, while 2.5 to 12.5
    // shows that the mix plays on and ends it.
    playback(R"({"current_downbeat":12.0})");
    EXPECT_TRUE(store.playback().pauseRequested);
    playback(R"({"current_downbeat":12.5})");
    EXPECT_FALSE(store.playback().pauseRequested);

    store.markPauseRequested();
    changes.take();
    // The flag was already true, so the answer itself is no change. It still settles the request,
    // and with no request left the next equal call is silent.
    store.setEnginePlaying(true);
    EXPECT_FALSE(store.playback().pauseRequested);
    EXPECT_EQ(changes.take(), 1) << "an equal playing flag notifies because it ended the pause request";
    store.setEnginePlaying(true);
    EXPECT_EQ(changes.take(), 0);
    store.setEnginePlaying(false);
    // Repeated true values were set above, yet the telemetry holds one line for each change of the
    // flag.
    EXPECT_EQ(telemetry.lines, (QStringList{"render engine_playing=true", "render engine_playing=false"}));
}

TEST_F(MixStoreTest, LeavingConnectedEndsEveryMarkAndAllCueState)
{
    // The setup puts something in each place that the disconnect must empty: the guard, the
    // playing flag, the wake state, edit marks, pending and answered cues, and a cue mode request
    // in flight.
    store.setWsStatus(LinkStatus::Connected);
    view(R"({"boot_id":"b1","view_seq":40,"cue_rev":3,"segments":[]})");
    store.setEnginePlaying(true);
    store.markPauseRequested();
    store.setAudioWakeState(true, "waking", 2.0);
    store.setHostSupportsCueMode(true);
    store.setSwitchPending(3);
    store.setVocalEditPending("line", "run-1", VocalEditKind::Extend);
    store.setCuePending(unit("u1"), CueState::Lit, std::string("a1"));
    store.applyCueReply(unit("u2"), CueState::Dim, CueReply{}, std::nullopt, std::nullopt, 9);
    store.requestCueMode(true);
    changes.take();

    // All of this is cleared under one notification, so listeners do not see a half-cleared state
    // in between.
    store.setWsStatus(LinkStatus::Reconnecting);
    EXPECT_EQ(changes.take(), 1);
    EXPECT_FALSE(store.playback().isPlaying);
    EXPECT_FALSE(store.playback().pauseRequested);
    EXPECT_FALSE(store.health().playQueued);
    EXPECT_FALSE(store.connection().hostSupportsCueMode);
    EXPECT_FALSE(store.switchPendingCompseg());
    EXPECT_TRUE(store.pendingVocalEdits().empty());
    EXPECT_TRUE(store.cuePendingKeys().empty());
    EXPECT_TRUE(store.answeredCues().empty());
    EXPECT_EQ(store.cueModeFacts().cueModeRequestsInFlight, 0);
    EXPECT_FALSE(store.guards().viewSeq);
    EXPECT_FALSE(store.guards().bootId);

    // Sequence 2 would be dropped against the earlier 40. It passes because leaving the connection
    // also cleared the guard.
    EXPECT_TRUE(view(R"({"view_seq":2,"segments":[]})")) << "the first view after a reconnect is accepted";
    // Sixty seconds is longer than the windows of the marks set above. The one notification
    // counted here is the view's, so a timer that had survived the disconnect would raise the
    // count.
    clock.advance(60s);
    EXPECT_EQ(changes.take(), 1) << "cancelled timers stay silent";
}

TEST_F(MixStoreTest, TwoCueTapsOnOneBlockWithinFifteenSeconds)
{
    const auto target = unit("u1");
    const std::string key = target.key();
    // Each tap carries its own request id, and several can be pending on one key. The newest
    // decides what is shown, but the older one is kept so that its answer can still be matched.
    store.setCuePending(target, CueState::Lit, std::string("a1"));
    clock.advance(10s);
    store.setCuePending(target, CueState::Dim, std::string("a2"));
    EXPECT_EQ(store.cueOverrideFor(key), CueState::Dim) << "the newest tap is shown";
    // This is 20 s after the first tap but 10 s after the second. The first would have expired at
    // 15 s if the second tap had not restarted the window for the whole key.
    clock.advance(10s);
    ASSERT_EQ(store.pendingCues().at(key).size(), 2u) << "the window restarted at the second tap";

    // The answer to a1 removes that request alone. It is recorded as Lit, but the pending Dim of
    // a2 still covers it.
    store.applyCueReply(target, CueState::Lit, CueReply{}, std::nullopt, std::string("a1"), 8);
    ASSERT_EQ(store.pendingCues().at(key).size(), 1u);
    EXPECT_EQ(store.pendingCues().at(key).front().request, "a2");
    EXPECT_EQ(store.cueOverrideFor(key), CueState::Dim);
    EXPECT_EQ(store.lastCueAcceptance()->seq, 1);
    changes.take();

    // The window runs from the second tap, 10 s and then 5 s. When a2 expires unanswered, the
    // recorded answer to a1 becomes visible.
    clock.advance(5s);
    EXPECT_TRUE(store.cuePendingKeys().empty()) << "15 s after the second tap its mark expires";
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(store.cueOverrideFor(key), CueState::Lit) << "the engine's answer shows again";
}

TEST_F(MixStoreTest, AnswersOlderThanTheViewAreNotRecorded)
{
    view(R"({"view_seq":1,"cue_rev":6,"segments":[]})");
    const auto target = unit("u1");
    store.setCuePending(target, CueState::Lit, std::string("a1"));
    // Revision 4 is below the view's 6, so recording the answer would put an outdated state over
    // newer data. The request is still settled and counted as accepted, as the engine did answer.
    store.applyCueReply(target, CueState::Lit, CueReply{}, std::nullopt, std::string("a1"), 4);
    EXPECT_TRUE(store.answeredCues().empty()) << "the view already covers revision 4";
    EXPECT_TRUE(store.cuePendingKeys().empty()) << "but the ask is settled";
    EXPECT_EQ(store.cueAcceptanceSeq(), 1);
}

TEST_F(MixStoreTest, AnsweredCuesLastUntilAViewCatchesUp)
{
    // One answer names revision 7 and the other names none, which decides how long each one lasts.
    store.applyCueReply(unit("u7"), CueState::Lit, CueReply{}, std::nullopt, std::nullopt, 7);
    store.applyCueReply(unit("un"), CueState::Dim, CueReply{}, std::nullopt, std::nullopt, std::nullopt);
    view(R"({"view_seq":1,"cue_rev":6})");
    EXPECT_EQ(store.answeredCues().size(), 2u) << "a view without sections drops nothing";
    // This view has sections but stands at revision 6, so the answer at 7 outlives it. At revision
    // 7 the next view includes that answer, and the entry is dropped.
    view(R"({"view_seq":2,"cue_rev":6,"segments":[]})");
    EXPECT_EQ(store.cueOverrideFor("section|seg:u7"), CueState::Lit);
    EXPECT_FALSE(store.cueOverrideFor("section|seg:un")) << "an answer without a revision ends with any view";
    view(R"({"view_seq":3,"cue_rev":7,"segments":[]})");
    EXPECT_TRUE(store.answeredCues().empty());

    // An answer with an older revision than the one recorded for its key does not replace it.
    store.applyCueReply(unit("u8"), CueState::Lit, CueReply{}, std::nullopt, std::nullopt, 12);
    // Revision 10 is older than the 12 already recorded for this key, so the Dim arriving last
    // must not win over the Lit.
    store.applyCueReply(unit("u8"), CueState::Dim, CueReply{}, std::nullopt, std::nullopt, 10);
    EXPECT_EQ(store.cueOverrideFor("section|seg:u8"), CueState::Lit);
}

TEST_F(MixStoreTest, AReplyRecordsItsPiecesDimmedTargetsAndLooks)
{
    // One reply can affect more than the tapped target: it lists pieces, targets dimmed in another
    // lane, and looks that say which lines are off.
    const auto reply = CueReply::fromReply(jsonObjectOf(R"({"lane":"section","pieces":["p1","p2"],
        "dimmed":[{"lane":"line","target":"d1"}],
        "looks":[{"lane":"section","target":"p1","on":true,"chosen":true,"lines_off":[2],"all_lines_off":false}]})"));
    ASSERT_TRUE(reply) << reply.error().text();
    // Both targets carry request id a5. The reply is given for "whole", but settling goes by the
    // id, so the mark on p2 goes as well.
    store.setCuePending(unit("p2"), CueState::Lit, std::string("a5"));
    store.setCuePending(unit("whole"), CueState::Lit, std::string("a5"));
    store.applyCueReply(unit("whole"), CueState::Lit, *reply, std::nullopt, std::string("a5"), 3);
    EXPECT_TRUE(store.cuePendingKeys().empty()) << "every target cued together settles with the request id";
    EXPECT_EQ(store.cueOverrideFor("section|seg:p2"), CueState::Lit);
    // Dimmed targets are stored under their own lane, so this one is found under "line" and not
    // under the lane of the reply.
    EXPECT_EQ(store.cueOverrideFor("line|seg:d1"), CueState::Dim);
    EXPECT_EQ(store.cueLinesOffFor("section|seg:p1"), (CueLinesOff{{2}, false}));

    // A pending "on" shows every line on, whatever was answered.
    store.setCuePending(unit("p1"), CueState::Lit, std::string("a6"));
    EXPECT_EQ(store.cueLinesOffFor("section|seg:p1"), CueLinesOff{});
    // A pending Dim hides the recorded line details altogether, giving none. The pending Lit above
    // gave an empty set of lines instead, and the two results mean different things to a caller.
    store.setCuePending(unit("p1"), CueState::Dim, std::string("a7"));
    EXPECT_FALSE(store.cueLinesOffFor("section|seg:p1"));

    // A refusal settles by request id; without one, by the asked state.
    changes.take();
    // Both a6 (Lit) and a7 (Dim) are pending on p1. The call passes the state Lit with the id a7,
    // and the id wins, so the Dim request goes and a6 remains.
    store.clearCuePending(unit("p1"), CueState::Lit, std::string("a7"));
    EXPECT_EQ(store.pendingCues().at("section|seg:p1").size(), 1u);
    // Without an id the state is used, which removes a6. The call after it names an unknown id and
    // finds nothing, so two notifications remain.
    store.clearCuePending(unit("p1"), CueState::Lit, std::nullopt);
    EXPECT_TRUE(store.cuePendingKeys().empty());
    store.clearCuePending(unit("p1"), CueState::Lit, std::string("zz"));
    EXPECT_EQ(changes.take(), 2);
}

TEST_F(MixStoreTest, CueModeRequestsInFlightHoldTheSwitch)
{
    // The switch shows the newest request, which is off. The reply belongs to the first one, so
    // its true is stored as the confirmed value without being shown.
    store.requestCueMode(true);
    store.requestCueMode(false);
    store.applyCueModeReply(true, std::nullopt, 4);
    EXPECT_FALSE(store.cueMode()) << "a reply overtaken by a newer request does not move the switch";
    // This settles the last request in flight. As it failed, the switch takes the confirmed true
    // from the earlier reply and not the opposite of the failed ask.
    store.revertCueModeRequest(false);
    EXPECT_TRUE(store.cueMode()) << "the failed last request falls back to the confirmed value";
    EXPECT_EQ(store.cueModeFacts().cueModeRequestsInFlight, 0);

    store.revertCueModeRequest(true);
    EXPECT_FALSE(store.cueMode()) << "with nothing in flight a failure shows the opposite of the ask";

    store.requestCueMode(true);
    // The host's flag would undo the user's tap before the engine had answered it. Once the reply
    // brings the number in flight back to zero, the same flag is followed.
    store.applyHostCueMode(false);
    EXPECT_TRUE(store.cueMode()) << "the host's flag waits while a request is in flight";
    store.applyCueModeReply(true, std::nullopt, 5);
    store.applyHostCueMode(false);
    EXPECT_FALSE(store.cueMode());
}

TEST_F(MixStoreTest, PendingMarksExpireAfterTheirOwnTimes)
{
    // Edits of kind `Extend` and `ExtendStart` last 45 s, while `Dismiss`, `Advance` and the
    // pending switch last 15 s.
    store.setVocalEditPending("line", "run-1", VocalEditKind::Extend);
    store.setVocalEditPending("section", "run-2", VocalEditKind::ExtendStart);
    store.setVocalEditPending("line", "run-3", VocalEditKind::Dismiss);
    store.setVocalEditPending("main", "run-4", VocalEditKind::Advance);
    store.setSwitchPending(4);
    changes.take();

    clock.advance(15s);
    EXPECT_EQ(store.pendingVocalEditsForLane("line"),
              (std::map<std::string, VocalEditKind>{{"run-1", VocalEditKind::Extend}}));
    EXPECT_EQ(store.pendingVocalEdits().size(), 2u);
    EXPECT_FALSE(store.switchPendingCompseg());
    // The three are the `Dismiss` mark, the `Advance` mark and the switch. Each timer notifies for
    // itself, even when several end at the same moment.
    EXPECT_EQ(changes.take(), 3);

    // This reaches 44 s, one short of the limit for the extend kinds. The next second completes 45
    // s, and both marks end.
    clock.advance(29s);
    EXPECT_EQ(store.pendingVocalEdits().size(), 2u);
    clock.advance(1s);
    EXPECT_TRUE(store.pendingVocalEdits().empty());
    EXPECT_EQ(changes.take(), 2);

    // Restarting a mark restarts its window.
    store.setVocalEditPending("line", "run-1", VocalEditKind::Dismiss);
    // In total 20 s pass, more than the 15 s of a `Dismiss`, but 10 s since it was set again, so
    // the mark is still there.
    clock.advance(10s);
    store.setVocalEditPending("line", "run-1", VocalEditKind::Dismiss);
    clock.advance(10s);
    EXPECT_EQ(store.pendingVocalEdits().size(), 1u);
    store.clearVocalEditPending("line", "run-1");
    changes.take();
    // Clearing a mark that is already gone is silent. Its timer is cancelled too, so the 60 s that
    // follow bring no notification.
    store.clearVocalEditPending("line", "run-1");
    clock.advance(60s);
    EXPECT_EQ(changes.take(), 0);
    EXPECT_THROW(store.setVocalEditPending("vocals", "run-1", VocalEditKind::Extend), ArgumentError);
    EXPECT_THROW((void)store.pendingVocalEditsForLane("vocals"), ArgumentError);
}

TEST_F(MixStoreTest, TransitionsFollowPushesAndSnapshots)
{
    // A start without an id is refused, because a later completion could not be matched to it. The
    // return value tells the caller so.
    EXPECT_FALSE(store.applyTransitionStarted(jsonObjectOf(R"({"source_compseg_idx":1})")));
    // Only the id is required: source index 3.7 is truncated to 3, and the string "4" is read as
    // none and shown as null.
    EXPECT_TRUE(store.applyTransitionStarted(jsonObjectOf(
        R"({"transition_id":"t1","source_compseg_idx":3.7,"target_compseg_idx":"4","mashup_type":"blend"})")));
    EXPECT_EQ(store.liveTransition()->text(), "LiveTransition(t1, 3→null, blend)");
    EXPECT_FALSE(store.applyTransitionStarted(jsonObjectOf(R"({"transition_id":""})")));
    EXPECT_EQ(store.liveTransition()->transitionId, "t1") << "a refused start keeps the shown transition";

    store.applyTransitionStarted(jsonObjectOf(R"({"transition_id":"t2"})"));
    // Completing t1 succeeds although t2 is the one shown. The id is remembered as completed,
    // which the snapshot check below depends on.
    EXPECT_TRUE(store.applyTransitionCompleted(jsonObjectOf(R"({"transition_id":"t1"})")));
    EXPECT_EQ(store.liveTransition()->transitionId, "t2") << "completing another id keeps the shown one";

    const auto t1 = jsonValueOf(R"({"transition_id":"t1"})");
    const auto t3 = jsonValueOf(R"({"transition_id":"t3"})");
    // A null pointer means that the engine reports no transition, and it clears the shown one.
    // Naming t1 afterwards has no effect because it has already completed.
    store.applyEngineStateTransition(nullptr);
    EXPECT_FALSE(store.liveTransition());
    store.applyEngineStateTransition(&t1);
    EXPECT_FALSE(store.liveTransition()) << "a snapshot naming a completed transition does not restart it";
    store.applyEngineStateTransition(&t3);
    EXPECT_EQ(store.liveTransition()->transitionId, "t3");
    changes.take();
    store.applyEngineStateTransition(&t3);
    EXPECT_EQ(changes.take(), 1) << "a snapshot replaces the transition even when it is the same";
    // A value that is not a map is ignored, unlike the null pointer. Treating the two alike would
    // remove a running transition on malformed input.
    const auto notAMap = jsonValueOf("[1]");
    store.applyEngineStateTransition(&notAMap);
    EXPECT_EQ(store.liveTransition()->transitionId, "t3");
}

TEST_F(MixStoreTest, OverlayLossReportsAndItsHold)
{
    // A report of 0 layers is no loss and leaves the store silent. Of the two equal reports after
    // it, the first is taken and the second is recognised as a repeat.
    store.recordOverlayLoss(0, std::nullopt, 4);
    EXPECT_EQ(changes.take(), 0);
    store.recordOverlayLoss(2, std::nullopt, 2);
    store.recordOverlayLoss(2, std::nullopt, 2);
    EXPECT_EQ(changes.take(), 1) << "a repeated report is ignored";
    EXPECT_EQ(store.overlayLossAdvisory(),
              "2 mix layers were built but finished too late to play — you heard the mix without them. Nothing is "
              "missing from your library; generation is running slightly behind the music.");
    clock.advance(30s);
    // This report comes 30 s into the first hold and starts a new one, so the loss is still held
    // at 74 s after the first report and ends at 75.
    store.recordOverlayLoss(1, std::nullopt, 3);
    EXPECT_EQ(store.overlayLoss().overlayLossHeldLayers, 3);
    clock.advance(44s);
    EXPECT_EQ(store.overlayLoss().overlayLossHeldLayers, 3) << "each report restarts the 45 s hold";
    clock.advance(1s);
    EXPECT_FALSE(store.overlayLossAdvisory());
    // The count of events outlives the advisory. It stands at 2 because the empty and the repeated
    // report were not counted.
    EXPECT_EQ(store.overlayLoss().overlayLossEvents, 2);
    EXPECT_EQ(telemetry.lines,
              (QStringList{"render overlay_loss=2", "render overlay_loss=3", "render overlay_loss=none"}));
    // A single layer gets singular wording throughout the sentence, not just another number.
    EXPECT_EQ(overlayLossAdvisoryFor(1),
              "1 mix layer was built but finished too late to play — you heard the mix without it. Nothing is missing "
              "from your library; generation is running slightly behind the music.");
}

TEST(GenerationBackpressure, ReportsCountOnsetsAndNotifyOnNews)
{
    struct Step
    {
        const char *name;
        BackpressureReport report;
        bool notify;
    };
    // Builds a report with nothing but its state set. The remaining fields stay unset, which means
    // not reported and is different from false.
    const auto report = [](QString state) {
        BackpressureReport r;
        r.state = std::move(state);
        return r;
    };
    auto stall = report("healthy");
    stall.stallActive = true;
    stall.stallReason = QString("forced_exit_no_candidate");
    auto stallReasonOnly = report("healthy");
    stallReasonOnly.stallReason = QString("slow_render");
    auto shedding = report("distress");
    shedding.sheds = std::map<QString, bool>{{"secondary_mains", true}};
    auto noShedMap = report("distress");
    noShedMap.trigger = QString("queue");
    // The rows change one shared state, so their order matters. Distress is entered once and stays
    // through the shed rows, which is why the count ends at 1.
    const Step steps[] = {
        {"same state, nothing given", report("healthy"), false},
        {"distress", report("distress"), true},
        {"distress again", report("distress"), false},
        {"shed secondary mains", shedding, true},
        {"a report without sheds keeps the shed", noShedMap, true},
        {"back to healthy", report("healthy"), true},
        {"a stall onset", stall, true},
        {"a new stall reason alone is news", stallReasonOnly, true},
    };
    GenerationBackpressure health;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(applyBackpressureReport(health, step.report), step.notify);
    }
    EXPECT_EQ(health.distressCount, 1);
    // The shed is still set after the return to healthy, since no later report said anything about
    // sheds. An absent map leaves it as it was.
    EXPECT_TRUE(health.secondaryMainsShed);
    EXPECT_EQ(health.secondaryMainsShedCount, 1);
    EXPECT_EQ(health.backboneStallCount, 1);
    EXPECT_EQ(health.backboneStallReason, "slow_render");
    EXPECT_FALSE(health.mainScopeExhausted());

    // Stating false ends the stall and clears its reason, which is news although the state is
    // still "healthy". Leaving `stallActive` unset, as earlier reports did, would not end it.
    auto ended = report("healthy");
    ended.stallActive = false;
    EXPECT_TRUE(applyBackpressureReport(health, ended));
    EXPECT_FALSE(health.backboneStallReason);
    clearBackpressureForNewHost(health);
    EXPECT_EQ(health.distressCount, 1) << "counters survive a host clear";
    EXPECT_FALSE(health.secondaryMainsShed);
}

TEST_F(MixStoreTest, DropoutsStemFailuresAndHostHolds)
{
    // An end report with nothing running and no duration tells the store nothing. With 1.5 seconds
    // it is taken even without a start, and it notifies.
    store.recordAudioDropout("end", std::nullopt);
    EXPECT_EQ(changes.take(), 0) << "an end without a start and without wall seconds does nothing";
    store.recordAudioDropout("end", 1.5);
    EXPECT_EQ(changes.take(), 1);
    // The second start falls within a dropout that is already active and is not counted again. A
    // phase that is neither a start nor an end is ignored.
    store.recordAudioDropout("start", std::nullopt);
    store.recordAudioDropout("start", std::nullopt);
    store.recordAudioDropout("glitch", std::nullopt);
    EXPECT_EQ(store.audioReports().audioDropoutCount, 1);
    EXPECT_EQ(changes.take(), 1);

    // The last argument is a running total. The later report of 2 is below the 3 already known, so
    // it neither lowers the total nor notifies.
    store.recordStemDecodeFailure(std::nullopt, 2, QString("line"), 3);
    store.recordStemDecodeFailure(std::nullopt, 2, QString("line"), 2);
    EXPECT_EQ(store.audioReports().stemDecodeFailureTotal, 3);
    EXPECT_EQ(changes.take(), 1);

    // Reporting the same tap twice counts once. The two notifications at the end come from that
    // first report and from the first clear of all, as clearing the unknown a9 or an empty set
    // changes nothing.
    store.recordTapHostHolding("a1", "transport_play");
    store.recordTapHostHolding("a1", "transport_play");
    EXPECT_EQ(store.taps().tapHostHoldingCount, 1);
    store.clearTapHostHolding("a9");
    store.clearAllTapHostHolding();
    store.clearAllTapHostHolding();
    EXPECT_EQ(changes.take(), 2);
}

TEST_F(MixStoreTest, AHostClearEmptiesHostStateAndKeepsCountersAndTheLink)
{
    // Sets up three kinds of state that a host clear treats differently: the link and its class,
    // what belongs to the host, and counters kept over the session.
    store.setWsStatus(LinkStatus::Connected);
    store.setWsServerAddress("10.0.0.5:6789");
    store.setConnectionClass(ConnectionClass::Guest);
    view(R"({"boot_id":"b1","view_seq":3,"mix_name":"Evening","segments":)" + kOneSection + "}");
    store.recordTapGiveUp("set_vocal_cue", "busy", QString("a2"), std::nullopt);
    store.recordAudioDropout("start", std::nullopt);
    store.recordStemDecodeFailure(std::nullopt, std::nullopt, std::nullopt, 4);
    store.setMashupState(MashupObservabilityState{2, {}, {}});
    store.setCueMode(true);
    changes.take();

    store.resetForNewHost();
    EXPECT_EQ(changes.take(), 1);
    EXPECT_EQ(store.wsStatus(), LinkStatus::Connected);
    EXPECT_EQ(store.connection().connectionClass, ConnectionClass::Guest);
    EXPECT_TRUE(store.segments()->empty());
    EXPECT_FALSE(store.mixName());
    EXPECT_FALSE(store.guards().viewSeq);
    EXPECT_FALSE(store.cueMode());
    EXPECT_EQ(store.taps().tapGiveUpCount, 1);
    EXPECT_EQ(store.audioReports().audioDropoutCount, 1);
    // The dropout count stays, but the active flag goes, as a dropout on the earlier host is no
    // longer running.
    EXPECT_FALSE(store.audioReports().audioDropoutActive);
    // The failure total goes back to 0 and the epoch rises to 1, so a reader can tell a restarted
    // total from one that never moved.
    EXPECT_EQ(store.audioReports().stemDecodeFailureTotal, 0);
    EXPECT_EQ(store.audioReports().stemDecodeEpoch, 1);
    EXPECT_EQ(store.mashupState(), MashupObservabilityState{});
    // The mashup contents are emptied, yet the sequence keeps the 1 it got from the single update
    // above.
    EXPECT_EQ(store.mashupStateSeq(), 1);

    // This reset goes further than the host clear: the link status and the connection class also
    // return to their defaults.
    store.resetEventState();
    EXPECT_EQ(store.wsStatus(), LinkStatus::Disconnected);
    EXPECT_EQ(store.connection().connectionClass, ConnectionClass::Host);
}

TEST_F(MixStoreTest, ChangeOnlySettersNotifyOnRealChanges)
{
    // The values are normalised before they are compared: "asleep" and -3 seconds both become
    // none. The second call therefore gives the same triple and is silent.
    store.setAudioWakeState(true, "asleep", -3.0);
    EXPECT_FALSE(store.health().audioState);
    EXPECT_FALSE(store.health().audioWakingSeconds);
    store.setAudioWakeState(true, "asleep", std::nullopt);
    EXPECT_EQ(changes.take(), 1) << "the same normalised triple does not notify again";

    const auto defect = GpuInstallDefect::fromJson(jsonValueOf(R"({"kind":"k","gpu_names":["A"]})"));
    store.setGpuInstallDefect(defect);
    // The kind " k " is trimmed to "k", so this defect equals the one already set. The two
    // notifications are for setting it and for removing it.
    store.setGpuInstallDefect(GpuInstallDefect::fromJson(jsonValueOf(R"({"kind":" k ","gpu_names":["A"]})")));
    store.setGpuInstallDefect(std::nullopt);
    EXPECT_EQ(changes.take(), 2);

    store.setNeedsLibraryOnboarding(false);
    store.setNeedsLibraryOnboarding(false);
    EXPECT_EQ(changes.take(), 1) << "the first report notifies even when it matches the default";

    const auto limit = jsonValueOf(R"({"limit":40,"compseg_count":38,"last_index":37,"play_disabled_message":"m"})");
    // The same limit passed twice notifies once, so the store compares contents and not just
    // whether a limit was given. A null pointer removes it and makes the second notification.
    store.setMixLimit(&limit);
    store.setMixLimit(&limit);
    EXPECT_EQ(store.mixLimit()->compsegsRemaining, 37);
    store.setMixLimit(nullptr);
    EXPECT_EQ(changes.take(), 2);

    store.setLibraryResume(QString("/music"), true, std::nullopt, std::nullopt, 10, true, 20);
    EXPECT_TRUE(store.library().libraryResumePendingUnknown);
    // A scan without a count cannot replace the unknown pending number. Once 5 arrives, the number
    // is known and the library no longer counts as paused, and the same report again is silent.
    store.applyScanProgress(true, std::nullopt);
    EXPECT_EQ(changes.take(), 1) << "no news while the pending count is unknown and no count came";
    store.applyScanProgress(true, 5);
    EXPECT_EQ(store.library().libraryResumePending, 5);
    EXPECT_FALSE(store.library().libraryResumePendingUnknown);
    EXPECT_FALSE(store.library().libraryPaused);
    store.applyScanProgress(true, 5);
    EXPECT_EQ(changes.take(), 1);
}

TEST_F(MixStoreTest, ShownSegmentsCarryTheOverridesAndAreTheSameListWithoutAny)
{
    view(R"({"view_seq":1,"cue_rev":2,"segments":[)" + section(0, "cs0") + "," + section(1, "cs1") + "]}");
    EXPECT_EQ(store.cueShownSegments(), store.segments()) << "no override: the very same list";

    // The override is for section 1 alone. The shown list becomes a changed copy, while the
    // engine's own list is left alone so that the override can be withdrawn later.
    store.setCuePending(CueTarget::mainPart(1, std::string("cs1")), CueState::Dim, std::string("a1"));
    const auto shown = store.cueShownSegments();
    ASSERT_NE(shown, store.segments());
    EXPECT_EQ(shown->at(1)->mainCue, CueState::Dim);
    EXPECT_EQ(store.segments()->at(1)->mainCue, CueState::None) << "the engine's view stays as it came";
    EXPECT_EQ(shown->at(0), store.segments()->at(0)) << "untouched sections are shared";
    // Engine health changes the store without touching the cues, so the shown list must not be
    // rebuilt. Callers can compare the list pointers to detect a change.
    store.setEngineHealth(QStringLiteral("degraded"));
    EXPECT_EQ(store.cueShownSegments(), shown) << "nothing about the cues changed: the very same list";

    // Each change of the cues or of the sections shows anew.
    store.applyCueReply(CueTarget::mainPart(1, std::string("cs1")), CueState::Lit, CueReply{}, std::nullopt,
                        std::string("a1"), 3);
    // The answer has revision 3, above the 2 of the views that follow, so they do not drop it and
    // section 1 stays Lit.
    const auto answered = store.cueShownSegments();
    ASSERT_NE(answered, shown);
    EXPECT_EQ(answered->at(1)->mainCue, CueState::Lit);
    // A view equal to the last keeps its sections, and so the shown list; one that changes a section
    // shows that section anew and keeps the other's override.
    view(R"({"view_seq":2,"cue_rev":2,"segments":[)" + section(0, "cs0") + "," + section(1, "cs1") + "]}");
    EXPECT_EQ(store.cueShownSegments(), answered) << "the same view again: the very same list";
    // The first section alone has a new uid here. The shown list has to be built again from the
    // new sections, with the recorded answer applied to the second one once more.
    view(R"({"view_seq":3,"cue_rev":2,"segments":[)" + section(0, "cs0-b") + "," + section(1, "cs1") + "]}");
    const auto again = store.cueShownSegments();
    ASSERT_NE(again, answered);
    EXPECT_EQ(again->at(1)->mainCue, CueState::Lit);
    EXPECT_NE(again->at(0), answered->at(0)) << "read from the new sections";
    EXPECT_EQ(again->at(0)->compsegUid, "cs0-b");
}

TEST_F(MixStoreTest, TheSmallMixViewFixtureAppliesWhole)
{
    // The fixture is a whole frame, so the mix view is taken from its `mix_content` key. The
    // pointer is asserted before use because a fixture without that key would otherwise be
    // dereferenced as null.
    const auto frame = jsonObjectOf(readSharedFixture("mix/small-mix-4.json"));
    const auto *content = jsonObject(frame, "mix_content");
    ASSERT_NE(content, nullptr);

    EXPECT_TRUE(store.updateMixContent(*content));
    EXPECT_EQ(store.segments()->size(), 4u);
    EXPECT_EQ(store.mixName(), "Late Harbour Session");
    EXPECT_EQ(store.playback().currentDownbeat, 18.375);
    EXPECT_EQ(store.guards().viewSeq, 1012);
    EXPECT_EQ(store.guards().viewCueRev, 42);
    EXPECT_EQ(store.planIntents().size(), 2u);
    EXPECT_EQ(store.clipDirectorySize(), 16u);
    EXPECT_TRUE(store.cueMode());
    EXPECT_TRUE(store.planIntentsHonored());
    // With no pending or answered cue, the shown list is the engine's list itself, also for a
    // full-size view.
    EXPECT_EQ(store.cueShownSegments(), store.segments());
    // Applying the name, sections, directory, intents and cue mode together makes one
    // notification, not one for each part.
    EXPECT_EQ(changes.take(), 1);
}
