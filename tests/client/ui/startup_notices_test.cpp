/*
 * Checks two startup widgets: a screen for saved settings that cannot be read, whose button runs a
 * retry coroutine, and a notice that wraps another widget. The error screen is busy from the press
 * until the retry task ends, by return or by exception, and takes no second press meanwhile.
 */
#include "widgets/startup/startup_notices.h"

#include "kit/fatal_handler.h"
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/app_menu/app_menu.h"

#include <QPushButton>

#include <gtest/gtest.h>

TEST(SavedSettingsError, ASecondTapWhileReadingDoesNothing)
{
    WidgetHarness ui;
    VirtualClock clock;
    int retries = 0;
    auto *screen = new SavedSettingsError([&]() -> QCoro::Task<> {
        ++retries;
        // The retry stays suspended until the clock is advanced by a second, which holds the
        // screen in its busy state for the checks below.
        co_await clock.sleep(std::chrono::seconds(1));
    });
    ui.show(screen, QSize(800, 600));
    EXPECT_TRUE(ui.shows("account-storage-error"));
    EXPECT_EQ(settingsBlockerFor(screen), "unreadable");
    auto *button = ui.findAs<QPushButton>("account-storage-retry");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Try again");
    ui.click(button);
    EXPECT_EQ(button->text(), "Reading settings…");
    EXPECT_FALSE(button->isEnabled());
    screen->findChild<QPushButton *>("account-storage-retry")->click(); // even a forced second press
    EXPECT_EQ(retries, 1);
    clock.advance(std::chrono::seconds(1));
    ui.flush();
    EXPECT_EQ(button->text(), "Try again");
    EXPECT_TRUE(button->isEnabled());
}

TEST(SavedSettingsError, AFailedRetryClearsBusyAndPassesTheFailureOn)
{
    WidgetHarness ui;
    std::vector<FatalReport> reports;
    const auto previous = FatalHandler::setSink([&](const FatalReport &r) { reports.push_back(r); });
    auto *screen = new SavedSettingsError([]() -> QCoro::Task<> {
        throw std::runtime_error("still unreadable");
        // Never reached, but it makes the lambda a coroutine: the exception then lands in the Task
        // rather than leaving the call itself.
        co_return;
    });
    ui.show(screen, QSize(800, 600));
    ui.click(ui.find("account-storage-retry"));
    // The sink captures the local reports by reference, so the previous one is put back before an
    // assertion can end the test.
    FatalHandler::setSink(previous);
    EXPECT_FALSE(screen->busy());
    EXPECT_EQ(ui.findAs<QPushButton>("account-storage-retry")->text(), "Try again");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].message.contains("still unreadable"));
}

TEST(AlphaMigrationNotice, ShowsWhatItWrapsFromTheFirstFrame)
{
    WidgetHarness ui;
    auto *inner = new QWidget;
    inner->setObjectName("root-gate");
    ui.show(new AlphaMigrationNotice(inner), QSize(400, 300));
    EXPECT_TRUE(ui.shows("root-gate"));
}
