/*
 * Follows the panel on which a computer shows a code and waits for a phone to approve it. The
 * scripted engine answers the first request when the panel appears and then one peek per
 * two-second poll, and the virtual clock decides when those polls happen. A pending answer keeps
 * the polling alive, an ending one stops it and offers a new code, and an approval hands over to
 * the account store, which reads the engine again before the panel reports the sign-in. Tests
 * queue an answer before the step that asks for it, since an empty queue is itself a failure.
 */
#include "account_widget_fakes.h"

#include "support/app_log_capture.h"
#include "support/qr_decoder.h"
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/account/device_signin_panel.h"
#include "widgets/guests/payload_qr.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class DeviceSigninPanelTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    VirtualClock clock;
    AccountRig rig;
    ScriptedDeviceSignin engine;
    // Built from the two members above it, so both must be declared first. The session is fetched
    // anew at each call.
    EngineDeviceSignin backend{engine.ask(), [this] { return rig.engine.session(); }};
    WidgetHarness harness;
    QPointer<DeviceSigninPanel> panel;
    int signedIn = 0;

    void SetUp() override { awaitTask(rig.make().load()); }

    /// Shows the panel, which asks `begin` at once.
    void show()
    {
        auto *host = new QWidget;
        auto *column = new QVBoxLayout(host);
        // Two seconds is the poll interval, so advance(2s) brings one poll.
        panel = new DeviceSigninPanel(*rig.store, backend, clock, 2s, [this] { ++signedIn; });
        column->addWidget(panel);
        column->addStretch();
        harness.show(host, QSize(480, 720));
        WidgetHarness::flush();
    }
    QString text(const char *key) { return harness.findAs<QLabel>(QString::fromUtf8(key))->text(); }
    bool offersNewCode() { return harness.shows(QStringLiteral("device-signin-new-code")); }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        WidgetHarness::flush();
    }
    // Makes the engine answer as one that a user has claimed and that can give out an access
    // token, which the store needs in order to adopt it.
    void claimedEngine()
    {
        rig.engine.standing["account_status"] = FakeEngineAccount::claimed(QStringLiteral("user-e"));
        rig.engine.standing["account_access_token"] =
            json::object{{"status", "success"}, {"access_token", "eng-at"}};
    }
};

TEST_F(DeviceSigninPanelTest, ExpiryLineCountsAtEachAnswerAndKeepsItsTextBetween)
{
    // Minutes are rounded up: 61 s reads as 2 minutes, 60 s as 1 and 0 s as 0.
    engine.push(ScriptedDeviceSignin::pending("WXYZ-1234", 61));
    show();
    EXPECT_EQ(text("device-signin-code"), "WXYZ-1234");
    EXPECT_EQ(text("device-signin-expires"), "Expires in 2 minutes");
    EXPECT_EQ(text("device-signin-status"), "Waiting for you to approve on your phone…");
    EXPECT_EQ(text("device-signin-hint"), "Scan the code with your phone's camera. Or open accounts.example/device on "
                                          "your phone and enter the code below.");
    EXPECT_FALSE(offersNewCode());

    // the poll at 2 s gets no answer yet: nothing rebuilds the line
    auto held = engine.push(ScriptedDeviceSignin::pending("WXYZ-1234", 60), true);
    advance(2s);
    // The peek counts although its answer is still held, because the fake records a request before
    // it waits.
    EXPECT_EQ(engine.peeks(), 1);
    EXPECT_EQ(text("device-signin-expires"), "Expires in 2 minutes");
    held->settle(true);
    WidgetHarness::flush();
    EXPECT_EQ(text("device-signin-expires"), "Expires in 1 minute");

    engine.push(ScriptedDeviceSignin::pending("WXYZ-1234", 0));
    advance(2s);
    EXPECT_EQ(text("device-signin-expires"), "Expires in 0 minutes");
}

TEST_F(DeviceSigninPanelTest, QrCarriesTheCompleteVerificationAddress)
{
    engine.push(ScriptedDeviceSignin::pending("QRCD-0001", 600));
    show();
    auto *qr = harness.findAs<PayloadQr>(QStringLiteral("device-signin-qr"));
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->accessibleName(), "Code to scan with your phone");
    EXPECT_EQ(harness.find(QStringLiteral("device-signin-code"))->accessibleName(), "Sign-in code QRCD-0001");
    // Decodes the pixels as drawn, so the check covers what a phone's camera would read and not
    // just the text given to the widget.
    const auto found = decodeQrImage(qr->grab().toImage());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front(), "https://accounts.example/device?code=QRCD-0001");
}

