/*
 * Exercises the store that reads the list of saved mixes from the host, with scripted answers in
 * place of the link and a virtual clock in place of real waiting. A refresh calls the list
 * callback, and the answer either fills the list or sets a notice. Before the first successful
 * read a time-out is retried quietly on a timer, while after it a time-out is shown at once. The
 * remaining tests cover what must stop a retry or a late answer: a success, a host change and
 * disposal.
 */
#include "client/mix_state/mix_state_test_support.h"
#include "session_fakes.h"

#include "kit/fatal_handler.h"
#include "state/mix/mix_library_store.h"
#include "support/virtual_clock.h"

using namespace std::chrono_literals;

namespace {

// The store is built from the clock, the host scope and the connected flag, so those are declared
// before it.
class MixLibraryStoreTest : public ::testing::Test
{
protected:
    MixLibraryStoreTest()
    {
        // The callback looks at listMixes only when a refresh runs, so it may be set before any
        // answer is queued.
        store.setListMixesCallback([this] { return listMixes.call(); });
    }

    // Starts the read without waiting for it. With an answer already queued the result can be
    // checked on the next line; without one the call stays open until answer() is used.
    void refresh() { fireAndForget(store.refresh()); }

    VirtualClock clock;
    HostScope hostScope;
    bool connected = true;
    MixLibraryStore store{clock, hostScope, scriptedClassifier(connected)};
    ChangeCounter<MixLibraryStore> changes{store};
    ScriptedCall listMixes;
};

const json::object kTwoMixes = jsonObjectOf(
    R"({"status":"success","mixes":[{"name":"a"},{"name":"b","display_name":"Bee"}]})");

} // namespace

