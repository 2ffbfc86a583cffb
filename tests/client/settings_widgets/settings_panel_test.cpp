// The settings panel: its two lists, the engine address and this computer's address.
#include "client/settings_widgets/settings_fixture.h"

#include "main/connection_settings.h"
#include "state/host_scope.h"
#include "widgets/settings/settings_panel.h"

#include <QApplication>
#include <QFile>
#include <QLayout>
#include <QToolButton>

namespace {

// Checks the settings panel on a fake link: which rows hosts and guests get, when an edited host
// address is committed, and what is shown as this computer's own address. The panel reports a
// switch through a callback that fills the switched list, while saved() reads the preferences, so
// dialling and saving are checked apart. Typing with edit() commits nothing by itself; a commit
// follows from Enter, from leaving the field or from the button for this computer. The closing
// tests mount the panel in its shell frame, where an edit under way must be dropped.
QStringList rowNames(QWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->layout()->count(); ++i) {
        // A spacer's layout item has no widget, so gaps are skipped and the names come out in
        // layout order.
        if (QWidget *w = list->layout()->itemAt(i)->widget())
            names << w->objectName();
    }
    return names;
}

class SettingsPanelTest : public SettingsWidgetTest
{
protected:
    SettingsPanel *showPanel(SettingsContext c)
    {
        // The callback only records the address. No host is really dialled, so a test sees exactly
        // what the panel asked for.
        panel = new SettingsPanel(std::move(c), [this](const QString &address) { switched << address; });
        showInWindow(panel, QSize(560, 1400));
        WidgetHarness::flush();
        return panel;
    }
    SettingsPanel *showPanel() { return showPanel(context()); }
    [[nodiscard]] QLineEdit *field() const { return ui.findAs<QLineEdit>(QStringLiteral("server-address-field")); }
    void edit(const QString &text)
    {
        // Focus comes first because the field acts differently without it: an unfocused field
        // follows the session address, and only a focused one can commit by being left.
        field()->setFocus();
        field()->setText(text);
    }
    void enter() { ui.key(field(), Qt::Key_Return); }
    // An empty optional means that nothing was ever written, which a test can tell apart from a
    // saved localhost:6789.
    [[nodiscard]] std::optional<QString> saved() { return t.preferences().getString(kServerAddressKey); }

    QStringList switched;
    // Turns null by itself when the window deletes the panel.
    QPointer<SettingsPanel> panel;
};

TEST_F(SettingsPanelTest, AHostSeesEverySectionInOrder)
{
    showPanel();
    EXPECT_TRUE(ui.shows(QStringLiteral("server-address-field")));
    // The comparison is exact, so a section added, dropped or moved fails here. The paired devices
    // slot is listed although context() gives no factory for it: an empty slot keeps its place and
    // name.
    EXPECT_EQ(rowNames(ui.find(QStringLiteral("settings-host-rows"))),
              (QStringList{"settings-engine-rows", "settings-processing-posture", "settings-on-device-analysis",
                           "settings-account", "settings-paired-devices", "settings-music-folders", "settings-tips",
                           "settings-listen-view", "settings-orientation", "settings-live-mix", "settings-privacy-row",
                           "settings-about", "settings-support-section", "settings-uninstall-section", "settings-session",
                           "settings-host-controls"}));
}

TEST_F(SettingsPanelTest, AGuestSeesOnlyItsSixRowsAndTheListFollowsTheClass)
{
    // The role is set before the panel is built, so this covers a panel that starts as a guest's;
    // the change of a live panel follows below.
    t.setGuest(true);
    showPanel();
    QWidget *rows = ui.find(QStringLiteral("settings-guest-rows"));
    // rowNames() dereferences the list, so a missing one has to stop the test here.
    ASSERT_TRUE(rows);
    // The gap between the orientation section and the privacy row is a spacer, not a widget.
    EXPECT_EQ(rowNames(rows), (QStringList{"settings-tips", "settings-orientation", "settings-privacy-row",
                                           "settings-about", "settings-support-section"}));
    EXPECT_FALSE(ui.shows(QStringLiteral("server-address-field")));
    EXPECT_FALSE(ui.shows(QStringLiteral("content-filter-slider")));
    EXPECT_TRUE(ui.shows(QStringLiteral("tutorial_tips_switch")));

    // The same panel must swap its list when the role changes, without being built again by the
    // test.
    t.setGuest(false);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("settings-host-rows")));
    EXPECT_TRUE(ui.shows(QStringLiteral("server-address-field")));

    // An edit under way goes with the block when the list turns into the guest's: nothing switches.
    edit(QStringLiteral("10.0.0.9"));
    // Without focus the next check would prove little: taking the block away makes a focused field
    // lose focus, and that must not count as a commit.
    ASSERT_TRUE(field()->hasFocus());
    t.setGuest(true);
    WidgetHarness::flush();
    EXPECT_TRUE(switched.isEmpty());
    EXPECT_EQ(saved(), std::nullopt);
}

