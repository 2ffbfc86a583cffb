#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EngineStandin;

namespace standin {

class StandinLibrary;
class StandinStateStore;
struct LibrarySong;

/// The note beside the state file that names the mix open at the last save: the mix a start after
/// an unreadable state file meant to reopen.
inline constexpr const char *kOpenMixNote = "open-mix.txt";

/// A folder the engine reads music from, with the songs found there.
struct MusicFolder
{
    std::string path;
    /// The files a scan found, relative to the folder; empty for a folder of the library the engine
    /// started with, whose songs are every other one of that library.
    std::vector<std::string> files;
    bool startedWith = false;
};

/// A mix the engine keeps: what it is called, its theme, when it was last open and its sections.
struct SavedMix
{
    std::string name;
    std::optional<std::string> theme;
    std::string lastUsedAt;
    boost::json::object content;
    /// The main songs it played, in order (a song is listed again when it plays again later).
    std::vector<std::string> played;
};

/// Everything the engine holds beyond one request: its library with the playlists and lanes, the
/// music folders, the saved mixes and which one is open. Every count the answers give is taken from
/// here, so two answers that name the same thing agree. What it holds is kept in the engine's state
/// store and read back from it, once per store, before the first answer that reads it.
class StandinWorld
{
public:
    /// The most sections a mix may have unless the knob "mix_limit" says otherwise.
    static constexpr int kDefaultMixLimit = 120;
    /// Sections the engine keeps built ahead of the playhead while the mix plays.
    static constexpr int kSectionsAhead = 3;
    /// How many sections before the limit the mix counts as near it.
    static constexpr int kNearLimitWindow = 8;

    explicit StandinWorld(EngineStandin &engine);
    ~StandinWorld();

    [[nodiscard]] StandinLibrary &library();
    [[nodiscard]] std::shared_ptr<StandinLibrary> sharedLibrary();
    /// The library every answer reads from now on.
    void adoptLibrary(std::shared_ptr<StandinLibrary> library);
    /// Reads back what the state store keeps, when that was not done for this store yet.
    void restore();

    // ---- the library's counts ----
    [[nodiscard]] boost::json::object readiness();
    /// The processing manifest: songs not ready are pending; `scanPending` more are on their way in.
    [[nodiscard]] boost::json::object processingManifest(int scanPending, bool scanning);
    [[nodiscard]] boost::json::object musicFolders();
    /// False when the folder is not one the engine reads.
    bool removeMusicFolder(const std::string &path);
    /// The files a scan of `path` found join the library, and the folder the list; answers how many
    /// songs are new.
    int addScannedFolder(const std::string &path, const std::vector<std::string> &files);
    /// Songs that can play as main songs: prepared enough and not hidden.
    [[nodiscard]] std::int64_t playableCount();

    // ---- the mix's pools ----
    [[nodiscard]] boost::json::object poolBlock();
    [[nodiscard]] boost::json::object collectionsBlock();
    [[nodiscard]] boost::json::object eligibleBlock();
    /// The songs a lane can draw on now: its pool without hidden songs.
    [[nodiscard]] std::vector<const LibrarySong *> lanePool(const std::string &lane);

    // ---- mixes ----
    [[nodiscard]] const std::vector<SavedMix> &savedMixes();
    [[nodiscard]] bool hasMix(const std::string &name);
    /// The open mix joins the saved ones as it stands, and the list's order puts it first.
    void keepOpenMix();
    /// Opens a saved mix (its sections as kept) or a new one made from the pools; the previous one
    /// is kept first. Every client hears of it.
    void openMix(const std::string &name, std::optional<boost::json::object> content = std::nullopt);
    /// A mix made from the lanes' pools, opening with `seed` when one is given.
    [[nodiscard]] boost::json::object castMix(const std::optional<std::string> &seed);
    /// A name for a new mix of `mainPlaylists`, not taken by a saved mix.
    [[nodiscard]] std::string newMixName(const std::vector<std::string> &mainPlaylists);
    bool renameMix(const std::string &from, const std::string &to);
    std::string duplicateMix(const std::string &name);
    bool deleteMix(const std::string &name);

    // ---- the mix's length ----
    [[nodiscard]] int mixLimit() const;
    [[nodiscard]] boost::json::object mixLimitBlock();
    /// While the mix plays: builds sections ahead of the playhead, up to the limit.
    void keepAhead();
    [[nodiscard]] std::int64_t sectionsAhead();
    /// A mix just started or rebuilt is built up anew: each status read finds one more section built
    /// ahead, until what is built shows. `surplus` reads it.
    void startBuilding() { m_buildReads = 0; }
    [[nodiscard]] std::int64_t surplus();
    /// The open mix's songs that have played, in order, the song under a playing playhead included.
    [[nodiscard]] const std::vector<std::string> &playedSongs();
    /// Whether a mix was started (a second start blends into it).
    bool started = false;

    // ---- what lasts ----
    /// The user changed the song `clipId` by `action` (hidden, rating, tags, metadata edits, kind):
    /// the change is kept as the song now stands.
    void keepSongEdit(const std::string &action, const std::string &clipId);
    void saveMixes();
    void savePlaylists();
    void saveFolders();

private:
    void ensureRestored();
    void noteOpenMix();
    /// The song under a playing playhead joins the open mix's played songs.
    void notePlayed();
    void restoreMixes(const boost::json::value &part);
    void restorePlaylists(const boost::json::value &playlists, const boost::json::value *lanes);
    void restoreLanes(const boost::json::value *lanes);
    void restoreFolders(const boost::json::value &part);
    void restoreSongEdits(const boost::json::value &part);
    [[nodiscard]] SavedMix *findMix(const std::string &name);
    [[nodiscard]] std::vector<std::string> folderSongs(const MusicFolder &folder);

    EngineStandin &m_engine;
    std::shared_ptr<StandinLibrary> m_library;
    std::vector<MusicFolder> m_folders;
    std::vector<SavedMix> m_mixes;
    /// The user's changes to songs, by song, as kept: each holds only the fields the user set.
    boost::json::object m_songEdits;
    /// The open mix's name as last noted beside the state file.
    std::string m_notedMix;
    /// What the open mix played, and the section it last found playing.
    std::vector<std::string> m_played;
    std::string m_playedSection;
    /// The store last read back; a new store is read once.
    const StandinStateStore *m_restoredFrom = nullptr;
    bool m_restoring = false;
    /// Counts the mixes made, so each one draws on another stretch of its pool.
    int m_casts = 0;
    std::optional<std::int64_t> m_buildReads;
};

/// The id of the song a scan of `folder` finds in `file` (relative to it).
[[nodiscard]] std::string scannedClipId(const std::string &folder, const std::string &file);

/// A song of the library as a mix's clip directory names it.
[[nodiscard]] boost::json::object directoryEntry(const LibrarySong &song);

} // namespace standin
