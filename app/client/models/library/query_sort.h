#pragma once

#include "models/library/clip_query.h"

#include <QString>

#include <optional>
#include <vector>

/// What the engine sorts the library by; the order is the index.
enum class QuerySort {
    DefaultOrder,
    RecentlyAdded,
    OldestAdded,
    TitleAsc,
    TitleDesc,
    ArtistAsc,
    ArtistDesc,
    BpmAsc,
    BpmDesc,
    DurationAsc,
    DurationDesc,
    BestMatch,
};

/// The stored name ("recentlyAdded").
[[nodiscard]] QString querySortName(QuerySort sort);
/// None gives recently added; an unknown name too, with a warning.
[[nodiscard]] QuerySort querySortByName(const std::optional<QString> &name);
[[nodiscard]] std::optional<QString> querySortField(QuerySort sort);
[[nodiscard]] std::optional<SortDirection> querySortDirection(QuerySort sort);
[[nodiscard]] QString querySortLabel(QuerySort sort);
/// One field sort with unknown values last, or none for the default and ranked orders.
[[nodiscard]] std::vector<QuerySortKey> querySortKeys(QuerySort sort);

/// One entry of the sort menu.
struct QuerySortAxis
{
    QString label;
    QuerySort ascending;
    QuerySort descending;

    /// The axis label, or the current sort's own label when it is one of two different sorts here.
    [[nodiscard]] QString labelFor(QuerySort current) const;
    bool operator==(const QuerySortAxis &) const = default;

    /// Recently added, Title, Artist, BPM, Duration.
    [[nodiscard]] static std::vector<QuerySortAxis> standardAxes();
    /// "Manual" before the standard axes, for an open playlist.
    [[nodiscard]] static std::vector<QuerySortAxis> withManual();
    /// "Best match to <playlist>" before the standard axes.
    [[nodiscard]] static std::vector<QuerySortAxis> addContextAxes(const QString &playlist);
};
