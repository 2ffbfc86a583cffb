// The shared re-read of a screen part when the link comes back, on an offscreen widget.

#include "kit/fatal_handler.h"
#include "kit/one_shot.h"
#include "state/mix/mix_store.h"
#include "support/virtual_clock.h"
#include "widgets/refetch_on_reconnect.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

class FakeGuestSession final : public GuestSessionPhaseSource
{
public:
    [[nodiscard]] QString phase() const override { return m_phase; }
    void setPhase(const QString &phase)
    {
        m_phase = phase;
        emit changed();
    }

private:
    QString m_phase = QStringLiteral("idle");
};

/// A screen part with a read the test finishes by hand.
class RefetchTest : public ::testing::Test
{
protected:
    RefetchTest()
    {
        refetch = std::make_unique<RefetchOnReconnect>(
            widget.get(),
            [this]() -> QCoro::Task<> {
                ++reads;
                auto shot = std::make_shared<OneShot<int>>();
                pending.push_back(shot);
                const int outcome = co_await *shot;
                if (outcome < 0)
                    throw std::runtime_error("the read failed");
            },
            [this] { return needsRead; });
    }
    /// The screen part goes first, maybe with a read still out; then every read out ends, as the link
    /// ends each waiting request when it shuts down. The read's end must touch nothing of the part
    /// (a sanitizer build sees it if it does), and a read left waiting forever would keep its frames.
    ~RefetchTest() override
    {
        refetch.reset();
        while (!pending.empty())
            finishRead();
    }

    /// Runs the queued checks.
    static void settleEvents() { QCoreApplication::processEvents(); }

    void finishRead(int outcome = 0)
    {
        ASSERT_FALSE(pending.empty());
        auto shot = pending.front();
        pending.pop_front();
        shot->settle(outcome);
    }

    VirtualClock clock;
    MixStore mix{clock};
    FakeGuestSession guest;
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    std::unique_ptr<RefetchOnReconnect> refetch;
    std::deque<std::shared_ptr<OneShot<int>>> pending;
    int reads = 0;
    bool needsRead = true;
};

TEST_F(RefetchTest, ADropAndReturnReadsOnceAndOnlyWhereNeeded)
{
    mix.setWsStatus(LinkStatus::Connected);
    refetch->bind(&mix, &guest);
    settleEvents();
    EXPECT_EQ(reads, 0) << "binding while connected reads nothing";

    mix.setWsStatus(LinkStatus::Reconnecting);
    settleEvents();
    mix.setWsStatus(LinkStatus::Connected);
    settleEvents();
    EXPECT_EQ(reads, 1);
    finishRead();

    // A part that has its value reads nothing on the next return.
    needsRead = false;
    mix.setWsStatus(LinkStatus::Reconnecting);
    settleEvents();
    mix.setWsStatus(LinkStatus::Connected);
    settleEvents();
    EXPECT_EQ(reads, 1);
}

TEST_F(RefetchTest, ThreeNotificationsInARowGiveOneCheck)
{
    refetch->bind(&mix, &guest);
    // Down, up, down within one piece of work: the one check sees "down" and reads nothing.
    mix.setWsStatus(LinkStatus::Connected);
    mix.setWsStatus(LinkStatus::Reconnecting);
    guest.setPhase(QStringLiteral("idle"));
    settleEvents();
    EXPECT_EQ(reads, 0);
    // Three rises' worth of notifications before the check: one read.
    mix.setWsStatus(LinkStatus::Connected);
    guest.setPhase(QStringLiteral("idle"));
    guest.setPhase(QStringLiteral("idle"));
    settleEvents();
    EXPECT_EQ(reads, 1);
}

TEST_F(RefetchTest, RetriesDuringAReadGiveOneMore)
{
    mix.setWsStatus(LinkStatus::Connected);
    refetch->bind(&mix, &guest);
    fireAndForget(refetch->runRowRead());
    fireAndForget(refetch->runRowRead());
    fireAndForget(refetch->runRowRead());
    EXPECT_EQ(reads, 1);
    finishRead();
    EXPECT_EQ(reads, 2) << "one more read for all the asks during the first";
    finishRead();
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(refetch->reading());

    // A failed read ends the guard and goes to whoever awaited it.
    auto failure = std::make_shared<std::string>();
    fireAndForget([](RefetchOnReconnect &r, std::shared_ptr<std::string> out) -> QCoro::Task<> {
        try {
            co_await r.runRowRead();
        } catch (const std::exception &e) {
            *out = e.what();
        }
    }(*refetch, failure));
    finishRead(-1);
    EXPECT_EQ(*failure, "the read failed");
    EXPECT_FALSE(refetch->reading());
}

TEST_F(RefetchTest, AJoiningGuestIsNotUsableAndJoinedIsARise)
{
    mix.setWsStatus(LinkStatus::Connected);
    guest.setPhase(QStringLiteral("joining"));
    refetch->bind(&mix, &guest);
    EXPECT_FALSE(refetch->usable());
    guest.setPhase(QStringLiteral("joined"));
    settleEvents();
    EXPECT_TRUE(refetch->usable());
    EXPECT_EQ(reads, 1);
}

TEST_F(RefetchTest, ADetachedPartReadsNothing)
{
    refetch->bind(&mix, &guest);
    widget.reset();
    mix.setWsStatus(LinkStatus::Connected);
    settleEvents();
    EXPECT_EQ(reads, 0);
}

} // namespace
