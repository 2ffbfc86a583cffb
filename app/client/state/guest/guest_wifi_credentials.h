#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class Preferences;
class SecureStore;

/// The network name and password of the guest Wi-Fi as the host last saved them.
struct GuestWifiFields
{
    QString ssid;
    QString password;
    /// A network was saved but its password could not be read back (the secure store failed, or
    /// there is none): the empty password says nothing about whether the network is open.
    bool passwordUnread = false;
    bool operator==(const GuestWifiFields &) const = default;
};

/// Where the guest Wi-Fi fields are kept: the network name in the preferences, the password in the
/// secure store and never anywhere else; beside the name, only whether the saved password is empty,
/// so an open network is known without the secure store. UI thread.
class GuestWifiCredentials
{
public:
    static inline const QString kSsidKey = QStringLiteral("tavolune_guest_wifi_ssid");
    /// The secure store's entry of the password.
    static inline const QString kPasswordName = QStringLiteral("tavolune_guest_wifi_password");
    /// Whether the password saved last is empty (an open network).
    static inline const QString kOpenKey = QStringLiteral("tavolune_guest_wifi_password_empty");

    /// `secrets` may be null: then no password is kept.
    GuestWifiCredentials(Preferences &preferences, SecureStore *secrets);

    /// Missing values are empty; a network saved as open has an empty password, read from nowhere;
    /// otherwise a secure store that cannot answer gives an empty password (logged), marked unread
    /// when a network name was saved.
    QCoro::Task<GuestWifiFields> load();
    /// The trimmed network name and the password as typed (none: the stored password stays as it
    /// is, and so does the mark of an open network); false when the password could not be kept.
    QCoro::Task<bool> save(QString ssid, std::optional<QString> password);

private:
    Preferences &m_preferences;
    SecureStore *m_secrets;
};
