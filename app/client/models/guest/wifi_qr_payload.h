#pragma once

#include <QString>

/// A network's security as the Wi-Fi QR text writes it: "WPA", "WEP" or "nopass".
enum class WifiAuthType { Wpa, Wep, Nopass };

[[nodiscard]] QString wifiAuthTypeText(WifiAuthType type);

/// The text phone cameras read to join a network: "WIFI:T:<type>;S:<name>;P:<password>;;". The name is
/// taken as given (no trimming); an open network carries an empty password whatever is passed. Throws
/// std::invalid_argument for an empty name.
[[nodiscard]] QString encodeWifiQrPayload(WifiAuthType type, const QString &password, const QString &ssid);
