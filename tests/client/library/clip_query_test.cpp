/*
 * Pins the exact JSON of library queries, the errors their constructors throw, how filter chips
 * compile into predicate trees, and the names and labels of sort orders. Queries are built by hand
 * or by LibraryQueryCompiler and then compared as whole strings, so key order, number format and
 * written-out defaults are all part of the check. The table-driven tests put each row's name in
 * the trace, so a failure says which row broke. The compiler tests look at the filter tree, the
 * bands, the scope and the sort separately, and the sort test also reads the captured log.
 */
#include "models/library/clip_query.h"
#include "models/library/library_query_compiler.h"
#include "models/library/query_sort.h"

#include "library_test_util.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Serialises a part such as a scope, so that it can be compared without a whole query around it.
std::string jsonOf(const json::object &o)
{
    return encodeJson(o);
}

// The bands a compiled query has when nothing asks for more. Rows that need another band list it
// after these four, and the order matters because the string lists are compared in order.
const QStringList kBase = {"identity", "readiness", "curation", "metrics"};

} // namespace

TEST(ClipQuery, GoldenKeyOrder)
{
    // With no filters, sort, page or facets, those keys are absent, not null or empty.
    EXPECT_EQ(ClipQuery({"identity"}, QueryScope::catalog()).toCanonicalJson(),
              R"({"query_version":1,"scope":{"kind":"catalog"},"fields":["identity"]})");

    // Uses every optional part at once, so that the text below fixes the order of all the
    // top-level keys. The playlist name and the search text carry outer blanks on purpose: both
    // must come out untrimmed.
    const ClipQuery full(
        {"identity", "scalars"}, QueryScope::playlist(" Road Trip ", {"x"}),
        QueryPredicate::allOf({QueryPredicate::text(" a\"b% ';"), QueryPredicate::range("bpm", 120, 130),
                               QueryPredicate::oneOf("clip_kind", {"song"}, UnknownPolicy::Include),
                               QueryPredicate::is("hidden", false), QueryPredicate::known("key")}),
        {QuerySortKey::fieldSort("bpm", SortDirection::Asc), QuerySortKey::similarTo({"s1"})}, QueryPage::of(100, 200),
        {FacetRequest::histogramOf("bpm", 24), FacetRequest::counts("key")});
    // Range bounds are written as reals, 120 becoming 120.0, while page and bins stay integers.
    // Defaults are spelled out: "unknown" is "exclude" unless Include is passed, a field sort puts
    // unknowns last, and the rank gets mode "main" and direction "desc". A known predicate has no
    // "unknown" key. QueryPage::of takes the limit first, so of(100, 200) is offset 200 and limit
    // 100.
    EXPECT_EQ(full.toCanonicalJson(),
              R"({"query_version":1,"scope":{"kind":"playlist","name":" Road Trip ","exclude_clip_ids":["x"]},)"
              R"("fields":["identity","scalars"],"filters":{"all_of":[{"text":" a\"b% ';","unknown":"exclude"},)"
              R"({"range":"bpm","unknown":"exclude","min":120.0,"max":130.0},)"
              R"({"one_of":"clip_kind","values":["song"],"unknown":"include"},)"
              R"({"is":"hidden","value":false,"unknown":"exclude"},{"known":"key"}]},)"
              R"("sort":[{"field":"bpm","direction":"asc","unknown":"last"},)"
              R"({"rank":"similar_to","params":{"seed_clip_ids":["s1"],"mode":"main"},"direction":"desc"}],)"
              R"("page":{"offset":200,"limit":100},)"
              R"("facets":[{"field":"bpm","kind":"histogram","self_excluding":true,"bins":24},)"
              R"({"field":"key","kind":"counts","self_excluding":true}]})");
    EXPECT_EQ(jsonOf(QueryScope::ofClipIds({"a", "b"}).toJson()), R"({"kind":"clip_ids","clip_ids":["a","b"]})");
    EXPECT_EQ(full.text(), "ClipQuery(" + QString::fromStdString(full.toCanonicalJson()) + ")");
}

