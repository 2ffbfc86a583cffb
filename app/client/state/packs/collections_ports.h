#pragma once

#include "kit/one_shot.h"
#include "models/packs/collection_manifest.h"
#include "models/packs/collections_index.h"
#include "models/packs/signed_collection_version.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

/// A pack install's cancel signal: settles true when cancelled, false once the install is over.
using CollectionsCancelSignal = std::shared_ptr<OneShot<bool>>;

/// What one `downloadObjects` call brings into the object store.
struct CollectionObjectsDownload
{
    CollectionsCancelSignal cancel;
    std::function<bool()> isCancelled;
    /// `Collections/objects` under the store's root.
    QString objectsDir;
    std::function<void(const CollectionDownloadProgress &)> progress;
    std::vector<PlannedObject> objects;
    /// Fetches the version's links again.
    std::function<QCoro::Task<SignedCollectionVersion>()> refreshLinks;
    SignedCollectionVersion signedVersion;
};

/// The pack service as the collections store uses it; every call fails with a CollectionsError.
class CollectionsService
{
public:
    virtual ~CollectionsService() = default;
    virtual QCoro::Task<CollectionsIndex> fetchIndex() = 0;
    virtual QCoro::Task<SignedCollectionVersion> fetchVersion(QString id, std::int64_t version) = 0;
    /// The manifest bytes and the manifest they verify to.
    virtual QCoro::Task<std::pair<QByteArray, CollectionManifest>> fetchManifest(SignedCollectionVersion version,
                                                                                 CollectionVersionRow row)
        = 0;
    virtual QCoro::Task<> downloadObjects(CollectionObjectsDownload download) = 0;
};

/// One row of the host engine's pack catalog.
struct InstalledCollection
{
    QString id;
    QString state;
    std::optional<std::int64_t> version;
    std::optional<std::int64_t> manifestFormatVersion;
    /// Any state but "corrupt" with a manifest format other than 5.
    [[nodiscard]] bool isOldFormat() const { return state != QStringLiteral("corrupt") && manifestFormatVersion != 5; }
};

/// The host side of packs: plan, install, list and remove on the connected engine.
class CollectionsInstaller
{
public:
    virtual ~CollectionsInstaller() = default;
    virtual QCoro::Task<CollectionPlan> plan(QString manifestPath, std::optional<QString> previousManifestPath) = 0;
    virtual QCoro::Task<> install(QString manifestPath, QString manifestSha256, QString objectsDir,
                                  std::optional<QString> previousManifestPath)
        = 0;
    /// The reply's `uninstall` map (may tell `partial` and `reason`), or an empty one.
    virtual QCoro::Task<json::object> uninstall(QString id) = 0;
    virtual QCoro::Task<std::vector<InstalledCollection>> installed() = 0;
};

/// Free bytes available to the user on the volume holding `folder`; throws CollectionsStateError.
using FreeSpaceProbe = std::function<std::int64_t(const QString &folder)>;

struct HostCollectionRow;

/// The host's pack verbs the host-collections store uses directly.
class HostPackVerbs
{
public:
    virtual ~HostPackVerbs() = default;
    virtual QCoro::Task<std::vector<HostCollectionRow>> list() = 0;
    virtual QCoro::Task<json::object> setEnabled(QString id, bool enabled) = 0;
    virtual QCoro::Task<json::object> uninstall(QString id) = 0;
};