TEST_F(SettingsPanelTest, AHostChangeBuildsTheHostScopedRowsAnew)
{
    int pairedMade = 0;
    SettingsContext c = context();
    // The factory counts its calls, which shows how often the host-scoped rows are built.
    c.pairedDevicesSection = [&](QWidget *parent) {
        ++pairedMade;
        auto *w = new QWidget(parent);
        w->setObjectName(QStringLiteral("fake-paired-devices"));
        return w;
    };
    showPanel(c);
    // A QPointer goes null when its widget is deleted. That lets the check after the host change
    // tell a rebuilt section from the old one reused under the same name.
    QPointer<QWidget> rowsBefore = ui.find(QStringLiteral("content-filter-section"));
    ASSERT_TRUE(rowsBefore);
    EXPECT_EQ(pairedMade, 1);
    EXPECT_FALSE(ui.shows(QStringLiteral("music-folders-anything"))); // no factory: nothing placed

    // Clearing the scope is how a host change reaches the panel; the deletion and the rebuild are
    // seen after the flush.
    t.hostScope().clear(QStringLiteral("test host change"));
    WidgetHarness::flush();
    EXPECT_FALSE(rowsBefore);
    EXPECT_TRUE(ui.shows(QStringLiteral("content-filter-section")));
    EXPECT_EQ(pairedMade, 2);
}

TEST_F(SettingsPanelTest, CommittingTheAddress)
{
    showPanel();
    // The address in force when neither a session nor the preferences name one.
    ASSERT_EQ(field()->text(), QStringLiteral("localhost:6789"));

    // Enter on the address in force does nothing.
    edit(QStringLiteral("localhost:6789"));
    enter();
    EXPECT_TRUE(switched.isEmpty());
    EXPECT_EQ(saved(), std::nullopt);

    // The same address with an upper-case host only rewrites the field.
    edit(QStringLiteral("LocalHost:6789"));
    enter();
    EXPECT_TRUE(switched.isEmpty());
    EXPECT_EQ(field()->text(), QStringLiteral("localhost:6789"));

    // An address without a port gets 6789. The full form is what is dialled, shown, saved and
    // taken as the address in force.
    edit(QStringLiteral("192.168.1.5"));
    enter();
    EXPECT_EQ(switched, QStringList{QStringLiteral("192.168.1.5:6789")});
    EXPECT_EQ(field()->text(), QStringLiteral("192.168.1.5:6789"));
    EXPECT_EQ(saved(), QStringLiteral("192.168.1.5:6789"));
    EXPECT_EQ(panel->addressInForce(), QStringLiteral("192.168.1.5:6789"));
}

TEST_F(SettingsPanelTest, ARefusedAddressIsExplainedAndSelected)
{
    struct Case
    {
        const char *typed;
        const char *sentence;
    } cases[] = {{"", "Enter the host's address, like 192.168.1.5:6789."},
                 {"[::1]:6789", "That kind of address doesn't work here. Use one like 192.168.1.5:6789."},
                 {"studio.lan:0", "Port 0 isn't valid. Use a number from 1 to 65535."}};
    showPanel();
    // One panel serves all the cases, so from the second on the earlier error is still showing and
    // has to be replaced by the new sentence.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        edit(QString::fromLatin1(c.typed));
        enter();
        EXPECT_EQ(text(QStringLiteral("server-address-error")), QString::fromLatin1(c.sentence));
        EXPECT_TRUE(ui.shows(QStringLiteral("server-address-error")));
        // The whole text is selected so that typing replaces it. For the empty case both sides are
        // empty strings.
        EXPECT_EQ(field()->selectedText(), field()->text());
    }
    // Checked after the loop, so this covers all three refusals: none was dialled or saved.
    EXPECT_TRUE(switched.isEmpty());
    EXPECT_EQ(saved(), std::nullopt);
}

TEST_F(SettingsPanelTest, LeavingTheFieldCommitsAndAnUnfocusedFieldFollowsTheSession)
{
    showPanel();
    // The field has no focus yet, so it takes the session address in lower case. Following the
    // session is not a commit, so no switch is reported.
    t.mixStore().setWsServerAddress(QStringLiteral("Studio.LAN:7000"));
    WidgetHarness::flush();
    EXPECT_EQ(field()->text(), QStringLiteral("studio.lan:7000"));
    EXPECT_TRUE(switched.isEmpty());

    // While the user types, the session address does not overwrite the field.
    edit(QStringLiteral("10.0.0.9"));
    t.mixStore().setWsServerAddress(QStringLiteral("other.lan:6789"));
    WidgetHarness::flush();
    EXPECT_EQ(field()->text(), QStringLiteral("10.0.0.9"));

    ui.find(QStringLiteral("server-address-use-this-computer"))->setFocus();
    WidgetHarness::flush();
    EXPECT_EQ(switched, QStringList{QStringLiteral("10.0.0.9:6789")});
    EXPECT_EQ(saved(), QStringLiteral("10.0.0.9:6789"));
}