TEST(ClipQuery, IdentityIgnoresThePageButNotChildOrder)
{
    const auto a = QueryPredicate::known("key");
    const auto b = QueryPredicate::is("hidden", true);
    const ClipQuery q1({"identity"}, QueryScope::catalog(), QueryPredicate::allOf({a, b}), {}, QueryPage::of(100));
    // The third argument replaces the page, here with limit 5 at offset 300; the two nullopt
    // arguments leave their parts as they were, which the equal identities below confirm.
    const ClipQuery q2 = q1.copyWith(std::nullopt, std::nullopt, QueryPage::of(5, 300));
    const ClipQuery q3({"identity"}, QueryScope::catalog(), QueryPredicate::allOf({b, a}));
    EXPECT_EQ(q1.identityJson(), q2.identityJson());
    EXPECT_NE(q1.toCanonicalJson(), q2.toCanonicalJson());
    // q3 has no page, but the page is not part of the identity, so the swapped children alone tell
    // it from q1. Two filters that match the same clips can therefore have different identities.
    EXPECT_NE(q1.identityJson(), q3.identityJson());
    // The trailing true drops the page that q1 carries.
    EXPECT_FALSE(q1.copyWith(std::nullopt, std::nullopt, std::nullopt, true).page());
    EXPECT_EQ(QueryPage::of(0).limit, 0); // totals only
    // Fields are collected through nested groups into a set, and a text predicate adds none: the
    // text "x" leaves just "key" and "hidden".
    EXPECT_EQ(QueryPredicate::allOf({a, QueryPredicate::anyOf({b, QueryPredicate::text("x")})}).fields(),
              (std::set<QString>{"key", "hidden"}));
}

TEST(ClipQuery, ConstructorErrors)
{
    struct Case
    {
        const char *name;
        // Wrapped in a callable so that the throw happens inside the loop's try block and not
        // while the table is being built.
        std::function<void()> make;
        QString code;
        QString message;
    };
    // A playlist name or search text made of blanks counts as empty: "  " and " \t" are both
    // refused. Exclusions are checked both when a scope is built and when they are added later by
    // withExcludedClipIds. A limit of -1 is refused while 0 is legal, whereas a histogram needs at
    // least one bin. The range messages print their bounds as reals, as the JSON does.
    const Case cases[] = {
        {"no band", [] { (void)ClipQuery({}, QueryScope::catalog()); }, "unknown_band",
         "a query must name at least one projection band"},
        {"two ranks",
         [] {
             (void)ClipQuery({"identity"}, QueryScope::catalog(), std::nullopt,
                             {QuerySortKey::similarTo({"a"}), QuerySortKey::similarTo({"b"})});
         },
         "multiple_rank_sorts", "at most one rank sort per query; got 2"},
        {"empty exclusion",
         [] {
             (void)QueryScope::catalog({"a", ""});
         },
         "invalid_scope", "exclude_clip_ids must be non-empty strings"},
        {"blank playlist", [] { (void)QueryScope::playlist("  "); }, "invalid_scope",
         "scope kind 'playlist' requires a non-empty name"},
        {"no clip ids", [] { (void)QueryScope::ofClipIds({}); }, "invalid_scope",
         "scope kind 'clip_ids' requires a non-empty clip_ids list"},
        {"empty clip id", [] { (void)QueryScope::ofClipIds({""}); }, "invalid_scope",
         "clip_ids must be non-empty strings"},
        {"new exclusions", [] { (void)QueryScope::ofClipIds({"a"}).withExcludedClipIds({""}); }, "invalid_scope",
         "exclude_clip_ids must be non-empty strings"},
        {"all of", [] { (void)QueryPredicate::allOf({}); }, "malformed_predicate",
         "all_of requires at least one child"},
        {"any of", [] { (void)QueryPredicate::anyOf({}); }, "malformed_predicate",
         "any_of requires at least one child"},
        {"one of", [] { (void)QueryPredicate::oneOf("key", {}); }, "malformed_predicate",
         "one_of(key) requires a non-empty values list"},
        {"unbounded", [] { (void)QueryPredicate::range("bpm", std::nullopt); }, "malformed_predicate",
         "range(bpm) needs at least one of min/max \u2014 an unbounded range matches everything, which is never a "
         "filter"},
        {"inverted", [] { (void)QueryPredicate::range("bpm", 130, 120); }, "malformed_predicate",
         "range(bpm) has min 130.0 > max 120.0 \u2014 it can never match"},
        {"blank text", [] { (void)QueryPredicate::text(" \t"); }, "malformed_predicate",
         "text() requires a non-empty query string"},
        {"offset", [] { (void)QueryPage::of(10, -1); }, "invalid_page", "page.offset must be a non-negative integer"},
        {"limit", [] { (void)QueryPage::of(-1); }, "invalid_page", "page.limit must be a non-negative integer"},
        {"bins", [] { (void)FacetRequest::histogramOf("bpm", 0); }, "invalid_facet",
         "histogram facet on 'bpm' requires a positive integer 'bins'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            // Records the failure without leaving the loop, so the rows after this one still run.
            ADD_FAILURE() << "no error";
        } catch (const ClipQueryError &e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message(), c.message);
            // text() is put together from the code and the message, so a change to either shows
            // here too.
            EXPECT_EQ(e.text(), "ClipQueryError(" + c.code + "): " + c.message);
        }
    }
    // Equal bounds are legal and match a single value; a range is inverted only when min is
    // greater than max.
    EXPECT_NO_THROW((void)QueryPredicate::range("bpm", 120, 120));
}

