// The account block of the settings over a real account store on fakes.
#include "client/account/account_fakes.h"
#include "client/account/await_task.h"
#include "client/settings_widgets/settings_fixture.h"

#include "support/wait.h"
#include "widgets/kit/navigator.h"
#include "widgets/settings/account_section.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace {

// Shows the account section over an account store whose service and engine are fakes, and checks
// its texts, buttons, dialogs and messages. Replies are set on the rig first, then the store is
// made and loaded, then signed in or bound where the test needs it, and then the section is shown.
// show() puts the section on a navigator inside a window with an overlay layer, so pages, messages
// and separate dialog windows can each be looked up. The last two tests skip that setup to cover a
// store that is not loaded and no store at all.
const QString kVerify = QStringLiteral("/v1/otp/verify");
const QString kDelete = QStringLiteral("/v1/account/delete");
const QString kIdentities = QStringLiteral("/v1/account/identities");

class AccountSectionTest : public SettingsWidgetTest
{
protected:
    void SetUp() override
    {
        rig.service.answer(QStringLiteral("/v1/token/revoke"), 200, QStringLiteral("{}"));
        rig.service.answer(kIdentities, 200, QStringLiteral(R"({"account":{"email":"a@b.c","is_private_email":false}})"));
        // The store has to be loaded before the section is shown; without load() the section stays
        // at "Checking…", as a test further down shows.
        awaitTask(rig.make().load());
    }
    void show()
    {
        SettingsContext c = context();
        c.stores.accountStore = rig.store.get();
        c.rootNavigator = &navigatorKey;
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        navigator = new Navigator(root);
        // The key is attached before the section is made, since the section gets the key through
        // its context.
        navigatorKey.attach(navigator);
        column->addWidget(navigator);
        navigator->push(new AccountSettingsSection(c));
        layer = new OverlayLayer(root, t.clock());
        // A test may call show() more than once, so the earlier window goes first. By now the
        // navigator, its key and the layer all belong to the new root, so none of them is lost
        // with the old one.
        delete ui.window();
        ui.show(root, QSize(700, 800));
        WidgetHarness::flush();
    }
    // Signs in by code with a reply good for one verification. The address and code are just
    // placeholders for the fake; `user` decides the account id. Call it after the store was made
    // and loaded.
    void signIn(const char *user)
    {
        rig.service.once(kVerify, 200, sessionBody("at", "rt", user));
        awaitTask(rig.store->signInWithCode(QStringLiteral("a@b.c"), QStringLiteral("123456")));
        WidgetHarness::flush();
    }
    // Names the visible account buttons in the order findChildren() gives them. The tests compare
    // whole lists, so an extra, missing or reordered button fails.
    [[nodiscard]] QStringList buttons() const
    {
        QStringList keys;
        for (QPushButton *b : navigator->findChildren<QPushButton *>()) {
            if (b->isVisible() && b->objectName().startsWith(QStringLiteral("account-")))
                keys << b->objectName();
        }
        return keys;
    }
    // Dialogs are windows of their own and not children of the test window, so they are looked for
    // among the application's top-level widgets. Hidden ones do not count; the result is null if
    // none matches.
    static QWidget *topLevel(const QString &key)
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == key && w->isVisible())
                return w;
        }
        return nullptr;
    }
    // Deletes through the same two clicks a user makes. The reply must be set before them, because
    // confirming sends the request. If the dialog does not open, the ASSERT leaves only this
    // helper and the calling test goes on.
    void deleteAndConfirm(const QString &reply)
    {
        rig.service.answer(kDelete, 200, reply);
        ui.click(ui.find(QStringLiteral("account-delete")));
        QWidget *dialog = topLevel(QStringLiteral("account-delete-dialog"));
        ASSERT_TRUE(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("account-delete-confirm"))->click();
        WidgetHarness::flush();
    }

    AccountRig rig;
    NavigatorKey navigatorKey;
    // A QPointer, because the navigator belongs to the window and turns null when that is deleted.
    QPointer<Navigator> navigator;
};

