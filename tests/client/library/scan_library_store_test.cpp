/*
 * Feeds JSON frames to a ScanLibraryStore and checks the ScanProgressState it holds afterwards.
 * Longer scripts go through play, which hands each frame to the store method for its kind and then
 * runs the step's check; the other tests call the store directly. The state builds up from frame
 * to frame within a test, so the order of the frames is part of what is tested. Log lines are
 * captured by the fixture, which lets tests count warnings as well as read state.
 */
#include "state/library/scan_library_store.h"

#include "library_test_util.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

/// One step of a script: a frame for the store and what the state holds after it.
struct Step
{
    enum class Kind { Event, Reply, Status, Capabilities } kind = Kind::Event;
    const char *frame;
    // May be empty; play then feeds the frame and checks nothing.
    std::function<void(const ScanProgressState &)> check;
};

// Runs all steps against the same store, so a check sees the effect of every earlier frame too. An
// ASSERT that fails inside a check leaves only that lambda, and play carries on with the next
// step.
void play(ScanLibraryStore &store, const std::vector<Step> &steps)
{
    for (const Step &step : steps) {
        SCOPED_TRACE(step.frame);
        const json::object frame = objectOf(step.frame);
        switch (step.kind) {
        case Step::Kind::Event:
            store.handleProgressEvent(frame);
            break;
        case Step::Kind::Reply:
            store.recordReply(frame);
            break;
        case Step::Kind::Status:
            store.recordScanStatus(frame);
            break;
        case Step::Kind::Capabilities:
            store.recordEngineCapabilities(frame);
            break;
        }
        if (step.check)
            step.check(store.progress());
    }
}

// Shortens the commonest kind of step. Without a check the default is an empty function, which
// play skips.
Step event(const char *frame, std::function<void(const ScanProgressState &)> check = {})
{
    return {Step::Kind::Event, frame, std::move(check)};
}

struct ScanFixture : ::testing::Test
{
    // Declared before the store, so it is built first and destroyed last and covers the store's
    // whole life. Each test gets a new fixture and starts with an empty log and a new store.
    AppLogCapture log;
    ScanLibraryStore store;
};

