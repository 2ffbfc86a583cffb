/*
 * Renders the QR widget, the join instructions and the guest card through Qt and judges them by
 * what ends up on screen. Codes are grabbed as pixels and run through a real decoder, so a check
 * passes when a scanner could read the picture, not merely when the widget was given the right
 * payload. Payloads come from the same builders the client links against, which ties encoding,
 * drawing and decoding together in one round trip. The card tests add layout at two window widths
 * and the way back through a navigator.
 */
#include "models/guest/join_link.h"
#include "models/guest/wifi_qr_payload.h"
#include "support/qr_decoder.h"
#include "support/widgets/widget_harness.h"
#include "widgets/guests/guest_card.h"
#include "widgets/guests/payload_qr.h"
#include "widgets/kit/navigator.h"

#include <QLabel>

#include <gtest/gtest.h>

// Both kinds of payload run at 132 and at 200 pixels, since a long payload in a small square is
// where modules get too thin to read. The Wi-Fi case carries a semicolon, colon, backslash, comma,
// quotes and non-ASCII letters, which have to survive both the escaping and the UTF-8 round trip.
TEST(PayloadQrView, EachUseDecodesBackInsideAnAllWhiteBorder)
{
    const struct Case
    {
        const char *name;
        QString payload;
        int side;
    } cases[] = {
        {"join link at the section's side", buildJoinPayload(QStringLiteral("8c1f0a2e-77d4"), QStringLiteral("Zk3-secret")), 132},
        {"join link on the card", buildJoinPayload(QStringLiteral("8c1f0a2e-77d4"), QStringLiteral("Zk3-secret")), 200},
        {"wifi with escapes at the section's side",
         encodeWifiQrPayload(WifiAuthType::Wpa, QStringLiteral("p;ss:wörd\\"), QStringLiteral("Café, \"Guest\"")), 132},
        {"wifi with escapes on the card",
         encodeWifiQrPayload(WifiAuthType::Wpa, QStringLiteral("p;ss:wörd\\"), QStringLiteral("Café, \"Guest\"")), 200},
        {"verification address", QStringLiteral("https://accounts.example/device?code=QRCD-0001"), 168},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PayloadQr qr(c.payload, c.side);
        const QImage image = qr.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
        // The frame adds 6 pixels on either side of the code, so side 132 gives an image 144 wide.
        // It is an ASSERT because the border arithmetic below depends on this size.
        ASSERT_EQ(image.width(), c.side + 12);
        // Comparing with a one-element list also fails when the decoder finds nothing or finds the
        // code twice.
        EXPECT_EQ(decodeQrImage(image), std::vector<std::string>{c.payload.toStdString()});
        // The frame (6) and the margin (10): no dark pixel within 16 of any edge.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // For an image 144 wide the border is x 0 to 15 and x 128 to 143, and likewise for
                // y.
                const bool inBorder = x < 16 || y < 16 || x >= image.width() - 16 || y >= image.height() - 16;
                if (inBorder && qGray(image.pixel(x, y)) < 128)
                    ++dark;
            }
        EXPECT_EQ(dark, 0);
    }
}

// The largest QR code holds 2953 bytes, so 5000 letters cannot be encoded. The widget must then
// stay blank instead of drawing a broken code.
TEST(PayloadQrView, ATextTooLongForACodeDrawsTheWhiteFrameOnly)
{
    PayloadQr qr(QString(5000, u'x'), 132);
    const QImage image = qr.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    // ASSERT ends the test at the first dark pixel; with EXPECT a wrong image would report a
    // failure for thousands of them.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_GE(qGray(image.pixel(x, y)), 250) << x << "," << y;
}

TEST(JoinInstructionsView, TheThirdLineNamesTheNetworkWhenThereIsOne)
{
    // The spaces around the name must be trimmed, while the tags must appear literally, because a
    // network name is foreign text and not markup.
    JoinInstructions lines(QStringLiteral("  Venue <b>Net</b> "), QFont(), Qt::gray, true);
    auto *wifi = lines.findChild<QLabel *>(QStringLiteral("join-instructions-wifi"));
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->text(), "Join the Wi-Fi network Venue <b>Net</b>.");
    EXPECT_EQ(wifi->textFormat(), Qt::PlainText);
    // A name of nothing but spaces counts as no network, so the line falls back to the general
    // wording.
    lines.setNetworkName(QStringLiteral("   "));
    EXPECT_EQ(wifi->text(), "Be on the same Wi-Fi as the host.");
}

TEST(GuestCardView, OneCodeWithoutHeadingOrTwoWithTheirHeadings)
{
    const QString join = buildJoinPayload(QStringLiteral("inst-1"), QStringLiteral("sec-1"));
    WidgetHarness ui;
    // Collects the text of all labels below a tile, in child order. An empty list therefore means
    // the tile has no label at all, not just an empty heading.
    auto headings = [](QWidget *tile) {
        QStringList texts;
        for (QLabel *label : tile->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    };
    {
        auto *card = new GuestCardPage(join, std::nullopt, QString());
        ui.show(card, QSize(600, 800));
        EXPECT_FALSE(ui.shows(QStringLiteral("guest-card-wifi-qr")));
        EXPECT_TRUE(headings(ui.find(QStringLiteral("guest-card-join-qr"))).isEmpty());
        EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("join-instructions-wifi"))->text(), "Be on the same Wi-Fi as the host.");
        EXPECT_EQ(decodeQrImage(ui.find(QStringLiteral("guest-card-join-qr"))->grab().toImage()),
                  std::vector<std::string>{join.toStdString()});
    }
    const QString wifi = encodeWifiQrPayload(WifiAuthType::Wpa, QStringLiteral("pw"), QStringLiteral("Venue"));
    auto *card = new GuestCardPage(join, wifi, QStringLiteral("Venue"));
    ui.show(card, QSize(600, 800));
    QWidget *wifiTile = ui.find(QStringLiteral("guest-card-wifi-qr"));
    QWidget *joinTile = ui.find(QStringLiteral("guest-card-join-qr"));
    EXPECT_EQ(headings(wifiTile), (QStringList{"Join the Wi-Fi", "Venue"}));
    EXPECT_EQ(headings(joinTile), QStringList{"Join the mix"});
    EXPECT_EQ(wifiTile->y(), joinTile->y()) << "side by side when both fit";
    EXPECT_EQ(joinTile->x() - (wifiTile->x() + wifiTile->width()), 32);
    // With a code side of 200, two framed codes and the gap need at least 212 + 32 + 212 = 456
    // pixels. That fits in 600 but not in 320, so the tiles must wrap.
    ui.resize(QSize(320, 900));
    EXPECT_GE(joinTile->y(), wifiTile->y() + wifiTile->height() + 24) << "one under the other when narrow";
}

TEST(GuestCardView, CloseLeavesTheWayBackDoes)
{
    WidgetHarness ui;
    auto *navigator = new Navigator;
    // A page below the card gives close somewhere to return to; the count of 1 at the end is this
    // page.
    navigator->push(new QWidget);
    ui.show(navigator, QSize(600, 800));
    auto *card = new GuestCardPage(QStringLiteral("https://x/join#s=1&h=2"), std::nullopt, QString());
    navigator->push(card);
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("guest-card-close"), card));
    // The card may already be deleted here, so its pointer is compared and not dereferenced.
    EXPECT_NE(navigator->topPage(), card);
    EXPECT_EQ(navigator->count(), 1);
}