TEST_F(AccountSectionTest, TheStatusDecidesTheLinesAndActions)
{
    show();
    EXPECT_EQ(text(QStringLiteral("account-status")), QStringLiteral("Not signed in"));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("account-sign-in")});
    EXPECT_EQ(text(QStringLiteral("account-help")),
              QStringLiteral("Need help with your account? Email " TAVOLUNE_SUPPORT_EMAIL "."));

    awaitTask(rig.store->continueAsGuest());
    WidgetHarness::flush();
    EXPECT_EQ(text(QStringLiteral("account-status")), QStringLiteral("Using Tavolune without an account"));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("account-convert")});
    // The line below reads the id through the optional, so it must be there.
    ASSERT_TRUE(rig.store->guid());
    EXPECT_EQ(text(QStringLiteral("account-device-id")), QStringLiteral("Device ID: ") + rig.store->guid()->left(8));

    ui.click(ui.find(QStringLiteral("account-convert")));
    ASSERT_TRUE(navigator->topPage());
    EXPECT_EQ(navigator->topPage()->objectName(), QStringLiteral("settings-account-gate"));
}

TEST_F(AccountSectionTest, SignedInShowsTheAccountAndItsThreeActions)
{
    struct Case
    {
        const char *name;
        int status;
        const char *identities;
        const char *detail;
    } cases[] = {
        {"email", 200, R"({"account":{"email":"a@b.c","is_private_email":false}})", "Account a@b.c"},
        {"private email", 200, R"({"account":{"email":"x@relay.example","is_private_email":true}})",
         "Apple sign-in, email hidden"},
        // No display from the service: the account's id, cut to its first 8 characters.
        {"no display", 404, R"({"error":"not_found"})", "Account ID: user-012"},
    };
    // Each case makes a new store, which drops the previous sign-in. The identities reply has to
    // be set before that store signs in, and the section is shown last, over the new store.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.service.answer(kIdentities, c.status, QString::fromUtf8(c.identities));
        awaitTask(rig.make().load());
        signIn("user-0123456789abcdefg");
        show();
        EXPECT_EQ(text(QStringLiteral("account-status")), QStringLiteral("Signed in"));
        EXPECT_EQ(text(QStringLiteral("account-detail")), QString::fromUtf8(c.detail));
        // The extra parentheses keep the list one macro argument; the preprocessor would split it
        // at the commas inside the braces.
        EXPECT_EQ(buttons(), (QStringList{QStringLiteral("account-sign-out"), QStringLiteral("account-switch"),
                                          QStringLiteral("account-delete")}));
    }
}

TEST_F(AccountSectionTest, ADeletionWithNothingLeftToDoSaysSo)
{
    signIn("user-1");
    show();
    deleteAndConfirm(QStringLiteral(R"({"apple_revoke":"none","google_revoke":"none"})"));
    EXPECT_EQ(barText(), QStringLiteral("Account deleted."));
    // With "none" for both providers there is nothing to remove by hand, so no guidance window may
    // open.
    EXPECT_FALSE(topLevel(QStringLiteral("account-delete-apple-guidance")));
}

TEST_F(AccountSectionTest, TheRemovalGuidanceOutlivesTheSectionAndClosesOnlyByItsButtons)
{
    FakeUrlLauncher browser;
    // Makes the launcher report failure, so the help button below leads to the message about a
    // page that did not open.
    browser.answer = false;
    signIn("user-1");
    show();
    // Both providers ask for removal by hand, so the guidance must hold an address and a button
    // for each.
    deleteAndConfirm(QStringLiteral(R"({"apple_revoke":"manual_required","apple_manual_revoke_required":true,
        "google_manual_revoke_required":true})"));
    auto *guidance = qobject_cast<AccountRemovalGuidance *>(topLevel(QStringLiteral("account-delete-apple-guidance")));
    ASSERT_TRUE(guidance);
    QStringList texts;
    // The addresses must be readable as text too, which matters when the browser cannot be opened.
    for (QLabel *l : guidance->findChildren<QLabel *>())
        texts << l->text();
    EXPECT_TRUE(texts.contains(appleSignInHelpUrl()));
    EXPECT_TRUE(texts.contains(googleConnectionsUrl()));
    EXPECT_TRUE(guidance->findChild<QPushButton *>(QStringLiteral("account-delete-apple-help")));
    EXPECT_TRUE(guidance->findChild<QPushButton *>(QStringLiteral("account-delete-google-help")));

    // The section and the page under it go; the guidance stays, whatever Escape or the window asks.
    navigator->pop();
    WidgetHarness::flush();
    QTest::keyClick(guidance, Qt::Key_Escape);
    guidance->close();
    WidgetHarness::flush();
    ASSERT_TRUE(topLevel(QStringLiteral("account-delete-apple-guidance")));

    guidance->findChild<QPushButton *>(QStringLiteral("account-delete-google-help"))->click();
    EXPECT_TRUE(guidance->openFailed());
    // The launcher counts the attempt although it reported failure, so exactly one address was
    // asked for.
    EXPECT_EQ(browser.opened.size(), 1u);
    EXPECT_TRUE(guidance->findChild<QLabel *>(QStringLiteral("account-delete-open-failed"))->isVisible());

    // Turns null only when the widget is really deleted, which tells that apart from a window that
    // is merely hidden. The flush lets a deferred deletion happen first.
    QPointer<QWidget> gone(guidance);
    guidance->findChild<QPushButton *>(QStringLiteral("account-delete-guidance-done"))->click();
    WidgetHarness::flush();
    EXPECT_FALSE(gone);
}

