/*
 * These tests run LAN host discovery without a network or real waiting. Each browse asks the
 * fixture's factory for a browser. The factory keeps a scripted one for the test and hands the
 * discovery service a thin forwarder to it. A test starts a lookup, sends events through the
 * scripted browser, and moves the virtual clock where the browse window has to run out. Only then
 * does it await the task, since nothing else would end the window. The outcome, the stop counts
 * and the captured log records are then checked.
 */
#include "services/guest/host_discovery.h"

#include "support/app_log_capture.h"
#include "support/virtual_clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace std::chrono_literals;

/// A browser whose events the test sends; a found service resolves at once to what the test set for it.
class ScriptedBrowser final : public ServiceBrowser
{
public:
    bool events = true;
    std::optional<std::string> initializeError;
    std::optional<std::string> startError;
    // A name missing here gets no answer: the request is recorded in `resolved`, but no Resolved
    // event follows.
    std::map<QString, BrowsedService> resolvesTo; ///< by service name
    int starts = 0;
    int stops = 0;
    QStringList resolved;

    void initialize() override
    {
        if (initializeError)
            throw std::runtime_error(*initializeError);
    }
    [[nodiscard]] bool hasEvents() const override { return events; }
    void start() override
    {
        // Throwing before the count means `starts` holds only the starts that succeeded.
        if (startError)
            throw std::runtime_error(*startError);
        ++starts;
    }
    void stop() override { ++stops; }
    void resolve(const BrowsedService &service) override
    {
        // Recorded before the lookup, so requests that get no answer are listed too. The answer is
        // emitted inside this call, so the service under test receives Resolved before its own
        // resolve() returns.
        resolved.append(service.name);
        const auto it = resolvesTo.find(service.name);
        if (it != resolvesTo.end())
            send(BrowseEventKind::Resolved, it->second);
    }
    void send(BrowseEventKind kind, const BrowsedService &service) { emit event(BrowseEvent{kind, service}); }
};

/// What the discovery services own and delete once a browse ends: it hands every call to a browser the
/// test keeps, so the test can still read what happened to it afterwards.
class ForwardingBrowser final : public ServiceBrowser
{
public:
    explicit ForwardingBrowser(ScriptedBrowser &to)
        : m_to(to)
    {
        // Signal-to-signal connections pass on what the scripted browser emits. Qt drops them when
        // this forwarder is destroyed, so events sent after a browse has ended reach nobody.
        connect(&to, &ServiceBrowser::event, this, &ServiceBrowser::event);
        connect(&to, &ServiceBrowser::streamError, this, &ServiceBrowser::streamError);
    }
    void initialize() override { m_to.initialize(); }
    [[nodiscard]] bool hasEvents() const override { return m_to.hasEvents(); }
    void start() override { m_to.start(); }
    void stop() override { m_to.stop(); }
    void resolve(const BrowsedService &service) override { m_to.resolve(service); }

private:
    // Not owned: the fixture's `made` list keeps the target alive. That list is declared before
    // the discovery services, so it is destroyed after them.
    ScriptedBrowser &m_to;
};

// The defaults give a service that advertises port 6789 and has no TXT records and no host name; a
// test passes only what matters to it.
BrowsedService service(const char *name, QStringList addresses, int port = 6789, std::map<QString, QString> txt = {},
                       std::optional<QString> hostname = std::nullopt)
{
    return BrowsedService{QString::fromUtf8(name), kEngineServiceType,  port, std::move(txt),
                          std::move(addresses),    std::move(hostname), {}};
}

class DiscoveryTest : public ::testing::Test
{
protected:
    AppLogCapture logs;
    VirtualClock clock;
    // Held by pointer so that growing the vector for a later browse does not move a browser that a
    // forwarder, or a test's local reference, still refers to.
    std::vector<std::unique_ptr<ScriptedBrowser>> made;
    // Called for each new browser before the service gets it, so settings such as
    // `initializeError` are in place before initialize() runs. A test can replace it between
    // browses.
    std::function<void(ScriptedBrowser &)> prepare = [](ScriptedBrowser &) {};
    ServiceBrowserFactory factory = [this](const QString &type) -> std::unique_ptr<ServiceBrowser> {
        EXPECT_EQ(type, QStringLiteral("_tavolune._tcp"));
        made.push_back(std::make_unique<ScriptedBrowser>());
        prepare(*made.back());
        return std::make_unique<ForwardingBrowser>(*made.back());
    };
    // Both services take the factory and the clock, so they must stay declared after those
    // members: members are constructed in declaration order.
    MdnsDiscoveryService mdns{factory, clock};
    HostDiscoveryService lookup{factory, clock};

    // The browser of the latest browse. At least one must have been made, because back() on an
    // empty vector is undefined.
    ScriptedBrowser &browser() { return *made.back(); }

