#include "standin_library.h"

#include "engine_standin.h"
#include "standin_json.h"
#include "standin_song_answers.h"
#include "standin_world.h"

#include "kit/json.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace json = boost::json;

namespace standin {

namespace {

/// A small generator of our own: the standard distributions differ between library versions, and
/// the tests count over the same songs the stand-in serves.
class Generator
{
public:
    // The seed is the whole starting state, so two generators made with one seed give the same
    // sequence as long as they are asked in the same order.
    explicit Generator(std::uint64_t seed)
        : m_state(seed)
    {}
    // The stored state only moves on by a fixed addition that wraps at 64 bits; the shifts and
    // multiplications work on a copy. The mixing therefore never feeds back into the state, and
    // the n-th value depends on the seed and n alone.
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2 to the power
    // of -53. The result is at least 0 and always less than 1; a shifted value of 2 to the power
    // of 52 gives 0.5.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Answers 0 to n - 1. The remainder is taken by n, so n must not be 0.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(double p) { return unit() < p; }
    template<typename T, std::size_t N>
    const T &pick(const T (&list)[N])
    {
        return list[below(N)];
    }
    // Draws once for each digit, so hex(12) moves the generator on by twelve values and hex(32) by
    // thirty-two.
    std::string hex(int digits)
    {
        static const char kHex[] = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < digits; ++i)
            out += kHex[below(16)];
        return out;
    }

private:
    std::uint64_t m_state;
};

// Both the order and the length of these lists are part of what a seed means: pick takes a
// remainder by the length, so an added, removed or moved entry changes the songs that are
// generated. Artist names also go into the readable clip ids.
const char *const kArtists[] = {"Harbour Lights", "The Quays",     "Ébène Quartet", "ÆON",          "Straße Null",
                                "Ωmega Static",   "Noor & Vale",   "808 Pylons",    "Lumen Drift",  "Café Satellite",
                                "Kites of June",  "Mira Solenne",  "Dune Parade",   "Øresund Echo", "Paper Tigers",
                                "Ivy Lanterns",   "Cold Meridian", "Señora Luz",    "Velvet Hours", "Ninefold",
                                "Ashgrove",       "Blue Ferris",   "Tallow & Rain", "Juniper Row"};
const char *const kWords[] = {"Night", "Harbour", "Glass", "River",   "Echo",  "Summer", "Static", "Neon",
                              "Paper", "Golden",  "Quiet", "Signal",  "Drift", "Ember",  "Velvet", "Hollow",
                              "Crown", "Mirror",  "Tide",  "Lantern", "Storm", "Orbit",  "Cinder", "Meadow"};
// Handed out only in the shape with oddities. The text filter takes a search literally, so
// searching for .* finds songs whose text holds those two characters and does not act as a
// pattern.
const char *const kOddTitles[] = {"...And Justice",  "¿Qué?",        "22 Lights",   "Crème Brûlée",
                                  "#hashtag",        "Ωmega Point",  "(Interlude)", "100%",
                                  "Æther",           "Naïve Waltz",  "'Til Dawn",   "&",
                                  "\"Quoted\" Love", "50% Off ';--", ".*"};
const char *const kKeys[] = {"C major", "C minor", "D major", "D minor", "E major", "E minor", "F major",  "F minor",
                             "G major", "G minor", "A major", "A minor", "B major", "B minor", "F# minor", "Bb major"};
const char *const kGenres[] = {"pop",
                               "rock",
                               "electronic--house",
                               "electronic--techno",
                               "hip hop",
                               "jazz",
                               "folk",
                               "rock---indie--shoegaze",
                               "soul",
                               "classical",
                               "ambient",
                               "latin"};
// The entry of two spaces is a version that is set but blank. generateSong replaces it in the
// shape without oddities.
const char *const kVersions[] = {"Live", "Remix", "Acoustic", "Radio Edit", "  ", "Demo"};
const char *const kGapReasons[] = {"metadata", "stems", "stale_stems", "stem_features", "quantum_flux"};
// "complete" stands here three times out of six, so about half of the songs that get a status have
// finished lyrics.
const char *const kLyrics[] = {"complete", "complete", "complete", "pending", "none", "failed"};
// Must name the same values that generateSong leaves unset for a song still being analysed;
// otherwise a row would hold a null that its unknown_fields does not explain, or list a value that
// is there.
const char *const kAnalysisFields[] = {"bpm",     "duration_seconds", "key",      "danceability", "valence",
                                       "arousal", "mood_happy",       "mood_sad", "mood_relaxed", "mood_aggressive"};

// Rounds to the nearest multiple of step, which must not be 0: 97.3 with a step of 0.5 becomes
// 194.6, then 195, then 97.5.
double rounded(double value, double step)
{
    return std::round(value / step) * step;
}

// The completion record of song i. One draw decides whether it is done, and the status, the
// sources, the needs and who owes the work all follow from it, so they can't contradict each
// other.
json::value completionFor(Generator &g, int i)
{
    // Returns before the draw, so such a song uses one value fewer of the generator. Song 0 ends
    // here, and so does 106, the next even multiple of 53.
    if (i % 53 == 0)
        return json::object{{"error", "the engine could not read this song's record"}};
    const bool done = g.chance(0.6);
    json::array needs;
    if (!done)
        needs = {"transcript", "vocal_lines"};
    // Stays null for most songs. Song 82 gets a record with requested_at 1700000082 and, as 82 % 4
    // is 2, two attempts.
    json::value cloudPending = nullptr;
    if (i % 41 == 0)
        cloudPending = json::object{
            {"requested_at", 1.7e9 + i}, {"next_check_at", nullptr}, {"attempts", i % 4}, {"expired", false}};
    return json::object{
        {"tier", "standard"},
        {"stems", json::object{{"state", "fresh"}, {"tier", "standard"}, {"capability_ok", true}}},
        {"features", true},
        {"transcript", json::object{{"status", done ? "complete" : "pending"}, {"source", done ? "local" : "none"}}},
        {"vocal_lines", json::object{{"source", done ? "local" : "none"}}},
        {"steering", json::object{{"source", "local"}, {"shortfall_stages", json::array{}}}},
        {"needs", needs},
        {"owed_by", done ? "none" : "host"},
        {"not_before", json::object{{"when", nullptr}, {"reason", nullptr}}},
        {"cloud_pending", cloudPending},
        {"analysis_upgrade_available", i % 7 == 0},
    };
}

/// A title made of two words, drawn from the song's place rather than the generator, so both
/// shapes of the library draw the same values for everything else.
std::string plainTitle(int i)
{
    // There are 24 words. Song 46 takes word 22 and, as 46 / 24 is 1, word 8, which gives "Cinder
    // Paper". The pairs start to repeat after 24 * 24 = 576 places.
    constexpr auto kCount = static_cast<int>(std::size(kWords));
    return std::string(kWords[i % kCount]) + " " + kWords[(i / kCount + 7) % kCount];
}

// Fills song i partly from its place and partly from the generator. Each draw moves the state
// shared with the songs after it, so adding, dropping or moving one changes the rest of the
// library. Both shapes must make the same draws: shape may choose between values but must never
// decide whether something is drawn.
LibrarySong generateSong(Generator &g, int i, std::set<std::string> &ids, LibraryShape shape)
{
    const bool odd = shape == LibraryShape::WithOddities;
    LibrarySong s;
    const std::string artist = g.pick(kArtists);
    s.artists = {artist};
    if (i % 9 == 0)
        s.artists.push_back(g.pick(kArtists));
    // The first matching case wins, so song 0, which fits all three, gets the empty title. An
    // empty title and a missing one are different values: the first is known to a filter, the
    // second is not.
    if (i % 97 == 0)
        s.title = odd ? std::optional<std::string>(std::string()) : plainTitle(i);
    else if (i % 211 == 0)
        s.title = odd ? std::nullopt : std::optional<std::string>(plainTitle(i));
    else if (i % 23 == 0) {
        // Drawn even when the plain shape throws it away, to keep the generator in step between
        // the two shapes.
        const std::string picked = g.pick(kOddTitles);
        s.title = odd ? picked : plainTitle(i);
    } else
        s.title = std::string(g.pick(kWords)) + " " + g.pick(kWords);
    if (i % 13 == 0) {
        s.version = g.pick(kVersions);
        // Replaces a blank version with a fixed word instead of drawing again, since a second draw
        // would shift every later value of this shape only.
        if (!odd && s.version->find_first_not_of(' ') == std::string::npos)
            s.version = "Extended";
    }

    // Both id shapes: a readable "Artist - Title" and the two opaque minted forms.
    do {
        // Of the places divisible by 3, odd ones get the short form and even ones the long: song 3
        // a "song-" id, song 6 a "ca-" id. Only these can come out anew when the loop repeats. The
        // readable form ends in the song's own number, which makes it unique at the first try;
        // song 211 with oddities, having no title, is "Untitled 211" after the artist.
        if (i % 3 == 0)
            s.clipId = (i % 2 ? "song-" + g.hex(12) : "ca-" + g.hex(32));
        else
            s.clipId = artist + " - " + s.title.value_or("Untitled") + " " + std::to_string(i);
    } while (!ids.insert(s.clipId).second);

    // Each song lies 600 seconds before the one in front of it, plus 0 to 598 seconds drawn. As
    // the addition stays below 600, the times fall strictly with the place: song 1 is added at
    // 1699999998 at the latest, before song 0's earliest 1700000000.
    s.addedAt = 1'700'000'000 - static_cast<std::int64_t>(i) * 600 + static_cast<std::int64_t>(g.below(599));
    const bool analysing = i % 31 == 0;
    if (analysing)
        for (const char *field : kAnalysisFields)
            s.unknownFields.emplace_back(field);
    // A name that fieldOf has no getter for, so a client meets an unknown field it can't look up.
    // Song 0 lists it after the analysis fields.
    if (i % 127 == 0)
        s.unknownFields.emplace_back("engine_private_field");
    // A song still being analysed skips these draws altogether. That is the same in both shapes,
    // because it depends on the place only.
    if (!analysing) {
        s.bpm = rounded(60.0 + g.unit() * 120.0, 0.5);
        s.durationSeconds = rounded(90.0 + g.unit() * 330.0, 1.0);
        s.danceability = g.unit();
        s.valence = g.unit();
        s.arousal = g.unit();
        s.moodHappy = g.unit();
        s.moodSad = g.unit();
        s.moodRelaxed = g.unit();
        s.moodAggressive = g.unit();
        // Here the key is missing although the analysis is over, and unknownFields does not
        // mention it.
        if (i % 19 != 0)
            s.key = g.pick(kKeys);
    }
    if (i % 17 != 0)
        s.genreTop1 = g.pick(kGenres);
    s.clipKind = i % 47 == 0 ? "speech" : "song";
    // One draw split three ways: below 0.2 the song has no lyrics, from 0.2 up to 0.9 it has them,
    // and above that the flag stays unset, which queries treat as unknown and not as false.
    const double lyrical = g.unit();
    if (lyrical < 0.2)
        s.isNonLyrical = true;
    else if (lyrical < 0.9)
        s.isNonLyrical = false;
    if (i % 29 != 0)
        s.lyricsStatus = g.pick(kLyrics);
    // A library as the engine first finds it has nothing hidden: hiding is the user's doing.
    s.hidden = odd && i % 25 == 0;
    s.isMixReady = i % 6 != 0;
    // Every mix-ready song is main-ready too, and so is every second one that is not: song 6 is
    // neither, song 12 is main-ready only.
    s.isMainReady = s.isMixReady || i % 12 == 0;
    // Walks through the reasons in turn: song 6 gets "stems", song 12 "stale_stems", song 30
    // "metadata". Song 36 is not ready and gives no reason, so a client can't rely on finding one.
    if (!s.isMixReady && i % 36 != 0)
        s.mixReadyGapReason = kGapReasons[(i / 6) % std::size(kGapReasons)];
    // An unset reason differs from any text, so songs without a reason count as having both
    // metadata and stems.
    s.hasMetadata = s.mixReadyGapReason != "metadata";
    s.hasStems = s.mixReadyGapReason != "stems";
    if (i % 2 == 0)
        s.completion = completionFor(g, i);
    // Generated ratings run from 1 to 5. A rating of 0 comes only from an edit or from songs
    // handed in.
    if (i % 11 == 0)
        s.rating = static_cast<std::int64_t>(g.below(5)) + 1;
    if (i % 43 == 0)
        s.tags = {"warmup"};
    return s;
}

// The text that the text filter and the theme fill search. Parts are joined by a line break so
// that a search without one can't match across the end of a title and the start of an artist. It
// is case-folded once here, so whatever is compared with it must be folded as well, and it has to
// be made again when title, artists or version change.
QString searchTextOf(const LibrarySong &s)
{
    QStringList parts;
    if (s.title)
        parts.append(QString::fromStdString(*s.title));
    for (const std::string &a : s.artists)
        parts.append(QString::fromStdString(a));
    if (s.version)
        parts.append(QString::fromStdString(*s.version));
    return parts.join(QChar(u'\n')).toCaseFolded();
}

// ---- reading values ----

std::optional<double> numberOf(const json::value *v)
{
    // Boost.JSON keeps whole numbers and fractions as different kinds, so all three are read: 120
    // and 120.0 on the wire become the same value. A null pointer, a text or a bool gives none.
    if (!v)
        return std::nullopt;
    if (v->is_double())
        return v->get_double();
    if (v->is_int64())
        return static_cast<double>(v->get_int64());
    if (v->is_uint64())
        return static_cast<double>(v->get_uint64());
    return std::nullopt;
}

// Entries that are not texts are dropped without an error, and a missing or wrongly typed value
// gives an empty list. Callers that must tell a missing list from an empty one have to look at the
// value themselves.
std::vector<std::string> textsOf(const json::value *v)
{
    std::vector<std::string> out;
    if (v && v->is_array())
        for (const json::value &e : v->get_array())
            if (e.is_string())
                out.emplace_back(e.get_string());
    return out;
}

// Unset values are written as null and not left out, so a row that shows a band has all of that
// band's keys.
json::value orNull(const std::optional<std::string> &v)
{
    return v ? json::value(*v) : json::value(nullptr);
}

json::value orNull(const std::optional<double> &v)
{
    return v ? json::value(*v) : json::value(nullptr);
}

/// A song's value of one query field: a number, a text, a bool, or none.
struct FieldValue
{
    // The kind says which of the members below counts; the others keep their defaults. None stands
    // both for a value the song lacks and for a field that fieldOf does not know.
    enum class Kind { None, Number, Text, Bool } kind = Kind::None;
    double number = 0;
    std::string text;
    bool flag = false;

