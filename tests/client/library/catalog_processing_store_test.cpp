/*
 * Feeds a store of processing progress from its two sources, pushed progress events and answered
 * reads, and checks the resulting state, log records and change signals. The fixture joins a host
 * scope, the store and a fake engine; a read begun with `refetch` stays open until the test
 * answers the engine's last call, so other events can be placed between a request and its reply.
 * The store keeps its state from one push to the next, so the order of steps inside a test
 * matters.
 */
#include "state/library/catalog_processing_store.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

namespace {

// Members are built in this order and destroyed in reverse: the log capture is in place before the
// store can log anything, and the scope outlives the store constructed with it.
struct CatalogFixture : ::testing::Test
{
    AppLogCapture log;
    HostScope scope;
    CatalogProcessingStore store{scope};
    FakeEngineCalls engine;
    // Each invocation makes a new engine request, so `engine.count()` tells how many reads the
    // store really started, not how often it was asked for one.
    CatalogProcessingStore::ManifestCall call = [this] {
        return engine.call({{"action", "get_catalog_processing_state"}});
    };

    void push(const char *text) { store.handleProgressEvent(objectOf(text)); }
};

TEST_F(CatalogFixture, PushesApplyTheManifestFieldsByTheirRules)
{
    // All steps run against one store, so an expectation may rest on a field set several steps
    // earlier. Moving or removing a step can change what later ones see.
    struct Step
    {
        const char *push;
        std::function<void(const CatalogProcessingState &)> check;
    };
    // In the `gave_up` steps, a `not_before` reason of "gave_up" sets the flag on its own, but a
    // count in the same push decides over it: 0 clears the flag. The count 2 sets it again, and
    // the invalid -1 and "2" must come after that, since they prove that the flag is kept.
    const Step steps[] = {
        {R"({"pending":4,"in_progress":"2","done":1.5,"eta_seconds":90,"live":true,"halted":"disk","halt_reason":"full",
             "redo":2})",
         [](const auto &s) {
             // A mistyped count is skipped; a whole real is not an integer.
             EXPECT_EQ(s.pending, 4);
             EXPECT_EQ(s.inProgress, 0);
             EXPECT_EQ(s.done, 0);
             // The estimate is a real number, so the integer 90 is accepted here.
             EXPECT_EQ(s.etaSeconds, 90.0);
             EXPECT_EQ(s.halted, "disk");
         }},
        {R"({"pending":3})", [](const auto &s) { EXPECT_EQ(s.halted, "disk"); }},
        {R"({"halted":"   "})", [](const auto &s) { EXPECT_EQ(s.halted, std::nullopt); }},
        {R"({"halted":"gpu","clip_id":"a","stage":"completed"})",
         [](const auto &s) {
             // This completion carries `halted`, so it sets the halt instead of ending it. The
             // reason is still "full" from the first step: the blank `halted` before this cleared
             // only the halt itself.
             EXPECT_EQ(s.halted, "gpu");
             EXPECT_EQ(s.haltReason, "full");
         }},
        {R"({"clip_id":"a","stage":"completed","lyrics_status":"done"})",
         [](const auto &s) {
             // A completion without `halted` ends the halt.
             EXPECT_EQ(s.halted, std::nullopt);
             EXPECT_EQ(s.haltReason, std::nullopt);
             // The stage is stored under another word: "completed" becomes "ready", and further
             // down "started" becomes "processing", while "failed" stays as it is.
             EXPECT_EQ(s.clipStatus.at("a"), "ready");
             EXPECT_EQ(s.clipLyricsStatus.at("a"), "done");
         }},
        {R"({"not_before":{"reason":"gave_up"}})", [](const auto &s) { EXPECT_TRUE(s.gaveUp); }},
        {R"({"not_before":{"reason":"gave_up"},"gave_up":0})", [](const auto &s) { EXPECT_FALSE(s.gaveUp); }},
        {R"({"gave_up":2})", [](const auto &s) { EXPECT_TRUE(s.gaveUp); }},
        {R"({"gave_up":-1})", [](const auto &s) { EXPECT_TRUE(s.gaveUp); }},
        {R"({"gave_up":"2"})", [](const auto &s) { EXPECT_TRUE(s.gaveUp); }},
        {R"({"phase":"lyrics","phase_index":2})", [](const auto &s) { EXPECT_EQ(s.phase, std::nullopt); }},
        {R"({"phase":"lyrics","phase_index":2,"phase_total":"x"})",
         [](const auto &s) {
             // The step before had no `phase_total` key and set no phase. Here the key is present
             // with a bad type, which is enough for the phase to be taken; only the total stays
             // empty.
             EXPECT_EQ(s.phase, "lyrics");
             EXPECT_EQ(s.phaseIndex, 2);
             EXPECT_EQ(s.phaseTotal, std::nullopt);
         }},
        {R"({"stage":"phase","phase":"stems","index":1,"of":3})", [](const auto &s) { EXPECT_EQ(s.phase, "lyrics"); }},
        {R"({"stage":"phase","clip_id":"b","phase":"stems","index":1,"of":3})",
         [](const auto &s) {
             // The same envelope without a `clip_id` left "lyrics" in place in the step before.
             EXPECT_EQ(s.phase, "stems");
             EXPECT_EQ(s.phaseTotal, 3);
         }},
        {R"({"stage":"phase","clip_id":"b","phase":"","index":1,"of":3})",
         [](const auto &s) { EXPECT_EQ(s.phase, "stems"); }},
        {R"({"stage":"phase","clip_id":"b","index":true})", [](const auto &s) { EXPECT_EQ(s.phase, "stems"); }},
        {R"({"clip_id":"c","stage":"failed","fault":"decode","remedy":"  "})",
         [](const auto &s) {
             EXPECT_EQ(s.clipStatus.at("c"), "failed");
             EXPECT_EQ(s.clipFailures.at("c"), (ClipProcessingFailure{"decode", std::nullopt}));
         }},
        {R"({"clip_id":"c","stage":"started"})",
         [](const auto &s) {
             EXPECT_EQ(s.clipStatus.at("c"), "processing");
             // A new start removes the failure recorded for that clip.
             EXPECT_EQ(s.clipFailures.count("c"), 0u);
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.push);
        push(step.push);
        step.check(store.state());
    }
    // Each malformed kind is logged once however often it comes.
    std::vector<std::string> summaries;
    for (const auto &r : log.records("catalog-processing"))
        summaries.emplace_back(r.at("summary").as_string());
    // Two bad counts and two unusable phase envelopes give one record each. The mistyped
    // `in_progress` and the envelope without a clip id log nothing.
    EXPECT_EQ(summaries, (std::vector<std::string>{
                             "processing manifest carried an invalid gave_up count — preserving the last retry state",
                             "a phase envelope named no usable phase/index/of — the batch phase stays as it was"}));
}

