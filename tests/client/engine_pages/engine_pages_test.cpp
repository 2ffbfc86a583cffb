/*
 * Shows the engine start-up, offline and setup pages, the uninstall row, the dock commands and the
 * GPU defect message against a fake engine API, and checks what the user would read or press. The
 * fixture feeds engine status in through the monitor, reconnect facts through a plain struct, and
 * command replies through scripted callbacks. Delayed commands finish when the virtual clock is
 * advanced, and a flush after each advance lets the widgets catch up before they are read. Widgets
 * are found by object name, so renaming one breaks these tests.
 */
#include "widgets/engine/engine_pages.h"

#include "client/morvant/morvant_fakes.h"
#include "kit/method_channel.h"
#include "services/morvant/morvant_monitor.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/engine/gpu_install_defect_toast.h"
#include "widgets/engine/morvant_dock_handler.h"
#include "widgets/engine/morvant_settings_section.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/busy_spinner.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/style/palette.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A missing label gives a null string, which Qt treats as equal to an empty one. A wrong key
// therefore shows up as a mismatch only where the expected text is not empty.
QString textOf(const WidgetHarness &ui, const char *key)
{
    auto *label = ui.findAs<QLabel>(QString::fromLatin1(key));
    return label ? label->text() : QString();
}

class EnginePagesTest : public ::testing::Test
{
protected:
    EnginePagesTest()
    {
        // An empty status plays an engine whose controls cannot be reached. The member is read on
        // each call, so a later poll changes the answer without a new callback.
        api.statusReply = [this]() -> MorvantStatus {
            if (!status)
                throw unreachable();
            return *status;
        };
    }

    void poll(std::optional<MorvantStatus> next)
    {
        // The status must be in place before the refresh asks for it. The wait then blocks until
        // the refresh is done, and the flush lets open pages take over the new state.
        status = std::move(next);
        QCoro::waitFor(monitor.refresh());
        WidgetHarness::flush();
    }

    // Builds and shows an offline page over the fixture's own state. Set retry and workerReply
    // before the step that reads them: the tests set retry before the page is shown and
    // workerReply before the button is pressed.
    EngineOfflinePage *offline(const QString &address, OfflineVariant variant,
                               std::optional<QString> health = std::nullopt)
    {
        EngineOfflineActions actions;
        actions.connectRetry = [this] { return retry; };
        // Finishes without waiting, so a worker restart needs no clock step, unlike engine
        // commands under a commandDelay.
        actions.startMixWorker = [this]() -> QCoro::Task<json::object> { co_return workerReply; };
        // A fixed folder, so that the log path at the end of the diagnostics can be compared word
        // for word.
        actions.supportDirectory = [] { return QStringLiteral("/home/u/.local/share/com.tavolune.app"); };
        auto *page = new EngineOfflinePage(address, variant, std::move(health), &monitor, actions, clock);
        ui.show(page, QSize(800, 700));
        return page;
    }

    AppLogCapture log;
    VirtualClock clock;
    FakeMorvantApi api{clock};
    FakeMorvantHost host;
    std::optional<MorvantStatus> status = statusIn(MorvantPhase::Stopped);
    // Takes the API and the clock declared above it, so it has to stay below them.
    MorvantMonitor monitor{api, clock, {}};
    ConnectRetryStatus retry;
    json::object workerReply;
    // Declared last and so destroyed first, before the monitor, clock and retry state that the
    // shown pages use.
    WidgetHarness ui;
};

} // namespace

