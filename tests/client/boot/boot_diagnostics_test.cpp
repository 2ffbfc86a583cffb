// The diagnostics the client shows by itself once it runs against the stand-in engine: the crash
// report offer and the update dialog in the shell's overlays, and the app menu's feedback dialog,
// each acting through the link the start-up made.

#include "engine_standin.h"
#include "standin_boot_options.h"
#include "standin_diagnostics_answers.h"

#include "client/account/account_fakes.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/method_channel.h"
#include "kit/preferences.h"
#include "main/boot.h"
#include "services/host/connectivity_watcher.h"
#include "state/account/account_store_keys.h"
#include "state/mix/mix_store.h"
#include "state/update_nudge_store.h"
#include "support/wait.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/diagnostics/crash_report_offer.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/root_gate/root_gate_widget.h"
#include "widgets/shell/app_shell.h"
#include "widgets/tavolune_app.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class BootDiagnosticsTest : public ::testing::Test
{
protected:
    // Swapped before any client exists, because the sink is global; the destructor puts the former
    // one back.
    BootDiagnosticsTest() { m_previousSink = FatalHandler::setSink({}); }
    void SetUp() override
    {
        ASSERT_TRUE(engine.start()) << engine.errorString().toStdString();
        // This mark is static and outlives a test, so without the reset an earlier test could keep
        // the offer from asking the engine.
        CrashReportOffer::askedEpoch().reset();
        // Someone who chose to go on without an account before: the shell opens at once.
        preferences.setString(account_keys::kGuid, QStringLiteral("5b0c7c1e-9f55-4d1e-8a3f-2f1d9a6b7c10"));
    }
    ~BootDiagnosticsTest() override
    {
        // The client is destroyed while the engine, preferences and folder it works with still
        // exist.
        view.reset();
        AppLog::resetForTesting();
        FatalHandler::setSink(std::move(m_previousSink));
    }

    void startClient()
    {
        view = std::make_unique<ClientView>(standinBootOptions(preferences, dir, engine.port()));
        view->resize(1280, 720);
        view->show();
    }

    [[nodiscard]] AppShell *shell() const
    {
        // Null while the app is not built or the gate shows another screen, so tests can poll this
        // until the shell opens.
        if (!view || !view->app())
            return nullptr;
        return qobject_cast<AppShell *>(view->app()->rootGate()->screen());
    }

    /// The offer's banner on screen, or null.
    [[nodiscard]] CrashReportOffer *shownOffer() const
    {
        // A banner that exists but is hidden counts as no offer.
        AppShell *s = shell();
        CrashReportOffer *offer = s ? s->findChild<CrashReportOffer *>() : nullptr;
        return offer && offer->isVisible() ? offer : nullptr;
    }

    [[nodiscard]] static QPushButton *button(QWidget *in, const QString &text)
    {
        // Matches the exact caption of a visible button and gives null when there is none.
        for (QPushButton *b : in->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }

    QTemporaryDir dir;
    Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    EngineStandin engine;
    // The initialiser uses the engine and the folder, so this must stay declared after both.
    std::shared_ptr<standin::DiagnosticsDesk> desk = standin::installDiagnosticsAnswers(
        engine, dir.filePath(QStringLiteral("bundles")), dir.filePath(QStringLiteral("crashes")));
    std::unique_ptr<ClientView> view;

private:
    FatalHandler::Sink m_previousSink;
};

} // namespace

