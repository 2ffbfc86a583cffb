/*
 * Checks that an exception nobody catches ends as a FatalReport in the installed sink while the
 * program runs on. Three routes lead there: a detached coroutine, a call through runGuarded() and
 * an event handler run by the application's notify(). The fixture collects the reports in order,
 * so the tests can tell when each one arrived.
 */
#include "kit/fatal_handler.h"
#include "kit/guarded_application.h"

#include "support/virtual_clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

class FatalHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // setSink() hands back the sink it replaces, and TearDown() reinstalls it. The new sink
        // holds this, so it must not stay installed after the fixture is gone.
        previous = FatalHandler::setSink([this](const FatalReport &r) { reports.push_back(r); });
    }
    void TearDown() override { FatalHandler::setSink(previous); }

    FatalHandler::Sink previous;
    std::vector<FatalReport> reports;
};

TEST_F(FatalHandlerTest, ExceptionInADetachedTaskReachesTheHandlerAndTheLoopRunsOn)
{
    VirtualClock clock;
    auto failing = [&]() -> QCoro::Task<> {
        co_await clock.sleep(1s);
        throw std::runtime_error("late failure");
    };
    fireAndForget(failing(), QStringLiteral("sync"));
    auto immediate = []() -> QCoro::Task<> {
        // The co_return after the throw makes this lambda a coroutine. Without it the exception
        // would leave immediate() itself, before fireAndForget() had a task to watch.
        throw std::logic_error("early failure");
        co_return;
    };
    fireAndForget(immediate());
    // Only the second task has failed so far: it throws before any suspension, while the first
    // still sleeps.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, QStringLiteral("zone_error"));
    EXPECT_EQ(reports[0].message, QStringLiteral("early failure"));

    clock.advance(1s);
    ASSERT_EQ(reports.size(), 2u);
    // The label given to fireAndForget() is put before the message; the unlabelled task above
    // reports its bare text.
    EXPECT_EQ(reports[1].message, QStringLiteral("sync: late failure"));

    // The event loop still turns after both failures.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST_F(FatalHandlerTest, GuardedCallAndEventDispatchCatchEverything)
{
    // An int has no what(), so the report falls back to a fixed text after the label.
    runGuarded([] { throw 42; }, "slot");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, QStringLiteral("slot: unknown exception"));

    // An exception escaping an event handler is caught by the application's notify.
    struct Thrower : QObject
    {
        bool event(QEvent *) override { throw std::runtime_error("in handler"); }
    } thrower;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::instance()->notify(&thrower, &event));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].kind, QStringLiteral("widget_error"));
    EXPECT_EQ(reports[1].message, QStringLiteral("in handler"));
}
