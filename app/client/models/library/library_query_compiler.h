#pragma once

#include "models/library/clip_query.h"
#include "models/library/query_sort.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/// What the filter store holds that a query is compiled from.
struct LibraryFilterSelection
{
    QStringList chips;
    QString searchText;
    std::optional<QString> scopePlaylist;
};

struct CompiledLibraryQuery
{
    ClipQuery query;
};

/// Turns the chips, search text and lens into one page-less `ClipQuery`.
class LibraryQueryCompiler
{
public:
    /// When set and no hidden chip is active, hidden songs are left out.
    explicit LibraryQueryCompiler(bool excludeHiddenByDefault)
        : m_excludeHiddenByDefault(excludeHiddenByDefault)
    {}

    [[nodiscard]] CompiledLibraryQuery compile(const LibraryFilterSelection &filters,
                                               const std::vector<FacetRequest> &facets, const QueryScope &scope,
                                               QuerySort sort,
                                               const std::optional<QuerySortKey> &rankOverride = std::nullopt) const;

private:
    bool m_excludeHiddenByDefault;
};

/// The predicate of one axis's values (already in axis order), or none when no value adds one.
[[nodiscard]] std::optional<QueryPredicate> compileAxis(const QString &axis, const QStringList &values);
