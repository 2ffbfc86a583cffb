/*
 * Lists this computer's own IPv4 addresses for two uses: a ranked list of those another device
 * could reach, and a set by which dialling one's own address is turned into loopback. The list is
 * read anew on each call, while the snapshot enumerates once, in warm(), and later lookups only
 * read its set. A failed enumeration is logged and does not reach the caller.
 */
#include "services/host/local_lan_address.h"

#include "kit/fatal_handler.h"
#include "services/host/host_address.h"
#include "kit/log/app_log.h"

#include <QNetworkInterface>

#include <utility>

namespace {

const QString kLocalLanAddressTag = QStringLiteral("lan");

/// Every IPv4 address of every interface, loopback left out; link-local ones only when asked.
QList<HostLanAddress> interfaceIpv4Addresses(bool includeLinkLocal)
{
    QList<HostLanAddress> result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback())
                continue;
            // Ranking would drop link-local addresses anyway, but the snapshot wants them, since
            // they too belong to this computer.
            if (!includeLinkLocal && ip.isLinkLocal())
                continue;
            result.append(HostLanAddress{ip.toString(), iface.name()});
        }
    }
    return result;
}

} // namespace

QString HostLanAddress::withPort(int port) const
{
    return address + QLatin1Char(':') + QString::number(port);
}

QList<HostLanAddress> detectLocalLanAddresses()
{
    try {
        return rankLanAddresses(interfaceIpv4Addresses(false));
    } catch (...) {
        AppLog::w(kLocalLanAddressTag, QStringLiteral("detectLocalLanAddresses: interface enumeration failed"),
                  FatalHandler::describe(std::current_exception()));
        // The caller sees the same empty list as on a computer without a LAN address.
        return {};
    }
}

QList<HostLanAddress> rankLanAddresses(const QList<HostLanAddress> &addresses)
{
    QList<HostLanAddress> real;
    QList<HostLanAddress> virtualOnes;
    QSet<QString> seen;
    for (const HostLanAddress &entry : addresses) {
        // For an address listed twice the first entry wins, and its interface name decides the
        // group.
        if (!isDottedIpv4(entry.address) || !isGuestReachableIpv4(entry.address) || seen.contains(entry.address))
            continue;
        seen.insert(entry.address);
        (isLikelyVirtualAdapter(entry.interfaceName) ? virtualOnes : real).append(entry);
    }
    return real + virtualOnes;
}

bool isLikelyVirtualAdapter(const QString &interfaceName)
{
    static const char *const markers[] = {
        "vethernet", "hyper-v",  "wsl",       "virtualbox", "host-only", "vmware",   "vmnet", "virbr", "docker",
        "tailscale", "zerotier", "wireguard", "openvpn",    "bluetooth", "loopback", "utun",  "tun",   "tap",
    };
    const QString name = interfaceName.toLower();
    // Compared whole, because as a substring "lo" would also hit a name like "wlo1".
    if (name == QStringLiteral("lo"))
        return true;
    return std::any_of(std::begin(markers), std::end(markers),
                       [&name](const char *marker) { return name.contains(QLatin1String(marker)); });
}

void OwnIpv4Snapshot::warm()
{
    // The flag is set before the work, so a failed enumeration is not tried again by a later call.
    if (std::exchange(m_warmed, true))
        return;
    try {
        QSet<QString> addresses;
        for (const HostLanAddress &entry : interfaceIpv4Addresses(true))
            addresses.insert(entry.address);
        // Handed over only once complete, so an exception in the loop leaves the previous set as
        // it was.
        replace(std::move(addresses));
    } catch (...) {
        AppLog::w(kLocalLanAddressTag, QStringLiteral("warmOwnIpv4Snapshot: interface enumeration failed"),
                  FatalHandler::describe(std::current_exception()));
    }
}

QString OwnIpv4Snapshot::preferLoopbackOnHostBox(const QString &address) const
{
    const QString result = preferLoopbackForOwnAddress(address, m_addresses);
    // Loopback, foreign and unparsable addresses come back unchanged and are not logged.
    if (result != address)
        AppLog::i(kLocalLanAddressTag, QStringLiteral("dialling loopback instead of this box's own address"),
                  address + QStringLiteral(" -> ") + result);
    return result;
}