TEST_F(AccountSectionTest, AFailedSignOutIsExplainedAndSwitchingThenOpensNoGate)
{
    // Here the sign-in comes from the engine: it reports a claimed account and bindHost() takes
    // that over, without a code.
    rig.engine.standing["account_status"] = FakeEngineAccount::claimed(QStringLiteral("user-e"));
    awaitTask(rig.store->bindHost(rig.engine.session()));
    show();
    ASSERT_EQ(text(QStringLiteral("account-status")), QStringLiteral("Signed in"));
    QWidget *sectionPage = navigator->topPage();

    for (const char *key : {"account-sign-out", "account-switch"}) {
        SCOPED_TRACE(key);
        FakeEngineAccount::Reply failing;
        failing.transportFailure = true;
        // One failing reply is queued for each round. Switching accounts signs out first, so both
        // buttons use up the same kind of reply.
        rig.engine.queued["account_sign_out"].push_back(failing);
        ui.click(ui.find(QString::fromLatin1(key)));
        ASSERT_TRUE(waitUntil([&] { return !barText().isEmpty(); }));
        EXPECT_EQ(barKey(), QStringLiteral("account-sign-out-error"));
        // The store words an engine that did not answer as the account service being out of reach.
        EXPECT_TRUE(barText().startsWith(QStringLiteral("Couldn't reach Tavolune."))) << barText().toStdString();
        EXPECT_EQ(rig.store->status(), AccountStatus::SignedIn);
        EXPECT_TRUE(ui.find(QStringLiteral("account-sign-out"))->isEnabled());
        // The page must be the very one from before: after a failed sign-out, switching may not go
        // on to the sign-in gate.
        EXPECT_EQ(navigator->topPage(), sectionPage);
        // Clears the message before the next round, whose wait for a non-empty text would
        // otherwise be met at once by the old one.
        layer->hideCurrent();
    }
}

TEST_F(AccountSectionTest, AStoreNotLoadedYetIsCheckingWithoutActions)
{
    // A rig of its own, made but not loaded, because SetUp has already loaded the shared one.
    AccountRig fresh;
    fresh.make();
    SettingsContext c = context();
    c.stores.accountStore = fresh.store.get();
    showInWindow(new AccountSettingsSection(c));
    EXPECT_EQ(text(QStringLiteral("account-status")), QStringLiteral("Checking…"));
    EXPECT_EQ(text(QStringLiteral("account-detail")), QStringLiteral("Reading this device's saved sign-in."));
    // The buttons may exist as long as they are hidden; only a visible one would offer an action
    // before the status is known.
    for (QPushButton *b : ui.window()->findChildren<QPushButton *>())
        EXPECT_FALSE(b->isVisible() && b->objectName().startsWith(QStringLiteral("account-"))) << b->objectName().toStdString();
}

TEST_F(AccountSectionTest, WithoutAnAccountStoreNothingShows)
{
    // The context is passed on without an account store, and the section must cope with that by
    // leaving out even the status line.
    showInWindow(new AccountSettingsSection(context()));
    EXPECT_FALSE(ui.shows(QStringLiteral("account-status")));
}

} // namespace
