#include "services/guest/avahi_browser.h"

#include "kit/log/app_log.h"
#include "services/guest/avahi_qt_poll.h"

#include <avahi-client/client.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QVariantMap>

#include <stdexcept>
#include <utility>

namespace {

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

std::runtime_error avahiError(AvahiClient *client)
{
    return std::runtime_error(avahi_strerror(client ? avahi_client_errno(client) : AVAHI_ERR_FAILURE));
}

} // namespace

BrowsedService browsedServiceFromResolver(const char *name, const char *type, const char *hostName,
                                          const AvahiAddress *address, uint16_t port, AvahiStringList *txt)
{
    BrowsedService service;
    service.name = text(name);
    service.type = text(type);
    service.port = port;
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
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0)
            continue;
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
    freeLookups();
}

void AvahiBrowser::freeLookups()
{
    for (AvahiServiceResolver *resolver : std::exchange(m_resolvers, {}))
        avahi_service_resolver_free(resolver);
    if (m_browser)
        avahi_service_browser_free(std::exchange(m_browser, nullptr));
}

void AvahiBrowser::resolve(const BrowsedService &service)
{
    if (!m_client)
        throw std::runtime_error("the browser was not initialised");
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
        self->m_resolved.erase(service.instanceName());
        emit self->event(BrowseEvent{BrowseEventKind::Lost, service});
        break;
    case AVAHI_BROWSER_FAILURE:
        emit self->streamError(QString::fromUtf8(avahi_strerror(avahi_client_errno(self->m_client))));
        break;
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
    const auto known = self->m_resolved.find(service.instanceName());
    BrowseEventKind kind = BrowseEventKind::Resolved;
    if (known != self->m_resolved.end()) {
        kind = BrowseEventKind::Updated;
        QStringList addresses = known->second.addresses;
        for (const QString &added : service.addresses)
            if (!addresses.contains(added))
                addresses.append(added);
        service.addresses = addresses;
    }
    self->m_resolved[service.instanceName()] = service;
    emit self->event(BrowseEvent{kind, service});
}