// Covers the whole retry schedule: the first call and three re-runs, 17 seconds in all.
TEST_F(MixLibraryStoreTest, TimeoutsBeforeTheFirstReadSettleAfterTwoFiveAndTenSeconds)
{
    listMixes.queue(Fail::Timeout);
    refresh();
    EXPECT_EQ(listMixes.count(), 1u);
    // While a re-run is due the store still counts as loading and shows no failure.
    EXPECT_TRUE(store.loading());
    EXPECT_FALSE(store.failed());
    EXPECT_EQ(store.notice(), std::nullopt);

    struct Step
    {
        std::chrono::milliseconds wait;
        std::size_t callsBefore;
    };
    // Each wait starts when the previous attempt timed out. Stopping 1 ms early shows that the
    // re-run is not ahead of time: at 1999 ms there is still one call, at 2000 ms there are two.
    for (const Step step : {Step{2000ms, 1}, Step{5000ms, 2}, Step{10000ms, 3}}) {
        SCOPED_TRACE(step.wait.count());
        // Queued before the clock moves, because the re-run takes its answer as soon as it fires.
        listMixes.queue(Fail::Timeout);
        clock.advance(step.wait - 1ms);
        EXPECT_EQ(listMixes.count(), step.callsBefore);
        clock.advance(1ms);
        EXPECT_EQ(listMixes.count(), step.callsBefore + 1);
    }
    // The fourth time-out in a row is shown, and nothing more is scheduled.
    EXPECT_FALSE(store.loading());
    EXPECT_TRUE(store.failed());
    EXPECT_EQ(store.notice(), "No reply from the host. Check whether it worked before you try again.");
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(MixLibraryStoreTest, ARereadAfterTheFirstReadShowsATimeoutAtOnce)
{
    listMixes.queue(kTwoMixes);
    refresh();
    ASSERT_EQ(store.mixes().size(), 2u);
    EXPECT_EQ(store.mixes()[1].displayName, "Bee");
    EXPECT_TRUE(store.loadedOnce());

    // The same time-out that was retried before the first read now shows straight away and leaves
    // no timer.
    listMixes.queue(Fail::Timeout);
    refresh();
    EXPECT_TRUE(store.failed());
    EXPECT_EQ(store.notice(), "No reply from the host. Check whether it worked before you try again.");
    EXPECT_EQ(store.mixes().size(), 2u); // a failure keeps the last list
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(MixLibraryStoreTest, ASuccessCancelsAPendingSettleRerun)
{
    listMixes.queue(Fail::Timeout);
    refresh();
    listMixes.queue(kTwoMixes);
    refresh(); // the dashboard asks again before the re-run is due
    EXPECT_EQ(clock.activeTimerCount(), 0);
    // Longer than any single wait, so a re-run that had survived would show up as a third call.
    clock.advance(20s);
    EXPECT_EQ(listMixes.count(), 2u);
    EXPECT_FALSE(store.loading());
}

// Maps each kind of failure or reply to its notice. Unreadable entries are a notice but not a
// failure.
TEST_F(MixLibraryStoreTest, FailuresAndRepliesSetTheNotice)
{
    struct Case
    {
        const char *name;
        Answer answer;
        bool connected;
        std::optional<QString> notice;
        bool failed;
        std::size_t mixes;
    };
    // Entries are judged one by one. In the row with two bad entries the empty name and the 7 are
    // skipped and counted, and "c" still loads, so one mix is listed beside the notice.
    const Case cases[] = {
        {"busy", Fail::Busy, true, "The host is busy. Try again in a moment.", true, 0},
        {"handshake held", Fail::Held, true, "Still connecting to the host.", true, 0},
        {"not connected", Fail::NotConnected, false, "Not connected to the host.", true, 0},
        {"another failure while connected", Fail::Refused, true, "Try again.", true, 0},
        {"a refusal", jsonObjectOf(R"({"status":"error","code":"nope"})"), true, "Try again.", true, 0},
        {"no list", jsonObjectOf(R"({"status":"success","mixes":{}})"), true, "Try again.", true, 0},
        {"one nameless entry of three",
         jsonObjectOf(R"({"status":"success","mixes":[{"name":"a"},{"display_name":"x"},{"name":"c"}]})"), true,
         "Couldn't read 1 saved mix.", false, 2},
        {"two bad entries", jsonObjectOf(R"({"status":"success","mixes":[{"name":""},7,{"name":"c"}]})"), true,
         "Couldn't read 2 saved mixes.", false, 1},
        {"all well", kTwoMixes, true, std::nullopt, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed before each case because a failure keeps the last list, which would spoil the
        // expected counts.
        store.resetForNewHost();
        connected = c.connected;
        listMixes.queue(c.answer);
        refresh();
        EXPECT_FALSE(store.loading());
        EXPECT_EQ(store.notice(), c.notice);
        EXPECT_EQ(store.failed(), c.failed);
        EXPECT_EQ(store.mixes().size(), c.mixes);
    }
}

TEST_F(MixLibraryStoreTest, AnAnswerFromTheOldHostIsDropped)
{
    // Nothing is queued, so this call is still open when the host changes.
    refresh();
    ASSERT_EQ(listMixes.waiting(), 1u);
    hostScope.clear(QStringLiteral("test"), {&store});
    EXPECT_FALSE(store.loading());
    // Clearing the scope may notify by itself; that is discarded so the check below sees only the
    // late answer.
    changes.take();
    listMixes.answer(kTwoMixes);
    EXPECT_TRUE(store.mixes().empty());
    EXPECT_EQ(changes.take(), 0);
}

TEST_F(MixLibraryStoreTest, WithoutTheLinkNothingIsAsked)
{
    // This store gets no list callback, so a refresh must return without entering the loading
    // state or notifying.
    MixLibraryStore unwired(clock, hostScope);
    ChangeCounter<MixLibraryStore> unwiredChanges(unwired);
    fireAndForget(unwired.refresh());
    EXPECT_FALSE(unwired.loading());
    EXPECT_EQ(unwiredChanges.take(), 0);
}

TEST_F(MixLibraryStoreTest, ADisposedStoreRunsNoRerun)
{
    listMixes.queue(Fail::Timeout);
    refresh();
    store.dispose();
    // Well past the first retry at two seconds, which would have made a second call.
    clock.advance(30s);
    EXPECT_EQ(listMixes.count(), 1u);
}