    static FieldValue of(const std::optional<double> &v)
    {
        return v ? FieldValue{Kind::Number, *v, {}, false} : FieldValue{};
    }
    static FieldValue of(const std::optional<std::string> &v)
    {
        return v ? FieldValue{Kind::Text, 0, *v, false} : FieldValue{};
    }
    static FieldValue of(std::optional<bool> v) { return v ? FieldValue{Kind::Bool, 0, {}, *v} : FieldValue{}; }
    [[nodiscard]] bool known() const { return kind != Kind::None; }
    // The name under which facetOf counts the value. None gives an empty text, the same as a known
    // empty title, so callers check known() first to keep the two apart.
    [[nodiscard]] std::string asKey() const
    {
        switch (kind) {
        case Kind::Text:
            return text;
        case Kind::Bool:
            return flag ? "true" : "false";
        case Kind::Number:
            return json::serialize(json::value(number));
        case Kind::None:
            break;
        }
        return {};
    }
};

// Thrown by the parts of a query and turned into a refusal with this code and message by
// queryClips. It does not derive from std::exception, so a handler for that type would not catch
// it.
struct QueryFailure
{
    std::string code;
    std::string message;
};

// The one place where field names of filters, sorts and facets get their meaning. A name not
// listed is not an error but gives None: a sort by it changes nothing, and a facet counts every
// song as unknown.
FieldValue fieldOf(const LibrarySong &s, std::string_view field)
{
    using Getter = std::function<FieldValue(const LibrarySong &)>;
    // Built at the first call and then shared. The keys are views of literals, which live as long
    // as the program. Values that are always there are wrapped in an optional of their own type,
    // because a bare bool or integer would fit more than one overload of FieldValue::of.
    static const std::map<std::string_view, Getter> kFields{
        {"added_at", [](const LibrarySong &x) { return FieldValue::of(std::optional<double>(double(x.addedAt))); }},
        {"title", [](const LibrarySong &x) { return FieldValue::of(x.title); }},
        {"artist_primary",
         [](const LibrarySong &x) {
             return FieldValue::of(x.artists.empty() ? std::nullopt : std::optional<std::string>(x.artists.front()));
         }},
        {"bpm", [](const LibrarySong &x) { return FieldValue::of(x.bpm); }},
        {"duration_seconds", [](const LibrarySong &x) { return FieldValue::of(x.durationSeconds); }},
        {"arousal", [](const LibrarySong &x) { return FieldValue::of(x.arousal); }},
        {"danceability", [](const LibrarySong &x) { return FieldValue::of(x.danceability); }},
        {"valence", [](const LibrarySong &x) { return FieldValue::of(x.valence); }},
        {"mood_happy", [](const LibrarySong &x) { return FieldValue::of(x.moodHappy); }},
        {"mood_sad", [](const LibrarySong &x) { return FieldValue::of(x.moodSad); }},
        {"mood_relaxed", [](const LibrarySong &x) { return FieldValue::of(x.moodRelaxed); }},
        {"mood_aggressive", [](const LibrarySong &x) { return FieldValue::of(x.moodAggressive); }},
        {"key", [](const LibrarySong &x) { return FieldValue::of(x.key); }},
        {"genre_top1", [](const LibrarySong &x) { return FieldValue::of(x.genreTop1); }},
        {"hidden", [](const LibrarySong &x) { return FieldValue::of(std::optional<bool>(x.hidden)); }},
        {"is_non_lyrical", [](const LibrarySong &x) { return FieldValue::of(x.isNonLyrical); }},
        {"is_mix_ready", [](const LibrarySong &x) { return FieldValue::of(std::optional<bool>(x.isMixReady)); }},
        {"clip_kind", [](const LibrarySong &x) { return FieldValue::of(std::optional<std::string>(x.clipKind)); }},
        {"lyrics_status", [](const LibrarySong &x) { return FieldValue::of(x.lyricsStatus); }},
    };
    const auto it = kFields.find(field);
    return it == kFields.end() ? FieldValue{} : it->second(s);
}

// Kinds must agree: the text "true" does not equal the bool true. Numbers go through numberOf, so
// a wire value that is not a number gives none, which equals no number.
bool equalsWire(const FieldValue &v, const json::value &wire)
{
    switch (v.kind) {
    case FieldValue::Kind::Text:
        return wire.is_string() && wire.get_string() == v.text;
    case FieldValue::Kind::Bool:
        return wire.is_bool() && wire.get_bool() == v.flag;
    case FieldValue::Kind::Number:
        return numberOf(&wire) == v.number;
    case FieldValue::Kind::None:
        break;
    }
    return false;
}

/// A filter tree read from the wire once, then matched against every song.
class Predicate
{
public:
    using Match = std::function<bool(const LibrarySong &)>;

