/*
 * Turns filter chips, search text and an optional playlist lens into one ClipQuery. compile splits
 * each chip into axis and value, groups the values by axis, and has compileAxis make at most one
 * predicate per axis. Values within an axis are alternatives, while the axes, the search text and
 * the hidden rule must hold together. The fields used by the resulting filter, sort and facets
 * then decide which extra bands are requested. Chips with an unlisted axis or a value no rule
 * accepts add no predicate.
 */
#include "models/library/library_query_compiler.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

const QStringList kCompileAxes = {"genre",    "key",    "energy", "mood",   "danceability", "bpm",
                                  "duration", "vocals", "kind",   "lyrics", "gettingReady"};
// The empty string stands for a bare chip such as "energy", which has no value after a colon.
const QStringList kBandOrder = {"", "low", "medium", "high"};
const QStringList kMoodOrder = {"", "happy", "sad", "chill", "aggressive", "relaxed"};
constexpr double kHigh = 0.65;
constexpr double kLow = 0.35;

const QStringList kScalarFields = {"danceability", "valence",      "arousal",         "mood_happy",
                                   "mood_sad",     "mood_relaxed", "mood_aggressive", "key"};

// Sorts first, then lets a fixed order take over where the axis has one: energy values high, low,
// x come out as low, high, x. Values outside the fixed order follow it alphabetically, and a
// repeated known value is kept once.
QStringList ordered(const QString &axis, QStringList values)
{
    const QStringList *order = nullptr;
    if (axis == u"energy" || axis == u"danceability")
        order = &kBandOrder;
    else if (axis == u"mood")
        order = &kMoodOrder;
    std::sort(values.begin(), values.end());
    if (!order)
        return values;
    QStringList out;
    for (const QString &v : *order)
        if (values.contains(v))
            out.append(v);
    for (const QString &v : values)
        if (!order->contains(v))
            out.append(v);
    return out;
}

std::optional<QueryPredicate> band(const QString &field, const QString &value)
{
    if (value == u"low")
        return QueryPredicate::range(field, std::nullopt, kLow);
    if (value == u"medium")
        return QueryPredicate::range(field, kLow, kHigh);
    // A bare chip means the same as high, so "energy" and "energy:high" both ask for arousal from
    // 0.65 up.
    if (value.isEmpty() || value == u"high")
        return QueryPredicate::range(field, kHigh);
    return std::nullopt;
}

// Reads one side of a range, where an empty side means no bound. It can clear ok but does not set
// it, so one flag collects the verdict on both sides; the number returned means nothing once ok is
// false.
std::optional<double> boundOf(const QString &side, bool &ok)
{
    if (side.isEmpty())
        return std::nullopt;
    bool parsed = false;
    const double d = side.toDouble(&parsed);
    // A bound must be a finite real; "nan" and "inf" are not.
    if (!parsed || !std::isfinite(d))
        ok = false;
    return d;
}

// Splits at the first dash: "90-120" gives both bounds, "90-" only a lower and "-120" only an
// upper one. A lone dash, a reversed range such as "120-90" and unparsable text yield no
// predicate, while equal bounds pass. A negative lower bound cannot be written, because "-5-10"
// splits into nothing and "5-10".
std::optional<QueryPredicate> rangeChip(const QString &field, const QString &value)
{
    const qsizetype dash = value.indexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    bool ok = true;
    const auto lo = boundOf(value.left(dash).trimmed(), ok);
    const auto hi = boundOf(value.mid(dash + 1).trimmed(), ok);
    if (!ok || (!lo && !hi) || (lo && hi && *hi < *lo))
        return std::nullopt;
    return QueryPredicate::range(field, lo, hi);
}

std::optional<QueryPredicate> moodChip(const QString &value)
{
    // chill and relaxed read the same field, so choosing both repeats one condition.
    static const std::map<QString, QString> kFields = {{"happy", "mood_happy"},
                                                       {"sad", "mood_sad"},
                                                       {"chill", "mood_relaxed"},
                                                       {"aggressive", "mood_aggressive"},
                                                       {"relaxed", "mood_relaxed"}};
    if (value.isEmpty())
        return QueryPredicate::anyOf({QueryPredicate::range(QStringLiteral("mood_happy"), kHigh),
                                      QueryPredicate::range(QStringLiteral("mood_relaxed"), kHigh)});
    const auto it = kFields.find(value);
    if (it == kFields.end())
        return std::nullopt;
    return QueryPredicate::range(it->second, kHigh);
}

std::optional<QueryPredicate> chipPredicate(const QString &axis, const QString &value)
{
    if (axis == u"energy")
        return band(QStringLiteral("arousal"), value);
    if (axis == u"danceability")
        return band(QStringLiteral("danceability"), value);
    if (axis == u"mood")
        return moodChip(value);
    if (axis == u"bpm")
        return rangeChip(QStringLiteral("bpm"), value);
    if (axis == u"duration")
        return rangeChip(QStringLiteral("duration_seconds"), value);
    if (axis == u"vocals") {
        if (value == u"has")
            return QueryPredicate::is(QStringLiteral("is_non_lyrical"), false, UnknownPolicy::Include);
        if (value == u"instrumental")
            return QueryPredicate::is(QStringLiteral("is_non_lyrical"), true, UnknownPolicy::Include);
        return std::nullopt;
    }
    if (axis == u"kind") {
        if (value == u"speech")
            return QueryPredicate::oneOf(QStringLiteral("clip_kind"), {QStringLiteral("speech")},
                                         UnknownPolicy::Exclude);
        if (value == u"song")
            return QueryPredicate::oneOf(QStringLiteral("clip_kind"), {QStringLiteral("song")}, UnknownPolicy::Include);
        return std::nullopt;
    }
    if (axis == u"lyrics") {
        if (value == u"issues")
            return QueryPredicate::oneOf(QStringLiteral("lyrics_status"), {QStringLiteral("failed")});
        return std::nullopt;
    }
    // The value is ignored here, so the chip works bare or with text after the colon.
    if (axis == u"gettingReady")
        return QueryPredicate::is(QStringLiteral("is_mix_ready"), false, UnknownPolicy::Exclude);
    return std::nullopt;
}

} // namespace

