/*
 * Exercises the library store's loading and its optimistic edits of ratings and tags. An edit
 * shows in the store at once, the sender passes the request to a fake engine, and the test then
 * settles that call to see whether the edit stays or is reverted. Because the call is held open, a
 * reload or a host switch can be slipped in between request and answer. The store calls must come
 * before engine.last(), which needs at least one recorded call.
 */
#include "state/library/library_store.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The empty scalars object is required, since a clip without one is dropped on parsing. The shared
// tag "old" lets a test tell an untouched song from an edited one.
json::value libraryOf(std::initializer_list<std::pair<const char *, int>> clips)
{
    json::array out;
    for (const auto &[id, rating] : clips)
        out.push_back(json::object{{"clip_id", id},
                                   {"scalars", json::object{}},
                                   {"curation", json::object{{"rating", rating}, {"tags", json::array{"old"}}}}});
    return out;
}

// The store is declared after scope and engine, so it is built with a live scope and destroyed
// before either of them.
struct LibraryFixture : ::testing::Test
{
    AppLogCapture log;
    HostScope scope;
    FakeEngineCalls engine;
    LibraryStore store{scope};
    int changes = 0;

    void SetUp() override
    {
        QObject::connect(&store, &LibraryStore::changed, [this] { ++changes; });
        store.replaceFromWire(libraryOf({{"a", 1}, {"b", 2}}), 40);
        // The initial load has already notified, so the counter is reset to cover the test's own
        // changes. The load generation is not reset and starts at 1.
        changes = 0;
    }

    // The engine records the request as soon as the store invokes this sender, before any answer
    // exists. The lambda holds the fixture pointer, so it must not outlive the test.
    auto ratingSender()
    {
        return [this](QString clipId, json::value rating) {
            return engine.call(
                json::object{{"action", "set_clip_rating"}, {"clip_id", clipId.toStdString()}, {"rating", rating}});
        };
    }
    auto tagSender()
    {
        return [this](QString clipId, QStringList tags) {
            json::array list;
            for (const QString &t : tags)
                list.emplace_back(t.toStdString());
            return engine.call(
                json::object{{"action", "set_clip_tags"}, {"clip_id", clipId.toStdString()}, {"tags", list}});
        };
    }
};

} // namespace

TEST_F(LibraryFixture, ReplacesLoadsAndKeepsTheListOnFailure)
{
    EXPECT_EQ(store.totalInLibrary(), 40);
    EXPECT_EQ(store.loadGeneration(), 1);
    const auto before = store.clips();
    // A reply that isn't a list keeps the old clips but still notifies. It doesn't count as a
    // load: the generation is 2 after the next good reply, not 3.
    store.replaceFromWire(json::value("nope"), 3);
    EXPECT_EQ(store.clips(), before);
    EXPECT_EQ(changes, 1);

    // A map that gives nothing is dropped; the total falls back to the count.
    store.replaceFromWire(valueOf(R"([{"clip_id":"x","scalars":{}},{"clip_id":"y"},7])"), std::nullopt);
    EXPECT_EQ(store.clips()->size(), 1u);
    EXPECT_EQ(store.totalInLibrary(), 1);
    EXPECT_EQ(store.loadGeneration(), 2);

    // A mistyped identity fails the whole reply and changes nothing.
    const auto kept = store.clips();
    // The first entry is valid but must not get in. All entries have to be parsed before the list,
    // total or generation is touched.
    EXPECT_THROW(
        store.replaceFromWire(valueOf(R"([{"clip_id":"z","scalars":{}},{"clip_id":"w","scalars":{},"title":1}])"), 9),
        std::runtime_error);
    EXPECT_EQ(store.clips(), kept);
    EXPECT_EQ(store.totalInLibrary(), 1);
    EXPECT_EQ(store.loadGeneration(), 2);
    EXPECT_EQ(kept->front()->tags, QStringList{});
}

// An edit of an unknown clip returns false without calling the sender, so nothing is sent or
// notified.
TEST_F(LibraryFixture, UnknownIdSendsNothing)
{
    const bool ok = QCoro::waitFor(store.setClipTags("zzz", {"t"}, tagSender()));
    EXPECT_FALSE(ok);
    EXPECT_EQ(engine.count(), 0u);
    EXPECT_EQ(changes, 0);
}

