#pragma once

#include <QString>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EngineStandin;

namespace standin {

/// One song of the generated library, with every value the queries filter, sort and count by.
struct LibrarySong
{
    std::string clipId;
    std::optional<std::string> title;
    std::vector<std::string> artists;
    std::optional<std::string> version;
    std::int64_t addedAt = 0;
    std::optional<double> bpm;
    std::optional<double> durationSeconds;
    std::optional<double> danceability;
    std::optional<double> valence;
    std::optional<double> arousal;
    std::optional<double> moodHappy;
    std::optional<double> moodSad;
    std::optional<double> moodRelaxed;
    std::optional<double> moodAggressive;
    std::optional<std::string> key;
    std::optional<std::string> genreTop1;
    std::optional<bool> isNonLyrical;
    std::string clipKind = "song";
    std::optional<std::string> lyricsStatus;
    bool hidden = false;
    bool isMixReady = true;
    bool isMainReady = true;
    bool hasMetadata = true;
    bool hasStems = true;
    std::optional<std::string> mixReadyGapReason;
    std::vector<std::string> unknownFields;
    std::optional<boost::json::value> completion;
    // Curation, changed by the writes.
    bool favorite = false;
    std::optional<std::int64_t> rating;
    std::vector<std::string> tags;
    boost::json::object metadataEdits;
    /// Title, artists and version folded for the literal search.
    QString searchText;
};

struct LibraryPlaylist
{
    std::string name;
    /// "user", "demo", "operator", "collection"; none for a playlist without one.
    std::optional<std::string> origin;
    std::vector<std::string> clipIds;
    std::optional<std::string> collectionId;
    std::optional<std::string> collectionPool;
    std::optional<std::string> displayName;
};

/// How the generated library reads: as a user's library does, or (for tests of how the client takes
/// odd songs) with empty, missing and odd titles, blank versions and songs hidden from the start.
enum class LibraryShape
{
    Plain,
    WithOddities,
};

/// A music library generated from a fixed seed by our own generator, so every run and every
/// machine sees the same songs, and the engine's library actions over it: queries evaluated in
/// memory (texts match as literal, case-insensitive substrings; nothing is compiled from them),
/// the library read, the playlists with their lanes, edits and pool rebuilds, and the curation
/// writes.
class StandinLibrary
{
public:
    static constexpr std::uint64_t kSeed = 0x7a601e5u;
    static constexpr int kDefaultSongs = 20'000;

    explicit StandinLibrary(int songCount = kDefaultSongs, std::uint64_t seed = kSeed,
                            LibraryShape shape = LibraryShape::Plain);
    /// A library of the given songs and playlists; `lanes` names the playlists each lane ("main",
    /// "vocals") mixes from.
    StandinLibrary(std::vector<LibrarySong> songs, std::vector<LibraryPlaylist> playlists,
                   std::map<std::string, std::vector<std::string>> lanes);

    [[nodiscard]] const std::vector<LibrarySong> &songs() const { return m_songs; }
    [[nodiscard]] const std::vector<LibraryPlaylist> &playlists() const { return m_playlists; }
    [[nodiscard]] const LibrarySong *song(const std::string &clipId) const;
    /// For the answers that change one song (its kind, its stems once prepared).
    [[nodiscard]] LibrarySong *mutableSong(const std::string &clipId);
    [[nodiscard]] const LibraryPlaylist *playlist(const std::string &name) const;
    [[nodiscard]] std::vector<std::string> lane(const std::string &collection) const;
    [[nodiscard]] const std::map<std::string, std::vector<std::string>> &lanes() const { return m_lanes; }
    /// The songs of a pool made of `names`, each once, in the order the playlists list them; every
    /// song of the library when `names` is empty.
    [[nodiscard]] std::vector<const LibrarySong *> pool(const std::vector<std::string> &names) const;
    /// A song found by a scan joins the library; false when one with its id is there already.
    bool addSong(LibrarySong song);
    /// Restored from what the engine kept: playlists and lanes naming songs or playlists it no
    /// longer has lose those names.
    void restorePlaylists(std::vector<LibraryPlaylist> playlists);
    void restoreLanes(std::map<std::string, std::vector<std::string>> lanes);

