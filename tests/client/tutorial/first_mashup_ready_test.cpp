#include "client/tutorial/invitation_mix.h"
#include "client/tutorial/tutorial_test_kit.h"
#include "services/tutorial/first_mashup_ready_notice.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "support/widgets/widget_harness.h"
#include "widgets/tutorial/first_mashup_ready_card.h"

#include <QPushButton>
#include <QToolButton>

namespace {

struct ReadyNoticeTest : ::testing::Test, TutorialRig
{
    HostScope scope;
    CatalogProcessingStore processing{scope};
    std::unique_ptr<FirstMashupReadyNotice> notice;

    ReadyNoticeTest() { launch(); }
    FirstMashupReadyNotice &make(bool load = true)
    {
        notice = std::make_unique<FirstMashupReadyNotice>(&processing, tutorial.get(), &preferences);
        if (load)
            QCoro::waitFor(notice->load());
        return *notice;
    }
    void songsDone(int done)
    {
        processing.handleProgressEvent(
            obj(QStringLiteral(R"({"pending":5,"in_progress":1,"done":%1,"failed":0})").arg(done).toUtf8().constData()));
    }
};

TEST_F(ReadyNoticeTest, OnlyFastStartArms)
{
    make();
    songsDone(1);
    for (const std::optional<QString> &posture :
         {std::optional<QString>(QStringLiteral("full")), std::optional<QString>(QStringLiteral("pinned_main_only")),
          std::optional<QString>()}) {
        notice->armForPosture(posture);
        EXPECT_FALSE(notice->armed());
    }
    notice->armForPosture(QStringLiteral("fast_start"));
    EXPECT_TRUE(notice->armed());
    EXPECT_EQ(preferences.getBool(QStringLiteral("first_mashup_ready_notice_armed")), true);
    EXPECT_TRUE(notice->visible());
}

TEST_F(ReadyNoticeTest, ShowsWhenTheFirstSongIsDoneAndHidesUnderAProblemBanner)
{
    make().armForPosture(QStringLiteral("fast_start"));
    EXPECT_FALSE(notice->visible());
    int changes = 0;
    QObject::connect(notice.get(), &FirstMashupReadyNotice::changed, [&] { ++changes; });
    songsDone(1);
    EXPECT_TRUE(notice->visible());
    songsDone(2);
    EXPECT_EQ(changes, 1); // listeners hear only real changes
    mix.setWsStatus(LinkStatus::Reconnecting);
    EXPECT_FALSE(notice->visible());
    mix.setWsStatus(LinkStatus::Connected);
    EXPECT_TRUE(notice->visible());
}

TEST_F(ReadyNoticeTest, ClosedNeverReturnsAlsoForANewNotice)
{
    make().armForPosture(QStringLiteral("fast_start"));
    songsDone(1);
    notice->close();
    EXPECT_FALSE(notice->visible());
    EXPECT_FALSE(preferences.containsKey(QStringLiteral("first_mashup_ready_notice_armed")));
    make();
    notice->armForPosture(QStringLiteral("fast_start"));
    EXPECT_TRUE(notice->done());
    EXPECT_FALSE(notice->visible());
}

TEST_F(ReadyNoticeTest, ArmingBeforeTheLoadIsStoredByIt)
{
    make(false).armForPosture(QStringLiteral("fast_start"));
    EXPECT_FALSE(preferences.containsKey(QStringLiteral("first_mashup_ready_notice_armed")));
    QCoro::waitFor(notice->load());
    EXPECT_EQ(preferences.getBool(QStringLiteral("first_mashup_ready_notice_armed")), true);
    // A later launch shows it once a song is done.
    make();
    songsDone(1);
    EXPECT_TRUE(notice->visible());
}

TEST_F(ReadyNoticeTest, CardOpensLiveMixOrClosesAndHidesWithTheNotice)
{
    WidgetHarness harness;
    auto *host = new QWidget;
    harness.show(host, QSize(900, 500));
    make().armForPosture(QStringLiteral("fast_start"));
    int opened = 0;
    auto *card = new FirstMashupReadyCard(
        notice.get(), [&]() -> std::function<void()> { return [&] { ++opened; }; }, host);
    EXPECT_FALSE(card->isVisible());
    songsDone(1);
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->geometry().top(), 12);
    EXPECT_EQ(card->width(), 520);
    EXPECT_EQ(card->geometry().left(), (900 - 520) / 2);
    harness.click(harness.find(QStringLiteral("first-mashup-ready-open")));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(notice->done());
    EXPECT_FALSE(card->isVisible());
}

} // namespace