namespace {

// One compiler input and the filter tree and bands expected from it. Chips are written as an axis
// alone or as "axis:value". The lens is nullopt in every row, because SortScopeAndFacets covers
// it.
struct CompileCase
{
    const char *name;
    QStringList chips;
    QString search;
    std::optional<QString> lens;
    std::string filters; // the JSON of the filter tree, empty for none
    QStringList bands = kBase;
};

// Gives an empty string for a query without a filter tree, which is what "hidden:show" on its own
// compiles to.
std::string filtersOf(const ClipQuery &q)
{
    return q.filters() ? encodeJson(q.filters()->toJson()) : std::string();
}

} // namespace

TEST(LibraryQueryCompiler, ChipsBecomePredicates)
{
    // Added whenever no hidden chip says otherwise. When it is the only predicate it stands bare,
    // with no all_of around it.
    const std::string hiddenFalse = R"({"is":"hidden","value":false,"unknown":"exclude"})";
    // Puts the hidden predicate first, ahead of the search text and the chips. The rest must
    // already be comma-separated JSON.
    const auto all = [&](const std::string &rest) { return R"({"all_of":[)" + hiddenFalse + "," + rest + "]}"; };
    const std::string allOfBpm = all(R"({"range":"bpm","unknown":"exclude","min":120.0})");
    // Chips on one axis widen the match through any_of or a shared one_of, while different axes
    // narrow it through all_of. The order in which chips arrive does not show: "energy:low" before
    // "energy" still gives min 0.65 and then max 0.35, and rock before ambient gives
    // ["ambient","rock"]. A range chip needs a dash: "120-" sets just min and " - 90" just max.
    // "130-120", "nan-" and "0-inf" add no predicate and raise no error, though
    // QueryPredicate::range throws for inverted bounds, so the query is left with the hidden
    // predicate alone.
    const CompileCase cases[] = {
        {"nothing", {}, "", std::nullopt, R"({"is":"hidden","value":false,"unknown":"exclude"})"},
        {"bare energy orders first",
         {"energy:low", "energy"},
         "",
         std::nullopt,
         all(R"({"any_of":[{"range":"arousal","unknown":"exclude","min":0.65},)"
             R"({"range":"arousal","unknown":"exclude","max":0.35}]})"),
         {"identity", "readiness", "curation", "metrics", "scalars"}},
        {"genres gather after known",
         {"genre:rock", "genre", "genre:ambient"},
         "",
         std::nullopt,
         all(R"({"any_of":[{"known":"genre_top1"},)"
             R"({"one_of":"genre_top1","values":["ambient","rock"],"unknown":"exclude"}]})"),
         {"identity", "readiness", "curation", "metrics", "genre"}},
        {"lower bound alone", {"bpm:120-"}, "", std::nullopt, allOfBpm},
        {"upper bound alone",
         {"bpm: - 90"},
         "",
         std::nullopt,
         all(R"({"range":"bpm","unknown":"exclude","max":90.0})")},
        {"upper below lower", {"bpm:130-120"}, "", std::nullopt, hiddenFalse},
        {"lone dash", {"bpm:-"}, "", std::nullopt, hiddenFalse},
        {"no dash", {"bpm:120"}, "", std::nullopt, hiddenFalse},
        {"not a number", {"bpm:nan-"}, "", std::nullopt, hiddenFalse},
        {"infinite", {"duration:0-inf"}, "", std::nullopt, hiddenFalse},
        {"negative cannot be written", {"bpm:-5-10"}, "", std::nullopt, hiddenFalse},
        {"show removes the hidden filter", {"hidden:show"}, "", std::nullopt, ""},
        {"only wins",
         {"hidden:show", "hidden:only"},
         "",
         std::nullopt,
         R"({"is":"hidden","value":true,"unknown":"exclude"})"},
        {"chill is relaxed",
         {"mood:chill"},
         "",
         std::nullopt,
         all(R"({"range":"mood_relaxed","unknown":"exclude","min":0.65})"),
         {"identity", "readiness", "curation", "metrics", "scalars"}},
        {"bare mood",
         {"mood"},
         "",
         std::nullopt,
         all(R"({"any_of":[{"range":"mood_happy","unknown":"exclude","min":0.65},)"
             R"({"range":"mood_relaxed","unknown":"exclude","min":0.65}]})"),
         {"identity", "readiness", "curation", "metrics", "scalars"}},
        {"inert, unknown axis, unknown value",
         {"explicit", "tempo:fast", "vocals:loud", "energy:max"},
         "",
         std::nullopt,
         hiddenFalse},
        {"search, then axes in compile order",
         {"gettingReady", "kind:speech", "vocals:has"},
         "  Quote\" 50% ';  ",
         std::nullopt,
         all(R"({"text":"Quote\" 50% ';","unknown":"exclude"},)"
             R"({"is":"is_non_lyrical","value":false,"unknown":"include"},)"
             R"({"one_of":"clip_kind","values":["speech"],"unknown":"exclude"},)"
             R"({"is":"is_mix_ready","value":false,"unknown":"exclude"})")},
        {"bare and valued getting ready",
         {"gettingReady", "gettingReady:x"},
         "",
         std::nullopt,
         all(R"({"any_of":[{"is":"is_mix_ready","value":false,"unknown":"exclude"},)"
             R"({"is":"is_mix_ready","value":false,"unknown":"exclude"}]})")},
        {"song kind and lyrics",
         {"kind:song", "lyrics:issues"},
         "",
         std::nullopt,
         all(R"({"one_of":"clip_kind","values":["song"],"unknown":"include"},)"
             R"({"one_of":"lyrics_status","values":["failed"],"unknown":"exclude"})")},
        {"key values gathered",
         {"key:F", "key:A"},
         "",
         std::nullopt,
         all(R"({"one_of":"key","values":["A","F"],"unknown":"exclude"})"),
         {"identity", "readiness", "curation", "metrics", "scalars"}},
    };
    const LibraryQueryCompiler compiler(true);
    for (const CompileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The braces hold chips, search and lens in that order; the empty second argument asks for
        // no facets.
        const ClipQuery q
            = compiler.compile({c.chips, c.search, c.lens}, {}, QueryScope::catalog(), QuerySort::RecentlyAdded).query;
        // The unknown policy depends on the chip's value, not just on its axis. "kind:song"
        // includes clips of unknown kind while "kind:speech" excludes them, and "vocals:has" keeps
        // clips for which is_non_lyrical is unknown.
        EXPECT_EQ(filtersOf(q), c.filters);
        // Bands follow the fields that the filters read: energy, mood and key chips add "scalars"
        // and genre chips add "genre", while bpm, kind, lyrics and search need nothing beyond the
        // base four.
        EXPECT_EQ(q.fields(), c.bands);
        // Compiling never sets a page in these rows; paging is left to whoever runs the query.
        EXPECT_FALSE(q.page());
    }
}

