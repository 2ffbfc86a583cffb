/*
 * Finds services of one type on the local network through Avahi and reports them as browse events.
 * It must be initialised before start or resolve, and the Avahi callbacks then drive everything
 * else. A found service carries a handle that resolve needs, and the resolver's answer is reported
 * at once or held for a limited time while an IPv4 address is looked up. Held and reported
 * services are kept in two maps under the instance name, which lets later answers add addresses
 * and a removal forget them.
 */
#include "services/guest/avahi_browser.h"

#include "kit/log/app_log.h"
#include "services/guest/avahi_qt_poll.h"

#include <avahi-client/client.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// Reads the client's last error, so it has to be called before another Avahi call on that client
// can change it. Without a client it falls back to the general failure text.
std::runtime_error avahiError(AvahiClient *client)
{
    return std::runtime_error(avahi_strerror(client ? avahi_client_errno(client) : AVAHI_ERR_FAILURE));
}

bool hasIpv4(const QStringList &addresses)
{
    // An IPv6 address in text form has a colon and an IPv4 address has none. An empty list gives
    // false.
    return std::any_of(addresses.begin(), addresses.end(), [](const QString &a) { return !a.contains(u':'); });
}

void appendNew(QStringList &to, const QStringList &from)
{
    // Keeps the order and drops repeats: adding B, C to A, B gives A, B, C.
    for (const QString &address : from)
        if (!to.contains(address))
            to.append(address);
}

} // namespace

BrowsedService browsedServiceFromResolver(const char *name, const char *type, const char *hostName,
                                          const AvahiAddress *address, uint16_t port, AvahiStringList *txt)
{
    BrowsedService service;
    service.name = text(name);
    service.type = text(type);
    service.port = port;
    // An empty host name leaves the field unset, which onResolve tests before it starts an address
    // lookup.
    if (hostName && *hostName)
        service.hostname = text(hostName);
    if (address) {
        char buffer[AVAHI_ADDRESS_STR_MAX];
        if (avahi_address_snprint(buffer, sizeof buffer, address))
            service.addresses.append(text(buffer));
    }
    for (AvahiStringList *item = txt; item; item = avahi_string_list_get_next(item)) {
        char *key = nullptr;
        char *value = nullptr;
        size_t size = 0;
        // An entry that cannot be split is skipped, and the rest of the list is still read.
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0)
            continue;
        // The size is passed on because a value may contain zero bytes. A key without a value gets
        // an empty string, and a repeated key keeps the value met last.
        service.attributes[text(key)] = value ? QString::fromUtf8(value, static_cast<qsizetype>(size)) : QString();
        avahi_free(key);
        avahi_free(value);
    }
    return service;
}

AvahiBrowser::AvahiBrowser(QString type, QObject *parent)
    : ServiceBrowser(parent)
    , m_type(std::move(type))
{}

AvahiBrowser::~AvahiBrowser()
{
    // The lookups go first, because freeing the client also frees what was created on it, and
    // their handles would then be dead. Both happen before m_poll, which the client runs on, is
    // destroyed as a member.
    freeLookups();
    if (m_client)
        avahi_client_free(m_client);
}

ServiceBrowserFactory AvahiBrowser::factory()
{
    return [](const QString &type) { return std::make_unique<AvahiBrowser>(type); };
}

void AvahiBrowser::initialize()
{
    // A second call keeps the existing client. After a failure m_client is still null, so the call
    // can be repeated.
    if (m_client)
        return;
    m_poll = std::make_unique<AvahiQtPoll>();
    int error = 0;
    // No "wait for the daemon" flag: a daemon out of reach is told at once, so the picker offers typing.
    m_client = avahi_client_new(m_poll->api(), AvahiClientFlags(0), nullptr, this, &error);
    if (!m_client)
        throw std::runtime_error(avahi_strerror(error));
}

void AvahiBrowser::start()
{
    if (!m_client)
        throw std::runtime_error("the browser was not initialised");
    const QByteArray type = m_type.toUtf8();
    m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.constData(), nullptr,
                                          AvahiLookupFlags(0), &AvahiBrowser::onBrowse, this);
    if (!m_browser)
        throw avahiError(m_client);
}

void AvahiBrowser::stop()
{
    // The client and the resolved services stay, so start can be called again, and a service
    // resolved earlier is then reported as updated.
    freeLookups();
}