    // Reads one node and, for all_of and any_of, its children by calling itself. The first key
    // recognised decides the kind and other kinds in the same object are ignored. Anything
    // malformed throws at once, however deep, so a tree is either read whole or refused.
    static Predicate parse(const json::value &wire)
    {
        if (!wire.is_object())
            throw QueryFailure{"malformed_predicate", "a predicate must be an object"};
        const json::object &o = wire.get_object();
        // Belongs to this node only and is not passed on to children. one_of and is use it; the
        // other kinds do not look at it.
        const bool includeUnknown = textOf(o, "unknown") == "include";
        Predicate p;
        // With both keys present all_of wins. If all_of is absent, the condition has already shown
        // that any_of exists, so the list pointer below is never null.
        if (const auto *children = o.if_contains("all_of"); children || o.contains("any_of")) {
            const bool all = children != nullptr;
            const json::value *list = all ? children : o.if_contains("any_of");
            if (!list->is_array() || list->get_array().empty())
                throw QueryFailure{"malformed_predicate",
                                   all ? "all_of requires at least one child" : "any_of requires at least one child"};
            std::vector<Predicate> parts;
            for (const json::value &child : list->get_array()) {
                parts.push_back(parse(child));
                // The fields of the children are gathered upwards, so a node knows each field
                // named anywhere below it. without() relies on that.
                p.m_fields.insert(parts.back().m_fields.begin(), parts.back().m_fields.end());
            }
            p.m_children = parts;
            p.m_allOf = all;
            // One loop serves both kinds by stopping at the first child that settles the answer.
            // For any_of, where all is false, children giving false and then true pass the first
            // and stop at the second with true; for all_of the first false stops it with false.
            p.m_match = [parts, all](const LibrarySong &s) {
                for (const Predicate &c : parts)
                    if (c.matches(s) != all)
                        return !all;
                return all;
            };
            return p;
        }
        if (const auto *field = o.if_contains("one_of"); field && field->is_string()) {
            const std::string name(field->get_string());
            const json::value *values = o.if_contains("values");
            if (!values || !values->is_array() || values->get_array().empty())
                throw QueryFailure{"malformed_predicate", "one_of(" + name + ") requires a non-empty values list"};
            p.m_fields.insert(name);
            // The match holds its own copies of the name and the list, so the predicate does not
            // depend on the request staying alive.
            p.m_match = [name, list = values->get_array(), includeUnknown](const LibrarySong &s) {
                const FieldValue v = fieldOf(s, name);
                // A song without the value can't be compared, so the node's "unknown" setting
                // decides; unless it is "include", the song is left out.
                if (!v.known())
                    return includeUnknown;
                return std::any_of(list.begin(), list.end(), [&v](const json::value &w) { return equalsWire(v, w); });
            };
            return p;
        }
        if (const auto *field = o.if_contains("range"); field && field->is_string()) {
            const std::string name(field->get_string());
            // A bound that is not a number reads as missing, so a range whose only bound is a text
            // is refused below.
            const std::optional<double> min = numberOf(o.if_contains("min"));
            const std::optional<double> max = numberOf(o.if_contains("max"));
            if (!min && !max)
                throw QueryFailure{"malformed_predicate", "range(" + name + ") needs at least one of min/max"};
            p.m_fields.insert(name);
            p.m_match = [name, min, max](const LibrarySong &s) {
                const FieldValue v = fieldOf(s, name);
                // Unknown values never match a range, whatever "unknown" says. Both bounds are
                // inclusive: with min 120 and no max, a song at exactly 120 passes.
                if (v.kind != FieldValue::Kind::Number)
                    return false;
                return (!min || v.number >= *min) && (!max || v.number <= *max);
            };
            return p;
        }
        if (const auto *text = o.if_contains("text"); text && text->is_string()) {
            // A literal, case-insensitive substring: nothing of the text is interpreted.
            const QString needle = QString::fromUtf8(text->get_string().data(),
                                                     static_cast<qsizetype>(text->get_string().size()))
                                       .toCaseFolded();
            // Trimming is only for this check. The search keeps its spaces, so " lights" with a
            // leading space does not find a text that has the word only at the start of a part.
            if (needle.trimmed().isEmpty())
                throw QueryFailure{"malformed_predicate", "text() requires a non-empty query string"};
            // Adds nothing to m_fields, so without() never takes a text search out: it narrows
            // every facet.
            p.m_match = [needle](const LibrarySong &s) { return s.searchText.contains(needle); };
            return p;
        }
        if (const auto *field = o.if_contains("is"); field && field->is_string()) {
            const std::string name(field->get_string());
            const json::value *value = o.if_contains("value");
            if (!value || !value->is_bool())
                throw QueryFailure{"malformed_predicate", "is(" + name + ") requires a bool value"};
            p.m_fields.insert(name);
            p.m_match = [name, want = value->get_bool(), includeUnknown](const LibrarySong &s) {
                const FieldValue v = fieldOf(s, name);
                // A field that is not a bool at all is treated like one that is unset, and the
                // "unknown" setting decides.
                if (v.kind != FieldValue::Kind::Bool)
                    return includeUnknown;
                return v.flag == want;
            };
            return p;
        }
        if (const auto *field = o.if_contains("known"); field && field->is_string()) {
            const std::string name(field->get_string());
            p.m_fields.insert(name);
            p.m_match = [name](const LibrarySong &s) { return fieldOf(s, name).known(); };
            return p;
        }
        throw QueryFailure{"malformed_predicate", "unknown predicate kind"};
    }

    // Calling an empty std::function throws, so a predicate needs its m_match set before it is
    // handed out; parse and without both do that.
    [[nodiscard]] bool matches(const LibrarySong &s) const { return m_match(s); }
    [[nodiscard]] const std::set<std::string> &fields() const { return m_fields; }

    /// The filter a self-excluding facet counts under: the top-level parts that name `field` are
    /// left out. None when nothing is left.
    [[nodiscard]] std::optional<Predicate> without(const std::string &field) const
    {
        // Nothing to leave out, so the copy is the full filter, whatever its kind.
        if (!m_fields.contains(field))
            return *this;
        // A single condition or an any_of has no part that could go while the rest keeps its
        // meaning, so it is dropped whole. The caller reads none as no filter and counts over the
        // entire scope.
        if (!m_children || !isAllOf())
            return std::nullopt;
        // For all_of with one_of(key) and range(bpm), leaving out key keeps only the tempo range,
        // and leaving out bpm keeps only the key list. A nested child that names the field
        // anywhere inside is dropped as a whole.
        std::vector<Predicate> kept;
        for (const Predicate &c : *m_children)
            if (!c.m_fields.contains(field))
                kept.push_back(c);
        if (kept.empty())
            return std::nullopt;
        Predicate p;
        for (const Predicate &c : kept)
            p.m_fields.insert(c.m_fields.begin(), c.m_fields.end());
        p.m_children = kept;
        p.m_allOf = true;
        p.m_match = [kept](const LibrarySong &s) {
            return std::all_of(kept.begin(), kept.end(), [&s](const Predicate &c) { return c.matches(s); });
        };
        return p;
    }

private:
    [[nodiscard]] bool isAllOf() const { return m_allOf; }