TEST_F(EnginePagesTest, TheStartupLineFollowsTheFacts)
{
    struct Case
    {
        StartupScreenFacts facts;
        const char *line;
    };
    // Some cases set two facts to fix which one wins: with both workerStarting and connected the
    // line is about mixing, not about waiting for the engine. Without engineOnThisComputer the
    // wording speaks of the host instead of the audio engine.
    const Case cases[] = {
        {{.engineOnThisComputer = true}, "Starting Tavolune…"},
        {{.engineOnThisComputer = true, .connected = true}, "Waiting for the audio engine to finish starting…"},
        {{.engineOnThisComputer = true, .workerStarting = true, .connected = true}, "Starting mixing…"},
        {{.engineOnThisComputer = true, .reconnecting = true}, "Reconnecting to the audio engine…"},
        {{.connected = true}, "Connected to the host. Waiting for it to finish starting…"},
        {{.reconnecting = true}, "Reconnecting to the host…"},
        {{}, "Looking for the host…"},
    };
    // The expected lines contain an ellipsis character outside ASCII, hence fromUtf8 and not
    // fromLatin1.
    for (const Case &c : cases)
        EXPECT_EQ(EngineStartupScreen::lineFor(c.facts), QString::fromUtf8(c.line));
    // The note depends on longWaitHint, which the table above leaves unset.
    ui.show(new EngineStartupScreen({.engineOnThisComputer = true, .longWaitHint = true}), QSize(600, 400));
    EXPECT_EQ(textOf(ui, "engine-startup-note"),
              QStringLiteral("This can take a few minutes, especially the first time after you install."));
}

TEST_F(EnginePagesTest, TheOfflinePageOffersAStartOnlyForThisComputer)
{
    offline(QStringLiteral("localhost:6789"), OfflineVariant::EngineNotRunning);
    EXPECT_EQ(ui.findAs<QPushButton>(QStringLiteral("engine-offline-start"))->text(), QStringLiteral("Start engine"));
    // Same variant, but an address on the network: an engine on another computer cannot be started
    // from here, so the button must not exist at all. The search is limited to this page, so a
    // button of the earlier page cannot be found by mistake.
    EngineOfflinePage *remote = offline(QStringLiteral("192.168.1.5:6789"), OfflineVariant::EngineNotRunning);
    EXPECT_EQ(remote->findChild<QPushButton *>(QStringLiteral("engine-offline-start")), nullptr);

    // With a stalled worker the same button name carries another action: it restarts mixing
    // instead of starting the engine.
    offline(QStringLiteral("localhost:6789"), OfflineVariant::WorkerStalled, QStringLiteral("degraded"));
    EXPECT_EQ(textOf(ui, "engine-offline-body"), QStringLiteral("Mixing stopped after repeated crashes."));
    EXPECT_EQ(textOf(ui, "engine-offline-status"), QStringLiteral("Restart mixing to try again."));
    EXPECT_EQ(ui.findAs<QPushButton>(QStringLiteral("engine-offline-start"))->text(), QStringLiteral("Restart mixing"));
}

TEST_F(EnginePagesTest, TheStatusLineCountsWholeSecondsUntilTheNextTry)
{
    retry.attempts = 3;
    // Seconds are cut, not rounded: 1600 ms gives 1, which also needs the singular "second".
    // Rounding to the nearest would give 2.
    retry.nextRetryIn = 1600ms;
    offline(QStringLiteral("localhost:6789"), OfflineVariant::ConnectionLost);
    EXPECT_EQ(textOf(ui, "engine-offline-status"), QStringLiteral("Reconnecting, attempt 3. Next try in 1 second."));
    // 400 ms cuts to 0 whole seconds, and the sentence about the next try is left out instead of
    // reading "0 seconds".
    retry.nextRetryIn = 400ms;
    offline(QStringLiteral("localhost:6789"), OfflineVariant::ConnectionLost);
    EXPECT_EQ(textOf(ui, "engine-offline-status"), QStringLiteral("Reconnecting, attempt 3."));
}

