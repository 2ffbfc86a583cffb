#pragma once

#include <QList>
#include <QString>

#include <optional>

struct HostLanAddress;

// The settings panel's decisions that need no screen: the address field, the engine-backed rows'
// ranges and texts, and the mix quality tiers.

/// What committing the address field's text comes to: a refusal sentence, or the normalized address.
struct AddressCommit
{
    std::optional<QString> refusal;
    QString normalized; ///< empty with a refusal
    bool operator==(const AddressCommit &) const = default;
};
[[nodiscard]] AddressCommit addressCommitFor(const QString &fieldText);
/// The port guests are told: the typed address's, 6789 when the text does not parse.
[[nodiscard]] int advertisedPort(const QString &fieldText);
/// The computer a session address names: none for an empty text or a phone's own engine, else the
/// normalized address (the trimmed text when it does not parse).
[[nodiscard]] std::optional<QString> sessionComputerFor(const QString &sessionAddress);

/// "Other addresses: …" for every address after the first, none when there is only one.
[[nodiscard]] std::optional<QString> otherAddressesLine(const QList<HostLanAddress> &addresses, int port);
/// The hint under the first address: the virtual-network warning for a virtual-looking adapter.
[[nodiscard]] QString thisPcAddressHint(const HostLanAddress &first);

/// "-∞ dB" at −60 and below, else one decimal with "+" above 0 and " dB".
[[nodiscard]] QString formatDb(double db);
[[nodiscard]] double clampDb(double db);
/// A variety value the engine takes: clamped to 0…1, rounded to two decimals.
[[nodiscard]] double legalVariety(double value);
/// "35%" for 0.35.
[[nodiscard]] QString varietyPercent(double value);

/// The five mix quality tiers, lowest first; a position is an index into them.
inline constexpr int kMixQualityTierCount = 5;
[[nodiscard]] bool isMixQualityTier(const QString &tier);
/// An unknown tier counts as "medium".
[[nodiscard]] int tierToPosition(const QString &tier);
/// The position rounded and clamped to 0…4, as its tier.
[[nodiscard]] QString positionToTier(double position);
[[nodiscard]] QString tierLabel(int position);