    Match m_match;
    std::set<std::string> m_fields;
    // Serves without() only; matching uses the copies held by m_match. It is unset for single
    // conditions.
    std::optional<std::vector<Predicate>> m_children;
    bool m_allOf = false;
};

// Answers the ids as they are listed, in that order. A playlist or a clip_ids list may hold
// unknown or repeated ids, which queryClips sorts out afterwards. An empty playlist is a valid
// scope, whereas an empty clip_ids list is refused.
std::vector<std::string> scopeMembers(const StandinLibrary &library, const json::object &scope, std::string &kind)
{
    kind = textOf(scope, "kind");
    if (kind == "catalog") {
        std::vector<std::string> all;
        all.reserve(library.songs().size());
        for (const LibrarySong &s : library.songs())
            all.push_back(s.clipId);
        return all;
    }
    if (kind == "playlist") {
        const std::string name = textOf(scope, "name");
        if (const LibraryPlaylist *p = library.playlist(name))
            return p->clipIds;
        throw QueryFailure{"invalid_scope", "no playlist named '" + name + "'"};
    }
    if (kind == "clip_ids") {
        std::vector<std::string> ids = textsOf(scope.if_contains("clip_ids"));
        if (ids.empty())
            throw QueryFailure{"invalid_scope", "scope kind 'clip_ids' requires a non-empty clip_ids list"};
        return ids;
    }
    throw QueryFailure{"invalid_scope", "unknown scope kind '" + kind + "'"};
}

// The id is always there; the rest comes band by band, and a band name not known here adds
// nothing. completion is left out when the song has none, unlike the null of other values, and
// unknown_fields appears whichever bands were asked for.
json::object rowOf(const LibrarySong &s, const std::set<std::string> &bands)
{
    json::object row{{"clip_id", s.clipId}};
    if (bands.contains("identity")) {
        row["title"] = orNull(s.title);
        row["artists"] = textArray(s.artists);
        row["version"] = orNull(s.version);
        row["artist_primary"] = s.artists.empty() ? json::value(nullptr) : json::value(s.artists.front());
        row["added_at"] = s.addedAt;
    }
    if (bands.contains("readiness")) {
        row["is_mix_ready"] = s.isMixReady;
        row["is_main_ready"] = s.isMainReady;
        row["has_metadata"] = s.hasMetadata;
        row["has_stems"] = s.hasStems;
        row["lyrics_status"] = orNull(s.lyricsStatus);
        row["is_non_lyrical"] = s.isNonLyrical ? json::value(*s.isNonLyrical) : json::value(nullptr);
        row["clip_kind"] = s.clipKind;
        row["mix_ready_gap_reason"] = orNull(s.mixReadyGapReason);
    }
    if (bands.contains("curation")) {
        row["hidden"] = s.hidden;
        row["favorite"] = s.favorite;
        row["rating"] = s.rating ? json::value(*s.rating) : json::value(nullptr);
        row["tags"] = textArray(s.tags);
    }
    if (bands.contains("metrics")) {
        row["bpm"] = orNull(s.bpm);
        row["duration_seconds"] = orNull(s.durationSeconds);
    }
    if (bands.contains("scalars")) {
        row["key"] = orNull(s.key);
        row["danceability"] = orNull(s.danceability);
        row["valence"] = orNull(s.valence);
        row["arousal"] = orNull(s.arousal);
        row["mood_happy"] = orNull(s.moodHappy);
        row["mood_sad"] = orNull(s.moodSad);
        row["mood_relaxed"] = orNull(s.moodRelaxed);
        row["mood_aggressive"] = orNull(s.moodAggressive);
    }
    if (bands.contains("genre"))
        row["genre_top1"] = orNull(s.genreTop1);
    if (bands.contains("completion") && s.completion)
        row["completion"] = *s.completion;
    if (!s.unknownFields.empty())
        row["unknown_fields"] = textArray(s.unknownFields);
    return row;
}

/// Orders by the sort keys; unknown values go last whatever the direction, ties keep library order.
void sortSongs(std::vector<const LibrarySong *> &songs, const json::array &sortKeys, const StandinLibrary &library)
{
    struct Key
    {
        std::string field;
        bool descending = false;
    };
    std::vector<Key> keys;
    std::optional<std::vector<std::string>> seeds;
    for (const json::value &k : sortKeys) {
        if (!k.is_object())
            throw QueryFailure{"invalid_sort", "a sort key must be an object"};
        const json::object &o = k.get_object();
        // A rank replaces the field sort. Field keys in the same list are still read but have no
        // effect, and of several ranks the last one's seeds count.
        if (o.contains("rank")) {
            if (textOf(o, "rank") != "similar_to")
                throw QueryFailure{"invalid_sort", "unknown rank '" + textOf(o, "rank") + "'"};
            const auto *params = o.if_contains("params");
            seeds = textsOf(params && params->is_object() ? params->get_object().if_contains("seed_clip_ids")
                                                          : nullptr);
            continue;
        }
        keys.push_back({textOf(o, "field"), textOf(o, "direction") == "desc"});
    }
    if (seeds) {
        // Nearness in tempo and energy to the seeds' mean; the seeds themselves first.
        double bpm = 0, arousal = 0;
        int n = 0;
        std::set<std::string> seedSet(seeds->begin(), seeds->end());
        // Seeds are looked up in the whole library, so one outside the scope or filtered out still
        // shapes the mean. A seed without tempo or energy is left out of it but keeps its place at
        // the front.
        for (const std::string &id : *seeds)
            if (const LibrarySong *s = library.song(id); s && s->bpm && s->arousal) {
                bpm += *s->bpm;
                arousal += *s->arousal;
                ++n;
            }
        if (n > 0) {
            bpm /= n;
            arousal /= n;
        }
        // Real distances are 0 or more, so -1 puts seeds first and 1e9 puts songs that can't be
        // compared last. With a mean of 120 and 0.5, a song at 132 and 0.6 is 12 / 120 + 0.1 = 0.2
        // away. If no seed was usable, all other songs tie and keep their order.
        const auto distance = [&](const LibrarySong *s) {
            if (seedSet.contains(s->clipId))
                return -1.0;
            if (!s->bpm || !s->arousal || n == 0)
                return 1e9;
            return std::abs(*s->bpm - bpm) / 120.0 + std::abs(*s->arousal - arousal);
        };
        std::stable_sort(songs.begin(), songs.end(),
                         [&](const LibrarySong *a, const LibrarySong *b) { return distance(a) < distance(b); });
        return;
    }
    if (keys.empty())
        return;
    using Entry = std::pair<const LibrarySong *, std::vector<FieldValue>>;
    // The values are read and folded once for each song here, because the comparison runs many
    // times for each of them.
    std::vector<Entry> entries;
    entries.reserve(songs.size());
    for (const LibrarySong *s : songs) {
        std::vector<FieldValue> v;
        for (const Key &k : keys) {
            FieldValue f = fieldOf(*s, k.field);
            // Folding makes the order ignore case. The texts are then compared by their UTF-8
            // bytes and not by a language's rules, so a title starting with é comes after one
            // starting with z.
            if (f.kind == FieldValue::Kind::Text)
                f.text = QString::fromStdString(f.text).toCaseFolded().toStdString();
            v.push_back(std::move(f));
        }
        entries.emplace_back(s, std::move(v));
    }
    std::stable_sort(entries.begin(), entries.end(), [&keys](const Entry &a, const Entry &b) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const FieldValue &x = a.second[i];
            const FieldValue &y = b.second[i];
            // Decided before the direction is looked at, which is what keeps unknown values at the
            // end of a descending sort too.
            if (x.known() != y.known())
                return x.known();
            // Both are unknown and count as equal on this key; the next key decides.
            if (!x.known())
                continue;
            int order = 0;
            // Both values come from the same field, so two known ones are of the same kind and
            // checking x is enough.
            if (x.kind == FieldValue::Kind::Number)
                order = x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
            else if (x.kind == FieldValue::Kind::Text)
                order = x.text.compare(y.text) < 0 ? -1 : (x.text == y.text ? 0 : 1);
            else
                order = int(x.flag) - int(y.flag);
            if (order != 0)
                return keys[i].descending ? order > 0 : order < 0;
        }
        // Songs equal on every key must give false both ways round: the sort requires it, and
        // being stable it then leaves them in their earlier order.
        return false;
    });
    for (std::size_t i = 0; i < entries.size(); ++i)
        songs[i] = entries[i].first;
}

// Counts one field over base, which the caller has already narrowed. A request of kind "histogram"
// gives equal-width buckets of numbers; any other kind gives a count for each value. Songs without
// a usable value go into unknown in both cases, so they are not lost from the total.
json::object facetOf(const std::vector<const LibrarySong *> &base, const json::object &request)
{
    const std::string field = textOf(request, "field");
    std::int64_t unknown = 0;
    if (textOf(request, "kind") == "histogram") {
        const auto bins = request.if_contains("bins");
        // A missing or fractional bins value becomes 0 and is refused by the next check.
        const std::int64_t count = bins && bins->is_int64() ? bins->get_int64() : 0;
        if (count < 1)
            throw QueryFailure{"invalid_facet",
                               "histogram facet on '" + field + "' requires a positive integer 'bins'"};
        std::vector<double> known;
        for (const LibrarySong *s : base) {
            const FieldValue v = fieldOf(*s, field);
            if (v.kind == FieldValue::Kind::Number)
                known.push_back(v.number);
            else
                ++unknown;
        }
        json::array buckets;
        const double lo = known.empty() ? 0 : *std::min_element(known.begin(), known.end());
        const double hi = known.empty() ? 0 : *std::max_element(known.begin(), known.end());
        // Without any known value both ends are 0, and the reply still has the requested number of
        // buckets, all empty.
        const double width = (hi - lo) / static_cast<double>(count);
        std::vector<std::int64_t> counts(static_cast<std::size_t>(count), 0);
        for (double v : known) {
            // With values 60, 90 and 180 in 4 buckets the width is 30: 60 falls into bucket 0 and
            // 90 into bucket 1, while 180 comes out as 4 and is pulled back to 3, so the highest
            // value belongs to the last bucket. When all values are equal the width is 0 and they
            // all go into bucket 0 without a division.
            std::int64_t at = width > 0 ? static_cast<std::int64_t>((v - lo) / width) : 0;
            counts[static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, count - 1))] += 1;
        }
        for (std::int64_t i = 0; i < count; ++i)
            buckets.push_back(json::object{{"min", lo + width * static_cast<double>(i)},
                                           {"max", lo + width * static_cast<double>(i + 1)},
                                           {"count", counts[static_cast<std::size_t>(i)]}});
        return json::object{{"buckets", buckets}, {"unknown", unknown}};
    }
    std::map<std::string, std::int64_t> counts;
    for (const LibrarySong *s : base) {
        const FieldValue v = fieldOf(*s, field);
        if (v.known())
            ++counts[v.asKey()];
        else
            ++unknown;
    }
    json::object out;
    for (const auto &[value, n] : counts)
        out[value] = n;
    return json::object{{"counts", out}, {"unknown", unknown}};
}

