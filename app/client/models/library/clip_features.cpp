/*
 * Turns one song's JSON map into a ClipFeatures value and back, and works out the title and artist
 * texts to show for it. Reading goes through cursors over the outer map, its scalars and its
 * curation; a missing id or scalars map ends it with none, while a wrongly typed title, version or
 * top genre throws. The display methods look first at the person's metadata edits, then at the
 * title and artists that were read, and last at the two halves of the clip id. Changes are made on
 * copies through copyWith.
 */
#include "models/library/clip_features.h"

#include "kit/json_member_cursor.h"
#include "models/display_identity.h"
#include "models/library/wire_texts.h"

#include <cmath>
#include <stdexcept>

namespace {

const QString kSeparator = QStringLiteral(" - ");

// Absent and null both give none; any other non-string throws, and the exception leaves fromJson,
// so one bad member loses more than its own field. `repeats` sends the text through repeatedText
// instead of toQString; only genre_top1 asks for it.
std::optional<QString> strictText(const JsonMemberCursor &map, std::string_view key, bool repeats = false)
{
    const json::value *v = map.find(key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        throw std::runtime_error(std::string(key) + " is " + jsonTypeName(*v) + ", expected string");
    const std::string_view text(v->get_string().data(), v->get_string().size());
    return repeats ? repeatedText(text) : toQString(text);
}

// Anything but an array, a missing member included, gives an empty list, so callers can hand over
// the result of find() unchecked.
QStringList textsOf(const json::value *v)
{
    if (v && v->is_array())
        return repeatedTextList(v->get_array());
    return {};
}

// A score without a number reads as 0.0 and cannot be told from a real zero afterwards.
double scalar(const JsonMemberCursor &scalars, std::string_view key)
{
    return scalars.number(key).value_or(0.0);
}

bool isTrue(const JsonMemberCursor &map, std::string_view key)
{
    return map.boolean(key) == true;
}

// Takes the number as a double to test its range, then prefers the exact integer; a fraction is
// cut towards zero, so 4.7 gives 4 and -4.7 gives -4.
std::optional<std::int64_t> truncatedInt(const JsonMemberCursor &map, std::string_view key)
{
    const json::value *v = map.find(key);
    const auto d = v ? jsonAsNumber(*v) : std::nullopt;
    // The cast at the end is undefined for NaN, infinities and values beyond the 64-bit range,
    // which ends near 9.22e18; this limit stays just inside it.
    if (!d || !std::isfinite(*d) || std::abs(*d) >= 9.2e18)
        return std::nullopt;
    // A double holds every integer exactly only up to 2^53, so a whole number must not take the
    // way through the cast.
    if (const auto i = jsonAsInt(*v))
        return i;
    return static_cast<std::int64_t>(*d);
}

// Splits at the first separator: "A - B - C" gives "A". An id without one gives an empty text.
QString beforeSeparator(const QString &id)
{
    const qsizetype split = id.indexOf(kSeparator);
    return split >= 0 ? id.left(split) : QString();
}

// Keeps later separators: "A - B - C" gives "B - C". An id without one gives an empty text, not
// the id.
QString afterSeparator(const QString &id)
{
    const qsizetype split = id.indexOf(kSeparator);
    return split >= 0 ? id.mid(split + kSeparator.size()) : QString();
}

} // namespace

std::optional<ClipFeatures> ClipFeatures::fromJson(const json::object &wire)
{
    const JsonMemberCursor map(wire);
    const auto id = map.string("clip_id");
    const json::object *scalarMap = map.object("scalars");
    if (!id || id->empty() || !scalarMap)
        return std::nullopt;
    const JsonMemberCursor scalars(*scalarMap);
    ClipFeatures c;
    c.clipId = toQString(*id);
    c.title = strictText(map, "title");
    // An array sets the field even when it is empty; anything else leaves it none, and toJson
    // keeps the two apart as [] and null.
    if (const json::value *a = map.find("artists"); a && a->is_array())
        c.artists = textsOf(a);
    c.version = strictText(map, "version");
    c.danceability = scalar(scalars, "danceability");
    c.valence = scalar(scalars, "valence");
    c.arousal = scalar(scalars, "arousal");
    c.moodAggressive = scalar(scalars, "mood_aggressive");
    c.moodHappy = scalar(scalars, "mood_happy");
    c.moodSad = scalar(scalars, "mood_sad");
    c.moodRelaxed = scalar(scalars, "mood_relaxed");
    c.genreTop1 = strictText(scalars, "genre_top1", true);
    if (const json::array *top3 = scalars.array("genre_top3")) {
        std::vector<GenreCandidate> candidates;
        for (const json::value &e : *top3) {
            if (!e.is_object())
                continue;
            // An entry needs both members to count; an incomplete one is dropped and the rest of
            // the song is still read.
            const auto label = repeatedTextMember(e.get_object(), "label");
            const auto confidence = jsonNumber(e.get_object(), "confidence");
            if (label && confidence)
                candidates.push_back({*label, *confidence});
        }
        // An array without a usable entry leaves the field none, so a present list has at least
        // one candidate after reading.
        if (!candidates.empty())
            c.genreTop3 = std::move(candidates);
    }
    if (const json::object *versions = map.object("model_versions"))
        for (const auto &kv : *versions)
            c.modelVersions.emplace_hint(
                c.modelVersions.end(), repeatedText(std::string_view(kv.key().data(), kv.key().size())),
                kv.value().is_string()
                    ? repeatedText(std::string_view(kv.value().get_string().data(), kv.value().get_string().size()))
                    : jsonValueText(kv.value()));
    // Stands in for a missing curation map, so the reads below need no branch of their own. Both
    // arms of the choice are lvalues of one type, so no object is copied.
    static const json::object kNoCuration;
    const json::object *curationMap = map.object("curation");
    const JsonMemberCursor curation(curationMap ? *curationMap : kNoCuration);
    c.hidden = isTrue(curation, "hidden");
    c.favorite = isTrue(curation, "favorite");
    c.rating = truncatedInt(curation, "rating");
    c.tags = textsOf(curation.find("tags"));
    if (const json::object *edits = curation.object("metadata_edits"))
        c.metadataEdits = *edits;
    c.isMixReady = isTrue(map, "is_mix_ready");
    c.hasMetadata = isTrue(map, "has_metadata");
    if (const auto status = map.string("lyrics_status"))
        c.lyricsStatus = repeatedText(*status);
    c.isNonLyrical = isTrue(map, "is_non_lyrical");
    c.missingStems = textsOf(map.find("missing_stems"));
    if (const auto reason = map.string("mix_ready_gap_reason"))
        c.mixReadyGapReason = repeatedText(*reason);
    c.completion = ClipCompletion::fromWire(map.find("completion"));
    return c;
}

// Writes under the keys that fromJson reads. Absent artists, genre candidates and rating become
// null, while an absent completion leaves its key out.
json::object ClipFeatures::toJson() const
{
    json::object out;
    out["clip_id"] = clipId.toStdString();
    out["title"] = textOrNull(title);
    out["artists"] = artists ? json::value(textArray(*artists)) : json::value(nullptr);
    out["version"] = textOrNull(version);
    json::object s;
    s["danceability"] = danceability;
    s["valence"] = valence;
    s["arousal"] = arousal;
    s["mood_aggressive"] = moodAggressive;
    s["mood_happy"] = moodHappy;
    s["mood_sad"] = moodSad;
    s["mood_relaxed"] = moodRelaxed;
    s["genre_top1"] = textOrNull(genreTop1);
    if (genreTop3) {
        json::array top3;
        for (const GenreCandidate &g : *genreTop3)
            top3.push_back(json::object{{"label", g.label.toStdString()}, {"confidence", g.confidence}});
        s["genre_top3"] = std::move(top3);
    } else {
        s["genre_top3"] = nullptr;
    }
    out["scalars"] = std::move(s);
    json::object versions;
    for (const auto &[k, v] : modelVersions)
        versions[k.toStdString()] = v.toStdString();
    out["model_versions"] = std::move(versions);
    json::object curation;
    curation["hidden"] = hidden;
    curation["favorite"] = favorite;
    curation["rating"] = rating ? json::value(*rating) : json::value(nullptr);
    curation["tags"] = textArray(tags);
    curation["metadata_edits"] = metadataEdits;
    out["curation"] = std::move(curation);
    out["is_mix_ready"] = isMixReady;
    out["has_metadata"] = hasMetadata;
    out["lyrics_status"] = lyricsStatus.toStdString();
    out["is_non_lyrical"] = isNonLyrical;
    out["missing_stems"] = textArray(missingStems);
    out["mix_ready_gap_reason"] = textOrNull(mixReadyGapReason);
    if (completion)
        out["completion"] = completion->toWire();
    return out;
}

// Only the arguments that are set replace a field. An empty list or object is set, so it empties
// the tags or the edits.
ClipFeatures ClipFeatures::copyWith(std::optional<QStringList> newTags, std::optional<std::int64_t> newRating,
                                    bool clearRating, std::optional<json::object> newMetadataEdits) const
{
    ClipFeatures copy = *this;
    if (newTags)
        copy.tags = std::move(*newTags);
    // Clearing wins over a new rating. It needs its own flag because a missing `newRating` already
    // means "keep".
    if (clearRating)
        copy.rating.reset();
    else if (newRating)
        copy.rating = newRating;
    if (newMetadataEdits)
        copy.metadataEdits = std::move(*newMetadataEdits);
    return copy;
}

// An empty edited title counts as no edit, so displayTitle goes on to the title that was read.
std::optional<QString> ClipFeatures::overrideTitle() const
{
    const auto t = jsonQString(metadataEdits, "title");
    if (!t || t->isEmpty())
        return std::nullopt;
    return t;
}

// An empty edited list counts as no edit, so a returned list has at least one entry; displayArtist
// relies on this when it calls front().
std::optional<QStringList> ClipFeatures::overrideArtists() const
{
    const json::array *a = jsonArray(metadataEdits, "artists");
    if (!a || a->empty())
        return std::nullopt;
    QStringList out;
    for (const json::value &e : *a)
        out.append(jsonValueText(e));
    return out;
}

QString ClipFeatures::displayTitle() const
{
    if (auto o = overrideTitle())
        return *o;
    if (title && !title->isEmpty())
        return *title;
    return afterSeparator(clipId);
}

QString ClipFeatures::displayArtist() const
{
    if (auto o = overrideArtists())
        return o->front();
    if (artists && !artists->isEmpty())
        return artists->front();
    return beforeSeparator(clipId);
}

// The edited list replaces the other one as a whole; the two are not merged.
QString ClipFeatures::displayArtists() const
{
    const auto o = overrideArtists();
    return artistLine(o ? o : artists, displayArtist());
}
