/*
 * Drives the monitor against a scripted API, a fake host and a virtual clock, so polling,
 * commands, the uninstall sequence and the page choice run without a real process or real waiting.
 * By default a status read throws `failure` while it is set and otherwise returns `current`; a
 * test changes those two, then lets time pass or calls refresh(). Results are read from the
 * monitor, from the calls the fakes recorded and from the log. A fresh fixture has an unreachable
 * supervisor, so a test that needs an answering one resets `failure` first. The last test checks
 * only the wording for each error kind.
 */
#include "services/morvant/morvant_monitor.h"

#include "morvant_fakes.h"
#include "services/morvant/morvant_copy.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Members are built in the order they are declared and destroyed in reverse. The clock and the API
// therefore exist before the monitor that is given them, and the monitor is the first to go.
class MonitorTest : public ::testing::Test
{
protected:
    MonitorTest()
    {
        // The reply is worked out at each read, so a change to `failure` or `current` shows in the
        // next poll. `failure` wins: `current` has no effect until it has been reset.
        api.statusReply = [this]() -> MorvantStatus {
            if (failure)
                throw *failure;
            return current;
        };
    }

    /// Log records under "morvant" whose summary is `summary`.
    [[nodiscard]] int logged(const char *summary) const
    {
        int n = 0;
        // Counts the matches and does not stop at the first, so a test can tell a message logged
        // once from one repeated at each poll.
        for (const auto &record : log.records("morvant"))
            if (jsonString(record, "summary") == summary)
                ++n;
        return n;
    }

    // Moves time in small steps and not in one jump, so that work set off by one step can plan its
    // next wait from the right time. advance(5s) makes 50 steps of 100 ms. The loop runs until at
    // least `by` has passed, so a `by` that is no multiple of `step` overshoots: 250 ms would move
    // the clock by 300 ms.
    void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 100ms)
    {
        for (std::chrono::milliseconds done{0}; done < by; done += step)
            clock.advance(step);
    }

    // Takes the value of a task that must have finished already: nothing moves the virtual clock
    // while waitFor blocks. The check is an EXPECT because gtest's fatal ASSERT macros return
    // without a value and can't stand in a function that returns one.
    template<class T>
    static T result(QCoro::Task<T> &task)
    {
        EXPECT_TRUE(task.isReady());
        return QCoro::waitFor(task);
    }

    AppLogCapture log;
    VirtualClock clock;
    FakeMorvantApi api{clock};
    FakeMorvantHost host;
    std::optional<MorvantException> failure = unreachable();
    MorvantStatus current = statusIn(MorvantPhase::Running);
    int quits = 0;
    MorvantMonitor monitor{api, clock, [this]() -> QCoro::Task<> {
                               ++quits;
                               co_return;
                           }};
};

} // namespace

TEST_F(MonitorTest, AnAbsentSupervisorIsAskedEverySecondAndLoggedOnceUntilItAnswers)
{
    int notified = 0;
    QObject::connect(&monitor, &MorvantMonitor::changed, [&] { ++notified; });
    host.launchError = QStringLiteral("open_failed: the application is missing");
    monitor.start();
    advance(5s);
    // One poll at the start and one at each of the seconds 1 to 5 make six.
    EXPECT_EQ(api.statusTimes.size(), 6u);
    for (std::size_t i = 1; i < api.statusTimes.size(); ++i)
        EXPECT_EQ(api.statusTimes[i] - api.statusTimes[i - 1], 1s);
    EXPECT_EQ(logged("status poll failed"), 1);
    // The host's own launch failure is read once, logged once, kept for the diagnostics.
    EXPECT_EQ(monitor.launchError(), QStringLiteral("open_failed: the application is missing"));
    EXPECT_EQ(logged("the helper did not open at launch"), 1);
    EXPECT_EQ(host.count(QStringLiteral("lastLaunchError")), 1);
    EXPECT_EQ(notified, 2); // the first failure, the launch error

    // Another failure text is news again.
    failure = MorvantException(MorvantErrorKind::Timeout,
                               QStringLiteral("GET /v1/status did not answer within 3000 ms"));
    advance(1s);
    EXPECT_EQ(logged("status poll failed"), 2);

    failure.reset();
    advance(1s);
    EXPECT_EQ(logged("the helper answers again"), 1);
    EXPECT_EQ(monitor.interval(), 5s);
    // The first good answer came at 7 s and set the interval to 5 s, so 4900 ms bring no poll and
    // the last 100 ms bring exactly one.
    const std::size_t polls = api.statusTimes.size();
    advance(4900ms);
    EXPECT_EQ(api.statusTimes.size(), polls);
    advance(100ms);
    EXPECT_EQ(api.statusTimes.size(), polls + 1);
    EXPECT_EQ(logged("the helper answers again"), 1);
}

