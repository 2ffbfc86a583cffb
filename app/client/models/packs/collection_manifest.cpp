/*
 * Turns the JSON of a pack manifest into plain structs, by two separate routes. fromVerifiedBytes
 * hashes the raw bytes before it parses them, then reads the descriptive fields and the tracks;
 * parseCollectionPlan takes JSON that is already parsed and reads only the id, the version and the
 * objects to download. Both stop at the first fault by throwing, mostly through wire(), and the
 * code after a wire() call relies on it not returning.
 */
#include "models/packs/collection_manifest.h"

#include "kit/digests.h"
#include "models/packs/collections_errors.h"
#include "models/packs/pack_json.h"

#include <algorithm>
#include <limits>

namespace {

using pack_json::memberText;
using pack_json::wire;

const json::array *optionalArray(const json::object &obj, std::string_view key)
{
    return pack_json::optionalArray(obj, key, toQString(key));
}

// Checks one entry of a track's files and keeps nothing of it, since CollectionTrack has no place
// for files. Clip c1 with role r and a digest in upper case fails as "c1 r has no sha256".
void checkFile(const QString &clipId, const QString &role, const json::value &value)
{
    const QString name = clipId + u' ' + role;
    if (!value.is_object())
        wire(name + QStringLiteral(" is not an object"));
    const auto &file = value.get_object();
    const auto *sha = file.if_contains("sha256");
    if (!sha || !sha->is_string())
        wire(name + QStringLiteral(" sha256 is not a string: ") + memberText(file, "sha256"));
    if (!isLowerHexSha256(toQString(sha->get_string())))
        wire(name + QStringLiteral(" has no sha256"));
    if (!file.if_contains("bytes") || !jsonAsInt(file.at("bytes")))
        wire(name + QStringLiteral(" bytes is not an integer: ") + memberText(file, "bytes"));
    const auto *ext = file.if_contains("ext");
    if (!ext || !ext->is_string())
        wire(name + QStringLiteral(" ext is not a string: ") + memberText(file, "ext"));
}

CollectionTrack parseTrack(const json::value &value)
{
    if (!value.is_object())
        wire(QStringLiteral("a tracks[] row is not an object"));
    const auto &row = value.get_object();
    const auto *clip = row.if_contains("clip_id");
    if (!clip || !clip->is_string())
        wire(QStringLiteral("clip_id is not a string: ") + memberText(row, "clip_id"));
    CollectionTrack track;
    track.clipId = toQString(clip->get_string());
    const QString &id = track.clipId;
    // A missing flag is a fault rather than false, so the struct's default cannot stand in for a
    // statement the manifest did not make.
    const auto *ai = row.if_contains("ai_generated");
    if (!ai || !ai->is_bool())
        wire(id + QStringLiteral(" has no ai_generated field"));
    track.aiGenerated = ai->get_bool();
    const auto *kind = row.if_contains("kind");
    if (!kind || kind->is_null())
        wire(id + QStringLiteral(" has no kind"));
    if (!kind->is_string() || (kind->get_string() != "song" && kind->get_string() != "speech"))
        wire(id + QStringLiteral(" kind ") + jsonValueText(*kind) + QStringLiteral(" is not song or speech"));
    // Presence alone is enough, even with a null value. The error type derives from
    // CollectionsWireDataError, so a handler for that type catches this one too.
    if (row.contains("rights"))
        throw CollectionsOldFormatError(
            id + QStringLiteral(" carries a rights block, which no manifest of this format carries"));
    const auto *files = row.if_contains("files");
    if (!files || files->is_null())
        wire(id + QStringLiteral(" has no files"));
    if (!files->is_object())
        wire(id + QStringLiteral(" files is not an object"));
    for (const auto &entry : files->get_object())
        checkFile(id, toQString(entry.key()), entry.value());
    // The id stands in until a title is found; a null title leaves it in place, while an empty
    // string replaces it.
    track.title = id;
    if (const auto *title = row.if_contains("title"); title && !title->is_null()) {
        if (!title->is_string())
            wire(id + QStringLiteral(" title is not a string: ") + jsonValueText(*title));
        track.title = toQString(title->get_string());
    }
    // Entries that are not strings are skipped here, whereas a manifest label of the wrong kind
    // fails the whole manifest.
    if (const auto *artists = optionalArray(row, "artists")) {
        for (const auto &a : *artists) {
            if (a.is_string())
                track.artists.append(toQString(a.get_string()));
        }
    }
    if (const auto *lyrics = row.if_contains("has_lyrics"); lyrics && !lyrics->is_null() && !lyrics->is_bool())
        wire(id + QStringLiteral(" has_lyrics is not a boolean: ") + jsonValueText(*lyrics));
    return track;
}

} // namespace

