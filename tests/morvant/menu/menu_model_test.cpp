/*
 * Checks the menu as plain data: each test fills a `MenuContext`, asks `MenuModel` for the
 * entries, the status text or the detail line, and compares the result. Nothing is drawn and no
 * engine runs. `contextIn` gives a starting context in which the login item and the outer app
 * stand in no entry's way, and a test then changes the one field it is about. `entry` picks a
 * single item out of the finished list. The last test covers the names by which entry kinds are
 * looked up.
 */
#include "core/menu/menu_model.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Finds the first item of a kind. Callers ask only for kinds that every menu holds, so not for the
// start or stop entry, of which just one is present, nor for the separator, which occurs four
// times. The reference points into the list that was passed: a call on a temporary list must use
// it up within the same statement, as the calls below do.
const MenuItemModel &entry(const std::vector<MenuItemModel> &items, MenuKind kind)
{
    const auto it = std::find_if(items.begin(), items.end(),
                                 [kind](const MenuItemModel &item) { return item.kind == kind; });
    return *it;
}

// Port, engine version, host status, guest address and progress stay unset, so a test that needs
// one must add it. `healthy` is false unless asked for, even in the Running phase.
MenuContext contextIn(Phase phase, bool healthy = false)
{
    MenuContext context;
    context.state.phase = phase;
    context.state.healthy = healthy;
    context.loginStatus = LoginItemStatus::Enabled;
    context.hasOuterApp = true;
    return context;
}

} // namespace

TEST(MenuModel, EachPhaseGivesItsEngineEntryStatusAndUninstall)
{
    struct Case
    {
        Phase phase;
        MenuKind engineKind;
        const char *engineTitle;
        bool engineEnabled;
        const char *status;
        bool uninstallEnabled;
    };
    // The engine entry offers Stop from Starting to Stopping and Start in the other phases. It is
    // disabled while a change is under way that a click must not disturb, but a start can still be
    // stopped. Stopping already reads as stopped in the status line. Uninstall is blocked while
    // checking, setting up, updating or already uninstalling.
    const Case cases[] = {
        {Phase::Checking, MenuKind::StartEngine, "Start Engine", false, "Tavolune is starting…", false},
        {Phase::SettingUp, MenuKind::StartEngine, "Start Engine", false, "Setting up Tavolune…", false},
        {Phase::Updating, MenuKind::StartEngine, "Start Engine", false, "Updating the engine…", false},
        {Phase::Starting, MenuKind::StopEngine, "Stop Engine", true, "Tavolune is starting…", true},
        {Phase::Running, MenuKind::StopEngine, "Stop Engine", true, "Tavolune is running", true},
        {Phase::Stopping, MenuKind::StopEngine, "Stop Engine", false, "Tavolune is stopped", true},
        {Phase::Stopped, MenuKind::StartEngine, "Start Engine", true, "Tavolune is stopped", true},
        {Phase::Failed, MenuKind::StartEngine, "Start Engine", true, "Tavolune couldn't start", true},
        {Phase::Uninstalling, MenuKind::StartEngine, "Start Engine", false, "Tavolune is stopped", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(phaseName(c.phase)));
        const auto context = contextIn(c.phase);
        const auto items = MenuModel::items(context);
        // The count is the same in each phase: status, detail, four separators and eight commands.
        // Entries are disabled rather than removed, and the start and stop commands share one
        // place. The assertion also guards the fixed indexes used below.
        ASSERT_EQ(items.size(), 14u);
        EXPECT_EQ(std::count_if(items.begin(), items.end(),
                                [](const MenuItemModel &item) {
                                    return item.kind == MenuKind::Separator && item.title.empty() && !item.enabled;
                                }),
                  4);
        // The engine entry sits at index 6, after status, detail, a separator, the two app entries
        // and another separator. The last value of the model is the check mark, which only the
        // login entry uses.
        EXPECT_EQ(items[6], (MenuItemModel{c.engineKind, c.engineTitle, c.engineEnabled, false}));
        EXPECT_EQ(MenuModel::statusText(context), c.status);
        // The status line is an entry that cannot be chosen, and its title must be the same text
        // that `statusText` returns.
        EXPECT_EQ(items[0], (MenuItemModel{MenuKind::Status, c.status, false, false}));
        EXPECT_EQ(entry(items, MenuKind::Uninstall).enabled, c.uninstallEnabled);
        EXPECT_TRUE(entry(items, MenuKind::ShowLogs).enabled);
        EXPECT_TRUE(entry(items, MenuKind::Quit).enabled);
        EXPECT_EQ(entry(items, MenuKind::Quit).title, "Quit Tavolune Engine");
    }
}

TEST(MenuModel, EntriesComeInTheirOrderWithTheirTitles)
{
    const auto items = MenuModel::items(contextIn(Phase::Stopped));
    // The detail line shows how unset fields are treated: a missing port is left out altogether,
    // while a missing version is written as unknown.
    const std::vector<std::pair<MenuKind, std::string>> expected = {
        {MenuKind::Status, "Tavolune is stopped"},
        {MenuKind::Detail, "Not running  \u00b7  Version unknown"},
        {MenuKind::Separator, ""},
        {MenuKind::OpenApp, "Open Tavolune"},
        {MenuKind::InviteGuests, "Invite Guests…"},
        {MenuKind::Separator, ""},
        {MenuKind::StartEngine, "Start Engine"},
        {MenuKind::OpenAtLogin, "Open at Login"},
        {MenuKind::ShowLogs, "Show Logs"},
        {MenuKind::Separator, ""},
        {MenuKind::CheckForUpdates, "Check for Updates…"},
        {MenuKind::Uninstall, "Uninstall Tavolune…"},
        {MenuKind::Separator, ""},
        {MenuKind::Quit, "Quit Tavolune Engine"},
    };
    // Stops the test on a different length, because the loop uses the same index for both lists.
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].kind, expected[i].first) << i;
        EXPECT_EQ(items[i].title, expected[i].second) << i;
    }
}