TEST_F(MonitorTest, AStartOpensAnAbsentSupervisorAndSendsOnceItAnswers)
{
    // Empty until the monitor asks the host to open the helper. From then on the scripted
    // supervisor needs 2 s to answer; the comparison is strict, so a poll at exactly 2 s succeeds.
    std::optional<WallTime> opened;
    host.onOpen = [&] { opened = clock.now(); };
    api.statusReply = [&]() -> MorvantStatus {
        if (!opened || clock.now() - *opened < 2s)
            throw unreachable();
        return statusIn(MorvantPhase::Stopped);
    };
    auto task = monitor.startEngine();
    advance(2s);
    ASSERT_TRUE(task.isReady());
    EXPECT_FALSE(result(task).has_value());
    EXPECT_EQ(host.count(QStringLiteral("openHelper")), 1);
    // One poll before opening, then one every 500 ms until the first good one, then the re-read.
    ASSERT_EQ(api.statusTimes.size(), 6u);
    // The polls fall at 0, 500, 1000, 1500 and 2000 ms, which are the indexes 0 to 4. Index 5 is
    // the re-read after the command and is not part of that rhythm, so the loop leaves it out.
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(api.statusTimes[i] - api.statusTimes[i - 1], 500ms);
    EXPECT_EQ(api.commands, QStringList{QStringLiteral("start")});
}

TEST_F(MonitorTest, AStartGivesUpOnASilentSupervisorAfterSixteenSteps)
{
    auto task = monitor.startEngine();
    // Sixteen steps of 500 ms are 8 s, so the task is still pending at 7.9 s and ends at 8 s. With
    // the poll made before the opening that gives 16 + 1 = 17 status reads.
    advance(7900ms);
    EXPECT_FALSE(task.isReady());
    advance(100ms);
    const MorvantCommandOutcome outcome = result(task);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, MorvantErrorKind::Unreachable);
    EXPECT_EQ(api.statusTimes.size(), 17u);
    EXPECT_TRUE(api.commands.isEmpty());

    // The host failing to open it is the outcome at once.
    host.openAnswer = MethodResult::error(QStringLiteral("open_failed"), QStringLiteral("no such application"));
    auto second = monitor.startEngine();
    // The clock is not advanced here, so result() also checks that the task ended without a wait.
    const MorvantCommandOutcome launch = result(second);
    ASSERT_TRUE(launch.has_value());
    EXPECT_EQ(launch->kind, MorvantErrorKind::LaunchFailed);
    EXPECT_EQ(launch->message, QStringLiteral("open_failed: no such application"));
    // The count covers both halves of the test: giving up after the sixteen steps is not logged as
    // a failure to open.
    EXPECT_EQ(logged("could not open the helper"), 1);
}

