/*
 * Reads the playback part of a status into a frame that carries its error beside the values, so a
 * caller can meet both at once. It also vets the audio state word and waking time.
 */
#include "models/mix/playback_state.h"

#include "models/mix/cue_state.h"

#include <array>

PlaybackStateFrame readPlaybackState(const json::object &playback)
{
    PlaybackStateFrame frame;
    if (const auto *lane = jsonMember(playback, "active_lane_id"); lane && !lane->is_null()) {
        const auto *text = lane->if_string();
        if (!text) {
            frame.error = wrongTypeError("active_lane_id", "a string", *lane);
            return frame;
        }
        // An unknown lane throws; it is turned into an error value here, and the downbeat and bpm
        // stay unread.
        try {
            frame.activeLaneId = std::string(canonicalLaneId(std::string_view(*text)));
        } catch (const ArgumentError &e) {
            frame.error = MixWireError{MixWireError::Kind::Argument, e.what(), e.invalidValue()};
            return frame;
        }
    }
    // A mistyped downbeat is merely absent, while a mistyped bpm below sets the error but keeps
    // the lane and downbeat.
    frame.currentDownbeat = jsonNumber(playback, "current_downbeat");
    if (const auto *bpm = jsonMember(playback, "bpm"); bpm && !bpm->is_null()) {
        frame.bpm = jsonAsNumber(*bpm);
        if (!frame.bpm)
            frame.error = wrongTypeError("bpm", "a number", *bpm);
    }
    return frame;
}

std::optional<QString> audioStateWord(const QString &state)
{
    static const std::array<QString, 4> kWords = {QStringLiteral("ready"), QStringLiteral("parked"),
                                                  QStringLiteral("waking"), QStringLiteral("lost")};
    for (const auto &word : kWords) {
        if (state == word)
            return word;
    }
    return std::nullopt;
}

std::optional<double> audioWakingSeconds(std::optional<double> seconds)
{
    // Zero passes; -1 and NaN give none, as neither is >= 0.
    return seconds && *seconds >= 0 ? seconds : std::nullopt;
}
