// The setlist row, its sheets and the host-your-own offer over the real link on a fake connection.

#include "mix_widget_fixture.h"
#include "state/host_your_own_cta_store.h"
#include "widgets/host_your_own/host_your_own_cta.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/setlist/setlist_export.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace {

/// A save dialog that answers what the test scripted and remembers what it was asked.
class ScriptedSaveDialog final : public DiagnosticsSaveDialog
{
public:
    // Completes without suspending. The suggested name is recorded before the answer is looked at,
    // so a cancelled request is remembered too.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName) override
    {
        asked << suggestedName;
        const std::optional<QString> path = answer;
        co_return path;
    }
    // No value means the user cancelled, which is how each test starts until it sets a path.
    std::optional<QString> answer;
    QStringList asked;
};

// Accents, a long dash, a macron and Japanese characters, so that a wrong encoding on the way
// through JSON, the copy callback or the saved file changes the text and fails the comparison.
const QString kMarkdown = QStringLiteral("# Setlist\n\n1. Café Müller — Ōtaki 東京\n");

class SetlistExportTest : public MixWidgetTest
{
protected:
    // The members below are initialised before this body runs, so the link is already connected
    // and `dialog` exists when the context takes them.
    SetlistExportTest()
    {
        context.mixStore = &t.mixStore();
        // Goes through the link, so the request arrives at the fake transport as a frame and the
        // test decides when, or whether, it is answered.
        context.exportSetlist = [this] { return link.requestExportSetlist(); };
        context.preferences = &t.preferences();
        context.saveDialog = dialog;
        // Collects the texts in a list, so the tests leave the system clipboard alone.
        context.copy = [this](QString text) -> QCoro::Task<> {
            copied << text;
            co_return;
        };
        context.tellMeMore = [this](QWidget *) { ++tellMeMore; };
    }

    ExportSetlistRow *showRow()
    {
        auto *row = new ExportSetlistRow(context);
        showInWindow(row, QSize(900, 700));
        return row;
    }

    /// Exports and answers the request with `fields`.
    void exportWith(std::string_view fields)
    {
        ui.click(ui.find(QStringLiteral("export_setlist_button")));
        reply(transport, "export_setlist", object(fields));
    }

    // Two empty track objects are enough for "2 songs", as only their number is shown. An empty
    // mdPath leaves out "paths" altogether; otherwise "txt" is null because only the md file was
    // requested.
    [[nodiscard]] std::string successReply(const QString &mdPath) const
    {
        json::object reply{{"status", "success"},
                           {"markdown", kMarkdown.toStdString()},
                           {"plaintext", "1. Cafe"},
                           {"summary", json::object{{"tracks", json::array{json::object{}, json::object{}}}}}};
        if (!mdPath.isEmpty())
            reply["paths"] = json::object{{"md", mdPath.toStdString()}, {"txt", nullptr}};
        return encodeJson(reply);
    }

    [[nodiscard]] bool cardShows() const { return ui.shows(QStringLiteral("host_your_own_cta")); }

    // Works for the result sheet and the error sheet alike, since both have a "setlist_done"
    // button. Call it before the next export, so that lookups by name find the new sheet.
    void closeSheet()
    {
        ui.click(ui.find(QStringLiteral("setlist_done")));
        WidgetHarness::flush();
    }

    FakeLinkTransport *transport = connectLink();
    // Shared with the context, so a test can change `answer` after the row has been built.
    std::shared_ptr<ScriptedSaveDialog> dialog = std::make_shared<ScriptedSaveDialog>();
    SetlistExportContext context;
    QStringList copied;
    int tellMeMore = 0;
};

