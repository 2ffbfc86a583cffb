/*
 * Works out which songs sound at a playhead position and turns them into a line of text.
 * nowPlayingAt yields only clip ids; nowPlayingText later looks up their titles and artist in the
 * mix's clip directory, so a song without an entry still gets a fallback wording.
 */
#include "state/deck/now_playing.h"

#include "generated/product_copy.h"
#include "roll/cue_blocks.h"
#include "state/deck/fact_hash.h"
#include "state/mix/mix_store.h"

namespace {

/// The lane id in its canonical form, or none for a lane the cue model does not know.
std::optional<std::string_view> canonicalOrNone(std::string_view laneId)
{
    try {
        return canonicalLaneId(laneId);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

std::size_t NowPlayingHash::operator()(const NowPlaying &p) const
{
    std::size_t seed = 0;
    fact_hash::combine(seed, p.mainClipId);
    fact_hash::combine(seed, p.vocalClipId);
    return seed;
}

NowPlaying nowPlayingAt(const MixSegmentList &segments, const std::vector<CueMashupBlock> &blocks,
                        std::string_view activeLaneId, bool cueMode, double playhead)
{
    NowPlaying playing;
    playing.mainClipId = playingSongClipAt(segments, playhead);
    const std::optional<std::string_view> activeLane = canonicalOrNone(activeLaneId);
    const CueMashupBlock *winner = nullptr;
    for (const CueMashupBlock &block : blocks) {
        // The end is exclusive: with blocks 0 to 16 and 8 to 24, playhead 10 lies in both and the
        // later start wins, while at 16 only the second remains.
        if (!(block.start <= playhead && playhead < block.end))
            continue;
        // Cue mode looks at the lit state alone and ignores the active lane; otherwise the lane
        // decides and the state is ignored.
        const bool qualifies = cueMode ? block.state == CueState::Lit : activeLane && block.lane == *activeLane;
        // On equal starts the earlier block in the list keeps the place.
        if (qualifies && (!winner || block.start > winner->start))
            winner = &block;
    }
    if (winner)
        playing.vocalClipId = winner->clipId;
    return playing;
}

std::optional<QString> knownSongTitle(const MixStore &mix, const std::string &clipId)
{
    const json::object *entry = mix.clipDirectoryEntry(clipId);
    if (!entry)
        return std::nullopt;
    return jsonTrimmedText(*entry, "title");
}

std::optional<QString> knownSongArtist(const MixStore &mix, const std::string &clipId)
{
    const json::object *entry = mix.clipDirectoryEntry(clipId);
    const json::array *artists = entry ? jsonArray(*entry, "artists") : nullptr;
    if (!artists)
        return std::nullopt;
    // Entries that are not text or are blank are passed over, so a bad first entry does not hide a
    // usable later one.
    for (const json::value &artist : *artists) {
        if (!artist.is_string())
            continue;
        const QString trimmed = toQString(artist.get_string()).trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}

std::optional<QString> nowPlayingText(const MixStore &mix, const NowPlaying &playing)
{
    if (!playing.mainClipId)
        return std::nullopt;
    // A missing title gets a placeholder, but a missing artist selects a shorter sentence instead.
    const QString title = knownSongTitle(mix, *playing.mainClipId).value_or(QStringLiteral("Untitled song"));
    const std::optional<QString> artist = knownSongArtist(mix, *playing.mainClipId);
    if (!playing.vocalClipId)
        return artist ? ProductCopy::liveMixNowPlayingSong(*artist, title) : title;
    const QString vocal = knownSongTitle(mix, *playing.vocalClipId).value_or(QStringLiteral("another song"));
    if (!artist)
        return ProductCopy::liveMixNowPlayingSongNoArtistWithVocal(title, vocal);
    return ProductCopy::liveMixNowPlayingSongWithVocal(*artist, title, vocal);
}
