/*
 * Turns a snapshot of the engine's state into the menu's entries, with their titles, enabled flags
 * and check marks. items() builds the list in display order and draws on statusText(),
 * detailText() and engineEntry() for the parts that follow the phase. Nothing is kept between
 * calls, so a change shows once the menu is built again from a new context. A fixed table also
 * maps each kind to a text name and back.
 */
#include "core/menu/menu_model.h"

#include "core/copy/morvant_copy.h"

#include <array>
#include <utility>

namespace {

// One row per MenuKind, read in both directions. The array size must equal the number of rows:
// with fewer rows the rest would hold null names, which menuKindFromName() would then compare.
constexpr std::array<std::pair<MenuKind, const char *>, 12> kMenuKindNames{{
    {MenuKind::Status, "status"},
    {MenuKind::Detail, "detail"},
    {MenuKind::Separator, "separator"},
    {MenuKind::OpenApp, "openApp"},
    {MenuKind::InviteGuests, "inviteGuests"},
    {MenuKind::StartEngine, "startEngine"},
    {MenuKind::StopEngine, "stopEngine"},
    {MenuKind::OpenAtLogin, "openAtLogin"},
    {MenuKind::ShowLogs, "showLogs"},
    {MenuKind::CheckForUpdates, "checkForUpdates"},
    {MenuKind::Uninstall, "uninstall"},
    {MenuKind::Quit, "quit"},
}};

} // namespace

// A kind without a row comes back as "status", which menuKindFromName() would turn into a
// different kind.
const char *menuKindName(MenuKind kind)
{
    for (const auto &[k, name] : kMenuKindNames) {
        if (k == kind)
            return name;
    }
    return "status";
}

std::optional<MenuKind> menuKindFromName(const std::string &name)
{
    for (const auto &[k, text] : kMenuKindNames) {
        if (name == text)
            return k;
    }
    return std::nullopt;
}

namespace {

// The bare key goes along as the fallback text, so a title without copy shows as its key, such as
// menu_quit.
std::string copy(const char *key)
{
    return MorvantCopy::textOr(std::string("mac.engine_menu.") + key, key);
}

bool runningHealthy(const MenuContext &context)
{
    return context.state.phase == Phase::Running && context.state.healthy;
}

MenuItemModel separator()
{
    return {MenuKind::Separator, {}, false, false};
}

// One slot serves both starting and stopping. A starting engine can already be stopped; while it
// is stopping the entry keeps its title but is disabled. The phases that leave the switch by break
// show a disabled start entry, as would a phase added later without a case.
MenuItemModel engineEntry(Phase phase)
{
    switch (phase) {
    case Phase::Starting:
    case Phase::Running:
        return {MenuKind::StopEngine, copy("menu_stop_engine"), true, false};
    case Phase::Stopping:
        return {MenuKind::StopEngine, copy("menu_stop_engine"), false, false};
    case Phase::Stopped:
    case Phase::Failed:
        return {MenuKind::StartEngine, copy("menu_start_engine"), true, false};
    case Phase::Checking:
    case Phase::SettingUp:
    case Phase::Updating:
    case Phase::Uninstalling:
        break;
    }
    return {MenuKind::StartEngine, copy("menu_start_engine"), false, false};
}

} // namespace

namespace MenuModel {

std::vector<MenuItemModel> items(const MenuContext &context)
{
    const Phase phase = context.state.phase;
    // Starting and Stopping are not counted as busy, so Uninstall stays enabled during them.
    const bool busy = phase == Phase::Checking || phase == Phase::SettingUp || phase == Phase::Updating
                      || phase == Phase::Uninstalling;
    // Inviting guests needs a healthy running engine and a known guest address. The check mark at
    // OpenAtLogin shows the user's choice, while the login status decides just whether the entry
    // can be used, so the two may differ.
    return {
        {MenuKind::Status, statusText(context), false, false},
        {MenuKind::Detail, detailText(context), false, false},
        separator(),
        {MenuKind::OpenApp, copy("menu_open_app"), context.hasOuterApp, false},
        {MenuKind::InviteGuests, copy("menu_invite_guests"),
         runningHealthy(context) && context.guestAddress.has_value(), false},
        separator(),
        engineEntry(phase),
        {MenuKind::OpenAtLogin, copy("menu_open_at_login"), context.loginStatus != LoginItemStatus::Unavailable,
         context.openAtLogin},
        {MenuKind::ShowLogs, copy("menu_show_logs"), true, false},
        separator(),
        {MenuKind::CheckForUpdates, copy("menu_check_updates"), runningHealthy(context), false},
        {MenuKind::Uninstall, copy("menu_uninstall"), !busy, false},
        separator(),
        {MenuKind::Quit, copy("menu_quit"), true, false},
    };
}

std::string statusText(const MenuContext &context)
{
    switch (context.state.phase) {
    case Phase::Checking:
    case Phase::Starting:
        return copy("status_starting");
    case Phase::SettingUp:
        return copy("status_setting_up");
    case Phase::Updating:
        return copy("status_updating");
    case Phase::Running:
        // The host's own text is used while the engine is healthy; otherwise a reply left in the
        // context is passed over for the general running text.
        if (context.state.healthy && context.hostStatus)
            return context.hostStatus->statusText;
        return copy("status_running");
    case Phase::Failed:
        return copy("status_failed");
    case Phase::Stopping:
    case Phase::Stopped:
    case Phase::Uninstalling:
        break;
    }
    return copy("status_stopped");
}

// During setup or an update with known progress the line reads like "Step 2 of 5". Otherwise, and
// also in those phases without progress, it joins health, port and version, as in "Running  ·
// Port 8080  ·  Version 1.4.0".
std::string detailText(const MenuContext &context)
{
    const Phase phase = context.state.phase;
    if ((phase == Phase::SettingUp || phase == Phase::Updating) && context.state.progress) {
        return "Step " + std::to_string(context.state.progress->step) + " of "
               + std::to_string(context.state.progress->steps);
    }
    static const std::string kJoin = "  \u00b7  ";
    std::string line = MorvantCopy::textOr(context.state.healthy ? "tray.host.detail_engine_up"
                                                                 : "tray.host.detail_engine_down",
                                           context.state.healthy ? "Running" : "Not running");
    // An unknown port drops its part together with the separator, whereas an unknown version keeps
    // its place with a substitute text.
    if (context.port)
        line += kJoin + "Port " + std::to_string(*context.port);
    line += kJoin
            + (context.engineVersion ? "Version " + *context.engineVersion
                                     : MorvantCopy::textOr("tray.host.detail_version_unknown", "Version unknown"));
    return line;
}

} // namespace MenuModel
