/*
 * Exercises Avahi browsing from the bottom up: the AvahiPoll function table served by the Qt event
 * loop, the conversion of resolver arguments into a BrowsedService, then discovery against an
 * absent daemon and a real private one. The poll tests hand a log struct to the callbacks as
 * userdata and spin the event loop until the log holds what they expect. The discovery tests set
 * DBUS_SYSTEM_BUS_ADDRESS before they create a browser, so that it looks for the daemon on the
 * private bus. Browse windows run on a virtual clock, while the daemon answers in real time.
 */
#include "services/guest/avahi_browser.h"
#include "client/guest/private_avahi_daemon.h"
#include "services/guest/avahi_qt_poll.h"
#include "services/guest/host_discovery.h"
#include "support/scoped_variable.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Pipe
{
    // Starts at -1 because a failed pipe() is only recorded and the test goes on; the destructor
    // then closes -1, which does nothing, instead of descriptor 0.
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

// What onWatch records and how it behaves, passed as userdata. The watch keeps a plain pointer to
// it, so it must outlive the watch.
struct WatchLog
{
    std::vector<AvahiWatchEvent> events;
    const AvahiPoll *api = nullptr;
    bool drain = true;
    // Takes effect on the next callback after it is set, which in the watch test is the second
    // one.
    bool freeOnFirst = false;
};

void onWatch(AvahiWatch *w, int fd, AvahiWatchEvent event, void *userdata)
{
    auto *log = static_cast<WatchLog *>(userdata);
    // Inside the callback, watch_get_events has to agree with the event passed as an argument,
    // since Avahi code may rely on either.
    EXPECT_EQ(log->api->watch_get_events(w), event);
    log->events.push_back(event);
    // Each write puts a single byte in the pipe, so reading one empties it. Left unread, the byte
    // would keep the descriptor readable and the watch could fire again.
    if (log->drain) {
        char byte = 0;
        EXPECT_EQ(read(fd, &byte, 1), 1);
    }
    // Comes last because the handle may not be used once it is freed.
    if (log->freeOnFirst)
        log->api->watch_free(w);
}

// Gives the absolute wall-clock time some milliseconds from now, which is the form AvahiPoll
// timeouts take, not a duration.
struct timeval inMs(int ms)
{
    struct timeval now
    {};
    gettimeofday(&now, nullptr);
    // Adds in microseconds and carries whole seconds, as tv_usec must stay below 1000000. With
    // tv_usec at 980000 and 40 ms the sum is 1020000, so one second is carried and 20000 remains.
    const long long usec = static_cast<long long>(now.tv_usec) + ms * 1000LL;
    return {now.tv_sec + static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000)};
}

struct TimeoutLog
{
    std::vector<std::string> fired;
};

// A timeout callback gets only its handle and userdata, so each timeout has its own Named to tell
// it apart in the shared log. Its address is the userdata, so it must live as long as the timeout.
struct Named
{
    TimeoutLog *log;
    std::string name;
};

void onTimeout(AvahiTimeout *, void *userdata)
{
    auto *named = static_cast<Named *>(userdata);
    named->log->fired.push_back(named->name);
}

} // namespace

