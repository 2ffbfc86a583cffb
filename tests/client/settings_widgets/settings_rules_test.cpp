/*
 * Checks the functions that turn settings values into display text and turn typed or out-of-range
 * input back into legal values. Each test calls plain functions and compares the results, so there
 * is no fixture and no state passes from one test to the next. Where a test has a table,
 * SCOPED_TRACE names the failing row. Shown sentences are compared word for word, so a change of
 * wording in the rules has to be made here too.
 */
#include "main/settings_rules.h"
#include "services/host/local_lan_address.h"

#include <gtest/gtest.h>

TEST(SettingsRules, FormatDb)
{
    // The floor is -60: that value and anything lower, such as -75, shows as minus infinity. -0.04
    // rounds to zero and must not keep its minus sign.
    struct Case
    {
        double db;
        const char *shown;
    } cases[] = {{-60, "-∞ dB"}, {-75, "-∞ dB"}, {6, "+6.0 dB"}, {0, "0.0 dB"}, {-12, "-12.0 dB"}, {-0.04, "0.0 dB"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(formatDb(c.db), QString::fromUtf8(c.shown));
    }
}

TEST(SettingsRules, VarietyIsClampedAndRoundedToTwoDecimals)
{
    // The input is the double just above 0.35. EXPECT_EQ compares exactly, so the rounding has to
    // land on the same double as the literal 0.35.
    EXPECT_EQ(legalVariety(0.35000000000000003), 0.35);
    EXPECT_EQ(legalVariety(1.4), 1.0);
    EXPECT_EQ(legalVariety(-0.2), 0.0);
    EXPECT_EQ(varietyPercent(0.35), QStringLiteral("35%"));
    EXPECT_EQ(clampDb(9), 6.0);
    EXPECT_EQ(clampDb(-80), -60.0);
}

TEST(SettingsRules, MixQualityTiers)
{
    // An unknown tier still gets a slider position: "standard" lands on 2, the place of "medium",
    // while isMixQualityTier reports it as unknown.
    struct Case
    {
        const char *tier;
        int position;
        bool known;
    } cases[] = {{"very_low", 0, true}, {"low", 1, true},      {"medium", 2, true},
                 {"high", 3, true},     {"very_high", 4, true}, {"standard", 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tier);
        EXPECT_EQ(tierToPosition(QString::fromLatin1(c.tier)), c.position);
        EXPECT_EQ(isMixQualityTier(QString::fromLatin1(c.tier)), c.known);
    }
    // Positions may be fractional or out of range: 3.4 rounds to 3, 9 is held at 4 and -1 at 0.
    EXPECT_EQ(positionToTier(3.4), QStringLiteral("high"));
    EXPECT_EQ(positionToTier(9), QStringLiteral("very_high"));
    EXPECT_EQ(positionToTier(-1), QStringLiteral("very_low"));
    EXPECT_EQ(tierLabel(4), QStringLiteral("Very high"));
}

TEST(SettingsRules, AddressCommit)
{
    // A row has either a normalized address or a refusal. A missing port becomes 6789 and the host
    // name is lowercased.
    struct Case
    {
        const char *typed;
        const char *normalized;
        const char *refusal;
    } cases[] = {
        {"192.168.1.5", "192.168.1.5:6789", nullptr},
        {"LocalHost:6789", "localhost:6789", nullptr},
        {"", nullptr, "Enter the host's address, like 192.168.1.5:6789."},
        {"[::1]:6789", nullptr, "That kind of address doesn't work here. Use one like 192.168.1.5:6789."},
        {"studio.lan:70000", nullptr, "Port 70000 isn't valid. Use a number from 1 to 65535."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const AddressCommit commit = addressCommitFor(QString::fromLatin1(c.typed));
        EXPECT_EQ(commit.normalized, c.normalized ? QString::fromLatin1(c.normalized) : QString());
        EXPECT_EQ(commit.refusal, c.refusal ? std::optional<QString>(QString::fromLatin1(c.refusal)) : std::nullopt);
    }
}

TEST(SettingsRules, PortAndSessionComputer)
{
    EXPECT_EQ(advertisedPort(QStringLiteral("studio.lan:7000")), 7000);
    // A colon with no digits after it counts as no port given, so the default applies.
    EXPECT_EQ(advertisedPort(QStringLiteral("studio.lan:")), 6789);
    // Blank text and the local engine's own name mean no session computer. Text that doesn't parse
    // as an address comes back unchanged instead of being dropped.
    EXPECT_EQ(sessionComputerFor(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(sessionComputerFor(QStringLiteral("local-engine:6789")), std::nullopt);
    EXPECT_EQ(sessionComputerFor(QStringLiteral(" Studio.LAN ")), QStringLiteral("studio.lan:6789"));
    EXPECT_EQ(sessionComputerFor(QStringLiteral("not an address")), QStringLiteral("not an address"));
}

TEST(SettingsRules, ThisComputersOtherAddressesAndHint)
{
    const QList<HostLanAddress> one{{QStringLiteral("192.168.1.20"), QStringLiteral("en0")}};
    EXPECT_EQ(otherAddressesLine(one, 6789), std::nullopt);
    // The first entry, docker0, is left out of the line below; the other two keep their order, and
    // the tunnel interface is marked virtual.
    const QList<HostLanAddress> three{{QStringLiteral("172.17.0.1"), QStringLiteral("docker0")},
                                      {QStringLiteral("192.168.1.20"), QStringLiteral("wlan0")},
                                      {QStringLiteral("10.8.0.2"), QStringLiteral("tailscale0")}};
    EXPECT_EQ(otherAddressesLine(three, 7000),
              QStringLiteral("Other addresses: 192.168.1.20:7000 (wlan0), 10.8.0.2:7000 (tailscale0, virtual)"));
    EXPECT_EQ(thisPcAddressHint(three.first()),
              QStringLiteral("docker0 looks like a virtual network. Phones and tablets on your Wi-Fi may not reach this "
                             "address."));
    EXPECT_TRUE(thisPcAddressHint(one.first()).startsWith(QStringLiteral("Guests can type this address")));
}