TEST_F(ScanFixture, AScanRunsFromStartedThroughPreparingToCompleted)
{
    play(store, {
                    event(R"({"progress_event_id":"s1","stage":"started","total":3,"files_found":3,"directory":"/m",
                       "required_to_mix":2})",
                          [](const auto &s) {
                              EXPECT_EQ(s.stage, ScanStage::Scanning);
                              EXPECT_EQ(s.filesFound, 3);
                              EXPECT_EQ(s.directory, "/m");
                          }),
                    event(R"({"progress_event_id":"s1","stage":"progress","index":1,"total":3,"file":"a.mp3",
                       "result_status":"matched"})",
                          [](const auto &s) {
                              EXPECT_EQ(s.currentFile, "a.mp3");
                              // The event carries no running count; the 1 comes from its
                              // result_status being "matched".
                              EXPECT_EQ(s.matchedSoFar, 1);
                              // Index 1 of total 3. The comparison is exact, so fraction() has to
                              // give the same double as 1.0 / 3.
                              EXPECT_EQ(s.fraction(), 1.0 / 3);
                          }),
                    // Another scan's events are dropped.
                    event(R"({"progress_event_id":"other","stage":"progress","index":3,"total":3})",
                          [](const auto &s) { EXPECT_EQ(s.scanned, 1); }),
                    // A `file` that is not text fails the whole event.
                    event(R"({"progress_event_id":"s1","stage":"progress","index":2,"total":3,"file":7})",
                          [](const auto &s) { EXPECT_EQ(s.scanned, 1); }),
                    event(R"({"progress_event_id":"s1","stage":"localize_started","localizable":2})",
                          [](const auto &s) {
                              // localize_started moves the scan from Scanning to Preparing, and
                              // its localizable count of 2 becomes the total to prepare.
                              EXPECT_EQ(s.stage, ScanStage::Preparing);
                              EXPECT_EQ(s.prepareTotal, 2);
                          }),
                    event(R"({"progress_event_id":"s1","stage":"localize_progress","index":1,"total":2,"clip_id":"c9",
                       "result_status":"error","error_message":"decode failed","prepare_eta_seconds":60})",
                          [](const auto &s) {
                              EXPECT_EQ(s.prepared, 1);
                              // The event reports an error but names no kind of failure, so the
                              // kind falls back to "unknown" while the message goes into the
                              // failure list.
                              EXPECT_EQ(s.prepareFailureKind, "unknown");
                              ASSERT_EQ(s.fileFailures.size(), 1u);
                              EXPECT_EQ(s.fileFailures[0].error, "decode failed");
                              EXPECT_EQ(s.prepareEtaSeconds, 60.0);
                          }),
                    // The event's own figures win and, without an estimate, clear the old one.
                    event(R"({"progress_event_id":"s1","stage":"localize_progress","index":2,"total":2,"file":"b.flac",
                       "prepare_done":5,"prepare_total":9,"prepare_failed":1})",
                          [](const auto &s) {
                              // prepare_done 5 and prepare_total 9 are used here, not index 2 and
                              // total 2. The event before had no such figures, and its index 1 and
                              // total 2 stood in for them.
                              EXPECT_EQ(s.prepared, 5);
                              EXPECT_EQ(s.prepareTotal, 9);
                              EXPECT_EQ(s.currentItem, "b.flac");
                              EXPECT_EQ(s.prepareEtaSeconds, std::nullopt);
                          }),
                    event(R"({"progress_event_id":"s1","stage":"completed","scanned":3,"matched":3,"localized":2,
                       "ready_to_mix":2})",
                          [](const auto &s) {
                              EXPECT_EQ(s.stage, ScanStage::Completed);
                              EXPECT_EQ(s.total, 3);
                              // ready_to_mix 2 is measured against the required_to_mix 2 that came
                              // with the started event, so the requirement has to be remembered
                              // across the scan, and reaching it exactly is enough.
                              EXPECT_TRUE(s.meetsMinClips());
                              EXPECT_FALSE(s.foundNoMusic());
                          }),
                    // Late events of the finished scan are ignored, the backfill is still counted.
                    event(R"({"progress_event_id":"s1","stage":"analyze_progress","index":1,"total":1})",
                          [](const auto &s) { EXPECT_EQ(s.stage, ScanStage::Completed); }),
                    event(R"({"progress_event_id":"s1","stage":"backfill_completed","localized":4,
                       "onboarded_to_library":3,"failed":1})",
                          [](const auto &s) {
                              // The backfill adds to the earlier figure: 2 localized at completion
                              // plus 4 now make 6.
                              EXPECT_EQ(s.localized, 6);
                              EXPECT_EQ(s.onboarded, 3);
                              EXPECT_TRUE(s.backfillDone);
                          }),
                    // "started" is always taken, even with another id.
                    event(R"({"progress_event_id":"s2","stage":"started","total":1})",
                          [](const auto &s) {
                              EXPECT_EQ(s.stage, ScanStage::Scanning);
                              // A new start wipes the old scan's figures. localized drops from 6
                              // to 0, and filesFound is empty because this event does not report
                              // it.
                              EXPECT_EQ(s.localized, 0);
                              EXPECT_EQ(s.filesFound, std::nullopt);
                          }),
                });
    EXPECT_EQ(store.progressEventId(), "s2");
}