TEST_F(MonitorTest, ARefusalThatSaysItIsAlreadyDoneIsSuccess)
{
    // With the supervisor answering, a command goes out without the opening and waiting seen in
    // the tests above.
    failure.reset();
    struct Case
    {
        const char *name;
        const char *command;
        const char *reason;
        bool success;
    };
    // A refusal carries the phase that caused it. It counts as success only when that phase is
    // what the command was meant to reach: running or starting for a start, stopped for a stop. A
    // start refused with "stopped" has not got what it wanted, so it stays an error.
    const Case cases[] = {
        {"start while running", "start", "running", true},
        {"start while starting", "start", "starting", true},
        {"stop while stopped", "stop", "stopped", true},
        {"stop while setting up", "stop", "setting_up", false},
        {"start while stopped (stopping)", "start", "stopped", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row replaces the reply for its command, but the same monitor and log serve the
        // whole table.
        api.commandReplies[QString::fromLatin1(c.command)] = [reason = c.reason] { return refusedWhile(reason); };
        auto task = QString::fromLatin1(c.command) == QLatin1String("start") ? monitor.startEngine()
                                                                             : monitor.stopEngine();
        const MorvantCommandOutcome outcome = result(task);
        // An empty outcome means success; a filled one holds the error.
        EXPECT_EQ(!outcome.has_value(), c.success);
        if (outcome) {
            EXPECT_EQ(outcome->kind, MorvantErrorKind::NotAccepted);
            EXPECT_EQ(outcome->message, QStringLiteral("the helper answered 409 while ") + QLatin1String(c.reason));
            EXPECT_EQ(outcome->httpStatus, 409);
            EXPECT_EQ(outcome->reason, QString::fromLatin1(c.reason));
        }
    }
    // Only the two rows with `success` false are logged as failures; a refusal taken as success
    // leaves no such record.
    EXPECT_EQ(logged("command failed"), 2);
}

TEST_F(MonitorTest, TryAgainFallsBackToAStartWhenTheRetryIsRefused)
{
    failure.reset();
    current = statusIn(MorvantPhase::Failed, QStringLiteral("engine_gave_up"));
    // Only the retry is scripted to be refused. The start that follows is accepted, and its result
    // is the one tryAgain() reports.
    api.commandReplies[QStringLiteral("retry")] = [] { return refusedWhile("failed"); };
    auto task = monitor.tryAgain();
    EXPECT_FALSE(result(task).has_value());
    EXPECT_EQ(api.commands, (QStringList{QStringLiteral("retry"), QStringLiteral("start")}));

    // Any other failure of the retry is the outcome, and no start follows.
    api.commands.clear();
    api.commandReplies[QStringLiteral("retry")] = []() -> MorvantCommandResult {
        throw MorvantException(MorvantErrorKind::Timeout, QStringLiteral("POST /v1/setup/retry did not answer"));
    };
    auto second = monitor.tryAgain();
    const MorvantCommandOutcome outcome = result(second);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, MorvantErrorKind::Timeout);
    EXPECT_EQ(api.commands, QStringList{QStringLiteral("retry")});
}

TEST_F(MonitorTest, AnAcceptedUninstallFollowsTheSupervisorUntilItHasGone)
{
    failure.reset();
    // Regular polling is needed here, because the monitor has to notice each change below as time
    // passes.
    monitor.start();
    auto task = monitor.uninstall(true);
    EXPECT_FALSE(result(task).has_value());
    EXPECT_EQ(api.commands, QStringList{QStringLiteral("uninstall true")});
    EXPECT_EQ(monitor.page(), MorvantPage::Removing);
    // An accepted uninstall shortens the 5 s interval of an answering supervisor to 1 s, which is
    // why the later steps advance by single seconds.
    EXPECT_EQ(monitor.interval(), 1s);
    EXPECT_EQ(logged("uninstall accepted"), 1);

    // Without an uninstall a Failed phase gives a start or setup page; after an accepted one it
    // means that the uninstall failed.
    current = statusIn(MorvantPhase::Failed, QStringLiteral("trash_failed"));
    advance(2s);
    EXPECT_EQ(monitor.page(), MorvantPage::UninstallFailed);
    EXPECT_EQ(logged("the uninstall failed"), 1);

    // The retry sends the same choice again and clears the failure.
    auto retry = monitor.retryUninstall();
    EXPECT_FALSE(result(retry).has_value());
    EXPECT_EQ(api.commands.last(), QStringLiteral("uninstall true"));
    // Stopped alone gives no page. The accepted uninstall outranks the phase, so the page goes
    // back to Removing.
    current = statusIn(MorvantPhase::Stopped);
    advance(1s);
    EXPECT_EQ(monitor.page(), MorvantPage::Removing);

    // A time-out between two refusals resets the streak: the quit needs two in a row.
    failure = unreachable();
    // The streak runs 1 for unreachable, 0 for the time-out, 1 for unreachable, 2 for unreachable,
    // so the quit comes with the fourth of these polls and not before.
    advance(1s);
    failure = MorvantException(MorvantErrorKind::Timeout, QStringLiteral("GET /v1/status did not answer"));
    advance(1s);
    failure = unreachable();
    advance(1s);
    EXPECT_EQ(quits, 0);
    advance(1s);
    EXPECT_EQ(quits, 1);
    // The supervisor stays unreachable for three more seconds, and the quit must not be asked for
    // again.
    advance(3s);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(logged("the helper has gone after an uninstall"), 1);
}