TEST_F(LibraryFixture, RefusalRevertsWithNoCause)
{
    // The new rating is visible while the call is still open. Answering resumes the waiting
    // coroutine on the spot, so the write is finished when answer() returns and no event loop is
    // needed.
    auto write = store.setClipRating("a", 5, ratingSender());
    EXPECT_EQ(store.clipById("a")->rating, 5);
    engine.last().answer(json::object{{"status", "error"}});
    EXPECT_TRUE(write.isReady());
    EXPECT_FALSE(QCoro::waitFor(std::move(write)));
    EXPECT_EQ(store.clipById("a")->rating, 1);
    // A refusal is an answer from the host, not a failed call, so it is logged without setting a
    // failure cause.
    EXPECT_FALSE(store.curationFailureCause());
    const auto warnings = log.records("library");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(jsonString(warnings[0], "summary"), "curation write refused");
    EXPECT_EQ(jsonString(warnings[0], "detail"), "a: the host replied \"error\"");
}

TEST_F(LibraryFixture, ClearingSendsNullAndFailuresAreClassified)
{
    // The classifier is consulted for exceptions thrown by the call and turns them into the cause
    // the store keeps until it is cleared.
    store.setFailureClassifier([](const std::exception_ptr &) { return FailureCause::NotConfirmed; });
    auto write = store.setClipRating("b", std::nullopt, ratingSender());
    // Clearing sends the key with a null value instead of leaving it out.
    EXPECT_TRUE(engine.last().request.at("rating").is_null());
    EXPECT_FALSE(store.clipById("b")->rating);
    engine.last().fail(std::make_exception_ptr(std::runtime_error("timeout")));
    EXPECT_FALSE(QCoro::waitFor(std::move(write)));
    EXPECT_EQ(store.clipById("b")->rating, 2);
    EXPECT_EQ(store.curationFailureCause(), FailureCause::NotConfirmed);
    store.clearCurationError();
    EXPECT_FALSE(store.curationFailureCause());
}

TEST_F(LibraryFixture, AReloadDuringTheWrite)
{
    struct Case
    {
        const char *name;
        bool success;
        bool songStays;
        bool result;
        QStringList tags; // of the reloaded song
    };
    const Case cases[] = {
        {"success applies again", true, true, true, {"new"}},
        {"failure puts the pre-edit song", false, true, false, {"old"}},
        {"song gone", true, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store.replaceFromWire(libraryOf({{"a", 1}, {"b", 2}}), std::nullopt);
        // The reload that follows also swaps the order of the songs, so a position remembered from
        // before the write would point at "b". The store has to find the song by id again.
        auto write = store.setClipTags("a", {"new"}, tagSender());
        // The reload carries a different rating, so the test can tell which song ends up.
        if (c.songStays)
            store.replaceFromWire(libraryOf({{"b", 2}, {"a", 4}}), std::nullopt);
        else
            store.replaceFromWire(libraryOf({{"b", 2}}), std::nullopt);
        if (c.success)
            engine.last().answer(json::object{{"status", "success"}});
        else
            engine.last().answer(json::object{{"status", "refused"}, {"message", " no "}});
        // A write that succeeds after its song has disappeared still returns true, but it must not
        // bring the song back.
        EXPECT_EQ(QCoro::waitFor(std::move(write)), c.result);
        const auto a = store.clipById("a");
        EXPECT_EQ(a.has_value(), c.songStays);
        if (a) {
            EXPECT_EQ(a->tags, c.tags);
            // On failure the song as it was before the edit comes back, not the reloaded one.
            EXPECT_EQ(a->rating, c.success ? 4 : 1);
        }
    }
}

// Unlike a plain reload, a host switch cuts the write off from the store. The new library happens
// to have a clip "a" too, and reverting would put the former host's song, rated 1, over the one
// rated 7. The caller still gets false.
TEST_F(LibraryFixture, AHostSwitchDuringTheWriteRestoresNothing)
{
    store.setSelectedClipId(QStringLiteral("a"));
    ASSERT_TRUE(store.selectedClip());
    auto write = store.setClipTags("a", {"new"}, tagSender());
    scope.clear(QStringLiteral("switch"), {&store});
    EXPECT_TRUE(store.clips()->empty());
    EXPECT_FALSE(store.selectedClipId());
    store.replaceFromWire(libraryOf({{"a", 7}}), std::nullopt);
    engine.last().answer(json::object{{"status", "refused"}});
    EXPECT_FALSE(QCoro::waitFor(std::move(write)));
    EXPECT_EQ(store.clipById("a")->rating, 7);
    EXPECT_EQ(store.clipById("a")->tags, QStringList{"old"});
}
