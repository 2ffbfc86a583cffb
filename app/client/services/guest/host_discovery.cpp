/*
 * Browses the local network over mDNS and turns advertised engine services into hosts that can be
 * dialled. MdnsDiscoveryService collects for a fixed window and returns a single outcome, while
 * HostWatch signals each suitable host as soon as it is resolved. Both ask the browser to resolve
 * a service when it is found, build from the resolved or updated record, and pick the address with
 * chooseHostAddress(). HostDiscoveryService turns a watch into an awaitable lookup by install id,
 * and discoverSupersedingHostAddress() uses a full browse to learn where a paired host is now.
 */
#include "services/guest/host_discovery.h"

#include "kit/clock.h"
#include "kit/log/app_log.h"
#include "kit/one_shot.h"
#include "services/host/host_address.h"

#include <utility>

namespace {

const QString kHostDiscoveryTag = QStringLiteral("mdns");

// Absent text, "80a", "0" and "65536" all give nullopt, which lets callers fall back to the port
// of the service record.
std::optional<int> validPort(const std::optional<QString> &text)
{
    bool ok = false;
    const int port = text.value_or(QString()).toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

std::optional<QString> attribute(const BrowsedService &service, const char *key)
{
    const auto it = service.attributes.find(QString::fromLatin1(key));
    if (it == service.attributes.end())
        return std::nullopt;
    return it->second;
}

// Makes ids comparable across spellings: " AB-12 " becomes "ab12". An absent id ends up empty, so
// a caller has to rule out an empty id before comparing.
QString comparableInstallId(const QString &id)
{
    return id.trimmed().toLower().remove(u'-');
}

/// The insertion-ordered hosts of one browse, keyed by instance name.
struct BrowseHosts
{
    std::vector<DiscoveredHost> hosts;
    // A repeated record replaces the old one in its place, so the list keeps its order when a
    // service is updated.
    void put(DiscoveredHost host)
    {
        for (DiscoveredHost &existing : hosts)
            if (existing.instanceName == host.instanceName) {
                existing = std::move(host);
                return;
            }
        hosts.push_back(std::move(host));
    }
    void remove(const QString &instanceName)
    {
        std::erase_if(hosts, [&](const DiscoveredHost &h) { return h.instanceName == instanceName; });
    }
};

// Skipped addresses are reported through unreachable even when another address of the same service
// is usable.
std::optional<DiscoveredHost> buildHost(const BrowsedService &service, QStringList &unreachable)
{
    const HostAddressChoice choice = chooseHostAddress(service.addresses, service.hostname);
    unreachable.append(choice.skipped);
    if (!choice.address)
        return std::nullopt;
    DiscoveredHost host;
    host.instanceName = service.instanceName();
    host.address = *choice.address;
    host.hostName = attribute(service, "host_name").value_or(service.name);
    // The attribute takes precedence over the record's own port. An attribute of "70000" fails
    // validPort() and the record's port is used, which has not been checked yet, hence the range
    // test that follows.
    const int port = validPort(attribute(service, "mix_mgr_port")).value_or(service.port);
    if (port < 1 || port > 65535) {
        AppLog::w(kHostDiscoveryTag, QStringLiteral("dropping ") + host.instanceName + QStringLiteral(" — undialable port ")
                            + QString::number(port));
        return std::nullopt;
    }
    host.port = port;
    const std::optional<QString> eventName = attribute(service, "event_name");
    // Kept only when it says something the host name does not, so an event named like its host is
    // not shown twice.
    if (eventName && !eventName->isEmpty() && *eventName != host.hostName)
        host.eventName = eventName;
    const std::optional<QString> installId = attribute(service, "install_id");
    if (installId && !installId->isEmpty())
        host.installId = installId;
    return host;
}

} // namespace

HostAddressChoice chooseHostAddress(const QStringList &addresses, const std::optional<QString> &hostname)
{
    HostAddressChoice choice;
    for (const QString &raw : addresses) {
        const QString address = raw.trimmed();
        if (address.isEmpty())
            continue;
        if (!address.contains(u':') && !isObviouslyUnreachableHost(address)) {
            choice.address = address;
            return choice;
        }
        choice.skipped.append(address);
    }
    // The host name is used only when no address qualified. Trailing dots of a fully qualified
    // name are cut, so "studio.local." becomes "studio.local". A name that is turned down is not
    // added to the skipped list.
    QString name = hostname.value_or(QString()).trimmed();
    while (name.endsWith(u'.'))
        name.chop(1);
    if (!name.isEmpty() && !name.contains(u':') && !isObviouslyUnreachableHost(name))
        choice.address = name;
    return choice;
}

QString DiscoveredHost::secondaryLabel() const
{
    return eventName && *eventName != hostName ? hostName : wsAddress();
}

// Keeps the order of the input and repeats the reachability test, so it also works on lists that
// did not come through buildHost().
HostPartition partitionDiscoveredHosts(const std::vector<DiscoveredHost> &hosts)
{
    HostPartition out;
    for (const DiscoveredHost &host : hosts) {
        if (isObviouslyUnreachableHost(host.address))
            out.dropped.append(host.address);
        else
            out.kept.push_back(host);
    }
    return out;
}

QString DiscoveryFailure::text() const
{
    const QString kindName = kind == DiscoveryFailureKind::NoEventStream ? QStringLiteral("noEventStream")
                                                                         : QStringLiteral("browseFailed");
    return QStringLiteral("DiscoveryFailure(") + kindName + QStringLiteral(": ") + detail + u')';
}

QString DiscoveredJoinHost::text() const
{
    return QStringLiteral("DiscoveredJoinHost(") + instanceName + QStringLiteral(", ") + address + u':'
           + QString::number(port) + QStringLiteral(", install=") + installId + u')';
}

MdnsDiscoveryService::MdnsDiscoveryService(ServiceBrowserFactory browsers, Clock &clock)
    : m_browsers(std::move(browsers))
    , m_clock(clock)
{}

QCoro::Task<DiscoveryOutcome> MdnsDiscoveryService::discover()
{
    BrowseHosts found;
    QStringList unreachable;
    std::optional<DiscoveryFailure> failure;
    std::unique_ptr<ServiceBrowser> browser = m_browsers(kEngineServiceType);
    ServiceBrowser *b = browser.get();
    try {
        b->initialize();
        if (!b->hasEvents()) {
            AppLog::w(kHostDiscoveryTag, QStringLiteral("browser produced no event stream"));
            // The browser was already initialized, so it is stopped here as well. An error from
            // that is ignored because the outcome is decided.
            try {
                b->stop();
            } catch (const std::exception &) {
            }
            co_return DiscoveryOutcome{{},
                                       {},
                                       DiscoveryFailure{DiscoveryFailureKind::NoEventStream,
                                                        QStringLiteral("browser produced no event stream")}};
        }
        // The handler refers to locals of this coroutine. They live in its frame and stay valid
        // across the sleep, and the disconnect further down ends their use before the frame goes.
        // Connecting comes before start() so that no early event is missed.
        QObject::connect(b, &ServiceBrowser::event, b, [&found, &unreachable, b](const BrowseEvent &event) {
            if (!event.service)
                return;
            switch (event.kind) {
            case BrowseEventKind::Found:
                // Caught for each service, so one that cannot be resolved does not end the browse
                // for the others.
                try {
                    b->resolve(*event.service);
                } catch (const std::exception &e) {
                    AppLog::w(kHostDiscoveryTag, QStringLiteral("resolve failed"), QString::fromUtf8(e.what()));
                }
                break;
            case BrowseEventKind::Resolved:
            case BrowseEventKind::Updated:
                if (auto host = buildHost(*event.service, unreachable))
                    found.put(std::move(*host));
                break;
            case BrowseEventKind::Lost:
                // A host that disappears within the window is taken out again, so the outcome does
                // not offer it.
                found.remove(event.service->instanceName());
                break;
            default:
                break;
            }
        });
        QObject::connect(b, &ServiceBrowser::streamError, b, [&failure](const QString &error) {
            AppLog::w(kHostDiscoveryTag, QStringLiteral("browse stream error"), error);
            // The first error is kept as the likely cause. The browse goes on, so an outcome can
            // hold both hosts and a failure.
            if (!failure)
                failure = DiscoveryFailure{DiscoveryFailureKind::BrowseFailed, error};
        });
        b->start();
        // The full window is always waited out, even if hosts turn up at once, because nothing
        // tells when the last one has answered.
        co_await m_clock.sleep(kBrowseWindow);
    } catch (const std::exception &e) {
        AppLog::w(kHostDiscoveryTag,
                  QStringLiteral("browse failed — reporting a browse FAILURE to the picker (manual entry is the path)"),
                  QString::fromUtf8(e.what()));
        if (!failure)
            failure = DiscoveryFailure{DiscoveryFailureKind::BrowseFailed, QString::fromUtf8(e.what())};
    }
    try {
        b->stop();
    } catch (const std::exception &e) {
        AppLog::d(kHostDiscoveryTag, QStringLiteral("browser.stop() failed"), QString::fromUtf8(e.what()));
    }
    QObject::disconnect(b, nullptr, b, nullptr);

    HostPartition partition = partitionDiscoveredHosts(found.hosts);
    QStringList all;
    // Updates of one service can report the same skipped address several times, so duplicates are
    // removed for the log and the outcome.
    for (const QString &address : unreachable + partition.dropped)
        if (!all.contains(address))
            all.append(address);
    if (!all.isEmpty())
        AppLog::i(kHostDiscoveryTag, QStringLiteral("ignoring advertised addresses this device cannot reach"),
                  all.join(QStringLiteral(", ")));
    co_return DiscoveryOutcome{std::move(partition.kept), all, failure};
}

HostWatch::HostWatch(ServiceBrowserFactory browsers, Clock &clock, std::optional<QString> installId,
                     std::chrono::milliseconds window, QObject *parent)
    : QObject(parent)
    , m_browsers(std::move(browsers))
    , m_clock(clock)
    , m_installId(std::move(installId))
    , m_window(window)
{}

HostWatch::~HostWatch()
{
    // Destroying a watch stops its browse; no listener is left to tell.
    blockSignals(true);
    shutDown();
}

void HostWatch::listen()
{
    // A watch runs once: m_listened is not reset, so calling this after the watch has ended does
    // nothing.
    if (m_listened)
        return;
    m_listened = true;
    // Set before the browser is touched, because shutDown() returns early on a closed watch and
    // the failure paths below need it to clean up and emit ended().
    m_open = true;
    m_browser = m_browsers(kEngineServiceType);
    try {
        m_browser->initialize();
        if (!m_browser->hasEvents()) {
            AppLog::w(kHostDiscoveryTag, QStringLiteral("join browse produced no event stream"));
            shutDown();
            return;
        }
        connect(m_browser.get(), &ServiceBrowser::event, this, &HostWatch::onEvent);
        connect(m_browser.get(), &ServiceBrowser::streamError, this,
                [](const QString &error) { AppLog::w(kHostDiscoveryTag, QStringLiteral("join browse stream error"), error); });
        m_browser->start();
        m_timer = m_clock.singleShot(m_window);
        connect(m_timer.get(), &Timer::timeout, this, &HostWatch::shutDown);
    } catch (const std::exception &e) {
        AppLog::w(kHostDiscoveryTag, QStringLiteral("join browse failed — falling back to manual host entry"),
                  QString::fromUtf8(e.what()));
        shutDown();
    }
}

void HostWatch::onEvent(const BrowseEvent &event)
{
    // Events can still come in after the watch has closed, when m_browser no longer holds
    // anything.
    if (!m_open || !event.service)
        return;
    const BrowsedService &service = *event.service;
    if (event.kind == BrowseEventKind::Found) {
        try {
            m_browser->resolve(service);
        } catch (const std::exception &e) {
            AppLog::w(kHostDiscoveryTag, QStringLiteral("join resolve failed"), QString::fromUtf8(e.what()));
        }
        return;
    }
    if (event.kind != BrowseEventKind::Resolved && event.kind != BrowseEventKind::Updated)
        return;
    // Hosts without an id are of no use to a join. The comparison is exact apart from the trimmed
    // blanks on the advertised side, so case and dashes matter here, unlike in
    // comparableInstallId().
    const QString installId = attribute(service, "install_id").value_or(QString()).trimmed();
    if (installId.isEmpty() || (m_installId && installId != *m_installId))
        return;
    const HostAddressChoice choice = chooseHostAddress(service.addresses, service.hostname);
    if (!choice.address) {
        AppLog::i(kHostDiscoveryTag,
                  QStringLiteral("join: ") + service.instanceName()
                      + QStringLiteral(" advertises no address this device can reach"),
                  choice.skipped.join(QStringLiteral(", ")));
        return;
    }
    const int port = validPort(attribute(service, "mix_mgr_port")).value_or(service.port);
    if (port < 1 || port > 65535) {
        AppLog::w(kHostDiscoveryTag, QStringLiteral("join: dropping ") + service.instanceName()
                            + QStringLiteral(" — undialable port ") + QString::number(port));
        return;
    }
    std::optional<QString> eventName = attribute(service, "event_name");
    if (eventName && eventName->isEmpty())
        eventName.reset();
    // Checked and recorded only after address and port have passed, so a service whose first
    // record was unusable can still be reported on an update. Once reported, its later updates are
    // silent.
    if (m_seen.contains(service.instanceName()))
        return;
    m_seen.append(service.instanceName());
    emit found(DiscoveredJoinHost{installId, *choice.address, port, service.instanceName(), eventName});
}

void HostWatch::shutDown()
{
    if (!m_open)
        return;
    // Cleared first, so a nested call made while the browser stops or ended() is handled returns
    // at once, and ended() is emitted no more than once.
    m_open = false;
    if (m_timer) {
        // The timer may be the one firing now.
        m_timer->stop();
        m_timer.release()->deleteLater();
    }
    if (m_browser) {
        try {
            m_browser->stop();
        } catch (const std::exception &e) {
            AppLog::d(kHostDiscoveryTag, QStringLiteral("join browse stop() failed"), QString::fromUtf8(e.what()));
        }
        // With deleteLater() the browser lives on until the event loop runs, so its signals are
        // cut off from this watch first.
        m_browser->disconnect(this);
        // The browser may be the sender of the event being handled now.
        m_browser.release()->deleteLater();
    }
    emit ended();
}

HostDiscoveryService::HostDiscoveryService(ServiceBrowserFactory browsers, Clock &clock)
    : m_browsers(std::move(browsers))
    , m_clock(clock)
{}

std::unique_ptr<HostWatch> HostDiscoveryService::watch(std::optional<QString> installId,
                                                       std::chrono::milliseconds timeout)
{
    // The watch comes back idle, which gives the caller time to connect its signals before calling
    // listen().
    return std::make_unique<HostWatch>(m_browsers, m_clock, std::move(installId), timeout);
}

// Waits for whichever comes first, a matching host or the end of the watch. A window without a
// match therefore gives nullopt instead of leaving the caller suspended.
QCoro::Task<std::optional<DiscoveredJoinHost>> HostDiscoveryService::findByInstallId(QString installId,
                                                                                     std::chrono::milliseconds timeout)
{
    const QString id = installId.trimmed();
    if (id.isEmpty()) {
        AppLog::w(kHostDiscoveryTag, QStringLiteral("join lookup asked for a blank install id"));
        co_return std::nullopt;
    }
    // Shared with both handlers, so it stays alive as long as the watch can still signal.
    auto answer = std::make_shared<OneShot<std::optional<DiscoveredJoinHost>>>();
    std::unique_ptr<HostWatch> lookup = watch(id, timeout);
    QObject::connect(lookup.get(), &HostWatch::found, lookup.get(),
                     [answer](const DiscoveredJoinHost &host) { answer->settle(host); });
    QObject::connect(lookup.get(), &HostWatch::ended, lookup.get(), [answer] { answer->settle(std::nullopt); });
    // Called after both connections are made, because a browse that cannot start emits ended()
    // from inside this call.
    lookup->listen();
    std::optional<DiscoveredJoinHost> host = co_await *answer;
    // The answer may arrive inside the watch's own signal: stop it now, free it after.
    lookup->cancel();
    lookup.release()->deleteLater();
    co_return host;
}

// Answers only when exactly one host carries the id. Two hosts with the same id are as
// inconclusive as none, since nothing here shows which of them was paired.
QCoro::Task<std::optional<QString>> discoverSupersedingHostAddress(MdnsDiscoveryService &discovery, QString installId)
{
    const DiscoveryOutcome outcome = co_await discovery.discover();
    const QString wanted = comparableInstallId(installId);
    // Points into outcome.hosts, which is a constant local and so stays put until the address has
    // been read.
    std::vector<const DiscoveredHost *> matches;
    // Without this test a blank id would match every host that advertises none.
    if (!wanted.isEmpty())
        for (const DiscoveredHost &host : outcome.hosts)
            if (comparableInstallId(host.installId.value_or(QString())) == wanted)
                matches.push_back(&host);
    if (matches.size() == 1)
        co_return matches.front()->wsAddress();
    // The added note separates a browse that failed from one that ran and saw no single match.
    AppLog::i(QStringLiteral("join"),
              QStringLiteral("LAN re-browse is not an answer: %1 of %2 host(s) carry the paired "
                             "install id %3%4")
                  .arg(matches.size())
                  .arg(outcome.hosts.size())
                  .arg(installId, outcome.failure ? QStringLiteral(" (the browse could not run)") : QString()));
    co_return std::nullopt;
}
