/*
 * Finds the user id that owns one TCP socket, given both ends of its connection. Addresses are
 * brought into one 16-byte form with IPv4 ends mapped, so plain equality compares rows from either
 * table. SockDiagOwner asks the kernel over netlink for IPv4 pairs and hands the search to
 * ProcNetTcpOwner when that gives no owner; ProcNetTcpOwner reads the table files and leaves the
 * matching to findTcpSocketOwner. The local end is that of the socket whose owner is wanted:
 * swapped ends would name the other side of a loopback connection.
 */
#include "common/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Accepts a text only if it is hex digits to the end: an empty text, a 0x prefix or a value over
// 32 bits gives none.
std::optional<std::uint32_t> hexWord(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

/// "0100007F:1F90" (tcp) or "0000000000000000FFFF00000100007F:1F90" (tcp6). The kernel prints each
/// 32-bit word of the address in its own byte order, so copying the word back gives the bytes.
std::optional<TcpEndpoint> parseEndpoint(std::string_view text, bool ipv6)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view address = text.substr(0, colon);
    const auto port = hexWord(text.substr(colon + 1));
    if (!port || *port > 0xFFFF)
        return std::nullopt;
    const std::size_t words = ipv6 ? 4 : 1;
    // Eight hex digits a word; a row in the other table's layout fails here.
    if (address.size() != words * 8)
        return std::nullopt;
    std::uint8_t bytes[16] = {};
    for (std::size_t i = 0; i < words; ++i) {
        const auto word = hexWord(address.substr(i * 8, 8));
        if (!word)
            return std::nullopt;
        std::memcpy(bytes + i * 4, &*word, 4);
    }
    TcpEndpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(*port);
    if (ipv6) {
        std::memcpy(endpoint.address.data(), bytes, 16);
    } else {
        // The mapped prefix makes an IPv4 row equal to the tcp6 row of the same address, whose
        // first three words yield these same twelve bytes.
        endpoint.address[10] = 0xFF;
        endpoint.address[11] = 0xFF;
        std::memcpy(endpoint.address.data() + 12, bytes, 4);
    }
    return endpoint;
}

} // namespace

TcpEndpoint TcpEndpoint::fromIpv4(const sockaddr_in &end)
{
    TcpEndpoint endpoint;
    endpoint.address[10] = 0xFF;
    endpoint.address[11] = 0xFF;
    std::memcpy(endpoint.address.data() + 12, &end.sin_addr.s_addr, 4);
    // The address stays in network order and the port turns to host order, as parseEndpoint leaves
    // them.
    endpoint.port = ntohs(end.sin_port);
    return endpoint;
}

TcpEndpoint TcpEndpoint::fromIpv6(const sockaddr_in6 &end)
{
    TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &end.sin6_addr, 16);
    endpoint.port = ntohs(end.sin6_port);
    return endpoint;
}

std::optional<sockaddr_in> TcpEndpoint::ipv4() const
{
    // Mapped means ten zero bytes and then FF FF; only then are the last four an IPv4 address.
    for (std::size_t i = 0; i < 10; ++i)
        if (address[i] != 0)
            return std::nullopt;
    if (address[10] != 0xFF || address[11] != 0xFF)
        return std::nullopt;
    sockaddr_in out{};
    out.sin_family = AF_INET;
    std::memcpy(&out.sin_addr.s_addr, address.data() + 12, 4);
    out.sin_port = htons(port);
    return out;
}

std::optional<uid_t> findTcpSocketOwner(std::string_view table, bool ipv6, const TcpEndpoint &wantedLocal,
                                        const TcpEndpoint &wantedRemote)
{
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line); // column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        std::string column;
        while (columns.size() < 8 && fields >> column)
            columns.push_back(column);
        // sl, local, remote, st, tx:rx, tr:when, retrnsmt, uid
        if (columns.size() < 8)
            continue;
        const auto local = parseEndpoint(columns[1], ipv6);
        const auto remote = parseEndpoint(columns[2], ipv6);
        if (!local || !remote || *local != wantedLocal || *remote != wantedRemote)
            continue;
        uid_t uid = 0;
        const std::string &text = columns[7];
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
        // The row matched, so an unreadable uid ends the search; no other row is tried.
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

ProcNetTcpOwner::ProcNetTcpOwner(std::string procNetDir)
    : m_dir(std::move(procNetDir))
{}

std::optional<uid_t> ProcNetTcpOwner::ownerOf(const TcpEndpoint &local, const TcpEndpoint &remote) const
{
    // An IPv6 socket that talks IPv4 is listed in tcp6 with a mapped address, so an IPv4 pair
    // needs both tables.
    for (const bool ipv6 : {false, true}) {
        std::ifstream file(m_dir + (ipv6 ? "/tcp6" : "/tcp"));
        if (!file)
            continue;
        std::stringstream text;
        text << file.rdbuf();
        if (const auto owner = findTcpSocketOwner(text.str(), ipv6, local, remote))
            return owner;
    }
    return std::nullopt;
}

std::optional<uid_t> SockDiagOwner::ownerOf(const TcpEndpoint &local, const TcpEndpoint &remote) const
{
    const auto peerV4 = local.ipv4();
    const auto serverV4 = remote.ipv4();
    if (!peerV4 || !serverV4)
        return m_fallback.ownerOf(local, remote);
    const sockaddr_in &peer = *peerV4;
    const sockaddr_in &server = *serverV4;
    // Once the socket is open no step returns before close, so a failed send or an empty reply
    // still frees the descriptor.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return m_fallback.ownerOf(peer, server);
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag this asks for one socket by its ends, not for a list.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // sockaddr_in and the request both use network order, so ports and addresses are copied
    // unchanged.
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = server.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = server.sin_addr.s_addr;
    // No cookie is known yet, so the lookup must not compare one.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
        == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            auto *reply = reinterpret_cast<const nlmsghdr *>(buffer);
            auto left = static_cast<unsigned>(n);
            for (; NLMSG_OK(reply, left); reply = NLMSG_NEXT(reply, left)) {
                if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
                // The four values are checked again so that a reply naming another socket, such as
                // a listener on the port, does not give its owner.
                if (found->id.idiag_sport == peer.sin_port && found->id.idiag_dport == server.sin_port
                    && found->id.idiag_src[0] == peer.sin_addr.s_addr
                    && found->id.idiag_dst[0] == server.sin_addr.s_addr) {
                    owner = static_cast<uid_t>(found->idiag_uid);
                    break;
                }
            }
        }
    }
    ::close(fd);
    // An error reply or a mismatch leaves owner empty, and then the tables decide.
    return owner ? owner : m_fallback.ownerOf(local, remote);
}