TEST(AvahiQtPoll, AWatchFiresWhenReadableFollowsUpdatesAndFrees)
{
    AvahiQtPoll poll;
    const AvahiPoll *api = poll.api();
    Pipe pipe;
    WatchLog log;
    log.api = api;
    AvahiWatch *watch = api->watch_new(api, pipe.fds[0], AVAHI_WATCH_IN, onWatch, &log);
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.events.empty()) << "nothing to read yet";

    ASSERT_EQ(write(pipe.fds[1], "a", 1), 1);
    ASSERT_TRUE(waitUntil([&] { return log.events.size() == 1; }));
    EXPECT_EQ(log.events[0], AVAHI_WATCH_IN);

    // Not interested any more: a byte waits unread and nothing fires.
    api->watch_update(watch, AvahiWatchEvent(0));
    ASSERT_EQ(write(pipe.fds[1], "b", 1), 1);
    QCoreApplication::processEvents();
    // A second pass of the event loop gives an event posted during the first one the chance to
    // show up as a wrong extra callback.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.events.size(), 1u);

    // Interested again, and freed from inside its own callback.
    log.freeOnFirst = true;
    api->watch_update(watch, AVAHI_WATCH_IN);
    // No new write is needed: the byte "b" is still in the pipe, so turning interest back on is
    // enough to fire the watch.
    ASSERT_TRUE(waitUntil([&] { return log.events.size() == 2; }));
    // The callback has drained "b" and freed the watch. This byte makes the descriptor readable
    // again, so a notifier left alive would record a third event.
    ASSERT_EQ(write(pipe.fds[1], "c", 1), 1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.events.size(), 2u);
}

TEST(AvahiQtPoll, TimeoutsFireInOrderAndCanBeReArmedOrCancelled)
{
    AvahiQtPoll poll;
    const AvahiPoll *api = poll.api();
    TimeoutLog log;
    Named late{&log, "late"};
    Named early{&log, "early"};
    Named cancelled{&log, "cancelled"};
    // The later timeout is created first, so the order in the log can only come from the due times
    // and not from the order of creation.
    const struct timeval lateAt = inMs(40);
    const struct timeval earlyAt = inMs(0);
    AvahiTimeout *a = api->timeout_new(api, &lateAt, onTimeout, &late);
    AvahiTimeout *b = api->timeout_new(api, &earlyAt, onTimeout, &early);
    AvahiTimeout *c = api->timeout_new(api, &earlyAt, onTimeout, &cancelled);
    // A null time disables the timeout but keeps its handle usable. It is already due, so this
    // must happen before the event loop runs.
    api->timeout_update(c, nullptr);
    // If the cancelled timeout fired, it would do so well before "late" and take the second place
    // in the log, which the next comparison would catch.
    ASSERT_TRUE(waitUntil([&] { return log.fired.size() == 2; }));
    EXPECT_EQ(log.fired, (std::vector<std::string>{"early", "late"}));

    // A fired timeout stays off until re-armed; a disabled one can be armed again.
    const struct timeval again = inMs(0);
    api->timeout_update(b, &again);
    api->timeout_update(c, &again);
    ASSERT_TRUE(waitUntil([&] { return log.fired.size() == 4; }));
    // Two firings from the first round plus one each from b and c make four. Both were armed for
    // the same instant, so only the counts are checked and not their order.
    EXPECT_EQ(std::count(log.fired.begin(), log.fired.end(), "early"), 2);
    EXPECT_EQ(std::count(log.fired.begin(), log.fired.end(), "cancelled"), 1);
    api->timeout_free(a);
    api->timeout_free(b);
    api->timeout_free(c);
}

