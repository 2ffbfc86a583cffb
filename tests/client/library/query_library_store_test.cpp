/*
 * Drives QueryLibraryStore through paging, warming, refetching and failing, with a fake engine for
 * the replies and a virtual clock for the timers. The tests keep the tasks they start but do not
 * wait on them: a reply takes effect inside answer(), so the checks can follow it directly. The
 * number of engine calls is the main evidence, since many of the rules are about when the store
 * must not ask. Rows, totals and generation come from the last accepted reply, adjusted by local
 * edits until the next one.
 */
#include "state/library/query_library_store.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Two calls with the same exclusions give equal queries, which the tests that set the same query
// twice depend on.
ClipQuery catalogQuery(QStringList exclude = {})
{
    return ClipQuery({"identity"}, QueryScope::catalog(std::move(exclude)));
}

json::object okReply(int firstRow, int count, int matched, const char *generation = "g1")
{
    json::array rows;
    // The ids run on from firstRow: okReply(100, 50, 150) gives clip-100 to clip-149, the second
    // page of 150 matches.
    for (int i = 0; i < count; ++i)
        rows.push_back(json::object{{"clip_id", "clip-" + std::to_string(firstRow + i)}});
    return json::object{{"status", "ok"},
                        {"rows", std::move(rows)},
                        {"total_matched", matched},
                        {"total_in_scope", 20000},
                        {"store_generation", generation}};
}

std::int64_t pageOf(const FakeCall &call, const char *key)
{
    // at() throws when the key is absent, so a request sent without its page fails the test.
    return call.request.at("page").as_object().at(key).as_int64();
}

// The store comes last because it is built from the scope and clock and its lambda calls the
// engine. Requests are moved into the engine, where the tests read them back.
struct QueryStoreFixture : ::testing::Test
{
    AppLogCapture log;
    VirtualClock clock;
    HostScope scope;
    FakeEngineCalls engine;
    QueryLibraryStore store{scope, clock, [this](json::object q) { return engine.call(std::move(q)); }};
};

} // namespace

TEST_F(QueryStoreFixture, PagesAndRefusesLoadMoreWhenItCannot)
{
    auto first = store.setQuery(catalogQuery());
    ASSERT_EQ(engine.count(), 1u);
    EXPECT_TRUE(store.loading());
    // The page size of a first ask. The limits further down are this figure or a multiple of it.
    EXPECT_EQ(pageOf(engine.last(), "limit"), 100);
    auto idle = store.loadMore(); // a page is in flight
    EXPECT_EQ(engine.count(), 1u);
    engine.last().answer(okReply(0, 100, 150));
    EXPECT_FALSE(store.loading());
    EXPECT_EQ(store.rows().size(), 100u);

    auto more = store.loadMore();
    ASSERT_EQ(engine.count(), 2u);
    EXPECT_TRUE(store.loadingMore());
    // The offset is the number of rows already held. The 50 rows that answer it bring the list to
    // 150, equal to total_matched, which is what stops the next loadMore.
    EXPECT_EQ(pageOf(engine.last(), "offset"), 100);
    engine.last().answer(okReply(100, 50, 150));
    EXPECT_EQ(store.rows().size(), 150u);
    EXPECT_EQ(store.rows().back().clipId, "clip-149");

    auto done = store.loadMore(); // everything matched is shown
    EXPECT_EQ(engine.count(), 2u);

    // Same query, shown and no error: nothing to do.
    auto same = store.setQuery(catalogQuery());
    EXPECT_EQ(engine.count(), 2u);
}

TEST_F(QueryStoreFixture, WarmingLadderThenExhaustedAndRefreshRestarts)
{
    // Answers at once and without end, so the clock alone sets the pace of the asks.
    engine.autoReply = [](const json::object &) {
        return json::object{{"status", "warming"},
                            {"total_in_scope", 7},
                            {"diagnostics", json::object{{"cold_tiers", json::array{"rows", "facets"}}}}};
    };
    auto run = store.setQuery(catalogQuery());
    EXPECT_TRUE(store.warming());
    EXPECT_EQ(store.coldTiers(), (QStringList{"rows", "facets"}));
    EXPECT_EQ(store.totalInScope(), 7);
    // Paging on is refused while warming, since there is no first page yet to continue from.
    auto blocked = store.loadMore();
    EXPECT_EQ(engine.count(), 1u);

    // The wait doubles from 500 ms and is capped at 8000 ms, ten waits in all and 55.5 seconds
    // together.
    const std::chrono::milliseconds ladder[] = {500ms,  1000ms, 2000ms, 4000ms, 8000ms,
                                                8000ms, 8000ms, 8000ms, 8000ms, 8000ms};
    for (std::size_t i = 0; i < std::size(ladder); ++i) {
        SCOPED_TRACE(i);
        // Stops one millisecond short to show that the re-ask is not early. At i = 0 the count is
        // still 1, the first ask; a millisecond later it is 2.
        clock.advance(ladder[i] - 1ms);
        EXPECT_EQ(engine.count(), i + 1);
        clock.advance(1ms);
        ASSERT_EQ(engine.count(), i + 2);
        EXPECT_TRUE(engine.last().request.contains("page"));
    }
    EXPECT_TRUE(store.warmingExhausted());
    // Longer than any step of the ladder, so a timer left running would show up as a twelfth call.
    // The 11 are the first ask and ten re-asks.
    clock.advance(60s);
    EXPECT_EQ(engine.count(), 11u);
    // The ten re-asks pass without a record; only giving up is logged.
    const auto warnings = log.records("query-library");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(jsonString(warnings[0], "summary"),
              "still warming after 10 re-ask(s) (tiers: rows,facets) \u2014 stopping; the surface offers Check again");

    auto again = store.refresh();
    EXPECT_EQ(engine.count(), 12u);
    EXPECT_FALSE(store.warmingExhausted());
    // The wait is back at 500 ms, so refresh restarts the ladder from its first step and not from
    // the capped one.
    clock.advance(500ms);
    EXPECT_EQ(engine.count(), 13u);
}

