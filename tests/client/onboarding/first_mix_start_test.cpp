/*
 * Checks startMixThenPlay(), the coroutine that starts a mix, reports to a message bar and waits
 * for playback, for each way it can end. StartRun scripts its inputs: begin() runs it up to the
 * wait for the start's answer, answerStart() carries it on, and settling `playAnswer` ends the
 * wait for play. Tests change `mounted` and `cancelledFlag` between these calls to hit one waiting
 * point. They then compare the outcome, the recorded events and the messages, including their
 * order.
 */
#include "kit/json.h"
#include "kit/one_shot.h"
#include "kit/snack_messenger.h"
#include "services/deck/first_mix_start.h"
#include "services/engine_link/link_failures.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace {

/// A message bar that records what it was told.
class RecordingMessenger : public QObject, public SnackMessenger
{
    Q_OBJECT
    Q_INTERFACES(SnackMessenger)
public:
    struct Shown
    {
        QString text;
        QString key;
        std::chrono::milliseconds duration;
    };
    // Holds text and duration for each message, while `log` holds only the keys but also the
    // hides, so only `log` shows the order between the two.
    std::vector<Shown> shown;
    std::vector<QString> log; ///< "show:<key>" and "hide", in order

    void showSnack(const QString &text, const QString &key, std::chrono::milliseconds duration) override
    {
        shown.push_back({text, key, duration});
        log.push_back(QStringLiteral("show:") + key);
    }
    void hideSnack() override { log.push_back(QStringLiteral("hide")); }
};

// `text` must hold a JSON object; as_object() does not accept an array or a bare value.
json::object replyOf(const char *text)
{
    return boost::json::parse(text).as_object();
}

/// One run with every input scripted: the start and play steps wait for the test's answers.
struct StartRun
{
    // The answer is a function and not a finished object, so that a failure can be scripted too:
    // start() calls it after the wait, and what it throws leaves the start task as a failed
    // request would.
    std::shared_ptr<OneShot<std::function<json::object()>>> startAnswer =
        std::make_shared<OneShot<std::function<json::object()>>>();
    std::shared_ptr<OneShot<bool>> playAnswer = std::make_shared<OneShot<bool>>();
    RecordingMessenger messenger;
    bool mounted = true;
    bool cancelledFlag = false;
    std::vector<QString> events; ///< "start", "started", "handOff", "play", in order
    // Empty while the coroutine is still waiting, so a test can tell a pending run from one that
    // has ended.
    std::optional<FirstMixStart> outcome;

    static QCoro::Task<json::object> start(StartRun *run)
    {
        auto answer = co_await *run->startAnswer;
        co_return answer();
    }
    static QCoro::Task<bool> play(StartRun *run)
    {
        run->events.push_back(QStringLiteral("play"));
        co_return co_await *run->playAnswer;
    }
    static QCoro::Task<> started(StartRun *run)
    {
        run->events.push_back(QStringLiteral("started"));
        co_return;
    }

    // The functions put into the ask hold `this`, so the run must neither move nor be destroyed
    // while its coroutine is waiting.
    FirstMixStartAsk ask(bool announce = true)
    {
        FirstMixStartAsk a;
        // Message keys are built from this prefix, as in "onboarding-mix-started" and
        // "onboarding-mix-start-error".
        a.messageKeyPrefix = QStringLiteral("onboarding-mix");
        a.logTag = QStringLiteral("onboarding");
        a.announceBuilding = announce;
        a.connected = true;
        a.messages = &messenger;
        // Passed as functions, so a flag changed during a wait is seen when the coroutine goes on.
        // `connected` is a plain value and has to be set before begin().
        a.isCancelled = [this] { return cancelledFlag; };
        a.stillShown = [this] { return mounted; };
        a.startMix = [this](QStringList, QStringList) {
            events.push_back(QStringLiteral("start"));
            return start(this);
        };
        a.playStep = [this] { return play(this); };
        a.onStarted = [this] { return started(this); };
        a.onHandOff = [this] { events.push_back(QStringLiteral("handOff")); };
        return a;
    }

