#pragma once

#include "services/guest/service_browser.h"

#include <avahi-client/lookup.h>

#include <map>
#include <memory>

class AvahiQtPoll;

/// The service an Avahi resolver reports, as the discovery services read it: the TXT list as a map
/// (an entry without "=" is a key with an empty value), the address as text.
[[nodiscard]] BrowsedService browsedServiceFromResolver(const char *name, const char *type, const char *hostName,
                                                        const AvahiAddress *address, uint16_t port,
                                                        AvahiStringList *txt);

/// One browse of one service type on the Avahi daemon over the system bus, on the UI thread. A client
/// that cannot reach the daemon fails `initialize` with Avahi's own text.
class AvahiBrowser final : public ServiceBrowser
{
    Q_OBJECT
public:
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
    void freeLookups();

    QString m_type;
    std::unique_ptr<AvahiQtPoll> m_poll;
    AvahiClient *m_client = nullptr;
    AvahiServiceBrowser *m_browser = nullptr;
    std::vector<AvahiServiceResolver *> m_resolvers;
    /// Each instance's addresses gathered over its resolves (one per interface and protocol).
    std::map<QString, BrowsedService> m_resolved;
};
