/*
 * Builds the text of a Wi-Fi QR code from a security type, password and network name, escaping the
 * characters that have a meaning in that format.
 */
#include "models/guest/wifi_qr_payload.h"

#include <stdexcept>

namespace {

QString escapeField(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // An unescaped ";" would end the field early, so a network named "a;b" is written as
        // "a\;b". The backslash is escaped too, so that it reads as itself.
        if (c == u'\\' || c == u';' || c == u',' || c == u':' || c == u'"')
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

} // namespace

QString wifiAuthTypeText(WifiAuthType type)
{
    switch (type) {
    case WifiAuthType::Wpa:
        return QStringLiteral("WPA");
    case WifiAuthType::Wep:
        return QStringLiteral("WEP");
    case WifiAuthType::Nopass:
        return QStringLiteral("nopass");
    }
    return {};
}

QString encodeWifiQrPayload(WifiAuthType type, const QString &password, const QString &ssid)
{
    if (ssid.isEmpty())
        throw std::invalid_argument("SSID is required — cannot encode a WiFi-QR with empty SSID.");
    const QString secret = type == WifiAuthType::Nopass ? QString() : escapeField(password);
    return QStringLiteral("WIFI:T:") + wifiAuthTypeText(type) + QStringLiteral(";S:") + escapeField(ssid)
           + QStringLiteral(";P:") + secret + QStringLiteral(";;");
}