std::optional<QueryPredicate> compileAxis(const QString &axis, const QStringList &values)
{
    std::vector<QueryPredicate> predicates;
    // Genre and key collect their non-empty values into a single oneOf. Key values empty, Am and C
    // become known(key) or oneOf(key, [Am, C]).
    const bool gathers = axis == u"genre" || axis == u"key";
    QStringList gathered;
    for (const QString &value : values) {
        if (gathers) {
            if (value.isEmpty())
                predicates.push_back(QueryPredicate::known(axis == u"genre" ? QStringLiteral("genre_top1") : axis));
            else
                gathered.append(value);
            continue;
        }
        if (auto p = chipPredicate(axis, value))
            predicates.push_back(std::move(*p));
    }
    if (!gathered.isEmpty()) {
        std::sort(gathered.begin(), gathered.end());
        predicates.push_back(QueryPredicate::oneOf(axis == u"genre" ? QStringLiteral("genre_top1") : axis, gathered,
                                                   UnknownPolicy::Exclude));
    }
    if (predicates.empty())
        return std::nullopt;
    if (predicates.size() == 1)
        return predicates.front();
    return QueryPredicate::anyOf(std::move(predicates));
}

CompiledLibraryQuery LibraryQueryCompiler::compile(const LibraryFilterSelection &filters,
                                                   const std::vector<FacetRequest> &facets, const QueryScope &scope,
                                                   QuerySort sort,
                                                   const std::optional<QuerySortKey> &rankOverride) const
{
    QStringList chips = filters.chips;
    // Sorting helps make the compiled query independent of the order in which chips were picked.
    std::sort(chips.begin(), chips.end());
    std::map<QString, QStringList> byAxis;
    for (const QString &chip : chips) {
        // Only the first colon splits, so "bpm:90-120" gives bpm and 90-120, and a chip without a
        // colon gets an empty value.
        const qsizetype colon = chip.indexOf(u':');
        const QString axis = colon < 0 ? chip : chip.left(colon);
        const QString value = colon < 0 ? QString() : chip.mid(colon + 1).trimmed();
        if (axis == u"hidden" || kCompileAxes.contains(axis))
            byAxis[axis].append(value);
    }

    std::vector<QueryPredicate> predicates;
    // Any hidden chip switches off the default exclusion, even when its value is not "only"; in
    // that case no hidden predicate is added.
    if (const auto hidden = byAxis.find(QStringLiteral("hidden")); hidden != byAxis.end()) {
        if (hidden->second.contains(QStringLiteral("only")))
            predicates.push_back(QueryPredicate::is(QStringLiteral("hidden"), true, UnknownPolicy::Exclude));
    } else if (m_excludeHiddenByDefault) {
        predicates.push_back(QueryPredicate::is(QStringLiteral("hidden"), false, UnknownPolicy::Exclude));
    }
    if (const QString search = filters.searchText.trimmed(); !search.isEmpty())
        predicates.push_back(QueryPredicate::text(search));
    // Walking the fixed list instead of the map keeps the predicates in a set order and passes
    // over hidden, which was handled above.
    for (const QString &axis : kCompileAxes) {
        const auto it = byAxis.find(axis);
        if (it == byAxis.end())
            continue;
        if (auto p = compileAxis(axis, ordered(axis, it->second)))
            predicates.push_back(std::move(*p));
    }

    std::optional<QueryPredicate> filter;
    if (predicates.size() == 1)
        filter = predicates.front();
    else if (predicates.size() > 1)
        filter = QueryPredicate::allOf(predicates);

    // An override replaces the whole key list of the chosen sort rather than being put in front of
    // it.
    std::vector<QuerySortKey> sortKeys = rankOverride ? std::vector<QuerySortKey>{*rankOverride} : querySortKeys(sort);

    std::set<QString> referenced = filter ? filter->fields() : std::set<QString>{};
    for (const QuerySortKey &k : sortKeys)
        if (!k.isRank())
            referenced.insert(k.field);
    for (const FacetRequest &f : facets)
        referenced.insert(f.field);
    QStringList bands = {"identity", "readiness", "curation", "metrics"};
    if (std::any_of(kScalarFields.begin(), kScalarFields.end(),
                    [&](const QString &f) { return referenced.contains(f); }))
        bands.append(QStringLiteral("scalars"));
    if (referenced.contains(QStringLiteral("genre_top1")))
        bands.append(QStringLiteral("genre"));

    QueryScope effective = scope;
    // The lens replaces only a catalog scope; another kind of scope wins over it. The scope's
    // excluded ids are passed along, since the new scope would otherwise lose them.
    if (const QString lens = filters.scopePlaylist.value_or(QString()).trimmed();
        !lens.isEmpty() && scope.kind == u"catalog")
        effective = QueryScope::playlist(lens, scope.excludeClipIds);

    return {ClipQuery(bands, effective, filter, sortKeys, std::nullopt, facets)};
}