TEST_F(ScanFixture, FailuresSortIntoConfigErrorsAndOthers)
{
    struct Case
    {
        const char *reply;
        ScanStage stage;
        const char *message;
    };
    // A 403 in the message makes a config error only when it stands as a number of its own, so
    // "HTTP 403" counts and "code 4030" does not. The text shown is taken from message or
    // error_message; when the reply has neither, it is built from the status, and a status that is
    // absent reads as (missing).
    const Case cases[] = {
        {R"({"status":"error","code":"cloud_unauthorized","message":"nope"})", ScanStage::ConfigError, "nope"},
        {R"({"status":"error","message":"upstream said 403 forbidden-ish"})", ScanStage::ConfigError,
         "upstream said 403 forbidden-ish"},
        {R"({"status":"error","message":"HTTP 403"})", ScanStage::ConfigError, "HTTP 403"},
        {R"({"status":"error","message":"code 4030 at the gate"})", ScanStage::Error, "code 4030 at the gate"},
        {R"({"status":"error","error_message":"disk"})", ScanStage::Error, "disk"},
        {R"({"code":"weird"})", ScanStage::Error, "scan returned status=(missing)"},
        {R"({"status":"meh"})", ScanStage::Error, "scan returned status=meh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        // All rows share one store, so each reply has to replace the stage and the message left by
        // the row before.
        store.recordReply(objectOf(c.reply));
        EXPECT_EQ(store.progress().stage, c.stage);
        EXPECT_EQ(store.progress().errorMessage, c.message);
    }
}

TEST_F(ScanFixture, CloudErrorOnlyWhenNothingElseCameThrough)
{
    // Both replies say success and report two cloud errors. A single matched file in the second is
    // enough to turn the result from CloudError into Completed.
    store.recordReply(objectOf(R"({"status":"success","cloud_error":2})"));
    EXPECT_EQ(store.progress().stage, ScanStage::CloudError);
    store.recordReply(objectOf(R"({"status":"success","cloud_error":2,"matched":1})"));
    EXPECT_EQ(store.progress().stage, ScanStage::Completed);
}

TEST_F(ScanFixture, AnErrorEventKeepsTheDiskFiguresResumeAndUnknownStages)
{
    // The frames come in this order because the final error event is checked for what it leaves
    // alone: the resume from the capabilities, the byte figures from disk_preflight and the
    // unknown stage name.
    play(store, {
                    {Step::Kind::Capabilities, R"({"library_resume_pending":4,"library_resume_directory":"/m"})", {}},
                    event(R"({"progress_event_id":"s","stage":"disk_preflight","needed_bytes":100,"free_bytes":5})"),
                    event(R"({"progress_event_id":"s","stage":"mystery"})"),
                    event(R"({"progress_event_id":"s","stage":"error","code":"insufficient_disk"})",
                          [](const auto &s) {
                              EXPECT_EQ(s.stage, ScanStage::Error);
                              // The event has a code but no message, so a general text is used.
                              EXPECT_EQ(s.errorMessage, "the scan failed");
                              EXPECT_EQ(s.errorCode, "insufficient_disk");
                              // These bytes came with the disk_preflight event; the error event
                              // has none of its own and must not clear them.
                              EXPECT_EQ(s.diskNeededBytes, 100);
                              EXPECT_EQ(s.resume, (LibraryResumeState{true, 4, "/m"}));
                              EXPECT_EQ(s.unknownStages, QStringList{"mystery"});
                          }),
                });
    // A failed reply, unlike the event, ends the pending resume.
    store.recordReply(objectOf(R"({"status":"error"})"));
    EXPECT_FALSE(store.progress().resume.pending);
}

TEST_F(ScanFixture, TheSixthUnknownStageIsLoggedButNotListed)
{
    // Seven events carry six different names, as "a" comes twice. The list holds each name once
    // and stops at five, so "f" is left out, but every event writes a log line, the repeated one
    // included, which makes seven lines.
    for (const char *name : {"a", "b", "c", "a", "d", "e", "f"})
        store.handleProgressEvent(json::object{{"progress_event_id", "s"}, {"stage", name}});
    EXPECT_EQ(store.progress().unknownStages, (QStringList{"a", "b", "c", "d", "e"}));
    const auto lines = log.records("scan");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines.back().at("summary"), "scan_progress: unrecognised stage \"f\" — not rendered; recorded as a "
                                          "diagnostic (app older than the engine?)");
}

