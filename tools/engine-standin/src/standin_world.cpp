/*
 * Holds what the engine knows besides playback: its library, music folders, playlists, lanes and
 * saved mixes, and writes changes to the state store so that a later start finds them.
 * ensureRestored() reads the kept parts once per store, in an order where later parts can use the
 * songs of earlier ones. The mix being played lives in the engine, while m_mixes holds a copy that
 * keepOpenMix() refreshes by name before the list is used or written. castMix() fills a template
 * mix with songs from the lanes' pools. The save methods stay silent while restoring and when the
 * store does not keep anything.
 */
#include "standin_world.h"

#include "engine_standin.h"
#include "standin_engine_answers.h"
#include "standin_json.h"
#include "standin_library.h"
#include "standin_mix_edits.h"
#include "standin_state_store.h"
#include "standin_transport.h"

#include "kit/json.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

namespace json = boost::json;

namespace standin {

namespace {

// The playlist ranges in defaultShelf() (20 + 12 + 4) add up to this count. Raising it alone
// leaves songs in no playlist; lowering it leaves playlists naming ids that have no song.
constexpr int kShelfSongs = 36;

std::string shelfClipId(int i)
{
    return "clip-" + std::to_string(i);
}

/// The small library an engine holds until it is given another: 36 songs, every fifth one still
/// being prepared, with two playlists and a pack's playlist.
std::shared_ptr<StandinLibrary> defaultShelf()
{
    std::vector<LibrarySong> songs;
    for (int i = 0; i < kShelfSongs; ++i) {
        LibrarySong song;
        song.clipId = shelfClipId(i);
        song.title = "Song " + std::to_string(i);
        song.artists = {i % 2 ? "Harbour Lights" : "The Quays"};
        song.bpm = 96.0 + i;
        song.lyricsStatus = "complete";
        if (i % 5 == 0) {
            song.isMixReady = false;
            song.hasStems = false;
            song.mixReadyGapReason = "stems";
        }
        songs.push_back(std::move(song));
    }
    const auto ids = [](int from, int count) {
        std::vector<std::string> out;
        for (int i = from; i < from + count; ++i)
            out.push_back(shelfClipId(i));
        return out;
    };
    std::vector<LibraryPlaylist> playlists{
        {"Road", "user", ids(0, 20), {}, {}, {}},
        {"Voices", "user", ids(20, 12), {}, {}, {}},
        {"Harbour Pack", "collection", ids(32, 4), "pack-1", "main", "Harbour"},
    };
    return std::make_shared<StandinLibrary>(std::move(songs), std::move(playlists),
                                            std::map<std::string, std::vector<std::string>>{
                                                {"main", {"Road"}}, {"vocals", {"Voices"}}});
}

std::string nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

/// A kept part its reader cannot take: said, and the state file kept aside before it is overwritten.
void complain(EngineStandin &engine, const char *part, const char *why)
{
    engine.stateStore().partUnreadable(part, why);
}

// Only ever sets `ok` to false, so the caller must start it as true. A missing value fails like a
// wrong type, an empty array is fine, and one entry that is not text discards the whole list.
std::vector<std::string> textList(const json::value *value, bool &ok)
{
    std::vector<std::string> out;
    if (!value || !value->is_array()) {
        ok = false;
        return out;
    }
    for (const json::value &v : value->get_array()) {
        if (!v.is_string()) {
            ok = false;
            return {};
        }
        out.emplace_back(v.get_string());
    }
    return out;
}

/// A song a scan found: its id follows from where it lies, its name from the file's.
LibrarySong scannedSong(const std::string &folder, const std::string &file)
{
    LibrarySong song;
    song.clipId = scannedClipId(folder, file);
    const QString base = QFileInfo(QString::fromStdString(file)).completeBaseName();
    // Splits at the first " - " only: "A - B - C.mp3" gives the artist "A" and the title "B - C".
    // A name that begins with the dash has no artist, so all of it becomes the title.
    const qsizetype dash = base.indexOf(QStringLiteral(" - "));
    if (dash > 0) {
        song.artists = {base.left(dash).trimmed().toStdString()};
        song.title = base.mid(dash + 3).trimmed().toStdString();
    } else {
        song.title = base.toStdString();
    }
    song.addedAt = QDateTime::currentSecsSinceEpoch();
    song.lyricsStatus = "complete";
    return song;
}

// Whether a song can carry the main lane. This is a looser test than isMixReady, which the vocals
// lane asks for.
bool playable(const LibrarySong &s)
{
    return s.isMainReady && !s.hidden;
}

// A song that does not say whether it has lyrics counts as sung.
bool sings(const LibrarySong &s)
{
    return !s.isNonLyrical.value_or(false);
}

/// Replaces every text that names a song of `to`'s keys with the song it maps to.
void renameSongs(json::value &value, const std::map<std::string, std::string> &to)
{
    // Each text is looked up once and the result is not looked up again, so a map that swaps two
    // songs works. Only a whole text matches, never a part of one.
    if (value.is_string()) {
        if (const auto it = to.find(std::string(value.get_string())); it != to.end())
            value = it->second;
    } else if (value.is_array()) {
        for (json::value &v : value.get_array())
            renameSongs(v, to);
    } else if (value.is_object()) {
        // Only member values are renamed. Objects keyed by song id keep their keys, which is why
        // castMix() rebuilds the clip directory by itself.
        for (auto &member : value.get_object())
            renameSongs(member.value(), to);
    }
}

std::string weekdayDate()
{
    // The locale is named outright so that mix names do not follow the language of the system.
    const QLocale english(QLocale::English);
    return english.toString(QDate::currentDate(), QStringLiteral("ddd d MMM")).toStdString();
}

} // namespace

std::string scannedClipId(const std::string &folder, const std::string &file)
{
    // The id depends on nothing but folder and file name, so a rescan or a restart arrives at the
    // same id and kept edits and playlists still find their song. A moved or renamed file becomes
    // a different song. The "file-" prefix matters too: folderSongs() tells scanned songs from the
    // starting ones by it.
    const QByteArray where = QByteArray::fromStdString(folder + "/" + file);
    return "file-" + QCryptographicHash::hash(where, QCryptographicHash::Sha1).toHex().left(16).toStdString();
}

json::object directoryEntry(const LibrarySong &song)
{
    // These three fields are always present, with an empty title where none is known. The ones
    // below are left out when unknown, so in castMix() they do not overwrite what an entry already
    // says.
    json::object entry{{"artists", textArray(song.artists)}, {"title", song.title.value_or("")}, {"clip_kind", song.clipKind}};
    if (song.version)
        entry["version"] = *song.version;
    if (song.bpm)
        entry["bpm"] = *song.bpm;
    if (song.key)
        entry["key"] = *song.key;
    return entry;
}

StandinWorld::StandinWorld(EngineStandin &engine)
    : m_engine(engine)
    , m_library(defaultShelf())
{
    // Both folders start with a share of the default library; folderSongs() counts on there being
    // two of them.
    m_folders = {{"Music", {}, true}, {"Music/Live Sets", {}, true}};
    // The engine's mix has to exist before this world does: the first saved mix is a copy of it,
    // found again later by its name.
    m_mixes.push_back({m_engine.mix().name, m_engine.mix().theme, nowIso(), m_engine.mix().content, {}});
    const std::string lastWeek = QDateTime::currentDateTimeUtc().addDays(-6).toString(Qt::ISODateWithMs).toStdString();
    // Has no content yet. An empty content means "not made so far", and openMix() casts one when
    // the mix is first opened.
    m_mixes.push_back({"Friday", std::nullopt, lastWeek, {}, {}});
}

StandinWorld::~StandinWorld() = default;

StandinLibrary &StandinWorld::library()
{
    // The reference is handed out only after the kept edits, playlists and lanes have been
    // applied. While a restore is running this returns at once, which lets castMix() read the
    // pools from inside it.
    ensureRestored();
    return *m_library;
}

std::shared_ptr<StandinLibrary> StandinWorld::sharedLibrary()
{
    // Unlike library(), this does not restore first, so the kept parts may not have been applied
    // yet.
    return m_library;
}

void StandinWorld::adoptLibrary(std::shared_ptr<StandinLibrary> library)
{
    // Adopting the library already in use changes nothing and, above all, does not trigger another
    // restore.
    if (!library || library == m_library)
        return;
    m_library = std::move(library);
    // What was kept names songs and playlists of this library: read it again over it.
    m_restoredFrom = nullptr;
}

void StandinWorld::restore()
{
    ensureRestored();
}

void StandinWorld::ensureRestored()
{
    // The store's address marks what has been read. A different store, or the null that
    // adoptLibrary() leaves, makes the next call read everything again.
    const StandinStateStore *store = &m_engine.stateStore();
    if (store == m_restoredFrom || m_restoring)
        return;
    m_restoredFrom = store;
    // While this is set the save methods return early, so a half-read state is not written over
    // the kept one.
    m_restoring = true;
    // Folders come first because they add their scanned songs to the library. The edits, playlists
    // and mixes read after them refer to those songs by id.
    if (const json::value *folders = store->part("music_folders"))
        restoreFolders(*folders);
    // Cleared even when nothing was kept, so edits from an earlier store do not end up in this
    // one.
    m_songEdits.clear();
    if (const json::value *edits = store->part("song_edits"))
        restoreSongEdits(*edits);
    // Lanes may be kept without playlists. The null value then tells restorePlaylists() to leave
    // the library's own playlists as they are.
    if (const json::value *playlists = store->part("playlists"))
        restorePlaylists(*playlists, store->part("lanes"));
    else if (const json::value *lanes = store->part("lanes"))
        restorePlaylists(json::value(nullptr), lanes);
    const json::value *mixes = store->part("mixes");
    if (mixes)
        restoreMixes(*mixes);
    const json::value *fromLibrary = m_engine.knob("mix_from_library");
    if (!mixes && fromLibrary && fromLibrary->is_bool() && fromLibrary->get_bool()) {
        // A first run: the mix the engine opens is made from its own library.
        for (SavedMix &saved : m_mixes)
            saved.content = {};
        StandinMix &mix = m_engine.mix();
        mix.open(castMix(std::nullopt));
        // The saved copy takes over the new content. The other mixes stay empty and are cast one
        // by one as openMix() reaches them.
        if (SavedMix *open = findMix(mix.name))
            open->content = mix.content;
    }
    m_restoring = false;
}

void StandinWorld::restoreFolders(const json::value &part)
{
    // Collected aside and swapped in only when the whole part was readable; one bad folder leaves
    // m_folders and the library untouched. An empty list is valid and means that all folders were
    // removed.
    std::vector<MusicFolder> folders;
    if (!part.is_array())
        return complain(m_engine, "music_folders", "not a list");
    for (const json::value &entry : part.get_array()) {
        const json::object *o = entry.if_object();
        const auto path = o ? jsonString(*o, "path") : std::nullopt;
        if (!path || path->empty())
            return complain(m_engine, "music_folders", "a folder without a path");
        bool ok = true;
        MusicFolder folder{std::string(*path), {}, jsonBool(*o, "started_with") == true};
        // A folder the engine started with has no file list of its own, as its songs are worked
        // out in folderSongs(). For any other folder a missing list is an error.
        if (!folder.startedWith) {
            folder.files = textList(o->if_contains("files"), ok);
            if (!ok)
                return complain(m_engine, "music_folders", "a folder's files are not a list of names");
        }
        folders.push_back(std::move(folder));
    }
    m_folders = std::move(folders);
    for (const MusicFolder &folder : m_folders)
        for (const std::string &file : folder.files)
            m_library->addSong(scannedSong(folder.path, file));
}

namespace {

/// Applies a kept edit to `song`; false when a field cannot be read (then the song is unchanged).
bool applySongEdit(LibrarySong &song, const json::object &edit)
{
    // Works on a copy, so an edit with one bad field has no effect at all. An unknown key or a
    // wrong type ends in the last branch: a rating of 4 or null is taken, a rating of 6 rejects
    // the whole edit.
    LibrarySong changed = song;
    for (const auto &[key, value] : edit) {
        if (key == "hidden" && value.is_bool()) {
            changed.hidden = value.get_bool();
        } else if (key == "rating" && (value.is_null() || (value.is_int64() && value.get_int64() >= 0
                                                             && value.get_int64() <= 5))) {
            changed.rating = value.is_null() ? std::nullopt : std::optional<std::int64_t>(value.get_int64());
        } else if (key == "tags" && value.is_array()) {
            bool ok = true;
            changed.tags = textList(&value, ok);
            if (!ok)
                return false;
        } else if (key == "metadata_edits" && value.is_object()) {
            changed.metadataEdits = value.get_object();
        } else if (key == "kind" && value.is_string() && (value.get_string() == "song" || value.get_string() == "speech")) {
            changed.clipKind = std::string(value.get_string());
        } else {
            return false;
        }
    }
    song = std::move(changed);
    return true;
}

} // namespace

void StandinWorld::restoreSongEdits(const json::value &part)
{
    const json::object *edits = part.if_object();
    if (!edits)
        return complain(m_engine, "song_edits", "not an object");
    bool unreadable = false;
    for (const auto &[clipId, edit] : *edits) {
        const json::object *fields = edit.if_object();
        // A song no longer in the library keeps its edit, for when its folder comes back.
        LibrarySong absent;
        // Without a song in the library the edit is tried on `absent`, which only checks that it
        // can be read.
        LibrarySong *song = m_library->mutableSong(std::string(clipId));
        if (!fields || !applySongEdit(song ? *song : absent, *fields)) {
            // A bad edit costs only itself and the rest are still applied. The complaint follows
            // once after the loop, however many failed.
            unreadable = true;
            continue;
        }
        m_songEdits[clipId] = *fields;
    }
    if (unreadable)
        complain(m_engine, "song_edits", "a song's edit cannot be read");
}

void StandinWorld::keepSongEdit(const std::string &action, const std::string &clipId)
{
    // Call this after the action has changed the song: the value is read back from the library,
    // not passed in. Restoring first matters as well, since a later restore would clear what is
    // noted here.
    ensureRestored();
    const LibrarySong *song = m_library->song(clipId);
    if (!song)
        return;
    // Creates the song's entry on its first edit; later edits add to it. Hiding a song and then
    // rating it 4 leaves {"hidden": true, "rating": 4}, and a repeated action replaces its own
    // field.
    json::value &slot = m_songEdits[clipId];
    if (!slot.is_object())
        slot.emplace_object();
    json::object &fields = slot.get_object();
    if (action == "set_clip_hidden")
        fields["hidden"] = song->hidden;
    else if (action == "set_clip_rating")
        fields["rating"] = song->rating ? json::value(*song->rating) : json::value(nullptr);
    else if (action == "set_clip_tags")
        fields["tags"] = textArray(song->tags);
    else if (action == "set_clip_metadata_edit")
        fields["metadata_edits"] = song->metadataEdits;
    else if (action == "set_clip_kind")
        fields["kind"] = song->clipKind;
    // The edit stays in m_songEdits even when nothing is written now.
    if (!m_restoring && m_engine.stateStore().keeps()) {
        m_engine.stateStore().put("song_edits", m_songEdits);
        noteOpenMix();
    }
}

void StandinWorld::restorePlaylists(const json::value &playlists, const json::value *lanes)
{
    if (!playlists.is_null()) {
        // The playlists are replaced together or not at all. The lanes are a separate part and are
        // still read when the playlists turn out to be unreadable.
        std::vector<LibraryPlaylist> list;
        if (!playlists.is_array()) {
            complain(m_engine, "playlists", "not a list");
            return restoreLanes(lanes);
        }
        for (const json::value &entry : playlists.get_array()) {
            const json::object *o = entry.if_object();
            const auto name = o ? jsonString(*o, "name") : std::nullopt;
            bool ok = true;
            LibraryPlaylist p;
            // The list is read only for a named entry, which also guarantees that `o` is not null.
            // `ok` stays true for a nameless one, so the check below has to test both.
            if (name && !name->empty())
                p.clipIds = textList(o->if_contains("clip_ids"), ok);
            if (!name || name->empty() || !ok) {
                complain(m_engine, "playlists", "a playlist without a name or a list of songs");
                return restoreLanes(lanes);
            }
            p.name = std::string(*name);
            // Keeps a missing field apart from an empty one, matching savePlaylists(), which
            // writes only the fields that are set.
            const auto optional = [o](const char *key) -> std::optional<std::string> {
                const auto text = jsonString(*o, key);
                return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
            };
            p.origin = optional("origin");
            p.collectionId = optional("collection_id");
            p.collectionPool = optional("collection_pool");
            p.displayName = optional("display_name");
            list.push_back(std::move(p));
        }
        m_library->restorePlaylists(std::move(list));
    }
    restoreLanes(lanes);
}

void StandinWorld::restoreLanes(const json::value *lanes)
{
    if (!lanes)
        return;
    const json::object *o = lanes->if_object();
    if (!o)
        return complain(m_engine, "lanes", "not an object");
    // Only lanes present in the part are passed on, and other lane names in it are ignored. One
    // unreadable lane drops the whole part.
    std::map<std::string, std::vector<std::string>> kept;
    for (const char *lane : {"main", "vocals"}) {
        bool ok = true;
        if (o->contains(lane))
            kept[lane] = textList(o->if_contains(lane), ok);
        if (!ok)
            return complain(m_engine, "lanes", "a lane is not a list of playlist names");
    }
    m_library->restoreLanes(std::move(kept));
}

void StandinWorld::restoreMixes(const json::value &part)
{
    const json::object *o = part.if_object();
    const json::array *saved = o ? jsonArray(*o, "saved") : nullptr;
    // An empty list is refused too, since the code below relies on m_mixes having a front entry to
    // fall back on.
    if (!saved || saved->empty())
        return complain(m_engine, "mixes", "no list of saved mixes");
    std::vector<SavedMix> mixes;
    std::set<std::string> names;
    for (const json::value &entry : *saved) {
        const json::object *m = entry.if_object();
        const auto name = m ? jsonString(*m, "name") : std::nullopt;
        // Mixes are looked up by name alone, so a second mix of the same name could never be
        // reached. insert() reports the duplicate and the whole part is refused.
        if (!name || name->empty() || !names.insert(std::string(*name)).second)
            return complain(m_engine, "mixes", "a mix without a name of its own");
        SavedMix mix{std::string(*name), std::nullopt, std::string(jsonString(*m, "last_used_at").value_or("")), {}, {}};
        if (const auto theme = jsonString(*m, "theme"))
            mix.theme = std::string(*theme);
        if (const json::value *played = m->if_contains("played")) {
            bool ok = true;
            mix.played = textList(played, ok);
            if (!ok)
                return complain(m_engine, "mixes", "a mix whose played songs cannot be read");
        }
        // A null content is how saveMixes() writes a mix that has not been cast yet, so it is
        // accepted and left empty. Content that is there must have a segments list.
        if (const json::value *content = m->if_contains("content"); content && !content->is_null()) {
            const json::object *c = content->if_object();
            if (!c || !jsonArray(*c, "segments"))
                return complain(m_engine, "mixes", "a mix whose sections cannot be read");
            mix.content = *c;
        }
        mixes.push_back(std::move(mix));
    }
    const std::string open(jsonString(*o, "open").value_or(""));
    m_mixes = std::move(mixes);
    // Falls back to the first mix when the kept open name is missing or unknown.
    SavedMix *current = findMix(open);
    if (!current)
        current = &m_mixes.front();
    StandinMix &mix = m_engine.mix();
    mix.name = current->name;
    mix.theme = current->theme;
    // The cast draws on the pools, which is why the mixes are restored after folders, edits and
    // playlists.
    if (current->content.empty())
        current->content = castMix(std::nullopt);
    mix.open(current->content);
    m_played = current->played;
    // Forgets which section was noted last, so notePlayed() looks afresh at the first one played.
    m_playedSection.clear();
}

// ---------------- the library's counts ----------------

json::object StandinWorld::readiness()
{
    std::int64_t metadata = 0, mixReady = 0, mainReady = 0, complete = 0, pending = 0, failed = 0;
    const auto &songs = library().songs();
    for (const LibrarySong &s : songs) {
        // One song can count in several of these. main_ready leaves hidden songs out while the
        // total includes them, so the two need not meet even when everything is prepared.
        metadata += s.hasMetadata ? 1 : 0;
        mixReady += s.isMixReady ? 1 : 0;
        mainReady += playable(s) ? 1 : 0;
        complete += s.lyricsStatus == "complete" ? 1 : 0;
        pending += s.lyricsStatus == "pending" ? 1 : 0;
        failed += s.lyricsStatus == "failed" ? 1 : 0;
    }
    return json::object{{"total", static_cast<std::int64_t>(songs.size())},
                        {"metadata_ready", metadata},
                        {"mix_ready", mixReady},
                        {"lyrics_complete", complete},
                        {"lyrics_pending", pending},
                        {"lyrics_failed", failed},
                        {"errored", 0},
                        {"main_ready", mainReady}};
}

json::object StandinWorld::processingManifest(int scanPending, bool scanning)
{
    std::int64_t done = 0;
    const auto &songs = library().songs();
    for (const LibrarySong &s : songs)
        done += s.isMixReady ? 1 : 0;
    // Songs not ready yet plus files still to scan: 36 songs with 28 ready and 2 to scan make 10
    // pending, and at 30 seconds each an estimate of 300 seconds.
    const std::int64_t pending = static_cast<std::int64_t>(songs.size()) - done + scanPending;
    return json::object{{"pending", pending},
                        {"in_progress", scanning ? 1 : 0},
                        {"done", done},
                        {"failed", 0},
                        {"eta_seconds", static_cast<double>(pending) * 30.0},
                        {"live", m_engine.mix().transport.isPlaying()},
                        {"user_stopped", false},
                        {"calibrated", true}};
}

std::vector<std::string> StandinWorld::folderSongs(const MusicFolder &folder)
{
    // The ids are worked out from the file names again, so nothing but names has to be kept for a
    // scanned folder.
    if (!folder.startedWith) {
        std::vector<std::string> ids;
        for (const std::string &file : folder.files)
            ids.push_back(scannedSong(folder.path, file).clipId);
        return ids;
    }
    // The library the engine started with lies in its first folders, shared out in turn.
    std::vector<std::string> own;
    for (const LibrarySong &s : m_library->songs())
        if (s.clipId.rfind("file-", 0) != 0)
            own.push_back(s.clipId);
    std::size_t first = 0;
    std::size_t shares = 0;
    for (const MusicFolder &f : m_folders)
        if (f.startedWith) {
            // Compared by address, so `folder` must be an element of m_folders; a copy would be
            // given the first share.
            if (&f == &folder)
                first = shares;
            ++shares;
        }
    // The shares as the engine started: two folders, whatever was removed since.
    shares = std::max<std::size_t>(shares, 2);
    // Rounded up, so that no song is left over: 36 songs in two shares make 18 and 18, 37 make 19
    // and 18. The bounds below are cut to the list, so a late share may be shorter or empty.
    const std::size_t size = (own.size() + shares - 1) / shares;
    const std::size_t from = std::min(own.size(), first * size);
    return {own.begin() + static_cast<std::ptrdiff_t>(from),
            own.begin() + static_cast<std::ptrdiff_t>(std::min(own.size(), from + size))};
}

json::object StandinWorld::musicFolders()
{
    ensureRestored();
    json::array folders;
    for (const MusicFolder &folder : m_folders)
        folders.push_back(json::object{{"path", folder.path},
                                       {"songs", static_cast<std::int64_t>(folderSongs(folder).size())},
                                       {"not_in_library", 0},
                                       {"error", nullptr}});
    return json::object{{"folders", std::move(folders)}, {"not_added", 0}};
}

bool StandinWorld::removeMusicFolder(const std::string &path)
{
    ensureRestored();
    const auto it = std::find_if(m_folders.begin(), m_folders.end(),
                                 [&](const MusicFolder &f) { return f.path == path; });
    if (it == m_folders.end())
        return false;
    // Only the list of folders changes here; songs already scanned from it stay in the library for
    // now. An unknown path returns false before anything is written.
    m_folders.erase(it);
    saveFolders();
    return true;
}

int StandinWorld::addScannedFolder(const std::string &path, const std::vector<std::string> &files)
{
    ensureRestored();
    auto it = std::find_if(m_folders.begin(), m_folders.end(), [&](const MusicFolder &f) { return f.path == path; });
    // insert() may move the list's storage, so its result replaces the old iterator.
    if (it == m_folders.end())
        it = m_folders.insert(m_folders.end(), MusicFolder{path, {}, false});
    // A rescan replaces the file list instead of adding to it, so names that are gone drop out.
    if (!it->startedWith)
        it->files = files;
    int added = 0;
    // Counts only the songs for which addSong() returned true, so the result can be smaller than
    // the number of files.
    for (const std::string &file : files)
        added += m_library->addSong(scannedSong(path, file)) ? 1 : 0;
    saveFolders();
    return added;
}

std::int64_t StandinWorld::playableCount()
{
    std::int64_t n = 0;
    for (const LibrarySong &s : library().songs())
        n += playable(s) ? 1 : 0;
    return n;
}

// ---------------- the pools ----------------

std::vector<const LibrarySong *> StandinWorld::lanePool(const std::string &lane)
{
    StandinLibrary &lib = library();
    std::vector<const LibrarySong *> pool = lib.pool(lib.lane(lane));
    // Hidden songs are removed here, so the callers do not test for them again. poolBlock() reads
    // the raw pool instead, because it has to count them.
    std::erase_if(pool, [](const LibrarySong *s) { return s->hidden; });
    return pool;
}

json::object StandinWorld::poolBlock()
{
    StandinLibrary &lib = library();
    json::object block;
    for (const char *lane : {"main", "vocals"}) {
        const std::vector<std::string> names = lib.lane(lane);
        const auto pool = lib.pool(names);
        std::int64_t hidden = 0;
        std::int64_t instrumental = 0;
        for (const LibrarySong *s : pool) {
            // A song that is both hidden and instrumental counts as hidden only, so the two
            // numbers can be added. clip_count is the whole pool: of 20 songs with 2 hidden and 3
            // visible instrumentals, 15 remain.
            hidden += s->hidden ? 1 : 0;
            instrumental += !s->hidden && !sings(*s) ? 1 : 0;
        }
        block[lane] = json::object{{"playlist_names", textArray(names)},
                                   {"pool_loaded", true},
                                   {"clip_count", static_cast<std::int64_t>(pool.size())},
                                   {"hidden_excluded", hidden},
                                   {"instrumental_excluded", instrumental},
                                   {"rebuilding", false}};
    }
    return block;
}

json::object StandinWorld::collectionsBlock()
{
    StandinLibrary &lib = library();
    json::object block;
    for (const char *lane : {"main", "vocals"})
        block[lane] = json::object{{"playlists", textArray(lib.lane(lane))}};
    return block;
}

json::object StandinWorld::eligibleBlock()
{
    std::int64_t residentMain = 0;
    for (const LibrarySong *s : lanePool("main"))
        residentMain += playable(*s) ? 1 : 0;
    std::int64_t residentVocals = 0, preparing = 0, stemFeatures = 0, unreadable = 0, light = 0;
    for (const LibrarySong *s : lanePool("vocals")) {
        if (!sings(*s))
            continue;
        // A song that is ready leaves the loop here, so each of the others lands in exactly one of
        // the three groups below. A missing or unfamiliar reason counts as still preparing.
        if (s->isMixReady) {
            ++residentVocals;
            continue;
        }
        if (s->mixReadyGapReason == "stem_features")
            ++stemFeatures;
        else if (s->mixReadyGapReason == "metadata")
            ++unreadable;
        else
            ++preparing;
        // Overlaps with the groups above: these songs lack something for the vocals lane but are
        // ready as mains.
        light += s->isMainReady ? 1 : 0;
    }
    return json::object{{"resident_main", residentMain},
                        {"resident_vocals", residentVocals},
                        {"seeded", true},
                        {"still_preparing_excluded", preparing},
                        {"main_only_excluded", 0},
                        {"stem_features_excluded", stemFeatures},
                        {"metadata_unreadable_excluded", unreadable},
                        {"light_with_mashable_parts", light}};
}

// ---------------- mixes ----------------

SavedMix *StandinWorld::findMix(const std::string &name)
{
    // The pointer returned leads into m_mixes and is lost when a mix is inserted, erased or moved.
    // This does not restore, so callers that may come first have to do so.
    for (SavedMix &m : m_mixes)
        if (m.name == name)
            return &m;
    return nullptr;
}

const std::vector<SavedMix> &StandinWorld::savedMixes()
{
    ensureRestored();
    return m_mixes;
}

bool StandinWorld::hasMix(const std::string &name)
{
    ensureRestored();
    return findMix(name) != nullptr;
}

void StandinWorld::keepOpenMix()
{
    ensureRestored();
    StandinMix &mix = m_engine.mix();
    // Found by name, so the engine's name and the saved one must change together. If no entry
    // matches, the open mix is added at the front as a new one.
    SavedMix *saved = findMix(mix.name);
    if (!saved) {
        m_mixes.insert(m_mixes.begin(), SavedMix{mix.name, mix.theme, nowIso(), {}, {}});
        saved = &m_mixes.front();
    }
    saved->theme = mix.theme;
    saved->content = mix.content;
    saved->played = m_played;
}

void StandinWorld::openMix(const std::string &name, std::optional<json::object> content)
{
    // Goes first for two reasons: the edits of the mix being left are copied back before the
    // engine's content is replaced, and any insertion it makes happens before `saved` points into
    // the list.
    keepOpenMix();
    SavedMix *saved = findMix(name);
    if (!saved) {
        m_mixes.insert(m_mixes.begin(), SavedMix{name, std::nullopt, nowIso(), {}, {}});
        saved = &m_mixes.front();
    }
    // Content passed in wins over what was saved. Otherwise the saved content is used, and a mix
    // that has none is cast now.
    if (content)
        saved->content = std::move(*content);
    else if (saved->content.empty())
        saved->content = castMix(std::nullopt);
    saved->lastUsedAt = nowIso();
    // The list shows the mix used last first.
    std::stable_partition(m_mixes.begin(), m_mixes.end(), [&](const SavedMix &m) { return m.name == name; });
    // The move above shifted the entries, so `saved` may point at another mix by now; the opened
    // one is at the front.
    SavedMix &opened = m_mixes.front();
    StandinMix &mix = m_engine.mix();
    mix.name = opened.name;
    mix.theme = opened.theme;
    mix.open(opened.content);
    m_played = opened.played;
    m_playedSection.clear();
    // Must follow the engine's new name, content and played list: saveMixes() copies these back
    // into the entry of that name, and would otherwise mix up the two mixes.
    saveMixes();
    // The pushes wait for the event loop, so they go out after the current call has returned. The
    // guard drops them if the engine is gone by then.
    QPointer<EngineStandin> guard(&m_engine);
    QTimer::singleShot(0, guard, [guard] {
        if (!guard)
            return;
        guard->pushMixView();
        guard->pushPlayback();
    });
}

json::object StandinWorld::castMix(const std::optional<std::string> &seed)
{
    json::object content = mixContent();
    std::vector<std::string> mains;
    const auto addMain = [&mains](std::string_view id) {
        if (!id.empty() && std::find(mains.begin(), mains.end(), id) == mains.end())
            mains.emplace_back(id);
    };
    // Two passes on purpose: the mains that sections play come before the alternatives they offer.
    // The first one found is the one that `seed` replaces, and earlier roles are the first to get
    // unused songs.
    if (const json::array *segments = jsonArray(content, "segments"))
        for (const json::value &value : *segments)
            if (const json::object *segment = value.if_object())
                addMain(jsonString(*segment, "instrumental_clip_id").value_or(""));
    if (const json::array *segments = jsonArray(content, "segments"))
        for (const json::value &value : *segments)
            if (const json::array *options = value.is_object() ? jsonArray(value.get_object(), "secondary_mains")
                                                               : nullptr)
                for (const json::value &option : *options)
                    if (option.is_object())
                        addMain(jsonString(option.get_object(), "to_clip_id").value_or(""));
    std::vector<std::string> voices;
    json::object directory;
    if (const json::object *d = jsonObject(content, "clip_directory")) {
        directory = *d;
        // Whatever the directory lists besides the mains is treated as a voice.
        for (const auto &entry : *d)
            if (std::find(mains.begin(), mains.end(), entry.key()) == mains.end())
                voices.emplace_back(entry.key());
    }
    std::map<std::string, std::string> to;
    std::set<std::string> used;
    if (seed && !mains.empty()) {
        to[mains.front()] = *seed;
        used.insert(*seed);
    }
    const json::value *fromLibrary = m_engine.knob("mix_from_library");
    if (fromLibrary && fromLibrary->is_bool() && fromLibrary->get_bool()) {
        // Each mix draws on another stretch of its pools.
        const int turn = m_casts++;
        const auto castFrom = [&](const std::vector<std::string> &roles, std::vector<const LibrarySong *> pool) {
            // With an empty pool these roles keep the template's ids.
            if (pool.empty())
                return;
            // Moves the starting point by 7 songs per cast, wrapping at the pool's size: with 20
            // songs, casts 0 to 3 start at 0, 7, 14 and 1.
            const std::size_t start = static_cast<std::size_t>(turn) * 7 % pool.size();
            std::rotate(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(start), pool.end());
            std::size_t next = 0;
            for (const std::string &role : roles) {
                if (to.contains(role))
                    continue;
                // `used` is shared by the seed, the mains and the voices, so a song takes one role
                // only as long as unused ones are left.
                while (next < pool.size() && used.contains(pool[next]->clipId))
                    ++next;
                // When the pool runs out the index wraps and songs repeat: with 4 unused songs and
                // 6 roles, the fifth and sixth get the first and second song again.
                const LibrarySong *song = pool[next < pool.size() ? next++ : (next++) % pool.size()];
                to[role] = song->clipId;
                used.insert(song->clipId);
            }
        };
        // The lanes have different demands: a main only has to be playable, while a voice must be
        // fully prepared and have lyrics.
        auto mainPool = lanePool("main");
        std::erase_if(mainPool, [](const LibrarySong *s) { return !playable(*s); });
        auto vocalPool = lanePool("vocals");
        std::erase_if(vocalPool, [](const LibrarySong *s) { return !s->isMixReady || !sings(*s); });
        castFrom(mains, mainPool);
        castFrom(voices, vocalPool);
    }
    if (to.empty())
        return content;
    // Taken out before the renaming because its keys are song ids, which renameSongs() leaves
    // alone. It is rebuilt below from the copy made earlier.
    content.erase("clip_directory");
    json::value whole(std::move(content));
    renameSongs(whole, to);
    content = std::move(whole.get_object());
    json::object cast;
    for (const auto &entry : directory) {
        const std::string old(entry.key());
        const auto it = to.find(old);
        const std::string id = it == to.end() ? old : it->second;
        json::object named = entry.value().is_object() ? entry.value().get_object() : json::object{};
        // The library's details replace those of the template field by field. A song the library
        // does not know keeps the template's entry.
        if (const LibrarySong *song = m_library->song(id))
            for (auto &field : directoryEntry(*song))
                named[field.key()] = field.value();
        // Roles that share a song end up in one entry, the later one replacing the earlier.
        cast[id] = std::move(named);
    }
    content["clip_directory"] = std::move(cast);
    return content;
}

std::string StandinWorld::newMixName(const std::vector<std::string> &mainPlaylists)
{
    ensureRestored();
    std::string base = weekdayDate();
    // Names the first playlist and counts the rest: "Road" and "Voices" add ", Road +1" to the
    // date.
    if (!mainPlaylists.empty()) {
        base += ", " + mainPlaylists.front();
        if (mainPlaylists.size() > 1)
            base += " +" + std::to_string(mainPlaylists.size() - 1);
    }
    std::string name = base;
    // The engine's name is checked as well, because the open mix may not be in the list yet. The
    // first name taken leads to "... 2", the next to "... 3".
    for (int n = 2; findMix(name) || m_engine.mix().name == name; ++n)
        name = base + " " + std::to_string(n);
    return name;
}

bool StandinWorld::renameMix(const std::string &from, const std::string &to)
{
    // Does not check whether `to` is free; that is up to the caller, since findMix() would only
    // ever find the first of two equal names.
    SavedMix *saved = findMix(from);
    if (!saved)
        return false;
    saved->name = to;
    // Both names must change before saveMixes(). With only the saved one changed, keepOpenMix()
    // would not find the open mix and would add it again under its old name.
    const bool open = m_engine.mix().name == from;
    if (open)
        m_engine.mix().name = to;
    saveMixes();
    if (open) {
        QPointer<EngineStandin> guard(&m_engine);
        QTimer::singleShot(0, guard, [guard] {
            if (guard)
                guard->pushMixView();
        });
    }
    return true;
}

std::string StandinWorld::duplicateMix(const std::string &name)
{
    // Brings the saved copy up to date, so that duplicating the open mix includes its latest
    // edits.
    keepOpenMix();
    const SavedMix *saved = findMix(name);
    if (!saved)
        return {};
    std::string copy = name + " copy";
    for (int n = 2; findMix(copy); ++n)
        copy = name + " copy " + std::to_string(n);
    // Copied before the insertion, which can move the list's storage and leave `saved` dangling.
    SavedMix duplicate = *saved;
    duplicate.name = copy;
    duplicate.lastUsedAt = nowIso();
    // Goes in second place, so the mix at the front stays there. The list cannot be empty here, as
    // `saved` was found in it.
    m_mixes.insert(m_mixes.begin() + 1, std::move(duplicate));
    saveMixes();
    return copy;
}

bool StandinWorld::deleteMix(const std::string &name)
{
    const auto before = m_mixes.size();
    // Expects another mix to be open: where state is kept, saveMixes() puts the open mix back into
    // the list if its name is missing.
    std::erase_if(m_mixes, [&](const SavedMix &m) { return m.name == name; });
    if (m_mixes.size() == before)
        return false;
    saveMixes();
    return true;
}

// ---------------- the mix's length ----------------

int StandinWorld::mixLimit() const
{
    const json::value *limit = m_engine.knob("mix_limit");
    // A limit of zero, a negative one or one that is not an integer counts as not set.
    return limit && limit->is_int64() && limit->get_int64() > 0 ? static_cast<int>(limit->get_int64())
                                                                : kDefaultMixLimit;
}

std::int64_t StandinWorld::sectionsAhead()
{
    StandinMix &mix = m_engine.mix();
    const json::array *segments = jsonArray(mix.content, "segments");
    const std::int64_t count = segments ? static_cast<std::int64_t>(segments->size()) : 0;
    // Sections after the one being played: 10 sections with index 3 playing leave 6. An empty mix
    // would give -1, hence the floor at zero.
    return std::max<std::int64_t>(0, count - 1 - mix.transport.sectionIndex());
}

std::int64_t StandinWorld::surplus()
{
    const std::int64_t ahead = sectionsAhead();
    if (!m_buildReads)
        return ahead;
    // Each call is a step of a pretended build, so reading has an effect. Counting from 0 with 3
    // sections ahead, the calls return 0, 1, 2 and 3; the last one ends the build and later calls
    // return the real number.
    const std::int64_t built = (*m_buildReads)++;
    if (built >= ahead)
        m_buildReads.reset();
    return std::min(built, ahead);
}

json::object StandinWorld::mixLimitBlock()
{
    StandinMix &mix = m_engine.mix();
    const json::array *segments = jsonArray(mix.content, "segments");
    const std::int64_t count = segments ? static_cast<std::int64_t>(segments->size()) : 0;
    const std::int64_t limit = mixLimit();
    const std::int64_t playhead = mix.transport.sectionIndex();
    const bool atLimit = count >= limit;
    // All three must hold: a full mix that is paused midway can still be played on, and one that
    // ran out below the limit can still grow.
    const bool atEnd = atLimit && !mix.transport.isPlaying() && mix.transport.downbeat() >= mix.transport.totalDownbeats();
    json::object block{{"limit", limit},
                       {"compseg_count", count},
                       {"last_index", count - 1},
                       {"playhead_index", playhead},
                       {"compsegs_remaining", std::max<std::int64_t>(0, count - 1 - playhead)},
                       {"near_limit", limit - 1 - playhead <= kNearLimitWindow},
                       {"at_limit", atLimit},
                       {"at_end", atEnd},
                       {"near_limit_window", kNearLimitWindow},
                       {"play_disabled_reason", nullptr},
                       {"play_disabled_message", nullptr}};
    if (atEnd) {
        block["play_disabled_reason"] = "mix_at_limit";
        block["play_disabled_message"] = "the mix reached its length limit; start a new mix to keep playing";
    }
    return block;
}

void StandinWorld::keepAhead()
{
    ensureRestored();
    StandinMix &mix = m_engine.mix();
    if (!mix.transport.isPlaying())
        return;
    notePlayed();
    const json::array *segments = jsonArray(mix.content, "segments");
    const std::int64_t count = segments ? static_cast<std::int64_t>(segments->size()) : 0;
    // The smaller of what is lacking ahead and what the limit leaves room for. If 3 are lacking
    // but only 1 fits, 1 is added; at or over the limit the result is not positive and nothing
    // happens.
    const std::int64_t wanted = std::min<std::int64_t>(kSectionsAhead - sectionsAhead(), mixLimit() - count);
    if (wanted <= 0)
        return;
    growMix(m_engine, static_cast<int>(wanted));
    saveMixes();
}

void StandinWorld::notePlayed()
{
    StandinMix &mix = m_engine.mix();
    if (!mix.transport.isPlaying())
        return;
    const json::array *segments = jsonArray(mix.content, "segments");
    const int index = mix.transport.sectionIndex();
    // The transport reports index 0 for a mix without sections, so the index is checked against
    // the list before use.
    if (!segments || index < 0 || static_cast<std::size_t>(index) >= segments->size())
        return;
    const json::object *section = (*segments)[static_cast<std::size_t>(index)].if_object();
    if (!section)
        return;
    const std::string song(jsonString(*section, "instrumental_clip_id").value_or(""));
    // A section is told by its uid: a mix rebuilt in place has new sections at the same places.
    const std::string key = std::string(jsonString(*section, "compseg_uid").value_or("")) + "@"
                            + std::to_string(index) + ":" + song;
    if (key == m_playedSection)
        return;
    // Set before the test below, so a section that adds nothing to the list is not looked at again
    // on the next call.
    m_playedSection = key;
    // A song that goes on into the next section (or its transition) is listed once.
    if (song.empty() || (!m_played.empty() && m_played.back() == song))
        return;
    // Only direct repeats are left out: sections playing A, A, B, A are listed as A, B, A.
    m_played.push_back(song);
    saveMixes();
}

const std::vector<std::string> &StandinWorld::playedSongs()
{
    ensureRestored();
    // Brings the list up to date first, so the song playing right now is already in it.
    notePlayed();
    return m_played;
}

// ---------------- what lasts ----------------

void StandinWorld::saveMixes()
{
    if (m_restoring || !m_engine.stateStore().keeps())
        return;
    // Anything saved includes the open mix as it stands, so callers need not copy it back
    // themselves.
    keepOpenMix();
    json::array saved;
    // The whole list is written each time. Empty content becomes null, which restoreMixes() reads
    // back as a mix still to be cast.
    for (const SavedMix &m : m_mixes)
        saved.push_back(json::object{{"name", m.name},
                                     {"theme", m.theme ? json::value(*m.theme) : json::value(nullptr)},
                                     {"last_used_at", m.lastUsedAt},
                                     {"content", m.content.empty() ? json::value(nullptr) : json::value(m.content)},
                                     {"played", textArray(m.played)}});
    m_engine.stateStore().put("mixes", json::object{{"open", m_engine.mix().name}, {"saved", std::move(saved)}});
    noteOpenMix();
}

void StandinWorld::noteOpenMix()
{
    const std::string &open = m_engine.mix().name;
    // Every save method ends here, so the note is written only when the name differs from the last
    // one noted. Whether the store keeps anything is tested by the callers.
    if (open == m_notedMix)
        return;
    m_engine.stateStore().putNote(QString::fromLatin1(kOpenMixNote), open);
    m_notedMix = open;
}

void StandinWorld::savePlaylists()
{
    if (m_restoring || !m_engine.stateStore().keeps())
        return;
    json::array playlists;
    // Playlists and lanes are always written together, as the lanes refer to playlists by name.
    for (const LibraryPlaylist &p : m_library->playlists()) {
        json::object row{{"name", p.name}, {"clip_ids", textArray(p.clipIds)}};
        const std::pair<const char *, const std::optional<std::string> *> optional[] = {
            {"origin", &p.origin},
            {"collection_id", &p.collectionId},
            {"collection_pool", &p.collectionPool},
            {"display_name", &p.displayName}};
        for (const auto &[key, value] : optional)
            if (*value)
                row[key] = **value;
        playlists.push_back(std::move(row));
    }
    m_engine.stateStore().put("playlists", std::move(playlists));
    json::object lanes;
    for (const auto &[lane, names] : m_library->lanes())
        lanes[lane] = textArray(names);
    m_engine.stateStore().put("lanes", std::move(lanes));
    noteOpenMix();
}

void StandinWorld::saveFolders()
{
    if (m_restoring || !m_engine.stateStore().keeps())
        return;
    json::array folders;
    for (const MusicFolder &f : m_folders) {
        json::object row{{"path", f.path}};
        // Mirrors restoreFolders(): a row carries either the mark or a file list, and a row with
        // neither would be refused on reading.
        if (f.startedWith)
            row["started_with"] = true;
        else
            row["files"] = textArray(f.files);
        folders.push_back(std::move(row));
    }
    m_engine.stateStore().put("music_folders", std::move(folders));
    noteOpenMix();
}

} // namespace standin
