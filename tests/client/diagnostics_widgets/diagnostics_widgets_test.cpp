/*
 * Drives the diagnostics widgets through real clicks on an offscreen page and checks their text,
 * the bar they report on and the calls they make. A Screen supplies page, stores, overlay and
 * clipboard; the rigs supply answers from a queue and record what was sent. Sending and listing
 * are coroutines, so tests run the event loop or wait for a condition before they look. Some state
 * belongs to the process, such as the epoch last asked about crash reports and the menu's context,
 * and is reset by the tests that use it.
 */
#include "client/account/await_task.h"
#include "kit/json.h"
#include "kit/one_shot.h"
#include "kit/preferences.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "state/update_nudge_store.h"
#include "support/widgets/recording_fakes.h"
#include "support/widgets/test_stores.h"
#include "support/wait.h"
#include "support/widgets/widget_harness.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/diagnostics/crash_report_offer.h"
#include "widgets/diagnostics/diagnostics_rows.h"
#include "widgets/diagnostics/licenses_pages.h"
#include "widgets/diagnostics/update_nudge_widgets.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/overlay_layer.h"

#include <QCheckBox>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <deque>

namespace {

// A task that finishes without waiting. The reply is taken by value, so it lives in the
// coroutine's frame.
QCoro::Task<json::object> answer(json::object reply)
{
    co_return reply;
}

// Holds a send open until the test settles the gate. The shared pointer keeps the gate alive while
// the coroutine is suspended.
QCoro::Task<DiagnosticSendResult> sendAfter(std::shared_ptr<OneShot<bool>> gate)
{
    co_await *gate;
    co_return DiagnosticSendResult{QStringLiteral("ok"), QStringLiteral("R-9")};
}

/// A page with the overlay layer the rows report on, over the test stores.
struct Screen
{
    // Starts as a connected user, the state in which the widgets do their work. Tests for guests
    // or lost connections change it afterwards.
    Screen()
    {
        page = new QWidget;
        new QVBoxLayout(page);
        ui.show(page, QSize(900, 700));
        overlay = std::make_unique<OverlayLayer>(page, stores.clock());
        stores.mixStore().setWsStatus(LinkStatus::Connected);
    }
    // The layout makes the page the widget's parent, so a test can create a widget with new and
    // leave it to the page.
    void add(QWidget *widget)
    {
        page->layout()->addWidget(widget);
        WidgetHarness::flush();
    }
    [[nodiscard]] QString barKey() const
    {
        return overlay->currentBar() ? overlay->currentBar()->objectName() : QString();
    }
    [[nodiscard]] QString barText() const { return overlay->currentBar() ? overlay->currentBar()->text() : QString(); }

    // Members are destroyed from the bottom up, so the overlay goes before the stores whose clock
    // it was given.
    TestStores stores;
    WidgetHarness ui;
    QWidget *page = nullptr;
    std::unique_ptr<OverlayLayer> overlay;
    FakeClipboard clipboard;
};

/// Diagnostics tools over a temporary support folder whose engine event log holds one file, and an
/// upload that answers from a queue and records the paths.
struct SendRig
{
    // The functions stored here capture this rig and the screen by address. Both have to outlive
    // every send, and the rig must not be copied or moved.
    SendRig(Screen &screen)
    {
        QDir().mkpath(dir.filePath(QStringLiteral("support/engine_event_log")));
        QFile log(dir.filePath(QStringLiteral("support/engine_event_log/h.jsonl")));
        EXPECT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("{}\n");
        // No host logs, so the bundle does not depend on the machine running the test.
        tools.hostLogSources = [](std::int64_t) { return std::vector<LogSource>{}; };
        // Called for a service when a bundle is needed; each call gives a new one with its folders
        // inside the temporary directory.
        tools.bundleService = [this, &screen] {
            auto service = std::make_unique<DiagnosticBundleService>(screen.stores.clock());
            service->appSupportDirectoryFactory = [this] { return dir.filePath(QStringLiteral("support")); };
            service->outputDirectoryFactory = [this] { return dir.filePath(QStringLiteral("out")); };
            service->runInIsolate = false;
            return service;
        };
        // Records the path first, so an upload that is answered with a failure counts too. Once
        // the queue is empty the answer is a success with R-1.
        tools.upload = [this](QString path) {
            uploaded.push_back(path);
            json::object next{{"status", "ok"}, {"ref", "R-1"}};
            if (!replies.empty()) {
                next = replies.front();
                replies.pop_front();
            }
            return answer(next);
        };
    }
    QTemporaryDir dir;
    DiagnosticsTools tools;
    std::deque<json::object> replies;
    std::vector<QString> uploaded;
};

// Records each note with its optional reference code and answers from a queue, or with ok when the
// queue is empty. The context it hands out points back to this rig.
struct FeedbackRig
{
    std::vector<std::pair<QString, std::optional<QString>>> sent;
    std::deque<json::object> replies;

