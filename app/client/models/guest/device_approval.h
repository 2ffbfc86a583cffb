#pragma once

#include "kit/json.h"
#include "models/guest/arrival_role.h"

#include <QString>

#include <optional>

/// What another computer showed so that this device can approve its sign-in. The secret is a join
/// secret: the text form never shows it.
struct DeviceApproval
{
    QString userCode;
    QString hostInstallId;
    std::optional<QString> secret;

    bool operator==(const DeviceApproval &) const = default;
    [[nodiscard]] QString text() const;
    /// {"u", "h", "s"}; "s" left out without a secret.
    [[nodiscard]] json::object toJson() const;
    /// None unless a map with non-empty text "u" and "h"; "s" only when it is a text.
    [[nodiscard]] static std::optional<DeviceApproval> fromJson(const json::value &value);
};