TEST(MenuModel, HostStatusTextOnlyWhileRunningHealthy)
{
    HostStatusReply reply;
    reply.statusText = "Mixing · 2 guests";
    struct Case
    {
        Phase phase;
        bool healthy;
        bool guestAddress;
        const char *status;
        bool invite;
        bool updates;
    };
    // The host's own text is shown only when the phase is Running and the engine is healthy.
    // Updates need the same two conditions, and inviting needs a guest address on top, as the
    // third row shows. The last two rows set `healthy` in other phases to prove that the flag
    // alone is not enough.
    const Case cases[] = {
        {Phase::Running, true, true, "Mixing · 2 guests", true, true},
        {Phase::Running, false, true, "Tavolune is running", false, false},
        {Phase::Running, true, false, "Mixing · 2 guests", false, true},
        {Phase::Starting, true, true, "Tavolune is starting…", false, false},
        {Phase::Stopping, true, true, "Tavolune is stopped", false, false},
    };
    for (const Case &c : cases) {
        auto context = contextIn(c.phase, c.healthy);
        // The reply is present in every case, so the rows that expect a standard text show that an
        // available reply is passed over, not that it was missing.
        context.hostStatus = reply;
        if (c.guestAddress)
            context.guestAddress = "192.168.1.20";
        const auto items = MenuModel::items(context);
        EXPECT_EQ(MenuModel::statusText(context), c.status);
        EXPECT_EQ(entry(items, MenuKind::InviteGuests).enabled, c.invite);
        EXPECT_EQ(entry(items, MenuKind::CheckForUpdates).enabled, c.updates);
    }
}

TEST(MenuModel, DetailLine)
{
    auto updating = contextIn(Phase::Updating);
    // Only the step and the total reach the text; the fraction of 0.3 does not show. During an
    // update this replaces the usual engine line completely.
    updating.state.progress = DriverProgress{2, 6, "", "", 0.3};
    EXPECT_EQ(MenuModel::detailText(updating), "Step 2 of 6");

    // Before the first progress report the setup line is the engine line.
    EXPECT_EQ(MenuModel::detailText(contextIn(Phase::SettingUp)), "Not running  \u00b7  Version unknown");

    auto running = contextIn(Phase::Running, true);
    running.port = 6789;
    running.engineVersion = "1.0.0";
    EXPECT_EQ(MenuModel::detailText(running), "Running  \u00b7  Port 6789  \u00b7  Version 1.0.0");

    // Spawned but not yet healthy reads as not running, whatever the phase.
    running.state.healthy = false;
    EXPECT_EQ(MenuModel::detailText(running), "Not running  \u00b7  Port 6789  \u00b7  Version 1.0.0");
}

TEST(MenuModel, OpenAtLoginAndOpenApp)
{
    auto context = contextIn(Phase::Running, true);
    // An unavailable login service disables the entry but leaves its check mark, which follows the
    // `openAtLogin` choice and not the system's status. The second half shows the reverse: while
    // approval is pending the entry can be used, and it is unchecked because the choice is off.
    context.loginStatus = LoginItemStatus::Unavailable;
    context.openAtLogin = true;
    EXPECT_EQ(entry(MenuModel::items(context), MenuKind::OpenAtLogin),
              (MenuItemModel{MenuKind::OpenAtLogin, "Open at Login", false, true}));
    context.loginStatus = LoginItemStatus::RequiresApproval;
    context.openAtLogin = false;
    EXPECT_EQ(entry(MenuModel::items(context), MenuKind::OpenAtLogin),
              (MenuItemModel{MenuKind::OpenAtLogin, "Open at Login", true, false}));

    // The engine is marked healthy in each phase, so the missing outer app is the only thing that
    // can disable the entry throughout.
    for (const Phase phase : kAllPhases) {
        auto withoutApp = contextIn(phase, true);
        withoutApp.hasOuterApp = false;
        EXPECT_FALSE(entry(MenuModel::items(withoutApp), MenuKind::OpenApp).enabled);
    }
}

TEST(MenuModel, KindsFromRawValues)
{
    // The lookup is by exact case, so `Quit` is unknown, and an unknown or empty name gives no
    // kind rather than a default one.
    EXPECT_EQ(menuKindFromName("quit"), MenuKind::Quit);
    EXPECT_EQ(menuKindFromName("checkForUpdates"), MenuKind::CheckForUpdates);
    EXPECT_EQ(menuKindFromName("Quit"), std::nullopt);
    EXPECT_EQ(menuKindFromName(""), std::nullopt);
    // Turns each name into its kind and back, so both directions must change together when an
    // entry is added or renamed. The names are C strings, hence the comparison by characters;
    // comparing them with `EXPECT_EQ` would compare pointers.
    for (const char *name : {"status", "detail", "separator", "openApp", "inviteGuests", "startEngine", "stopEngine",
                             "openAtLogin", "showLogs", "checkForUpdates", "uninstall", "quit"})
        EXPECT_STREQ(menuKindName(*menuKindFromName(name)), name);
}
