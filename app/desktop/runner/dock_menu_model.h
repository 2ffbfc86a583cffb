#pragma once

#include <QString>

#include <optional>
#include <vector>

/// The commands the Engine menu sends to the client, by their channel method names.
enum class DockCommand { StartEngine, StopEngine, InviteGuests };
[[nodiscard]] QString dockCommandMethod(DockCommand command);

/// The Engine menu (the Dock menu's counterpart) for the status the client published last.
struct DockMenuModel
{
    enum class Kind { Status, InviteGuests, StartEngine, StopEngine };
    struct Item
    {
        Kind kind;
        QString title;
        bool enabled = false;
        bool operator==(const Item &) const = default;
    };
    std::vector<Item> items;
    bool operator==(const DockMenuModel &) const = default;

    /// Three items: the status line, Invite Guests and Start or Stop; phases compare exactly.
    [[nodiscard]] static DockMenuModel make(const std::optional<QString> &phase, bool canInvite);
};
