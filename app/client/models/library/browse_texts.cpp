/*
 * Builds what the song browser asks for and shows: facet requests, summary and empty-list
 * sentences, and the record of one row. The active filters go through browseActiveScalarFields
 * into browseFacetRequests; browseUnknownCount then reads the returned facets by the same field
 * names, and browseSummaryText can word such a count. For rows, browseRowRecord combines the
 * details line, the readiness state and its dot. Nothing changeable is kept between calls, but the
 * field names used in requests and in reading the reply have to stay in step.
 */
#include "models/library/browse_texts.h"

#include "generated/product_copy.h"
#include "models/library/clip_ids.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString countText(std::int64_t count)
{
    return QString::number(count);
}

// Clamps instead of narrowing, so 3000000000 becomes 2147483647 and not an unrelated, possibly
// negative number.
int saturatedInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
}

} // namespace

QString browseSummaryText(bool filtered, std::int64_t shown, std::int64_t matched, std::int64_t unknown)
{
    // Mentioned only when part of the matches is shown: 50 of 200 adds the window text, 50 of 50
    // leaves it empty.
    const QString window = shown < matched ? ProductCopy::browseSummaryWindow(countText(shown)) : QString();
    const QString unknownPart = unknown >= 1 ? ProductCopy::browseSummaryUnknown(countText(unknown)) : QString();
    if (filtered)
        return matched == 1 ? ProductCopy::browseSummaryOneFiltered(unknownPart, window)
                            : ProductCopy::browseSummaryManyFiltered(countText(matched), unknownPart, window);
    // Exactly one match has its own wording; 0 matches take the plural form with the number.
    return matched == 1 ? ProductCopy::browseSummaryOnePlain(unknownPart, window)
                        : ProductCopy::browseSummaryManyPlain(countText(matched), unknownPart, window);
}

QString browseAxisLabel(const QString &axis)
{
    static const QHash<QString, QString> kLabels = {
        {QStringLiteral("genre"), QStringLiteral("Genre")},
        {QStringLiteral("bpm"), QStringLiteral("BPM")},
        {QStringLiteral("vocals"), QStringLiteral("Vocals")},
        {QStringLiteral("kind"), QStringLiteral("Kind")},
        {QStringLiteral("energy"), QStringLiteral("Energy")},
        {QStringLiteral("mood"), QStringLiteral("Mood")},
        {QStringLiteral("danceability"), QStringLiteral("Danceability")},
        {QStringLiteral("duration"), QStringLiteral("Duration")},
        {QStringLiteral("key"), QStringLiteral("Key")},
        {QStringLiteral("hidden"), QStringLiteral("Show hidden")},
        {QStringLiteral("gettingReady"), QStringLiteral("No mashups yet")},
        {QStringLiteral("lyrics"), QStringLiteral("Lyrics issues")},
        {QStringLiteral("explicit"), QStringLiteral("Explicit")},
    };
    // The second argument is the value for an axis missing from the table, so a new axis shows its
    // raw key until it gets a label here.
    return kLabels.value(axis, axis);
}

QString browseFilteredEmptyText(const QStringList &activeAxes, bool searching, const std::optional<QString> &lens,
                                std::int64_t totalInScope)
{
    QStringList parts;
    if (!activeAxes.isEmpty()) {
        // Sorts a copy by axis key and not by label, so the wording doesn't depend on the order in
        // which filters were switched on. The axes "key" and "gettingReady" read "No mashups yet +
        // Key".
        QStringList axes = activeAxes;
        axes.sort();
        QStringList labels;
        for (const QString &axis : axes)
            labels.append(browseAxisLabel(axis));
        // All axes together form one part, joined by plus signs; the search and the lens are
        // further parts, joined by "and" at the end.
        parts.append(labels.join(QStringLiteral(" + ")));
    }
    if (searching)
        parts.append(QStringLiteral("the search"));
    if (lens)
        parts.append(ProductCopy::browseFilteredEmptyLens(*lens));
    // Stays empty for a total of 0 or less, so no sentence claims that songs are in view.
    QString scope;
    if (totalInScope == 1)
        scope = QStringLiteral(" 1 song is in view before filtering.");
    else if (totalInScope > 1)
        scope = ProductCopy::browseFilteredEmptyScopeMany(countText(totalInScope));
    return ProductCopy::browseFilteredEmpty(scope, parts.join(QStringLiteral(" and ")));
}