TEST(LibraryQueryCompiler, SortScopeAndFacets)
{
    // Built with false, the compiler adds no hidden predicate: the empty selection below has no
    // "filters" key, while the same input in ChipsBecomePredicates gives hidden = false.
    const LibraryQueryCompiler compiler(false);
    const ClipQuery plain = compiler.compile({}, {}, QueryScope::catalog(), QuerySort::RecentlyAdded).query;
    EXPECT_EQ(plain.toCanonicalJson(),
              R"({"query_version":1,"scope":{"kind":"catalog"},"fields":["identity","readiness","curation","metrics"],)"
              R"("sort":[{"field":"added_at","direction":"desc","unknown":"last"}]})");

    // On a catalog scope the lens becomes a playlist scope that keeps the catalog's exclusions.
    // The lens name is trimmed here, although QueryScope::playlist itself keeps outer blanks.
    const ClipQuery lensed = compiler
                                 .compile({{}, {}, QStringLiteral(" Road Trip ")}, {}, QueryScope::catalog({"x"}),
                                          QuerySort::DefaultOrder)
                                 .query;
    EXPECT_EQ(jsonOf(lensed.scope().toJson()), R"({"kind":"playlist","name":"Road Trip","exclude_clip_ids":["x"]})");
    // DefaultOrder yields no sort keys, and an empty sort is left out of the JSON entirely.
    EXPECT_TRUE(lensed.sort().empty());
    EXPECT_EQ(lensed.toCanonicalJson().find("\"sort\""), std::string::npos);

    // A lens on a scope that is not the catalog is ignored.
    for (const QueryScope &scope : {QueryScope::ofClipIds({"a"}), QueryScope::playlist("Other")}) {
        const ClipQuery q
            = compiler.compile({{}, {}, QStringLiteral("Road Trip")}, {}, scope, QuerySort::TitleAsc).query;
        EXPECT_EQ(q.scope(), scope);
    }

    // BestMatch has no sort keys of its own, so the rank passed as the last argument supplies the
    // whole sort.
    const auto rank = QuerySortKey::similarTo({"seed"});
    const ClipQuery best = compiler
                               .compile({},
                                        {FacetRequest::histogramOf("arousal", 10), FacetRequest::counts("genre_top1")},
                                        QueryScope::catalog(), QuerySort::BestMatch, rank)
                               .query;
    // Must be an ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(best.sort().size(), 1u);
    EXPECT_EQ(best.sort().front(), rank);
    // Facets widen the bands just as filters do: arousal brings in "scalars" and genre_top1 brings
    // in "genre".
    EXPECT_EQ(best.fields(), (QStringList{"identity", "readiness", "curation", "metrics", "scalars", "genre"}));
}

