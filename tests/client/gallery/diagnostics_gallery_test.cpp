// The diagnostics screens in the gallery: the "Save and send" rows, feedback and support, the update
// banner and dialog, the crash-report banners and the licence and credits pages, wide and narrow.

#include "gallery_support.h"
#include "kit/json.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "state/update_nudge_store.h"
#include "support/wait.h"
#include "support/widgets/recording_fakes.h"
#include "support/widgets/test_stores.h"
#include "support/widgets/widget_harness.h"
#include "widgets/diagnostics/crash_report_offer.h"
#include "widgets/diagnostics/diagnostics_rows.h"
#include "widgets/diagnostics/licenses_pages.h"
#include "widgets/diagnostics/update_nudge_widgets.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/shell/app_shell.h"
#include "widgets/style/palette.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// In these tests the first part is bound as "size" and holds the label that fills %1 in the
// picture's name; the second, "extent", is the widget size.
const std::pair<const char *, QSize> kSizes[] = {{"wide", QSize(1280, 720)}, {"narrow", QSize(420, 760)}};

// Stacks the rows from the top with an even margin, and the stretch at the end takes up the spare
// height. Adding a row to the layout makes the new widget its parent, so the rows are deleted
// along with the returned page.
QWidget *page(std::initializer_list<QWidget *> rows)
{
    auto *p = new QWidget;
    auto *column = new QVBoxLayout(p);
    column->setContentsMargins(24, 24, 24, 24);
    for (QWidget *row : rows)
        column->addWidget(row);
    column->addStretch();
    return p;
}

// Takes the reply by value so that the coroutine keeps its own copy. A reference could outlive the
// temporary object that the callers pass in.
QCoro::Task<json::object> answer(json::object reply)
{
    co_return reply;
}

// Offers two report entries with made-up paths, so the banner has more than one to count without
// reading a crash folder.
QCoro::Task<std::vector<CrashReport>> twoReports()
{
    std::vector<CrashReport> reports;
    reports.push_back({QStringLiteral("/c/a.crash")});
    reports.push_back({QStringLiteral("/c/b.crash")});
    co_return reports;
}

} // namespace

TEST(Gallery, DiagnosticsRowsAndFeedback)
{
    for (const auto &[size, extent] : kSizes) {
        TestStores stores;
        WidgetHarness ui;
        DiagnosticsScreenContext context;
        context.mixStore = &stores.mixStore();
        context.submitFeedback = [](QString, std::optional<QString>) { return answer({{"status", "ok"}}); };
        auto *feedback = new FeedbackRow(context, QStringLiteral("DIAG-42"));
        QWidget *p = page({new SendDiagnosticsRow(context, {}), new SaveDiagnosticsRow(context),
                           new SaveRecordingSection(context), feedback, new SupportSettingsSection});
        ui.show(p, extent);
        // Draw the empty note before any text goes in; the second picture reuses the same page
        // with the text filled in and the support row clicked.
        render(p, QStringLiteral("diagnostics_rows-empty_note-%1").arg(QLatin1String(size)));
        ui.findAs<QPlainTextEdit>(QStringLiteral("feedback_text_field"))
            ->setPlainText(QStringLiteral("The mix skipped twice."));
        FakeUrlLauncher launcher;
        // Set the refusal before the click below, since the picture that follows shows the support
        // row after a failed launch.
        launcher.answer = false;
        ui.click(ui.find(QStringLiteral("settings-support")));
        render(p, QStringLiteral("diagnostics_rows-note_and_support_failed-%1").arg(QLatin1String(size)));
    }
}

TEST(Gallery, UpdateNudgeAndCrashOffer)
{
    for (const auto &[size, extent] : kSizes) {
        TestStores stores;
        WidgetHarness ui;
        UpdateNudgeStore nudge;
        nudge.loadDialogMemory(stores.preferences());
        auto *banner = new VersionNudgeBanner(
            nudge, [] { return false; }, nullptr);
        QWidget *p = page({banner});
        ui.show(p, extent);
        // The banner and the prompt both watch the same store and are built before the reply is
        // ingested, so one reply drives both.
        auto *prompt = new UpdateDialogPrompt(
            &nudge, [] { return false; }, nullptr, p);
        // A sample reply for a version that is behind, 2.3.1 against 2.4.0. It carries a notice as
        // well, so the banner is drawn with both at once.
        nudge.ingestReply(json::object{{"status", "success"},
                                       {"verdict", "behind"},
                                       {"current", "2.3.1"},
                                       {"latest", "2.4.0"},
                                       {"release_url", "https://example/r"},
                                       {"whats_new", "Faster scans and a calmer deck."},
                                       {"notice", "The maker's service is down for maintenance tonight."}});
        WidgetHarness::flush();
        render(p, QStringLiteral("version_nudge_banner-behind_with_notice-%1").arg(QLatin1String(size)));
        ASSERT_NE(prompt->dialog(), nullptr);
        render(prompt->dialog(), QStringLiteral("update_dialog-open-%1").arg(QLatin1String(size)));
        // Close the update dialog before the crash offer is set up on the same page.
        prompt->dialog()->reject();

        // This state is reached through a static function and so outlasts one pass of the loop.
        // Without the reset, an earlier pass or test could count as having already asked.
        CrashReportOffer::askedEpoch().reset();
        stores.mixStore().setWsStatus(LinkStatus::Connected);
        CrashReportOfferContext context;
        context.mixStore = &stores.mixStore();
        context.hostScope = &stores.hostScope();
        context.listCrashReports = [] { return twoReports(); };
        auto *offer = new CrashReportOffer(context, p);
        // The report list comes from a coroutine, so the offer is awaited instead of expected at
        // once.
        ASSERT_TRUE(waitUntil([&] { return offer->isVisible(); }));
        render(p, QStringLiteral("crash_report_offer-two_reports-%1").arg(QLatin1String(size)));
    }
}