TEST_F(EnginePagesTest, TheReconnectSpinnerTurnsWhileItShows)
{
    retry.attempts = 3;
    retry.nextRetryIn = 1600ms;
    offline(QStringLiteral("localhost:6789"), OfflineVariant::ConnectionLost);
    auto *spinner = ui.findAs<BusySpinner>(QStringLiteral("engine-offline-spinner"));
    ASSERT_NE(spinner, nullptr);
    ASSERT_TRUE(spinner->isVisible());
    const QImage before = spinner->grab().toImage();
    // The virtual clock stands still here. The wait runs the Qt event loop in real time until the
    // spinner signals a turn, and gives up after the default five seconds.
    QSignalSpy turned(spinner, &BusySpinner::turned);
    ASSERT_TRUE(turned.wait());
    EXPECT_NE(spinner->grab().toImage(), before) << "a spinner that does not move reads as a square";

    // Clears the attempts, so no reconnect is under way on the next page.
    retry = {};
    offline(QStringLiteral("localhost:6789"), OfflineVariant::WorkerStalled, QStringLiteral("degraded"));
    spinner = ui.findAs<BusySpinner>(QStringLiteral("engine-offline-spinner"));
    // The spinner still exists on this page; it is hidden, and a hidden spinner must not keep
    // turning. That is why the count of turns is checked as well as the visibility.
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isVisible());
    QSignalSpy still(spinner, &BusySpinner::turned);
    ui.flush();
    EXPECT_EQ(still.count(), 0);
}

TEST_F(EnginePagesTest, AStartThatTimesOutSaysSoAndTheButtonComesBack)
{
    EngineOfflinePage *page = offline(QStringLiteral("localhost:6789"), OfflineVariant::EngineNotRunning);
    // Holds the command open for a second, long enough to see the button disabled while the
    // request is pending.
    api.commandDelay = 1s;
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    api.commandReplies[QStringLiteral("start")] = []() -> MorvantCommandResult {
        throw MorvantException(MorvantErrorKind::Timeout, QStringLiteral("POST /v1/engine/start did not answer"));
    };
    auto *start = ui.findAs<QPushButton>(QStringLiteral("engine-offline-start"));
    ui.click(start);
    EXPECT_FALSE(start->isEnabled());
    clock.advance(1s);
    WidgetHarness::flush();
    EXPECT_TRUE(start->isEnabled());
    auto *message = ui.findAs<QLabel>(QStringLiteral("engine-offline-start-message"));
    // The label gives a plain sentence, while the raw exception text goes to the diagnostics
    // checked below.
    EXPECT_EQ(message->text(), QStringLiteral("The engine controls didn't answer in time. Try again in a moment."));
    EXPECT_EQ(message->palette().color(QPalette::WindowText), Palette::failureText);
    EXPECT_TRUE(
        page->diagnostics().contains(QStringLiteral("Last start attempt: POST /v1/engine/start did not answer")));
}

TEST_F(EnginePagesTest, TheWatchdogSpeaksAfterFourMinutesAndAnotherPressHidesIt)
{
    offline(QStringLiteral("127.0.0.1:6789"), OfflineVariant::EngineNotRunning);
    auto *start = ui.findAs<QPushButton>(QStringLiteral("engine-offline-start"));
    ui.click(start);
    EXPECT_EQ(api.commands, QStringList{QStringLiteral("start")});
    // 239 s is one second short of the four minutes; the next step of 1 s reaches 240 s exactly.
    // Together the two checks fix the limit to the second.
    clock.advance(239s);
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("engine-offline-watchdog")));
    clock.advance(1s);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("engine-offline-watchdog")));
    EXPECT_EQ(textOf(ui, "engine-offline-watchdog"), QStringLiteral("The audio engine still hasn't connected."));
    // The second press hides the message at once, before the clock moves, and starts a new
    // four-minute wait. Another 239 s therefore stays silent; a wait still counted from the first
    // press would long have run out.
    ui.click(start);
    EXPECT_FALSE(ui.shows(QStringLiteral("engine-offline-watchdog")));
    clock.advance(239s);
    WidgetHarness::flush();
    EXPECT_FALSE(ui.shows(QStringLiteral("engine-offline-watchdog")));
}

