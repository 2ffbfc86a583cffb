#pragma once

#include "models/mix/mix_wire_error.h"

#include <QString>

#include <optional>
#include <string>

/// One playback map (a "playback" frame, or a guest's engine state), its keys read in the order a
/// store applies them. Reading stops at the first malformed key: `error` says why and every field
/// after it stays absent. A lane other than "line", "section" or "main" fails with Kind::Argument
/// before anything is read.
struct PlaybackStateFrame
{
    std::optional<std::string> activeLaneId; // canonical
    std::optional<double> currentDownbeat;
    std::optional<double> bpm; // any number, 0 and below included
    std::optional<MixWireError> error;
};
[[nodiscard]] PlaybackStateFrame readPlaybackState(const json::object &playback);

/// The engine's audio state word when it is "ready", "parked", "waking" or "lost"; none otherwise.
[[nodiscard]] std::optional<QString> audioStateWord(const QString &state);
/// Seconds until the audio output wakes; a negative value means none.
[[nodiscard]] std::optional<double> audioWakingSeconds(std::optional<double> seconds);