TEST_F(ScanFixture, NoMusicAndTheMinimumFollowWhatWasReported)
{
    // A reported files_found of 0 and a completed scan together count as having found no music.
    // The second scan below leaves that field out.
    store.handleProgressEvent(objectOf(R"({"progress_event_id":"s","stage":"started","files_found":0})"));
    store.handleProgressEvent(objectOf(R"({"progress_event_id":"s","stage":"completed","scanned":0})"));
    EXPECT_TRUE(store.progress().foundNoMusic());

    // Without `files_found` the folder is not known to be empty.
    store.handleProgressEvent(objectOf(R"({"progress_event_id":"t","stage":"started"})"));
    store.handleProgressEvent(objectOf(R"({"progress_event_id":"t","stage":"completed","localized":19})"));
    EXPECT_FALSE(store.progress().foundNoMusic());
    // With no counts reported, `localized` is compared with 20.
    EXPECT_FALSE(store.progress().meetsMinClips());
    // The backfill adds 1 to the 19 already localized, and 20 meets the minimum, so the bound is
    // inclusive.
    store.handleProgressEvent(objectOf(R"({"progress_event_id":"t","stage":"backfill_completed","localized":1})"));
    EXPECT_TRUE(store.progress().meetsMinClips());
}

TEST_F(ScanFixture, ResumeFactsReadByTheirTable)
{
    struct Case
    {
        const char *map;
        std::optional<LibraryResumeState> expected;
        // Off by default, so that only rows with an unreadable value need to mention it.
        bool warns = false;
    };
    // A map with no resume key gives no value at all, which differs from the default state given
    // when the keys say that nothing is left. A value of the wrong type counts as pending with an
    // unknown count and is logged. A null library_resume_pending belongs to that group, but a null
    // resume simply means none. An explicit pending of false wins over a remaining count of 2.
    const Case cases[] = {
        {R"({"needs_library_onboarding":false})", std::nullopt},
        {R"({"library_resume_pending":0,"library_resume_directory":"/m"})", LibraryResumeState{}},
        {R"({"library_resume_pending":3})", LibraryResumeState{true, 3, std::nullopt}},
        {R"({"library_resume_pending":true,"library_resume_directory":"/m"})",
         LibraryResumeState{true, std::nullopt, "/m"}},
        {R"({"library_resume_pending":false})", LibraryResumeState{}},
        {R"({"library_resume_directory":""})", LibraryResumeState{}},
        {R"({"library_resume_pending":"lots"})", LibraryResumeState{true, std::nullopt, std::nullopt}, true},
        {R"({"library_resume_pending":null,"library_resume_directory":"/m"})",
         LibraryResumeState{true, std::nullopt, "/m"}, true},
        {R"({"resume":null})", LibraryResumeState{}},
        {R"({"resume":{"remaining":2,"directory":"/x"}})", LibraryResumeState{true, 2, "/x"}},
        {R"({"resume":{"pending":false,"remaining":2}})", LibraryResumeState{}},
        {R"({"resume":"soon"})", LibraryResumeState{true, std::nullopt, std::nullopt}, true},
    };
    std::size_t warnings = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        EXPECT_EQ(ScanLibraryStore::parseResume(objectOf(c.map)), c.expected);
        // The capture keeps earlier lines, so the count is compared with a running total. This
        // also catches a row that logs when it should not.
        warnings += c.warns ? 1 : 0;
        EXPECT_EQ(log.records("scan").size(), warnings);
    }
    // Pending without a count still needs a text to show.
    EXPECT_EQ((LibraryResumeState{true, std::nullopt, std::nullopt}.remainingLabel()), "unknown");
}