TEST_F(QueryStoreFixture, AWarmingReaskForAReplacedQueryDoesNothing)
{
    auto run = store.setQuery(catalogQuery());
    // Arms a re-ask for the first query, due after 500 ms.
    engine.last().answer(json::object{{"status", "warming"}});
    auto other = store.setQuery(ClipQuery({"identity", "genre"}, QueryScope::catalog()));
    ASSERT_EQ(engine.count(), 2u);
    // Well past that moment. The second query is still unanswered, so a third call could come only
    // from the timer of the replaced one.
    clock.advance(10s);
    EXPECT_EQ(engine.count(), 2u);
}

TEST_F(QueryStoreFixture, AnotherGenerationOnALaterPageReasksTheCoveredRange)
{
    auto run = store.setQuery(catalogQuery());
    engine.last().answer(okReply(0, 100, 500, "g1"));
    auto more = store.loadMore();
    // The rows held come from g1 and this page from g2. Joined together they could repeat or skip
    // songs, so the page is dropped and the range asked for again.
    engine.last().answer(okReply(100, 100, 500, "g2"));
    ASSERT_EQ(engine.count(), 3u);
    EXPECT_EQ(pageOf(engine.last(), "offset"), 0);
    // Covers the 100 rows held and the 100 just dropped, so the user gets the page asked for in a
    // single reply.
    EXPECT_EQ(pageOf(engine.last(), "limit"), 200);
    EXPECT_TRUE(store.refreshing());
    EXPECT_EQ(store.rows().size(), 100u); // not appended
    engine.last().answer(okReply(0, 200, 500, "g2"));
    EXPECT_EQ(store.rows().size(), 200u);
    EXPECT_EQ(store.storeGeneration(), "g2");
}

TEST_F(QueryStoreFixture, ExclusionDeltaDropsRowsAtOnce)
{
    auto run = store.setQuery(catalogQuery());
    engine.last().answer(okReply(0, 100, 300));
    // The id differs in case from clip-3 and still removes it: ids are matched without regard to
    // case. The row and one from the total (300 to 299) go before the engine has answered.
    auto narrowed = store.setQuery(catalogQuery({"CLIP-3"}));
    EXPECT_EQ(store.rows().size(), 99u);
    EXPECT_EQ(store.totalMatched(), 299);
    ASSERT_EQ(engine.count(), 2u);
    EXPECT_TRUE(store.refreshing());
    // Still a full page of 100, although only 99 rows are left on screen.
    EXPECT_EQ(pageOf(engine.last(), "limit"), 100);
    EXPECT_EQ(encodeJson(engine.last().request.at("scope")), R"({"kind":"catalog","exclude_clip_ids":["CLIP-3"]})");
    engine.last().answer(okReply(0, 100, 299));

    // Removing an id from the list only re-asks.
    auto widened = store.setQuery(catalogQuery());
    // The rows and total stay as they were until the reply arrives.
    EXPECT_EQ(store.rows().size(), 100u);
    EXPECT_EQ(store.totalMatched(), 299);
    ASSERT_EQ(engine.count(), 3u);
    EXPECT_TRUE(store.refreshing());
}

