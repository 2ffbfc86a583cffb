/*
 * Drives the account gate page through a real widget window while the service, vault, engine,
 * Google sign-in and clock are fakes. A test scripts the fakes first, then opens the page, clicks
 * and types by widget key, and waits for the page to stop being busy or for the done callback. The
 * outcome is read from the visible widgets, the store's status, the requests the fake service saw
 * and the captured log records. Order matters: stored preferences and vault state must be set
 * before the store is loaded, which opening the page does if no test has done it yet.
 */
#include "account_widget_fakes.h"

#include "services/account/google_sign_in.h"
#include "state/account/account_store_keys.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/widgets/widget_harness.h"
#include "widgets/account/account_gate_page.h"
#include "widgets/account/device_signin_panel.h"
#include "widgets/kit/navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace account_keys;

namespace {

// Used both to script answers by path and, as with kVerify, to find a recorded request by the end
// of its URL.
const QString kRequest = QStringLiteral("/v1/otp/request");
const QString kVerify = QStringLiteral("/v1/otp/verify");
const QString kRefresh = QStringLiteral("/v1/token/refresh");
const QString kConvert = QStringLiteral("/v1/guid/convert");
const QString kGoogle = QStringLiteral("/v1/google/signin");

// Member order matters. The page gets pointers to clock and google and callbacks into engine and
// rig, so these are declared before harness and outlive it.
class AccountGatePageTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    VirtualClock clock;
    AccountRig rig;
    ScriptedGoogle google;
    ScriptedDeviceSignin engine;
    WidgetHarness harness;
    Navigator *navigator = nullptr;
    // Turns null by itself once the page is deleted, which settle() checks before it touches the
    // page.
    QPointer<AccountGatePage> page;
    // Counts the default onDone callback; it stays 0 in a test that passes its own.
    int done = 0;

