/*
 * Maps arrival roles to their stored names and carries a device approval to and from JSON. Both
 * role lookups scan one table, so what is written can be read back.
 */
#include "models/guest/device_approval.h"

#include <array>
#include <utility>

namespace {

// These names are stored, so changing one makes values saved earlier unreadable. The array size
// has to grow with a new role.
constexpr std::array<std::pair<ArrivalRole, const char *>, 4> kRoleNames{{
    {ArrivalRole::Host, "host"},
    {ArrivalRole::Join, "join"},
    {ArrivalRole::Remote, "remote"},
    {ArrivalRole::Waiting, "waiting"},
}};

} // namespace

QString arrivalRoleName(ArrivalRole role)
{
    for (const auto &[value, name] : kRoleNames)
        if (value == role)
            return QString::fromLatin1(name);
    return {};
}

std::optional<ArrivalRole> arrivalRoleNamed(const QString &name)
{
    for (const auto &[value, text] : kRoleNames)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

QString DeviceApproval::text() const
{
    // Shows only whether a secret is there, which keeps it out of any output built from this text.
    return QStringLiteral("DeviceApproval(userCode: ") + userCode + QStringLiteral(", hostInstallId: ") + hostInstallId
           + QStringLiteral(", secret: ") + (secret ? QStringLiteral("<redacted>") : QStringLiteral("none")) + u')';
}

json::object DeviceApproval::toJson() const
{
    json::object out;
    out["u"] = userCode.toStdString();
    out["h"] = hostInstallId.toStdString();
    // Unlike text(), this writes the real secret, so the result needs the same care as the secret
    // itself.
    if (secret)
        out["s"] = secret->toStdString();
    return out;
}

std::optional<DeviceApproval> DeviceApproval::fromJson(const json::value &value)
{
    const json::object *map = value.if_object();
    if (!map)
        return std::nullopt;
    const std::optional<QString> code = jsonQString(*map, "u");
    const std::optional<QString> installId = jsonQString(*map, "h");
    // Both ids are required, while a missing secret still gives an approval.
    if (!code || code->isEmpty() || !installId || installId->isEmpty())
        return std::nullopt;
    return DeviceApproval{*code, *installId, jsonQString(*map, "s")};
}