TEST_F(QueryStoreFixture, CatalogChangeDuringAFetchRunsOnceAfterIt)
{
    auto run = store.setQuery(catalogQuery());
    engine.last().answer(okReply(0, 100, 300));
    // Keeps a page in flight so that the change marks below have something to wait behind.
    auto more = store.loadMore();
    ASSERT_EQ(engine.count(), 2u);
    store.markCatalogChanged();
    store.markCatalogChanged();
    clock.advance(4s);
    EXPECT_EQ(engine.count(), 2u); // deferred behind the page in flight
    engine.last().answer(okReply(100, 100, 300));
    // The deferred refetch starts as soon as the page lands, with no further clock time, and its
    // limit of 200 covers both pages.
    ASSERT_EQ(engine.count(), 3u);
    EXPECT_EQ(pageOf(engine.last(), "limit"), 200);
    engine.last().answer(okReply(0, 200, 300));
    // Two marks were made but no second refetch follows: marks made during one fetch are merged.
    clock.advance(10s);
    EXPECT_EQ(engine.count(), 3u);
}

// A reply that arrives after the query was cleared or the host scope ended must leave no trace.
TEST_F(QueryStoreFixture, StaleRepliesAreIgnored)
{
    for (const bool hostChange : {false, true}) {
        SCOPED_TRACE(hostChange);
        auto run = store.setQuery(catalogQuery());
        // Taken before the clear, so the answer goes to the call that has become stale.
        FakeCall &pending = engine.last();
        if (hostChange)
            scope.clear(QStringLiteral("test"));
        else
            store.clear();
        // An error is used because applying it would be visible at once as an error code.
        pending.answer(json::object{{"status", "error"}, {"code", "boom"}});
        EXPECT_FALSE(store.errorCode());
        if (hostChange)
            store.clear();
        EXPECT_TRUE(store.rows().empty());
    }
}

TEST_F(QueryStoreFixture, FailuresAndDroppedRows)
{
    struct Case
    {
        const char *name;
        const char *reply;
        QString code;
        QString message;
    };
    // The fields are made presentable: a numeric code 7 becomes the text "7", a message loses its
    // outer spaces, and a missing status reads as "nothing". A message sent by the host takes the
    // place of the store's own sentence.
    const Case cases[] = {
        {"no rows", R"({"status":"ok"})", "malformed_reply", "the query reply carried no row list"},
        {"ignored", R"({"status":"ignored","role":"guest"})", "ignored",
         "the host ignored the library query for this role (guest)"},
        {"ignored with a message", R"({"status":"ignored","message":" not you "})", "ignored", "not you"},
        {"error", R"({"status":"error","code":7})", "7", "the host replied \"error\""},
        {"no status", R"({})", "unexpected_status", "the host replied nothing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto run = store.refresh();
        // The first pass has no query yet, so setQuery supplies one and with it the call that is
        // answered below.
        if (!store.query())
            run = store.setQuery(catalogQuery());
        engine.last().answer(objectOf(c.reply));
        EXPECT_EQ(store.errorCode(), c.code);
        EXPECT_EQ(store.errorMessage(), c.message);
    }
    // After a failure the same query runs again.
    const auto before = engine.count();
    auto again = store.setQuery(catalogQuery());
    EXPECT_EQ(engine.count(), before + 1);
    // Four rows, of which two are usable. The object without a clip_id and the bare 7 are dropped,
    // and the reply is still accepted.
    engine.last().answer(objectOf(R"({"status":"ok","rows":[{"clip_id":"a"},{"title":"x"},7,{"clip_id":"b"}],
        "total_matched":2,"facets":{"bpm":{"buckets":[]}}})"));
    EXPECT_EQ(store.rows().size(), 2u);
    EXPECT_FALSE(store.errorCode());
    EXPECT_TRUE(store.facets());
    const auto warnings = log.records("query-library");
    // The two dropped rows share one record, and the five failures before them added none under
    // this name.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(jsonString(warnings[0], "summary"), "2 row(s) in the reply carried no usable clip_id and were dropped");

    auto failing = store.refresh();
    // The call itself throws instead of replying. That is reported under its own code, with the
    // exception's text at the end.
    engine.last().fail(std::make_exception_ptr(std::runtime_error("timed out")));
    EXPECT_EQ(store.errorCode(), "transport");
    EXPECT_EQ(store.errorMessage(), "the library query did not complete: timed out");
    EXPECT_EQ(store.rows().size(), 2u); // kept
}

TEST_F(QueryStoreFixture, LocalReorderAndRemoval)
{
    auto run = store.setQuery(catalogQuery());
    engine.last().answer(okReply(0, 3, 3));
    // A target past the end is clamped to the last place, giving clip-1, clip-2, clip-0.
    store.moveRow(0, 99);
    EXPECT_EQ(store.rows().back().clipId, "clip-0");
    // A source row that does not exist makes the move do nothing.
    store.moveRow(5, 0);
    // Matched without regard to case, and the total falls from 3 to 2 along with the row.
    store.removeRow("CLIP-1");
    EXPECT_EQ(store.rows().size(), 2u);
    EXPECT_EQ(store.totalMatched(), 2);
    // Still only the first ask: local edits do not trigger a fetch.
    EXPECT_EQ(engine.count(), 1u);
}