bool readOnly(const LibraryPlaylist &p)
{
    // Only the origin "user" may be edited. A playlist without an origin differs from it as well
    // and is therefore read-only.
    return p.origin != std::optional<std::string>("user");
}

} // namespace

// ======================= the library =======================

StandinLibrary::StandinLibrary(int songCount, std::uint64_t seed, LibraryShape shape)
{
    // One generator and one set of used ids serve all songs, so the songs must be made in order. A
    // songCount of 0 or less gives a library without songs, whose playlists are empty.
    Generator g(seed);
    std::set<std::string> ids;
    m_songs.reserve(static_cast<std::size_t>(std::max(songCount, 0)));
    for (int i = 0; i < songCount; ++i) {
        m_songs.push_back(generateSong(g, i, ids, shape));
        m_songs.back().searchText = searchTextOf(m_songs.back());
        // The index holds positions and not pointers, since positions stay right when the vector
        // grows and moves its songs.
        m_index.emplace(m_songs.back().clipId, m_songs.size() - 1);
    }
    // Picks every step-th song from offset on, at most "most" of them: every(7, 1, 400) takes
    // songs 1, 8, 15 and so on. A library smaller than the offset gives an empty list.
    const auto every = [this](int step, int offset, std::size_t most) {
        std::vector<std::string> out;
        for (std::size_t i = static_cast<std::size_t>(offset); i < m_songs.size() && out.size() < most;
             i += static_cast<std::size_t>(step))
            out.push_back(m_songs[i].clipId);
        return out;
    };
    // The origins differ on purpose of coverage in readOnly's terms: "Road", "Voices" and "Late
    // Night" can be edited, the demo, operator and collection lists can't, and neither can
    // "Loose", which has no origin. One of the two collection lists lacks its id and display name.
    m_playlists = {
        {"Road", "user", every(7, 1, 400), {}, {}, {}},
        {"Voices", "user", every(11, 2, 300), {}, {}, {}},
        {"Late Night", "user", every(3, 0, 2000), {}, {}, {}},
        {"Demo Warmup", "demo", every(101, 5, 40), {}, {}, {}},
        {"House Picks", "operator", every(13, 4, 120), {}, {}, {}},
        {"collection--summer_hits_Vocals", "collection", every(17, 3, 60), std::nullopt, "vocals", std::nullopt},
        {"collection--summer_hits_Default", "collection", every(19, 6, 80), "summer-hits", "main", "Summer Hits"},
        {"Loose", std::nullopt, every(23, 8, 50), {}, {}, {}},
    };
    // Both names must exist in the list above, because a lane only refers to playlists by name.
    m_lanes = {{"main", {"Road"}}, {"vocals", {"Voices"}}};
}

// Takes songs, playlists and lanes as they are, without checking that they fit together. The
// search text is always made anew, whatever the songs brought along. If two songs share an id,
// both stay stored but the index keeps the first.
StandinLibrary::StandinLibrary(std::vector<LibrarySong> songs, std::vector<LibraryPlaylist> playlists,
                               std::map<std::string, std::vector<std::string>> lanes)
    : m_songs(std::move(songs))
    , m_playlists(std::move(playlists))
    , m_lanes(std::move(lanes))
{
    for (std::size_t i = 0; i < m_songs.size(); ++i) {
        m_songs[i].searchText = searchTextOf(m_songs[i]);
        m_index.emplace(m_songs[i].clipId, i);
    }
}

// The pointer leads into m_songs, so it must not be kept across addSong, which may move the songs.
// An unknown id gives null.
const LibrarySong *StandinLibrary::song(const std::string &clipId) const
{
    const auto it = m_index.find(clipId);
    return it == m_index.end() ? nullptr : &m_songs[it->second];
}

// For edits in place. The clipId must stay as it is, since m_index is keyed by it, and a changed
// title, artist or version is not carried over into searchText.
LibrarySong *StandinLibrary::mutableSong(const std::string &clipId)
{
    const auto it = m_index.find(clipId);
    return it == m_index.end() ? nullptr : &m_songs[it->second];
}

const LibraryPlaylist *StandinLibrary::playlist(const std::string &name) const
{
    for (const LibraryPlaylist &p : m_playlists)
        if (p.name == name)
            return &p;
    return nullptr;
}

// The pointer is good only until a playlist is added, removed or restored, as each of these can
// move the entries.
LibraryPlaylist *StandinLibrary::findPlaylist(const std::string &name)
{
    for (LibraryPlaylist &p : m_playlists)
        if (p.name == name)
            return &p;
    return nullptr;
}

std::vector<std::string> StandinLibrary::lane(const std::string &collection) const
{
    const auto it = m_lanes.find(collection);
    return it == m_lanes.end() ? std::vector<std::string>{} : it->second;
}

std::int64_t StandinLibrary::poolCount(const std::vector<std::string> &names) const
{
    return static_cast<std::int64_t>(pool(names).size());
}

// No names means the whole library. Otherwise the playlists are joined in the order given and each
// song counts once: lists a, b and b, c give a, b, c. Unknown playlists and ids are skipped, so
// naming only unknown playlists gives an empty pool and not the whole library.
std::vector<const LibrarySong *> StandinLibrary::pool(const std::vector<std::string> &names) const
{
    std::vector<const LibrarySong *> out;
    if (names.empty()) {
        out.reserve(m_songs.size());
        for (const LibrarySong &s : m_songs)
            out.push_back(&s);
        return out;
    }
    std::set<std::string> seen;
    for (const std::string &name : names)
        if (const LibraryPlaylist *p = playlist(name))
            for (const std::string &id : p->clipIds)
                if (const LibrarySong *s = song(id); s && seen.insert(id).second)
                    out.push_back(s);
    return out;
}

// Refuses an id that is already there and leaves the stored song untouched.
bool StandinLibrary::addSong(LibrarySong added)
{
    if (m_index.contains(added.clipId))
        return false;
    added.searchText = searchTextOf(added);
    m_songs.push_back(std::move(added));
    // Reads the id from the stored song, because the parameter has been moved from by now.
    m_index.emplace(m_songs.back().clipId, m_songs.size() - 1);
    return true;
}

// Replaces all playlists. Songs that were added to the library must be back before this runs, as
// ids not in the index are dropped from the lists here.
void StandinLibrary::restorePlaylists(std::vector<LibraryPlaylist> playlists)
{
    for (LibraryPlaylist &p : playlists)
        std::erase_if(p.clipIds, [this](const std::string &id) { return !m_index.contains(id); });
    m_playlists = std::move(playlists);
    // Runs after the new playlists are in place, because playlist() searches m_playlists. Lanes
    // lose names that no longer exist and may end up empty.
    for (auto &[laneName, names] : m_lanes)
        std::erase_if(names, [this](const std::string &name) { return !playlist(name); });
}

// Call it after restorePlaylists: names are checked against the playlists present now. Lanes other
// than "main" and "vocals" are ignored, and a lane missing from the argument keeps what it has.
void StandinLibrary::restoreLanes(std::map<std::string, std::vector<std::string>> lanes)
{
    for (auto &[laneName, names] : lanes) {
        if (laneName != "main" && laneName != "vocals")
            continue;
        std::erase_if(names, [this](const std::string &name) { return !playlist(name); });
        m_lanes[laneName] = std::move(names);
    }
}