CollectionManifest CollectionManifest::fromVerifiedBytes(const QByteArray &bytes, const QString &expectedSha256)
{
    const QString digest = sha256Hex(bytes);
    // The comparison is exact text, so the expected digest must use the same letter case as
    // sha256Hex returns.
    if (digest != expectedSha256)
        throw CollectionsVerifyError(QStringLiteral("the manifest hashes to ") + digest
                                     + QStringLiteral(", not the signed index's ") + expectedSha256);
    auto parsed = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!parsed)
        wire(QStringLiteral("the manifest is not JSON: ") + toQString(parsed.error()));
    if (!parsed->is_object())
        wire(QStringLiteral("the manifest is not an object"));
    const auto &doc = parsed->get_object();
    // The format name is tested before the version, so a foreign document is a wire error and only
    // a manifest of this kind can be called an old format.
    if (jsonString(doc, "format") != std::string_view("tavolune.collections.manifest"))
        wire(QStringLiteral("the manifest is ") + memberText(doc, "format") + QStringLiteral(" version ")
             + memberText(doc, "format_version"));
    const auto *fv = doc.if_contains("format_version");
    const auto number = fv ? jsonAsNumber(*fv) : std::nullopt;
    if (!number || *number != 5)
        throw CollectionsOldFormatError(QStringLiteral("the manifest is version ") + memberText(doc, "format_version")
                                        + QStringLiteral(", not 5; earlier formats are not read"));
    CollectionManifest manifest;
    if (const auto *tracks = optionalArray(doc, "tracks")) {
        for (const auto &t : *tracks)
            manifest.tracks.push_back(parseTrack(t));
    }
    // A null result from optionalArray and an empty list both end here, because either leaves the
    // vector empty.
    if (manifest.tracks.empty())
        wire(QStringLiteral("the manifest has no tracks"));
    const auto *id = doc.if_contains("collection_id");
    if (!id || !id->is_string())
        wire(QStringLiteral("collection_id is not a string: ") + memberText(doc, "collection_id"));
    manifest.collectionId = toQString(id->get_string());
    const auto version = doc.if_contains("version") ? jsonAsInt(doc.at("version")) : std::nullopt;
    if (!version)
        wire(QStringLiteral("version is not an integer: ") + memberText(doc, "version"));
    manifest.version = *version;
    const auto *title = doc.if_contains("title");
    if (!title || !title->is_string())
        wire(QStringLiteral("title is not a string: ") + memberText(doc, "title"));
    manifest.title = toQString(title->get_string());
    const auto *summary = doc.if_contains("summary");
    if (!summary || !summary->is_string())
        wire(QStringLiteral("summary is not a string: ") + memberText(doc, "summary"));
    manifest.summary = toQString(summary->get_string());
    if (const auto *labels = optionalArray(doc, "labels")) {
        for (const auto &l : *labels) {
            if (!l.is_string())
                wire(QStringLiteral("label is not a string: ") + jsonValueText(l));
            manifest.labels.append(toQString(l.get_string()));
        }
    }
    // The total must be an integer but is not kept; parseCollectionPlan adds up its own from the
    // objects.
    if (!doc.if_contains("total_bytes") || !jsonAsInt(doc.at("total_bytes")))
        wire(QStringLiteral("total_bytes is not an integer: ") + memberText(doc, "total_bytes"));
    return manifest;
}

QStringList CollectionManifest::clipIds() const
{
    QStringList ids;
    for (const auto &t : tracks)
        ids.append(t.clipId);
    return ids;
}

// Makes no check of the document's own digest, format or format_version; a caller that needs those
// must do them beforehand.
CollectionPlan parseCollectionPlan(const json::value &value)
{
    if (!value.is_object())
        wire(QStringLiteral("the manifest is not an object"));
    const auto &doc = value.get_object();
    CollectionPlan plan;
    // Whatever JSON kind the id has, its text is taken, and without the member the id stays empty;
    // fromVerifiedBytes insists on a string.
    if (const auto *id = doc.if_contains("collection_id"))
        plan.collectionId = jsonValueText(*id);
    const auto version = doc.if_contains("version") ? jsonAsInt(doc.at("version")) : std::nullopt;
    if (!version)
        wire(QStringLiteral("version is not an integer: ") + memberText(doc, "version"));
    plan.version = *version;
    if (const auto *objects = optionalArray(doc, "objects")) {
        for (const auto &entry : *objects) {
            // An entry that is no object is passed over, but an object with a bad digest or size
            // fails the whole plan.
            if (!entry.is_object())
                continue;
            const auto &o = entry.get_object();
            const auto *sha = o.if_contains("sha256");
            if (!sha || !sha->is_string())
                wire(QStringLiteral("object sha256 is not a string: ") + memberText(o, "sha256"));
            PlannedObject object{toQString(sha->get_string()), 0};
            if (!isLowerHexSha256(object.sha256))
                wire(QStringLiteral("object sha256 \"") + object.sha256
                     + QStringLiteral("\" is not 64 lower-case hexadecimal digits"));
            const auto bytes = o.if_contains("bytes") ? jsonAsInt(o.at("bytes")) : std::nullopt;
            if (!bytes)
                wire(object.sha256 + QStringLiteral(" bytes is not an integer: ") + memberText(o, "bytes"));
            if (*bytes < 0)
                wire(object.sha256 + QStringLiteral(" bytes is negative: ") + QString::number(*bytes));
            // Subtracting keeps the test itself from overflowing, since totalBytes is 0 or more.
            // With 10 bytes left below the maximum, an object of 10 is accepted and one of 11 is
            // refused. The negative test above must come first, or a negative size would pass and
            // lower the total.
            if (*bytes > std::numeric_limits<std::int64_t>::max() - plan.totalBytes)
                wire(QStringLiteral("the plan's objects add up to more than 64 bits of bytes"));
            object.bytes = *bytes;
            plan.totalBytes += *bytes;
            plan.objects.push_back(std::move(object));
        }
    }
    return plan;
}

// A total below 1 counts as finished, which also avoids a division by zero. 50 of 200 gives 0.25,
// and 250 of 200 is held to 1.0.
double CollectionDownloadProgress::fraction() const
{
    if (total < 1)
        return 1.0;
    return std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
}