TEST_F(EnginePagesTest, AWorkerRestartAnsweredWithAnErrorPutsTheReplyIntoTheDetails)
{
    // An error reply arrives as an ordinary value, not as an exception, so the page has to look at
    // its status to see that the restart failed.
    workerReply = parseJson(R"({"status":"error","code":"worker_busy","message":"still stopping"})")->as_object();
    EngineOfflinePage *page = offline(QStringLiteral("localhost:6789"), OfflineVariant::WorkerStalled,
                                      QStringLiteral("restarting"));
    ui.click(ui.find(QStringLiteral("engine-offline-start")));
    EXPECT_EQ(textOf(ui, "engine-offline-start-message"),
              QStringLiteral("Couldn't restart mixing. Try again, or restart the computer that runs Tavolune."));
    const QString details = page->diagnostics();
    // The code is printed before the status although the reply lists them the other way round.
    EXPECT_TRUE(details.contains(QStringLiteral("Last start attempt: code: worker_busy\nstatus: error\n")))
        << details.toStdString();
    // Fixes the order of the opening lines too, from the title down to the worker health that was
    // passed to the page.
    EXPECT_TRUE(details.startsWith(QStringLiteral("Tavolune first launch: engine unreachable\n"
                                                  "Engine address: localhost:6789\nState: Mixing didn't start\n"
                                                  "Mix worker health: restarting\n")));
    // The support folder from the fixture with app_log appended; nothing may follow it.
    EXPECT_TRUE(details.endsWith(QStringLiteral("App log: /home/u/.local/share/com.tavolune.app/app_log")));
}

TEST_F(EnginePagesTest, TheSetupPageShowsTheStepTheBarAndTheNotices)
{
    MorvantStatus setup = statusIn(MorvantPhase::SettingUp);
    setup.step = 3;
    setup.steps = 6;
    setup.label = QStringLiteral("Downloading the engine");
    // One eighth, chosen so that the bar can be checked without knowing its range: the value times
    // 8 must equal the maximum. The spoken text rounds 12.5 up to 13%.
    setup.fraction = 0.125;
    setup.notices = {{QStringLiteral("disk"), QStringLiteral("Your disk is nearly full.")}};
    poll(setup);
    ui.show(new EngineSetupPage(monitor, {}), QSize(800, 600));
    EXPECT_EQ(textOf(ui, "engine-setup-title"), QStringLiteral("Finishing setup"));
    EXPECT_EQ(textOf(ui, "engine-setup-body"), QStringLiteral("This can take several minutes."));
    EXPECT_EQ(textOf(ui, "engine-setup-step-label"), QStringLiteral("Downloading the engine"));
    EXPECT_EQ(textOf(ui, "engine-setup-step-count"), QStringLiteral("Step 3 of 6"));
    auto *bar = ui.findAs<QProgressBar>(QStringLiteral("engine-setup-progress"));
    EXPECT_EQ(bar->value() * 8, bar->maximum());
    EXPECT_EQ(bar->accessibleDescription(), QStringLiteral("13%"));
    EXPECT_EQ(textOf(ui, "engine-setup-notice"), QStringLiteral("Your disk is nearly full."));
    EXPECT_EQ(settingsBlockerFor(ui.window()), QStringLiteral("setup"));

    // A fresh status without a fraction. The page shown above is kept and follows the monitor, so
    // title and bar change without a new page.
    MorvantStatus updating = statusIn(MorvantPhase::Updating);
    updating.step = 1;
    updating.steps = 2;
    poll(updating);
    EXPECT_EQ(textOf(ui, "engine-setup-title"), QStringLiteral("Updating the engine"));
    bar = ui.findAs<QProgressBar>(QStringLiteral("engine-setup-progress"));
    // Qt draws a bar whose minimum and maximum are both 0 as busy, which suits a step of unknown
    // length.
    EXPECT_EQ(bar->maximum(), 0); // indeterminate
    EXPECT_EQ(settingsBlockerFor(ui.window()), QStringLiteral("setup"));

    // A start failure is no longer work in progress: settings are blocked as offline.
    poll(statusIn(MorvantPhase::Failed, QStringLiteral("port_busy")));
    EXPECT_EQ(textOf(ui, "engine-setup-title"), QStringLiteral("Tavolune couldn't start"));
    EXPECT_EQ(settingsBlockerFor(ui.window()), QStringLiteral("offline"));
}