json::object StandinLibrary::queryClips(const json::object &request)
{
    // Counts every request, including those ignored, refused or answered as warming.
    ++m_queriesAnswered;
    if (m_ignoredRole)
        return json::object{{"status", "ignored"}, {"role", *m_ignoredRole}};
    const json::value *wire = request.if_contains("query");
    if (!wire || !wire->is_object())
        return refusal("malformed_query", "query_clips needs a query object");
    const json::object &query = wire->get_object();
    try {
        // Only the whole number 1 is accepted; a missing version or 1.0 is refused.
        if (const auto *version = query.if_contains("query_version");
            !version || !version->is_int64() || version->get_int64() != 1)
            throw QueryFailure{"unsupported_version", "query_version must be 1"};
        const json::value *scopeWire = query.if_contains("scope");
        if (!scopeWire || !scopeWire->is_object())
            throw QueryFailure{"invalid_scope", "a query needs a scope"};
        std::set<std::string> bands;
        for (const std::string &band : textsOf(query.if_contains("fields")))
            bands.insert(band);
        if (bands.empty())
            throw QueryFailure{"unknown_band", "a query must name at least one projection band"};

        std::string kind;
        std::vector<std::string> members = scopeMembers(*this, scopeWire->get_object(), kind);
        const std::vector<std::string> excluded = textsOf(scopeWire->get_object().if_contains("exclude_clip_ids"));
        const std::set<std::string> excludedSet(excluded.begin(), excluded.end());
        std::vector<const LibrarySong *> inScope;
        std::int64_t removedByExclusion = 0;
        std::set<std::string> seen;
        // Repeats are dropped before the exclusion is counted, so an excluded id listed twice
        // counts once, and an excluded id outside the scope not at all. Members a, a, b and an
        // unknown x with b excluded leave a in scope and a count of 1.
        for (const std::string &id : members) {
            const LibrarySong *s = song(id);
            if (!s || !seen.insert(id).second)
                continue;
            if (excludedSet.contains(id)) {
                ++removedByExclusion;
                continue;
            }
            inScope.push_back(s);
        }
        json::object diagnostics{{"cold_tiers", json::array{}},
                                 {"scope", json::object{{"excluded_by_exclude_list", removedByExclusion}}}};
        const std::string generation = "gen-" + std::to_string(m_generation);
        // Each such reply uses up one: with the counter at 2, two queries are told to wait and the
        // third is answered. The scope has been checked by now, but filters, sort and page have
        // not, so mistakes in those only show once the library is warm.
        if (m_warmingReplies > 0) {
            --m_warmingReplies;
            diagnostics["cold_tiers"] = json::array{"features"};
            return json::object{{"status", "warming"},
                                {"total_in_scope", static_cast<std::int64_t>(inScope.size())},
                                {"store_generation", generation},
                                {"diagnostics", diagnostics}};
        }

        std::optional<Predicate> filter;
        if (const json::value *f = query.if_contains("filters"); f && !f->is_null())
            filter = Predicate::parse(*f);
        // Starts in scope order: library order for the catalog, and the listed order for a
        // playlist or clip_ids. Without a sort this is the order of the rows.
        std::vector<const LibrarySong *> matched;
        for (const LibrarySong *s : inScope)
            if (!filter || filter->matches(*s))
                matched.push_back(s);

        if (const json::value *sort = query.if_contains("sort"); sort && sort->is_array())
            sortSongs(matched, sort->get_array(), *this);

        // Without a page all matches are returned. A page object must give both numbers, because a
        // missing one is read as -1 and refused below.
        std::int64_t offset = 0;
        std::int64_t limit = static_cast<std::int64_t>(matched.size());
        if (const json::value *page = query.if_contains("page"); page && page->is_object()) {
            const auto *o = page->get_object().if_contains("offset");
            const auto *l = page->get_object().if_contains("limit");
            offset = o && o->is_int64() ? o->get_int64() : -1;
            limit = l && l->is_int64() ? l->get_int64() : -1;
            if (offset < 0)
                throw QueryFailure{"invalid_page", "page.offset must be a non-negative integer"};
            if (limit < 0)
                throw QueryFailure{"invalid_page", "page.limit must be a non-negative integer"};
        }
        // Offset 100 and limit 50 on 120 matches give the last 20 rows. An offset past the end
        // gives no rows and is not an error, and total_matched still tells the full number.
        json::array rows;
        for (std::int64_t i = offset; i < offset + limit && i < static_cast<std::int64_t>(matched.size()); ++i)
            rows.push_back(rowOf(*matched[static_cast<std::size_t>(i)], bands));

        json::object facets;
        if (const json::value *requests = query.if_contains("facets"); requests && requests->is_array()) {
            for (const json::value &r : requests->get_array()) {
                if (!r.is_object())
                    throw QueryFailure{"invalid_facet", "a facet request must be an object"};
                const std::string field = textOf(r.get_object(), "field");
                // Each facet ignores the filter's own condition on its field, so a client can show
                // what the other choices would give. None means no filter at all, either because
                // the query had none or because nothing was left of it.
                const std::optional<Predicate> own = filter ? filter->without(field) : std::nullopt;
                std::vector<const LibrarySong *> base;
                for (const LibrarySong *s : inScope)
                    if (!own || own->matches(*s))
                        base.push_back(s);
                // Facets are keyed by field, so of two requests for one field the later result
                // stays. They count over the whole scope and are not affected by the page.
                facets[field] = facetOf(base, r.get_object());
            }
        }
        json::object reply{{"status", "ok"},
                           {"rows", std::move(rows)},
                           {"total_matched", static_cast<std::int64_t>(matched.size())},
                           {"total_in_scope", static_cast<std::int64_t>(inScope.size())},
                           {"store_generation", generation},
                           {"diagnostics", diagnostics}};
        if (!facets.empty())
            reply["facets"] = std::move(facets);
        return reply;
    } catch (const QueryFailure &failure) {
        return refusal(failure.code.c_str(), failure.message);
    }
}

// The other form of a song, next to rowOf. Here a missing title, version or genre is left out,
// while unset numbers are null, and the curation values sit in an object of their own along with
// the metadata edits.
json::object StandinLibrary::featuresJson(const LibrarySong &s)
{
    json::object scalars{{"danceability", orNull(s.danceability)}, {"valence", orNull(s.valence)},
                         {"arousal", orNull(s.arousal)},           {"mood_aggressive", orNull(s.moodAggressive)},
                         {"mood_happy", orNull(s.moodHappy)},      {"mood_sad", orNull(s.moodSad)},
                         {"mood_relaxed", orNull(s.moodRelaxed)}};
    if (s.genreTop1) {
        scalars["genre_top1"] = *s.genreTop1;
        scalars["genre_top3"] = json::array{json::object{{"label", *s.genreTop1}, {"confidence", 0.8}}};
    }
    json::object clip{{"clip_id", s.clipId}};
    if (s.title)
        clip["title"] = *s.title;
    clip["artists"] = textArray(s.artists);
    if (s.version)
        clip["version"] = *s.version;
    clip["scalars"] = std::move(scalars);
    clip["model_versions"] = json::object{{"features", "standin-1"}};
    clip["curation"] = json::object{{"hidden", s.hidden},
                                    {"favorite", s.favorite},
                                    {"rating", s.rating ? json::value(*s.rating) : json::value(nullptr)},
                                    {"tags", textArray(s.tags)},
                                    {"metadata_edits", s.metadataEdits}};
    clip["is_mix_ready"] = s.isMixReady;
    clip["has_metadata"] = s.hasMetadata;
    clip["lyrics_status"] = orNull(s.lyricsStatus);
    // This form can't express an unset flag, so unknown is reported as false. rowOf gives null for
    // the same song.
    clip["is_non_lyrical"] = s.isNonLyrical.value_or(false);
    // The song only stores whether it has stems, so it lacks either none or both.
    clip["missing_stems"] = s.hasStems ? json::array{} : json::array{"vocals", "instrumental"};
    clip["mix_ready_gap_reason"] = orNull(s.mixReadyGapReason);
    if (s.completion)
        clip["completion"] = *s.completion;
    return clip;
}

// Unlike the page of queryClips, unusable numbers are not refused: a negative or missing offset
// starts at the beginning, and a negative or missing limit gives everything. A limit of 0 gives no
// clips but still the total.
json::object StandinLibrary::libraryWithFeatures(const json::object &request) const
{
    std::size_t offset = 0;
    std::size_t limit = m_songs.size();
    if (const auto *o = request.if_contains("offset"); o && o->is_int64() && o->get_int64() > 0)
        offset = static_cast<std::size_t>(o->get_int64());
    if (const auto *l = request.if_contains("limit"); l && l->is_int64() && l->get_int64() >= 0)
        limit = static_cast<std::size_t>(l->get_int64());
    json::array clips;
    for (std::size_t i = offset; i < m_songs.size() && i < offset + limit; ++i)
        clips.push_back(featuresJson(m_songs[i]));
    return json::object{{"clips", std::move(clips)}, {"total_in_library", static_cast<std::int64_t>(m_songs.size())}};
}

// Unset values are left out instead of being null, so "Loose" is sent with its name alone.
json::object StandinLibrary::listPlaylists() const
{
    json::array rows;
    for (const LibraryPlaylist &p : m_playlists) {
        json::object row{{"name", p.name}};
        if (p.origin)
            row["origin"] = *p.origin;
        if (p.collectionId)
            row["collection_id"] = *p.collectionId;
        if (p.collectionPool)
            row["collection_pool"] = *p.collectionPool;
        if (p.displayName)
            row["display_name"] = *p.displayName;
        rows.push_back(std::move(row));
    }
    return json::object{{"playlists", std::move(rows)}};
}