QString browseWarmingText(const QStringList &coldTiers, std::int64_t totalInScope)
{
    // When both tiers are cold, "matrix" wins over "index", whatever their order in the list.
    const QString what = coldTiers.contains(QStringLiteral("matrix")) ? QStringLiteral("working out song matches")
                         : coldTiers.contains(QStringLiteral("index")) ? QStringLiteral("reading your music")
                                                                       : QStringLiteral("getting your music ready");
    if (totalInScope < 1)
        return ProductCopy::browseWarmingWithoutTotal(what);
    return ProductCopy::browseWarmingWithTotal(saturatedInt(totalInScope), what);
}

QString browseLoadErrorText(const std::optional<QString> &code, bool connected)
{
    // A lost connection outranks the failure code, because retrying helps only once the link is
    // back.
    if (!connected)
        return QStringLiteral("Not connected to the host. Select Retry once the connection is back.");
    // A missing code matches none of the codes below and ends at the general sentence.
    const QString c = code.value_or(QString());
    if (c == u"unknown_field")
        return QStringLiteral("The host doesn't support this library view.");
    if (c == u"playlist_not_found")
        return QStringLiteral("This playlist isn't available.");
    if (c == u"ignored")
        return QStringLiteral("The host didn't allow this library request.");
    if (c == u"transport")
        return QStringLiteral("The library request didn't finish. Try again.");
    return QStringLiteral("Couldn't load the library.");
}

QStringList browseActiveScalarFields(const QStringList &activeAxes, const QSet<QString> &moodValues)
{
    QStringList fields;
    // Several moods share a field: "chill" and "relaxed" both give "mood_relaxed". Adding each
    // field once keeps browseFacetRequests from asking for the same histogram twice.
    const auto add = [&fields](const QString &field) {
        if (!fields.contains(field))
            fields.append(field);
    };
    if (activeAxes.contains(QStringLiteral("energy")))
        add(QStringLiteral("arousal"));
    if (activeAxes.contains(QStringLiteral("danceability")))
        add(QStringLiteral("danceability"));
    // The chosen moods count on their own, without a look at the active axes, and a mood not named
    // here adds no field.
    for (const QString &mood : moodValues) {
        if (mood == u"happy" || mood.isEmpty())
            add(QStringLiteral("mood_happy"));
        else if (mood == u"sad")
            add(QStringLiteral("mood_sad"));
        else if (mood == u"chill" || mood == u"relaxed")
            add(QStringLiteral("mood_relaxed"));
        else if (mood == u"aggressive")
            add(QStringLiteral("mood_aggressive"));
    }
    // A QSet has no defined order, so without the sort equal filters could produce differently
    // ordered requests.
    fields.sort();
    return fields;
}

std::vector<FacetRequest> browseFacetRequests(const QSet<QString> &wantedCounts, const QStringList &activeAxes,
                                              const QSet<QString> &moodValues)
{
    // These three are requested every time, whatever is filtered.
    std::vector<FacetRequest> facets{FacetRequest::histogramOf(QStringLiteral("bpm"), 24),
                                     FacetRequest::histogramOf(QStringLiteral("duration_seconds"), 12),
                                     FacetRequest::counts(QStringLiteral("lyrics_status"))};
    // The active filter counts as well as the wish for counts, because browseUnknownCount looks up
    // this facet for a filtered genre and would skip it if it had not been requested. The key
    // facet below follows the same rule.
    if (wantedCounts.contains(QStringLiteral("genre_top1")) || activeAxes.contains(QStringLiteral("genre")))
        facets.push_back(FacetRequest::counts(QStringLiteral("genre_top1")));
    if (wantedCounts.contains(QStringLiteral("key")) || activeAxes.contains(QStringLiteral("key")))
        facets.push_back(FacetRequest::counts(QStringLiteral("key")));
    for (const QString &field : browseActiveScalarFields(activeAxes, moodValues))
        facets.push_back(FacetRequest::histogramOf(field, 10));
    return facets;
}

