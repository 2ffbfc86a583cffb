/*
 * Holds the stateless rules behind the settings: checking typed addresses, wording the address
 * lines, and converting levels, variety and quality tiers between stored and shown forms. The
 * address functions share parseHostAddress but treat a failure differently: one reports the error,
 * one falls back to the default port, one keeps the text.
 */
#include "main/settings_rules.h"

#include "generated/product_copy.h"
#include "services/guest/phone_session_owner.h"
#include "services/host/host_address.h"
#include "services/host/local_lan_address.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Both tables share one order, and the index is the tier's position. A change in the number of
// tiers also touches the literals 2 and 4.0 below.
const char *const kTiers[kMixQualityTierCount] = {"very_low", "low", "medium", "high", "very_high"};
const char *const kTierLabels[kMixQualityTierCount] = {"Very low", "Low", "Medium", "High", "Very high"};

} // namespace

AddressCommit addressCommitFor(const QString &fieldText)
{
    const HostAddressResult parsed = parseHostAddress(fieldText);
    if (!parsed.address)
        return {parsed.error, {}};
    // An IPv6 address parses without error, so it needs its own refusal here.
    if (parsed.address->isIpv6)
        return {QStringLiteral("That kind of address doesn't work here. Use one like 192.168.1.5:6789."), {}};
    return {std::nullopt, parsed.address->normalized()};
}

int advertisedPort(const QString &fieldText)
{
    const HostAddressResult parsed = parseHostAddress(fieldText);
    return parsed.address ? parsed.address->port : kDefaultEnginePort;
}

std::optional<QString> sessionComputerFor(const QString &sessionAddress)
{
    const QString trimmed = sessionAddress.trimmed();
    if (trimmed.isEmpty() || addressIsThePhonesOwnEngine(trimmed))
        return std::nullopt;
    const HostAddressResult parsed = parseHostAddress(trimmed);
    // Text that doesn't parse is kept trimmed rather than dropped.
    return parsed.address ? parsed.address->normalized() : trimmed;
}

std::optional<QString> otherAddressesLine(const QList<HostLanAddress> &addresses, int port)
{
    if (addresses.size() < 2)
        return std::nullopt;
    QStringList entries;
    // Starts at 1 because the first address isn't one of the "others": three addresses give two
    // entries.
    for (qsizetype i = 1; i < addresses.size(); ++i) {
        const HostLanAddress &a = addresses[i];
        entries << (isLikelyVirtualAdapter(a.interfaceName)
                        ? ProductCopy::settingsThisPcAddressAddressEntryVirtual(a.interfaceName, a.withPort(port))
                        : ProductCopy::settingsThisPcAddressAddressEntry(a.interfaceName, a.withPort(port)));
    }
    return ProductCopy::settingsThisPcAddressOtherAddresses(entries.join(QStringLiteral(", ")));
}

QString thisPcAddressHint(const HostLanAddress &first)
{
    if (isLikelyVirtualAdapter(first.interfaceName))
        return ProductCopy::settingsThisPcAddressVirtualWarning(first.interfaceName);
    return QStringLiteral("Guests can type this address into Tavolune on their phone or tablet. It changes if this "
                          "computer joins a different network.");
}

QString formatDb(double db)
{
    // Same floor as clampDb, so the lowest level it allows reads as silence.
    if (db <= -60)
        return QStringLiteral("-∞ dB");
    QString number = QString::number(db, 'f', 1);
    // A value such as -0.04 rounds to "-0.0"; the minus is removed.
    if (number == QLatin1String("-0.0"))
        number = QStringLiteral("0.0");
    return (db > 0 ? QStringLiteral("+") : QString()) + number + QStringLiteral(" dB");
}

double clampDb(double db)
{
    return std::clamp(db, -60.0, 6.0);
}

double legalVariety(double value)
{
    // Keeps whole percents: 0.456 becomes 0.46, and 1.3 becomes 1.
    return std::round(std::clamp(value, 0.0, 1.0) * 100.0) / 100.0;
}

QString varietyPercent(double value)
{
    // Rounds because 0.29 * 100 falls just under 29 in binary, and a plain cast would show 28%.
    return QString::number(static_cast<int>(std::lround(value * 100.0))) + QLatin1Char('%');
}

bool isMixQualityTier(const QString &tier)
{
    return std::any_of(std::begin(kTiers), std::end(kTiers), [&](const char *t) { return tier == QLatin1String(t); });
}

int tierToPosition(const QString &tier)
{
    for (int i = 0; i < kMixQualityTierCount; ++i) {
        if (tier == QLatin1String(kTiers[i]))
            return i;
    }
    // Unknown text lands on "medium"; isMixQualityTier tells the two apart.
    return 2;
}

QString positionToTier(double position)
{
    // NaN would pass through the clamp, and casting it to int is undefined, so non-finite input
    // becomes the middle tier first. 2.5 rounds to 3, "high".
    const double rounded = std::isfinite(position) ? std::round(position) : 2.0;
    return QString::fromLatin1(kTiers[static_cast<int>(std::clamp(rounded, 0.0, 4.0))]);
}

QString tierLabel(int position)
{
    return QString::fromLatin1(kTierLabels[std::clamp(position, 0, kMixQualityTierCount - 1)]);
}