    void SetUp() override
    {
        rig.service.answer(QStringLiteral("/v1/account/identities"), 200,
                           QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
        rig.service.answer(kRequest, 200, QStringLiteral("{}"));
    }

    // Builds a store and loads it. Call it directly when a test must change or inspect the store
    // before the page exists; open() then keeps that store.
    AccountStore &load()
    {
        AccountStore &store = rig.make();
        awaitTask(store.load());
        return store;
    }

    // May be called more than once in a test: each call builds a new navigator and page, while the
    // store and its sign-in state carry over.
    void open(AccountGateOptions options = {}, QSize size = QSize(800, 900))
    {
        if (!rig.store)
            load();
        // Has to happen before the options are moved into the page.
        if (!options.onDone)
            options.onDone = [this] { ++done; };
        AccountGateServices services;
        services.clock = &clock;
        services.google = &google;
        // Each call makes a fresh sign-in over the scripted engine, and the session is fetched
        // from the rig when asked for, not captured now.
        services.makeDeviceSignin = [this] {
            return std::make_unique<EngineDeviceSignin>(engine.ask(), [this] { return rig.engine.session(); });
        };
        navigator = new Navigator;
        navigator->setHandlesMouseBack(true);
        harness.show(navigator, size);
        // A blank page goes underneath, so that going back from the gate has somewhere to land.
        navigator->push(new QWidget);
        page = new AccountGatePage(*rig.store, std::move(options), std::move(services));
        navigator->push(page);
        WidgetHarness::flush();
    }

    QString text(const char *key) { return harness.findAs<QLabel>(QString::fromUtf8(key))->text(); }
    bool shows(const char *key) { return harness.shows(QString::fromUtf8(key)); }
    void click(const char *key) { harness.click(harness.find(QString::fromUtf8(key))); }
    // Replaces the field's whole text in one step. QLineEdit::setText emits textChanged but not
    // textEdited, so a page that listened to the latter would not notice.
    void type(const char *key, const QString &value)
    {
        harness.findAs<QLineEdit>(QString::fromUtf8(key))->setText(value);
    }
    // Call it after the click that starts the work: a page that is already idle meets the
    // condition at once. A failed ASSERT leaves only this helper, so the test body still runs on
    // with the failure recorded.
    void settle() { ASSERT_TRUE(waitUntil([&] { return page && !page->busy(); })); }
    // Gives the account records' summaries in log order, for one level or, with null, for all. A
    // record without a summary appears as an empty string, so it still counts in comparisons.
    [[nodiscard]] std::vector<QString> summaries(const char *level = nullptr) const
    {
        std::vector<QString> out;
        for (const auto &r : logs.records("account"))
            if (!level || jsonString(r, "level") == level)
                out.push_back(jsonQString(r, "summary").value_or(QString()));
        return out;
    }
};

// Text made of spaces counts as empty: the page shows its own sentence and the service gets no
// call.
TEST_F(AccountGatePageTest, EmptyFieldsAreCaughtOnThePage)
{
    open();
    type("account-gate-email-field", QStringLiteral("   "));
    click("account-gate-send-code");
    EXPECT_EQ(text("account-gate-error"), "Enter your email address.");
    EXPECT_EQ(rig.service.calls(kRequest), 0);

    // A real address is needed here to reach the step that has the code field.
    type("account-gate-email-field", QStringLiteral(" a@b.c "));
    click("account-gate-send-code");
    settle();
    type("account-gate-code-field", QStringLiteral("  "));
    click("account-gate-verify");
    EXPECT_EQ(text("account-gate-error"), "Enter the code from your email.");
    EXPECT_EQ(rig.service.calls(kVerify), 0);
}

TEST_F(AccountGatePageTest, ACodeLeadsToTheCodeStepAndASignInEndsInDone)
{
    open();
    EXPECT_EQ(text("account-gate-title"), "Your Tavolune account");
    type("account-gate-email-field", QStringLiteral(" a@b.c "));
    click("account-gate-send-code");
    settle();
    EXPECT_EQ(page->step(), AccountGatePage::Step::Code);
    EXPECT_EQ(text("account-gate-title"), "Check your email");
    // A label keeps its text while hidden, so visibility needs a check of its own.
    EXPECT_TRUE(harness.findAs<QLabel>(QStringLiteral("account-gate-title"))->isVisible());
    EXPECT_EQ(rig.service.calls(kRequest), 1);
    bool noticeShown = false;
    // The notice is looked up by its sentence among all the page's labels. The address in it must
    // be the trimmed one, though it was typed with spaces around it.
    for (QLabel *label : page->findChildren<QLabel *>())
        noticeShown |= label->isVisible() && label->text() == "We sent a 6-digit code to a@b.c. It expires in 15 minutes.";
    EXPECT_TRUE(noticeShown);

    // any non-empty code goes to the service
    rig.service.once(kVerify, 200, sessionBody("at", "rt", "user-1"));
    type("account-gate-code-field", QStringLiteral(" x1 "));
    click("account-gate-verify");
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_EQ(rig.store->status(), AccountStatus::SignedIn);
    const auto verify = std::find_if(rig.service.seen.begin(), rig.service.seen.end(),
                                     [](const AuthRequest &r) { return r.url.endsWith(kVerify); });
    // Guards the dereference below; find_if returns end() when no verify request was sent.
    ASSERT_NE(verify, rig.service.seen.end());
    EXPECT_EQ(encodeJson(verify->body), R"({"email":"a@b.c","code":"x1"})");
}

TEST_F(AccountGatePageTest, AWrongCodeShowsTheServicesSentence)
{
    open();
    type("account-gate-email-field", QStringLiteral("a@b.c"));
    click("account-gate-send-code");
    settle();
    // The service answers with a bare code; the page has to turn it into the sentence checked
    // below.
    rig.service.once(kVerify, 400, QStringLiteral(R"({"error":"invalid_code"})"));
    type("account-gate-code-field", QStringLiteral("000000"));
    click("account-gate-verify");
    settle();
    EXPECT_EQ(text("account-gate-error"),
              "That code isn't right, or it expired. Check your email, or ask for a new code.");
    EXPECT_EQ(done, 0);
    // The whole list is compared, so a second warning, or a different one, fails as well.
    EXPECT_EQ(summaries("warn"), std::vector<QString>{QStringLiteral("account gate action failed")});
}

// Back is handled in two stages: the first leaves the code step and clears the typed code, the
// second leaves the page.
TEST_F(AccountGatePageTest, BackOnTheCodeStepReturnsToTheChooserWithTheEmailKept)
{
    open();
    type("account-gate-email-field", QStringLiteral("a@b.c"));
    click("account-gate-send-code");
    settle();
    type("account-gate-code-field", QStringLiteral("12"));
    harness.back();
    EXPECT_EQ(navigator->topPage(), page.data()) << "back never pops the page on the code step";
    EXPECT_EQ(page->step(), AccountGatePage::Step::Chooser);
    EXPECT_EQ(harness.findAs<QLineEdit>(QStringLiteral("account-gate-email-field"))->text(), "a@b.c");
    EXPECT_EQ(harness.findAs<QLineEdit>(QStringLiteral("account-gate-code-field"))->text(), "");
    // on the chooser, back is the route's
    harness.back();
    EXPECT_NE(navigator->topPage(), page.data());
}

TEST_F(AccountGatePageTest, ThePushedGatesBackButtonLeavesTheCodeStepFirst)
{
    int routeBacks = 0;
    AccountGateOptions options;
    options.onRouteBack = [&] { ++routeBacks; };
    // The options are passed by copy, and the callback refers to routeBacks, so the count below
    // follows clicks on the page.
    open(options);
    type("account-gate-email-field", QStringLiteral("a@b.c"));
    click("account-gate-send-code");
    settle();
    click("account-gate-route-back");
    EXPECT_EQ(page->step(), AccountGatePage::Step::Chooser);
    // The first click must be used up by the step change and not reach the opener.
    EXPECT_EQ(routeBacks, 0);
    click("account-gate-route-back");
    EXPECT_EQ(routeBacks, 1);
    // Opened again without onRouteBack, which is what decides whether the button is created at
    // all.
    open();
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("account-gate-route-back")))
        << "no back button without a route below";
}

