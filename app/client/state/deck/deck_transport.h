#pragma once

#include "state/deck/mix_audio.h"

#include <cstddef>
#include <functional>
#include <optional>

class MixStore;

/// The facts from which one press of the deck's Play/Pause control is decided.
struct DeckTransportFacts
{
    bool isPlaying = false;
    /// Playback reached the end of the limited mix (false when no limit is reported).
    bool atEnd = false;
    bool noMixYet = false;
    /// A start-then-play attempt of the start intent is running.
    bool startQueued = false;
    /// The audio is waking and playback is wanted.
    bool wakingToPlay = false;
    MixAudioFacts audio;

    /// The mix plays and there is one.
    [[nodiscard]] bool playingAMix() const { return isPlaying && !noMixYet; }
    [[nodiscard]] bool waiting() const { return (startQueued && !playingAMix()) || wakingToPlay; }
    [[nodiscard]] bool showsPause() const { return playingAMix() || waiting(); }

    bool operator==(const DeckTransportFacts &) const = default;
};

struct DeckTransportFactsHash
{
    std::size_t operator()(const DeckTransportFacts &facts) const;
};

/// The deck's callbacks. `play` and `pause` answer whether the gesture went out; the last three
/// exist only when the deck has a start intent.
struct DeckTransportActions
{
    std::function<bool()> play;
    std::function<bool()> pause;
    std::function<void()> startThenPlay;
    std::function<void()> cancel;
    std::function<void()> clearGaveUp;

    /// Play and pause through the engine link's tracked transport gestures, nothing else.
    template<class Link>
    [[nodiscard]] static DeckTransportActions overSocket(Link &link)
    {
        DeckTransportActions actions;
        actions.play = [&link] { return link.sendTransportPlay(); };
        actions.pause = [&link] { return link.sendTransportPause(); };
        return actions;
    }
};

/// What one press did.
enum class DeckPress { Played, Paused, StartedFirstMix, CancelledQueuedPlay, RefusedAudio, RefusedAtEnd, Dropped };

/// Why Play is off.
enum class DeckPlayOff { Audio, AtEnd };

/// `audio` none gives the all-well facts; `sectionCount` none when no status is known.
[[nodiscard]] DeckTransportFacts deckTransportFactsOf(const MixStore &mix, const std::optional<MixAudioFacts> &audio,
                                                      std::optional<int> sectionCount, bool startQueued);
/// Whether a press would stop or cancel something rather than play.
[[nodiscard]] bool deckPressStops(const DeckTransportFacts &facts, bool cancelAvailable, bool startThenPlayAvailable);
[[nodiscard]] std::optional<DeckPlayOff> deckPlayOff(const DeckTransportFacts &facts,
                                                     const DeckTransportActions &actions, bool respectEnd = true);
/// Performs the press; never throws. The deck's button respects the end of the mix, its keyboard
/// handler does not.
DeckPress pressDeckPlay(const DeckTransportFacts &facts, const DeckTransportActions &actions, bool respectEnd = true);
