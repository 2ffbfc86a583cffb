/*
 * Builds a search request for clips from checked parts and writes it as JSON. Factory functions
 * make the predicates, sort keys, scope, page and facets and throw ClipQueryError, with a code and
 * a message, for input they refuse; the ClipQuery constructor then checks the field list and the
 * sort list as a whole. Each part writes itself, and toJsonWith puts the pieces together. Two
 * encodings come out of it: the canonical one with the page, and the identity one without it, so
 * that the pages of one search share an identity.
 */
#include "models/library/clip_query.h"

#include "models/library/wire_texts.h"

#include <algorithm>

namespace {

std::string utf8(const QString &s)
{
    return s.toStdString();
}

const char *policyName(UnknownPolicy p)
{
    return p == UnknownPolicy::Include ? "include" : "exclude";
}

// Throws at the first empty id. An empty list passes, so a caller that needs at least one id must
// test for that itself, as ofClipIds does. `key` is the JSON member named in the message.
void requireIds(const QStringList &ids, const char *key)
{
    for (const QString &id : ids)
        if (id.isEmpty())
            throw ClipQueryError(QStringLiteral("invalid_scope"),
                                 QString::fromUtf8(key) + QStringLiteral(" must be non-empty strings"));
}

QString real(double d)
{
    return QString::fromStdString(formatJsonReal(d));
}

// children() returns a reference, so the empty case needs a vector that outlives the call.
const std::vector<QueryPredicate> kNoChildren;

} // namespace