TEST_F(AccountGatePageTest, TheGuestFooterIsPinnedOnlyWith180Left)
{
    AccountGateOptions options;
    options.offerGuest = true;
    open(options, QSize(600, 700));
    // The estimate is made for a width of 600, so the resizes below must keep that width.
    const double estimate = page->guestFooterEstimate(600);
    ASSERT_GT(estimate, 48 + 24);
    // The rows sit on both sides of the limit. With an estimate of 100.4, the first height is 101
    // + 180 = 281 and leaves 180.6, so the footer is pinned; the second is 100 + 179 = 279 and
    // leaves 178.6, so it is not. Rounding up in one and down in the other keeps each row on its
    // side for a fractional estimate.
    const struct Case
    {
        int height;
        bool pinned;
    } cases[] = {
        {int(std::ceil(estimate)) + 180, true},
        {int(std::floor(estimate)) + 179, false},
        {int(estimate) + 800, true},
    };
    for (const Case &c : cases) {
        harness.resize(QSize(600, c.height));
        WidgetHarness::flush();
        // The limit concerns the page's own height, so the rows mean nothing unless the page
        // follows the window exactly.
        ASSERT_EQ(page->height(), c.height) << "the page fills the window";
        EXPECT_EQ(page->footerPinned(), c.pinned) << c.height;
        // The footer shows only when pinned, but the guest button must stay visible either way.
        EXPECT_EQ(shows("account-gate-guest-footer"), c.pinned) << c.height;
        EXPECT_TRUE(shows("account-gate-guest")) << c.height;
        // A widget without a parent is its own window, so this catches a button left without one
        // when the layout switches.
        EXPECT_EQ(harness.find(QStringLiteral("account-gate-guest"))->window(), harness.window());
    }
}