TEST(Gallery, LicencesAndCredits)
{
    for (const auto &[size, extent] : kSizes) {
        WidgetHarness ui;
        auto *section = new OssLicensesSection;
        QWidget *p = page({section});
        ui.show(p, extent);
        ui.click(ui.find(QStringLiteral("settings-about-toggle")));
        render(p, QStringLiteral("settings_about-open-%1").arg(QLatin1String(size)));
        {
            WidgetHarness creditsUi;
            auto *credits = new CreditsPage;
            creditsUi.show(credits, extent);
            render(credits, QStringLiteral("credits_page-%1").arg(QLatin1String(size)));
        }
        {
            WidgetHarness licenceUi;
            std::vector<QWidget *> opened;
            auto *tile = new OssLicensesTile(QStringLiteral("tile"));
            // Collects the page the tile wants to open instead of navigating to it. The lambda
            // holds the vector by reference, so the vector must be alive when the tile is clicked.
            tile->setOpenPage([&](QWidget *w) { opened.push_back(w); });
            licenceUi.show(tile, QSize(300, 80));
            licenceUi.click(licenceUi.find(QStringLiteral("tile")));
            // This must stop the test on failure, because the lines below read opened[0].
            ASSERT_EQ(opened.size(), 1u);
            WidgetHarness pageUi;
            pageUi.show(opened[0], extent);
            render(opened[0], QStringLiteral("licence_page-%1").arg(QLatin1String(size)));
        }
    }
}

TEST(Gallery, CrashReportOfferInTheShell)
{
    for (const auto &[size, extent] : kSizes) {
        CrashReportOffer::askedEpoch().reset();
        TestStores t;
        t.mixStore().setWsStatus(LinkStatus::Connected);
        AppMenuSettings menu;
        AppShellContext context;
        context.hostScope = &t.hostScope();
        context.appMenu = &menu;
        context.clock = &t.clock();
        CrashReportOfferContext offer;
        offer.mixStore = &t.mixStore();
        offer.hostScope = &t.hostScope();
        offer.listCrashReports = [] { return twoReports(); };
        // The hook copies the offer context at this point, so its fields must be filled in above,
        // and the hook must be in place before the context goes to the shell. The stores are
        // captured by reference and have to outlive the shell's use of the hook.
        context.hooks.overlays.push_back([&t, offer](QWidget *host) -> QWidget * {
            return shellCrashReportOffer(t.hostScope(), offer, host);
        });
        WidgetHarness ui;
        auto *shell = new AppShell(t.stores(), context);
        ui.show(shell, extent);
        // The search is repeated on each try because the offer may not exist yet when the shell is
        // first shown; the null check covers those early tries.
        ASSERT_TRUE(waitUntil([&] {
            auto *shown = shell->findChild<CrashReportOffer *>();
            return shown && shown->isVisible();
        }));
        t.clock().advance(std::chrono::seconds(1)); // the pills finish their fade
        render(shell, QStringLiteral("app_shell-crash_report_offer-%1").arg(QLatin1String(size)));
    }
}

TEST(Gallery, AppMenuFeedbackDialogSent)
{
    TestStores stores;
    stores.mixStore().setWsStatus(LinkStatus::Connected);
    WidgetHarness ui;
    auto *host = new QWidget;
    ui.show(host, QSize(800, 600));
    // appDiagnosticsContext() hands out one shared object, so the fields are set in place before
    // the dialog opens. They point at this test's local stores.
    appDiagnosticsContext().mixStore = &stores.mixStore();
    appDiagnosticsContext().clock = &stores.clock();
    appDiagnosticsContext().submitFeedback = [](QString, std::optional<QString>) {
        return answer(json::object{{"status", "ok"}});
    };
    QDialog *dialog = showAppFeedbackDialog(host);
    WidgetHarness::flush();
    render(dialog, QStringLiteral("app_menu_feedback_dialog-host"));
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("feedback_text_field"))->setPlainText(QStringLiteral("Lovely"));
    ui.click(dialog->findChild<QPushButton *>(QStringLiteral("send_feedback_button")));
    // The message bar marks the end of sending. Waiting for it keeps the "sent" picture from
    // catching the form halfway.
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<MessageBar *>() != nullptr; }));
    render(dialog, QStringLiteral("app_menu_feedback_dialog-sent"));
    dialog->close();
    // Clear the shared context so that later tests do not find pointers to stores that end with
    // this one.
    appDiagnosticsContext() = {};
}