TEST_F(MonitorTest, TryAgainAfterAFailedUninstallStartsTheEngineAndForgetsIt)
{
    failure.reset();
    // start() is not called, so a new `current` is seen only through refresh() or through the
    // reads a command makes.
    auto uninstall = monitor.uninstall(false);
    EXPECT_FALSE(result(uninstall).has_value());
    current = statusIn(MorvantPhase::Failed, QStringLiteral("engine_gave_up"));
    QCoro::waitFor(monitor.refresh());
    // By itself "engine_gave_up" leads to StartFailed, as the page table below shows; the accepted
    // uninstall turns it into UninstallFailed.
    ASSERT_EQ(monitor.page(), MorvantPage::UninstallFailed);
    api.commandReplies[QStringLiteral("retry")] = [] { return refusedWhile("failed"); };
    // Changed before tryAgain(), so that the status read after the start already finds the engine
    // starting. With the uninstall forgotten, that phase has no page.
    current = statusIn(MorvantPhase::Starting);
    auto task = monitor.tryAgain();
    EXPECT_FALSE(result(task).has_value());
    EXPECT_FALSE(monitor.uninstallAccepted());
    EXPECT_EQ(monitor.page(), MorvantPage::None);
}

TEST_F(MonitorTest, RetryUninstallWithoutOneIsAStateError)
{
    // Calling this without an earlier uninstall is a mistake of the caller, so it arrives as an
    // exception and not as a command outcome.
    EXPECT_THROW(waitOrThrow(monitor.retryUninstall()), std::logic_error);
}

TEST_F(MonitorTest, ThePageFollowsThePhaseAndTheFailureClass)
{
    failure.reset();
    struct Case
    {
        MorvantPhase phase;
        const char *failureClass;
        MorvantPage page;
    };
    // Failed is the one phase whose class matters for the page. The first five classes give
    // StartFailed; the next two, and a failure without a class, give SetupFailed.
    const Case cases[] = {
        {MorvantPhase::SettingUp, nullptr, MorvantPage::SettingUp},
        {MorvantPhase::Updating, nullptr, MorvantPage::Updating},
        {MorvantPhase::Starting, nullptr, MorvantPage::None},
        {MorvantPhase::Running, nullptr, MorvantPage::None},
        {MorvantPhase::Stopped, nullptr, MorvantPage::None},
        {MorvantPhase::Failed, "port_busy", MorvantPage::StartFailed},
        {MorvantPhase::Failed, "engine_gave_up", MorvantPage::StartFailed},
        {MorvantPhase::Failed, "engine_already_running", MorvantPage::StartFailed},
        {MorvantPhase::Failed, "spawn_failed", MorvantPage::StartFailed},
        {MorvantPhase::Failed, "launch_spec_invalid", MorvantPage::StartFailed},
        {MorvantPhase::Failed, "download_failed", MorvantPage::SetupFailed},
        {MorvantPhase::Failed, "driver_missing", MorvantPage::SetupFailed},
        {MorvantPhase::Failed, nullptr, MorvantPage::SetupFailed},
    };
    EXPECT_EQ(monitor.page(), MorvantPage::None); // no status yet
    // One monitor walks through the whole table, so each row also checks that the page before it
    // does not stick: Starting after Updating has to go back to None.
    for (const Case &c : cases) {
        SCOPED_TRACE(morvantPhaseWire(c.phase).toStdString() + " " + (c.failureClass ? c.failureClass : "-"));
        current = statusIn(c.phase, c.failureClass ? std::optional(QString::fromLatin1(c.failureClass)) : std::nullopt);
        QCoro::waitFor(monitor.refresh());
        EXPECT_EQ(monitor.page(), c.page);
    }
}