    void begin(FirstMixStartAsk a)
    {
        // The lambda captures nothing and takes its inputs as parameters. Parameters are copied
        // into the coroutine's frame, whereas captures would live in the temporary lambda object,
        // which is gone after this statement while the coroutine may still be waiting.
        [](StartRun *run, FirstMixStartAsk given) -> QCoro::Task<> {
            run->outcome = co_await startMixThenPlay(std::move(given));
        }(this, std::move(a));
    }
    void answerStart(std::function<json::object()> answer) { startAnswer->settle(std::move(answer)); }
};

template<class E>
std::function<json::object()> throwing(E e)
{
    // The exception is copied into the function, so it outlives the call to throwing() and can be
    // thrown later, when the start's answer is taken.
    return [e]() -> json::object { throw e; };
}

} // namespace

TEST(FirstMixStart, FailedStartsShowTheirSentenceAndStartNothing)
{
    struct Case
    {
        const char *name;
        std::function<json::object()> answer;
        bool connected;
        const char *text;
    };
    // The first two rows are replies that arrive but report no success; the other five throw. An
    // unknown error code and an unknown exception end in the same general sentence.
    const Case cases[] = {
        {"warming", [] { return replyOf(R"({"status":"warming"})"); }, true,
         "Tavolune is still getting ready. Wait a moment, then try again."},
        {"refused without a known code", [] { return replyOf(R"({"status":"error","error":"gremlins"})"); }, true,
         "Couldn't start the mix. Try again."},
        {"time-out while connected", throwing(RequestTimeoutException()), true,
         "No reply from the host. Check whether it worked before you try again."},
        {"busy", throwing(BusyRejectException()), true,
         "Couldn't start the mix because the host is busy. Try again in a moment."},
        {"held for the build check", throwing(HostHandshakeHeldException()), true,
         "Still connecting to the host. Try again in a moment."},
        {"disconnected", throwing(DisconnectedException()), false, "Not connected to the host. Couldn't start the mix."},
        {"other failure while connected", throwing(std::runtime_error("boom")), true, "Couldn't start the mix. Try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartRun run;
        FirstMixStartAsk ask = run.ask();
        ask.connected = c.connected;
        run.begin(std::move(ask));
        // Settling resumes the waiting coroutine within this call, so the outcome can be checked
        // on the next line.
        run.answerStart(c.answer);
        ASSERT_EQ(run.outcome, FirstMixStart::NotStarted);
        // Fatal, because the checks below read shown[0].
        ASSERT_EQ(run.messenger.shown.size(), 1u);
        EXPECT_EQ(run.messenger.shown[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(run.messenger.shown[0].key, QStringLiteral("onboarding-mix-start-error"));
        EXPECT_EQ(run.messenger.shown[0].duration, 4s);
        EXPECT_EQ(run.events, std::vector<QString>{QStringLiteral("start")});
    }
}

TEST(FirstMixStart, ScreenGoneDuringTheStartShowsNothing)
{
    StartRun run;
    run.begin(run.ask());
    // The screen goes after the start was sent but before its answer. Even a success is then
    // dropped, so NotStarted here does not mean that the host refused.
    run.mounted = false;
    run.answerStart([] { return replyOf(R"({"status":"success"})"); });
    EXPECT_EQ(run.outcome, FirstMixStart::NotStarted);
    EXPECT_TRUE(run.messenger.shown.empty());
    EXPECT_EQ(run.events, std::vector<QString>{QStringLiteral("start")}); // onStarted never ran
}

TEST(FirstMixStart, SuccessAnnouncesHandsOffThenWaitsForPlay)
{
    StartRun run;
    run.begin(run.ask());
    run.answerStart([] { return replyOf(R"({"status":"success"})"); });
    // The start has gone through, but the run is now held in the play step, so there is no outcome
    // yet.
    EXPECT_FALSE(run.outcome);
    EXPECT_EQ(run.events, (std::vector<QString>{"start", "started", "handOff", "play"}));
    ASSERT_EQ(run.messenger.shown.size(), 1u);
    EXPECT_EQ(run.messenger.shown[0].text, QStringLiteral("Your mix starts playing once its first sections are built."));
    EXPECT_EQ(run.messenger.shown[0].key, QStringLiteral("onboarding-mix-started"));
    EXPECT_EQ(run.messenger.shown[0].duration, 5s);

    run.playAnswer->settle(true);
    EXPECT_EQ(run.outcome, FirstMixStart::Played);
    // Playback needs no message of its own, so the count stays at the one announcement.
    EXPECT_EQ(run.messenger.shown.size(), 1u);
}

TEST(FirstMixStart, PlayNotSentHidesTheBarAndTellsTheUser)
{
    struct Case
    {
        const char *name;
        bool announce;
        std::vector<QString> log;
    };
    // The bar is hidden even when nothing was announced, and before the new message is shown; the
    // other way round the hide would take that message away.
    const Case cases[] = {
        {"announced", true, {"show:onboarding-mix-started", "hide", "show:onboarding-mix-play-timeout"}},
        {"not announced", false, {"hide", "show:onboarding-mix-play-timeout"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartRun run;
        run.begin(run.ask(c.announce));
        run.answerStart([] { return replyOf(R"({"status":"success"})"); });
        run.playAnswer->settle(false);
        EXPECT_EQ(run.outcome, FirstMixStart::PlayNotSent);
        EXPECT_EQ(run.messenger.log, c.log);
        EXPECT_EQ(run.messenger.shown.back().text,
                  QStringLiteral("The mix isn't ready to play yet. Wait a minute, then press play."));
        EXPECT_EQ(run.messenger.shown.back().duration, 8s);
    }
}

TEST(FirstMixStart, CancellationWinsOverEveryMessage)
{
    struct Case
    {
        const char *name;
        bool cancelBeforeStartAnswer;
        std::function<json::object()> startAnswer;
        std::vector<QString> events;
    };
    const Case cases[] = {
        {"during a failing start", true, throwing(RequestTimeoutException()), {"start"}},
        {"during an accepted start", true, [] { return replyOf(R"({"status":"success"})"); }, {"start"}},
        {"during the wait for play", false, [] { return replyOf(R"({"status":"success"})"); },
         {"start", "started", "handOff", "play"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartRun run;
        // Runs without the announcement, because the last row gets past the start and would
        // otherwise show the started message, which would break the check for an empty bar.
        run.begin(run.ask(false));
        if (c.cancelBeforeStartAnswer)
            run.cancelledFlag = true;
        run.answerStart(c.startAnswer);
        // For the first two rows this changes nothing, as they have already ended and no play step
        // waits. In the last row the run is waiting for play, and the false that follows would
        // give PlayNotSent and a message if the flag were not set first.
        run.cancelledFlag = true;
        run.playAnswer->settle(false);
        EXPECT_EQ(run.outcome, FirstMixStart::Cancelled);
        EXPECT_TRUE(run.messenger.shown.empty());
        EXPECT_EQ(run.events, c.events);
    }
}

TEST(FirstMixStart, AMessengerThatWentAwayIsSkipped)
{
    StartRun run;
    auto messenger = std::make_unique<RecordingMessenger>();
    FirstMixStartAsk ask = run.ask();
    ask.messages = messenger.get();
    run.begin(std::move(ask));
    // The messenger is destroyed while the run waits for the start. The ask was given only its
    // address, so the run has to notice by itself that the object is gone, both at the
    // announcement and at the hide and time-out message after play.
    messenger.reset();
    run.answerStart([] { return replyOf(R"({"status":"success"})"); });
    run.playAnswer->settle(false);
    EXPECT_EQ(run.outcome, FirstMixStart::PlayNotSent);
}

#include "first_mix_start_test.moc"
