/*
 * Drives MixStartIntent against a fake link whose answers the test gives by hand, so each step
 * between asking to play and the outcome can be checked on its own. Status replies go in through
 * the status store that the intent watches, and play requests come out as entries in the fake's
 * list of waits. Settling a wait resumes the intent at once, with no event loop involved. A run
 * ends in one of three ways: true when play was sent, false when it gave up, and no value when it
 * was cancelled or replaced.
 */
#include "client/mix_state/mix_state_test_support.h"

#include "kit/one_shot.h"
#include "state/deck/mix_start_intent.h"
#include "state/mix/mix_status_store.h"
#include "support/virtual_clock.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

/// The link's two calls, answered by the test: each `playWhenMixReady` waits for its own answer.
struct FakeLink
{
    // One pending play request: what the intent asked for, and the answer it is waiting on. The
    // answer is shared because both the test and the suspended coroutine hold it.
    struct PlayWait
    {
        PlayWhenReadyAsk ask;
        std::shared_ptr<OneShot<bool>> answer = std::make_shared<OneShot<bool>>();
    };
    std::vector<PlayWait> waits;
    std::vector<FirstMixStartAsk> starts;
    // There is a single answer for the starter, so a test can settle only one start.
    std::shared_ptr<OneShot<FirstMixStart>> starterAnswer = std::make_shared<OneShot<FirstMixStart>>();
    bool starterThrows = false;

    // Takes the pointer by value, so the coroutine frame keeps the answer alive even when `waits`
    // grows and moves its elements.
    static QCoro::Task<bool> await(std::shared_ptr<OneShot<bool>> shot) { co_return co_await *shot; }

    static QCoro::Task<FirstMixStart> runStarter(FakeLink *link, FirstMixStartAsk ask)
    {
        // Thrown inside a coroutine, the exception reaches the caller at its co_await and not at
        // the call. It comes before the play step, so no play wait is recorded.
        if (link->starterThrows)
            throw std::runtime_error("start_mix failed");
        // The play step leads back to playWhenMixReady and adds an entry to `waits`. Tests
        // therefore settle that wait first and starterAnswer second, or the starter stays
        // suspended here.
        const bool played = co_await ask.playStep();
        link->starts.back().announceBuilding = played; // the test reads what the play step gave
        co_return co_await *link->starterAnswer;
    }

    MixStartLinkCalls calls()
    {
        MixStartLinkCalls c;
        // The callbacks capture this object's address, so the fake must not be moved or destroyed
        // while the intent can still call them.
        c.playWhenMixReady = [this](PlayWhenReadyAsk ask) {
            waits.push_back({std::move(ask)});
            return await(waits.back().answer);
        };
        c.startMixThenPlay = [this](FirstMixStartAsk ask) {
            // Copies the ask before the next line moves it away, so the test can inspect it while
            // the starter runs.
            starts.push_back(ask);
            return runStarter(this, std::move(ask));
        };
        return c;
    }
};

// Returns a bool so that the fixture's start helper has a value to store; an empty result then
// means the attempt is still running.
QCoro::Task<bool> startThenPlay(MixStartIntent &intent, QStringList mainPlaylists, QStringList vocalPlaylists)
{
    co_await intent.startThenPlay(true, std::move(mainPlaylists), std::move(vocalPlaylists));
    co_return true;
}

class MixStartIntentTest : public ::testing::Test
{
protected:
    // The link is declared after the intent, but this body runs only once all members have been
    // built, so its address is ready to use.
    MixStartIntentTest() { intent.setLinkCalls(link.calls()); }

    void status(std::string_view reply) { statusStore.applyFromWire(jsonObjectOf(reply)); }

    // Runs a task up to its first suspension and returns a slot that fills when it ends. For
    // playWhenBuilt the slot is an optional inside an optional: an empty outer one means still
    // waiting, an empty inner one means cancelled.
    template<class T>
    static std::shared_ptr<std::optional<T>> start(QCoro::Task<T> task)
    {
        auto out = std::make_shared<std::optional<T>>();
        [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<> {
            *o = co_await std::move(t);
        }(std::move(task), out);
        return out;
    }

    VirtualClock clock;
    TelemetryCapture telemetry;
    MixStatusStore statusStore{clock};
    MixStartIntent intent{statusStore};
    // Counts notifications. take() returns the count and starts again from zero, so tests also
    // call it just to discard earlier ones.
    ChangeCounter<MixStartIntent> changes{intent};
    FakeLink link;
};

} // namespace

