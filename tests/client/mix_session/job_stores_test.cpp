/*
 * Drives the transcribe and regenerate job stores through their life: a start, the computing reply
 * that names the job, then progress pushes that finish or fail it. The job id ties these together,
 * since pushes count only once the computing reply has recorded it and only when they carry the
 * same id. The transcribe store keeps one request per song, while the regenerate store holds a
 * single job at a time. Change counters show which calls notify listeners and which pass silently.
 */
#include "client/mix_state/mix_state_test_support.h"

#include "state/mix/job_stores.h"
#include "support/virtual_clock.h"

namespace {

// Members are built in the order they are declared, so the clock must come before the store that
// uses it, and the store before its change counter.
class TranscribeStoreTest : public ::testing::Test
{
protected:
    void push(std::string_view frame) { store.handleProgressEvent(jsonObjectOf(frame)); }
    // value() throws when the song has no request, so a missing request fails the test instead of
    // being read as some status.
    TranscribeStatus statusOf(const char *clip) const { return store.requestFor(clip).value().status; }

    VirtualClock clock;
    TranscribeStore store{clock};
    ChangeCounter<TranscribeStore> changes{store};
};

} // namespace

// Follows one song from pending through computing to completed and back to pending.
TEST_F(TranscribeStoreTest, AJobMovesThroughItsStages)
{
    // An empty clip id is refused without a notification.
    store.startTranscribe("");
    EXPECT_EQ(changes.take(), 0);
    store.startTranscribe("song");
    const WallTime started = clock.now();
    // Time has to move here, or a restart that overwrote the start time would go unseen.
    clock.advance(std::chrono::seconds(5));
    // A second start while pending or computing records nothing new.
    store.startTranscribe("song");
    EXPECT_EQ(store.requestFor("song")->startTime, started);
    // A push before the computing reply has no id to match.
    push(R"({"progress_event_id":"p1","clip_id":"song","stage":"completed"})");
    EXPECT_EQ(statusOf("song"), TranscribeStatus::Pending);
    store.recordComputingReply("song", "p1");
    store.startTranscribe("song");
    EXPECT_EQ(store.requestFor("song")->startTime, started);
    // The two changes are the first start and the computing reply; the repeated starts and the
    // early push add none.
    EXPECT_EQ(changes.take(), 2);

    struct Case
    {
        const char *name;
        const char *push;
        TranscribeStatus status;
    };
    // A push must match both the job id and the song. A stage that is not a string is ignored,
    // unlike an unknown stage name, which fails the job.
    const Case ignored[] = {
        {"another job", R"({"progress_event_id":"p2","clip_id":"song","stage":"completed"})",
         TranscribeStatus::Computing},
        {"another song", R"({"progress_event_id":"p1","clip_id":"other","stage":"completed"})",
         TranscribeStatus::Computing},
        {"started", R"({"progress_event_id":"p1","clip_id":"song","stage":"started"})", TranscribeStatus::Computing},
        {"no stage", R"({"progress_event_id":"p1","clip_id":"song","stage":3})", TranscribeStatus::Computing},
    };
    for (const Case &c : ignored) {
        SCOPED_TRACE(c.name);
        push(c.push);
        EXPECT_EQ(statusOf("song"), c.status);
    }
    EXPECT_EQ(changes.take(), 0);

    // A count must be a whole number: n_lines 12 is kept, while n_words 3.5 is dropped and later
    // written as null.
    push(R"({"progress_event_id":"p1","clip_id":"song","stage":"completed","n_lines":12,"n_words":3.5,
             "transcript_path":"/t.json","detected_language":"en","cache_hit":false})");
    const TranscribeRequest done = *store.requestFor("song");
    EXPECT_EQ(done.status, TranscribeStatus::Completed);
    EXPECT_EQ(done.nLines, 12);
    EXPECT_EQ(done.nWords, std::nullopt);
    EXPECT_EQ(done.cacheHit, false);
    const json::object written = done.toJson();
    // Comparing the encoded text also fixes the key order and the rule that absent values are
    // written as null. The start time is the clock's value at the first start, before the five
    // seconds passed.
    EXPECT_EQ(encodeJson(written),
              R"({"clip_id":"song","status":"completed","start_time_ms":1700000000000,"progress_event_id":"p1",)"
              R"("transcript_path":"/t.json","n_lines":12,"n_words":null,"detected_language":"en","cache_hit":false,)"
              R"("error_message":null})");

    // A completed song starts over.
    store.startTranscribe("song");
    EXPECT_EQ(statusOf("song"), TranscribeStatus::Pending);
    // A restart must not carry over counts from the finished run.
    EXPECT_EQ(store.requestFor("song")->nLines, std::nullopt);
}

