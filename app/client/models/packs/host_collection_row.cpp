/*
 * Reads the host engine's pack list into rows and turns its refusal codes into sentences for the
 * user. parseHostCollectionRows walks the list and gives each object to parseRow, which reads
 * members through typed and optionalInt. Both throw through wire, so one badly typed member
 * discards the rows already read, whereas list entries that are not objects are passed over.
 * toManifest works later, on a finished row, and hostRefusalText uses none of the rest.
 */
#include "models/packs/host_collection_row.h"

#include "models/packs/collections_errors.h"
#include "models/packs/pack_json.h"

namespace {

using pack_json::wire;

/// Absent and null read as none; another type fails the list.
const json::value *typed(const json::object &row, std::string_view key, bool (json::value::*is)() const noexcept,
                         const QString &id)
{
    const auto *v = row.if_contains(key);
    if (!v || v->is_null())
        return nullptr;
    // `is` points to one of json::value's own type tests, so the caller picks the wanted type:
    // "enabled": 1 read with is_bool throws here. A non-null result can therefore go straight to
    // the matching get_ accessor.
    if (!(v->*is)())
        wire(QStringLiteral("host collection ") + id + u' ' + toQString(key) + QStringLiteral(" has the wrong type: ")
             + jsonValueText(*v));
    return v;
}

// Treats absent and null as typed does, but returns the converted number. A value that jsonAsInt
// can't convert throws instead of passing for absent.
std::optional<std::int64_t> optionalInt(const json::object &row, std::string_view key, const QString &id)
{
    const auto *v = row.if_contains(key);
    if (!v || v->is_null())
        return std::nullopt;
    const auto n = jsonAsInt(*v);
    if (!n)
        wire(QStringLiteral("host collection ") + id + u' ' + toQString(key) + QStringLiteral(" is not an integer: ")
             + jsonValueText(*v));
    return n;
}

// Elements that are not text are dropped without an error: ["a", 1, "b"] gives a and b.
QStringList strings(const json::array &values)
{
    QStringList out;
    for (const auto &v : values) {
        if (v.is_string())
            out.append(toQString(v.get_string()));
    }
    return out;
}

HostCollectionRow parseRow(const json::object &row)
{
    const auto *idValue = row.if_contains("collection_id");
    // The id is checked before anything else because each later error text names the pack by it.
    if (!idValue || !idValue->is_string() || idValue->get_string().empty())
        wire(QStringLiteral("a host collection row has no id"));
    HostCollectionRow out;
    out.collectionId = toQString(idValue->get_string());
    // A reference into `out`, so collectionId must not change while the reads below still use it.
    const QString &id = out.collectionId;
    out.version = optionalInt(row, "version", id);
    out.manifestFormatVersion = optionalInt(row, "manifest_format_version", id);
    const auto *state = typed(row, "state", &json::value::is_string, id);
    // The fallback covers only an absent or null state; an empty text is kept as it is.
    out.state = state ? toQString(state->get_string()) : QStringLiteral("unknown");
    const auto *title = typed(row, "title", &json::value::is_string, id);
    out.title = title ? toQString(title->get_string()) : id;
    if (const auto *labels = typed(row, "labels", &json::value::is_array, id))
        out.labels = strings(labels->get_array());
    if (const auto *enabled = typed(row, "enabled", &json::value::is_bool, id))
        out.enabled = enabled->get_bool();
    // Reads cast to void store nothing. They are there for the throw, so "card_labels": "x" fails
    // the list although no field holds card labels.
    if (const auto *source = typed(row, "source", &json::value::is_object, id))
        (void)typed(source->get_object(), "name", &json::value::is_string, id);
    (void)optionalInt(row, "clip_count", id);
    (void)typed(row, "card_labels", &json::value::is_array, id);
    (void)typed(row, "ai_generated_clip_ids", &json::value::is_array, id);
    if (const auto *tracks = typed(row, "tracks", &json::value::is_array, id)) {
        for (const auto &entry : tracks->get_array()) {
            // A track entry that is not an object is skipped, but a wrongly typed member inside a
            // track object still fails the whole list.
            if (!entry.is_object())
                continue;
            const auto &t = entry.get_object();
            CollectionTrack track;
            if (const auto *clip = typed(t, "clip_id", &json::value::is_string, id))
                track.clipId = toQString(clip->get_string());
            const auto *trackTitle = typed(t, "title", &json::value::is_string, id);
            // A track without a title shows its clip id. With neither, both stay empty and the
            // track is still added.
            track.title = trackTitle ? toQString(trackTitle->get_string()) : track.clipId;
            if (const auto *artists = typed(t, "artists", &json::value::is_array, id))
                track.artists = strings(artists->get_array());
            if (const auto *ai = typed(t, "ai_generated", &json::value::is_bool, id))
                track.aiGenerated = ai->get_bool();
            (void)typed(t, "has_lyrics", &json::value::is_bool, id);
            (void)typed(t, "kind", &json::value::is_string, id);
            out.tracks.push_back(std::move(track));
        }
    }
    return out;
}

} // namespace

// Copies the fields, leaving the row usable. State, enabled and the format version are not carried
// over, and a missing version can no longer be told from version 0.
CollectionManifest HostCollectionRow::toManifest() const
{
    CollectionManifest m;
    m.collectionId = collectionId;
    m.version = version.value_or(0);
    m.title = title;
    m.labels = labels;
    m.tracks = tracks;
    return m;
}

std::vector<HostCollectionRow> parseHostCollectionRows(const json::object &reply)
{
    std::vector<HostCollectionRow> rows;
    const auto *list = reply.if_contains("collections");
    // A missing or null list reads the same as an empty one.
    if (!list || list->is_null())
        return rows;
    if (!list->is_array())
        wire(QStringLiteral("collections is not a list"));
    for (const auto &entry : list->get_array()) {
        if (entry.is_object())
            rows.push_back(parseRow(entry.get_object()));
    }
    return rows;
}

QString hostRefusalText(const QString &code)
{
    if (code == QStringLiteral("demo_library_off"))
        return QStringLiteral("Packs are off in this version of Tavolune.");
    if (code == QStringLiteral("signed_out"))
        return QStringLiteral("Sign in on this computer to use packs.");
    if (code == QStringLiteral("not_in_this_build"))
        return QStringLiteral("This version of Tavolune can't install packs on this computer.");
    if (code == QStringLiteral("storage_error"))
        return QStringLiteral(
            "This computer couldn't save the pack. Check that it has free disk space, then try again.");
    if (code == QStringLiteral("mix_playing"))
        return QStringLiteral("Pause the mix, then update or remove the pack.");
    // Codes are compared exactly, so an unknown, empty or differently cased code ends here.
    return QStringLiteral("This computer couldn't install or change that pack. Try again, or remove it and reinstall.");
}
