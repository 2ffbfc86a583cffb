#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

/// Why a query part could not be made; the query types throw it from their factories, so a query
/// that exists is valid.
class ClipQueryError : public std::runtime_error
{
public:
    ClipQueryError(QString code, QString message);
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &message() const { return m_message; }
    /// "ClipQueryError(<code>): <message>".
    [[nodiscard]] QString text() const;

private:
    QString m_code;
    QString m_message;
};

enum class UnknownPolicy { Exclude, Include };

/// One node of the filter tree. Immutable; children are shared between copies.
class QueryPredicate
{
public:
    enum class Kind { AllOf, AnyOf, OneOf, Range, Text, Is, Known };

    [[nodiscard]] static QueryPredicate allOf(std::vector<QueryPredicate> children);
    [[nodiscard]] static QueryPredicate anyOf(std::vector<QueryPredicate> children);
    [[nodiscard]] static QueryPredicate oneOf(const QString &field, QStringList values,
                                              UnknownPolicy unknown = UnknownPolicy::Exclude);
    [[nodiscard]] static QueryPredicate range(const QString &field, std::optional<double> min,
                                              std::optional<double> max = std::nullopt);
    /// The text is kept untrimmed; the engine matches it as a literal.
    [[nodiscard]] static QueryPredicate text(const QString &query);
    [[nodiscard]] static QueryPredicate is(const QString &field, bool value,
                                           UnknownPolicy unknown = UnknownPolicy::Exclude);
    [[nodiscard]] static QueryPredicate known(const QString &field);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &field() const { return m_field; }
    [[nodiscard]] const std::vector<QueryPredicate> &children() const;
    [[nodiscard]] const QStringList &values() const { return m_values; }
    [[nodiscard]] std::optional<double> min() const { return m_min; }
    [[nodiscard]] std::optional<double> max() const { return m_max; }
    [[nodiscard]] const QString &query() const { return m_field; }
    [[nodiscard]] bool value() const { return m_value; }
    [[nodiscard]] UnknownPolicy unknown() const { return m_unknown; }

    /// The field names the predicate refers to.
    [[nodiscard]] std::set<QString> fields() const;
    [[nodiscard]] json::object toJson() const;

private:
    explicit QueryPredicate(Kind kind)
        : m_kind(kind)
    {}

    Kind m_kind;
    QString m_field; // the text of a text predicate
    std::shared_ptr<const std::vector<QueryPredicate>> m_children;
    QStringList m_values;
    std::optional<double> m_min;
    std::optional<double> m_max;
    bool m_value = false;
    UnknownPolicy m_unknown = UnknownPolicy::Exclude;
};

enum class SortDirection { Asc, Desc };

/// A field sort (unknown values last) or a rank sort (always descending).
struct QuerySortKey
{
    QString field; // empty for a rank sort
    SortDirection direction = SortDirection::Asc;
    QString rank;
    json::object params;

    [[nodiscard]] static QuerySortKey fieldSort(const QString &field, SortDirection direction);
    [[nodiscard]] static QuerySortKey rankSort(const QString &rank, json::object params);
    /// The best-match order of a playlist's seed songs.
    [[nodiscard]] static QuerySortKey similarTo(const QStringList &seedClipIds);
    [[nodiscard]] bool isRank() const { return !rank.isEmpty(); }
    [[nodiscard]] json::object toJson() const;
    bool operator==(const QuerySortKey &) const = default;
};

struct QueryScope
{
    QString kind; // "catalog", "playlist" or "clip_ids"
    std::optional<QString> name;
    QStringList clipIds;
    QStringList excludeClipIds;

    [[nodiscard]] static QueryScope catalog(QStringList excludeClipIds = {});
    [[nodiscard]] static QueryScope playlist(const QString &name, QStringList excludeClipIds = {});
    [[nodiscard]] static QueryScope ofClipIds(QStringList clipIds);
    [[nodiscard]] QueryScope withExcludedClipIds(QStringList exclusions) const;
    [[nodiscard]] json::object toJson() const;
    bool operator==(const QueryScope &) const = default;
};

struct QueryPage
{
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    [[nodiscard]] static QueryPage of(std::int64_t limit, std::int64_t offset = 0);
    [[nodiscard]] json::object toJson() const;
    bool operator==(const QueryPage &) const = default;
};

/// Counted as if its own field were not filtered.
struct FacetRequest
{
    QString field;
    bool histogram = false;
    std::optional<std::int64_t> bins;

    [[nodiscard]] static FacetRequest counts(const QString &field);
    [[nodiscard]] static FacetRequest histogramOf(const QString &field, std::int64_t bins);
    [[nodiscard]] json::object toJson() const;
    bool operator==(const FacetRequest &) const = default;
};

/// The body of "query_clips". Immutable and valid once made.
class ClipQuery
{
public:
    ClipQuery(QStringList fields, QueryScope scope, std::optional<QueryPredicate> filters = std::nullopt,
              std::vector<QuerySortKey> sort = {}, std::optional<QueryPage> page = std::nullopt,
              std::vector<FacetRequest> facets = {});

    [[nodiscard]] const QStringList &fields() const { return m_fields; }
    [[nodiscard]] const QueryScope &scope() const { return m_scope; }
    [[nodiscard]] const std::optional<QueryPredicate> &filters() const { return m_filters; }
    [[nodiscard]] const std::vector<QuerySortKey> &sort() const { return m_sort; }
    [[nodiscard]] const std::optional<QueryPage> &page() const { return m_page; }
    [[nodiscard]] const std::vector<FacetRequest> &facets() const { return m_facets; }

    /// Filters and sort always carry over.
    [[nodiscard]] ClipQuery copyWith(std::optional<QueryScope> scope = std::nullopt,
                                     std::optional<QStringList> fields = std::nullopt,
                                     std::optional<QueryPage> page = std::nullopt, bool clearPage = false,
                                     std::optional<std::vector<FacetRequest>> facets = std::nullopt) const;

    [[nodiscard]] json::object toJson() const;
    [[nodiscard]] std::string toCanonicalJson() const;
    /// The canonical JSON without the page: two queries are the same query when these are equal.
    [[nodiscard]] std::string identityJson() const;
    [[nodiscard]] QString text() const;

private:
    [[nodiscard]] json::object toJsonWith(bool includePage) const;

    QStringList m_fields;
    QueryScope m_scope;
    std::optional<QueryPredicate> m_filters;
    std::vector<QuerySortKey> m_sort;
    std::optional<QueryPage> m_page;
    std::vector<FacetRequest> m_facets;
};