TEST_F(AccountGatePageTest, ContinueAsGuestEndsInDoneAndIsNotOfferedOnTheCodeStep)
{
    AccountGateOptions options;
    options.offerGuest = true;
    open(options);
    type("account-gate-email-field", QStringLiteral("a@b.c"));
    click("account-gate-send-code");
    settle();
    EXPECT_FALSE(shows("account-gate-guest"));
    // The guest button was hidden on the code step, so the test returns to the chooser before
    // clicking it.
    click("account-gate-back");
    click("account-gate-guest");
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_EQ(rig.store->status(), AccountStatus::Guest);
}

TEST_F(AccountGatePageTest, VaultBannerRetriesThenTurnsPermanent)
{
    // Set before open(), which loads the store: a remembered user whose token cannot be read is
    // what brings up the banner.
    rig.prefs.setString(kUserId, QStringLiteral("user-1"));
    rig.vault.readFailure = TokenVaultError(QStringLiteral("read"), QStringLiteral("locked"), false);
    open();
    ASSERT_TRUE(shows("account-gate-vault-banner"));
    EXPECT_EQ(text("account-gate-vault-message"),
              "Your saved sign-in couldn't be read on this device. Try again, or sign in again.");
    EXPECT_TRUE(shows("account-gate-vault-retry"));
    EXPECT_TRUE(shows("account-gate-vault-sign-in"));
    EXPECT_TRUE(shows("account-gate-vault-continue"));

    rig.vault.readFailure.reset(); // the read now finds nothing
    click("account-gate-vault-retry");
    settle();
    // A read that works but finds no token cannot be helped by another try, so the wording changes
    // and the retry button goes. Nothing is done yet, as the user still has to choose.
    EXPECT_EQ(text("account-gate-vault-message"), "Your saved sign-in couldn't be read on this device. Sign in "
                                                  "again, or continue without signing in.");
    EXPECT_FALSE(shows("account-gate-vault-retry"));
    EXPECT_EQ(done, 0);

    click("account-gate-vault-continue");
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_FALSE(shows("account-gate-vault-banner"));
}

TEST_F(AccountGatePageTest, AVaultRetryThatBringsTheSignInBackIsDone)
{
    rig.prefs.setString(kUserId, QStringLiteral("user-1"));
    rig.vault.readFailure = TokenVaultError(QStringLiteral("read"), QStringLiteral("locked"), false);
    // After the retry reads rt-1 from the vault, this answer lets the refresh succeed and replaces
    // the token with rt-2.
    rig.service.answer(kRefresh, 200, sessionBody("at", "rt-2"));
    open();
    ASSERT_TRUE(shows("account-gate-vault-banner"));
    // Both changes come before the click, so that the retry finds a readable vault with a token in
    // it.
    rig.vault.readFailure.reset();
    rig.vault.stored = QStringLiteral("rt-1");
    click("account-gate-vault-retry");
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_EQ(rig.store->status(), AccountStatus::SignedIn);
}

TEST_F(AccountGatePageTest, VaultSignInScrollsToTheEmailFieldAndFocusesIt)
{
    rig.prefs.setString(kUserId, QStringLiteral("user-1"));
    rig.vault.readFailure = TokenVaultError(QStringLiteral("read"), QStringLiteral("locked"), true);
    AccountGateOptions options;
    options.showHostFraming = true;
    // The small window, with the host framing added, makes the content taller than the view, so
    // there is something to scroll.
    open(options, QSize(400, 360));
    auto *field = harness.find(QStringLiteral("account-gate-email-field"));
    click("account-gate-vault-sign-in");
    // Focus arrives only after time has passed on the virtual clock, so it is absent right after
    // the click and present once 200 ms have been advanced.
    EXPECT_FALSE(field->hasFocus());
    clock.advance(200ms);
    WidgetHarness::flush();
    EXPECT_TRUE(field->hasFocus());
    EXPECT_GT(harness.findAs<QScrollBar>(QStringLiteral("account-gate-scrollbar"))->value(), 0);
}

