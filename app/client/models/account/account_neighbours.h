#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

/// Where a Google id token comes from on this platform.
class GoogleSignInAdapter
{
public:
    virtual ~GoogleSignInAdapter() = default;
    [[nodiscard]] virtual bool isAvailable() const = 0;
    /// The id token, or none when the user declined.
    virtual QCoro::Task<std::optional<QString>> obtainIdToken() = 0;
    virtual QCoro::Task<std::optional<QString>> attemptSilentIdToken() = 0;
    virtual QCoro::Task<> clearCredentialState() = 0;
};

/// This device's pairings with hosts; the account store forgets them when the account goes.
class PairingCredentialStore
{
public:
    virtual ~PairingCredentialStore() = default;
    virtual QCoro::Task<> clear() = 0;
};
