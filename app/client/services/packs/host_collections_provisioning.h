#pragma once

#include "services/packs/collections_client.h"
#include "services/packs/host_collections_verbs.h"
#include "state/packs/host_collections_store.h"

#include <QString>

#include <functional>
#include <memory>

class Clock;
class HostScope;
class QNetworkAccessManager;

/// What a pack store is built from; production leaves the key source and the service base as they are.
struct HostCollectionsProvisioning
{
    QString accountId;
    /// The MixStore, whose changes tell of connection changes.
    QObject *mixStore = nullptr;
    std::function<bool()> connected;
    std::function<bool()> playing;
    EngineRequestCall request;
    CollectionsClient::TokenProvider tokens;
    HostScope *scope = nullptr;
    Clock *clock = nullptr;
    /// The application support folder; the packs live in "DemoCollections" below it.
    QString appSupport;
    QString serviceBase = serviceApiBase();
    CollectionsKeySource keys = pinnedCollectionsKey;
    FreeSpaceProbe freeSpace;
    /// The HTTP client; none makes one over Qt's network access.
    std::function<std::unique_ptr<CollectionsHttp>()> http;
};

/// Builds the account's HostCollectionsStore: the verbs, the pack client and the installer, a
/// CollectionsStore loaded from its state file and reconciled with the host, then a refresh started.
QCoro::Task<std::unique_ptr<HostCollectionsStore>> provisionHostCollectionsStore(HostCollectionsProvisioning p);