TEST(AvahiBrowser, ResolverArgumentsBecomeABrowsedService)
{
    // The TXT port 6789 differs on purpose from the 6790 passed to the conversion, so the check on
    // service.port shows which of them ends up there.
    AvahiStringList *txt = avahi_string_list_new("host_name=Studio", "event_name=Friday night", "mix_mgr_port=6789",
                                                 "flag", nullptr);
    struct Case
    {
        const char *address;
        const char *text;
    };
    for (const Case c : {Case{"192.168.1.20", "192.168.1.20"}, Case{"fe80::1:2", "fe80::1:2"}}) {
        SCOPED_TRACE(c.address);
        AvahiAddress address{};
        // AVAHI_PROTO_UNSPEC lets the parser tell IPv4 from IPv6 by the text, so one loop covers
        // both.
        ASSERT_NE(avahi_address_parse(c.address, AVAHI_PROTO_UNSPEC, &address), nullptr);
        const BrowsedService service = browsedServiceFromResolver("Studio Mac", "_tavolune._tcp", "studio.local",
                                                                  &address, 6790, txt);
        EXPECT_EQ(service.name, QStringLiteral("Studio Mac"));
        EXPECT_EQ(service.instanceName(), QStringLiteral("Studio Mac._tavolune._tcp.local."));
        EXPECT_EQ(service.port, 6790);
        EXPECT_EQ(service.hostname, QStringLiteral("studio.local"));
        EXPECT_EQ(service.addresses, QStringList{QString::fromLatin1(c.text)});
        EXPECT_EQ(service.attributes.at(QStringLiteral("host_name")), QStringLiteral("Studio"));
        EXPECT_EQ(service.attributes.at(QStringLiteral("event_name")), QStringLiteral("Friday night"));
        // A TXT entry without "=" is kept as a key with no value rather than dropped; at() would
        // throw if the key were missing.
        EXPECT_EQ(service.attributes.at(QStringLiteral("flag")), QString());
    }
    avahi_string_list_free(txt);
    // A null address and a null TXT list are valid input and leave the service without addresses.
    const BrowsedService bare = browsedServiceFromResolver("x", "_tavolune._tcp", "", nullptr, 1, nullptr);
    EXPECT_TRUE(bare.addresses.isEmpty());
    EXPECT_EQ(bare.hostname, std::nullopt);
}

TEST(AvahiBrowser, NoReachableDaemonIsABrowseFailureWithAvahisText)
{
    // The private daemon's bus, with nothing listening on it.
    const ScopedVariable bus("DBUS_SYSTEM_BUS_ADDRESS", PrivateAvahiDaemon::busAddress());
    VirtualClock clock;
    MdnsDiscoveryService discovery(AvahiBrowser::factory(), clock);
    auto task = discovery.discover();
    // The failure is known before the browse window would have begun.
    const DiscoveryOutcome outcome = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(outcome.failure.has_value());
    EXPECT_EQ(outcome.failure->kind, DiscoveryFailureKind::BrowseFailed);
    // Compares with the library's own text for the error code, so the test does not depend on
    // Avahi's wording.
    EXPECT_EQ(outcome.failure->detail, QString::fromUtf8(avahi_strerror(AVAHI_ERR_NO_DAEMON)));
    EXPECT_TRUE(outcome.hosts.empty());
}

namespace {

// Stores a task's result where the test can poll for it, which leaves the test free to move the
// clock while the task is pending. The optional is held by reference and must outlive the returned
// task.
template<class T>
QCoro::Task<> keepAnswer(QCoro::Task<T> task, std::optional<T> &answer)
{
    answer = co_await std::move(task);
}

} // namespace

