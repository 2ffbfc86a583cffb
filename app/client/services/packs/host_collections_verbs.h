#pragma once

#include "models/packs/host_collection_row.h"
#include "state/packs/collections_ports.h"

#include <chrono>
#include <functional>

/// The engine link's general request call (action first, then the fields; the time-out).
using EngineRequestCall = std::function<QCoro::Task<json::object>(json::object request, std::chrono::milliseconds)>;

/// The four pack actions of the host engine. A reply whose status is not "success" raises
/// HostCollectionsRefusal with its code ("refused" without one); a failure of the request itself
/// passes through unchanged.
class HostCollectionsVerbs : public HostPackVerbs
{
public:
    static constexpr std::chrono::milliseconds kShortTimeout{60'000};
    static constexpr std::chrono::milliseconds kLongTimeout{1'800'000};

    explicit HostCollectionsVerbs(EngineRequestCall request);

    QCoro::Task<std::vector<HostCollectionRow>> list() override;
    QCoro::Task<json::object> setEnabled(QString id, bool enabled) override;
    QCoro::Task<json::object> install(QString manifestPath, QString manifestSha256, QString objectsDir);
    QCoro::Task<json::object> uninstall(QString id) override;

private:
    QCoro::Task<json::object> call(json::object request, std::chrono::milliseconds timeout);
    EngineRequestCall m_request;
};

/// The collections store's way to the host: plans from the saved manifest file, installs and
/// removes through the verbs.
class HostCollectionInstaller final : public CollectionsInstaller
{
public:
    explicit HostCollectionInstaller(HostCollectionsVerbs &verbs);

    QCoro::Task<CollectionPlan> plan(QString manifestPath, std::optional<QString> previousManifestPath) override;
    QCoro::Task<> install(QString manifestPath, QString manifestSha256, QString objectsDir,
                          std::optional<QString> previousManifestPath) override;
    QCoro::Task<json::object> uninstall(QString id) override;
    QCoro::Task<std::vector<InstalledCollection>> installed() override;

private:
    HostCollectionsVerbs &m_verbs;
};
