/*
 * Tests what the app menu gets back over its channel, and the two link widgets that open web
 * pages. The blocker tests check the word that says why settings cannot open on a given screen.
 * The channel test goes through the whole exchange: a blocker word, then a registered action, then
 * the feedback dialog. The link tests switch a fake launcher between success and failure and look
 * at what the widget shows.
 */
#include "widgets/app_menu/app_menu.h"

#include "support/app_log_capture.h"
#include "support/widgets/recording_fakes.h"
#include "support/widgets/widget_harness.h"
#include "widgets/kit/navigator.h"
#include "widgets/links/url_opener.h"

#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// The parent owns the screen, so the test's local owner deletes every one it makes. An owner that
// is not a widget casts to null and leaves the screen without a parent.
QWidget *screenOf(ScreenKind kind, QObject *owner, bool busy = false)
{
    auto *w = new QWidget;
    w->setParent(qobject_cast<QWidget *>(owner));
    setScreenKind(w, kind);
    setEngineSetupBusy(w, busy);
    return w;
}

} // namespace

TEST(AppMenu, BlockerWordsForEveryScreenKind)
{
    QWidget owner;
    struct Case
    {
        const char *name;
        ScreenKind kind;
        bool busy;
        const char *word;
    };
    // The busy flag matters for the setup page: the same kind answers setup while it is busy and
    // offline when it is not.
    const Case cases[] = {
        {"recovery screen", ScreenKind::SavedSettingsError, false, "unreadable"},
        {"join flow", ScreenKind::JoinFlowPage, false, "joining"},
        {"setup updating", ScreenKind::EngineSetupPage, true, "setup"},
        {"setup start failure", ScreenKind::EngineSetupPage, false, "offline"},
        {"first-run wizard", ScreenKind::FirstRunWizardContainer, false, "setup"},
        {"other build", ScreenKind::EngineOtherBuildPage, false, "offline"},
        {"offline", ScreenKind::EngineOfflinePage, false, "offline"},
        {"discover hosts", ScreenKind::DiscoverHostsPage, false, "offline"},
        {"arrival chooser", ScreenKind::ArrivalChooserPage, false, "signin"},
        {"account gate", ScreenKind::AccountGatePage, false, "signin"},
        {"anything else", ScreenKind::Other, false, "starting"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settingsBlockerFor(screenOf(c.kind, &owner, c.busy)), c.word);
    }
    // With no screen at all the answer is the same as for a screen of an unlisted kind.
    EXPECT_EQ(settingsBlockerFor(nullptr), "starting");
}

TEST(AppMenu, TheSignInGateBehindTheArrivalBackFrameAnswersSignin)
{
    QWidget owner;
    QWidget *gate = screenOf(ScreenKind::AccountGatePage, &owner);
    QWidget *signIn = screenOf(ScreenKind::ArrivalSignInFrame, &owner);
    QWidget *back = screenOf(ScreenKind::ArrivalBackFrame, &owner);
    // The frames nest two deep, back around signIn around gate, so the answer has to be looked up
    // through both.
    setFramedScreen(signIn, gate);
    setFramedScreen(back, signIn);
    EXPECT_EQ(settingsBlockerFor(back), "signin");
    // With the inner link cut, the chain ends at a frame that holds no screen, and the answer
    // falls back to starting.
    setFramedScreen(signIn, nullptr);
    EXPECT_EQ(settingsBlockerFor(back), "starting");
}

TEST(AppMenu, ChannelAnswersOpenSettingsFeedbackAndUnknownMethods)
{
    WidgetHarness ui;
    NavigatorKey key;
    AppMenuSettings settings;
    installAppMenuHandler(key, settings);
    ChannelPeer host(kAppMenuChannel);

    settings.setBlocker("offline");
    EXPECT_EQ(host.call("openSettings").value, QVariant("offline"));
    // Only the address of this variable matters: it identifies who registered the action, and
    // clearing needs the same one.
    int owner = 0;
    std::optional<QString> reason;
    // The action returns no value when settings opened, which reaches the caller as true, or the
    // reason they did not. It takes precedence over the blocker set above.
    settings.setOpenSettings(&owner, [&] { return reason; });
    EXPECT_EQ(host.call("openSettings").value, QVariant(true));
    reason = "covered";
    EXPECT_EQ(host.call("openSettings").value, QVariant("covered"));
    int other = 0;
    settings.clearOpenSettings(&other); // not its action: kept
    EXPECT_EQ(host.call("openSettings").value, QVariant("covered"));
    settings.clearOpenSettings(&owner);
    // The blocker word was kept underneath and answers again once the action is gone.
    EXPECT_EQ(host.call("openSettings").value, QVariant("offline"));

    EXPECT_EQ(host.call("sendFeedback").value, QVariant(false)); // no root navigator yet
    auto *nav = new Navigator;
    nav->push(new QWidget);
    key.attach(nav);
    ui.show(nav);
    EXPECT_EQ(host.call("sendFeedback").value, QVariant(true));
    // The call has already answered; the flush lets the dialog come up before the test looks for
    // it.
    ui.flush();
    EXPECT_TRUE(nav->hasPopups());
    EXPECT_TRUE(ui.shows("app-menu-feedback-dialog"));
    ui.click(ui.find("app-menu-feedback-close"));
    EXPECT_FALSE(nav->hasPopups());

    const MethodResult unknown = host.call("quit");
    EXPECT_EQ(unknown.kind, MethodResult::Kind::NotImplemented);
    EXPECT_EQ(unknown.message, "app_menu: unknown method quit");
    // The channel is found by name, and its handler was installed with this test's key and
    // settings, so it is taken off before they are destroyed.
    MethodChannel(kAppMenuChannel).setMethodCallHandler({});
}

TEST(HelpLink, AFailedOpenShowsTheTextAndTheAddressUntilASuccess)
{
    WidgetHarness ui;
    AppLogCapture log;
    FakeUrlLauncher launcher;
    launcher.answer = false;
    ui.show(new HelpLink("Live Mix guide", liveMixHelpUrl(),
                         "The help page couldn't open. Copy this link into your browser."),
            QSize(400, 200));
    EXPECT_FALSE(ui.shows("help-link-failure"));
    ui.click(ui.find("help-link"));
    EXPECT_TRUE(ui.shows("help-link-failure"));
    EXPECT_EQ(ui.findAs<QLabel>("help-link-address")->text(), liveMixHelpUrl());
    launcher.answer = true;
    ui.click(ui.find("help-link"));
    EXPECT_FALSE(ui.shows("help-link-failure"));
    // Both clicks reached the launcher: an earlier failure does not stop the link from trying
    // again.
    EXPECT_EQ(launcher.opened.size(), 2u);
}

TEST(PrivacyPolicyLinkRow, ARefusedOpenShowsTheAddressInADialog)
{
    WidgetHarness ui;
    AppLogCapture log;
    FakeUrlLauncher launcher;
    ui.show(new PrivacyPolicyLinkRow, QSize(400, 100));
    ui.click(ui.find("settings-privacy-policy"));
    // The fake's answer is untouched so far and counts as a success, so no dialog appears.
    EXPECT_FALSE(ui.shows("privacy-policy-dialog"));
    launcher.answer = false;
    ui.click(ui.find("settings-privacy-policy"));
    ASSERT_TRUE(ui.shows("privacy-policy-dialog"));
    ui.click(ui.find("privacy-policy-dialog-close"));
    EXPECT_FALSE(ui.shows("privacy-policy-dialog"));
}