// A real daemon announces a host on both IP versions, and its IPv6 resolve can come first: the picker
// and the join lookup both give the IPv4 address, which a machine without an mDNS name resolver can
// dial. A host with only an IPv6 address is dialled by its name. The browse windows run on a virtual
// clock that the test moves once the daemon has answered.
TEST(AvahiBrowser, ThePickerAndTheJoinLookupFindAnnouncedHostsAtAnAddressTheyCanDial)
{
    if (!PrivateAvahiDaemon::daemonProgram())
        GTEST_SKIP() << "avahi-daemon is not installed (scripts/setup.sh installs it)";
    const ScopedVariable bus("DBUS_SYSTEM_BUS_ADDRESS", PrivateAvahiDaemon::busAddress());
    PrivateAvahiDaemon avahi;
    const QString problem = avahi.start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // The publish calls return a problem text, so an empty string means success.
    ASSERT_EQ(avahi.publishService(QStringLiteral("Studio"), 6789,
                                   {QStringLiteral("host_name=Studio"), QStringLiteral("event_name=Friday"),
                                    QStringLiteral("mix_mgr_port=6790"), QStringLiteral("install_id=studio-id")}),
              QString());
    ASSERT_EQ(avahi.publishAddress(QStringLiteral("phone-v6.local"), QStringLiteral("fd00::5")), QString());
    ASSERT_EQ(avahi.publishService(QStringLiteral("Phone"), 6789, {QStringLiteral("install_id=phone-id")},
                                   QStringLiteral("phone-v6.local")),
              QString());

    struct Expected
    {
        const char *installId;
        QString instanceName;
        QString address;
        int port;
        QString hostName;
        std::optional<QString> eventName;
    };
    // Studio's service port is 6789 but its mix_mgr_port says 6790, and the latter is expected.
    // Phone has no such entry and keeps 6789; without a host_name it goes by its instance name.
    const std::vector<Expected> expected{
        {"studio-id", QStringLiteral("Studio._tavolune._tcp.local."), PrivateAvahiDaemon::kAddress, 6790,
         QStringLiteral("Studio"), QStringLiteral("Friday")},
        {"phone-id",
         QStringLiteral("Phone._tavolune._tcp.local."),
         QStringLiteral("phone-v6.local"),
         6789,
         QStringLiteral("Phone"),
         {}},
    };

    VirtualClock clock;
    // The picker: its window ends once the browser reported both hosts.
    QStringList reported;
    // Wraps the real factory to listen in on its browser. Found events are ignored because only a
    // resolved or updated service carries what the picker needs.
    const ServiceBrowserFactory watched = [&reported](const QString &type) {
        std::unique_ptr<ServiceBrowser> browser = AvahiBrowser::factory()(type);
        QObject::connect(browser.get(), &ServiceBrowser::event, [&reported](const BrowseEvent &event) {
            if (event.service && (event.kind == BrowseEventKind::Resolved || event.kind == BrowseEventKind::Updated))
                reported << event.service->instanceName();
        });
        return browser;
    };
    MdnsDiscoveryService picker(watched, clock);
    std::optional<DiscoveryOutcome> outcome;
    QCoro::Task<> browsing = keepAnswer(picker.discover(), outcome);
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(expected.begin(), expected.end(),
                               [&](const Expected &e) { return reported.contains(e.instanceName); });
        },
        30000))
        << reported.join(u' ').toStdString();
    // Must come after both hosts are reported: the window ends at once on the virtual clock, and a
    // host resolved later would be absent from the outcome.
    clock.advance(MdnsDiscoveryService::kBrowseWindow);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->failure, std::nullopt);
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.installId);
        const auto host = std::find_if(outcome->hosts.begin(), outcome->hosts.end(),
                                       [&](const DiscoveredHost &h) { return h.instanceName == e.instanceName; });
        ASSERT_NE(host, outcome->hosts.end());
        EXPECT_EQ(host->address, e.address);
        EXPECT_EQ(host->port, e.port);
        EXPECT_EQ(host->installId, QString::fromLatin1(e.installId));
        EXPECT_EQ(host->hostName, e.hostName);
        EXPECT_EQ(host->eventName, e.eventName);
    }

    // The join lookup: its window never ends here, so it answers with what the daemon resolved.
    HostDiscoveryService lookup(AvahiBrowser::factory(), clock);
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.installId);
        // The outer optional tells whether the lookup has finished, the inner one whether it found
        // a host.
        std::optional<std::optional<DiscoveredJoinHost>> found;
        QCoro::Task<> looking = keepAnswer(lookup.findByInstallId(QString::fromLatin1(e.installId)), found);
        ASSERT_TRUE(waitUntil([&] { return found.has_value(); }, 30000));
        ASSERT_TRUE(found->has_value());
        const DiscoveredJoinHost wanted{QString::fromLatin1(e.installId), e.address, e.port, e.instanceName,
                                        e.eventName};
        EXPECT_EQ((*found)->text().toStdString(), wanted.text().toStdString());
        EXPECT_EQ((*found)->eventName, e.eventName);
    }
}
