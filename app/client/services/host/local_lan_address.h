#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <utility>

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

/// This computer's own IPv4 addresses (every non-loopback address of every interface), so that the
/// client dials loopback when the user typed one of them. The start-up code makes one, warms it and
/// hands it to whatever dials.
class OwnIpv4Snapshot
{
public:
    /// Fills the snapshot the first time it is called; later calls do nothing. Interface enumeration
    /// is synchronous here, so the snapshot is complete on return.
    void warm();
    /// Empty until the first refresh.
    [[nodiscard]] const QSet<QString> &addresses() const { return m_addresses; }
    /// Replaces the snapshot as a whole.
    void replace(QSet<QString> addresses) { m_addresses = std::move(addresses); }
    /// Dials loopback instead of this computer's own LAN address (logged under "lan" when it does).
    [[nodiscard]] QString preferLoopbackOnHostBox(const QString &address) const;

private:
    QSet<QString> m_addresses;
    bool m_warmed = false;
};