json::object StandinLibrary::activePlaylists(const json::object &request) const
{
    return json::object{{"playlist_names", textArray(lane(textOf(request, "collection")))}};
}

// Counts the entries of each list as stored. poolCount counts distinct known songs, so the two can
// differ when a list holds a repeated or unknown id.
json::object StandinLibrary::clipCounts() const
{
    json::object counts;
    for (const LibraryPlaylist &p : m_playlists)
        counts[p.name] = static_cast<std::int64_t>(p.clipIds.size());
    return json::object{{"counts", std::move(counts)}};
}

json::object StandinLibrary::playlistClipIds(const json::object &request) const
{
    const std::string name = textOf(request, "name");
    const LibraryPlaylist *p = playlist(name);
    if (!p)
        return refusal("not_found", "no playlist named \"" + name + "\"");
    return json::object{{"clip_ids", textArray(p->clipIds)}};
}

// Changes a lane either at once or in steps, depending on m_rebuildLanes. In steps it only
// announces the change and answers with a rebuild id; the lane keeps its old playlists until
// advanceRebuild is called. The frames to send are appended to pushes in the order they must go
// out.
json::object StandinLibrary::setPlaylists(const json::object &request, std::vector<json::object> &pushes)
{
    const std::string collection = textOf(request, "collection");
    if (collection != "main" && collection != "vocals")
        return refusal("bad_collection", "collection must be main or vocals");
    const std::vector<std::string> names = textsOf(request.if_contains("playlist_names"));
    // All names are checked before anything changes, so a refused request leaves the lane and a
    // pending rebuild as they were.
    for (const std::string &name : names)
        if (!playlist(name))
            return refusal("not_found", "no playlist named \"" + name + "\"");
    if (!m_rebuildLanes) {
        m_lanes[collection] = names;
        return json::object{
            {"applied", true}, {"clip_count", poolCount(names)}, {"acs_readmitted_during_live_mix", false}};
    }
    const std::string id = "rb-" + std::to_string(++m_rebuildSerial);
    // There is a single slot for both lanes, so a change to one also replaces a pending rebuild of
    // the other. If rb-1 is pending, the client is first told that it is superseded by rb-2 and
    // then that rb-2 is rebuilding.
    if (m_rebuild)
        pushes.push_back(json::object{{"event", "pool_changed"},
                                      {"collection", m_rebuild->collection},
                                      {"phase", "superseded"},
                                      {"rebuild_id", m_rebuild->id},
                                      {"superseded_by", id}});
    m_rebuild = Rebuild{id, collection, names, 0};
    pushes.push_back(json::object{{"event", "pool_changed"},
                                  {"collection", collection},
                                  {"phase", "rebuilding"},
                                  {"rebuild_id", id},
                                  {"playlist_names", textArray(names)}});
    return json::object{{"applied", false}, {"rebuild_id", id}};
}

// Each call takes the pending rebuild one step further and answers the frame to send: the first
// call swaps the lane's playlists in, the second reports the songs as admitted and ends the
// rebuild, and a further one answers none.
std::optional<json::object> StandinLibrary::advanceRebuild()
{
    if (!m_rebuild)
        return std::nullopt;
    // Refers into m_rebuild, so the frame has to take its id, names and count before the reset
    // below.
    Rebuild &r = *m_rebuild;
    json::object push{{"event", "pool_changed"},
                      {"collection", r.collection},
                      {"rebuild_id", r.id},
                      {"playlist_names", textArray(r.names)},
                      {"new_count", poolCount(r.names)}};
    if (r.phase == 0) {
        m_lanes[r.collection] = r.names;
        push["phase"] = "swapped";
        push["readmit_pending"] = true;
        r.phase = 1;
        return push;
    }
    push["phase"] = "admitted";
    push["readmit"] = json::object{{"admitted", 3}};
    m_rebuild.reset();
    return push;
}

// Serves all playlist edits, told apart by action. Creating comes first because it needs the name
// to be free; every other edit needs an existing playlist that belongs to the user. Checks come
// before changes, so a refused edit changes nothing.
json::object StandinLibrary::editPlaylist(const std::string &action, const json::object &request)
{
    const std::string name = textOf(request, "name");
    if (name.empty())
        return refusal("bad_request", action + " needs a name");
    const std::vector<std::string> clipIds = textsOf(request.if_contains("clip_ids"));
    const auto knownClips = [this](const std::vector<std::string> &ids) {
        return std::all_of(ids.begin(), ids.end(), [this](const std::string &id) { return song(id) != nullptr; });
    };
    if (action == "create_user_playlist" || action == "create_user_playlist_snapshot") {
        if (playlist(name))
            return refusal("name_taken", "a playlist named \"" + name + "\" exists");
        if (!knownClips(clipIds))
            return refusal("unknown_clip", "no such song");
        m_playlists.push_back({name, "user", clipIds, {}, {}, {}});
        return json::object{{"name", name}};
    }
    // Stays valid through the rest of the method: the branch that adds a playlist has already
    // returned, and deleting uses the pointer before it erases.
    LibraryPlaylist *p = findPlaylist(name);
    if (!p)
        return refusal("not_found", "no playlist named \"" + name + "\"");
    if (readOnly(*p))
        return refusal("operator_readonly", "\"" + name + "\" can't be changed");
    if (action == "rename_user_playlist") {
        const std::string newName = textOf(request, "new_name");
        if (newName.empty())
            return refusal("bad_request", "rename needs a new name");
        // Also refuses a rename to the present name, as the playlist finds itself.
        if (playlist(newName))
            return refusal("name_taken", "a playlist named \"" + newName + "\" exists");
        // Lanes refer to playlists by name, so without this a renamed playlist would silently drop
        // out of its lane's pool.
        for (auto &[laneName, names] : m_lanes)
            std::replace(names.begin(), names.end(), name, newName);
        p->name = newName;
        return json::object{{"name", newName}};
    }
    if (action == "delete_user_playlist") {
        // All lanes are checked before any is touched. With main holding only "Road", deleting
        // "Road" is refused; with "Road" and "Late Night" it goes through and main keeps the
        // second.
        for (const auto &[laneName, names] : m_lanes)
            if (names == std::vector<std::string>{name})
                return refusal("last_active_playlist", "the " + laneName + " lane would have no playlist left");
        for (auto &[laneName, names] : m_lanes)
            names.erase(std::remove(names.begin(), names.end(), name), names.end());
        // p points into the vector's own storage, so its distance from the start is the place to
        // erase.
        m_playlists.erase(m_playlists.begin() + (p - m_playlists.data()));
        return json::object{{"name", name}};
    }
    if (action == "reorder_user_playlist" || action == "update_user_playlist") {
        if (!knownClips(clipIds))
            return refusal("unknown_clip", "no such song");
        // Compares the songs without their order but with their number: a, b, b is not a reorder
        // of a, a, b. An update skips this check and may change the songs freely.
        if (action == "reorder_user_playlist"
            && std::multiset<std::string>(clipIds.begin(), clipIds.end())
                   != std::multiset<std::string>(p->clipIds.begin(), p->clipIds.end()))
            return refusal("not_a_reorder", "a reorder must list the same songs");
        p->clipIds = clipIds;
        return json::object{{"name", name}, {"clip_count", static_cast<std::int64_t>(clipIds.size())}};
    }
    const std::string clipId = textOf(request, "clip_id");
    if (!song(clipId))
        return refusal("unknown_clip", "no such song");
    auto &ids = p->clipIds;
    if (action == "add_clip_to_user_playlist") {
        // Adding a song already in the list is no error: the list stays as it is and the reply
        // gives the unchanged count.
        if (std::find(ids.begin(), ids.end(), clipId) == ids.end())
            ids.push_back(clipId);
    } else if (action == "remove_clip_from_user_playlist") {
        // Takes out every copy of the song; if there is none, the edit still succeeds.
        ids.erase(std::remove(ids.begin(), ids.end(), clipId), ids.end());
    } else {
        return refusal("bad_request", "unknown edit");
    }
    return json::object{{"name", name}, {"clip_count", static_cast<std::int64_t>(ids.size())}};
}

