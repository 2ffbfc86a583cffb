#pragma once

#include <QList>
#include <QSet>
#include <QString>

/// One IPv4 address of this computer and the interface that holds it.
struct HostLanAddress
{
    QString address; ///< dotted IPv4
    QString interfaceName;

    /// address + ":" + port.
    [[nodiscard]] QString withPort(int port) const;
    bool operator==(const HostLanAddress &) const = default;
};

/// This computer's addresses that guests could type, best first (see `rankLanAddresses`).
[[nodiscard]] QList<HostLanAddress> detectLocalLanAddresses();
/// Keeps guest-reachable dotted IPv4 addresses, first occurrence only, with those of likely virtual
/// adapters moved after the others; the order is otherwise kept.
[[nodiscard]] QList<HostLanAddress> rankLanAddresses(const QList<HostLanAddress> &addresses);
[[nodiscard]] bool isLikelyVirtualAdapter(const QString &interfaceName);

/// Fills the own-IPv4 snapshot once per process (every non-loopback IPv4 address of every
/// interface). Interface enumeration is synchronous here, so it is complete on return.
void warmOwnIpv4Snapshot();
/// The own-IPv4 snapshot; empty until the first refresh.
[[nodiscard]] QSet<QString> ownIpv4Snapshot();
/// Replaces the snapshot as a whole.
void replaceOwnIpv4Snapshot(QSet<QString> addresses);
/// Dials loopback instead of this computer's own LAN address (logged under "lan" when it does).
[[nodiscard]] QString preferLoopbackOnHostBox(const QString &address);