TEST_F(MonitorTest, DiagnosticsListTheStatusOrTheFailure)
{
    failure.reset();
    QCoro::waitFor(monitor.refresh());
    // Lines without a value are left out. This status has no step or notice and no command failure
    // is passed, so only phase, engine and logs follow the heading.
    EXPECT_EQ(helperDiagnostics(monitor), QStringLiteral("Tavolune morvant\n"
                                                         "Phase: running\n"
                                                         "Engine: 1.0.0-standin, app 1.0.0, helper 1.0.0\n"
                                                         "Logs: ~/.local/share/Tavolune/Logs"));

    current = statusIn(MorvantPhase::SettingUp);
    current.step = 2;
    current.steps = 5;
    current.labelKey = QStringLiteral("setup_download");
    // A missing engine version does not drop the line but is worded as "not set up".
    current.engineVersion.reset();
    current.notices = {{QStringLiteral("disk"), QStringLiteral("Low disk space")}};
    QCoro::waitFor(monitor.refresh());
    const MorvantException command(MorvantErrorKind::Timeout, QStringLiteral("POST /v1/setup/retry did not answer"));
    EXPECT_EQ(helperDiagnostics(monitor, command), QStringLiteral("Tavolune morvant\n"
                                                                  "Phase: setting_up\n"
                                                                  "Step: 2 of 5 (setup_download)\n"
                                                                  "Engine: not set up, app 1.0.0, helper 1.0.0\n"
                                                                  "Notice disk: Low disk space\n"
                                                                  "Last request: POST /v1/setup/retry did not answer\n"
                                                                  "Logs: ~/.local/share/Tavolune/Logs"));

    // `current` still holds the setup status, but the failed read replaces the phase, step, engine
    // and notice lines with its error. No command failure is passed this time, so the last request
    // is gone as well.
    failure = unreachable();
    QCoro::waitFor(monitor.refresh());
    EXPECT_EQ(helperDiagnostics(monitor),
              QStringLiteral("Tavolune morvant\n"
                             "Helper not reachable: GET /v1/status on 127.0.0.1:6788: Connection refused\n"
                             "Logs: ~/.local/share/Tavolune/Logs"));
}

TEST(MorvantCopy, ACommandFailureIsWordedByItsKind)
{
    EXPECT_EQ(helperCommandFailureText(MorvantErrorKind::Timeout),
              QStringLiteral("The engine controls didn't answer in time. Try again in a moment."));
    EXPECT_EQ(helperCommandFailureText(MorvantErrorKind::NotAccepted),
              QStringLiteral("Tavolune can't do that right now. Try again in a moment."));
    // These four kinds share one sentence, so a Rejected or BadReply answer is worded like a
    // supervisor that can't be reached. Only a time-out and a refusal tell the user to try again
    // in a moment.
    for (const MorvantErrorKind kind : {MorvantErrorKind::Unreachable, MorvantErrorKind::Rejected,
                                        MorvantErrorKind::BadReply, MorvantErrorKind::LaunchFailed})
        EXPECT_EQ(helperCommandFailureText(kind),
                  QStringLiteral("Couldn't reach the engine controls. Quit Tavolune and open it again."));
}
