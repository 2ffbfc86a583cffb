#pragma once

#include <QString>

/// What a join link carries: the engine's join secret and the host's install id. The secret grants
/// guest access, so the text form never shows it.
struct JoinPayload
{
    QString joinSecret;
    QString hostInstallId;

    bool operator==(const JoinPayload &) const = default;
    [[nodiscard]] QString text() const
    {
        return QStringLiteral("JoinPayload(hostInstallId: ") + hostInstallId + QStringLiteral(", secret: <redacted>)");
    }
};