TEST_F(BootDiagnosticsTest, TheShellOffersCrashReportsAndOpensTheUpdateDialogOnce)
{
    const QString first = desk->makeCrashReport(QStringLiteral("a.crash"), "first report\n");
    const QString second = desk->makeCrashReport(QStringLiteral("b.crash"));
    const QString third = desk->makeCrashReport(QStringLiteral("c.crash"));
    // Set before the client starts, because the dialog depends on the first update answer of the
    // launch. The latest version carries a leading "v" and a "+3" suffix to check how it is
    // shortened.
    engine.setKnob("update_check", json::object{{"status", "success"},
                                                {"verdict", "behind"},
                                                {"current", "2.3.1"},
                                                {"latest", "v2.4.0+3"},
                                                {"release_url", "https://example.test/release"},
                                                {"whats_new", "Faster scans"}});
    startClient();
    ASSERT_TRUE(waitUntil([&] { return shell() != nullptr; }, 30000)) << "the shell never opened";

    // The dialog of a release the first answer of this launch was behind on.
    QDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = view->window()->findChild<QDialog *>(QStringLiteral("update_dialog"));
        return dialog && dialog->isVisible();
    }));
    // The current "2.3.1" gains a "v" for display, while "v2.4.0+3" loses its suffix.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Update available: v2.3.1 to v2.4.0"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("update_dialog_whats_new"))->text(),
              QStringLiteral("Faster scans"));
    // The stored form drops the "v" as well: "v2.4.0+3" is kept as "2.4.0".
    EXPECT_EQ(preferences.getString(kUpdateDialogShownKey), QStringLiteral("2.4.0"));
    dialog->findChild<QPushButton *>(QStringLiteral("update_dialog_later"))->click();

    // The offer, along the top of the shell's content and as wide as it.
    ASSERT_TRUE(waitUntil([&] { return shownOffer() != nullptr; }));
    // Use this pointer only up to the Send click; the offer is looked up anew after that, as the
    // banner may have been replaced.
    CrashReportOffer *offer = shownOffer();
    EXPECT_EQ(offer->objectName(), QStringLiteral("crash_report_offer_banner"));
    EXPECT_EQ(offer->findChild<QLabel *>()->text(),
              QStringLiteral("3 crash reports from earlier sessions are ready to send."));
    const QWidget *slot = offer->parentWidget();
    // The slot, not the banner, is placed by the shell: it starts at the top left corner and spans
    // its parent's width.
    EXPECT_EQ(slot->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(slot->width(), slot->parentWidget()->width());
    EXPECT_GE(slot->height(), offer->height()) << "the banner is not cut off";
    EXPECT_EQ(engine.receivedFrames("list_crash_reports").size(), 1u);

    // Send: the engine uploads the first report as it is, discards it, and the offer comes back.
    button(offer, QStringLiteral("Send"))->click();
    // The report is discarded only after its upload, so once the file is gone the upload record
    // can be read without another wait.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(first); }));
    ASSERT_EQ(desk->uploads.size(), 1u);
    EXPECT_EQ(desk->uploads[0].path, first);
    // Only the first report was given known contents, so its bytes can be compared with what was
    // uploaded.
    EXPECT_EQ(desk->uploads[0].bytes, QByteArray("first report\n"));
    ASSERT_TRUE(waitUntil([&] { return shownOffer() != nullptr; }));
    EXPECT_EQ(shownOffer()->findChild<QLabel *>()->text(),
              QStringLiteral("2 crash reports from earlier sessions are ready to send."));
    OverlayLayer *layer = shell()->overlayLayer();
    // The reference to the sent report appears as a message in the shell's layer, apart from the
    // offer banner.
    ASSERT_TRUE(waitUntil([&] { return layer->currentBar(); }));
    EXPECT_EQ(layer->currentBar()->objectName(), QStringLiteral("diagnostics_ref_snackbar"));
    EXPECT_TRUE(layer->currentBar()->text().contains(QStringLiteral("DIAG-1")));

    // Dismiss: the engine discards the rest.
    button(shownOffer(), QStringLiteral("Dismiss"))->click();
    // One click covers both remaining reports, whereas Send handled a single one.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(second) && !QFile::exists(third); }));
    EXPECT_EQ(shownOffer(), nullptr);
    // The count went from 3 to 2 without a second list request, so the offer works from the list
    // it got first.
    EXPECT_EQ(engine.receivedFrames("list_crash_reports").size(), 1u) << "asked once for this host";
    // Counts dialogs by existence, so the one closed with Later must also have been deleted by
    // now.
    EXPECT_EQ(view->window()->findChildren<QDialog *>(QStringLiteral("update_dialog")).size(), 0)
        << "the dialog opened once";
}

TEST_F(BootDiagnosticsTest, TheAppMenuFeedbackDialogSendsTheNoteThroughTheEngine)
{
    startClient();
    ASSERT_TRUE(waitUntil([&] { return shell() != nullptr; }, 30000)) << "the shell never opened";
    // The shell can open before the connection is classed, and the feedback row depends on that
    // class, so the dialog is not asked for until it is known.
    ASSERT_TRUE(waitUntil([&] { return view->client().stores().mixStore->connection().connectionClass
                                       == ConnectionClass::Host; }));

    // As the desktop host's "Send Feedback…" asks.
    std::optional<MethodResult> opened;
    // The result is passed as a parameter and not captured: the closure is a temporary that dies
    // with this statement, while a reference parameter stays usable in the coroutine frame. The
    // variable itself must live until the call has finished, hence the wait that follows.
    fireAndForget([](std::optional<MethodResult> &out) -> QCoro::Task<> {
        out = co_await MethodChannel(kAppMenuChannel, ChannelEnd::Host).invokeMethod(QStringLiteral("sendFeedback"));
    }(opened));
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }));
    // The reply carries true, telling the desktop side that the request was handled.
    EXPECT_EQ(opened->value, QVariant(true));
    QDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = view->window()->findChild<QDialog *>(QStringLiteral("app-menu-feedback-dialog"));
        return dialog && dialog->isVisible();
    }));

    auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("feedback_text_field"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible()) << "the row shows for the host's own connection";
    // The spaces at both ends are there to be trimmed: the engine must receive "The scan was
    // quick." without them.
    field->setPlainText(QStringLiteral("  The scan was quick.  "));
    auto *send = dialog->findChild<QPushButton *>(QStringLiteral("send_feedback_button"));
    ASSERT_TRUE(send->isEnabled());
    send->click();
    ASSERT_TRUE(waitUntil([&] { return !desk->feedback.empty(); }));
    EXPECT_EQ(desk->feedback, std::vector<std::string>{"The scan was quick."});
    // Waited for separately, because the engine records the note before its answer gets back to
    // the client and empties the field.
    ASSERT_TRUE(waitUntil([&] { return field->toPlainText().isEmpty(); }));
    // Searched below the dialog, so a message shown in the shell behind it would not pass.
    const auto *bar = dialog->findChild<MessageBar *>(QStringLiteral("feedback_sent_snackbar"));
    ASSERT_NE(bar, nullptr) << "the message shows in the dialog";
    EXPECT_EQ(bar->text(), QStringLiteral("Feedback sent. Thank you."));

    // A refusal keeps the note and says why (once the thanks went, which the dialog's layer times).
    nearestOverlayLayer(field)->hideCurrent();
    engine.setKnob("feedback_status", json::value("unreachable"));
    field->setPlainText(QStringLiteral("Second note"));
    send->click();
    ASSERT_TRUE(waitUntil([&] {
        return dialog->findChild<MessageBar *>(QStringLiteral("feedback_failed_snackbar")) != nullptr;
    }));
    // The field was emptied after the accepted note; after a refusal the text must stay so that it
    // can be sent again.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Second note"));
    // Closes the dialog before the fixture takes the client down.
    dialog->reject();
}
