/*
 * Maps menu kinds to text names and back by scanning one shared table, so a name handed out by one
 * direction is understood by the other.
 */
#include "core/controller/helper_ui.h"

#include <array>
#include <utility>

namespace {

// The size is written out: a thirteenth row does not compile, while a missing one leaves a null
// name that the lookup by name would compare with.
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

const char *menuKindName(MenuKind kind)
{
    for (const auto &[k, name] : kMenuKindNames) {
        if (k == kind)
            return name;
    }
    // A kind without a row also reads as "status".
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
