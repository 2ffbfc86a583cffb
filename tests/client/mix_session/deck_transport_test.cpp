/*
 * Checks what a press on the deck's Play button does, given the transport facts at that moment.
 * pressDeckPlay picks one outcome and calls the matching actions, while deckPlayOff tells
 * beforehand why a press would be refused. The actions here only record their names, so a test can
 * compare both the outcome and the exact order of calls. Two further tests cover the waiting and
 * pause display and how deckTransportFactsOf gathers the facts from a MixStore.
 */
#include "client/mix_state/mix_state_test_support.h"

#include "state/deck/deck_transport.h"
#include "state/mix/mix_store.h"
#include "support/virtual_clock.h"

#include <string>
#include <vector>

namespace {

/// Actions that record what a press called; `sends` says whether the link wrote the gesture.
struct RecordedActions
{
    std::vector<std::string> calls;
    bool sends = true;

    // The actions capture this, so they must not outlive the RecordedActions they came from, and
    // that object must stay where it is. Without an intent the last three functions stay empty,
    // which is how the deck is told that it can't queue a start.
    DeckTransportActions make(bool withIntent)
    {
        DeckTransportActions actions;
        actions.play = [this] {
            calls.push_back("play");
            return sends;
        };
        actions.pause = [this] {
            calls.push_back("pause");
            return sends;
        };
        if (withIntent) {
            actions.startThenPlay = [this] { calls.push_back("startThenPlay"); };
            actions.cancel = [this] { calls.push_back("cancel"); };
            actions.clearGaveUp = [this] { calls.push_back("clearGaveUp"); };
        }
        return actions;
    }
};

MixAudioFacts wakingAudio()
{
    // Everything but the state keeps its all-well default, so a refusal in a row that uses this
    // comes from the waking alone.
    MixAudioFacts audio;
    audio.audioState = QStringLiteral("waking");
    return audio;
}

TEST(DeckTransport, PressesAndPlayOffReasons)
{
    struct Case
    {
        const char *name;
        DeckTransportFacts facts;
        bool withIntent;
        bool respectEnd;
        bool sends;
        DeckPress press;
        std::optional<DeckPlayOff> off;
        std::vector<std::string> calls;
    };
    // Fields left out keep their defaults, so each constant names just what sets it apart.
    const DeckTransportFacts noMix{.noMixYet = true, .audio = {}};
    const DeckTransportFacts queuedNothingPlaying{.noMixYet = true, .startQueued = true, .audio = {}};
    const DeckTransportFacts playingWithQueued{.isPlaying = true, .startQueued = true, .audio = {}};
    const DeckTransportFacts pausedAtEnd{.atEnd = true, .audio = {}};
    const DeckTransportFacts playingAtEnd{.isPlaying = true, .atEnd = true, .audio = {}};
    // Both have waking audio; they differ in whether playback is wanted once it wakes. That
    // decides between refusing the press and pausing.
    const DeckTransportFacts wakingIdle{.audio = wakingAudio()};
    const DeckTransportFacts wakingQueued{.wakingToPlay = true, .audio = wakingAudio()};
    // All defaults: a mix exists, it is not playing and the audio is well.
    const DeckTransportFacts paused;
    // Two things are pending here, the queued start and the waking playback, so one press has to
    // undo both: cancel for the first, pause for the second.
    const DeckTransportFacts queuedWhileWaking{
        .noMixYet = true, .startQueued = true, .wakingToPlay = true, .audio = wakingAudio()};
    const DeckTransportFacts noMixAtEnd{.atEnd = true, .noMixYet = true, .audio = {}};

    // The end of the mix is checked before the first mix is started, and respectEnd set to false
    // lifts that refusal. With an intent, clearGaveUp runs before play, so an old give-up notice
    // is cleared by the new attempt; without one, play is called alone. In the dropped row play is
    // called but returns false, and the press reports Dropped instead of Played.
    const std::vector<Case> cases = {
        {"no mix: the first press starts the first mix",
         noMix,
         true,
         true,
         true,
         DeckPress::StartedFirstMix,
         std::nullopt,
         {"startThenPlay"}},
        {"a second press while it runs cancels and sends nothing",
         queuedNothingPlaying,
         true,
         true,
         true,
         DeckPress::CancelledQueuedPlay,
         std::nullopt,
         {"cancel"}},
        {"a cancel while the audio wakes to play also pauses",
         queuedWhileWaking,
         true,
         true,
         true,
         DeckPress::CancelledQueuedPlay,
         std::nullopt,
         {"cancel", "pause"}},
        // The cancel rule applies only while the mix is not both playing and present.
        {"playing with a queued start pauses",
         playingWithQueued,
         true,
         true,
         true,
         DeckPress::Paused,
         std::nullopt,
         {"pause"}},
        {"at the end a paused mix is refused",
         pausedAtEnd,
         true,
         true,
         true,
         DeckPress::RefusedAtEnd,
         DeckPlayOff::AtEnd,
         {}},
        {"at the end a key press still plays",
         pausedAtEnd,
         true,
         false,
         true,
         DeckPress::Played,
         std::nullopt,
         {"clearGaveUp", "play"}},
        {"at the end while playing the press pauses",
         playingAtEnd,
         true,
         true,
         true,
         DeckPress::Paused,
         std::nullopt,
         {"pause"}},
        {"no mix at the end is refused before starting",
         noMixAtEnd,
         true,
         true,
         true,
         DeckPress::RefusedAtEnd,
         DeckPlayOff::AtEnd,
         {}},
        {"waking with nothing wanted refuses the audio",
         wakingIdle,
         true,
         true,
         true,
         DeckPress::RefusedAudio,
         DeckPlayOff::Audio,
         {}},
        {"waking with play queued pauses the waking playback",
         wakingQueued,
         true,
         true,
         true,
         DeckPress::Paused,
         std::nullopt,
         {"pause"}},
        {"a paused mix plays", paused, false, true, true, DeckPress::Played, std::nullopt, {"play"}},
        {"a play the link could not send is dropped",
         paused,
         false,
         true,
         false,
         DeckPress::Dropped,
         std::nullopt,
         {"play"}},
        {"without an intent no mix just plays", noMix, false, true, true, DeckPress::Played, std::nullopt, {"play"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordedActions recorded;
        recorded.sends = c.sends;
        const DeckTransportActions actions = recorded.make(c.withIntent);
        // Asking for the reason must have no side effects. It runs before the press against the
        // same recorder, so an action called here would show up as an extra entry in the final
        // comparison.
        EXPECT_EQ(deckPlayOff(c.facts, actions, c.respectEnd), c.off);
        EXPECT_EQ(pressDeckPlay(c.facts, actions, c.respectEnd), c.press);
        EXPECT_EQ(recorded.calls, c.calls);
    }
}

TEST(DeckTransport, AudioThatCannotPlayRefusesEveryPlayButNotAStop)
{
    DeckTransportFacts facts;
    facts.audio.streamDead = true;
    RecordedActions recorded;
    // Both presses write to one recorder. The refused press must add nothing, which leaves the
    // single "pause" at the end to the second press.
    EXPECT_EQ(pressDeckPlay(facts, recorded.make(true)), DeckPress::RefusedAudio);
    // Stopping has to work even on a dead stream, so the audio check may not come before the
    // pause.
    facts.isPlaying = true;
    EXPECT_EQ(pressDeckPlay(facts, recorded.make(true)), DeckPress::Paused);
    EXPECT_EQ(recorded.calls, std::vector<std::string>{"pause"});
}

TEST(DeckTransport, WaitingAndPauseFollowTheQueuedStart)
{
    struct Case
    {
        const char *name;
        bool isPlaying, noMixYet, startQueued, wakingToPlay;
        bool waiting, showsPause;
    };
    // A playing flag counts only when a mix exists: without one, neither waiting nor pause is
    // shown. A queued start counts as waiting until a mix really plays, after which the button
    // shows pause for the playing alone. Waking to play counts as waiting with no queued start at
    // all.
    const Case cases[] = {
        {"idle", false, false, false, false, false, false},
        {"playing", true, false, false, false, false, true},
        {"playing flag without a mix", true, true, false, false, false, false},
        {"queued start", false, true, true, false, true, true},
        {"queued start while a mix plays", true, false, true, false, false, true},
        {"waking to play", false, false, false, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeckTransportFacts facts;
        facts.isPlaying = c.isPlaying;
        facts.noMixYet = c.noMixYet;
        facts.startQueued = c.startQueued;
        facts.wakingToPlay = c.wakingToPlay;
        EXPECT_EQ(facts.waiting(), c.waiting);
        EXPECT_EQ(facts.showsPause(), c.showsPause);
    }
}

TEST(DeckTransport, FactsFromTheMixStore)
{
    VirtualClock clock;
    MixStore mix(clock);
    // No status known and no sections: no mix yet; the all-well audio facts stand in.
    DeckTransportFacts facts = deckTransportFactsOf(mix, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(facts.noMixYet);
    EXPECT_EQ(facts.audio, MixAudioFacts{});
    EXPECT_TRUE(facts.audio.canPlay());

    // A status with sections decides over the store's empty timeline.
    EXPECT_FALSE(deckTransportFactsOf(mix, std::nullopt, 4, false).noMixYet);
    // The last argument comes through as startQueued unchanged.
    EXPECT_TRUE(deckTransportFactsOf(mix, std::nullopt, 0, true).startQueued);

    // The engine's waking audio with play queued is waking to play, even when the deck's facts say nothing.
    mix.setAudioWakeState(true, QStringLiteral("waking"), 3.0);
    EXPECT_TRUE(deckTransportFactsOf(mix, std::nullopt, 2, false).wakingToPlay);
    MixAudioFacts ready;
    ready.audioState = QStringLiteral("ready");
    // Audio facts handed in win over the store, which still holds the waking state set above.
    EXPECT_FALSE(deckTransportFactsOf(mix, ready, 2, false).wakingToPlay);

    // At the end of a limited mix there is always a mix.
    const json::value limit = jsonValueOf(R"({"limit": 10, "compseg_count": 10, "last_index": 9,
        "playhead_index": 9, "compsegs_remaining": 0, "near_limit": true, "at_limit": true, "at_end": true})");
    // Set last because the store keeps it: the earlier checks need a mix that has no limit and is
    // not at its end.
    mix.setMixLimit(&limit);
    // Stops here if the limit was not accepted, since the checks below would then fail for a
    // misleading reason.
    ASSERT_TRUE(mix.mixLimit().has_value());
    // The count of 0 is deliberate. It would speak for there being no mix, and reaching the end
    // has to overrule it.
    facts = deckTransportFactsOf(mix, std::nullopt, 0, false);
    EXPECT_TRUE(facts.atEnd);
    EXPECT_FALSE(facts.noMixYet);
}

} // namespace