TEST_F(MixStartIntentTest, AGiveUpRemembersTheMixUntilAnotherMixShows)
{
    // The mix name matters here: it is what the intent remembers when it gives up.
    status(R"({"status":"success","mix_name":"Evening","compseg_count":3})");
    auto answer = start(intent.playWhenBuilt());
    ASSERT_EQ(link.waits.size(), 1u);
    EXPECT_TRUE(intent.running());
    const PlayWhenReadyAsk &ask = link.waits[0].ask;
    EXPECT_EQ(ask.minSurplus, 3);
    EXPECT_EQ(ask.pollEvery, std::chrono::seconds(1));
    EXPECT_EQ(ask.timeout, std::chrono::seconds(90));
    EXPECT_FALSE(ask.isCancelled());

    // False is the link saying that play was never sent. Since nobody cancelled this run, it
    // counts as a give-up.
    link.waits[0].answer->settle(false);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, std::optional<bool>(false));
    EXPECT_FALSE(intent.running());
    EXPECT_TRUE(intent.gaveUp());
    EXPECT_EQ(intent.gaveUpMixName(), QString("Evening"));

    // The same mix keeps the give-up; another one clears it.
    status(R"({"status":"success","mix_name":"Evening","compseg_count":4})");
    EXPECT_TRUE(intent.gaveUp());
    changes.take();
    status(R"({"status":"success","mix_name":"Morning","compseg_count":4})");
    EXPECT_FALSE(intent.gaveUp());
    EXPECT_EQ(intent.gaveUpMixName(), std::nullopt);
    // Clearing the flag and the remembered name together gives one notification, not two.
    EXPECT_EQ(changes.take(), 1);
}

TEST_F(MixStartIntentTest, ASecondPlayWhenBuiltEndsTheFirstSilently)
{
    status(R"({"status":"success","mix_name":"Evening","compseg_count":3})");
    auto first = start(intent.playWhenBuilt());
    auto second = start(intent.playWhenBuilt());
    ASSERT_EQ(link.waits.size(), 2u);
    // The first run is told through the isCancelled callback in its own ask, so each ask must
    // answer for its own run and not for the intent as a whole.
    EXPECT_TRUE(link.waits[0].ask.isCancelled());
    EXPECT_FALSE(link.waits[1].ask.isCancelled());

    // The link answers the cancelled wait with false; the first call answers none and gives nothing up.
    link.waits[0].answer->settle(false);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(**first, std::nullopt);
    EXPECT_FALSE(intent.gaveUp());
    // The end of the replaced run must not clear the running state, which now belongs to the
    // second one.
    EXPECT_TRUE(intent.running());

    link.waits[1].answer->settle(true);
    EXPECT_EQ(**second, std::optional<bool>(true));
    EXPECT_FALSE(intent.running());
    EXPECT_FALSE(intent.gaveUp());
}

