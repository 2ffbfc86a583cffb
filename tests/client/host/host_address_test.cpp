/*
 * Checks how the text a user types for a host becomes an address, how such addresses are
 * classified, and which route a connection to them takes. Tables of literal input drive the parser
 * and the predicates; the parser's output is fed back into it to show that the normalised form is
 * stable. Own-address substitution and ranking get hand-made lists, while the detection test reads
 * the interfaces of the machine it runs on. The proxy test changes a process-wide environment
 * variable, so its fixture must put the old value back.
 */
#include "services/host/host_address.h"
#include "services/host/local_lan_address.h"
#include "services/host/loopback_direct_io.h"
#include "support/app_log_capture.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace {

// Each row is parsed twice: first the raw input, then the normalised text that the first parse
// produced. The second result must equal the first, so a change to the output format has to stay
// readable by the parser.
TEST(ParseHostAddress, AcceptsAndNormalises)
{
    struct Case
    {
        const char *input;
        // Lower case, without brackets, and with the zone kept, even where the normalised text
        // adds brackets.
        const char *host;
        // 6789 stands here when the input wrote no port.
        int port;
        bool ipv6;
        // Has the port written out in each row, and brackets around IPv6 so that the last colon
        // clearly starts the port.
        const char *normalized;
    };
    // The second row shows the steps together: spaces around the text, the scheme, the path and
    // the query go, capitals become small, and what remains is studio-pc.local with port 7000. A
    // bare IPv6 address has no room for a port, so "fe80::1" gets 6789; only the bracketed form
    // can carry 7000.
    const Case cases[] = {
        {"192.168.1.5", "192.168.1.5", 6789, false, "192.168.1.5:6789"},
        {"  WS://Studio-PC.Local:7000/mix?x=1 ", "studio-pc.local", 7000, false, "studio-pc.local:7000"},
        {"//host_1:80", "host_1", 80, false, "host_1:80"},
        {"fe80::1", "fe80::1", 6789, true, "[fe80::1]:6789"},
        {"[FE80::1]:7000", "fe80::1", 7000, true, "[fe80::1]:7000"},
        {"[::1]", "::1", 6789, true, "[::1]:6789"},
        {"[fe80::1%en0]:80", "fe80::1%en0", 80, true, "[fe80::1%en0]:80"},
        // Numeric zones are the usual form on Linux; their "%2" must not take the port's place.
        {"fe80::1%2", "fe80::1%2", 6789, true, "[fe80::1%2]:6789"},
        {"::%2", "::%2", 6789, true, "[::%2]:6789"},
        {"[FE80::1%Eth0.5]:7000", "fe80::1%eth0.5", 7000, true, "[fe80::1%eth0.5]:7000"},
        {"::ffff:192.168.1.5", "::ffff:192.168.1.5", 6789, true, "[::ffff:192.168.1.5]:6789"},
        {"localhost:65535", "localhost", 65535, false, "localhost:65535"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const HostAddressResult result = parseHostAddress(QString::fromUtf8(c.input));
        // ASSERT rather than EXPECT, because the lines below dereference the optional. A failure
        // here leaves the test, so later rows don't run.
        ASSERT_TRUE(result.address) << result.error.toStdString();
        EXPECT_EQ(result.address->host, QString::fromUtf8(c.host));
        EXPECT_EQ(result.address->port, c.port);
        EXPECT_EQ(result.address->isIpv6, c.ipv6);
        EXPECT_EQ(result.address->normalized(), QString::fromUtf8(c.normalized));
        EXPECT_TRUE(result.error.isEmpty());
        // For "fe80::1" this reparses "[fe80::1]:6789", which must give port 6789 again and not
        // one more address group.
        const HostAddressResult again = parseHostAddress(result.address->normalized());
        ASSERT_TRUE(again.address) << again.error.toStdString();
        EXPECT_EQ(*again.address, *result.address);
    }
}

// Pins the exact wording of each refusal, so rewording a message in the parser means changing this
// table too. The rows also fix which complaint wins when several could apply: "my host:6789" is
// told about its space, not about its port.
TEST(ParseHostAddress, WordsEveryRefusal)
{
    struct Case
    {
        const char *input;
        // Compared in full. Many messages quote part of the input: "[studio]:80" quotes just
        // "studio", the text between the brackets.
        const char *error;
    };
    // Near neighbours get different messages. "studio:70000" splits into a host and the number
    // 70000, which is above 65535, so the range is explained; "studio:http" has no number to
    // judge. With four dotted parts, a last part of 256 is refused for its range, but the
    // four-digit 0005 is refused for its shape although its value would be 5.
    const Case cases[] = {
        {"   ", "Enter the host's address, like 192.168.1.5:6789."},
        {"ws:///path", "That has no address in it. Enter the host's address, like 192.168.1.5:6789."},
        {"my host:6789", "\"my host:6789\" has a space in it. Remove the space."},
        {"[fe80::1:7000", "The address is missing a closing \"]\"."},
        {"[fe80::1]x7000", "Remove \"x7000\" after the \"]\"."},
        {"a:b:c", "\"a:b:c\" has too many \":\" in it. Use an address like 192.168.1.5:6789."},
        {":6789", "The address needs something before the \":\". Use one like 192.168.1.5:6789."},
        {"studio:", "The port after \"studio:\" is missing. Use 6789."},
        {"studio:http", "\"http\" isn't a port number. Use 6789."},
        {"studio:0", "Port 0 isn't valid. Use a number from 1 to 65535."},
        {"studio:70000", "Port 70000 isn't valid. Use a number from 1 to 65535."},
        {"[studio]:80", "\"studio\" isn't a valid address. Use one like 192.168.1.5:6789."},
        // Signs, "0x" and an empty zone are not IPv6, however lenient the platform's parser.
        {"[0x50::1]:80", "\"0x50::1\" isn't a valid address. Use one like 192.168.1.5:6789."},
        {"+80::1", "\"+80::1\" has too many \":\" in it. Use an address like 192.168.1.5:6789."},
        {"fe80::1%", "\"fe80::1%\" has too many \":\" in it. Use an address like 192.168.1.5:6789."},
        // A zone is an interface name or number: a bracket, a colon or a quote after "%" is no zone,
        // and a port must not vanish into one.
        {"::1%a]", "\"::1%a]\" has too many \":\" in it. Use an address like 192.168.1.5:6789."},
        {"fe80::1%eth0]:80", "\"fe80::1%eth0]:80\" has too many \":\" in it. Use an address like 192.168.1.5:6789."},
        {"fe80::1%eth0:7000", "\"fe80::1%eth0:7000\" has too many \":\" in it. Use an address like 192.168.1.5:6789."},
        {"[fe80::1%e\"0]:80", "\"fe80::1%e\"0\" isn't a valid address. Use one like 192.168.1.5:6789."},
        {"192.168.1.256", "\"192.168.1.256\" isn't a valid address. Each of the four numbers must be from 0 to 255."},
        {"192.168..5", "\"192.168..5\" isn't a valid address. Each of the four numbers must be from 0 to 255."},
        {"192.168.1",
         "\"192.168.1\" isn't a valid address. It should be four numbers from 0 to 255 separated by dots."},
        {"192.168.1.0005",
         "\"192.168.1.0005\" isn't a valid address. It should be four numbers from 0 to 255 separated by dots."},
        {"studio!pc", "\"!\" doesn't belong in an address. Check \"studio!pc\" for a typo."},
        {"studio🎧pc", "\"🎧\" doesn't belong in an address. Check \"studio🎧pc\" for a typo."},
        {"studio.", "\"studio.\" has a misplaced \".\". Check it for a typo."},
        {".studio", "\".studio\" has a misplaced \".\". Check it for a typo."},
        {"stu..dio", "\"stu..dio\" has a misplaced \".\". Check it for a typo."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const HostAddressResult result = parseHostAddress(QString::fromUtf8(c.input));
        // A refusal leaves the optional empty and sets the error; an accepted input does the
        // reverse. Callers can therefore test either one.
        EXPECT_FALSE(result.address);
        EXPECT_EQ(result.error, QString::fromUtf8(c.error));
    }
}

// Works on raw text, so a port, brackets, capitals and outer spaces must not change the answer.
// Text without a host, such as ":6789" or nothing, counts as this computer.
TEST(HostAddressPredicates, Loopback)
{
    struct Case
    {
        const char *address;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost:6789", true},
        {"127.0.0.1:6789", true},
        {" LOCALHOST ", true},
        {":6789", true},
        {"", true},
        {"::1", true},
        {"[::1]", true},
        {"[::1]:6789", true},
        {"::1:6789", true},
        // Cutting at the first ":" made these this computer.
        {"::ffff:192.168.1.5", false},
        {"::2", false},
        {"[::2]:6789", false},
        {"127.0.0.2:6789", false},
        {"192.168.1.5:6789", false},
        {"studio.local", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(addressIsLoopbackHost(QString::fromUtf8(c.address)), c.loopback);
    }
}

// Accepts both a bare address and a full URL, so the scheme, path and brackets must be removed
// before the host is compared. Empty text means the engine is here.
TEST(HostAddressPredicates, EngineOnAnotherMachine)
{
    struct Case
    {
        const char *text;
        bool another;
    };
    const Case cases[] = {
        {"", false},
        {"localhost:6789", false},
        {"ws://localhost:6789", false},
        {"http://127.0.0.1:6789/healthz", false},
        {"ws://[::1]:6789", false},
        {"192.168.1.5:6789", true},
        {"ws://192.168.1.5:6789", true},
        {"ws://studio.local", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(engineIsOnAnotherMachine(QString::fromUtf8(c.text)), c.another);
    }
}

// Runs two predicates on the same bare host, without a port. They are not opposites: "studio" and
// "fe80::1" are false for both, since a name or an IPv6 address is not obviously unreachable, yet
// is no IPv4 address to offer a guest either.
TEST(HostAddressPredicates, Unreachable)
{
    struct Case
    {
        const char *host;
        bool unreachable;
        bool guestReachable;
    };
    // The two rows starting with 100 mark a range limit: shared carrier address space runs from
    // 100.64 to 100.127, so 100.100 is inside it and 100.63 is an ordinary address just below.
    // First octets of 224 and above are multicast or reserved. The zero-padded row must be read as
    // four zeros, not as a name.
    const Case cases[] = {
        {"", true, false},
        {"localhost", true, false},
        {"mix.localhost", true, false},
        {"169.254.3.4", true, false},
        {"100.100.1.1", true, false},
        {"100.63.1.1", false, true},
        {"127.0.0.1", true, false},
        {"0.0.0.0", true, false},
        {"000.00.0.0", true, false},
        {"224.0.0.1", true, false},
        {"250.1.1.1", true, false},
        {"192.168.1.5", false, true},
        {"10.0.0.2", false, true},
        {"studio", false, false},
        {"fe80::1", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isObviouslyUnreachableHost(QString::fromUtf8(c.host)), c.unreachable);
        EXPECT_EQ(isGuestReachableIpv4(QString::fromUtf8(c.host)), c.guestReachable);
    }
}

// Only loopback and empty addresses are turned down. "bad host:1" passes although the parser would
// refuse its space, so this check doesn't replace parsing.
TEST(HostAddressPredicates, DialableOnThisDevice)
{
    struct Case
    {
        const char *address;
        // The expected answer when the second argument is true.
        bool dialable;
    };
    const Case cases[] = {
        {"localhost:6789", false},
        {"mix.localhost", false},
        {"[::1]:6789", false},
        {"127.4.4.4:1", false},
        {"", false},
        {"192.168.1.5:6789", true},
        {"studio:6789", true},
        {"bad host:1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isDialableOnThisDevice(QString::fromUtf8(c.address), true), c.dialable);
        // With false the refusal is switched off: even the empty address and localhost pass.
        EXPECT_TRUE(isDialableOnThisDevice(QString::fromUtf8(c.address), false));
    }
}

// If the host part is in the set of own addresses, it is replaced by loopback and the port is
// kept. An address written without a port comes back with 6789 added.
TEST(HostAddressPredicates, PreferLoopbackForOwnAddress)
{
    const QSet<QString> own{QStringLiteral("192.168.1.20")};
    EXPECT_EQ(preferLoopbackForOwnAddress(QStringLiteral("192.168.1.20:6789"), own), QStringLiteral("127.0.0.1:6789"));
    EXPECT_EQ(preferLoopbackForOwnAddress(QStringLiteral("192.168.1.20"), own), QStringLiteral("127.0.0.1:6789"));
    EXPECT_EQ(preferLoopbackForOwnAddress(QStringLiteral("192.168.1.21:6789"), own),
              QStringLiteral("192.168.1.21:6789"));
    EXPECT_EQ(preferLoopbackForOwnAddress(QStringLiteral("localhost:7000"), own), QStringLiteral("localhost:7000"));
    // The parser refuses "!", and text that can't be parsed is handed back unchanged instead of
    // being turned into an error.
    EXPECT_EQ(preferLoopbackForOwnAddress(QStringLiteral("nonsense!"), own), QStringLiteral("nonsense!"));

    AppLogCapture log;
    OwnIpv4Snapshot snapshot;
    // Filling the set by hand keeps the test independent of the interfaces of the machine.
    snapshot.replace(own);
    EXPECT_EQ(snapshot.preferLoopbackOnHostBox(QStringLiteral("192.168.1.20:6789")), QStringLiteral("127.0.0.1:6789"));
    EXPECT_EQ(snapshot.preferLoopbackOnHostBox(QStringLiteral("192.168.1.20:6789")), QStringLiteral("127.0.0.1:6789"));
    EXPECT_EQ(snapshot.preferLoopbackOnHostBox(QStringLiteral("192.168.1.21:6789")),
              QStringLiteral("192.168.1.21:6789"));
    const auto records = log.records("lan");
    ASSERT_EQ(records.size(), 2u) << "logged at each substitution, and only then";
    // Index 1 belongs to the second of two identical calls, so a repeated substitution is logged
    // in full again.
    EXPECT_EQ(jsonString(records[1], "summary"), "dialling loopback instead of this box's own address");
    EXPECT_EQ(jsonString(records[1], "detail"), "192.168.1.20:6789 -> 127.0.0.1:6789");
}

// Eight entries become four. Loopback, link-local and IPv6 entries are dropped, and so is the
// second entry with the same address, which leaves en0 as its adapter and not wlan0. The rest is
// split into real adapters and virtual ones, with the input order kept inside both groups: utun3
// comes first in the input but third in the result.
TEST(LanAddresses, RankingKeepsReachableAddressesAndPutsVirtualAdaptersLast)
{
    const QList<HostLanAddress> found{
        {QStringLiteral("10.8.0.2"), QStringLiteral("utun3")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("lo")},
        {QStringLiteral("192.168.1.20"), QStringLiteral("en0")},
        {QStringLiteral("169.254.10.10"), QStringLiteral("en1")},
        {QStringLiteral("172.17.0.1"), QStringLiteral("docker0")},
        {QStringLiteral("192.168.1.20"), QStringLiteral("wlan0")},
        {QStringLiteral("10.0.0.5"), QStringLiteral("wlp2s0")},
        {QStringLiteral("fe80::1"), QStringLiteral("en0")},
    };
    const QList<HostLanAddress> expected{
        {QStringLiteral("192.168.1.20"), QStringLiteral("en0")},
        {QStringLiteral("10.0.0.5"), QStringLiteral("wlp2s0")},
        {QStringLiteral("10.8.0.2"), QStringLiteral("utun3")},
        {QStringLiteral("172.17.0.1"), QStringLiteral("docker0")},
    };
    EXPECT_EQ(rankLanAddresses(found), expected);
    EXPECT_EQ(expected.first().withPort(6789), QStringLiteral("192.168.1.20:6789"));
}

TEST(LanAddresses, VirtualAdapterNames)
{
    // Matched by name alone, over short interface names and long descriptive ones.
    for (const char *name :
         {"lo", "vEthernet (WSL)", "VirtualBox Host-Only", "vmnet8", "virbr0", "docker0", "tailscale0", "ZeroTier One",
          "wireguard", "OpenVPN TAP", "Bluetooth PAN", "Loopback Pseudo", "utun2", "tun0", "tap1", "Hyper-V"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isLikelyVirtualAdapter(QString::fromUtf8(name)));
    }
    // Guards against matching too much: "lo0x" starts with "lo" and "eth0" resembles "vEthernet",
    // but neither is virtual.
    for (const char *name : {"en0", "eth0", "wlp2s0", "Wi-Fi", "lo0x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isLikelyVirtualAdapter(QString::fromUtf8(name)));
    }
}

// Reads the real interfaces, so the loop may run zero times on a machine without a network. It
// checks a property of the entries and not a fixed list.
TEST(LanAddresses, DetectionOffersNoLoopbackNorLinkLocalAddress)
{
    for (const HostLanAddress &entry : detectLocalLanAddresses()) {
        SCOPED_TRACE(entry.address.toStdString());
        EXPECT_TRUE(isGuestReachableIpv4(entry.address));
    }
    OwnIpv4Snapshot snapshot;
    snapshot.warm();
    EXPECT_FALSE(snapshot.addresses().contains(QStringLiteral("127.0.0.1")));
    // This address comes from a block reserved for documentation, so a real interface shouldn't
    // have it. If the second warm() read the interfaces again, the set would differ.
    const QSet<QString> kept{QStringLiteral("192.0.2.7")};
    snapshot.replace(kept);
    snapshot.warm();
    EXPECT_EQ(snapshot.addresses(), kept) << "the interfaces are read once";
}

// Gives a test a known http_proxy value and restores the previous state. The variable belongs to
// the whole process and would otherwise leak into tests that run later.
class ProxyEnvironment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Null when the variable was not set, which TearDown needs to tell apart from a value to
        // restore.
        m_saved = qgetenv("http_proxy");
        qputenv("http_proxy", "http://proxy.example:3128");
    }
    void TearDown() override
    {
        // A variable that was absent is removed again; writing back an empty value could leave it
        // present but empty.
        if (m_saved.isNull())
            qunsetenv("http_proxy");
        else
            qputenv("http_proxy", m_saved);
    }

private:
    QByteArray m_saved;
};

// Checks the same rule in three places: the function that answers in text, the proxy set on a web
// socket, and the factory inside the HTTP client. They have to agree, or requests and sockets to
// one host would take different routes.
TEST_F(ProxyEnvironment, LoopbackHostsGoDirectOthersTakeTheEnvironmentsProxy)
{
    for (const char *url :
         {"ws://localhost:6789", "http://127.0.0.1:6788/v1/status", "http://127.9.9.9/", "ws://[::1]:6789"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(findProxyDirectForLoopback(QUrl(QString::fromUtf8(url))), QStringLiteral("DIRECT"));
    }
    // The answer holds the proxy's host and port without the scheme that the variable was written
    // with.
    EXPECT_EQ(findProxyDirectForLoopback(QUrl(QStringLiteral("http://192.168.1.5:6789/healthz"))),
              QStringLiteral("PROXY proxy.example:3128"));
    // The proxy can be read as soon as the socket is returned, so the test doesn't wait for a
    // connection.
    const auto local = connectEngineSocket(QUrl(QStringLiteral("ws://localhost:1")));
    EXPECT_EQ(local->proxy().type(), QNetworkProxy::NoProxy);
    const auto lan = connectEngineSocket(QUrl(QStringLiteral("ws://192.168.1.5:6789")));
    EXPECT_EQ(lan->proxy().hostName(), QStringLiteral("proxy.example"));
    // Drops the pending attempt at once, without a closing handshake.
    lan->abort();

    const auto http = loopbackDirectHttpClient();
    // The factory pointer is dereferenced below, so a missing one must end the test here.
    ASSERT_TRUE(http->proxyFactory());
    EXPECT_EQ(http->proxyFactory()
                  ->queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://127.0.0.1:6789/"))))
                  .first()
                  .type(),
              QNetworkProxy::NoProxy);
    EXPECT_EQ(http->proxyFactory()
                  ->queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://10.0.0.2:6789/"))))
                  .first()
                  .hostName(),
              QStringLiteral("proxy.example"));
    // The name must match as a whole: starting with "localhost" is not enough. Text that is no
    // address also gives false.
    EXPECT_FALSE(isLoopbackHostForProxy(QStringLiteral("localhost.example")));
    EXPECT_FALSE(isLoopbackHostForProxy(QStringLiteral("not an address")));
}

} // namespace