TEST_F(ScanFixture, ResetKeepsAPendingResume)
{
    store.recordEngineCapabilities(objectOf(R"({"library_resume_pending":5,"library_resume_directory":"/m"})"));
    store.handleProgressEvent(objectOf(R"({"progress_event_id":"s","stage":"started"})"));
    EXPECT_FALSE(store.progress().resume.pending);
    // The started event above ended the pending resume, so it has to be recorded again before
    // reset can be shown to keep it.
    store.recordEngineCapabilities(objectOf(R"({"library_resume_pending":5,"library_resume_directory":"/m"})"));
    store.reset();
    EXPECT_EQ(store.progress().stage, ScanStage::Idle);
    EXPECT_EQ(store.progress().resume, (LibraryResumeState{true, 5, "/m"}));
    // The scan id goes with the rest of the progress; only the resume outlives the reset.
    EXPECT_EQ(store.progressEventId(), std::nullopt);
}

TEST_F(ScanFixture, StatusRestoresARunningScanOrItsSummary)
{
    // No event came before this. The status alone, through its prepare block, puts the store into
    // Preparing and supplies the scan id.
    store.recordScanStatus(objectOf(R"({"status":"success","running":true,"progress_event_id":"r",
        "prepare":{"prepare_done":2,"prepare_total":5,"prepare_remaining":3,"prepare_eta_seconds":40}})"));
    EXPECT_EQ(store.progress().stage, ScanStage::Preparing);
    // 2 of 5 prepared gives 0.4.
    EXPECT_EQ(store.progress().prepareFraction(), 0.4);
    EXPECT_EQ(store.progressEventId(), "r");

    ScanLibraryStore fresh;
    fresh.recordScanStatus(objectOf(R"({"status":"success","running":false,"progress_event_id":"done",
        "summary":{"scanned":4,"localized":4,"unsupported_by_ext":{"wma":1,"aac":2},
                   "analyze_errors":[{"file":"x.mp3","error":"bad","fault":""},3],
                   "protected_files":[{"clip_id":"c1"}]}})"),
                           true);
    EXPECT_EQ(fresh.progress().stage, ScanStage::Completed);
    // The map names wma first, yet the list comes out as aac, wma. The counts are not kept in it.
    EXPECT_EQ(fresh.progress().unsupportedExts, (QStringList{"aac", "wma"}));
    // The summary lists three entries, two under analyze_errors and one under protected_files, but
    // only two of them become failures.
    ASSERT_EQ(fresh.progress().fileFailures.size(), 2u);
    // The empty fault text is read as absent.
    EXPECT_EQ(fresh.progress().fileFailures[0], (ScanFileFailure{"x.mp3", "bad", std::nullopt, std::nullopt}));
    // A failure without an error text shows "?" instead of an empty string.
    EXPECT_EQ(fresh.progress().fileFailures[1].error, "?");
    EXPECT_EQ(fresh.progressEventId(), "done");
    // Not a success: nothing.
    fresh.recordScanStatus(objectOf(R"({"status":"error","running":true})"));
    EXPECT_EQ(fresh.progress().stage, ScanStage::Completed);
}

TEST(ScanProgressState, CopyWithKeepsWhatIsNotGivenAndClearsTheEstimateOnAsk)
{
    ScanProgressState s;
    s.directory = "/m";
    s.prepareEtaSeconds = 5;
    s.prepareEtaLowSeconds = 4;
    // A nullopt here means "not given" and keeps the old value, so it cannot empty a field. That
    // is why clearing the estimate needs a flag of its own, which empties the low bound along with
    // the estimate.
    const auto next = s.copyWith({.scanned = 3, .currentFile = std::nullopt, .clearPrepareEstimate = true});
    EXPECT_EQ(next.scanned, 3);
    EXPECT_EQ(next.directory, "/m");
    EXPECT_EQ(next.prepareEtaSeconds, std::nullopt);
    EXPECT_EQ(next.prepareEtaLowSeconds, std::nullopt);
    // copyWith returned a new state and left s alone, so the low bound is still 4; giving only the
    // estimate does not touch it.
    EXPECT_EQ(s.copyWith({.prepareEtaSeconds = 9}).prepareEtaLowSeconds, 4);
}

} // namespace
