#pragma once

#include <QString>

#include <cstddef>
#include <optional>

/// Green, amber or red, in that order.
enum class MixAudioTone { Ok, Recovering, Broken };

/// The one line that says how the host's audio is.
struct MixAudioLine
{
    QString text;
    MixAudioTone tone = MixAudioTone::Ok;
    /// Only the "Audio engine ready" line.
    bool ready = false;
    /// The deck shows a Reconnect button beside it.
    bool offersReconnect = false;

    bool operator==(const MixAudioLine &) const = default;
};

/// The audio situation of the host, from which the deck decides a Play press and its status line.
struct MixAudioFacts
{
    bool statusUnavailable = false;
    bool engineReachable = true;
    bool connected = true;
    std::optional<bool> streamDead;
    std::optional<bool> streamOpen;
    std::optional<bool> audioOutputDegraded;
    /// "ready", "parked", "waking" or "lost".
    std::optional<QString> audioState;
    std::optional<double> audioWakingSeconds;
    bool engineRemote = false;
    /// The engine's health word as the deck derives it: "healthy", "parked", "restarting", ...
    QString health = QStringLiteral("healthy");
    /// An audio dropout is in progress.
    bool audioCutOut = false;

    [[nodiscard]] bool waking() const { return audioState == QStringLiteral("waking"); }
    [[nodiscard]] bool parked() const { return audioState == QStringLiteral("parked"); }
    [[nodiscard]] bool outputUnavailable() const;
    [[nodiscard]] bool audioHealthy() const { return engineReachable && !outputUnavailable(); }
    [[nodiscard]] bool canWakeParked() const;
    [[nodiscard]] bool canPlay() const;
    [[nodiscard]] MixAudioLine line() const;
    /// Why Play is off, in the deck's words.
    [[nodiscard]] QString playOffReason() const;

    bool operator==(const MixAudioFacts &) const = default;
};

struct MixAudioFactsHash
{
    std::size_t operator()(const MixAudioFacts &facts) const;
};