    DiagnosticsScreenContext context(Screen &screen)
    {
        DiagnosticsScreenContext c;
        c.mixStore = &screen.stores.mixStore();
        c.overlay = screen.overlay.get();
        c.copy = screen.clipboard.copier();
        c.submitFeedback = [this](QString text, std::optional<QString> ref) {
            sent.emplace_back(text, ref);
            json::object reply{{"status", "ok"}};
            if (!replies.empty()) {
                reply = replies.front();
                replies.pop_front();
            }
            return answer(reply);
        };
        return c;
    }
};

} // namespace

// The limit is 8192 bytes of UTF-8, not characters, so the notes are made of a character that
// takes three bytes.
TEST(FeedbackRow, SizeRuleEmptyNoteAndReferenceCode)
{
    Screen screen;
    FeedbackRig rig;
    auto *row = new FeedbackRow(rig.context(screen), QStringLiteral("AB12"));
    screen.add(row);
    auto *text = screen.ui.findAs<QPlainTextEdit>(QStringLiteral("feedback_text_field"));
    auto *button = screen.ui.findAs<QPushButton>(QStringLiteral("send_feedback_button"));
    // Blanks alone count as an empty note: the button is off and a hint is shown.
    text->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(screen.ui.shows(QStringLiteral("feedback-empty-note")));

    // 2731 "é…" characters: fewer than 8192 characters, but 8193 bytes.
    const QString tooLong = QString(2731, QChar(0x20AC)) + QStringLiteral("ab");
    // 2731 × 3 + 2 = 8195 bytes.
    ASSERT_EQ(tooLong.toUtf8().size(), 8195);
    text->setPlainText(tooLong.left(tooLong.size() - 1));
    ASSERT_EQ(text->toPlainText().toUtf8().size(), 8194);
    // 2730 × 3 + 3 = 8193, a single byte over the limit.
    text->setPlainText(QString(2730, QChar(0x20AC)) + QStringLiteral("abc"));
    ASSERT_EQ(text->toPlainText().toUtf8().size(), 8193);
    // The button stays usable for a long note. The click explains the problem instead of sending.
    screen.ui.click(button);
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(screen.barText(), QStringLiteral("Your note is too long. Shorten it and send again."));
    // 2730 × 3 + 2 = 8192, exactly the limit, which is still allowed.
    text->setPlainText(QString(2730, QChar(0x20AC)) + QStringLiteral("ab"));
    screen.ui.click(button);
    ASSERT_EQ(rig.sent.size(), 1u) << "8192 bytes go";
    EXPECT_EQ(rig.sent[0].second, std::nullopt) << "attach is off at first";
    EXPECT_TRUE(text->toPlainText().isEmpty()) << "an ok clears the field";

    screen.ui.findAs<QCheckBox>(QStringLiteral("attach_diag_ref_switch"))->setChecked(true);
    // The blanks around the note are removed before it is sent, and the code goes along because
    // the switch is on now.
    text->setPlainText(QStringLiteral("  hello  "));
    screen.ui.click(button);
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[1],
              (std::pair<QString, std::optional<QString>>{QStringLiteral("hello"), QStringLiteral("AB12")}));
    // A successful send clears the text but leaves the switch as the user set it.
    EXPECT_TRUE(screen.ui.findAs<QCheckBox>(QStringLiteral("attach_diag_ref_switch"))->isChecked());
}