TEST(QuerySort, NamesAxesAndLabels)
{
    // Created before the lookups so that the warning they log can be read back.
    AppLogCapture log;
    EXPECT_EQ(querySortByName(std::nullopt), QuerySort::RecentlyAdded);
    EXPECT_EQ(querySortByName(QStringLiteral("bpmDesc")), QuerySort::BpmDesc);
    EXPECT_EQ(querySortByName(QStringLiteral("loudest")), QuerySort::RecentlyAdded);
    const auto warnings = log.records("library-sort");
    // Three lookups give one warning: a missing name falls back to RecentlyAdded silently, and
    // only the unknown name "loudest" is reported.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(jsonString(warnings[0], "summary"),
              "ignoring unknown stored sort \"loudest\" \u2014 falling back to recentlyAdded");

    EXPECT_EQ(querySortName(QuerySort::DurationAsc), "durationAsc");
    EXPECT_EQ(querySortLabel(QuerySort::TitleAsc), "Title A\u2013Z");
    EXPECT_EQ(querySortLabel(QuerySort::BpmDesc), "Tempo \u2193");
    EXPECT_TRUE(querySortKeys(QuerySort::BestMatch).empty());

    // The context name is worked into the first axis, the best match; the checks below rely on
    // title being at index 2.
    const auto axes = QuerySortAxis::addContextAxes("Road Trip");
    ASSERT_EQ(axes.size(), 6u);
    EXPECT_EQ(axes[0].label, "Best match to Road Trip");
    EXPECT_EQ(axes[0].labelFor(QuerySort::BestMatch), "Best match to Road Trip");
    EXPECT_EQ(axes[2].labelFor(QuerySort::TitleDesc), "Title Z\u2013A");
    // Asked for a sort that belongs to another axis, an axis answers with its plain label and no
    // direction.
    EXPECT_EQ(axes[2].labelFor(QuerySort::BpmAsc), "Title");
    EXPECT_EQ(QuerySortAxis::withManual().front().labelFor(QuerySort::DefaultOrder), "Manual");
}
