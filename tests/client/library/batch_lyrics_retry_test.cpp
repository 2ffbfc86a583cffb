/*
 * Drives a batch that asks the engine to redo lyrics one song at a time, with scripted replies and
 * a virtual clock instead of a host and real waiting. start() returns a task that pauses at the
 * first unanswered call. A reply either settles the song or says computing with a progress id,
 * after which the outcome comes through TranscribeStore. Answers and pushed events resume the
 * task, so a test has to feed them in song order and await the task at the end.
 */
#include "state/library/batch_lyrics_retry_controller.h"

#include "state/mix/job_stores.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct LyricsFixture : ::testing::Test
{
    AppLogCapture log;
    // Declaration order matters: the store is built on the clock, and the controller on the store,
    // the engine and the clock.
    VirtualClock clock;
    TranscribeStore transcribe{clock};
    FakeEngineCalls engine;
    BatchLyricsRetryController controller{
        transcribe,
        [this](QString clipId) {
            return engine.call({{"action", "transcribe_clip"}, {"clip_id", clipId.toStdString()}});
        },
        clock};
    int notified = 0;

    void SetUp() override
    {
        QObject::connect(&controller, &BatchLyricsRetryController::changed, [this] { ++notified; });
    }
    // This reply leaves the song open until the store reports an outcome for the same id.
    void computing(const char *id)
    {
        engine.last().answer(json::object{{"status", "computing"}, {"progress_event_id", id}});
    }
    void push(const char *text) { transcribe.handleProgressEvent(objectOf(text)); }
    static QStringList ids(int n)
    {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("c%1").arg(i);
        return out;
    }
};

TEST_F(LyricsFixture, SeventyIdsRunTheFirstFifty)
{
    // Ids past the fiftieth are not sent, and the summary doesn't mention the 20 left out.
    engine.autoReply = [](const json::object &) { return objectOf(R"({"status":"success"})"); };
    QCoro::waitFor(controller.start(ids(70)));
    EXPECT_EQ(engine.count(), 50u);
    EXPECT_EQ(controller.updated(), 50);
    EXPECT_EQ(controller.summary(), "Updated lyrics for 50 songs.");
}

TEST_F(LyricsFixture, EachSongEndsByItsReplyOrItsReportedOutcome)
{
    // Six songs with six endings: completed event, error event, error reply, computing without an
    // id, store reset and timeout. Each answer goes to the newest call, which exists because the
    // song before has just ended.
    auto run = controller.start({"done", "fails", "refused", "no-id", "gone", "late"});
    EXPECT_EQ(controller.currentClipId(), "done");
    computing("p1");
    push(R"({"progress_event_id":"p1","clip_id":"done","stage":"completed"})");

    computing("p2");
    push(R"({"progress_event_id":"p2","clip_id":"fails","stage":"error","error_message":"no vocals found"})");

    engine.last().answer(objectOf(R"({"status":"error","error_message":"model missing"})"));
    engine.last().answer(objectOf(R"({"status":"computing"})"));

    computing("p5");
    transcribe.reset();

    computing("p6");
    // The limit is 20 min, or 1200 s: at 1199 s the song is still current, and one more second
    // fails it.
    clock.advance(1199s);
    EXPECT_EQ(controller.currentClipId(), "late");
    clock.advance(1s);
    QCoro::waitFor(std::move(run));

    EXPECT_EQ(controller.updated(), 1);
    EXPECT_EQ(controller.failedClipIds(), (QStringList{"fails", "refused", "no-id", "gone", "late"}));
    EXPECT_EQ(controller.lastFailureReason(), "no completion was reported within 20 min");
    EXPECT_EQ(controller.summary(), "Updated lyrics for 1 song. 5 failed.");
    // Timers of the songs that ended early must be gone too, not just the one that fired.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(LyricsFixture, FailureReasonsComeFromTheReplyOrTheStore)
{
    struct Case
    {
        const char *reply;
        const char *push;
        const char *reason;
    };
    // The reason falls back from the message to the status word to a fixed phrase. A computing
    // reply with an id takes it from the pushed event instead, while an empty id fails the song
    // straight away.
    const Case cases[] = {
        {R"({"status":"error","message":"busy now"})", nullptr, "busy now"},
        {R"({"status":"queued"})", nullptr, "queued"},
        {R"({})", nullptr, "no reason"},
        {R"({"status":"computing","progress_event_id":"p"})",
         R"({"progress_event_id":"p","clip_id":"x","stage":"error","error_message":"no vocals found"})",
         "no vocals found"},
        {R"({"status":"computing","progress_event_id":""})", nullptr,
         "the host started a rebuild without a progress id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        auto run = controller.start({"x"});
        engine.last().answer(objectOf(c.reply));
        if (c.push)
            push(c.push);
        QCoro::waitFor(std::move(run));
        EXPECT_EQ(controller.lastFailureReason(), c.reason);
        transcribe.reset();
    }
}

TEST_F(LyricsFixture, ACancelInTheThirdOfFiveFinishesTheThirdThenStops)
{
    // Returning nullopt leaves the call open, so the run passes c0 and c1 and then waits at c2.
    engine.autoReply = [this](const json::object &r) -> std::optional<json::object> {
        if (r.at("clip_id") == "c2")
            return std::nullopt;
        return objectOf(R"({"status":"success"})");
    };
    auto run = controller.start(ids(5));
    EXPECT_EQ(controller.currentClipId(), "c2");
    // The song in progress may still finish, so c2 counts as updated; c3 and c4 are not sent,
    // which leaves 3 calls.
    controller.cancel();
    EXPECT_TRUE(controller.cancelled());
    engine.last().answer(objectOf(R"({"status":"success"})"));
    QCoro::waitFor(std::move(run));
    EXPECT_EQ(engine.count(), 3u);
    EXPECT_EQ(controller.summary(), "Stopped after 3 of 5. 3 updated, 0 failed.");
}

TEST_F(LyricsFixture, DisposingDuringAWaitEndsItWithoutANotification)
{
    auto run = controller.start({"a", "b"});
    computing("p1");
    // Starting may already have signalled, so the count restarts here to cover just dispose() and
    // the end of the task.
    notified = 0;
    controller.dispose();
    QCoro::waitFor(std::move(run));
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(controller.cancelled());
    EXPECT_EQ(engine.count(), 1u);
    EXPECT_EQ(controller.lastFailureReason(), "the batch was closed before this song finished");
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(LyricsFixture, AnEmptyBatchFinishesAtOnce)
{
    // Before the first batch there is no summary at all, which differs from a finished batch of
    // zero songs.
    EXPECT_EQ(controller.summary(), std::nullopt);
    QCoro::waitFor(controller.start({}));
    EXPECT_TRUE(controller.finished());
    EXPECT_FALSE(controller.running());
    EXPECT_EQ(controller.summary(), "Updated lyrics for 0 songs.");
}

} // namespace
