/*
 * Maps link states to their wire names and back through one table, so a written name reads back as
 * the same state.
 */
#include "models/link_status.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<LinkStatus, QStringView>, 3> kNames{{
    {LinkStatus::Connected, u"connected"},
    {LinkStatus::Reconnecting, u"reconnecting"},
    {LinkStatus::Disconnected, u"disconnected"},
}};

} // namespace

QString toWire(LinkStatus status)
{
    for (const auto &[value, name] : kNames)
        if (value == status)
            return name.toString();
    // Reached only by a value outside the table, which is then reported as disconnected.
    return QStringLiteral("disconnected");
}

std::optional<LinkStatus> linkStatusFromWire(QStringView wire)
{
    for (const auto &[value, name] : kNames)
        if (name == wire)
            return value;
    return std::nullopt;
}