    /// One 3 s browse; `during` sends events right after the browse started.
    DiscoveryOutcome browse(const std::function<void(ScriptedBrowser &)> &during = {})
    {
        // A QCoro task runs at once up to its first suspension, so the browser already exists when
        // `during` is called on the next lines.
        auto task = mdns.discover();
        if (during && !made.empty())
            during(browser());
        // The window ends by virtual time alone, so the clock has to move before waitFor(), which
        // would otherwise keep waiting.
        clock.advance(3s);
        return QCoro::waitFor(std::move(task));
    }
    [[nodiscard]] bool logged(const char *tag, const QString &summary) const
    {
        // Matches by prefix, so a test can leave out a changing tail. A record without a summary
        // counts as empty text.
        for (const json::object &record : logs.records(tag))
            if (jsonQString(record, "summary").value_or(QString()).startsWith(summary))
                return true;
        return false;
    }
};

} // namespace

TEST(ChooseHostAddress, TakesTheFirstReachableIPv4ElseTheHostName)
{
    struct Case
    {
        const char *name;
        QStringList addresses;
        std::optional<QString> hostname;
        std::optional<QString> chosen;
        QStringList skipped;
    };
    const Case cases[] = {
        {"first usable IPv4",
         {QStringLiteral(" 192.168.1.5 "), QStringLiteral("10.0.0.2")},
         {},
         QStringLiteral("192.168.1.5"),
         {}},
        {"IPv6 and link-local skipped",
         {QStringLiteral("fe80::1"), QStringLiteral("169.254.3.4"), QStringLiteral("10.0.0.2")},
         {},
         QStringLiteral("10.0.0.2"),
         {QStringLiteral("fe80::1"), QStringLiteral("169.254.3.4")}},
        {"only IPv6: host name without trailing dot",
         {QStringLiteral("fd00::5")},
         QStringLiteral("studio.local."),
         QStringLiteral("studio.local"),
         {QStringLiteral("fd00::5")}},
        {"only link-local, no usable name",
         {QStringLiteral("169.254.9.9")},
         QStringLiteral("localhost."),
         {},
         {QStringLiteral("169.254.9.9")}},
        {"blank entries ignored", {QStringLiteral(" "), QString()}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HostAddressChoice choice = chooseHostAddress(c.addresses, c.hostname);
        EXPECT_EQ(choice.address, c.chosen);
        EXPECT_EQ(choice.skipped, c.skipped);
    }
}

TEST_F(DiscoveryTest, BuildsHostsFromResolvedServices)
{
    const DiscoveryOutcome outcome = browse([](ScriptedBrowser &b) {
        b.send(BrowseEventKind::Resolved, service("a", {QStringLiteral("192.168.1.5")}, 7000,
                                                  {{QStringLiteral("host_name"), QStringLiteral("Studio")},
                                                   {QStringLiteral("event_name"), QStringLiteral("Friday")},
                                                   {QStringLiteral("mix_mgr_port"), QStringLiteral("6789")},
                                                   {QStringLiteral("install_id"), QStringLiteral("inst-a")}}));
        // The event name equals the host name: dropped, and the label is the address.
        b.send(BrowseEventKind::Resolved, service("b", {QStringLiteral("fd00::2")}, 6790,
                                                  {{QStringLiteral("host_name"), QStringLiteral("Den")},
                                                   {QStringLiteral("event_name"), QStringLiteral("Den")}},
                                                  QStringLiteral("den.local.")));
        // With only a link-local address and no host name there is nothing to dial, so c yields no
        // host.
        b.send(BrowseEventKind::Resolved, service("c", {QStringLiteral("169.254.1.1")}));
    });
    ASSERT_EQ(outcome.hosts.size(), 2u);
    const DiscoveredHost &a = outcome.hosts[0];
    EXPECT_EQ(a.instanceName, QStringLiteral("a._tavolune._tcp.local."));
    EXPECT_EQ(a.wsAddress(), QStringLiteral("192.168.1.5:6789"));
    EXPECT_EQ(a.hostName, QStringLiteral("Studio"));
    EXPECT_EQ(a.eventName, QStringLiteral("Friday"));
    EXPECT_EQ(a.installId, QStringLiteral("inst-a"));
    EXPECT_EQ(a.secondaryLabel(), QStringLiteral("Studio"));
    const DiscoveredHost &b = outcome.hosts[1];
    EXPECT_EQ(b.wsAddress(), QStringLiteral("den.local:6790"));
    EXPECT_EQ(b.eventName, std::nullopt);
    EXPECT_EQ(b.hostName, QStringLiteral("Den"));
    EXPECT_EQ(b.secondaryLabel(), QStringLiteral("den.local:6790"));
    // Skipped addresses are gathered over all services in arrival order: b's is listed although b
    // became a host through its name, and c's although c was dropped.
    EXPECT_EQ(outcome.unreachable, (QStringList{QStringLiteral("fd00::2"), QStringLiteral("169.254.1.1")}));
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_TRUE(logged("mdns", QStringLiteral("ignoring advertised addresses this device cannot reach")));
    EXPECT_EQ(browser().stops, 1);
}

TEST_F(DiscoveryTest, AnUndialableTxtPortFallsBackToTheAdvertisedOne)
{
    // One value is zero, one is above the largest port number 65535, and one is not a number.
    for (const char *txtPort : {"0", "70000", "x"}) {
        SCOPED_TRACE(txtPort);
        const DiscoveryOutcome outcome = browse([&](ScriptedBrowser &b) {
            b.send(BrowseEventKind::Resolved, service("a", {QStringLiteral("10.0.0.2")}, 6800,
                                                      {{QStringLiteral("mix_mgr_port"), QString::fromUtf8(txtPort)}}));
            // Here the fallback is 0 as well, so no port is left to dial and z is dropped with a
            // log entry, leaving a as the only host.
            b.send(BrowseEventKind::Resolved, service("z", {QStringLiteral("10.0.0.3")}, 0,
                                                      {{QStringLiteral("mix_mgr_port"), QString::fromUtf8(txtPort)}}));
        });
        ASSERT_EQ(outcome.hosts.size(), 1u);
        EXPECT_EQ(outcome.hosts[0].port, 6800);
        EXPECT_TRUE(logged("mdns", QStringLiteral("dropping z._tavolune._tcp.local. — undialable port 0")));
    }
}

TEST_F(DiscoveryTest, FoundServicesAreResolvedAndLostOnesLeave)
{
    prepare = [](ScriptedBrowser &b) {
        b.resolvesTo[QStringLiteral("a")] = service("a", {QStringLiteral("10.0.0.2")});
        b.resolvesTo[QStringLiteral("b")] = service("b", {QStringLiteral("10.0.0.3")});
    };
    const DiscoveryOutcome outcome = browse([](ScriptedBrowser &b) {
        b.send(BrowseEventKind::Found, service("a", {}));
        b.send(BrowseEventKind::Found, service("b", {}));
        // The Lost event carries no addresses, so the host has to be removed by its service
        // identity. It also triggers no resolve, as the list of two requests below shows.
        b.send(BrowseEventKind::Lost, service("a", {}));
    });
    EXPECT_EQ(browser().resolved, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(outcome.hosts.size(), 1u);
    EXPECT_EQ(outcome.hosts[0].address, QStringLiteral("10.0.0.3"));
}

TEST_F(DiscoveryTest, BrowseFailuresAreReportedNotThrown)
{
    // A stream error, then hosts: both reach the outcome.
    DiscoveryOutcome outcome = browse([](ScriptedBrowser &b) {
        emit b.streamError(QStringLiteral("daemon went away"));
        // Sent after the error on purpose: a stream error is kept as the failure but does not end
        // the browse, so this host still counts.
        b.send(BrowseEventKind::Resolved, service("a", {QStringLiteral("10.0.0.2")}));
    });
    EXPECT_EQ(outcome.hosts.size(), 1u);
    EXPECT_EQ(outcome.failure,
              (DiscoveryFailure{DiscoveryFailureKind::BrowseFailed, QStringLiteral("daemon went away")}));

    prepare = [](ScriptedBrowser &b) { b.events = false; };
    outcome = browse();
    EXPECT_EQ(outcome.failure->text(),
              QStringLiteral("DiscoveryFailure(noEventStream: browser produced no event stream)"));

    // The text thrown from initialize() becomes the detail of the failure, and the task finishes
    // normally instead of rethrowing.
    prepare = [](ScriptedBrowser &b) { b.initializeError = "Daemon not running"; };
    outcome = browse();
    EXPECT_EQ(outcome.failure,
              (DiscoveryFailure{DiscoveryFailureKind::BrowseFailed, QStringLiteral("Daemon not running")}));
    EXPECT_TRUE(logged("mdns", QStringLiteral("browse failed — reporting a browse FAILURE to the picker")));
}

TEST_F(DiscoveryTest, TheReBrowseFindsTheOneHostOfAnInstallId)
{
    const auto withId = [](const char *name, const char *address, const char *id) {
        return service(name, {QString::fromUtf8(address)}, 6789,
                       {{QStringLiteral("install_id"), QString::fromUtf8(id)}});
    };
    // This comparison ignores case and dashes, so "AB-CD-12" matches the advertised "abcd12".
    auto task = discoverSupersedingHostAddress(mdns, QStringLiteral("AB-CD-12"));
    browser().send(BrowseEventKind::Resolved, withId("a", "10.0.0.7", "abcd12"));
    browser().send(BrowseEventKind::Resolved, withId("b", "10.0.0.8", "other"));
    clock.advance(3s);
    EXPECT_EQ(QCoro::waitFor(std::move(task)), QStringLiteral("10.0.0.7:6789"));

    // Both ids reduce to abcd12. Two matching hosts make the answer ambiguous, so the result is
    // empty rather than the first of them.
    auto twice = discoverSupersedingHostAddress(mdns, QStringLiteral("abcd12"));
    browser().send(BrowseEventKind::Resolved, withId("a", "10.0.0.7", "AB-CD-12"));
    browser().send(BrowseEventKind::Resolved, withId("b", "10.0.0.8", "abcd12"));
    clock.advance(3s);
    EXPECT_EQ(QCoro::waitFor(std::move(twice)), std::nullopt);
    EXPECT_TRUE(logged(
        "join", QStringLiteral("LAN re-browse is not an answer: 2 of 2 host(s) carry the paired install id abcd12")));
}

TEST_F(DiscoveryTest, TheJoinLookupAnswersTheFirstExactMatchAndStops)
{
    // The id is trimmed before comparing, so " inst-A " finds "inst-A".
    auto task = lookup.findByInstallId(QStringLiteral(" inst-A "));
    ScriptedBrowser &b = browser();
    EXPECT_EQ(b.starts, 1);
    clock.advance(1s);
    // Case and dashes count in the join lookup.
    b.send(BrowseEventKind::Resolved,
           service("x", {QStringLiteral("10.0.0.5")}, 6789, {{QStringLiteral("install_id"), QStringLiteral("insta")}}));
    b.send(BrowseEventKind::Resolved, service("y", {QStringLiteral("10.0.0.6")}, 6789,
                                              {{QStringLiteral("install_id"), QStringLiteral("inst-A")},
                                               {QStringLiteral("event_name"), QString()}}));
    // Only 1 s of virtual time has passed and the clock is not moved again, so the match itself
    // must have ended the lookup.
    const auto host = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->text(),
              QStringLiteral("DiscoveredJoinHost(y._tavolune._tcp.local., 10.0.0.6:6789, install=inst-A)"));
    // An empty event_name entry is read as no event name.
    EXPECT_EQ(host->eventName, std::nullopt);
    EXPECT_EQ(b.stops, 1);
    // The timer for the window must be gone once a match ends the lookup early.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(DiscoveryTest, TheJoinLookupEndsEmptyAfterItsWindow)
{
    auto task = lookup.findByInstallId(QStringLiteral("inst-A"));
    // The window is 6 s: 5999 ms leaves it open for one more event, and the last 1 ms closes it.
    // The host sent in between has no install id, so it cannot match.
    clock.advance(5999ms);
    browser().send(BrowseEventKind::Resolved, service("n", {QStringLiteral("10.0.0.5")}, 6789));
    clock.advance(1ms);
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
    EXPECT_EQ(browser().stops, 1);

    const std::size_t browsers = made.size();
    // Awaited without moving the clock, so a blank id has to finish without waiting for a window.
    EXPECT_EQ(QCoro::waitFor(lookup.findByInstallId(QStringLiteral("  "))), std::nullopt);
    EXPECT_EQ(made.size(), browsers) << "a blank id browses nothing";
}

TEST_F(DiscoveryTest, AWatchEmitsEachInstanceOnce)
{
    std::unique_ptr<HostWatch> watch = lookup.watch();
    std::vector<DiscoveredJoinHost> seen;
    int ended = 0;
    QObject::connect(watch.get(), &HostWatch::found, [&](const DiscoveredJoinHost &h) { seen.push_back(h); });
    QObject::connect(watch.get(), &HostWatch::ended, [&] { ++ended; });
    EXPECT_TRUE(made.empty()) << "cold until listened to";
    // Signals are connected before this call because listening is what creates the browser and
    // starts events.
    watch->listen();
    const BrowsedService a = service("a", {QStringLiteral("10.0.0.2")}, 6789,
                                     {{QStringLiteral("install_id"), QStringLiteral("i1")}});
    browser().send(BrowseEventKind::Resolved, a);
    browser().send(BrowseEventKind::Updated, a);
    // A new instance but without an install_id, so it is not reported; with the repeated a also
    // suppressed, one host is seen.
    browser().send(BrowseEventKind::Resolved, service("b", {QStringLiteral("10.0.0.3")}));
    EXPECT_EQ(seen.size(), 1u);
    watch->cancel();
    // A second cancel must do nothing more: `ended` is emitted once.
    watch->cancel();
    EXPECT_EQ(ended, 1);
}
