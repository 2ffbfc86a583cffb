/*
 * Exercises the pages a person meets on arrival: the role chooser, the frames put around the
 * account gate for going back and for approving a computer, and the screen that follows a stored
 * approval. The fixture builds a real gate page over a faked account service and shows it either
 * alone or on top of a navigator, where the system back can be tried. Clicks go through object
 * names and are followed by a flush, so checks see the result of the work they set off.
 */
#include "account_widget_fakes.h"

#include "kit/log/iso_time.h"
#include "kit/preferences.h"
#include "state/guest/arrival_store.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/account/account_gate_page.h"
#include "widgets/account/device_approval_screen.h"
#include "widgets/guests/arrival_pages.h"
#include "widgets/kit/navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class ArrivalPagesTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    VirtualClock clock;
    AccountRig rig;
    ScriptedGoogle google;
    WidgetHarness harness;
    Navigator *navigator = nullptr;
    int startOvers = 0;

    QString text(const char *key) { return harness.findAs<QAbstractButton>(QString::fromUtf8(key))->text(); }
    void click(const char *key)
    {
        harness.click(harness.find(QString::fromUtf8(key)));
        WidgetHarness::flush();
    }
    // The rig's store is made and loaded on the first call and reused later. The page borrows the
    // store, clock and Google fake from the fixture and is returned without a parent, so the
    // caller has to hand it to a widget that takes it.
    AccountGatePage *makeGate()
    {
        if (!rig.store) {
            rig.make();
            awaitTask(rig.store->load());
        }
        AccountGateServices services;
        services.clock = &clock;
        services.google = &google;
        return new AccountGatePage(*rig.store, AccountGateOptions{}, std::move(services));
    }
    /// The frame as the root gate shows it: a page of the app's navigator, above an earlier page.
    void showInNavigator(QWidget *screen)
    {
        navigator = new Navigator;
        navigator->setHandlesMouseBack(true);
        harness.show(navigator, QSize(800, 900));
        // The blank page below gives the navigator somewhere to go back to. Without it, a frame
        // still on top after a back would prove nothing.
        navigator->push(new QWidget);
        navigator->push(screen);
        WidgetHarness::flush();
    }
};

TEST_F(ArrivalPagesTest, TheChooserOffersTwoRolesAndAThirdOnRequest)
{
    std::vector<ArrivalRole> chosen;
    harness.show(new ArrivalChooserPage([&](ArrivalRole role) { chosen.push_back(role); }), QSize(800, 700));
    WidgetHarness::flush();
    EXPECT_TRUE(harness.shows(QStringLiteral("arrival-role-host")));
    EXPECT_TRUE(harness.shows(QStringLiteral("arrival-role-join")));
    EXPECT_FALSE(harness.shows(QStringLiteral("arrival-role-remote")));
    EXPECT_TRUE(text("arrival-more").startsWith(QStringLiteral("Show more options")));

    click("arrival-more");
    EXPECT_TRUE(harness.shows(QStringLiteral("arrival-role-remote")));
    EXPECT_TRUE(text("arrival-more").startsWith(QStringLiteral("Show fewer options")));

    // A choice only reports the role and leaves the chooser in place, so three clicks in a row
    // fill one list in click order.
    click("arrival-role-host");
    click("arrival-role-join");
    click("arrival-role-remote");
    EXPECT_EQ(chosen, (std::vector{ArrivalRole::Host, ArrivalRole::Join, ArrivalRole::Remote}));

    click("arrival-more");
    EXPECT_FALSE(harness.shows(QStringLiteral("arrival-role-remote")));
    EXPECT_TRUE(text("arrival-more").startsWith(QStringLiteral("Show more options")));
}

