// Settings → "Send diagnostics" in the assembled program, on a computer where the engine has not yet
// logged anything notable (a new user's first session): the app's own logs still go out, and the
// panel stays where the user scrolled it.
#include "product_rig.h"

#include "client/diagnostics/zip_reading.h"
#include "standin_diagnostics_answers.h"

#include <QAbstractButton>
#include <QDir>
#include <QGlyphRun>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <unistd.h>

class ProductSendDiagnostics : public ProductTest
{
protected:
    // The bundle folder the client writes and the engine reads: inside this test's home.
    ScopedVariable m_temporary{"TMPDIR", rig.home.filePath(QStringLiteral("tmp")).toUtf8()};
};

TEST_F(ProductSendDiagnostics, AFirstSessionWithNothingInTheEngineEventLogSendsTheAppsLogsAndShowsTheReference)
{
    QDir().mkpath(QDir::tempPath());
    const auto desk = standin::installDiagnosticsAnswers(
        rig.engine, QDir::tempPath() + QStringLiteral("/tavolune-%1").arg(::geteuid()),
        rig.home.filePath(QStringLiteral("crashes")));
    rig.asReturningGuest();
    rig.withNoCrashReports();
    ASSERT_TRUE(rig.launchIntoShell());

    ProductRig::clickAt(rig.shown(QStringLiteral("shell-settings-gear")));
    auto *send = rig.shown<QAbstractButton>(QStringLiteral("send_diagnostics_button"));
    ASSERT_TRUE(send) << "Settings shows no Send diagnostics";
    QScrollArea *panel = nullptr;
    for (QWidget *above = send->parentWidget(); above && !panel; above = above->parentWidget())
        panel = qobject_cast<QScrollArea *>(above);
    ASSERT_TRUE(panel);
    ProductRig::clickAt(send);
    const int scrolledTo = panel->verticalScrollBar()->value();
    ASSERT_GT(scrolledTo, 0) << "the button was in view without scrolling; the jump cannot show";

    // Either the engine gets the bundle or the user is told why not.
    const auto failure = [&] { return rig.showing(QStringLiteral("send_diagnostics_failed_snackbar")); };
    ASSERT_TRUE(waitUntil([&] { return !desk->uploads.empty() || failure(); }, ProductRig::kLimitMs));
    ASSERT_FALSE(desk->uploads.empty()) << "nothing reached the engine; the user read: " << [&] {
        QString text;
        for (const QLabel *label : failure()->findChildren<QLabel *>())
            text += label->text() + u' ';
        return text.toStdString();
    }();
    auto *reference = rig.shown<QLabel>(QStringLiteral("last_diagnostic_ref"));
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->text(), QStringLiteral("Last reference code: DIAG-1"));
    // Its copy button says what it does in characters this computer's fonts can draw (glyph 0 is
    // the missing-glyph box).
    auto *copy = rig.shown<QAbstractButton>(QStringLiteral("copy_diagnostic_ref"));
    ASSERT_TRUE(copy);
    QTextLayout layout(copy->text(), copy->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes())
            EXPECT_NE(glyph, 0u) << "\"" << copy->text().toStdString() << "\" draws a missing-glyph box";
    }
    EXPECT_EQ(panel->verticalScrollBar()->value(), scrolledTo) << "the panel jumped while the send ran";

    const std::vector<ReadMember> members = readStoredZip(desk->uploads.front().bytes);
    ASSERT_FALSE(members.empty());
    const QString manifest = QString::fromUtf8(members.front().data);
    EXPECT_TRUE(manifest.contains(QStringLiteral("the engine has not logged anything on this device yet")))
        << manifest.toStdString();
    bool appLog = false;
    for (const ReadMember &member : members) {
        if (!member.name.startsWith(QStringLiteral("app_log/")) || member.data.isEmpty())
            continue;
        appLog = true;
        // Each session file opens with its header, which names the release that wrote it.
        const QByteArray header = member.data.left(member.data.indexOf('\n'));
        const auto parsed = parseJson(std::string_view(header.constData(), static_cast<std::size_t>(header.size())));
        ASSERT_TRUE(parsed && parsed->is_object()) << member.name.toStdString();
        EXPECT_EQ(jsonString(parsed->as_object(), "app_version"), std::string_view(TAVOLUNE_APP_VERSION))
            << member.name.toStdString() << " names another release than the one running";
    }
    EXPECT_TRUE(appLog) << "the bundle carries no app log: " << manifest.toStdString();
}