TEST_F(SetlistExportTest, ExportsOnceAtATimeAndOpensTheSheet)
{
    ExportSetlistRow *row = showRow();
    auto *button = ui.findAs<QPushButton>(QStringLiteral("export_setlist_button"));
    ui.click(button);
    ui.click(button); // disabled while exporting
    const auto sent = transport->sentFrames("export_setlist");
    ASSERT_EQ(sent.size(), 1u);
    // A copy, so the envelope fields can be removed. Comparing the whole object then also catches
    // any extra field in the request.
    json::object frame = sent[0];
    frame.erase("request_id");
    frame.erase("client_seq"); // the link's own envelope
    EXPECT_EQ(frame, object(R"({"action":"export_setlist","formats":["md"],"write_to_disk":true})"));
    EXPECT_TRUE(row->exporting());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Exporting…"));
    EXPECT_FALSE(button->icon().isNull()) << "the hourglass beside it";

    reply(transport, "export_setlist", object(successReply(QStringLiteral("/host/Setlists/a.md"))));
    EXPECT_TRUE(button->isEnabled());
    ASSERT_TRUE(ui.shows(QStringLiteral("setlist_export_sheet")));
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("setlist_subtitle"))->text(),
              QStringLiteral("2 songs saved to /host/Setlists/a.md."));
    EXPECT_TRUE(cardShows());
    closeSheet();
    EXPECT_FALSE(ui.shows(QStringLiteral("setlist_export_sheet")));

    // Without paths: the count alone and no offer.
    exportWith(R"({"status":"success","summary":{"tracks":[{}]}})");
    EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("setlist_subtitle"))->text(), QStringLiteral("1 song"));
    EXPECT_FALSE(cardShows());
}

// Three outcomes: an answer with an error status and an answer without a status both open the
// error sheet, while no answer at all gives the failure bar.
TEST_F(SetlistExportTest, RefusalsOpenTheErrorSheetAndFailuresTheRedBar)
{
    showRow();
    exportWith(R"({"status":"error"})");
    ASSERT_TRUE(ui.shows(QStringLiteral("setlist_export_error_sheet")));
    // Without a message the details are the status line alone; below, a missing status is written
    // as "(none)" and the message follows on a second line.
    EXPECT_EQ(ui.findAs<FailureDetails>(QStringLiteral("setlist_error_details"))->details(), QStringLiteral("status: error"));
    EXPECT_FALSE(ui.findAs<FailureDetails>(QStringLiteral("setlist_error_details"))->expanded());
    closeSheet();
    exportWith(R"({"message":"no mix yet"})");
    EXPECT_EQ(ui.findAs<FailureDetails>(QStringLiteral("setlist_error_details"))->details(),
              QStringLiteral("status: (none)\nno mix yet"));
    closeSheet();

    // No answer within the request's 10 s: the failure bar, 6 s, with the failure as details.
    ui.click(ui.find(QStringLiteral("export_setlist_button")));
    for (int second = 0; second < 10; ++second)
        advanceAlive(std::chrono::seconds(1)); // the engine keeps talking, only this answer never comes
    EXPECT_EQ(barText(), QStringLiteral("Couldn't export the setlist. Try again."));
    EXPECT_EQ(barKey(), QStringLiteral("setlist_export_failed"));
    EXPECT_TRUE(ui.shows(QStringLiteral("failure_snackbar_details")));
    EXPECT_TRUE(ui.findAs<QPushButton>(QStringLiteral("export_setlist_button"))->isEnabled());
    // One millisecond short of 6 s the bar must still be there; the next step makes it exactly
    // 6000 ms.
    advanceAlive(ms(5999));
    EXPECT_FALSE(barText().isEmpty());
    advance(ms(1));
    EXPECT_TRUE(barText().isEmpty());
}