TEST_F(DeviceSigninPanelTest, EachAnswerShowsItsStatusAndOffersANewCodeWhereItShould)
{
    // newCode also tells whether polling goes on, as the two exclude each other: an ended sign-in
    // offers a new code, a pending one keeps asking. The last row has an error but is still
    // pending, so it offers none.
    const struct Case
    {
        json::object answer;
        const char *status;
        bool newCode;
    } cases[] = {
        {ScriptedDeviceSignin::state("expired"), "This code expired. Get a new code to try again.", true},
        {ScriptedDeviceSignin::state("denied"), "The sign-in was declined on your phone.", true},
        {ScriptedDeviceSignin::state("failed", "engine_claimed_other_account"),
         "This computer is signed in to a different account. Sign it out in Settings first.", true},
        {ScriptedDeviceSignin::state("failed", "service_error"),
         "Couldn't sign in with your phone. Get a new code to try again.", true},
        {ScriptedDeviceSignin::state("cancelled"), "Couldn't sign in with your phone. Get a new code to try again.",
         true},
        {ScriptedDeviceSignin::state("idle"), "Couldn't sign in with your phone. Get a new code to try again.", true},
        {ScriptedDeviceSignin::refusal("not_available"),
         "Sign-in with your phone isn't available right now. Use your email instead.", true},
        {ScriptedDeviceSignin::pending("ABCD", 600, "auth_unavailable"),
         "Can't reach Tavolune accounts right now. Still trying.", false},
    };
    for (const Case &c : cases) {
        engine.push(c.answer);
        show();
        EXPECT_EQ(text("device-signin-status").toStdString(), c.status);
        EXPECT_EQ(offersNewCode(), c.newCode) << c.status;
        EXPECT_EQ(panel->polling(), !c.newCode) << c.status;
        // Leaves nothing behind that the next row's panel could take as its first answer.
        engine.replies.clear();
    }
}

TEST_F(DeviceSigninPanelTest, NewCodeAfterIdleKeepsTheTextWhileTheRestartRuns)
{
    engine.push(ScriptedDeviceSignin::state("idle"));
    show();
    auto held = engine.push(ScriptedDeviceSignin::pending("NEW1", 600), true);
    harness.click(harness.find(QStringLiteral("device-signin-new-code")));
    EXPECT_EQ(engine.restarts(), 1);
    // After idle the old sentence stays during the restart and the button is only disabled, so the
    // panel does not flicker.
    EXPECT_EQ(text("device-signin-status"), "Couldn't sign in with your phone. Get a new code to try again.");
    EXPECT_FALSE(harness.find(QStringLiteral("device-signin-new-code"))->isEnabled());
    held->settle(true);
    WidgetHarness::flush();
    EXPECT_EQ(text("device-signin-code"), "NEW1");
    EXPECT_FALSE(offersNewCode());
}

TEST_F(DeviceSigninPanelTest, NewCodeAfterADenialShowsStartingUntilTheAnswer)
{
    engine.push(ScriptedDeviceSignin::state("denied"));
    show();
    auto held = engine.push(ScriptedDeviceSignin::pending("NEW2", 600), true);
    harness.click(harness.find(QStringLiteral("device-signin-new-code")));
    // A denial is replaced by the starting text at once, and the button goes away with it, unlike
    // after idle.
    EXPECT_EQ(text("device-signin-status"), "Getting a sign-in code…");
    EXPECT_FALSE(offersNewCode());
    held->settle(true);
    WidgetHarness::flush();
    EXPECT_EQ(text("device-signin-code"), "NEW2");
}