// The base class is initialised before the members, so what() is put together from the arguments
// before they are moved away.
ClipQueryError::ClipQueryError(QString code, QString message)
    : std::runtime_error(QStringLiteral("ClipQueryError(%1): %2").arg(code, message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
{}

QString ClipQueryError::text() const
{
    return QStringLiteral("ClipQueryError(%1): %2").arg(m_code, m_message);
}

// Refuses an empty list, since a conjunction of nothing would hold for every clip.
QueryPredicate QueryPredicate::allOf(std::vector<QueryPredicate> children)
{
    if (children.empty())
        throw ClipQueryError(QStringLiteral("malformed_predicate"),
                             QStringLiteral("all_of requires at least one child"));
    QueryPredicate p(Kind::AllOf);
    // The children sit behind a shared pointer to const, so copying a predicate shares its subtree
    // instead of copying it.
    p.m_children = std::make_shared<const std::vector<QueryPredicate>>(std::move(children));
    return p;
}

// Differs from allOf in its kind, which toJson turns into the member name, and in its message.
QueryPredicate QueryPredicate::anyOf(std::vector<QueryPredicate> children)
{
    if (children.empty())
        throw ClipQueryError(QStringLiteral("malformed_predicate"),
                             QStringLiteral("any_of requires at least one child"));
    QueryPredicate p(Kind::AnyOf);
    p.m_children = std::make_shared<const std::vector<QueryPredicate>>(std::move(children));
    return p;
}

// Only the list itself must be non-empty; its entries are not checked, so duplicates reach the
// JSON as given.
QueryPredicate QueryPredicate::oneOf(const QString &field, QStringList values, UnknownPolicy unknown)
{
    if (values.isEmpty())
        throw ClipQueryError(QStringLiteral("malformed_predicate"),
                             QStringLiteral("one_of(%1) requires a non-empty values list").arg(field));
    QueryPredicate p(Kind::OneOf);
    p.m_field = field;
    p.m_values = std::move(values);
    p.m_unknown = unknown;
    return p;
}

QueryPredicate QueryPredicate::range(const QString &field, std::optional<double> min, std::optional<double> max)
{
    // One bound is enough, and toJson leaves the other out.
    if (!min && !max)
        throw ClipQueryError(QStringLiteral("malformed_predicate"),
                             QStringLiteral("range(%1) needs at least one of min/max \u2014 an unbounded range matches "
                                            "everything, which is never a filter")
                                 .arg(field));
    // Equal bounds pass, while 0.8 to 0.2 throws here. The test needs both bounds, as a one-sided
    // range has no order to break.
    if (min && max && *min > *max)
        throw ClipQueryError(QStringLiteral("malformed_predicate"),
                             QStringLiteral("range(%1) has min %2 > max %3 \u2014 it can never match")
                                 .arg(field, real(*min), real(*max)));
    QueryPredicate p(Kind::Range);
    p.m_field = field;
    p.m_min = min;
    p.m_max = max;
    return p;
}

// Only the test trims; the query is kept as typed, outer spaces included. It is stored in
// `m_field`, which is why fields() has to treat this kind apart.
QueryPredicate QueryPredicate::text(const QString &query)
{
    if (query.trimmed().isEmpty())
        throw ClipQueryError(QStringLiteral("malformed_predicate"),
                             QStringLiteral("text() requires a non-empty query string"));
    QueryPredicate p(Kind::Text);
    p.m_field = query;
    return p;
}

QueryPredicate QueryPredicate::is(const QString &field, bool value, UnknownPolicy unknown)
{
    QueryPredicate p(Kind::Is);
    p.m_field = field;
    p.m_value = value;
    p.m_unknown = unknown;
    return p;
}

// Takes no policy for unknown values, and toJson writes none for this kind.
QueryPredicate QueryPredicate::known(const QString &field)
{
    QueryPredicate p(Kind::Known);
    p.m_field = field;
    return p;
}

// Leaf predicates hold no vector and get the shared empty one, so callers can loop without testing
// the kind.
const std::vector<QueryPredicate> &QueryPredicate::children() const
{
    return m_children ? *m_children : kNoChildren;
}

// Collects the names from the whole tree, each once: an all_of over a range on "valence" and an
// any_of on "hidden" and "valence" gives "hidden" and "valence". merge() moves the nodes out of
// the child's set, so no text is copied.
std::set<QString> QueryPredicate::fields() const
{
    switch (m_kind) {
    case Kind::AllOf:
    case Kind::AnyOf: {
        std::set<QString> out;
        for (const QueryPredicate &c : children())
            out.merge(c.fields());
        return out;
    }
    case Kind::Text:
        return {}; // the client never fills a text predicate's field list
    default:
        return {m_field};
    }
}

// Writes the tree from the top down, calling itself for the children of a group. The member that
// names the kind also carries the field, or the query for a text predicate.
json::object QueryPredicate::toJson() const
{
    json::object out;
    switch (m_kind) {
    case Kind::AllOf:
    case Kind::AnyOf: {
        json::array list;
        for (const QueryPredicate &c : children())
            list.emplace_back(c.toJson());
        out[m_kind == Kind::AllOf ? "all_of" : "any_of"] = std::move(list);
        break;
    }
    case Kind::OneOf:
        out["one_of"] = utf8(m_field);
        out["values"] = textArray(m_values);
        out["unknown"] = policyName(m_unknown);
        break;
    case Kind::Range:
        out["range"] = utf8(m_field);
        // Fixed, because range() takes no policy; the same goes for text() below.
        out["unknown"] = "exclude";
        // A bound that is not set has no member at all, rather than a null.
        if (m_min)
            out["min"] = *m_min;
        if (m_max)
            out["max"] = *m_max;
        break;
    case Kind::Text:
        out["text"] = utf8(m_field);
        out["unknown"] = "exclude";
        break;
    case Kind::Is:
        out["is"] = utf8(m_field);
        out["value"] = m_value;
        out["unknown"] = policyName(m_unknown);
        break;
    case Kind::Known:
        out["known"] = utf8(m_field);
        break;
    }
    return out;
}

// The braces fill the members by position, so a change to their order in the struct has to be
// followed here and in rankSort.
QuerySortKey QuerySortKey::fieldSort(const QString &field, SortDirection direction)
{
    return {field, direction, {}, {}};
}

// The direction matches the "desc" that toJson writes for a rank in any case.
QuerySortKey QuerySortKey::rankSort(const QString &rank, json::object params)
{
    return {{}, SortDirection::Desc, rank, std::move(params)};
}

// This is a rank sort, so it uses up the single one that a ClipQuery accepts.
QuerySortKey QuerySortKey::similarTo(const QStringList &seedClipIds)
{
    return rankSort(QStringLiteral("similar_to"),
                    json::object{{"seed_clip_ids", textArray(seedClipIds)}, {"mode", "main"}});
}

json::object QuerySortKey::toJson() const
{
    json::object out;
    if (isRank()) {
        out["rank"] = utf8(rank);
        out["params"] = params;
        out["direction"] = "desc";
    } else {
        out["field"] = utf8(field);
        out["direction"] = direction == SortDirection::Asc ? "asc" : "desc";
        // Written for both directions, so turning the sort round does not change this member.
        out["unknown"] = "last";
    }
    return out;
}

QueryScope QueryScope::catalog(QStringList excludeClipIds)
{
    // The check must come before the return, which moves the list away.
    requireIds(excludeClipIds, "exclude_clip_ids");
    return {QStringLiteral("catalog"), std::nullopt, {}, std::move(excludeClipIds)};
}

// A name of blanks is refused, but an accepted name is kept untrimmed.
QueryScope QueryScope::playlist(const QString &name, QStringList excludeClipIds)
{
    if (name.trimmed().isEmpty())
        throw ClipQueryError(QStringLiteral("invalid_scope"),
                             QStringLiteral("scope kind 'playlist' requires a non-empty name"));
    requireIds(excludeClipIds, "exclude_clip_ids");
    return {QStringLiteral("playlist"), name, {}, std::move(excludeClipIds)};
}

QueryScope QueryScope::ofClipIds(QStringList clipIds)
{
    // toJson leaves out an empty clip_ids, so without this test the scope would go out with its
    // kind and no ids. Exclusions are not taken here; withExcludedClipIds adds them.
    if (clipIds.isEmpty())
        throw ClipQueryError(QStringLiteral("invalid_scope"),
                             QStringLiteral("scope kind 'clip_ids' requires a non-empty clip_ids list"));
    requireIds(clipIds, "clip_ids");
    return {QStringLiteral("clip_ids"), std::nullopt, std::move(clipIds), {}};
}

// Replaces the earlier exclusions rather than adding to them, and an empty list removes them. The
// original scope stays as it was.
QueryScope QueryScope::withExcludedClipIds(QStringList exclusions) const
{
    requireIds(exclusions, "exclude_clip_ids");
    QueryScope copy = *this;
    copy.excludeClipIds = std::move(exclusions);
    return copy;
}

json::object QueryScope::toJson() const
{
    json::object out;
    out["kind"] = utf8(kind);
    if (name)
        out["name"] = utf8(*name);
    if (!clipIds.isEmpty())
        out["clip_ids"] = textArray(clipIds);
    if (!excludeClipIds.isEmpty())
        out["exclude_clip_ids"] = textArray(excludeClipIds);
    return out;
}

QueryPage QueryPage::of(std::int64_t limit, std::int64_t offset)
{
    if (offset < 0)
        throw ClipQueryError(QStringLiteral("invalid_page"),
                             QStringLiteral("page.offset must be a non-negative integer"));
    if (limit < 0)
        throw ClipQueryError(QStringLiteral("invalid_page"),
                             QStringLiteral("page.limit must be a non-negative integer"));
    // The reverse of the parameter order: of(50, 100) returns {100, 50}. Zero passes for both.
    return {offset, limit};
}

json::object QueryPage::toJson() const
{
    return json::object{{"offset", offset}, {"limit", limit}};
}

// Has no bins, so toJson leaves that member out.
FacetRequest FacetRequest::counts(const QString &field)
{
    return {field, false, std::nullopt};
}

// One bin is the least that passes; zero and negative counts throw.
FacetRequest FacetRequest::histogramOf(const QString &field, std::int64_t bins)
{
    if (bins < 1)
        throw ClipQueryError(QStringLiteral("invalid_facet"),
                             QStringLiteral("histogram facet on '%1' requires a positive integer 'bins'").arg(field));
    return {field, true, bins};
}

json::object FacetRequest::toJson() const
{
    json::object out;
    out["field"] = utf8(field);
    out["kind"] = histogram ? "histogram" : "counts";
    out["self_excluding"] = true;
    if (bins)
        out["bins"] = *bins;
    return out;
}

ClipQuery::ClipQuery(QStringList fields, QueryScope scope, std::optional<QueryPredicate> filters,
                     std::vector<QuerySortKey> sort, std::optional<QueryPage> page, std::vector<FacetRequest> facets)
    : m_fields(std::move(fields))
    , m_scope(std::move(scope))
    , m_filters(std::move(filters))
    , m_sort(std::move(sort))
    , m_page(page)
    , m_facets(std::move(facets))
{
    // Both checks read the members, since the parameters have already been moved from. copyWith
    // builds through this constructor too, so an empty field list throws there as well.
    if (m_fields.isEmpty())
        throw ClipQueryError(QStringLiteral("unknown_band"),
                             QStringLiteral("a query must name at least one projection band"));
    // Field sorts are not limited; only a second rank sort is refused.
    const auto ranks = std::count_if(m_sort.begin(), m_sort.end(), [](const QuerySortKey &k) { return k.isRank(); });
    if (ranks > 1)
        throw ClipQueryError(QStringLiteral("multiple_rank_sorts"),
                             QStringLiteral("at most one rank sort per query; got %1").arg(ranks));
}

// Filters and sort are carried over unchanged, and there is no argument for them. The other parts
// are replaced only when given.
ClipQuery ClipQuery::copyWith(std::optional<QueryScope> scope, std::optional<QStringList> fields,
                              std::optional<QueryPage> page, bool clearPage,
                              std::optional<std::vector<FacetRequest>> facets) const
{
    // Clearing wins over a given page, and without either the current page stays. The flag is
    // needed because a missing `page` already means "keep".
    std::optional<QueryPage> newPage = clearPage ? std::nullopt : (page ? page : m_page);
    return ClipQuery(fields ? std::move(*fields) : m_fields, scope ? std::move(*scope) : m_scope, m_filters, m_sort,
                     newPage, facets ? std::move(*facets) : m_facets);
}

json::object ClipQuery::toJson() const
{
    return toJsonWith(true);
}

// Scope and fields are written every time; filters, sort, page and facets have no member when they
// are absent or empty.
json::object ClipQuery::toJsonWith(bool includePage) const
{
    json::object out;
    out["query_version"] = 1;
    out["scope"] = m_scope.toJson();
    out["fields"] = textArray(m_fields);
    if (m_filters)
        out["filters"] = m_filters->toJson();
    if (!m_sort.empty()) {
        json::array sort;
        for (const QuerySortKey &k : m_sort)
            sort.emplace_back(k.toJson());
        out["sort"] = std::move(sort);
    }
    if (m_page && includePage)
        out["page"] = m_page->toJson();
    if (!m_facets.empty()) {
        json::array facets;
        for (const FacetRequest &f : m_facets)
            facets.emplace_back(f.toJson());
        out["facets"] = std::move(facets);
    }
    return out;
}

// Includes the page, so two pages of one search give different texts.
std::string ClipQuery::toCanonicalJson() const
{
    return encodeJson(toJson());
}

// Only the page is left out: queries that differ just in limit or offset give the same text, while
// another sort or facet still changes it.
std::string ClipQuery::identityJson() const
{
    return encodeJson(toJsonWith(false));
}

QString ClipQuery::text() const
{
    return QStringLiteral("ClipQuery(") + QString::fromStdString(toCanonicalJson()) + u')';
}