TEST_F(SettingsPanelTest, UseThisComputerCommitsLocalhost)
{
    showPanel();
    // Moves away from localhost first, because committing the address already in force would do
    // nothing and the button would seem dead.
    edit(QStringLiteral("10.0.0.9"));
    enter();
    ui.click(ui.find(QStringLiteral("server-address-use-this-computer")));
    EXPECT_EQ(switched.last(), QStringLiteral("localhost:6789"));
    EXPECT_EQ(saved(), QStringLiteral("localhost:6789"));
}

TEST_F(SettingsPanelTest, ARefusedWriteKeepsTheSwitchLogsItAndTheSameTextRetries)
{
    // A plain file stands where the preferences path needs a folder, so the store cannot create
    // prefs.ini below it and the write fails.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences broken(dir.filePath(QStringLiteral("not-a-folder/prefs.ini")));
    SettingsContext c = context();
    // Replaces just the preferences; the rest of the context stays as usual.
    c.preferences = &broken;
    showPanel(c);

    edit(QStringLiteral("studio.lan"));
    enter();
    // The switch goes ahead although the save fails: the user gets the host now, and the log says
    // what the next launch would dial.
    EXPECT_EQ(switched, QStringList{QStringLiteral("studio.lan:6789")});
    const auto errors = logs.records("settings");
    // Stops here on a wrong count, as the checks below index the first record.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(jsonString(errors[0], "summary"),
              "the host address studio.lan:6789 was dialled but not saved; the next launch would dial "
              "localhost:6789. Committing the field again retries");
    EXPECT_EQ(jsonString(errors[0], "detail"), "the preferences store refused the write");
    EXPECT_EQ(field()->text(), QStringLiteral("studio.lan:6789"));
    EXPECT_FALSE(ui.shows(QStringLiteral("server-address-error")));

    // Enter on the address in force normally does nothing. As this one was never saved, the same
    // text commits again, which gives a second switch and, with the store still refusing, a second
    // log record.
    enter();
    EXPECT_EQ(switched.size(), 2);
    EXPECT_EQ(logs.records("settings").size(), 2u);
}

TEST_F(SettingsPanelTest, TheSavedAddressIsShownWhenNoSessionNamesOne)
{
    // Saved before the panel is built, so the panel finds it at the start.
    t.preferences().setString(kServerAddressKey, QStringLiteral("studio.lan:7000"));
    showPanel();
    EXPECT_EQ(field()->text(), QStringLiteral("studio.lan:7000"));
    EXPECT_EQ(text(QStringLiteral("this-pc-address")), QStringLiteral("192.168.1.20:7000"));
}

TEST_F(SettingsPanelTest, ClosingDropsAnEditWhicheverWayItCloses)
{
    enum class Way { CloseButton, Escape, Scrim };
    for (Way way : {Way::CloseButton, Way::Escape, Way::Scrim}) {
        SCOPED_TRACE(static_cast<int>(way));
        // Cleared for each way of closing. The preferences need no reset, as no pass may write to
        // them.
        switched.clear();
        int closes = 0;
        // Declared ahead of the assignment because the close callback names it. As a QPointer it
        // also shows later whether the panel was really deleted.
        QPointer<ShellSettingsPanel> frame;
        frame = new ShellSettingsPanel(
            context(),
            [&] {
                ++closes;
                // As the shell does: the overlay hides and goes.
                frame->hide();
                // The callback runs from within the panel's own event handling, so deletion is put
                // off until that has returned.
                frame->deleteLater();
            },
            [&](const QString &address) { switched << address; });
        showInWindow(frame, QSize(1000, 800));
        edit(QStringLiteral("10.0.0.9"));
        // The edit must be live for the test to mean anything: closing takes the focus away, and
        // elsewhere leaving the field commits.
        ASSERT_TRUE(field()->hasFocus());
        switch (way) {
        case Way::CloseButton:
            ui.click(ui.find(QStringLiteral("shell-settings-close")));
            break;
        case Way::Escape:
            ui.key(field(), Qt::Key_Escape);
            break;
        case Way::Scrim:
            // A point near the corner of the scrim, so that the click lands beside the panel and
            // not on it.
            ui.click(ui.find(QStringLiteral("shell-settings-scrim")), QPoint(20, 20));
            break;
        }
        // Lets the deferred deletion run, so that the pointer can be checked for null.
        WidgetHarness::flush();
        // Exactly one close per way: hiding the frame must not ask for a second.
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(frame);
        EXPECT_TRUE(switched.isEmpty());
        EXPECT_EQ(saved(), std::nullopt);
    }
}