TEST_F(MixStartIntentTest, StatusShowingTheMixPlayingOrLostCancels)
{
    // Cancelling takes both a playing mix and at least one section: 2 sections and playing
    // cancels, 0 and playing does not, and 5 without playing does not.
    struct Case
    {
        const char *name;
        const char *reply;
        bool cancels;
    };
    const Case cases[] = {
        {"playing with sections", R"({"status":"success","compseg_count":2,"playback":{"is_playing":true}})", true},
        {"playing without sections", R"({"status":"success","compseg_count":0,"playback":{"is_playing":true}})", false},
        {"not playing", R"({"status":"success","compseg_count":5,"playback":{"is_playing":false}})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the run starts, because losing a status during a run would itself
        // cancel it.
        statusStore.reset();
        auto answer = start(intent.playWhenBuilt());
        status(c.reply);
        // Waits pile up over the cases, so the current one is always the last.
        EXPECT_EQ(link.waits.back().ask.isCancelled(), c.cancels);
        // Ends the runs that the status left alone, so each case finishes with no value and the
        // next starts with nothing running.
        intent.cancel();
        link.waits.back().answer->settle(false);
        EXPECT_EQ(**answer, std::nullopt);
    }
    // A status store that loses its status cancels too.
    auto answer = start(intent.playWhenBuilt());
    // The last case left a status in the store, so this reset really does lose one.
    statusStore.reset();
    EXPECT_TRUE(link.waits.back().ask.isCancelled());
    EXPECT_FALSE(intent.running());
}

TEST_F(MixStartIntentTest, AReplacingRunWaitsForTheNewMixBeforeCancellingOnPlay)
{
    status(R"({"status":"success","mix_name":"Old","compseg_count":4,"playback":{"is_playing":false}})");
    // The second argument names the mix being replaced. As long as the status shows that name,
    // playing does not end the run.
    auto answer = start(intent.playWhenBuilt(true, QString("Old")));
    // The old mix still plays: the run waits for its replacement instead of cancelling.
    status(R"({"status":"success","mix_name":"Old","compseg_count":4,"playback":{"is_playing":true}})");
    EXPECT_FALSE(link.waits.back().ask.isCancelled());
    // The new mix shows and plays: now the run is over.
    status(R"({"status":"success","mix_name":"New","compseg_count":1,"playback":{"is_playing":true}})");
    // Named New, playing and with one section, this status meets every condition at once.
    EXPECT_TRUE(link.waits.back().ask.isCancelled());
}

TEST_F(MixStartIntentTest, StartThenPlayHandsTheStarterItsSettings)
{
    // Runs through the starter and its play step before returning, so both a start and a wait are
    // already recorded.
    auto done = start(startThenPlay(intent, {"Road Trip"}, {"Vocals"}));
    ASSERT_EQ(link.starts.size(), 1u);
    const FirstMixStartAsk &ask = link.starts[0];
    EXPECT_EQ(ask.mainPlaylists, QStringList{"Road Trip"});
    EXPECT_EQ(ask.vocalPlaylists, QStringList{"Vocals"});
    EXPECT_EQ(ask.messageKeyPrefix, "home-first-mix");
    EXPECT_EQ(ask.logTag, "home");
    EXPECT_TRUE(ask.connected);
    EXPECT_TRUE(ask.stillShown());
    EXPECT_TRUE(intent.running());

    // A second start while one runs does nothing.
    auto again = start(startThenPlay(intent, {}, {}));
    EXPECT_EQ(link.starts.size(), 1u);

    ASSERT_EQ(link.waits.size(), 1u);
    link.waits[0].answer->settle(false);
    // With the play step answered false and the starter reporting that play was not sent, the
    // attempt ends as a give-up.
    link.starterAnswer->settle(FirstMixStart::PlayNotSent);
    EXPECT_TRUE(done->has_value());
    EXPECT_FALSE(intent.running());
    EXPECT_TRUE(intent.gaveUp());
}

TEST_F(MixStartIntentTest, ACancelledStartLeavesTheStateAlone)
{
    auto done = start(startThenPlay(intent, {}, {}));
    // A Pause through the link cancels the attempt.
    intent.cancel();
    EXPECT_FALSE(intent.running());
    EXPECT_TRUE(link.waits[0].ask.isCancelled());
    // Both the starter and the play wait inside it learn of the cancel, so neither goes on working
    // for an attempt that is over.
    EXPECT_TRUE(link.starts[0].isCancelled());
    // Discards the notification from the cancel itself, so the final check counts only what the
    // late answers cause.
    changes.take();
    link.waits[0].answer->settle(false);
    link.starterAnswer->settle(FirstMixStart::PlayNotSent);
    EXPECT_TRUE(done->has_value());
    EXPECT_FALSE(intent.gaveUp());
    EXPECT_EQ(changes.take(), 0);
}

TEST_F(MixStartIntentTest, AFailedStarterEndsTheAttemptWithoutAGiveUp)
{
    link.starterThrows = true;
    bool failed = false;
    // Passing the flag by reference is fine here, because the starter throws without suspending
    // and the lambda ends before the next line.
    [](MixStartIntent &i, bool &f) -> QCoro::Task<> {
        try {
            co_await i.startThenPlay(true, {}, {});
        } catch (const std::runtime_error &) {
            f = true;
        }
    }(intent, failed);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(intent.running());
    // An error is passed on to the caller and is not recorded as a give-up.
    EXPECT_FALSE(intent.gaveUp());
}

TEST_F(MixStartIntentTest, CancelClearAndResetNotifyOnlyOnChange)
{
    // Nothing is running and nothing was given up, so neither call has anything to change.
    intent.cancel();
    intent.clearGaveUp();
    EXPECT_EQ(changes.take(), 0);

    status(R"({"status":"success","mix_name":"Evening","compseg_count":3})");
    auto answer = start(intent.playWhenBuilt());
    link.waits[0].answer->settle(false);
    ASSERT_TRUE(intent.gaveUp());
    changes.take();
    intent.clearGaveUp();
    EXPECT_FALSE(intent.gaveUp());
    EXPECT_EQ(changes.take(), 1);

    auto next = start(intent.playWhenBuilt());
    // Ends the current run and forgets any remembered mix, since both belong to the previous host.
    intent.resetForNewHost();
    EXPECT_FALSE(intent.running());
    EXPECT_EQ(intent.gaveUpMixName(), std::nullopt);

    // After dispose nothing notifies and a late answer changes nothing.
    auto last = start(intent.playWhenBuilt());
    intent.dispose();
    changes.take();
    link.waits.back().answer->settle(true);
    // The link answered true, yet the caller gets no value, because disposing had already ended
    // the run.
    EXPECT_EQ(**last, std::nullopt);
    EXPECT_EQ(changes.take(), 0);
}
