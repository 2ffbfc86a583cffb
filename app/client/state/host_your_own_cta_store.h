#pragma once

#include <QString>

#include <optional>

class Preferences;

/// The dismissed "Host your own" offers, by offer key, in one preference list.
class HostYourOwnCtaStore
{
public:
    static inline const QString kPrefKey = QStringLiteral("cycle28_host_your_own_dismissed");

    /// An absent or empty key does nothing; a key is kept once.
    static void markDismissed(Preferences &preferences, const std::optional<QString> &key);
    /// An empty key answers false without reading.
    [[nodiscard]] static bool isDismissed(const Preferences &preferences, const QString &key);
};