std::int64_t browseUnknownCount(const std::optional<json::object> &facets, const QStringList &activeAxes,
                                const QStringList &scalarFields)
{
    if (!facets)
        return 0;
    // Maps each axis to the facet field holding its numbers. The fields must be spelled as in
    // browseFacetRequests, or the lookup below finds nothing and the axis adds no unknown songs.
    // Energy, danceability and moods come in through the scalar fields instead.
    static const std::pair<const char *, const char *> kAxisFields[] = {{"genre", "genre_top1"},
                                                                        {"bpm", "bpm"},
                                                                        {"lyrics", "lyrics_status"},
                                                                        {"duration", "duration_seconds"},
                                                                        {"key", "key"}};
    QStringList fields;
    for (const auto &[axis, field] : kAxisFields)
        if (activeAxes.contains(QLatin1String(axis)))
            fields.append(QLatin1String(field));
    fields += scalarFields;
    std::int64_t largest = 0;
    for (const QString &field : fields) {
        const json::object *facet = jsonObject(*facets, field.toStdString());
        if (!facet)
            continue;
        // Takes the largest count and not the sum, since a song lacking both tempo and key would
        // be added twice. Unknown counts of 3 for "bpm" and 5 for "key" give 5.
        largest = std::max(largest, jsonInt(*facet, "unknown").value_or(0));
    }
    return largest;
}

std::optional<QString> browseRowDuration(double seconds)
{
    // Negative and huge values give none too. The test has to come before the rounding, because
    // llround has no defined result for a number that doesn't fit its type.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e15)
        return std::nullopt;
    // Rounds before splitting into minutes and seconds, so 59.6 becomes 60 and reads "1:00", never
    // "0:60".
    const auto whole = static_cast<std::int64_t>(std::llround(seconds));
    // Seconds are padded to two digits: 185 gives "3:05", and 3661 gives "61:01".
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString browseRowDetails(const QueryClipRow &row)
{
    QStringList parts;
    if (row.bpm && std::isfinite(*row.bpm))
        parts.append(ProductCopy::browseRowBpm(QString::number(std::round(*row.bpm), 'f', 0)));
    // A duration that can't be shown is left out whole, so the joined line gets no empty part
    // between two separators.
    if (row.durationSeconds)
        if (const auto duration = browseRowDuration(*row.durationSeconds))
            parts.append(*duration);
    if (row.genreTop1 && !row.genreTop1->isEmpty())
        parts.append(taxonomyLabel(*row.genreTop1));
    return parts.join(QStringLiteral(" · "));
}

ReadinessDotLook readinessDotLook(ClipReadinessState state, bool mainOnly)
{
    // Each state returns from its own case, with no default label, so the compiler can warn about
    // an unhandled one. A value outside the enum gets the default look with an invalid colour.
    switch (state) {
    case ClipReadinessState::MixReady:
        return {QColor(0x66BB6A), 1.0, QStringLiteral("Ready for mashups")};
    case ClipReadinessState::PlaysInMixes:
        // With mainOnly set, the tooltip says nothing about mashups to come; the next state
        // likewise drops its "yet".
        return {QColor(0x9CCC65), 1.0,
                mainOnly ? QStringLiteral("Plays in mixes.") : QStringLiteral("Plays in mixes. Not ready for mashups yet.")};
    case ClipReadinessState::MetadataOnly:
        return {QColor(0xFFC107), 1.0,
                mainOnly ? QStringLiteral("Not ready for mashups.") : QStringLiteral("Not ready for mashups yet.")};
    case ClipReadinessState::ProcessingOrError:
        return {QColor(0xB0B0B0), 1.0, QStringLiteral("Still getting ready, or it couldn't be read.")};
    case ClipReadinessState::FileMissing:
        return {QColor(0xE57373), 1.0, QStringLiteral("File not found. Its file is gone from this computer.")};
    // Shares its grey with the state for processing or errors; the half opacity is what tells the
    // two dots apart. A QColor made from such a number is opaque, so the fading is carried
    // separately.
    case ClipReadinessState::Hidden:
        return {QColor(0xB0B0B0), 0.5, QStringLiteral("Hidden. It won't play in mixes.")};
    }
    return {};
}

BrowseRowRecord browseRowRecord(const QueryClipRow &row, const RowReadinessInputs &inputs)
{
    BrowseRowRecord record;
    record.clipId = row.clipId;
    record.title = clipLabelOrPlaceholder(row.displayTitleWithVersion(), row.clipId);
    record.artistLine = row.displayArtists();
    record.gapLabel = row.readinessGapLabel();
    // The details are built only when there is no gap label to show in their place; otherwise they
    // stay empty.
    if (!record.gapLabel)
        record.details = browseRowDetails(row);
    record.speech = row.isSpeech();
    record.nonLyrical = row.isNonLyrical == true;
    // Must be set before the dot, which takes its colour and tooltip from this state.
    record.readiness = clipReadinessOf(row, inputs.fileMissing, inputs.lightAdmissionActive);
    record.dot = readinessDotLook(record.readiness, inputs.mainOnly);
    return record;
}