TEST_F(EnginePagesTest, ASetupFailureIsWordedByItsClassAndTryAgainShowsItsProgress)
{
    // Polled before the page is built, so the first text already comes from the failure; the next
    // poll changes the text of a page that is open.
    poll(statusIn(MorvantPhase::Failed, QStringLiteral("download_failed")));
    int feedback = 0;
    ui.show(new EngineSetupPage(monitor, [&] { ++feedback; }), QSize(800, 600));
    EXPECT_EQ(textOf(ui, "engine-setup-body"),
              QStringLiteral("Setup stopped because a download kept failing. Check your internet connection, wait a "
                             "few minutes, then try again."));
    // A failure code without a sentence of its own gets the general text, which points to the
    // details.
    poll(statusIn(MorvantPhase::Failed, QStringLiteral("driver_missing")));
    EXPECT_EQ(textOf(ui, "engine-setup-body"),
              QStringLiteral("Setup stopped before it finished. Try again, or check the details."));

    // Both commands that Try again may lead to are refused, and each takes 1 s. Moving the clock
    // by 2 s below leaves room for one after the other.
    api.commandDelay = 1s;
    api.commandReplies[QStringLiteral("retry")] = [] { return refusedWhile("checking"); };
    api.commandReplies[QStringLiteral("start")] = [] { return refusedWhile("stopped"); };
    ui.click(ui.find(QStringLiteral("engine-setup-try-again")));
    EXPECT_EQ(textOf(ui, "engine-setup-busy"), QStringLiteral("Trying again…"));
    EXPECT_FALSE(ui.shows(QStringLiteral("engine-setup-try-again")));
    // Feedback must stay usable while the retry is pending, so it is pressed before the clock
    // moves.
    ui.click(ui.find(QStringLiteral("engine-setup-send-feedback")));
    EXPECT_EQ(feedback, 1);
    clock.advance(2s);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("engine-setup-try-again")));
    EXPECT_EQ(textOf(ui, "engine-setup-error"),
              QStringLiteral("Tavolune can't do that right now. Try again in a moment."));
}

// Adds the dock command handler to the page fixture and plays the host side of its channel. The
// handler is registered under a channel name and refers to this fixture, so the destructor removes
// it before the members go away. Tests choose what the handler finds by attaching a navigator to
// the key and by setting canInvite.
class DockHandlerTest : public EnginePagesTest
{
protected:
    DockHandlerTest()
    {
        installMorvantDockHandler(
            key, [this] { return canInvite; }, monitor);
    }
    ~DockHandlerTest() override { MethodChannel(kMorvantChannelName).setMethodCallHandler({}); }

    // Calls from the host end of the channel and waits for the reply, so a test reads the
    // handler's answer as a plain value.
    MethodResult hostCalls(const char *method)
    {
        return waitOrThrow(
            MethodChannel(kMorvantChannelName, ChannelEnd::Host).invokeMethod(QString::fromLatin1(method)));
    }

    NavigatorKey key;
    bool canInvite = false;
};