TEST_F(AccountGatePageTest, GoogleCancelledShowsNothingAndAFailureShowsItsSentenceAndStages)
{
    open();
    // With neither a token nor a failure scripted, the fake stands for a user who closed the
    // Google prompt.
    click("account-gate-google");
    settle();
    EXPECT_FALSE(shows("account-gate-error"));
    EXPECT_EQ(done, 0);

    // The same page is used for a second try, so the log ends up holding the stages of both.
    google.failure = std::make_exception_ptr(GoogleSignInBrowserFlowFailed(QStringLiteral("state mismatch")));
    click("account-gate-google");
    settle();
    EXPECT_EQ(text("account-gate-error"), googleSignInErrorMessage(google.failure));
    std::vector<std::string> stages;
    // Other account records are skipped. The detail of a stage record is itself JSON text and has
    // to be parsed a second time.
    for (const auto &r : logs.records("account")) {
        if (jsonQString(r, "summary") != QStringLiteral("google_sign_in_stage"))
            continue;
        const auto parsed = parseJson(jsonString(r, "detail").value_or(""));
        ASSERT_TRUE(parsed && parsed->is_object());
        // Points into `parsed`, so it is valid only within this turn of the loop.
        const json::object *detail = &parsed->as_object();
        EXPECT_EQ(jsonString(*detail, "platform"), "linux");
        EXPECT_EQ(jsonString(*detail, "flow"), "interactive");
        EXPECT_TRUE(detail->contains("attempt") && detail->contains("process"));
        stages.emplace_back(jsonString(*detail, "stage").value_or(""));
        // The error key must be there on a failed stage and absent on the others.
        EXPECT_EQ(detail->contains("error"), stages.back() == "failed");
    }
    // Two stages for each click, in order: the cancelled try, then the failed one.
    EXPECT_EQ(stages, (std::vector<std::string>{"started", "provider_returned_no_token", "started", "failed"}));
}

TEST_F(AccountGatePageTest, GoogleTokenSignsInAndConvertsTheGuidWhenAsked)
{
    // The store becomes a guest first, so that it has a guid to convert; open() then works on this
    // same store.
    AccountStore &store = load();
    awaitTask(store.continueAsGuest());
    ASSERT_TRUE(store.guid());
    rig.service.answer(kGoogle, 200, sessionBody("at", "rt", "user-g"));
    // Answers the first conversion only. Sign-in itself succeeds, so the store is signed in while
    // the page still shows the error and does not report done.
    rig.service.once(kConvert, 409, QStringLiteral(R"({"error":"guid_taken"})"));
    google.token = QStringLiteral("id-token");
    AccountGateOptions options;
    options.convertGuid = true;
    open(options);
    click("account-gate-google");
    settle();
    EXPECT_EQ(store.status(), AccountStatus::SignedIn);
    EXPECT_EQ(text("account-gate-error"), "This device is linked to a different account. Sign in to that account, "
                                          "or contact us to move it.");
    EXPECT_EQ(done, 0);

    rig.service.answer(kConvert, 200, QStringLiteral("{}"));
    // The second click signs in again and repeats the conversion, which brings the count of
    // conversion calls to 2.
    click("account-gate-google");
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_EQ(rig.service.calls(kConvert), 2);
}

TEST_F(AccountGatePageTest, AnUnavailableGoogleDisablesTheButtonWithItsNote)
{
    google.available = false;
    open();
    EXPECT_FALSE(harness.find(QStringLiteral("account-gate-google"))->isEnabled());
    EXPECT_TRUE(shows("account-gate-google-note"));
    google.available = true;
    // A new page is opened after the change, so the test does not expect an open page to notice
    // it.
    open();
    EXPECT_TRUE(harness.find(QStringLiteral("account-gate-google"))->isEnabled());
    EXPECT_FALSE(shows("account-gate-google-note"));
}

