// The screen gallery: every built screen with fixture data, rendered to
// <test binary folder>/gallery/<screen>-<state>.png for people to look at. It checks only that each
// image was written and is not blank; it never compares pixels.

#include "client/morvant/morvant_fakes.h"
#include "gallery_support.h"
#include "services/morvant/morvant_monitor.h"
#include "state/mix/mix_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/widgets/recording_fakes.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/engine/engine_pages.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/links/url_opener.h"
#include "widgets/shell/app_shell.h"
#include "widgets/startup/startup_notices.h"
#include "widgets/style/palette.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>

#include <set>

namespace {

/// A page around a part that screens host.
QWidget *pageAround(QWidget *content)
{
    // Adding the content to the layout makes it a child of page, so callers handle one root
    // widget. The stretch below it takes the spare height, which keeps the content at the top at
    // its own height instead of filling the window.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(content);
    column->addStretch();
    return page;
}

// The context stores the addresses of the host scope, the menu settings and the clock rather than
// copies. The stores and the menu therefore have to outlive the shell built from it. Fields not
// set here keep their defaults.
AppShellContext shellContext(TestStores &t, AppMenuSettings &menu)
{
    AppShellContext c;
    c.hostScope = &t.hostScope();
    c.appMenu = &menu;
    c.clock = &t.clock();
    return c;
}

} // namespace

TEST(Gallery, AppShell)
{
    struct State
    {
        const char *name;
        QSize size;
        bool guest;
        const char *tab;
        bool settings;
    };
    // The name doubles as the picture's file name and spells out role, tab and layout, so it has
    // to change together with the row's other values. A duplicate name would overwrite an earlier
    // picture.
    const State states[] = {
        {"app_shell-host-home-wide", {1280, 720}, false, "Home", false},
        {"app_shell-host-live_mix-narrow", {360, 720}, false, "Live Mix", false},
        {"app_shell-host-library-rail", {2600, 650}, false, "Library", false},
        {"app_shell-guest-requests-wide", {1280, 720}, true, "Requests", false},
        {"app_shell-host-settings-wide", {1280, 720}, false, "Home", true},
        {"app_shell-host-requests-compact", {320, 640}, false, "Requests", false},
        {"app_shell-guest-live_mix-narrow", {360, 720}, true, "Live Mix", false},
    };
    for (const State &s : states) {
        // Fresh stores for each row keep the role and the clock of one picture out of the next.
        // They are declared before the harness, so C++ destroys the harness first and the stores
        // last.
        TestStores t;
        AppMenuSettings menu;
        t.setGuest(s.guest);
        WidgetHarness ui;
        auto *shell = new AppShell(t.stores(), shellContext(t, menu));
        ui.show(shell, s.size);
        // Tabs are found by their visible label, so a renamed tab needs the same change in the
        // table above. Settings open after the tab is chosen, which is why the settings row still
        // names Home.
        shell->selectTabByLabel(QString::fromUtf8(s.tab));
        if (s.settings)
            shell->openSettings();
        t.clock().advance(std::chrono::seconds(1)); // the pills finish their fade
        render(shell, QString::fromUtf8(s.name));
    }
}

TEST(Gallery, SavedSettingsError)
{
    for (const auto &[name, size] : {std::pair{"saved_settings_error-idle-wide", QSize(1280, 720)},
                                     std::pair{"saved_settings_error-idle-narrow", QSize(360, 640)}}) {
        WidgetHarness ui;
        // The screen needs an action that returns a coroutine. This one finishes at once and is
        // not triggered here, so the pictures show the screen before anyone has used it.
        auto *screen = new SavedSettingsError([]() -> QCoro::Task<> { co_return; });
        ui.show(screen, size);
        render(screen, QString::fromUtf8(name));
    }
}

TEST(Gallery, FailureDisplay)
{
    const QString details = QStringLiteral("code: busy\nstatus: 503\ndetail: the worker pool is restarting");
    {
        WidgetHarness ui;
        auto *notice = new FailureNotice(QStringLiteral("Couldn't load the library. Try again."), details,
                                         QStringLiteral("notice"), QColor(0xFFFF6B6B), 14);
        QWidget *page = pageAround(notice);
        ui.show(page, QSize(640, 320));
        render(page, QStringLiteral("failure_notice-closed"));
        // The closed picture has to be taken before this click, because the same notice is reused
        // and the click changes it in place.
        ui.click(ui.find(QStringLiteral("failure_details_toggle")));
        render(page, QStringLiteral("failure_notice-open"));
    }
    {
        WidgetHarness ui;
        VirtualClock clock;
        auto *host = pageAround(new QWidget);
        ui.show(host, QSize(800, 480));
        // The layer is declared last, after the clock and the host it refers to, so it is
        // destroyed first, while both still exist.
        OverlayLayer layer(host, clock);
        showFailureSnackBar(layer, details, QStringLiteral("Couldn't save the recording."));
        render(host, QStringLiteral("failure_snackbar-with_details"));
        // The dialog is rendered by itself rather than through the host, so its picture contains
        // just the dialog. The resize comes after it is shown and fixes the picture at 480 by 360.
        QDialog *dialog = showFailureDetailsDialog(host, details, QStringLiteral("Couldn't save the recording."));
        dialog->resize(480, 360);
        render(dialog, QStringLiteral("failure_details_dialog-open"));
        dialog->close();
    }
}