TEST_F(ArrivalPagesTest, TheBackFrameStartsOverButTheCodeStepTakesTheSystemBackFirst)
{
    // The code request has to succeed, since the gate moves on to its code step only after that
    // answer.
    rig.service.answer(QStringLiteral("/v1/otp/request"), 200, QStringLiteral("{}"));
    AccountGatePage *gate = makeGate();
    auto *frame = new ArrivalBackFrame([this] { ++startOvers; }, gate);
    showInNavigator(frame);

    // The frame's own button starts over at once, with the gate still on its chooser step.
    click("arrival-back");
    EXPECT_EQ(startOvers, 1);

    harness.findAs<QLineEdit>(QStringLiteral("account-gate-email-field"))->setText(QStringLiteral("a@b.c"));
    click("account-gate-send-code");
    ASSERT_TRUE(waitUntil([&] { return gate->step() == AccountGatePage::Step::Code; }));
    // Two backs from the code step: the first is used up by the gate and leaves the count at 1,
    // the second reaches the frame and makes it 2.
    harness.back();
    EXPECT_EQ(gate->step(), AccountGatePage::Step::Chooser);
    EXPECT_EQ(startOvers, 1) << "the code step's back goes to the chooser step first";
    harness.back();
    EXPECT_EQ(startOvers, 2);
    EXPECT_EQ(navigator->topPage(), frame) << "the frame's back starts over instead of leaving";
}

TEST_F(ArrivalPagesTest, TheSignInFrameNamesTheCodeAndSkips)
{
    int skips = 0;
    // The code holds markup on purpose. The label has to show the tags as typed, because a code
    // comes from outside and must not be able to style the sentence.
    const DeviceApproval approval{QStringLiteral("<i>QR-42</i>"), QStringLiteral("inst"), std::nullopt};
    harness.show(new ArrivalSignInFrame(approval, [&] { ++skips; }, makeGate()), QSize(800, 900));
    WidgetHarness::flush();
    auto *line = harness.findAs<QLabel>(QStringLiteral("arrival-approval-text"));
    EXPECT_EQ(line->text(), QStringLiteral("Sign in to approve the computer showing <i>QR-42</i>."));
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_TRUE(harness.shows(QStringLiteral("arrival-approval-banner")));
    EXPECT_TRUE(harness.shows(QStringLiteral("account-gate-send-code")));
    click("arrival-approval-not-now");
    EXPECT_EQ(skips, 1);
}

TEST_F(ArrivalPagesTest, TheApprovalScreenIsMadeAfreshForEachApprovalAndDoneClearsIt)
{
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("prefs.ini")));
    // Writes the saved form straight into the preferences, stamped with the virtual clock's time.
    // The store notices it only at the next load().
    const auto store = [&](const char *code) {
        prefs.setString(ArrivalStore::kPendingApprovalKey,
                        QStringLiteral(R"({"approval":{"u":"%1","h":"inst","s":"sec"},"at":"%2"})")
                            .arg(QString::fromUtf8(code), formatIsoUtc(clock.now())));
    };
    ArrivalStore arrival(prefs, clock);
    store("AAA");
    arrival.load();

    // Each builder call adds one entry, so the size of this list is the number of pages made.
    std::vector<DeviceApproval> built;
    DeviceApprovalScreenBuilder builder = [&](const DeviceApprovalScreenContext &, const DeviceApproval &approval,
                                              std::function<void()> onDone) -> QWidget * {
        built.push_back(approval);
        auto *done = new QPushButton(QStringLiteral("Done"));
        done->setObjectName(QStringLiteral("device-approve-close"));
        // onDone is captured by value because the parameter is gone by the time the button is
        // clicked.
        QObject::connect(done, &QPushButton::clicked, [onDone] { onDone(); });
        return done;
    };
    auto *screen = new KeyedDeviceApprovalScreen(arrival, {}, builder);
    harness.show(screen, QSize(400, 300));
    // Turns null when the page is deleted, which is how the test later sees that the old page was
    // not merely hidden.
    QPointer<QWidget> first = screen->current();
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].userCode, QStringLiteral("AAA"));

    arrival.load(); // the same approval again: the page keeps its state
    EXPECT_EQ(built.size(), 1u);
    store("BBB");
    arrival.load();
    WidgetHarness::flush();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[1].userCode, QStringLiteral("BBB"));
    EXPECT_TRUE(first.isNull()) << "the first approval's page went";

    // The built page is itself the button, so clicking the current page runs onDone.
    harness.click(screen->current());
    EXPECT_FALSE(arrival.pendingApproval().has_value());
    // The saved key has to go as well as the value in memory, or the next load would bring the
    // finished approval back.
    EXPECT_FALSE(prefs.containsKey(ArrivalStore::kPendingApprovalKey));
}

} // namespace