TEST_F(DockHandlerTest, CommandsNeedAScreenAndAnAlreadyStoppedEngineIsSuccess)
{
    // No navigator is attached to the key yet: the handler answers false and no command reaches
    // the API.
    EXPECT_EQ(hostCalls("startEngine").value, QVariant(false));
    EXPECT_TRUE(api.commands.isEmpty());

    auto *navigator = new Navigator;
    auto *page = new QWidget;
    // Gives the page a place for message bars. The same layer later shows whether a failure was
    // reported in the window.
    auto *layer = new OverlayLayer(page, clock);
    navigator->push(page);
    key.attach(navigator);
    ui.show(navigator, QSize(800, 600));
    poll(statusIn(MorvantPhase::Stopped));
    // Stopping an engine that is already stopped is refused by the API but has the wanted result,
    // so the host gets true and no bar appears.
    api.commandReplies[QStringLiteral("stop")] = [] { return refusedWhile("stopped"); };
    EXPECT_EQ(hostCalls("stopEngine").value, QVariant(true));
    EXPECT_EQ(layer->currentBar(), nullptr);

    // A real failure is shown on the window, so the host shows nothing of its own.
    api.commandReplies[QStringLiteral("stop")] = [] { return refusedWhile("setting_up"); };
    EXPECT_EQ(hostCalls("stopEngine").value, QVariant(true));
    ASSERT_NE(layer->currentBar(), nullptr);
    EXPECT_EQ(layer->currentBar()->text(), QStringLiteral("Tavolune can't do that right now. Try again in a moment."));

    // The refusal is a word and not false, so the host can tell that inviting is not possible at
    // present from a command that failed.
    EXPECT_EQ(hostCalls("inviteGuests").value, QVariant(QStringLiteral("unavailable")));
    canInvite = true;
    EXPECT_EQ(hostCalls("inviteGuests").value, QVariant(true));
    // The reply comes back without waiting for the dialog to be closed; the flush lets it open
    // before it is looked up.
    WidgetHarness::flush();
    EXPECT_NE(navigator->window()->findChild<QDialog *>(QStringLiteral("dock-invite-dialog")), nullptr);
    navigator->closePopups();
    WidgetHarness::flush();

    const MethodResult unknown = hostCalls("reboot");
    // An unknown name is answered with its own result kind and not with false, which startEngine
    // uses when there is no screen.
    EXPECT_EQ(unknown.kind, MethodResult::Kind::NotImplemented);
    EXPECT_EQ(unknown.message, QStringLiteral("morvant: unknown method reboot"));
}

TEST_F(EnginePagesTest, TheUninstallRowSendsTheDialogsChoiceOnly)
{
    auto *section = new MorvantSettingsSection(&monitor);
    ui.show(section, QSize(600, 400));
    struct Case
    {
        const char *name;
        bool tick;
        const char *button;
        QStringList commands;
    };
    // The word after "uninstall" is the state of the tick box. The cancelled case ticks the box
    // first, to show that a tick alone sends nothing.
    const Case cases[] = {
        {"unticked", false, "uninstall-confirm", {QStringLiteral("uninstall false")}},
        {"ticked", true, "uninstall-confirm", {QStringLiteral("uninstall true")}},
        {"cancelled", true, "uninstall-cancel", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake API adds to this list with each command, so without the clear a case would also
        // see the commands of the one before it.
        api.commands.clear();
        ui.click(ui.find(QStringLiteral("settings-uninstall")));
        auto *dialog = section->findChild<QDialog *>(QStringLiteral("uninstall-dialog"));
        ASSERT_NE(dialog, nullptr);
        if (c.tick)
            dialog->findChild<QCheckBox *>(QStringLiteral("uninstall-remove-data"))->setChecked(true);
        dialog->findChild<QPushButton *>(QString::fromLatin1(c.button))->click();
        WidgetHarness::flush();
        EXPECT_EQ(api.commands, c.commands);
    }
}

TEST_F(EnginePagesTest, TheUninstallRowWaitsForItsRequestAndShowsWhyItFailed)
{
    auto *section = new MorvantSettingsSection(&monitor);
    ui.show(section, QSize(600, 400));
    // Keeps the request open so that the disabled row can be seen. The refusal arrives after the
    // second has passed, and must both enable the row again and show the reason.
    api.commandDelay = 1s;
    api.commandReplies[QStringLiteral("uninstall")] = [] { return refusedWhile("setting_up"); };
    ui.click(ui.find(QStringLiteral("settings-uninstall")));
    section->findChild<QPushButton *>(QStringLiteral("uninstall-confirm"))->click();
    WidgetHarness::flush();
    EXPECT_FALSE(ui.find(QStringLiteral("settings-uninstall"))->isEnabled());
    clock.advance(1s);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.find(QStringLiteral("settings-uninstall"))->isEnabled());
    EXPECT_EQ(textOf(ui, "settings-uninstall-error"),
              QStringLiteral("Tavolune can't do that right now. Try again in a moment."));

    WidgetHarness other;
    // The section goes into a panel because showing it directly would make it visible. Qt leaves a
    // child that was hidden explicitly hidden when its parent is shown, so the check sees the
    // choice the section made for itself without a monitor.
    auto *panel = new QWidget;
    auto *column = new QVBoxLayout(panel);
    auto *none = new MorvantSettingsSection(nullptr);
    column->addWidget(none);
    other.show(panel, QSize(600, 400));
    EXPECT_FALSE(none->isVisible());
}

