#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <ostream>

/// Where the engine link stands; kept in MixStore for the screens.
enum class LinkStatus { Connected, Reconnecting, Disconnected };

/// "connected", "reconnecting" or "disconnected".
[[nodiscard]] QString toWire(LinkStatus status);
/// Exact names only; anything else is absent.
[[nodiscard]] std::optional<LinkStatus> linkStatusFromWire(QStringView wire);

inline std::ostream &operator<<(std::ostream &out, LinkStatus status)
{
    return out << toWire(status).toStdString();
}