TEST_F(AccountGatePageTest, AReturningGoogleUserHoldsBusyForTheSilentAttemptOnly)
{
    // The hint has to be stored before load(), which reads it into the store.
    rig.prefs.setString(kProviderHint, QStringLiteral("google"));
    AccountStore &store = load();
    ASSERT_EQ(store.providerHint(), AccountProviderHint::Google);
    // Must be in place before open(), because the silent attempt begins as the page opens. The
    // unsettled gate keeps that attempt pending, so the busy state can be observed.
    google.silentGate = std::make_shared<OneShot<bool>>();
    open();
    EXPECT_EQ(google.silents, 1);
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(harness.find(QStringLiteral("account-gate-send-code"))->isEnabled());
    google.silentGate->settle(true);
    settle();
    // Still one: the end of the attempt must not start another.
    EXPECT_EQ(google.silents, 1);
    EXPECT_EQ(page->step(), AccountGatePage::Step::Chooser);
    EXPECT_FALSE(shows("account-gate-error"));
    // No level is given, so the silent attempt must leave no account record at all, not merely no
    // warning.
    EXPECT_TRUE(summaries().empty());
}

TEST_F(AccountGatePageTest, ThePhoneSectionShowsOnlyWithAHostSessionWhileNotSignedIn)
{
    open();
    EXPECT_FALSE(shows("device-signin-panel"));
    EXPECT_FALSE(shows("device-signin-or-email"));

    rig.engine.standing["account_status"] = FakeEngineAccount::unclaimed();
    // Queued before the session is bound, since the panel asks for its code as soon as it appears.
    engine.push(ScriptedDeviceSignin::pending("PHON", 600));
    awaitTask(rig.store->bindHost(rig.engine.session()));
    WidgetHarness::flush();
    ASSERT_TRUE(rig.store->hostSession());
    EXPECT_TRUE(shows("device-signin-panel"));
    EXPECT_TRUE(shows("device-signin-or-email"));
    EXPECT_EQ(text("device-signin-code"), "PHON");

    // the phone approves: the panel's adoption signs the store in and ends in done
    engine.push(ScriptedDeviceSignin::state("approved"));
    // The claimed status and the access token are both in place before the clock moves, because
    // the adoption that follows the approval needs them.
    rig.engine.standing["account_status"] = FakeEngineAccount::claimed(QStringLiteral("user-p"));
    rig.engine.standing["account_access_token"] = json::object{{"status", "success"}, {"access_token", "eng-at"}};
    // The panel polls on the virtual clock; moving it by two seconds lets the next poll receive
    // the approval.
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_EQ(rig.store->status(), AccountStatus::SignedIn);
    WidgetHarness::flush();
    EXPECT_FALSE(shows("device-signin-panel"));
}

TEST_F(AccountGatePageTest, JoinAMixRunsTheOpenersActionAndShowsItsFailure)
{
    int joins = 0;
    AccountGateOptions options;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call itself, instead of being held in the task and rethrown
    // when the page awaits it.
    options.onJoinMix = [&]() -> QCoro::Task<> {
        ++joins;
        throw AuthApiError(QStringLiteral("rate_limited"), 429);
        co_return;
    };
    open(options);
    click("account-gate-join-party");
    settle();
    EXPECT_EQ(joins, 1);
    // The opener's error goes through the same wording as the page's own failures: rate_limited
    // becomes this sentence.
    EXPECT_EQ(text("account-gate-error"), "Too many tries. Wait a while, then try again.");
    // Without onJoinMix the page must not offer the button.
    open();
    EXPECT_FALSE(shows("account-gate-join-party"));
}

} // namespace
