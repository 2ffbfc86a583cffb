/*
 * Checks the text of WiFi QR codes and that QR grids can be read by a real decoder. The payload
 * tests compare encodeWifiQrPayload with exact strings. The grid test encodes a join payload and a
 * WiFi payload, draws the modules as a grey image and expects the decoder to return the same UTF-8
 * bytes.
 */
#include "common/qr_modules.h"
#include "models/guest/join_link.h"
#include "models/guest/wifi_qr_payload.h"
#include "support/qr_decoder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

/// The grid drawn 4 pixels a module inside a 4-module white quiet zone, read back by zbar.
std::vector<std::string> decodeGrid(const QrModules &modules)
{
    constexpr int kScale = 4;
    constexpr int kQuiet = 4;
    // A 21-module symbol gives (21 + 8) * 4 = 116 pixels a side. Module (0, 0) then starts at
    // pixel (16, 16), which is index 16 * 116 + 16 = 1872 in the row-by-row buffer.
    const int side = (modules.size + 2 * kQuiet) * kScale;
    // Starts all white, so the quiet zone and the light modules need no drawing; the loops only
    // blacken dark modules.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side * side), 255);
    for (int y = 0; y < modules.size; ++y)
        for (int x = 0; x < modules.size; ++x)
            if (modules.at(x, y))
                for (int dy = 0; dy < kScale; ++dy)
                    for (int dx = 0; dx < kScale; ++dx)
                        pixels[static_cast<std::size_t>(((y + kQuiet) * kScale + dy) * side + (x + kQuiet) * kScale
                                                        + dx)]
                            = 0;
    return decodeQrSymbols(std::move(pixels), side, side);
}

} // namespace

TEST(WifiQrPayload, EncodesTypeNameAndPassword)
{
    struct Case
    {
        const char *name;
        WifiAuthType type;
        const char *password;
        const char *ssid;
        const char *expected;
    };
    // Backslash, semicolon, comma, colon and double quote each gain one backslash. The backslash
    // must not be escaped again after the others, or ";" would end up as "\\\\;" instead of "\\;".
    // An open network drops the password but keeps an empty P field.
    const Case cases[] = {
        {"open network, name escaped", WifiAuthType::Nopass, "", "Cafe;Guest", "WIFI:T:nopass;S:Cafe\\;Guest;P:;;"},
        {"open network ignores a password", WifiAuthType::Nopass, "secret", "Bar", "WIFI:T:nopass;S:Bar;P:;;"},
        {"wpa", WifiAuthType::Wpa, "pa55", "Home", "WIFI:T:WPA;S:Home;P:pa55;;"},
        {"wep", WifiAuthType::Wep, "k", "Old", "WIFI:T:WEP;S:Old;P:k;;"},
        {"each special escaped once", WifiAuthType::Wpa, "a\\b;c,d:e\"f", "n:;,\\\"",
         "WIFI:T:WPA;S:n\\:\\;\\,\\\\\\\";P:a\\\\b\\;c\\,d\\:e\\\"f;;"},
        {"other punctuation, spaces, non-Latin pass", WifiAuthType::Wpa, "p@ss word!", " Café 東京 ",
         "WIFI:T:WPA;S: Café 東京 ;P:p@ss word!;;"},
        {"empty password still writes P", WifiAuthType::Wpa, "", "Net", "WIFI:T:WPA;S:Net;P:;;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The password is passed before the name, although S comes before P in the text.
        EXPECT_EQ(encodeWifiQrPayload(c.type, QString::fromUtf8(c.password), QString::fromUtf8(c.ssid)),
                  QString::fromUtf8(c.expected));
    }
}

TEST(WifiQrPayload, RefusesAnEmptyNameButNotABlankOne)
{
    try {
        (void)encodeWifiQrPayload(WifiAuthType::Wpa, QStringLiteral("x"), QString());
        // Reached only when nothing was thrown, so an accepted empty name cannot pass unnoticed.
        FAIL() << "an empty name was encoded";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "SSID is required — cannot encode a WiFi-QR with empty SSID.");
    }
    // Spaces are kept as they are: a name of two blanks is not trimmed to an empty one and
    // refused.
    EXPECT_EQ(encodeWifiQrPayload(WifiAuthType::Nopass, {}, QStringLiteral("  ")),
              QStringLiteral("WIFI:T:nopass;S:  ;P:;;"));
}

TEST(PayloadQrGrid, ADecoderReadsTheTextBack)
{
    // Both texts hold non-ASCII letters, so the round trip also covers multi-byte UTF-8.
    const QString texts[] = {
        buildJoinPayload(QStringLiteral("8c1f0a2e-77d4-4b8e-9d0c-3f5e2a1b6c7d"), QStringLiteral("Zk3-secret ünï"),
                         QStringLiteral("tavolune.test")),
        encodeWifiQrPayload(WifiAuthType::Wpa, QStringLiteral("p;ss:wörd"), QStringLiteral("Café Guest")),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::string utf8 = text.toStdString();
        const auto modules = QrModules::encode(utf8);
        ASSERT_TRUE(modules.has_value());
        EXPECT_EQ((modules->size - 17) % 4, 0) << "a symbol side is 17 + 4 per version";
        // Comparing the whole list also requires that exactly one symbol was found.
        EXPECT_EQ(decodeGrid(*modules), std::vector<std::string>{utf8});
    }
}
