/*
 * Checks how the user id behind a TCP connection is found from its two endpoints.
 * findTcpSocketOwner() is run on table texts built by row(); ProcNetTcpOwner and SockDiagOwner are
 * then asked about real loopback connections opened by LoopbackPair. The first endpoint is the
 * local end of the wanted socket, so swapping the two would ask for the socket at the other side.
 */
#include "common/peer_owner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Tries the text as IPv6 first, since inet_pton() accepts only the family it is given, and falls
// back to IPv4. EXPECT is used because ASSERT needs a function that returns void.
TcpEndpoint endpoint(const char *address, std::uint16_t port)
{
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, address, &v6.sin6_addr) == 1)
        return TcpEndpoint::fromIpv6(v6);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, address, &v4.sin_addr), 1) << address;
    return TcpEndpoint::fromIpv4(v4);
}

const std::string kHeader
    = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string row(const char *local, const char *remote, const std::string &uid)
{
    return std::string("   0: ") + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000  " + uid
           + "        0 1 1 0\n";
}

TEST(PeerOwnerTable, FindsRowsOfEveryAddressForm)
{
    // the engine's socket at 6789 (1A85), the client's end at 40000 (9C40)
    const TcpEndpoint engine4 = endpoint("127.0.0.1", 6789);
    const TcpEndpoint client4 = endpoint("127.0.0.1", 40000);
    const TcpEndpoint engine6 = endpoint("::1", 6789);
    const TcpEndpoint client6 = endpoint("::1", 40000);
    const struct Case
    {
        const char *name;
        std::string table;
        bool ipv6;
        TcpEndpoint local, remote;
        std::optional<uid_t> owner;
    } cases[] = {
        {"IPv4 row", kHeader + row("0100007F:1A85", "0100007F:9C40", "1000"), false, engine4, client4, 1000},
        {"IPv4 row, the other direction is another socket", kHeader + row("0100007F:9C40", "0100007F:1A85", "1000"),
         false, engine4, client4, std::nullopt},
        {"IPv4-mapped row in tcp6",
         kHeader + row("0000000000000000FFFF00000100007F:1A85", "0000000000000000FFFF00000100007F:9C40", "1001"), true,
         engine4, client4, 1001},
        {"native IPv6 loopback row",
         kHeader + row("00000000000000000000000001000000:1A85", "00000000000000000000000001000000:9C40", "1002"), true,
         engine6, client6, 1002},
        {"::1 is not 127.0.0.1",
         kHeader + row("00000000000000000000000001000000:1A85", "00000000000000000000000001000000:9C40", "1002"), true,
         engine4, client4, std::nullopt},
        {"no row", kHeader, true, engine6, client6, std::nullopt},
        {"a garbled uid is no owner", kHeader + row("0100007F:1A85", "0100007F:9C40", "10x0"), false, engine4, client4,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findTcpSocketOwner(c.table, c.ipv6, c.local, c.remote), c.owner);
    }
}

/// The end of a socket as `getsockname` gives it.
std::optional<TcpEndpoint> endOf(int fd, bool ipv6)
{
    if (ipv6) {
        sockaddr_in6 a{};
        // Goes in as the size of the buffer; getsockname() writes the real size back.
        socklen_t length = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return std::nullopt;
        return TcpEndpoint::fromIpv6(a);
    }
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return std::nullopt;
    return TcpEndpoint::fromIpv4(a);
}

/// A listening socket on a loopback address, a client connected to it, and the accepted end.
struct LoopbackPair
{
    int listener = -1, client = -1, accepted = -1;
    bool ok = false;
    TcpEndpoint serverEnd, clientEnd;

    // Opens the sockets in order and returns at the first failure with ok still false. The
    // constructor has completed even then, so the destructor closes whatever was opened.
    explicit LoopbackPair(bool ipv6)
    {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        sockaddr *address = ipv6 ? reinterpret_cast<sockaddr *>(&v6) : reinterpret_cast<sockaddr *>(&v4);
        socklen_t length = ipv6 ? sizeof v6 : sizeof v4;
        listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind(listener, address, length) != 0 || ::listen(listener, 1) != 0)
            return;
        // The port was left 0, so bind() picked a free one; this writes it into the same address
        // buffer, which connect() uses below.
        if (::getsockname(listener, address, &length) != 0)
            return;
        client = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This works in one thread because the kernel completes the handshake from the listen
        // queue, before accept() is called.
        if (client < 0 || ::connect(client, address, length) != 0)
            return;
        accepted = ::accept(listener, nullptr, nullptr);
        // The accepted socket has the listener's address and port, so the listener's end stands
        // for it.
        const auto server = endOf(listener, ipv6);
        const auto mine = endOf(client, ipv6);
        if (accepted < 0 || !server || !mine)
            return;
        serverEnd = *server;
        clientEnd = *mine;
        ok = true;
    }
    ~LoopbackPair()
    {
        for (int fd : {accepted, client, listener})
            if (fd >= 0)
                ::close(fd);
    }
};

TEST(PeerOwnerLookup, RealLoopbackConnectionsBelongToThisProcessesUser)
{
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "::1" : "127.0.0.1");
        LoopbackPair pair(ipv6);
        // IPv4 runs first, so on a machine without IPv6 those checks have been made before the
        // skip ends the test.
        if (!pair.ok) {
            if (ipv6)
                GTEST_SKIP() << "no IPv6 loopback on this machine";
            FAIL() << "no IPv4 loopback connection";
        }
        // the server's socket: local end the listening address, remote end the client
        EXPECT_EQ(ProcNetTcpOwner().ownerOf(pair.serverEnd, pair.clientEnd), ::getuid());
        EXPECT_EQ(SockDiagOwner().ownerOf(pair.serverEnd, pair.clientEnd), ::getuid());
        TcpEndpoint elsewhere = pair.clientEnd;
        // Flipping the lowest bit gives a different port, such as 40001 for 40000. The listener is
        // still open on serverEnd, so a lookup that matched the local end alone would find this
        // user instead of nobody.
        elsewhere.port = static_cast<std::uint16_t>(elsewhere.port ^ 1);
        EXPECT_EQ(SockDiagOwner().ownerOf(pair.serverEnd, elsewhere), std::nullopt);
    }
}

} // namespace
