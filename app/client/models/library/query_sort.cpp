/*
 * Holds one table that ties each library sort to its stored name, engine field, direction and
 * label, and answers the lookups from it. Going from enum to data indexes the table directly,
 * while going from a stored name to the enum searches it, so names must stay unique for a saved
 * choice to come back as the same sort. The axis builders then pair these sorts into menu entries,
 * putting a context entry in front of the standard ones where needed.
 */
#include "models/library/query_sort.h"

#include "generated/product_copy.h"
#include "kit/log/app_log.h"

namespace {

struct SortRow
{
    QuerySort sort;
    const char *name;
    const char *field;
    std::optional<SortDirection> direction;
    const char *label;
};

// Row order must match the `QuerySort` enum, because `rowOf` uses the enum value as the index
// without a check. A row has either both a field and a direction or neither.
const SortRow kSorts[] = {
    {QuerySort::DefaultOrder, "defaultOrder", nullptr, std::nullopt, "Default order"},
    {QuerySort::RecentlyAdded, "recentlyAdded", "added_at", SortDirection::Desc, "Recently added"},
    {QuerySort::OldestAdded, "oldestAdded", "added_at", SortDirection::Asc, "Oldest first"},
    {QuerySort::TitleAsc, "titleAsc", "title", SortDirection::Asc, "Title A\u2013Z"},
    {QuerySort::TitleDesc, "titleDesc", "title", SortDirection::Desc, "Title Z\u2013A"},
    {QuerySort::ArtistAsc, "artistAsc", "artist_primary", SortDirection::Asc, "Artist A\u2013Z"},
    {QuerySort::ArtistDesc, "artistDesc", "artist_primary", SortDirection::Desc, "Artist Z\u2013A"},
    {QuerySort::BpmAsc, "bpmAsc", "bpm", SortDirection::Asc, "Tempo \u2191"},
    {QuerySort::BpmDesc, "bpmDesc", "bpm", SortDirection::Desc, "Tempo \u2193"},
    {QuerySort::DurationAsc, "durationAsc", "duration_seconds", SortDirection::Asc, "Duration \u2191"},
    {QuerySort::DurationDesc, "durationDesc", "duration_seconds", SortDirection::Desc, "Duration \u2193"},
    {QuerySort::BestMatch, "bestMatch", nullptr, std::nullopt, "Best match"},
};

const SortRow &rowOf(QuerySort sort)
{
    return kSorts[static_cast<int>(sort)];
}

} // namespace

QString querySortName(QuerySort sort)
{
    return QString::fromUtf8(rowOf(sort).name);
}

QuerySort querySortByName(const std::optional<QString> &name)
{
    if (!name)
        return QuerySort::RecentlyAdded;
    // The comparison is exact and case-sensitive, so "TitleAsc" is not found and takes the warning
    // path below.
    for (const SortRow &r : kSorts)
        if (*name == QLatin1StringView(r.name))
            return r.sort;
    AppLog::w(QStringLiteral("library-sort"),
              QStringLiteral("ignoring unknown stored sort \"%1\" \u2014 falling back to recentlyAdded").arg(*name));
    return QuerySort::RecentlyAdded;
}

std::optional<QString> querySortField(QuerySort sort)
{
    const char *f = rowOf(sort).field;
    return f ? std::optional(QString::fromUtf8(f)) : std::nullopt;
}

std::optional<SortDirection> querySortDirection(QuerySort sort)
{
    return rowOf(sort).direction;
}

QString querySortLabel(QuerySort sort)
{
    return QString::fromUtf8(rowOf(sort).label);
}

std::vector<QuerySortKey> querySortKeys(QuerySort sort)
{
    const SortRow &r = rowOf(sort);
    if (!r.field)
        return {};
    // The direction is dereferenced unchecked, which relies on each table row with a field also
    // having a direction.
    return {QuerySortKey::fieldSort(QString::fromUtf8(r.field), *r.direction)};
}

QString QuerySortAxis::labelFor(QuerySort current) const
{
    // An axis whose two sorts are equal, like "Manual", keeps its own label even while selected.
    // For the Title axis, a current `TitleDesc` shows that sort's label, while `BpmAsc` leaves it
    // at "Title".
    if (ascending == descending || (current != ascending && current != descending))
        return label;
    return querySortLabel(current);
}

std::vector<QuerySortAxis> QuerySortAxis::standardAxes()
{
    // The first sort of a pair is not necessarily an ascending one: the first axis puts
    // `RecentlyAdded`, which sorts descending, in the `ascending` slot.
    return {
        {QStringLiteral("Recently added"), QuerySort::RecentlyAdded, QuerySort::OldestAdded},
        {QStringLiteral("Title"), QuerySort::TitleAsc, QuerySort::TitleDesc},
        {QStringLiteral("Artist"), QuerySort::ArtistAsc, QuerySort::ArtistDesc},
        {QStringLiteral("BPM"), QuerySort::BpmAsc, QuerySort::BpmDesc},
        {QStringLiteral("Duration"), QuerySort::DurationAsc, QuerySort::DurationDesc},
    };
}

std::vector<QuerySortAxis> QuerySortAxis::withManual()
{
    std::vector<QuerySortAxis> axes{{QStringLiteral("Manual"), QuerySort::DefaultOrder, QuerySort::DefaultOrder}};
    // The temporary vector lives until the loop ends, so its elements can be moved out.
    for (QuerySortAxis &a : standardAxes())
        axes.push_back(std::move(a));
    return axes;
}

std::vector<QuerySortAxis> QuerySortAxis::addContextAxes(const QString &playlist)
{
    std::vector<QuerySortAxis> axes{
        {ProductCopy::browseSortAxisBestMatchTo(playlist), QuerySort::BestMatch, QuerySort::BestMatch}};
    for (QuerySortAxis &a : standardAxes())
        axes.push_back(std::move(a));
    return axes;
}
