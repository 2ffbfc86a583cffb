#pragma once

#include "models/mix/mix_segment.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MixStore;
struct CueMashupBlock;

/// The song whose instrumental plays at the playhead and the song whose vocal sounds over it.
struct NowPlaying
{
    std::optional<std::string> mainClipId;
    std::optional<std::string> vocalClipId;

    bool operator==(const NowPlaying &) const = default;
};

struct NowPlayingHash
{
    std::size_t operator()(const NowPlaying &playing) const;
};

/// With cue mode on the latest lit block over the playhead names the vocal; with it off, the latest
/// block of the active lane.
[[nodiscard]] NowPlaying nowPlayingAt(const MixSegmentList &segments, const std::vector<CueMashupBlock> &blocks,
                                      std::string_view activeLaneId, bool cueMode, double playhead);
/// "<title> by <artist> with vocals from <vocal>" and its shorter forms; none without a main song.
[[nodiscard]] std::optional<QString> nowPlayingText(const MixStore &mix, const NowPlaying &playing);

/// The clip directory entry's title, trimmed; none when missing or blank.
[[nodiscard]] std::optional<QString> knownSongTitle(const MixStore &mix, const std::string &clipId);
/// The first text of the entry's `artists` that is not blank, trimmed; none otherwise.
[[nodiscard]] std::optional<QString> knownSongArtist(const MixStore &mix, const std::string &clipId);