// Adds songs whose title, artists, version or genre contain the theme, in library order, until the
// requested number is reached. Fewer matches are not an error: added_count tells how many there
// were.
json::object StandinLibrary::addThemedClips(const json::object &request)
{
    const std::string name = textOf(request, "name");
    // Folded the same way as searchText, otherwise a theme with capitals would never match.
    const QString theme = QString::fromStdString(textOf(request, "theme")).trimmed().toCaseFolded();
    const std::string mode = textOf(request, "mode");
    const json::value *count = request.if_contains("count");
    if (name.empty() || theme.isEmpty())
        return refusal("bad_request", "a theme fill needs a name and a theme");
    if (mode != "main" && mode != "vocals")
        return refusal("bad_request", "mode is \"main\" or \"vocals\"");
    if (!count || !count->is_int64() || count->get_int64() < 1 || count->get_int64() > 500)
        return refusal("bad_request", "count is a whole number from 1 to 500");
    LibraryPlaylist *p = findPlaylist(name);
    if (!p)
        return refusal("not_found", "no playlist named \"" + name + "\"");
    if (readOnly(*p))
        return refusal("operator_readonly", "\"" + name + "\" can't be changed");
    // A copy taken before the loop, which appends to the playlist. Each song of the library comes
    // up once, so the additions need no check of their own.
    const std::set<std::string> members(p->clipIds.begin(), p->clipIds.end());
    const std::int64_t requested = count->get_int64();
    std::int64_t candidates = 0;
    std::int64_t noTranscript = 0;
    std::int64_t nonLyrical = 0;
    std::int64_t ranked = 0;
    std::int64_t added = 0;
    // Goes on after enough songs were added, so the diagnostics describe the whole library. The
    // counts add up: 8 candidates with 3 non-lyrical and 1 without a transcript leave 4 ranked.
    for (const LibrarySong &s : m_songs) {
        if (members.contains(s.clipId))
            continue;
        ++candidates;
        if (mode == "vocals") {
            // Tested before the transcript, so a song failing both counts only as non-lyrical. An
            // unset flag passes here and leaves the decision to the lyrics status.
            if (s.isNonLyrical.value_or(false)) {
                ++nonLyrical;
                continue;
            }
            // An unset status differs from "complete" too and is counted as having no transcript.
            if (s.lyricsStatus != "complete") {
                ++noTranscript;
                continue;
            }
        }
        ++ranked;
        const QString genre = s.genreTop1 ? QString::fromStdString(*s.genreTop1) : QString();
        // The genre is tested separately because searchText does not contain it.
        if (added < requested && (s.searchText.contains(theme) || genre.contains(theme, Qt::CaseInsensitive))) {
            p->clipIds.push_back(s.clipId);
            ++added;
        }
    }
    return json::object{{"playlist", json::object{{"name", name}, {"clip_ids", textArray(p->clipIds)}}},
                        {"added_count", added},
                        {"requested_count", requested},
                        {"diagnostics", json::object{{"candidate_count", candidates},
                                                     {"excluded_no_transcript", noTranscript},
                                                     {"excluded_non_lyrical", nonLyrical},
                                                     {"ranked_count", ranked}}}};
}

// What one song's edits may hold, so the kept edits of a whole library stay bounded.
constexpr std::size_t kMostTags = 32;
// Sizes are in bytes of UTF-8, not in characters: é takes two.
constexpr std::size_t kLongestTag = 100;
constexpr std::size_t kLargestMetadataEdit = 2048;

// Writes one curation value of a song, replacing the old one whole. Each branch checks its input
// before storing it, so a refusal leaves the song as it was.
json::object StandinLibrary::writeCuration(const std::string &action, const json::object &request)
{
    const std::string clipId = textOf(request, "clip_id");
    const auto it = m_index.find(clipId);
    if (it == m_index.end())
        return refusal("unknown_clip", "no such song");
    LibrarySong &s = m_songs[it->second];
    if (action == "set_clip_rating") {
        const json::value *rating = request.if_contains("rating");
        // A missing rating clears it just as null does. Zero is a rating of its own and not the
        // same as none.
        if (!rating || rating->is_null())
            s.rating.reset();
        else if (rating->is_int64() && rating->get_int64() >= 0 && rating->get_int64() <= 5)
            s.rating = rating->get_int64();
        else
            return refusal("bad_rating", "a rating is a whole number from 0 to 5, or null");
    } else if (action == "set_clip_tags") {
        // The new list replaces the old one. Entries that are not texts have been dropped by
        // textsOf, and a missing list clears the tags.
        std::vector<std::string> tags = textsOf(request.if_contains("tags"));
        if (tags.size() > kMostTags
            || std::any_of(tags.begin(), tags.end(), [](const std::string &t) { return t.size() > kLongestTag; }))
            return refusal("bad_request", "at most 32 tags of at most 100 bytes each");
        s.tags = std::move(tags);
    } else if (action == "set_clip_metadata_edit") {
        const json::value *edits = request.if_contains("metadata_edits");
        if (!edits || !edits->is_object())
            return refusal("bad_request", "metadata_edits must be an object");
        // Measured on the serialized text, which also counts the braces, quotes and key names.
        if (json::serialize(*edits).size() > kLargestMetadataEdit)
            return refusal("bad_request", "metadata_edits is larger than 2048 bytes");
        // Replaces earlier edits instead of merging with them. The song's own title and artists
        // stay as they are, and so does its search text.
        s.metadataEdits = edits->get_object();
    } else if (action == "set_clip_hidden") {
        const json::value *hidden = request.if_contains("hidden");
        if (!hidden || !hidden->is_bool())
            return refusal("bad_request", "hidden must be true or false");
        s.hidden = hidden->get_bool();
    }
    return json::object{{"clip_id", clipId}};
}

// ======================= wiring =======================

void installPlaylistAnswers(EngineStandin &engine, std::shared_ptr<StandinLibrary> library)
{
    // Every count the engine gives is taken from this library from now on.
    engine.world().adoptLibrary(library);
    // Becomes null when the engine is destroyed, so handlers and timers that still hold it can
    // check before they use the engine.
    QPointer<EngineStandin> self(&engine);
    // What the user changed outlives the engine's run.
    const auto kept = [self](json::object reply) {
        // A reply without a status counts as a success, which is the form the successful playlist
        // edits answer in.
        if (self && jsonString(reply, "status").value_or("success") != "error")
            self->world().savePlaylists();
        return reply;
    };
    const auto pushAll = [self](std::vector<json::object> frames) {
        if (frames.empty())
            return;
        // Sends the frames from the event loop, after the handler that produced them has returned.
        // The engine is the timer's context, so nothing fires once it is gone, and it is checked
        // again before each frame.
        QTimer::singleShot(0, self, [self, frames = std::move(frames)] {
            for (const json::object &frame : frames)
                if (self)
                    self->push(frame);
        });
    };
    engine.setHandler("list_playlists", [library](const json::object &) { return library->listPlaylists(); });
    engine.setHandler("get_active_playlists", [library](const json::object &r) { return library->activePlaylists(r); });
    engine.setHandler("get_playlist_clip_counts", [library](const json::object &) { return library->clipCounts(); });
    engine.setHandler("get_playlist_clip_ids",
                      [library](const json::object &r) { return library->playlistClipIds(r); });
    // setPlaylists fills the frames while it makes its reply, so they are handed to pushAll only
    // after the call.
    engine.setHandler("set_playlists", [library, pushAll, kept](const json::object &r) {
        std::vector<json::object> pushes;
        json::object reply = library->setPlaylists(r, pushes);
        pushAll(std::move(pushes));
        return kept(std::move(reply));
    });
    // One handler body serves all these names: editPlaylist picks the edit by the name under which
    // the handler was registered.
    for (const char *edit : {"create_user_playlist", "rename_user_playlist", "delete_user_playlist",
                             "reorder_user_playlist", "update_user_playlist", "add_clip_to_user_playlist",
                             "remove_clip_from_user_playlist", "create_user_playlist_snapshot"})
        engine.setHandler(edit, [library, kept, action = std::string(edit)](const json::object &r) {
            return kept(library->editPlaylist(action, r));
        });
    engine.setHandler("add_themed_clips_to_user_playlist",
                      [library, kept](const json::object &r) { return kept(library->addThemedClips(r)); });
}

// Registers the queries, the playlist answers and the song edits. The order matters, because the
// last loop wraps handlers that must have been set by then.
void installLibraryAnswers(EngineStandin &engine, std::shared_ptr<StandinLibrary> library)
{
    engine.setHandler("query_clips", [library](const json::object &r) { return library->queryClips(r); });
    engine.setHandler("get_library_with_features",
                      [library](const json::object &r) { return library->libraryWithFeatures(r); });
    installPlaylistAnswers(engine, library);
    for (const char *write : {"set_clip_rating", "set_clip_tags", "set_clip_metadata_edit", "set_clip_hidden"})
        engine.setHandler(write, [library, action = std::string(write)](const json::object &r) {
            return library->writeCuration(action, r);
        });
    installSongAnswers(engine, library);
    // Every change the user makes to a song outlives the engine's run.
    QPointer<EngineStandin> self(&engine);
    for (const char *write :
         {"set_clip_rating", "set_clip_tags", "set_clip_metadata_edit", "set_clip_hidden", "set_clip_kind"}) {
        // Taken before the name is set anew, so the wrapper calls the earlier handler and not
        // itself. It keeps whichever handler was there at this moment.
        EngineStandin::Handler inner = engine.handler(write);
        engine.setHandler(write, [self, inner, action = std::string(write)](const json::object &r) {
            json::object reply = inner(r);
            // Stricter than the test for playlists: only "success" or no status at all is kept.
            // The edit has already been applied by the inner handler; what is passed on is the
            // action and the song's id, without the new value.
            if (self && jsonString(reply, "status").value_or("success") == "success")
                self->world().keepSongEdit(action, textOf(r, "clip_id"));
            return reply;
        });
    }
}

} // namespace standin
