#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class Preferences;
class SecureStore;

/// The network name and password of the guest Wi-Fi as the host last saved them.
struct GuestWifiFields
{
    QString ssid;
    QString password;
    bool operator==(const GuestWifiFields &) const = default;
};

/// Where the guest Wi-Fi fields are kept: the network name in the preferences, the password in the
/// secure store and never anywhere else. UI thread.
class GuestWifiCredentials
{
public:
    static inline const QString kSsidKey = QStringLiteral("tavolune_guest_wifi_ssid");
    /// The secure store's entry of the password.
    static inline const QString kPasswordName = QStringLiteral("tavolune_guest_wifi_password");

    /// `secrets` may be null: then no password is kept.
    GuestWifiCredentials(Preferences &preferences, SecureStore *secrets);

    /// Missing values are empty; a secure store that cannot answer gives an empty password (logged).
    QCoro::Task<GuestWifiFields> load();
    /// The trimmed network name and the password as typed; false when the password could not be kept.
    QCoro::Task<bool> save(QString ssid, QString password);

private:
    Preferences &m_preferences;
    SecureStore *m_secrets;
};