// Covers failures that arrive as pushes and failures recorded directly.
TEST_F(TranscribeStoreTest, ErrorsOfPushesAndReplies)
{
    struct Case
    {
        const char *name;
        const char *push;
        QString message;
    };
    const Case cases[] = {
        {"an error with its message", R"({"stage":"error","error_message":"no vocals"})", "no vocals"},
        {"an error without one", R"({"stage":"error","error_message":""})", "transcribe failed (no message)"},
        {"an unknown stage", R"({"stage":"halfway"})", "unknown stt_progress stage: halfway"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh pending request, because the computing reply attaches its job id
        // to nothing else.
        store.reset();
        store.startTranscribe("song");
        store.recordComputingReply("song", "p1");
        // The rows hold just the stage and message; the ids are added here so that every push
        // matches the running job and is not ignored.
        json::object frame = jsonObjectOf(c.push);
        frame["progress_event_id"] = "p1";
        frame["clip_id"] = "song";
        store.handleProgressEvent(frame);
        EXPECT_EQ(statusOf("song"), TranscribeStatus::Error);
        EXPECT_EQ(store.requestFor("song")->errorMessage, c.message);
    }

    // An error for a song never asked for makes its request; a computing reply needs a pending one.
    store.recordError("fresh", "transport: down");
    EXPECT_EQ(statusOf("fresh"), TranscribeStatus::Error);
    store.recordComputingReply("fresh", "p9");
    EXPECT_EQ(store.requestFor("fresh")->progressEventId, std::nullopt);
    // Unlike recordError, a completion for a song without a request creates none.
    store.recordSyncCompletion("unknown", jsonObjectOf(R"({"n_lines":1})"));
    EXPECT_EQ(store.requestFor("unknown"), std::nullopt);

    // The first reset clears the requests and its notifications are discarded, so the count below
    // belongs to the second reset, which finds nothing to clear.
    store.reset();
    changes.take();
    store.reset();
    EXPECT_EQ(changes.take(), 0);
}

// Takes one regenerate job from idle to completed and back.
TEST(RegenerateStore, AlternativesArriveAndComplete)
{
    RegenerateStore store;
    ChangeCounter<RegenerateStore> changes(store);
    const auto push = [&store](std::string_view frame) { store.handleProgressEvent(jsonObjectOf(frame)); };

    store.reset();
    EXPECT_EQ(changes.take(), 0); // idle: nothing to reset

    store.startRegenerate(4);
    store.startRegenerate(9); // one job at a time
    EXPECT_EQ(store.compsegIndex(), 4);
    // Until the computing reply names the job, pushes are ignored.
    push(R"({"progress_event_id":"r1","stage":"alternative_ready","alternative_index":0,"rng_seed":11})");
    EXPECT_TRUE(store.alternatives().empty());
    store.recordComputingReply("r1");
    // Drops the changes so far, so the count below covers just the next three pushes.
    changes.take();

    // Bad optional fields don't cost the alternative: wall_s "slow" becomes 0, and a compseg_json
    // that is a list and not a map is left unset.
    push(R"({"progress_event_id":"r1","stage":"alternative_ready","alternative_index":0,"rng_seed":11,
             "wall_s":"slow","quality_score":0.5,"compseg_json":[1]})");
    // A required field is stricter. The seed 2.0 is not an integer, so this alternative is
    // dropped, and the next push is dropped because it names job r2.
    push(R"({"progress_event_id":"r1","stage":"alternative_ready","alternative_index":1,"rng_seed":2.0})");
    push(R"({"progress_event_id":"r2","stage":"alternative_ready","alternative_index":2,"rng_seed":22})");
    ASSERT_EQ(store.alternatives().size(), 1u);
    EXPECT_EQ(store.alternatives()[0].wallSeconds, 0);
    EXPECT_EQ(store.alternatives()[0].qualityScore, 0.5);
    EXPECT_EQ(store.alternatives()[0].compsegJson, std::nullopt);
    EXPECT_EQ(changes.take(), 1);

    // Completed without a sorted list keeps what arrived.
    push(R"({"progress_event_id":"r1","stage":"completed","seed_variation_perturbed":true})");
    EXPECT_TRUE(store.completed());
    EXPECT_FALSE(store.running());
    EXPECT_EQ(store.alternatives().size(), 1u);
    EXPECT_EQ(store.seedVariationPerturbed(), true);

    // A sorted list replaces what arrived earlier, even when the job has already completed. Of its
    // three entries the string and the one without an alternative_index are skipped, which leaves
    // seed 33.
    push(R"({"progress_event_id":"r1","stage":"completed","alternatives_sorted":[
             {"alternative_index":3,"rng_seed":33,"mean_rating":4,"compseg_json":{"a":1}},"x",{"rng_seed":1}]})");
    ASSERT_EQ(store.alternatives().size(), 1u);
    EXPECT_EQ(store.alternatives()[0].rngSeed, 33);
    // Ratings are held as floating point, so 4 is written as 4.0. A missing wall_s is written as
    // 0.0, but a missing quality_score as null.
    EXPECT_EQ(encodeJson(store.alternatives()[0].toJson()),
              R"({"alternative_index":3,"rng_seed":33,"wall_s":0.0,"quality_score":null,"mean_rating":4.0,)"
              R"("compseg_json":{"a":1}})");

    // Going back to idle forgets both the section and its alternatives.
    store.resetToIdle();
    EXPECT_FALSE(store.compsegIndex());
    EXPECT_TRUE(store.alternatives().empty());
}

// A failure ends the job without marking it completed.
TEST(RegenerateStore, FailuresSetTheUserError)
{
    struct Case
    {
        const char *name;
        const char *push;
        QString message;
    };
    const Case cases[] = {
        {"error", R"({"progress_event_id":"r1","stage":"error","error_message":"oom"})", "oom"},
        {"error without message", R"({"progress_event_id":"r1","stage":"error"})", "regenerate failed (no message)"},
        {"unknown stage", R"({"progress_event_id":"r1","stage":"paused"})", "unknown regenerate stage: paused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, since a failed job's state would otherwise leak into the next
        // start.
        RegenerateStore store;
        store.startRegenerate(1);
        store.recordComputingReply("r1");
        store.handleProgressEvent(jsonObjectOf(c.push));
        EXPECT_FALSE(store.running());
        EXPECT_FALSE(store.completed());
        // The user sees the same sentence for each failure; the technical text goes to
        // errorMessage.
        EXPECT_EQ(store.userError(), "Couldn't regenerate that section. Try again.");
        EXPECT_EQ(store.errorMessage(), c.message);
    }
}
