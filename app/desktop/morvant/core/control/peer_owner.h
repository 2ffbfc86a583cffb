#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

/// Who owns the client end of a loopback TCP connection. The control API trusts only processes of
/// the supervisor's own user; a fixed request header alone would let any local account command it.
class PeerOwnerSource
{
public:
    virtual ~PeerOwnerSource() = default;
    /// The user id owning the socket whose local end is `peer` and whose remote end is `server`;
    /// absent when no such socket is found.
    [[nodiscard]] virtual std::optional<uid_t> ownerOf(const sockaddr_in &peer, const sockaddr_in &server) const = 0;
};

/// Reads the kernel's socket tables under `/proc/net` ("tcp", then "tcp6" for IPv4-mapped peers).
class ProcNetTcpOwner final : public PeerOwnerSource
{
public:
    explicit ProcNetTcpOwner(std::string procNetDir = "/proc/net");
    [[nodiscard]] std::optional<uid_t> ownerOf(const sockaddr_in &peer, const sockaddr_in &server) const override;

private:
    std::string m_dir;
};

/// Asks the kernel for the one socket by its exact addresses (sock_diag over netlink), so the cost
/// does not grow with the machine's connections; falls back to the `/proc/net` tables when the
/// kernel gives no answer (an IPv6 socket with a mapped address, no netlink).
class SockDiagOwner final : public PeerOwnerSource
{
public:
    [[nodiscard]] std::optional<uid_t> ownerOf(const sockaddr_in &peer, const sockaddr_in &server) const override;

private:
    ProcNetTcpOwner m_fallback;
};

/// The owner in one table's text: the row whose local address is `peer` and whose remote address is
/// `server`. `ipv6` selects the layout of "tcp6", where only IPv4-mapped rows can match.
[[nodiscard]] std::optional<uid_t> findTcpSocketOwner(std::string_view table, bool ipv6, const sockaddr_in &peer,
                                                      const sockaddr_in &server);
