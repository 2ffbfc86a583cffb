/*
 * Assembles an account's pack store in dependency order: HTTP client, verbs, service client and
 * installer, then the collections store over them. It awaits the load before the comparison with
 * the host, and goes on when either fails. The finished store takes over the services that its
 * parts refer to.
 */
#include "services/packs/host_collections_provisioning.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/packs/collections_errors.h"
#include "services/packs/free_space_probe.h"
#include "services/packs/qt_collections_http.h"

#include <QNetworkAccessManager>

namespace {

/// The objects a store's client, installer and verbs live in; a child of the store.
class PackServices : public QObject
{
public:
    // Members are destroyed from the last to the first, so the client and the installer go before
    // the verbs, the HTTP client and the network manager they depend on.
    std::unique_ptr<QNetworkAccessManager> network;
    std::unique_ptr<CollectionsHttp> http;
    std::unique_ptr<HostCollectionsVerbs> verbs;
    std::unique_ptr<HostCollectionInstaller> installer;
    std::unique_ptr<CollectionsClient> client;
};

} // namespace

QCoro::Task<std::unique_ptr<HostCollectionsStore>> provisionHostCollectionsStore(HostCollectionsProvisioning p)
{
    auto services = std::make_unique<PackServices>();
    if (p.http) {
        services->http = p.http();
    } else {
        services->network = std::make_unique<QNetworkAccessManager>();
        services->http = std::make_unique<QtCollectionsHttp>(*services->network);
    }
    services->verbs = std::make_unique<HostCollectionsVerbs>(p.request);
    services->client = std::make_unique<CollectionsClient>(p.serviceBase, p.tokens, *services->http, *p.clock, p.keys);
    services->installer = std::make_unique<HostCollectionInstaller>(*services->verbs);

    auto collections = std::make_unique<CollectionsStore>(
        p.accountId, *services->client, *services->installer, p.appSupport + QStringLiteral("/DemoCollections"),
        *p.clock, p.freeSpace ? p.freeSpace : FreeSpaceProbe(statvfsFreeSpaceProbe), p.keys);
    // Without a connection, or without a `connected` function, the set counts as held. With one,
    // `playing` decides, and a missing `playing` means not held.
    collections->setHostHoldsSet([connected = p.connected, playing = p.playing] {
        if (!connected || !connected())
            return true;
        return playing && playing();
    });
    QPointer<CollectionsStore> guard(collections.get());
    try {
        co_await collections->load();
    } catch (...) {
        AppLog::e(QStringLiteral("collections"), QStringLiteral("could not restore the collections state"),
                  failureTypeName(std::current_exception()));
    }
    try {
        co_await collections->reconcile();
    } catch (...) {
        AppLog::w(QStringLiteral("collections"), QStringLiteral("could not compare with the host catalog"),
                  failureTypeName(std::current_exception()));
    }
    HostCollectionsVerbs &verbs = *services->verbs;
    auto store = std::make_unique<HostCollectionsStore>(p.mixStore, p.connected, *p.scope, verbs,
                                                        std::move(collections), *p.clock);
    services->setParent(store.get());
    // The store is the parent now and deletes the services in the QObject destructor, after its
    // own members are gone.
    services.release();
    fireAndForget(store->refresh(), QStringLiteral("host collections refresh"));
    co_return store;
}