TEST_F(SettingsPanelTest, ThisComputersAddress)
{
    struct Case
    {
        const char *name;
        QList<HostLanAddress> found;
        bool none;
        const char *hint;
        const char *others;
    } cases[] = {
        {"none", {}, true, nullptr, nullptr},
        {"virtual first",
         {{QStringLiteral("172.17.0.1"), QStringLiteral("docker0")}, {QStringLiteral("192.168.1.20"), QStringLiteral("wlan0")}},
         false,
         "docker0 looks like a virtual network. Phones and tablets on your Wi-Fi may not reach this address.",
         "Other addresses: 192.168.1.20:6789 (wlan0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The context's detectAddresses callback returns this member, so it is set before the
        // panel is built.
        addresses = c.found;
        showPanel();
        EXPECT_EQ(ui.shows(QStringLiteral("this-pc-address-none")), c.none);
        // A case without a hint checks only the notice that there is no address; a case with one
        // must also fill in the list of others.
        if (c.hint) {
            EXPECT_EQ(text(QStringLiteral("this-pc-address-hint")), QString::fromLatin1(c.hint));
            EXPECT_EQ(text(QStringLiteral("this-pc-address-others")), QString::fromLatin1(c.others));
        }
    }
}

TEST_F(SettingsPanelTest, CopyingTheAddressPutsItOnTheClipboard)
{
    showPanel();
    edit(QStringLiteral("studio.lan:7000"));
    enter();
    EXPECT_EQ(text(QStringLiteral("this-pc-address")), QStringLiteral("192.168.1.20:7000"));
    ui.click(ui.find(QStringLiteral("this-pc-address-copy")));
    EXPECT_EQ(clipboard.copied, QStringList{QStringLiteral("192.168.1.20:7000")});
    EXPECT_EQ(barText(), QStringLiteral("Address copied."));
    // Advances virtual time, so the notice runs out without a real wait; by 2100 ms it must be
    // gone.
    advance(std::chrono::milliseconds(2100));
    EXPECT_EQ(barText(), QString());
}

} // namespace

#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/navigator.h"
#include "widgets/shell/app_shell.h"

namespace {

TEST_F(SettingsPanelTest, InTheShellTheGearDropsAnEditAndEnterSwitchesTheHost)
{
    NavigatorKey key;
    AppMenuSettings menu;
    // Both hooks write to one list, so the order of disconnecting and dialling can be checked as
    // well as the calls.
    QStringList calls;
    AppShellContext shellContext;
    shellContext.hostScope = &t.hostScope();
    shellContext.rootNavigator = &key;
    shellContext.appMenu = &menu;
    shellContext.clock = &t.clock();
    shellContext.hooks.disconnectLink = [&] { calls << QStringLiteral("disconnect"); };
    shellContext.hooks.connectWithSettings = [&](const QString &a) { calls << QStringLiteral("dial ") + a; };
    const SettingsContext settings = context();
    // The settings context is captured by value, so the hook can build a new panel at each
    // opening. The shell supplies the close and save callbacks, and host becomes the panel's
    // parent.
    shellContext.hooks.settingsPanel = [settings](QWidget *host, std::function<void()> close,
                                                  std::function<void(const QString &)> save) -> QWidget * {
        return new ShellSettingsPanel(settings, std::move(close), std::move(save), host);
    };
    auto *nav = new Navigator;
    // The key is attached before the shell is pushed, since the shell reaches the navigator
    // through it.
    key.attach(nav);
    auto *shell = new AppShell(t.stores(), shellContext);
    nav->push(shell);
    delete ui.window();
    ui.show(nav, QSize(1280, 720));

    ui.click(ui.find(QStringLiteral("shell-settings-gear")));
    ASSERT_TRUE(shell->settingsOpen());
    edit(QStringLiteral("10.0.0.9"));
    // The gear also closes. Clicking it away from an edit in progress must not commit the typed
    // address, so neither hook runs and nothing is saved.
    ui.click(ui.find(QStringLiteral("shell-settings-gear")));
    EXPECT_FALSE(shell->settingsOpen());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(saved(), std::nullopt);

    ui.click(ui.find(QStringLiteral("shell-settings-gear")));
    ASSERT_TRUE(shell->settingsOpen());
    // The reopened panel shows the address in force, so the dropped text has not survived
    // anywhere.
    EXPECT_EQ(field()->text(), QStringLiteral("localhost:6789"));
    edit(QStringLiteral("10.0.0.9"));
    enter();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("disconnect"), QStringLiteral("dial 10.0.0.9:6789")}));
    EXPECT_EQ(saved(), QStringLiteral("10.0.0.9:6789"));
}

} // namespace
