#pragma once

#include <QSet>
#include <QString>

#include <optional>

inline constexpr int kDefaultEnginePort = 6789;

/// A typed host address that passed `parseHostAddress`.
struct HostAddress
{
    QString host; ///< lower case; an IPv6 literal without brackets
    int port = kDefaultEnginePort;
    bool isIpv6 = false;

    /// "[host]:port" for IPv6, else "host:port".
    [[nodiscard]] QString normalized() const;
    bool operator==(const HostAddress &) const = default;
};

/// Either the address or the sentence that tells the user what is wrong with the text.
struct HostAddressResult
{
    std::optional<HostAddress> address;
    QString error; ///< empty when `address` is set
};

[[nodiscard]] HostAddressResult parseHostAddress(const QString &text);

/// Four dot-separated parts of one to three ASCII digits, each at most 255.
[[nodiscard]] bool isDottedIpv4(const QString &text);
/// A dotted IPv4 address another device on the network could reach: not loopback, link-local,
/// unspecified, multicast, reserved or carrier-grade NAT.
[[nodiscard]] bool isGuestReachableIpv4(const QString &text);
/// Hosts that discovery should not offer: empty, localhost names and unreachable IPv4 addresses.
[[nodiscard]] bool isObviouslyUnreachableHost(const QString &host);
/// Whether an address still means the intended machine when dialled from here; only addresses
/// `meantForAnotherDevice` can point back at this device by mistake.
[[nodiscard]] bool isDialableOnThisDevice(const QString &address, bool meantForAnotherDevice);
/// Whether an address names this computer ("localhost", 127.0.0.1, "::1", with or without a port,
/// the empty text and a bare port). Other loopback or LAN addresses are not.
[[nodiscard]] bool addressIsLoopbackHost(const QString &address);
/// Whether an address or URL names an engine on another machine; the empty text does not.
[[nodiscard]] bool engineIsOnAnotherMachine(const QString &addressOrUrl);
/// A non-IPv6 address whose host is one of `ownAddresses` becomes "127.0.0.1:port".
[[nodiscard]] QString preferLoopbackForOwnAddress(const QString &address, const QSet<QString> &ownAddresses);
