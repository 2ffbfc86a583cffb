#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// One end of a TCP connection in IPv6 form; an IPv4 end is held as its IPv4-mapped address.
struct TcpEndpoint
{
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0; // host order

    [[nodiscard]] static TcpEndpoint fromIpv4(const sockaddr_in &end);
    [[nodiscard]] static TcpEndpoint fromIpv6(const sockaddr_in6 &end);
    /// The IPv4 form of a mapped address, none for a native IPv6 one.
    [[nodiscard]] std::optional<sockaddr_in> ipv4() const;
    bool operator==(const TcpEndpoint &) const = default;
};

/// Who owns a loopback TCP socket. Loopback is open to every local account, so a fixed request header
/// or a well-known port alone says nothing about who is at the other end; the kernel's tables do.
class PeerOwnerSource
{
public:
    virtual ~PeerOwnerSource() = default;
    /// The user id owning the socket whose local end is `local` and whose remote end is `remote`;
    /// absent when no such socket is found.
    [[nodiscard]] virtual std::optional<uid_t> ownerOf(const TcpEndpoint &local, const TcpEndpoint &remote) const = 0;
    [[nodiscard]] std::optional<uid_t> ownerOf(const sockaddr_in &peer, const sockaddr_in &server) const
    {
        return ownerOf(TcpEndpoint::fromIpv4(peer), TcpEndpoint::fromIpv4(server));
    }
};

/// Reads the kernel's socket tables under `/proc/net` ("tcp", then "tcp6").
class ProcNetTcpOwner final : public PeerOwnerSource
{
public:
    explicit ProcNetTcpOwner(std::string procNetDir = "/proc/net");
    using PeerOwnerSource::ownerOf;
    [[nodiscard]] std::optional<uid_t> ownerOf(const TcpEndpoint &local, const TcpEndpoint &remote) const override;

private:
    std::string m_dir;
};

/// Asks the kernel for the one socket by its exact addresses (sock_diag over netlink), so the cost
/// does not grow with the machine's connections; falls back to the `/proc/net` tables when the
/// kernel gives no answer (a native IPv6 end, an IPv6 socket with a mapped address, no netlink).
class SockDiagOwner final : public PeerOwnerSource
{
public:
    using PeerOwnerSource::ownerOf;
    [[nodiscard]] std::optional<uid_t> ownerOf(const TcpEndpoint &local, const TcpEndpoint &remote) const override;

private:
    ProcNetTcpOwner m_fallback;
};

/// The owner in one table's text: the row whose local address is `local` and whose remote address is
/// `remote`. `ipv6` selects the layout of "tcp6" (native and IPv4-mapped rows).
[[nodiscard]] std::optional<uid_t> findTcpSocketOwner(std::string_view table, bool ipv6, const TcpEndpoint &local,
                                                      const TcpEndpoint &remote);
[[nodiscard]] inline std::optional<uid_t> findTcpSocketOwner(std::string_view table, bool ipv6, const sockaddr_in &peer,
                                                             const sockaddr_in &server)
{
    return findTcpSocketOwner(table, ipv6, TcpEndpoint::fromIpv4(peer), TcpEndpoint::fromIpv4(server));
}
