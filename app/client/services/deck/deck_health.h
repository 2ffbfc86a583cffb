#pragma once

#include "state/deck/deck_status.h"
#include "state/deck/mix_audio.h"

#include <QString>

#include <optional>

struct MixStatus;
class MixStartIntent;
class MixStatusStore;
class MixStore;
class PlaylistStore;
class ReadinessStore;

/// The stores the deck's health reads; any but the mix store may be missing.
struct DeckHealthSources
{
    const MixStore *mix = nullptr;
    const MixStatusStore *status = nullptr;
    const MixStartIntent *startIntent = nullptr;
    const PlaylistStore *playlists = nullptr;
    const ReadinessStore *readiness = nullptr;
    /// The link's address is not this computer.
    bool engineOnAnotherComputer = false;
};

/// The engine's health word as the deck tells it: "not responding", "audio interrupted",
/// "output unavailable", else what the engine reported.
[[nodiscard]] QString mixEngineHealth(const MixStore &mix, const MixStatusStore &status);
/// Whether the engine's audio is reachable; a status that still says parked or waking while the
/// engine already reports ready audio counts as reachable.
[[nodiscard]] bool mixEngineReachable(const MixStore &mix, const MixStatusStore &status);
[[nodiscard]] MixAudioFacts mixAudioFactsOf(const MixStatusStore &status, const MixStore &mix,
                                            bool engineOnAnotherComputer);
/// The engine's playable count, else the readiness rollup's main-ready count while no pack playlist
/// is known; none when neither can be told.
[[nodiscard]] std::optional<int> playableSongCount(const PlaylistStore *playlists, const ReadinessStore *readiness,
                                                   const MixStatusStore *status);
/// No playable song, known for sure, and the main lane does not play the demo selection.
[[nodiscard]] bool mixHasNoPlayableSong(const PlaylistStore *playlists, const ReadinessStore *readiness,
                                        const MixStatusStore *status);
/// Why the host cannot mix yet, as a phrase for "Can't mix yet: {blocker}."; none when it can.
[[nodiscard]] std::optional<QString> mixReadyBlocker(const MixStore &mix, const PlaylistStore *playlists,
                                                     const ReadinessStore *readiness, const MixStatusStore *status);
/// None for a guest, without a status store, and before a status arrived or went unanswered.
[[nodiscard]] std::optional<DeckMixHealth> deckMixHealthOf(const DeckHealthSources &sources);

/// The facts the controls panel's four health rows read.
struct MixTransportFacts
{
    int sectionCount = 0;
    std::optional<bool> isPlaying;
    bool mixRunning = false;
    bool generating = false;
    bool startQueued = false;
    bool gaveUp = false;
    bool hasStartIntent = false;
    std::optional<QString> readyBlocker;
    bool startRefused = false;
    /// The status goes unanswered or the link is down.
    bool hostSilent = false;
    bool playQueued = false;
    MixAudioFacts audioFacts;

    /// The audio facts with the host's silence as their unavailable status.
    [[nodiscard]] MixAudioFacts audio() const;
};

[[nodiscard]] MixTransportFacts mixTransportFactsOf(const DeckHealthSources &sources);

enum class HealthRowColour { Green, Amber, Red, Grey };

struct HealthRow
{
    HealthRowColour colour = HealthRowColour::Grey;
    QString text;
    /// The generation indicator trails the row (generation row only).
    bool trailingIndicator = false;
    /// A Reconnect button trails the row (audio row only).
    bool offersReconnect = false;

    bool operator==(const HealthRow &) const = default;
};

/// Ready, generation, audio and playback, in that order.
struct HealthRows
{
    HealthRow ready;
    HealthRow generation;
    HealthRow audio;
    HealthRow playback;
};

[[nodiscard]] HealthRows mixHealthRowsFor(const MixTransportFacts &facts);

/// The trailing text of the generation row: how far ahead the mix is built, else why it is not
/// building.
struct GenerationIndicatorText
{
    /// "2/3 ahead" while running with both numbers known.
    std::optional<QString> surplus;
    std::optional<QString> surplusTip;
    std::optional<QString> note;

    bool operator==(const GenerationIndicatorText &) const = default;
};

[[nodiscard]] GenerationIndicatorText generationIndicatorText(const MixStatus &status, bool noPlayableSong);
