#pragma once

#include "state/deck/deck_transport.h"
#include "state/deck/mix_audio.h"

#include <QString>

#include <cstddef>
#include <optional>

/// The generation and readiness facts of the deck's status line; built only for the host, and only
/// once the status store has a status or has failed.
struct DeckMixHealth
{
    MixAudioFacts audio;
    /// The deck has a start intent.
    bool canStartThenPlay = false;
    bool mixRunning = false;
    /// The last start-then-play attempt gave up.
    bool playGaveUp = false;
    /// Why the host cannot mix yet, as a phrase ("no songs are ready to play").
    std::optional<QString> readyBlocker;
    bool startRefused = false;
    std::optional<QString> startRefusalSentence;

    bool operator==(const DeckMixHealth &) const = default;
};

struct DeckMixHealthHash
{
    std::size_t operator()(const DeckMixHealth &health) const;
};

enum class DeckStatusTone { Neutral, Recovering, Broken };
enum class DeckStatusKind { Connection, Engine, AudioOutput, Capability, Worker, MixLimit, Host, NotReady, Build };
/// How a status competes with the song line: alone (`First`), alternating with it (`Shares`),
/// instead of the now-playing line but under an invitation or mashup line (`OverSong`), or only when
/// nothing else shows (`Last`).
enum class DeckStatusRank { First, Shares, OverSong, Last };
/// The button the deck shows beside the status.
enum class DeckStatusAction { ReconnectAudio, RestartMixing, StartNewMix };

struct DeckStatus
{
    QString text;
    DeckStatusTone tone = DeckStatusTone::Neutral;
    DeckStatusKind kind = DeckStatusKind::Engine;
    DeckStatusRank rank = DeckStatusRank::First;
    /// Empty except for the connection status, which names the address.
    QString detail;
    std::optional<DeckStatusAction> action;

    bool operator==(const DeckStatus &) const = default;
};

struct DeckStatusHash
{
    std::size_t operator()(const DeckStatus &status) const;
};

/// What the live mix strip gathers from the stores for the status line.
struct DeckStatusInputs
{
    bool audioCutOut = false;
    bool isHost = true;
    /// The engine's degraded-capability banner, when its capability report shows a degradation.
    std::optional<QString> capabilityText;
    QString engineHealth = QStringLiteral("healthy");
    std::optional<DeckMixHealth> health;
    /// Near the limit and at its end.
    bool atLimit = false;
    bool nearLimit = false;
    bool noOutputDevice = false;
    std::optional<QString> serverAddress;
    DeckTransportFacts transport;
    std::optional<QString> workerNote;
    bool workerDown = false;
    /// The link status word: "connected", "reconnecting", "disconnected".
    QString connectionStatus = QStringLiteral("connected");
};

/// The one status sentence of the deck by a fixed precedence, or none.
[[nodiscard]] std::optional<DeckStatus> deckStatusFor(const DeckStatusInputs &in);

enum class DeckLineKind { Status, Invitation, Mashup, NowPlaying };

/// A song line a sharing status alternates with.
struct DeckSongLine
{
    DeckLineKind kind = DeckLineKind::NowPlaying;
    QString text;

    bool operator==(const DeckSongLine &) const = default;
};

/// The strip's final line.
struct DeckLine
{
    DeckLineKind kind = DeckLineKind::Status;
    QString text;
    /// The status of a status line.
    std::optional<DeckStatus> status;
    /// For a status that shares the strip: the line it alternates with.
    std::optional<DeckSongLine> alternate;

    bool operator==(const DeckLine &) const = default;
};

/// Lets the status yield to, share with, or give way to the invitation, mashup and now-playing lines.
[[nodiscard]] std::optional<DeckLine> deckLineFor(const std::optional<QString> &invitation,
                                                  const std::optional<QString> &mashup,
                                                  const std::optional<QString> &nowPlaying,
                                                  const std::optional<DeckStatus> &status);
