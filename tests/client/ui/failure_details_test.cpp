/*
 * Exercises failure details through a widget harness: when they are drawn, how the toggle and copy
 * buttons change their text, and how a snack bar opens them in a dialog. Widgets are found by
 * string keys, clicked, then read back. Copying goes through a FakeClipboard handed in with
 * setSystemCopy, and bar timeouts run on a VirtualClock, so the tests decide whether a copy
 * succeeds and when time passes.
 */
#include "widgets/failures/failure_details.h"

#include "kit/log/dev_console.h"
#include "support/virtual_clock.h"
#include "support/widgets/recording_fakes.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/overlay_layer.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

QString buttonText(WidgetHarness &ui, const QString &key)
{
    auto *button = ui.findAs<QAbstractButton>(key);
    // A missing button gives an empty string, so a comparison with its expected label fails
    // instead of crashing the test.
    return button ? button->text() : QString();
}

} // namespace

TEST(FailureDetails, BlankDetailsDrawNothing)
{
    // A null string and one made only of whitespace count alike as blank: the failure line still
    // shows, but neither the toggle nor the copy button does.
    for (const QString &blank : {QString(), QStringLiteral("  \n\t ")}) {
        WidgetHarness ui;
        auto *notice = new FailureNotice("It failed.", blank, "notice-line", Qt::red, 14);
        ui.show(notice, QSize(400, 200));
        EXPECT_TRUE(ui.shows("notice-line"));
        EXPECT_FALSE(ui.shows("failure_details_toggle"));
        EXPECT_FALSE(ui.shows("failure_details_copy"));
    }
}

TEST(FailureDetails, ToggleLabelsFollowTheOpenState)
{
    WidgetHarness ui;
    auto *details = new FailureDetails("code 500", false, "Show details", "Hide details");
    ui.show(details, QSize(400, 300));
    EXPECT_EQ(buttonText(ui, "failure_details_toggle"), "Show details");
    EXPECT_FALSE(ui.shows("failure_details_body"));
    ui.click(ui.find("failure_details_toggle"));
    EXPECT_EQ(buttonText(ui, "failure_details_toggle"), "Hide details");
    EXPECT_TRUE(ui.shows("failure_details_body"));
    // Plain text keeps any markup inside an error from being rendered.
    EXPECT_EQ(ui.findAs<QLabel>("failure_details_body")->textFormat(), Qt::PlainText);
    ui.click(ui.find("failure_details_toggle"));
    EXPECT_EQ(buttonText(ui, "failure_details_toggle"), "Show details");
}

TEST(FailureDetails, CopiedReturnsToCopyDetailsOnANewTextAndTheOpenStateIsKept)
{
    WidgetHarness ui;
    FakeClipboard clipboard;
    // Starts open and without custom labels, so the toggle reads "Details" even though the body is
    // showing.
    auto *details = new FailureDetails("first", true);
    details->setSystemCopy(clipboard.copier());
    ui.show(details, QSize(400, 300));
    EXPECT_EQ(buttonText(ui, "failure_details_toggle"), "Details");
    EXPECT_EQ(buttonText(ui, "failure_details_copy"), "Copy details");
    ui.click(ui.find("failure_details_copy"));
    EXPECT_EQ(clipboard.copied, QStringList{"first"});
    EXPECT_EQ(buttonText(ui, "failure_details_copy"), "Copied");
    // New text makes the earlier "Copied" untrue, so the label resets, while the open state
    // belongs to the user and survives.
    details->setDetails("second");
    ui.flush();
    EXPECT_EQ(buttonText(ui, "failure_details_copy"), "Copy details");
    EXPECT_TRUE(details->expanded());
    EXPECT_TRUE(ui.shows("failure_details_body"));
}

TEST(FailureDetails, ARefusedCopyShowsCouldntCopyAndWritesTheConsoleLine)
{
    WidgetHarness ui;
    FakeClipboard clipboard;
    clipboard.refuse = true;
    QStringList console;
    // The sink is shared by the program and this lambda refers to the local list, so the previous
    // sink is kept to be put back.
    const auto previous = DevConsole::setSink([&](const QString &line) { console << line; });
    auto *details = new FailureDetails("trace", true);
    details->setSystemCopy(clipboard.copier());
    ui.show(details, QSize(400, 300));
    ui.click(ui.find("failure_details_copy"));
    // Restored ahead of the ASSERT below, which returns from the test when it fails and would
    // leave a sink pointing at a dead list.
    DevConsole::setSink(previous);
    EXPECT_EQ(buttonText(ui, "failure_details_copy"), "Couldn't copy");
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].startsWith("FailureDetails: copy failed: ")) << console[0].toStdString();
    EXPECT_TRUE(ui.find("failure_details_copy")->isEnabled());
}

TEST(FailureSnackBar, DetailsActionOnlyWithDetailsAndItOpensTheDialog)
{
    WidgetHarness ui;
    VirtualClock clock;
    auto *host = new QWidget;
    ui.show(host, QSize(800, 600));
    OverlayLayer layer(host, clock);

    // Details of three spaces are blank, so this bar gets no details action.
    showFailureSnackBar(layer, "   ", "Couldn't save.", std::chrono::seconds(6), "save_failed");
    ui.flush();
    ASSERT_NE(layer.currentBar(), nullptr);
    EXPECT_EQ(layer.currentBar()->objectName(), "save_failed");
    EXPECT_EQ(layer.currentBar()->findChild<QWidget *>("failure_snackbar_details"), nullptr);
    // Advances exactly the six seconds passed above, which ends the first bar and leaves the layer
    // empty for the next.
    clock.advance(std::chrono::seconds(6));
    ui.flush();
    EXPECT_EQ(layer.currentBar(), nullptr);

    showFailureSnackBar(layer, "status 503", "Couldn't load.");
    ui.flush();
    ui.click(ui.find("failure_snackbar_details"));
    auto *dialog = ui.findAs<QDialog>("failure_details_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(ui.findAs<QLabel>("failure_details_body", dialog)->text(), "status 503");
    ui.click(ui.find("failure_dialog_close", dialog));
}