TEST(Gallery, AppMenuAndLinks)
{
    {
        WidgetHarness ui;
        auto *host = new QWidget;
        ui.show(host, QSize(800, 600));
        QDialog *dialog = showAppFeedbackDialog(host);
        render(dialog, QStringLiteral("app_menu_feedback_dialog-placeholder"));
        dialog->close();
    }
    {
        WidgetHarness ui;
        FakeUrlLauncher launcher;
        // With this answer the fake reports that the address could not be opened, so the click
        // below leads to the failure text with no browser involved. It is set before the click,
        // since the answer is needed at that moment.
        launcher.answer = false;
        auto *link = new HelpLink(QStringLiteral("Live Mix guide"), liveMixHelpUrl(),
                                  QStringLiteral("The help page couldn't open. Copy this link into your browser."));
        QWidget *page = pageAround(link);
        ui.show(page, QSize(480, 200));
        render(page, QStringLiteral("help_link-idle"));
        ui.click(ui.find(QStringLiteral("help-link")));
        render(page, QStringLiteral("help_link-failed"));
    }
}

TEST(Gallery, EnginePages)
{
    AppLogCapture log;
    VirtualClock clock;
    FakeMorvantApi api{clock};
    FakeMorvantHost host;
    // The fake engine reads this variable by reference at the time of the call. A test step
    // therefore assigns a new status and refreshes the monitor. While it is empty, the reply
    // throws as if the engine could not be reached.
    std::optional<MorvantStatus> status;
    api.statusReply = [&]() -> MorvantStatus {
        if (!status)
            throw unreachable();
        return *status;
    };
    MorvantMonitor monitor(api, clock, {});
    const auto sizes = {std::pair{"wide", QSize(1280, 720)}, std::pair{"narrow", QSize(360, 640)}};

    // Step 3 of 6, a label, a fraction of 0.4 and one notice are all filled in, so the setup
    // picture has a value for each of these parts at once.
    MorvantStatus setup = statusIn(MorvantPhase::SettingUp);
    setup.step = 3;
    setup.steps = 6;
    setup.label = QStringLiteral("Downloading the engine");
    setup.fraction = 0.4;
    setup.notices = {{QStringLiteral("disk"), QStringLiteral("Your disk is nearly full.")}};
    struct SetupState
    {
        const char *name;
        std::optional<MorvantStatus> status;
    };
    const SetupState setupStates[] = {
        {"setting_up", setup},
        {"start_failed", statusIn(MorvantPhase::Failed, QStringLiteral("port_busy"))},
    };
    for (const auto &state : setupStates) {
        status = state.status;
        // Waiting for the refresh makes sure the monitor holds the new status before a page is
        // built on it. One refresh serves both sizes, because the status does not change between
        // them.
        QCoro::waitFor(monitor.refresh());
        for (const auto &[size, pixels] : sizes) {
            WidgetHarness ui;
            QWidget *page = ui.show(new EngineSetupPage(monitor, {}), pixels);
            render(page, QStringLiteral("engine_setup-%1-%2").arg(QLatin1String(state.name), QLatin1String(size)));
        }
    }

    // The offline page is given the same monitor, so the monitor must first leave the failed
    // status set by the loop above.
    status = statusIn(MorvantPhase::Stopped);
    QCoro::waitFor(monitor.refresh());
    for (const auto &[size, pixels] : sizes) {
        WidgetHarness ui;
        EngineOfflineActions actions;
        // A fixed retry status keeps the picture the same from run to run, as no real connection
        // attempt feeds it.
        actions.connectRetry = [] { return ConnectRetryStatus{3, std::chrono::milliseconds(4200), 3}; };
        actions.supportDirectory = [] { return QStringLiteral("/home/u/.local/share/com.tavolune.app"); };
        // The start command is made to throw a timeout, and this must be in place before the start
        // button is clicked below. The picture then shows the page after a failed start.
        api.commandReplies[QStringLiteral("start")] = []() -> MorvantCommandResult {
            throw MorvantException(MorvantErrorKind::Timeout, QStringLiteral("POST /v1/engine/start did not answer"));
        };
        auto *page = new EngineOfflinePage(QStringLiteral("localhost:6789"), OfflineVariant::EngineNotRunning,
                                           std::nullopt, &monitor, actions, clock);
        ui.show(page, pixels);
        ui.click(ui.find(QStringLiteral("engine-offline-start")));
        render(page, QStringLiteral("engine_offline-start_failed-%1").arg(QLatin1String(size)));
    }
    for (const auto &[size, pixels] : sizes) {
        WidgetHarness ui;
        // This screen takes its state from the options alone, with no monitor or clock. The long
        // wait hint is switched on directly instead of being reached by letting time pass.
        QWidget *screen = ui.show(new EngineStartupScreen({.engineOnThisComputer = true, .longWaitHint = true}),
                                  pixels);
        render(screen, QStringLiteral("engine_startup-patience-%1").arg(QLatin1String(size)));
    }
}
