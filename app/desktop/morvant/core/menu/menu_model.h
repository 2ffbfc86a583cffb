#pragma once

#include "core/login/login_item.h"
#include "core/net/engine_routes.h"
#include "core/state/helper_state.h"

#include <optional>
#include <string>
#include <vector>

/// The kinds of status-item menu entries; the raw values are the case names.
enum class MenuKind {
    Status,
    Detail,
    Separator,
    OpenApp,
    InviteGuests,
    StartEngine,
    StopEngine,
    OpenAtLogin,
    ShowLogs,
    CheckForUpdates,
    Uninstall,
    Quit,
};
[[nodiscard]] const char *menuKindName(MenuKind kind);
/// The kind of a raw value, none for an unknown one.
[[nodiscard]] std::optional<MenuKind> menuKindFromName(const std::string &name);

struct MenuItemModel
{
    MenuKind kind = MenuKind::Separator;
    std::string title;
    bool enabled = false;
    bool checked = false;
    bool operator==(const MenuItemModel &) const = default;
};

/// What the menu is made from; built anew for every refresh and every opening.
struct MenuContext
{
    HelperState state;
    std::optional<int> port;
    std::optional<std::string> engineVersion;
    LoginItemStatus loginStatus = LoginItemStatus::NotRegistered;
    bool openAtLogin = false;
    bool hasOuterApp = false;
    /// Looked up only while the engine runs.
    std::optional<std::string> guestAddress;
    std::optional<HostStatusReply> hostStatus;
};

/// The status item's menu as data: pure functions of the context.
namespace MenuModel {
/// Always 14 entries, four of them separators.
[[nodiscard]] std::vector<MenuItemModel> items(const MenuContext &context);
[[nodiscard]] std::string statusText(const MenuContext &context);
[[nodiscard]] std::string detailText(const MenuContext &context);
} // namespace MenuModel