TEST(FeedbackRow, RefusalsKeepTheNoteAndNameTheirCause)
{
    struct Case
    {
        const char *name;
        json::object reply;
        QString sentence;
    };
    // A refusal for size uses the same sentence as the local check. A code without its own
    // sentence falls back to the general one.
    const Case cases[] = {
        {"disabled",
         {{"status", "disabled"}},
         "Sending feedback isn't available right now. Your note is still here if you want to copy it."},
        {"unreachable",
         {{"status", "unreachable"}},
         "Couldn't send your note. Check your internet connection and try again."},
        {"too large",
         {{"status", "error"}, {"code", "text_too_large"}},
         "Your note is too long. Shorten it and send again."},
        {"other", {{"status", "error"}, {"code", "x"}}, "Couldn't send your note. Try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        FeedbackRig rig;
        rig.replies.push_back(c.reply);
        screen.add(new FeedbackRow(rig.context(screen)));
        EXPECT_FALSE(screen.ui.shows(QStringLiteral("attach_diag_ref_switch"))) << "no code, no switch";
        screen.ui.findAs<QPlainTextEdit>(QStringLiteral("feedback_text_field"))->setPlainText(QStringLiteral("note"));
        screen.ui.click(screen.ui.find(QStringLiteral("send_feedback_button")));
        EXPECT_EQ(screen.barKey(), QStringLiteral("feedback_failed_snackbar"));
        EXPECT_EQ(screen.barText(), c.sentence);
        // The text stays in the field, so the user can try again or copy it.
        EXPECT_EQ(screen.ui.findAs<QPlainTextEdit>(QStringLiteral("feedback_text_field"))->toPlainText(),
                  QStringLiteral("note"));
        // A refusal is not followed by another attempt on its own.
        ASSERT_EQ(rig.sent.size(), 1u);
        EXPECT_EQ(rig.sent[0].second, std::nullopt);
    }
}

TEST(FeedbackRow, AGuestSeesNothingAndTheMenuDialogHoldsOnlyClose)
{
    Screen screen;
    FeedbackRig rig;
    // Set before the row is built, so the row starts out for a guest.
    screen.stores.setGuest(true);
    auto *row = new FeedbackRow(rig.context(screen));
    screen.add(row);
    EXPECT_FALSE(row->isVisible());

    // The menu's dialog takes its context from this shared place and not from an argument.
    appDiagnosticsContext() = rig.context(screen);
    QDialog *dialog = showAppFeedbackDialog(screen.page);
    WidgetHarness::flush();
    EXPECT_FALSE(screen.ui.shows(QStringLiteral("feedback_text_field"), dialog));
    EXPECT_TRUE(screen.ui.shows(QStringLiteral("app-menu-feedback-close"), dialog));
    dialog->reject();
    // The context refers to the rig and the screen, which end with this test, so it must not stay
    // behind.
    appDiagnosticsContext() = {};
}

TEST(SendDiagnostics, TheRowKeepsTheLastReferenceAndReportsFailures)
{
    Screen screen;
    SendRig send(screen);
    // One answer for each of the two sends, in order.
    send.replies = {json::object{{"status", "ok"}, {"ref", "R-7"}}, json::object{{"status", "unreachable"}}};
    DiagnosticsScreenContext context;
    context.mixStore = &screen.stores.mixStore();
    context.overlay = screen.overlay.get();
    context.copy = screen.clipboard.copier();
    context.tools = send.tools;
    std::vector<QString> refs;
    // The callback hands the new code to the surrounding page; the row shows it as well.
    screen.add(new SendDiagnosticsRow(context, [&](QString ref) { refs.push_back(ref); }));
    EXPECT_FALSE(screen.ui.shows(QStringLiteral("last_diagnostic_ref")));

    screen.ui.click(screen.ui.find(QStringLiteral("send_diagnostics_button")));
    // The bundle has to be built before the upload, so the result comes only after the event loop
    // has run.
    ASSERT_TRUE(waitUntil([&] { return !refs.empty(); }));
    EXPECT_EQ(refs, std::vector<QString>{"R-7"});
    EXPECT_EQ(screen.barKey(), QStringLiteral("diagnostics_ref_snackbar"));
    EXPECT_EQ(screen.ui.findAs<QLabel>(QStringLiteral("last_diagnostic_ref"))->text(),
              QStringLiteral("Last reference code: R-7"));
    screen.ui.click(screen.ui.find(QStringLiteral("copy_diagnostic_ref")));
    EXPECT_EQ(screen.clipboard.copied, QStringList{"R-7"});

    // The bar of the first send is removed, so the one awaited below must come from the second.
    screen.overlay->hideCurrent();
    screen.stores.clock().advance(std::chrono::milliseconds(1)); // a bundle of its own
    screen.ui.click(screen.ui.find(QStringLiteral("send_diagnostics_button")));
    ASSERT_TRUE(waitUntil([&] { return screen.barKey() == QStringLiteral("send_diagnostics_failed_snackbar"); }));
    // Two recorded paths prove that the second bundle was built and handed over before the
    // failure.
    EXPECT_EQ(send.uploaded.size(), 2u) << "the failure is the engine's answer, not the build";
    EXPECT_TRUE(screen.ui.shows(QStringLiteral("last_diagnostic_ref"))) << "the last good code stays";
}

TEST(SendDiagnostics, TheSnackFlowRefusesASecondSendWhileOneRuns)
{
    Screen screen;
    // The first send hangs on this gate, which gives the test a definite moment at which one is
    // running.
    auto gate = std::make_shared<OneShot<bool>>();
    const auto slow = [gate] { return sendAfter(gate); };
    QPointer<OverlayLayer> overlay(screen.overlay.get());
    auto first = sendDiagnosticsAndReport(overlay, slow, screen.clipboard.copier());
    // The outer optional tells whether the coroutine has ended, the inner one whether the send
    // gave a result.
    std::optional<std::optional<DiagnosticSendResult>> firstResult;
    // The lambda captures nothing and gets its values as parameters. Parameters are kept in the
    // coroutine's frame, whereas captures would vanish with the temporary lambda at the end of
    // this statement.
    auto watcher = [](QCoro::Task<std::optional<DiagnosticSendResult>> t, auto *out) -> QCoro::Task<> {
        *out = co_await std::move(t);
    }(std::move(first), &firstResult);
    ASSERT_TRUE(waitUntil([&] { return screen.barKey() == QStringLiteral("diagnostics_sending"); }));
    EXPECT_TRUE(diagnosticsSendInFlight());
    // The refused call returns at once without a result. If it started a send of its own, it would
    // wait for the closed gate and this line would not finish.
    EXPECT_EQ(awaitTask(sendDiagnosticsAndReport(overlay, slow, screen.clipboard.copier())), std::nullopt);
    gate->settle(true);
    ASSERT_TRUE(waitUntil([&] { return firstResult.has_value(); }));
    EXPECT_EQ(screen.barKey(), QStringLiteral("diagnostics_ref_snackbar"));
    EXPECT_EQ(screen.barText(), QStringLiteral("Diagnostics sent. Your reference code is R-9."));
    // The mark is cleared at the end, or no later send could start.
    EXPECT_FALSE(diagnosticsSendInFlight());
}

TEST(CrashReportOffer, OffersOncePerHostEpochAndWordsEachOutcome)
{
    // A case gives the number of waiting reports, the upload answers and the buttons to press, and
    // then states the final banner and what was discarded.
    struct Case
    {
        const char *name;
        int reports;
        std::vector<json::object> replies; // upload answers, in order
        std::vector<const char *> taps;    // buttons pressed, by their text
        QString bannerKey;                 // the banner at the end ("" = none)
        QString bannerText;
        std::vector<QStringList> discarded;
    };
    // The two failures differ in what the user can do. An unreachable service can be tried again,
    // so the banner offers Later; a missing bundle cannot be sent any more, so it offers Dismiss.
    const json::object failed{{"status", "unreachable"}};
    const json::object missing{{"status", "error"}, {"code", "bundle_missing"}};
    // The reports are named r0, r1 and so on. A failed send of the first of three leaves two more
    // waiting. After a success only r0 is discarded and the banner speaks of one report. Dismiss
    // on the first offer discards all reports, but after a missing bundle only the one that
    // failed.
    const Case cases[] = {
        {"one report",
         1,
         {},
         {},
         "crash_report_offer_banner",
         "A crash report from your last session is ready to send.",
         {}},
        {"three reports",
         3,
         {},
         {},
         "crash_report_offer_banner",
         "3 crash reports from earlier sessions are ready to send.",
         {}},
        {"a failed send of the first of three",
         3,
         {failed},
         {"Send"},
         "crash_report_offer_failed_banner",
         "⚠ Couldn't send a crash report. 2 more are waiting. Couldn't send diagnostics. Check your internet "
         "connection, "
         "or save them and attach the file to your report.",
         {}},
        {"of two: one more is",
         2,
         {missing},
         {"Send"},
         "crash_report_offer_failed_banner",
         "⚠ Couldn't send a crash report. 1 more is waiting. The report is no longer on this computer.",
         {}},
        {"a sent first of two is discarded and the rest offered",
         2,
         {json::object{{"status", "ok"}, {"ref", "R"}}},
         {"Send"},
         "crash_report_offer_banner",
         "A crash report from your last session is ready to send.",
         {{"/c/r0.crash"}}},
        {"dismiss discards all", 2, {}, {"Dismiss"}, "", "", {{"/c/r0.crash", "/c/r1.crash"}}},
        {"later discards nothing", 2, {failed}, {"Send", "Later"}, "", "", {}},
        {"a terminal failure offers dismiss",
         2,
         {missing},
         {"Send", "Dismiss"},
         "crash_report_offer_banner",
         "A crash report from your last session is ready to send.",
         {{"/c/r0.crash"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The epoch already asked is remembered for the whole process. Without the reset the
        // second case would find its host already asked and show nothing.
        CrashReportOffer::askedEpoch().reset();
        Screen screen;
        std::deque<json::object> replies(c.replies.begin(), c.replies.end());
        std::vector<QStringList> discarded;
        int lists = 0;
        CrashReportOfferContext context;
        context.mixStore = &screen.stores.mixStore();
        context.hostScope = &screen.stores.hostScope();
        context.overlay = screen.overlay.get();
        context.copy = screen.clipboard.copier();
        // Counts the calls, which later shows whether the host was asked again.
        context.listCrashReports = [&]() -> QCoro::Task<std::vector<CrashReport>> {
            ++lists;
            std::vector<CrashReport> out;
            for (int i = 0; i < c.reports; ++i)
                out.push_back({QStringLiteral("/c/r%1.crash").arg(i)});
            co_return out;
        };
        // Each call is stored as its own list, so one call with two paths differs from two calls
        // with one.
        context.discardCrashReports = [&](QStringList paths) {
            discarded.push_back(paths);
            return answer({});
        };
        // Only looks at the first answer. The loop below removes it after the send has ended, so
        // one send sees the same answer however often it asks.
        context.tools.upload = [&](QString) { return answer(replies.empty() ? json::object{} : replies.front()); };
        auto *offer = new CrashReportOffer(context, screen.page);
        WidgetHarness::flush();
        // The reports are listed asynchronously, so the banner appears some time after
        // construction.
        ASSERT_TRUE(waitUntil([&] { return offer->isVisible(); }));
        for (const char *tap : c.taps) {
            QPushButton *button = nullptr;
            // Buttons of another state may exist but be hidden, so only a visible one with the
            // right text counts.
            for (auto *b : offer->findChildren<QPushButton *>())
                if (b->isVisible() && b->text() == QString::fromUtf8(tap))
                    button = b;
            ASSERT_NE(button, nullptr) << tap;
            screen.ui.click(button);
            if (QString::fromUtf8(tap) == u"Send") {
                // The next button depends on the outcome, so the send has to be finished before
                // the loop goes on.
                ASSERT_TRUE(waitUntil([&] { return !diagnosticsSendInFlight(); }));
                WidgetHarness::flush();
                if (!replies.empty())
                    replies.pop_front();
            }
        }
        WidgetHarness::flush();
        // The object name changes with the banner's state; a hidden offer counts as no banner.
        EXPECT_EQ(offer->isVisible() ? offer->objectName() : QString(), c.bannerKey);
        if (!c.bannerKey.isEmpty()) {
            EXPECT_EQ(offer->findChild<QLabel *>()->text(), c.bannerText);
        }
        EXPECT_EQ(discarded, c.discarded);

        // Rebuilt for the same host, it does not ask again.
        delete offer;
        auto *again = new CrashReportOffer(context, screen.page);
        WidgetHarness::flush();
        // The count stays at one because the memory of the asked host is kept outside the widget
        // and survives its deletion.
        EXPECT_EQ(lists, 1);
        delete again;
    }
}

// The two reasons are tried separately: a connected guest, then a full user whose link is still
// reconnecting.
TEST(CrashReportOffer, AGuestOrAnUnconnectedHostNeverAsks)
{
    for (const bool guest : {true, false}) {
        SCOPED_TRACE(guest ? "guest" : "not connected");
        CrashReportOffer::askedEpoch().reset();
        Screen screen;
        if (guest)
            screen.stores.setGuest(true);
        else
            screen.stores.mixStore().setWsStatus(LinkStatus::Reconnecting);
        int lists = 0;
        CrashReportOfferContext context;
        context.mixStore = &screen.stores.mixStore();
        context.hostScope = &screen.stores.hostScope();
        context.listCrashReports = [&]() -> QCoro::Task<std::vector<CrashReport>> {
            ++lists;
            std::vector<CrashReport> reports;
            reports.push_back({QStringLiteral("/c/x")});
            co_return reports;
        };
        auto *offer = new CrashReportOffer(context, screen.page);
        WidgetHarness::flush();
        // A new address is a moment at which the offer might ask again, and it must still hold
        // back.
        screen.stores.mixStore().setWsServerAddress(QStringLiteral("other:1"));
        WidgetHarness::flush();
        // Not even the list is fetched, so the host gets no request for something that would not
        // be shown.
        EXPECT_EQ(lists, 0);
        EXPECT_FALSE(offer->isVisible());
    }
}

TEST(UpdateNudge, BannerAndOneDialogPerRelease)
{
    struct Case
    {
        const char *name;
        json::object reply;
        bool remote;
        QString line;
        bool getButton;
        bool dialog;
    };
    json::object noUrl{{"status", "success"}, {"verdict", "behind"}, {"current", "2.3.1"}, {"latest", "2.4.0"}};
    // The release number carries a blank, a "v" and a build part here, yet the line reads the same
    // as for the plain "2.4.0".
    json::object full = noUrl;
    full["latest"] = " v2.4.0+3";
    full["release_url"] = "https://example/release";
    full["whats_new"] = "Faster scans";
    // The download button needs an address. The dialog does not, but it is left out when the
    // engine runs on another machine.
    const Case cases[] = {
        {"behind with an address", full, false, "Update available: v2.3.1 to v2.4.0", true, true},
        {"without an address", noUrl, false, "Update available: v2.3.1 to v2.4.0", false, true},
        {"engine on another machine", full, true, "Your computer has an update: v2.3.1 to v2.4.0", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        UpdateNudgeStore store;
        // Loaded before the reply comes in, because the store reports no dialog as due until it
        // knows what was shown before.
        store.loadDialogMemory(screen.stores.preferences());
        // Copies the flag into the function, so the widgets do not hold a reference into the case
        // table.
        const auto remote = [r = c.remote] { return r; };
        screen.add(new VersionNudgeBanner(store, remote, screen.overlay.get()));
        // Created before the reply, so it sees the change the reply causes.
        auto *prompt = new UpdateDialogPrompt(&store, remote, screen.overlay.get(), screen.page);
        store.ingestReply(c.reply);
        WidgetHarness::flush();
        EXPECT_EQ(screen.ui.findAs<QLabel>(QStringLiteral("version_nudge_text"))->text(), c.line);
        EXPECT_EQ(screen.ui.shows(QStringLiteral("version_nudge_get")), c.getButton);
        EXPECT_TRUE(screen.ui.shows(QStringLiteral("version_nudge_dismiss")));
        ASSERT_EQ(prompt->dialog() != nullptr, c.dialog);
        if (c.dialog) {
            // The release is noted when the dialog opens, not when it is closed, so leaving the
            // application with it open still counts as shown.
            EXPECT_EQ(screen.stores.preferences().getString(kUpdateDialogShownKey), QStringLiteral("2.4.0"));
            EXPECT_EQ(prompt->dialog()->findChild<QPushButton *>(QStringLiteral("update_dialog_get")) != nullptr,
                      c.getButton);
            prompt->dialog()->findChild<QPushButton *>(QStringLiteral("update_dialog_later"))->click();
            WidgetHarness::flush();
            // The same reply once more finds the release already remembered, and no second dialog
            // opens.
            store.ingestReply(c.reply);
            WidgetHarness::flush();
            EXPECT_EQ(prompt->dialog(), nullptr) << "once per release";
        }
        // Closing the dialog has not dismissed the banner, which has its own button.
        screen.ui.click(screen.ui.find(QStringLiteral("version_nudge_dismiss")));
        EXPECT_FALSE(screen.ui.shows(QStringLiteral("version_nudge_banner")));
    }
}

TEST(UpdateNudge, ANoticeAloneShowsItsRowAndAFailedOpenCopiesTheLink)
{
    Screen screen;
    // The launcher is not passed to the widgets; creating it is enough to catch the attempts to
    // open a link. Here it reports each one as failed.
    FakeUrlLauncher launcher;
    launcher.answer = false;
    UpdateNudgeStore store;
    screen.add(new VersionNudgeBanner(
        store, [] { return false; }, screen.overlay.get()));
    // Without a verdict of behind there is no version line, but the notice still gets its row.
    store.ingestReply(
        json::object{{"status", "success"}, {"verdict", "unknown"}, {"current", "2.3.1"}, {"notice", "Hi"}});
    WidgetHarness::flush();
    EXPECT_TRUE(screen.ui.shows(QStringLiteral("version_nudge_notice_icon")));
    EXPECT_FALSE(screen.ui.shows(QStringLiteral("version_nudge_text")));
    screen.ui.click(screen.ui.find(QStringLiteral("version_nudge_notice_dismiss")));
    // The notice was the only row, so dismissing it hides the whole banner.
    EXPECT_FALSE(screen.ui.shows(QStringLiteral("version_nudge_banner")));

    openUpdateLink(screen.overlay.get(), QStringLiteral("https://example/r"), screen.clipboard.copier());
    WidgetHarness::flush();
    // The link is put on the clipboard as a substitute for the browser, and the bar says so.
    EXPECT_EQ(screen.clipboard.copied, QStringList{"https://example/r"});
    EXPECT_EQ(screen.barText(),
              QStringLiteral("Couldn't open your browser. The download link https://example/r is copied."));
}

TEST(SupportAndLicences, AFailedOpenShowsItsAddressAndTheLicencesOpenOnce)
{
    Screen screen;
    FakeUrlLauncher launcher;
    screen.add(new SupportSettingsSection);
    launcher.answer = false;
    screen.ui.click(screen.ui.find(QStringLiteral("settings-support")));
    // The address becomes visible only after a failed attempt, so the user can type it in
    // elsewhere.
    EXPECT_TRUE(screen.ui.shows(QStringLiteral("settings-support-address")));
    EXPECT_TRUE(screen.ui.findAs<QLabel>(QStringLiteral("settings-support-address"))
                    ->text()
                    .endsWith(QStringLiteral("/support")));
    launcher.answer = true;
    screen.ui.click(screen.ui.find(QStringLiteral("settings-getting-started")));
    // A link that opens removes the address left by an earlier failure and shows none of its own.
    EXPECT_FALSE(screen.ui.shows(QStringLiteral("settings-support-address")));
    EXPECT_FALSE(screen.ui.shows(QStringLiteral("settings-getting-started-address")));

    std::vector<QWidget *> opened;
    auto *tile = new OssLicensesTile(QStringLiteral("settings-open-source-licences"));
    // The tile hands each finished page to this function, so the test owns the pages and deletes
    // them at the end.
    tile->setOpenPage([&](QWidget *page) { opened.push_back(page); });
    screen.add(tile);
    screen.ui.click(screen.ui.find(QStringLiteral("settings-open-source-licences")));
    // The second click prepares the licences again. A doubled registration would then appear as an
    // entry with index 1 on the second page.
    screen.ui.click(screen.ui.find(QStringLiteral("settings-open-source-licences")));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_FALSE(screen.ui.shows(QStringLiteral("settings-open-source-licences-failed")));
    auto *packages = opened[0]->findChild<QLabel *>(QStringLiteral("oss-license-packages-0"));
    ASSERT_NE(packages, nullptr);
    EXPECT_TRUE(packages->text().contains(QStringLiteral("QCoro")));
    EXPECT_EQ(opened[1]->findChild<QLabel *>(QStringLiteral("oss-license-packages-1")), nullptr)
        << "the notices are registered once";
    for (QWidget *page : opened)
        delete page;
}

// Goes two pages deep and back with clicks alone, checking the number of pages after each step.
TEST(SupportAndLicences, TheBackControlLeavesTheCreditsAndTheLicencePage)
{
    WidgetHarness ui;
    auto *navigator = new Navigator;
    auto *home = new QWidget;
    auto *about = new OssLicensesSection(nullptr, home);
    new QVBoxLayout(home);
    home->layout()->addWidget(about);
    navigator->push(home);
    ui.show(navigator, QSize(900, 700));
    ui.click(ui.find(QStringLiteral("settings-about-toggle")));
    ui.click(ui.find(QStringLiteral("settings-credits")));
    ASSERT_EQ(navigator->count(), 2);
    QWidget *credits = navigator->topPage();

    // Only a click: no side button of the mouse, no key.
    ui.click(ui.find(QStringLiteral("credits-open-source-licences")));
    ASSERT_EQ(navigator->count(), 3);
    ui.click(ui.find(QStringLiteral("oss-license-back")));
    ASSERT_EQ(navigator->count(), 2);
    // The same page object is on top again, so going back uncovers the credits and does not build
    // them anew.
    EXPECT_EQ(navigator->topPage(), credits);
    ui.click(ui.find(QStringLiteral("credits-back")));
    EXPECT_EQ(navigator->count(), 1);
    EXPECT_EQ(navigator->topPage(), home);
}

TEST(SupportAndLicences, LinkLabelsShowTheirAmpersandAndTakeNoShortcut)
{
    Screen screen;
    screen.add(new OssLicensesSection(nullptr));
    // The section has to be unfolded before the credits button can be used.
    screen.ui.click(screen.ui.find(QStringLiteral("settings-about-toggle")));
    auto *credits = screen.ui.findAs<QPushButton>(QStringLiteral("settings-credits"));
    ASSERT_NE(credits, nullptr);
    // A single "&" is a shortcut marker: drawn as an underline under the next letter, not as "&".
    EXPECT_TRUE(QKeySequence::mnemonic(credits->text()).isEmpty()) << credits->text().toStdString();
    // The text is expected as "Credits && licenses"; folding the doubled sign gives what the user
    // reads.
    EXPECT_EQ(QString(credits->text()).replace(QStringLiteral("&&"), QStringLiteral("&")),
              QStringLiteral("Credits & licenses"));
}

TEST(CrashReportOffer, TheShellsOfferIsMadeAnewForEachHostAndCoversNothingWhileHidden)
{
    CrashReportOffer::askedEpoch().reset();
    Screen screen;
    int lists = 0;
    CrashReportOfferContext context;
    context.mixStore = &screen.stores.mixStore();
    context.hostScope = &screen.stores.hostScope();
    context.overlay = screen.overlay.get();
    context.listCrashReports = [&]() -> QCoro::Task<std::vector<CrashReport>> {
        ++lists;
        std::vector<CrashReport> reports;
        reports.push_back({QStringLiteral("/c/x.crash")});
        co_return reports;
    };
    // The slot is the place the shell reserves for the offer; the offer itself is a child that is
    // replaced when the host changes.
    QWidget *slot = shellCrashReportOffer(screen.stores.hostScope(), context, screen.page);
    slot->show();
    // Looks the offer up anew on every call, since a pointer kept from before would refer to the
    // previous host's offer.
    const auto shown = [&] {
        auto *offer = slot->findChild<CrashReportOffer *>();
        return offer && offer->isVisible() ? offer : nullptr;
    };
    // Being visible is not enough: the geometry checks below need the heights that the layout sets
    // later.
    ASSERT_TRUE(waitUntil([&] { return shown() && shown()->height() > 0 && slot->height() > 0; }));
    EXPECT_EQ(slot->geometry(), QRect(0, 0, screen.page->width(), slot->height()));
    EXPECT_TRUE(slot->rect().contains(shown()->geometry())) << "the banner is not cut off";
    // The text wraps, so the right height depends on the width. A fixed height would cut off a
    // long message on a narrow page.
    EXPECT_EQ(shown()->height(), shown()->heightForWidth(slot->width()));
    // Becomes null by itself when the old offer is deleted, so the test can watch it go.
    QPointer<CrashReportOffer> first = shown();

    // Another host: the banner goes with its offer, and the new one asks the new host, also when the
    // store changes before the old offer is gone.
    screen.stores.hostScope().clear(QStringLiteral("host switch"));
    // Either outcome will do: the old offer is deleted, or it is hidden and already detached from
    // the slot while its deletion is pending.
    ASSERT_TRUE(waitUntil([&] { return !first || (!first->isVisible() && first->parent() != slot); }));
    // An offer asks only for a connected user who is not a guest, so both conditions are set again
    // for the new host.
    screen.stores.setGuest(false);
    screen.stores.mixStore().setWsStatus(LinkStatus::Connected);
    // The second listing shows that the memory of the asked host belongs to one epoch and does not
    // silence the next.
    ASSERT_TRUE(waitUntil([&] { return lists == 2 && shown() != nullptr; }));

    screen.ui.click(shown()->findChild<QPushButton *>(QStringLiteral("crash_report_offer_banner-dismiss")));
    // An empty slot that kept its height would lie over the top of the page and take its clicks.
    ASSERT_TRUE(waitUntil([&] { return slot->height() == 0; })) << "the hidden banner leaves the page free";
}