    // The answers; each returns the reply fields ("status" included where it is not "success").
    [[nodiscard]] boost::json::object queryClips(const boost::json::object &request);
    [[nodiscard]] boost::json::object libraryWithFeatures(const boost::json::object &request) const;
    [[nodiscard]] boost::json::object listPlaylists() const;
    [[nodiscard]] boost::json::object activePlaylists(const boost::json::object &request) const;
    [[nodiscard]] boost::json::object clipCounts() const;
    [[nodiscard]] boost::json::object playlistClipIds(const boost::json::object &request) const;
    /// Pushes that follow the reply go to `pushes`.
    [[nodiscard]] boost::json::object setPlaylists(const boost::json::object &request,
                                                   std::vector<boost::json::object> &pushes);
    [[nodiscard]] boost::json::object editPlaylist(const std::string &action, const boost::json::object &request);
    [[nodiscard]] boost::json::object writeCuration(const std::string &action, const boost::json::object &request);
    /// "add_themed_clips_to_user_playlist": a song fits a theme when the theme is a literal,
    /// case-insensitive part of its title, artists, version or genre; vocals mode takes only songs
    /// with finished lyrics. The first fitting songs in library order not yet on the playlist are
    /// appended.
    [[nodiscard]] boost::json::object addThemedClips(const boost::json::object &request);

    // Knobs.
    /// The next `count` queries answer "warming".
    void setWarmingReplies(int count) { m_warmingReplies = count; }
    /// A catalog change: the next replies carry another `store_generation`.
    void bumpGeneration() { ++m_generation; }
    /// While set, queries answer "ignored" with this role.
    void setIgnoredRole(std::optional<std::string> role) { m_ignoredRole = std::move(role); }
    /// While set, "set_playlists" answers with a pool rebuild that `advanceRebuild` walks through.
    void setRebuildLanes(bool rebuild) { m_rebuildLanes = rebuild; }
    /// The next push of the rebuild in flight ("swapped", then "admitted"); none when none is owed.
    [[nodiscard]] std::optional<boost::json::object> advanceRebuild();
    [[nodiscard]] int queriesAnswered() const { return m_queriesAnswered; }

    /// The same generation rules as the songs, for benchmarks that start from raw rows.
    [[nodiscard]] static boost::json::object featuresJson(const LibrarySong &song);

private:
    struct Rebuild
    {
        std::string id;
        std::string collection;
        std::vector<std::string> names;
        int phase = 0;
    };

    [[nodiscard]] LibraryPlaylist *findPlaylist(const std::string &name);
    [[nodiscard]] std::int64_t poolCount(const std::vector<std::string> &names) const;

    std::vector<LibrarySong> m_songs;
    std::map<std::string, std::size_t> m_index;
    std::vector<LibraryPlaylist> m_playlists;
    std::map<std::string, std::vector<std::string>> m_lanes;
    int m_warmingReplies = 0;
    std::int64_t m_generation = 1;
    std::optional<std::string> m_ignoredRole;
    bool m_rebuildLanes = false;
    int m_rebuildSerial = 0;
    std::optional<Rebuild> m_rebuild;
    int m_queriesAnswered = 0;
};

/// Answers the library, playlist and curation actions from `library` (kept alive by the engine's
/// handlers).
void installLibraryAnswers(EngineStandin &engine, std::shared_ptr<StandinLibrary> library);

/// Answers only the playlist actions (the list, the lanes, the counts and members, and the edits)
/// from `library`.
void installPlaylistAnswers(EngineStandin &engine, std::shared_ptr<StandinLibrary> library);

} // namespace standin
