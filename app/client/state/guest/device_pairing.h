#pragma once

#include <QString>

#include <optional>

/// Whom a pairing answers for: the account that received it, or any account on this device.
enum class PairingBinding { Account, Local };

/// One stored pairing with a host. The secret is a credential: it lives in the secure store and
/// never appears in the text form or a log.
struct DevicePairing
{
    PairingBinding binding = PairingBinding::Account;
    std::optional<QString> hostInstallId; ///< absent: the unattributed pairing of an older version
    QString pairingId;
    QString pairingSecret;
    QString account;

    bool operator==(const DevicePairing &) const = default;
    [[nodiscard]] QString text() const
    {
        return QStringLiteral("DevicePairing(") + pairingId + QStringLiteral(", account ") + account + u')';
    }
};
