/*
 * Turns mix and audio facts into what one press of Play/Pause does. deckTransportFactsOf gathers
 * the facts, deckPressStops tells stopping from playing, deckPlayOff builds on that to say when
 * Play is off, and pressDeckPlay runs the callbacks. The last three must read the facts alike, or
 * the button would show one thing and do another.
 */
#include "state/deck/deck_transport.h"

#include "state/deck/fact_hash.h"
#include "state/mix/mix_store.h"

namespace {

// An unset callback counts as not sent, where calling it would throw.
bool sent(const std::function<bool()> &gesture)
{
    return gesture && gesture();
}

} // namespace

std::size_t DeckTransportFactsHash::operator()(const DeckTransportFacts &f) const
{
    std::size_t seed = MixAudioFactsHash{}(f.audio);
    fact_hash::combine(seed, f.isPlaying);
    fact_hash::combine(seed, f.atEnd);
    fact_hash::combine(seed, f.noMixYet);
    fact_hash::combine(seed, f.startQueued);
    fact_hash::combine(seed, f.wakingToPlay);
    return seed;
}

DeckTransportFacts deckTransportFactsOf(const MixStore &mix, const std::optional<MixAudioFacts> &audio,
                                        std::optional<int> sectionCount, bool startQueued)
{
    DeckTransportFacts facts;
    facts.isPlaying = mix.playback().isPlaying;
    facts.atEnd = mix.mixLimit() && mix.mixLimit()->atEnd;
    // The audio facts' own state word wins; the mix store's is the fallback.
    const std::optional<QString> audioState = audio && audio->audioState ? audio->audioState : mix.health().audioState;
    // A mix at its end exists, even if the section count says 0.
    if (facts.atEnd)
        facts.noMixYet = false;
    else if (sectionCount)
        facts.noMixYet = *sectionCount == 0;
    else
        facts.noMixYet = !mix.segments() || mix.segments()->empty();
    facts.wakingToPlay = audioState == QStringLiteral("waking") && (facts.isPlaying || mix.health().playQueued);
    facts.startQueued = startQueued;
    // The default facts are the all-well ones.
    facts.audio = audio.value_or(MixAudioFacts{});
    return facts;
}

bool deckPressStops(const DeckTransportFacts &facts, bool cancelAvailable, bool startThenPlayAvailable)
{
    if (facts.startQueued && !facts.playingAMix() && cancelAvailable)
        return true;
    if (facts.wakingToPlay)
        return true;
    // With no mix, a press starts the first one even if isPlaying is already set.
    if (facts.noMixYet && startThenPlayAvailable)
        return false;
    return facts.isPlaying;
}

std::optional<DeckPlayOff> deckPlayOff(const DeckTransportFacts &facts, const DeckTransportActions &actions,
                                       bool respectEnd)
{
    if (deckPressStops(facts, bool(actions.cancel), bool(actions.startThenPlay)))
        return std::nullopt;
    // waking() needs its own test because canPlay() can be true then: it looks at health and
    // stream flags, not at the word "waking".
    if (facts.audio.waking() || !facts.audio.canPlay())
        return DeckPlayOff::Audio;
    if (respectEnd && facts.atEnd)
        return DeckPlayOff::AtEnd;
    return std::nullopt;
}

DeckPress pressDeckPlay(const DeckTransportFacts &facts, const DeckTransportActions &actions, bool respectEnd)
{
    // Only the audio refusal is settled here. The end of the mix is tested further down, after
    // cancelling and pausing have had their turn.
    if (deckPlayOff(facts, actions, respectEnd) == DeckPlayOff::Audio)
        return DeckPress::RefusedAudio;
    if (facts.startQueued && !facts.playingAMix() && actions.cancel) {
        actions.cancel();
        // Cancelling the queued start is a separate callback from pausing, so a transport that is
        // playing or waking is paused too.
        if ((facts.isPlaying || facts.wakingToPlay) && actions.pause)
            actions.pause();
        return DeckPress::CancelledQueuedPlay;
    }
    if (facts.noMixYet && actions.startThenPlay && !facts.wakingToPlay) {
        if (respectEnd && facts.atEnd)
            return DeckPress::RefusedAtEnd;
        actions.startThenPlay();
        return DeckPress::StartedFirstMix;
    }
    if (facts.isPlaying || facts.wakingToPlay)
        return sent(actions.pause) ? DeckPress::Paused : DeckPress::Dropped;
    if (respectEnd && facts.atEnd)
        return DeckPress::RefusedAtEnd;
    if (actions.clearGaveUp)
        actions.clearGaveUp();
    return sent(actions.play) ? DeckPress::Played : DeckPress::Dropped;
}