TEST_F(SetlistExportTest, CopyAndShare)
{
    QTemporaryDir folder;
    showRow();
    exportWith(successReply(QStringLiteral("/host/a.md")));
    ui.click(ui.find(QStringLiteral("setlist_copy_markdown")));
    ui.click(ui.find(QStringLiteral("setlist_copy_plaintext")));
    EXPECT_EQ(copied, QStringList({kMarkdown, QStringLiteral("1. Cafe")}));
    EXPECT_EQ(barText(), QStringLiteral("Copied to the clipboard."));
    EXPECT_EQ(barKey(), QStringLiteral("setlist_copied"));
    // The copied bar has to be gone first, or the check after the cancelled save dialog would find
    // its text.
    advance(ms(3000));
    EXPECT_TRUE(barText().isEmpty());

    // Cancelled: nothing written, nothing said.
    ui.click(ui.find(QStringLiteral("setlist_share")));
    EXPECT_EQ(dialog->asked, QStringList{QStringLiteral("Setlist.md")});
    EXPECT_TRUE(barText().isEmpty());

    const QString path = folder.filePath(QStringLiteral("Setlist.md"));
    dialog->answer = path;
    ui.click(ui.find(QStringLiteral("setlist_share")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares raw bytes, so a changed line ending or encoding would be noticed.
    EXPECT_EQ(file.readAll(), kMarkdown.toUtf8());
    EXPECT_TRUE(barText().isEmpty());

    // A folder that cannot exist: the share failure bar with the file error as details.
    QFile blocker(folder.filePath(QStringLiteral("blocker")));
    // An ordinary file takes the name that the next path uses as a folder, so opening
    // "blocker/Setlist.md" fails whatever the user's permissions are.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    dialog->answer = folder.filePath(QStringLiteral("blocker/Setlist.md"));
    ui.click(ui.find(QStringLiteral("setlist_share")));
    EXPECT_EQ(barText(), QStringLiteral("Couldn't share the setlist. Try again."));
    EXPECT_TRUE(ui.shows(QStringLiteral("failure_snackbar_details")));
}

// The dismissal is stored in the preferences under the file's path. Asking for more information
// doesn't count as dismissing.
TEST_F(SetlistExportTest, ADismissedOfferStaysGoneForItsFile)
{
    showRow();
    exportWith(successReply(QStringLiteral("/host/a.md")));
    ASSERT_TRUE(cardShows());
    ui.click(ui.find(QStringLiteral("host_your_own_cta_tell_me_more")));
    EXPECT_EQ(tellMeMore, 1);
    EXPECT_TRUE(cardShows());
    ui.click(ui.find(QStringLiteral("host_your_own_cta_dismiss")));
    EXPECT_FALSE(cardShows());
    EXPECT_TRUE(HostYourOwnCtaStore::isDismissed(t.preferences(), QStringLiteral("/host/a.md")));
    closeSheet();

    // A new export with a new sheet but the same path, so the card can only be missing because of
    // the stored dismissal. Another path, /host/b.md, brings it back.
    exportWith(successReply(QStringLiteral("/host/a.md")));
    EXPECT_FALSE(cardShows());
    closeSheet();
    exportWith(successReply(QStringLiteral("/host/b.md")));
    EXPECT_TRUE(cardShows());
}

TEST_F(SetlistExportTest, ATapOutsideClosesTheSheetAndTheExplanationClosesWithItsButton)
{
    showRow();
    exportWith(successReply(QStringLiteral("/host/a.md")));
    auto *sheet = ui.findAs<BottomSheet>(QStringLiteral("setlist_export_sheet_scrim"));
    ASSERT_TRUE(sheet);
    // Tells whether the sheet still exists. After the tap on the scrim the raw `sheet` pointer
    // dangles and must not be used.
    QPointer<BottomSheet> guard(sheet);
    ui.click(ui.find(QStringLiteral("setlist_subtitle"))); // inside: stays
    EXPECT_FALSE(sheet->answered());
    ui.clickAt(QPoint(10, 10)); // on the scrim above the sheet
    EXPECT_FALSE(guard);

    QPointer<QDialog> explanation = showHostYourOwnTellMeMoreDialog(ui.window());
    WidgetHarness::flush();
    ASSERT_TRUE(explanation && explanation->isVisible());
    EXPECT_EQ(explanation->windowTitle(), QStringLiteral("Hosting your own mix"));
    // Gathers the text of every label, so the check holds whichever label carries the explanation,
    // and the same list is printed when it fails.
    const QStringList texts = [&] {
        QStringList all;
        for (const QLabel *label : explanation->findChildren<QLabel *>())
            all << label->text();
        return all;
    }();
    EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral(
        "You can host your own mix.\n\nYou need a laptop or desktop with your music on it. Friends scan a QR code to "
        "join over Wi-Fi.\n\nInstalling takes about 15 minutes.")))
        << texts.join(u'|').toStdString();
    ui.click(ui.find(QStringLiteral("host_your_own_dialog_close"), explanation));
    // The QPointer is null only once the dialog has been destroyed, so hiding it would not be
    // enough.
    EXPECT_FALSE(explanation);
}

// The role changes while the row is on screen, so the existing row has to react by itself; it is
// not built again.
TEST_F(SetlistExportTest, OnlyTheHostSeesTheRow)
{
    ExportSetlistRow *row = showRow();
    EXPECT_TRUE(row->isVisible());
    t.setGuest(true);
    WidgetHarness::flush();
    EXPECT_FALSE(row->isVisible());
}

} // namespace