TEST_F(EnginePagesTest, AGpuDefectIsShownOncePerHostAndSignature)
{
    MixStore store(clock);
    HostScope scope;
    OncePerHost claims(scope);
    // The host is set before the first defect arrives, since claims are counted per host.
    scope.sessionDials(QStringLiteral("127.0.0.1:6789"));
    GpuInstallDefect defect;
    defect.kind = QStringLiteral("cuda_missing");
    defect.gpuNames = {QStringLiteral("RTX 4090")};
    defect.evidenceSource = QStringLiteral("unknown");

    // No message-bar host yet: the claim is given back.
    auto *orphan = new GpuInstallDefectToast(&store, claims);
    store.setGpuInstallDefect(defect);
    delete orphan;

    auto *page = new QWidget;
    auto *layer = new OverlayLayer(page, clock);
    ui.show(page, QSize(800, 600));
    int shown = 0;
    QObject::connect(&store, &MixStore::changed, [&] {
        WidgetHarness::flush();
        shown += layer->currentBar() ? 1 : 0;
    });
    // The defect is already in the store, so the toast has to look at the current state when it is
    // added and not just wait for the next change.
    layer->addOverlay(new GpuInstallDefectToast(&store, claims), OverlayLayer::Placement::Free);
    WidgetHarness::flush();
    ASSERT_NE(layer->currentBar(), nullptr);
    EXPECT_EQ(layer->currentBar()->text(),
              QStringLiteral("Your RTX 4090 isn't being used. Reinstall Tavolune to fix it."));
    // Hidden by hand, so that a bar found after the next change can only be a new one.
    layer->hideCurrent();

    // Cleared first so that setting the defect again is a real change in the store. The claim for
    // this host and signature is what keeps the bar away.
    store.setGpuInstallDefect(std::nullopt);
    store.setGpuInstallDefect(defect); // the same defect again: nothing new
    EXPECT_EQ(layer->currentBar(), nullptr);

    // Filling in the CUDA build makes it another signature on the same host, so the message shows
    // again, now with the advice about the driver.
    defect.torchCudaBuild = QStringLiteral("12.1"); // another signature
    store.setGpuInstallDefect(defect);
    ASSERT_NE(layer->currentBar(), nullptr);
    EXPECT_EQ(layer->currentBar()->text(),
              QStringLiteral("Your RTX 4090 isn't being used. Reinstall Tavolune, and if it "
                             "happens again, update your NVIDIA driver."));
    layer->hideCurrent();

    // The defect is unchanged from the last step; the new address alone allows it to be shown
    // again.
    scope.sessionDials(QStringLiteral("192.168.1.9:6789")); // another host sees it once more
    store.setGpuInstallDefect(std::nullopt);
    store.setGpuInstallDefect(defect);
    EXPECT_NE(layer->currentBar(), nullptr);
}
