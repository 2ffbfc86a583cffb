/*
 * Drives the signed-out notice through the account store of the rig, with every service answer
 * scripted. A test builds the widgets with show(), signs in, has the token refresh refused, then
 * reads the banner out of the widget tree. The notice follows the store's changed() signal, so
 * each step ends in a flush before anything is counted. Sign-in comes before the refusal, because
 * the refusal has to end a session.
 */
#include "account_widget_fakes.h"

#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/account/signed_out_notice.h"
#include "widgets/kit/overlay_layer.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

const QString kRefresh = QStringLiteral("/v1/token/refresh");
const QString kVerify = QStringLiteral("/v1/otp/verify");
const QString kBanner = QStringLiteral("account-signed-out-notice");

/// The window's content: a screen with a message area, the notice wrapping it.
class SignedOutNoticeTest : public ::testing::Test
{
protected:
    VirtualClock clock;
    AccountRig rig;
    WidgetHarness harness;
    // The widget tree may destroy the notice before the fixture goes; a QPointer then reads as
    // null instead of dangling.
    QPointer<SignedOutNotice> notice;
    QWidget *screen = nullptr;
    int gatesOpened = 0;

    void SetUp() override
    {
        rig.service.answer(QStringLiteral("/v1/account/identities"), 200,
                           QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
        awaitTask(rig.make().load());
    }

    void show(bool withMessageArea = true)
    {
        screen = new QWidget;
        screen->setObjectName(QStringLiteral("screen"));
        // The layer exists before the notice is built, so a refusal can be shown at once. Passing
        // false leaves the screen without any place for messages.
        if (withMessageArea)
            new OverlayLayer(screen, clock);
        notice = new SignedOutNotice(rig.store.get(), QStringLiteral("help@tavolune.example"),
                                     [this](AccountStore &) { ++gatesOpened; }, screen);
        harness.show(notice, QSize(800, 600));
        WidgetHarness::flush();
    }
    void signIn(const char *user = "user-1")
    {
        // Each call scripts its own verify answer, so a test can sign in again after every
        // refusal.
        rig.service.once(kVerify, 200, sessionBody("at", "rt", user));
        awaitTask(rig.store->signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("1")));
        WidgetHarness::flush();
    }
    /// The service refuses the refresh with `code`: the store signs out and queues its notice.
    void refusedRefresh(const char *code)
    {
        rig.service.answer(kRefresh, 401, QStringLiteral(R"({"error":"%1"})").arg(QString::fromUtf8(code)));
        (void)authFailureOf(rig.store->refreshAccessToken());
        WidgetHarness::flush();
    }
    // Counts banners by existence, hidden ones included, so 0 means the banner has left the tree
    // and not just gone out of sight.
    [[nodiscard]] int banners() const { return int(screen->findChildren<OverlayBanner *>(kBanner).size()); }
    // The label is used unchecked, so call this only after asserting that a banner is up.
    QString bannerText() { return harness.findAs<QLabel>(QStringLiteral("banner_text"))->text(); }
};

TEST_F(SignedOutNoticeTest, EachReasonShowsItsSentenceOnce)
{
    const struct Case
    {
        const char *code;
        const char *text;
    } cases[] = {
        {"invalid_refresh", "Your sign-in expired. You're signed out on this device."},
        {"account_deleted", "Your account was deleted. You're signed out on this device."},
        {"account_suspended",
         "Your account is suspended and you're signed out on this device. Email help@tavolune.example for help."},
    };
    show();
    for (const Case &c : cases) {
        signIn();
        // From the second round on, the banner of the previous reason is still up when signIn()
        // runs, so this checks that it was removed.
        EXPECT_EQ(banners(), 0) << c.code << ": a new sign-in clears the notice";
        refusedRefresh(c.code);
        ASSERT_EQ(banners(), 1) << c.code;
        EXPECT_EQ(bannerText().toStdString(), c.text);
        // a second notification for the same notice leaves one banner
        emit rig.store->changed();
        // Both signals go out before one flush, which also covers two updates waiting together.
        emit rig.store->changed();
        WidgetHarness::flush();
        EXPECT_EQ(banners(), 1) << c.code;
    }
}

TEST_F(SignedOutNoticeTest, DismissHidesTheBannerAndClearsTheNotice)
{
    show();
    signIn();
    refusedRefresh("invalid_refresh");
    harness.click(harness.find(QStringLiteral("account-signed-out-notice-dismiss")));
    WidgetHarness::flush();
    EXPECT_EQ(banners(), 0);
    // A notice left in the store would come up again at the next changed().
    EXPECT_FALSE(rig.store->signOutNotice());
    EXPECT_EQ(gatesOpened, 0);
}

TEST_F(SignedOutNoticeTest, SignInHidesTheBannerAndOpensTheGate)
{
    show();
    signIn();
    refusedRefresh("invalid_refresh");
    harness.click(harness.find(QStringLiteral("account-signed-out-notice-sign-in")));
    EXPECT_EQ(banners(), 0);
    EXPECT_EQ(gatesOpened, 1);

}

TEST_F(SignedOutNoticeTest, ANoticeQueuedWithoutAMessageAreaShowsOnceOneIsThere)
{
    show(false);
    signIn();
    refusedRefresh("invalid_refresh");
    EXPECT_EQ(banners(), 0);
    new OverlayLayer(screen, clock);
    // The refusal is not repeated: the store still holds the notice, so one changed() after the
    // layer exists is enough.
    emit rig.store->changed();
    WidgetHarness::flush();
    EXPECT_EQ(banners(), 1);
}

} // namespace
