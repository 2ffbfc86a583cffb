#pragma once

#include "services/guest/service_browser.h"

#include <avahi-client/lookup.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class AvahiQtPoll;
class QTimer;

/// The service an Avahi resolver reports, as the discovery services read it: the TXT list as a map
/// (an entry without "=" is a key with an empty value), the address as text.
[[nodiscard]] BrowsedService browsedServiceFromResolver(const char *name, const char *type, const char *hostName,
                                                        const AvahiAddress *address, uint16_t port,
                                                        AvahiStringList *txt);

/// One browse of one service type on the Avahi daemon over the system bus, on the UI thread. A client
/// that cannot reach the daemon fails `initialize` with Avahi's own text.
///
/// Avahi resolves a service once per interface and protocol, each time to one address of that
/// protocol, and the IPv6 answer often comes first. A resolve that brings no IPv4 address is held
/// while the daemon looks up the host name's IPv4 address (at most `kIpv4Wait`), so that a service
/// is first reported with the address another device dials, not only with its `.local` name, which
/// a machine without an mDNS name resolver cannot dial.
class AvahiBrowser final : public ServiceBrowser
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIpv4Wait{1000};

    explicit AvahiBrowser(QString type, QObject *parent = nullptr);
    ~AvahiBrowser() override;

    void initialize() override;
    [[nodiscard]] bool hasEvents() const override { return true; }
    void start() override;
    void stop() override;
    void resolve(const BrowsedService &service) override;

    /// Makes a browser per browse for the discovery services.
    [[nodiscard]] static ServiceBrowserFactory factory();

private:
    static void onBrowse(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                         AvahiLookupResultFlags flags, void *userdata);
    static void onResolve(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                          const char *hostName, const AvahiAddress *address, uint16_t port, AvahiStringList *txt,
                          AvahiLookupResultFlags flags, void *userdata);
    static void onHostName(AvahiHostNameResolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiResolverEvent event, const char *name, const AvahiAddress *address,
                           AvahiLookupResultFlags flags, void *userdata);
    void freeLookups();
    /// Holds a resolved service that brought no IPv4 address; false when no lookup could start.
    bool awaitIpv4(const BrowsedService &service);
    /// Ends the wait for `instanceName` and reports what it held, with `ipv4` when one was found.
    void settleIpv4(const QString &instanceName, const std::optional<QString> &ipv4);
    void report(BrowsedService service);

    /// A resolved service waiting for its host's IPv4 address.
    struct AwaitingIpv4
    {
        BrowsedService service;
        AvahiHostNameResolver *lookup = nullptr;
        QTimer *limit = nullptr;
    };
    void endWait(AwaitingIpv4 &wait);

    QString m_type;
    std::unique_ptr<AvahiQtPoll> m_poll;
    AvahiClient *m_client = nullptr;
    AvahiServiceBrowser *m_browser = nullptr;
    std::vector<AvahiServiceResolver *> m_resolvers;
    /// Each instance's addresses gathered over its resolves (one per interface and protocol).
    std::map<QString, BrowsedService> m_resolved;
    std::map<QString, AwaitingIpv4> m_awaitingIpv4;
};