TEST_F(DeviceSigninPanelTest, ApprovalBindsTheStoreAndSignsIn)
{
    engine.push(ScriptedDeviceSignin::pending("APPR", 600));
    show();
    // Claimed only once the panel is up, as an approval on the phone would do it.
    claimedEngine();
    auto held = FakeEngineAccount::Reply{FakeEngineAccount::claimed(QStringLiteral("user-e")),
                                         std::make_shared<OneShot<bool>>()};
    // The queue gets a copy, but both copies share one gate, so settling held.gate below releases
    // the queued reply. Until then the store's read of the engine waits and the adopting state can
    // be seen.
    rig.engine.queued["account_status"].push_back(held);
    engine.push(ScriptedDeviceSignin::state("approved"));
    advance(2s);
    EXPECT_EQ(text("device-signin-status"), "Approved. Signing in this computer…");
    EXPECT_TRUE(panel->adopting());
    // the approval ended the polling
    advance(6s);
    // Six seconds would have been three more polls, yet the count stays at the one that brought
    // the approval.
    EXPECT_EQ(engine.peeks(), 1);
    held.gate->settle(true);
    ASSERT_TRUE(waitUntil([&] { return signedIn == 1; }));
    EXPECT_EQ(rig.store->status(), AccountStatus::SignedIn);
}

TEST_F(DeviceSigninPanelTest, AnEngineAlreadySignedInIsAdoptedAtOnce)
{
    // The refusal "already_signed_in" is treated like an approval. The engine has to be claimed
    // before the panel is shown, because adoption starts from the very first answer.
    claimedEngine();
    engine.push(ScriptedDeviceSignin::refusal("already_signed_in"));
    show();
    ASSERT_TRUE(waitUntil([&] { return signedIn == 1; }));
    EXPECT_EQ(rig.store->status(), AccountStatus::SignedIn);
}

TEST_F(DeviceSigninPanelTest, AnApprovalTheStoreDoesNotTakeUpOffersANewCode)
{
    // The answer says approved while the engine says nobody has claimed it, so the store has no
    // account to take up.
    rig.engine.standing["account_status"] = FakeEngineAccount::unclaimed();
    engine.push(ScriptedDeviceSignin::state("approved"));
    show();
    // Adoption ends without a sign-in here, so the wait is for its end and not for the callback.
    ASSERT_TRUE(waitUntil([&] { return !panel->adopting(); }));
    EXPECT_EQ(text("device-signin-status"), "Couldn't sign in with your phone. Get a new code to try again.");
    EXPECT_TRUE(offersNewCode());
    EXPECT_EQ(signedIn, 0);
    bool logged = false;
    for (const auto &r : logs.records("account"))
        logged |= jsonQString(r, "summary")
                  == QStringLiteral("device sign-in approved but the store did not pick up a signed-in engine");
    EXPECT_TRUE(logged);
}

TEST_F(DeviceSigninPanelTest, PollFailuresKeepTheCodeAndPollingGoesOn)
{
    engine.push(ScriptedDeviceSignin::pending("KEEP", 600));
    show();
    advance(2s); // no reply queued: the read fails
    EXPECT_EQ(text("device-signin-code"), "KEEP");
    EXPECT_TRUE(panel->polling());
    engine.push(ScriptedDeviceSignin::state("denied"));
    advance(2s);
    // The failed poll at 2 s and the denied one at 4 s. The second shows that a failed read
    // neither stops the timer nor clears the code.
    EXPECT_EQ(engine.peeks(), 2);
    EXPECT_EQ(text("device-signin-status"), "The sign-in was declined on your phone.");
    EXPECT_FALSE(panel->polling());
}

TEST_F(DeviceSigninPanelTest, ARemovedPanelStopsPollingAndIgnoresALateAnswer)
{
    engine.push(ScriptedDeviceSignin::pending("GONE", 600));
    show();
    auto held = engine.push(ScriptedDeviceSignin::state("approved"), true);
    // This poll is under way, with its answer held, when the panel is deleted.
    advance(2s);
    ASSERT_EQ(engine.peeks(), 1);
    delete panel.data();
    WidgetHarness::flush();
    // Time for five more polls, none of which may happen.
    advance(10s);
    EXPECT_EQ(engine.peeks(), 1);
    held->settle(true);
    WidgetHarness::flush();
    // Taking up the late approval would have made the store read the engine's account status, so a
    // count of zero shows that the answer was dropped.
    EXPECT_EQ(rig.engine.count("account_status"), 0);
    EXPECT_EQ(signedIn, 0);
}

} // namespace