void AvahiBrowser::freeLookups()
{
    // Each member is emptied as its handles are taken out, so a second call, such as the
    // destructor's after stop, finds nothing to free.
    for (auto &[name, wait] : std::exchange(m_awaitingIpv4, {}))
        endWait(wait);
    for (AvahiServiceResolver *resolver : std::exchange(m_resolvers, {}))
        avahi_service_resolver_free(resolver);
    if (m_browser)
        avahi_service_browser_free(std::exchange(m_browser, nullptr));
}

void AvahiBrowser::resolve(const BrowsedService &service)
{
    if (!m_client)
        throw std::runtime_error("the browser was not initialised");
    // The handle is the map filled in by onBrowse. A service without one can still be resolved,
    // with interface and protocol left unspecified and a null domain.
    const QVariantMap handle = service.handle.toMap();
    const QByteArray name = service.name.toUtf8();
    const QByteArray type = service.type.toUtf8();
    const QByteArray domain = handle.value(QStringLiteral("domain")).toString().toUtf8();
    AvahiServiceResolver *resolver = avahi_service_resolver_new(
        m_client, handle.value(QStringLiteral("interface"), AVAHI_IF_UNSPEC).toInt(),
        handle.value(QStringLiteral("protocol"), AVAHI_PROTO_UNSPEC).toInt(), name.constData(), type.constData(),
        domain.isEmpty() ? nullptr : domain.constData(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
        &AvahiBrowser::onResolve, this);
    if (!resolver)
        throw avahiError(m_client);
    // Kept so that freeLookups can free the resolvers that have not answered yet.
    m_resolvers.push_back(resolver);
}

void AvahiBrowser::onBrowse(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                            AvahiLookupResultFlags, void *userdata)
{
    auto *self = static_cast<AvahiBrowser *>(userdata);
    BrowsedService service;
    service.name = text(name);
    service.type = text(type);
    service.handle = QVariantMap{{QStringLiteral("interface"), interface},
                                 {QStringLiteral("protocol"), protocol},
                                 {QStringLiteral("domain"), text(domain)}};
    switch (event) {
    case AVAHI_BROWSER_NEW:
        emit self->event(BrowseEvent{BrowseEventKind::Found, service});
        break;
    case AVAHI_BROWSER_REMOVE:
        // Forgetting the service makes its next answer count as resolved rather than updated,
        // without the old addresses.
        self->m_resolved.erase(service.instanceName());
        // A wait left in place would report the service again after it was announced as lost.
        if (const auto wait = self->m_awaitingIpv4.find(service.instanceName()); wait != self->m_awaitingIpv4.end()) {
            self->endWait(wait->second);
            self->m_awaitingIpv4.erase(wait);
        }
        emit self->event(BrowseEvent{BrowseEventKind::Lost, service});
        break;
    case AVAHI_BROWSER_FAILURE:
        emit self->streamError(QString::fromUtf8(avahi_strerror(avahi_client_errno(self->m_client))));
        break;
    // These events tell about the progress of the search and name no service, so nothing is
    // reported.
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

void AvahiBrowser::onResolve(AvahiServiceResolver *resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                             const char *name, const char *type, const char *, const char *hostName,
                             const AvahiAddress *address, uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags,
                             void *userdata)
{
    auto *self = static_cast<AvahiBrowser *>(userdata);
    // The list has to drop the resolver before it is freed, or freeLookups would free it a second
    // time.
    std::erase(self->m_resolvers, resolver);
    avahi_service_resolver_free(resolver);
    if (event != AVAHI_RESOLVER_FOUND) {
        BrowsedService failed;
        failed.name = text(name);
        failed.type = text(type);
        emit self->event(BrowseEvent{BrowseEventKind::ResolveFailed, failed});
        return;
    }
    BrowsedService service = browsedServiceFromResolver(name, type, hostName, address, port, txt);
    const QString key = service.instanceName();
    const auto known = self->m_resolved.find(key);
    const bool ipv4Known = known != self->m_resolved.end() && hasIpv4(known->second.addresses);
    // The answer is held back just when it has no IPv4 address, none is known from before and
    // there is a host name to look up. awaitIpv4 comes last because it starts the lookup. If that
    // fails, the service is reported with the addresses it has.
    if (!hasIpv4(service.addresses) && !ipv4Known && service.hostname && self->awaitIpv4(service))
        return;
    // An IPv4 answer from another interface or protocol ends the wait; what it held comes first.
    if (const auto wait = self->m_awaitingIpv4.find(key); wait != self->m_awaitingIpv4.end()) {
        QStringList addresses = wait->second.service.addresses;
        appendNew(addresses, service.addresses);
        service.addresses = addresses;
        // Ending the wait here stops its timer and lookup, so the same service is not reported a
        // second time by settleIpv4.
        self->endWait(wait->second);
        self->m_awaitingIpv4.erase(wait);
    }
    self->report(std::move(service));
}

bool AvahiBrowser::awaitIpv4(const BrowsedService &service)
{
    const QString key = service.instanceName();
    // A further answer without IPv4 joins the running wait. Its other fields replace the held ones
    // and the addresses are merged, but the timer is not restarted, so the delay still counts from
    // the first answer.
    if (const auto waiting = m_awaitingIpv4.find(key); waiting != m_awaitingIpv4.end()) {
        QStringList addresses = waiting->second.service.addresses;
        appendNew(addresses, service.addresses);
        waiting->second.service = service;
        waiting->second.service.addresses = addresses;
        return true;
    }
    const QByteArray host = service.hostname->toUtf8();
    AvahiHostNameResolver *lookup = avahi_host_name_resolver_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                 host.constData(), AVAHI_PROTO_INET,
                                                                 AvahiLookupFlags(0), &AvahiBrowser::onHostName, this);
    if (!lookup)
        return false;
    auto *limit = new QTimer(this);
    limit->setSingleShot(true);
    // The key is captured by value and looked up again on timeout, because the entry may have been
    // settled or removed by then.
    connect(limit, &QTimer::timeout, this, [this, key] { settleIpv4(key, std::nullopt); });
    limit->start(kIpv4Wait);
    m_awaitingIpv4[key] = AwaitingIpv4{service, lookup, limit};
    return true;
}

void AvahiBrowser::onHostName(AvahiHostNameResolver *resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                              const char *, const AvahiAddress *address, AvahiLookupResultFlags, void *userdata)
{
    auto *self = static_cast<AvahiBrowser *>(userdata);
    // The callback brings a host name, which several services can share, so the entry is found by
    // its lookup handle.
    const auto wait = std::find_if(self->m_awaitingIpv4.begin(), self->m_awaitingIpv4.end(),
                                   [resolver](const auto &entry) { return entry.second.lookup == resolver; });
    if (wait == self->m_awaitingIpv4.end())
        return;
    std::optional<QString> ipv4;
    char buffer[AVAHI_ADDRESS_STR_MAX];
    // A failed lookup leaves ipv4 empty and still settles the wait at once, without running down
    // the timer.
    if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET
        && avahi_address_snprint(buffer, sizeof buffer, address))
        ipv4 = text(buffer);
    // Copied because settleIpv4 takes a reference and erases the entry that holds the original.
    const QString key = wait->first;
    self->settleIpv4(key, ipv4);
}

void AvahiBrowser::settleIpv4(const QString &instanceName, const std::optional<QString> &ipv4)
{
    // The timer and the lookup both lead here. Whichever comes first erases the entry, and the
    // other finds nothing to do.
    const auto wait = m_awaitingIpv4.find(instanceName);
    if (wait == m_awaitingIpv4.end())
        return;
    BrowsedService service = std::move(wait->second.service);
    // The wait is ended and erased before the report, since a receiver of the event may call back
    // into this object, for example to stop it.
    endWait(wait->second);
    m_awaitingIpv4.erase(wait);
    if (ipv4)
        appendNew(service.addresses, {*ipv4});
    report(std::move(service));
}

// Releases the lookup and the timer and sets both to null, so calling it twice does no harm. The
// map entry itself is left for the caller to erase.
void AvahiBrowser::endWait(AwaitingIpv4 &wait)
{
    if (wait.lookup)
        avahi_host_name_resolver_free(std::exchange(wait.lookup, nullptr));
    if (wait.limit) {
        // The wait may end inside the timer's own signal.
        wait.limit->stop();
        std::exchange(wait.limit, nullptr)->deleteLater();
    }
}

void AvahiBrowser::report(BrowsedService service)
{
    const auto known = m_resolved.find(service.instanceName());
    BrowseEventKind kind = BrowseEventKind::Resolved;
    // Addresses add up until the service is removed. A first answer with A is reported as
    // resolved, and a later one with B as updated with A, B. After a removal, B alone is reported
    // as resolved again.
    if (known != m_resolved.end()) {
        kind = BrowseEventKind::Updated;
        QStringList addresses = known->second.addresses;
        appendNew(addresses, service.addresses);
        service.addresses = addresses;
    }
    // Stored before the event goes out, so a receiver that asks for another resolve finds the new
    // state in place.
    m_resolved[service.instanceName()] = service;
    emit event(BrowseEvent{kind, service});
}