TEST_F(CatalogFixture, OutcomesDuringOneReadFoldIntoOneMore)
{
    fireAndForget(store.refetch(call));
    store.rereadAfterClipOutcome(call);
    store.rereadAfterClipOutcome(call);
    store.rereadAfterClipOutcome(call);
    // The three outcomes arrive while the first read is open, so none of them starts a request
    // yet.
    ASSERT_EQ(engine.count(), 1u);
    engine.last().answer(
        objectOf(R"({"status":"success","live":true,"pending":5,"in_progress":1,"done":3,"failed":0})"));
    // Answering the first read starts a single follow-up for all three outcomes. Its answer starts
    // no other, and the state ends with its 4 pending, not the earlier 5.
    ASSERT_EQ(engine.count(), 2u);
    engine.last().answer(
        objectOf(R"({"status":"success","live":true,"pending":4,"in_progress":1,"done":4,"failed":0})"));
    EXPECT_EQ(engine.count(), 2u);
    EXPECT_FALSE(store.refetching());
    EXPECT_EQ(store.state().pending, 4);
}

TEST_F(CatalogFixture, ANonManifestAnswerIsLoggedOnceAndChangesNothing)
{
    // The first reply lacks `live`; the second has every field but a status other than "success".
    // Either one is enough to be turned down.
    for (const char *reply : {R"({"status":"success","pending":1,"in_progress":0,"done":0,"failed":0})",
                              R"({"status":"refused","live":true,"pending":1,"in_progress":0,"done":0,"failed":0,
                                  "code":"warming","reason":"not yet"})"}) {
        fireAndForget(store.refetch(call));
        engine.last().answer(objectOf(reply));
    }
    EXPECT_EQ(store.state(), CatalogProcessingState{});
    const auto records = log.records("catalog-processing");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("summary"),
              "the host did not answer with a processing manifest — the processing manifest stays push-fed");
}

TEST_F(CatalogFixture, AReadAnsweredAfterAHostChangeWritesNothing)
{
    fireAndForget(store.refetch(call));
    // The scope changes while the read is open, so the 9 pending in the late answer are dropped.
    scope.clear(QStringLiteral("another host"));
    engine.last().answer(
        objectOf(R"({"status":"success","live":true,"pending":9,"in_progress":0,"done":0,"failed":0})"));
    EXPECT_EQ(store.state().pending, 0);
}

TEST_F(CatalogFixture, CalibrationSourceResetAndLevers)
{
    push(R"({"eta_calibration":{"source":"default"}})");
    EXPECT_TRUE(store.etaIsPreMeasurement());
    push(R"({"eta_calibration":{"source":"measured"}})");
    EXPECT_FALSE(store.etaIsPreMeasurement());
    push(R"({"eta_calibration":{"source":""}})");
    EXPECT_EQ(store.etaCalibrationSource(), std::nullopt);

    // Connected only now, so the earlier pushes aren't counted. Neither lever alters the state
    // here, so neither signals; a second reset in a row is silent for the same reason.
    int notified = 0;
    QObject::connect(&store, &CatalogProcessingStore::changed, [&] { ++notified; });
    store.markUserStopped(false);
    store.clearGaveUp();
    EXPECT_EQ(notified, 0);
    store.reset();
    EXPECT_EQ(notified, 1);
    store.reset();
    EXPECT_EQ(notified, 1);
    // What counts is that all four keys are present, not their values: zeros pass, but leaving out
    // `failed` doesn't.
    EXPECT_TRUE(CatalogProcessingStore::carriesManifestCounts(
        objectOf(R"({"pending":0,"in_progress":0,"done":0,"failed":0})")));
    EXPECT_FALSE(CatalogProcessingStore::carriesManifestCounts(objectOf(R"({"pending":0,"in_progress":0,"done":0})")));
}

} // namespace
