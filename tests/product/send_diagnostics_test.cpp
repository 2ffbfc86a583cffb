// Settings → "Send diagnostics" in the assembled program, on a computer where the engine has not yet
// logged anything notable (a new user's first session): the app's own logs still go out.
#include "product_rig.h"

#include "client/diagnostics/zip_reading.h"
#include "standin_diagnostics_answers.h"
#include "support/widgets/widget_harness.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

/// The visible control of the window with the object name, after it came up.
template<class T>
T *shownChild(QWidget &window, const char *key)
{
    T *found = nullptr;
    waitUntil(
        [&] {
            found = window.findChild<T *>(QString::fromLatin1(key));
            return found && found->isVisible();
        },
        ProductRig::kLimitMs);
    return found;
}

/// Scrolls `control` into its panel's view, as a user does, and clicks it through the window.
void clickShown(QWidget *control)
{
    for (QWidget *up = control->parentWidget(); up; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up))
            scroll->ensureWidgetVisible(control);
    }
    WidgetHarness::flush();
    WidgetHarness().click(control);
}

} // namespace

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
    rig.launch();
    ASSERT_TRUE(rig.waitForShell());

    QWidget &window = *rig.window;
    QWidget *gear = shownChild<QWidget>(window, "shell-settings-gear");
    ASSERT_TRUE(gear);
    clickShown(gear);
    auto *send = shownChild<QAbstractButton>(window, "send_diagnostics_button");
    ASSERT_TRUE(send) << "Settings shows no Send diagnostics";
    clickShown(send);

    // Either the engine gets the bundle or the user is told why not.
    const auto failure = [&] { return window.findChild<QWidget *>(QStringLiteral("send_diagnostics_failed_snackbar")); };
    ASSERT_TRUE(waitUntil([&] { return !desk->uploads.empty() || (failure() && failure()->isVisible()); },
                          ProductRig::kLimitMs));
    ASSERT_FALSE(desk->uploads.empty()) << "nothing reached the engine; the user read: " << [&] {
        QString text;
        for (const QLabel *label : failure()->findChildren<QLabel *>())
            text += label->text() + u' ';
        return text.toStdString();
    }();
    auto *reference = shownChild<QLabel>(window, "last_diagnostic_ref");
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->text(), QStringLiteral("Last reference code: DIAG-1"));

    const std::vector<ReadMember> members = readStoredZip(desk->uploads.front().bytes);
    ASSERT_FALSE(members.empty());
    const QString manifest = QString::fromUtf8(members.front().data);
    EXPECT_TRUE(manifest.contains(QStringLiteral("the engine has not logged anything on this device yet")))
        << manifest.toStdString();
    bool appLog = false;
    for (const ReadMember &member : members)
        appLog = appLog || (member.name.startsWith(QStringLiteral("app_log/")) && !member.data.isEmpty());
    EXPECT_TRUE(appLog) << "the bundle carries no app log: " << manifest.toStdString();
}
