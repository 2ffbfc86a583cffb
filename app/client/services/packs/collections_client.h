#pragma once

#include "state/packs/collections_ports.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class CollectionsHttp;
class CollectionsHttpEvents;

/// The maker's API origin (packs, log upload): the build setting TAVOLUNE_SERVICE_API_BASE, or the
/// environment variable of the same name for one run.
[[nodiscard]] QString serviceApiBase();

/// The pack service: the signed index, the signed links of one version, the manifest and the
/// objects. Keeps no state between calls and retries nothing but the link refreshes of a download.
/// Every wait runs on `clock`.
class CollectionsClient final : public CollectionsService
{
public:
    /// The signed-in account's access token, or none.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr std::chrono::milliseconds kTimeout{30'000};
    static constexpr std::chrono::seconds kLinkMargin{300};
    static constexpr int kLinkRefreshLimit = 3;
    static constexpr qint64 kHashSlice = 1 << 20;

    CollectionsClient(const QString &baseAddress, TokenProvider tokens, CollectionsHttp &http, Clock &clock,
                      CollectionsKeySource keys = pinnedCollectionsKey);
    /// Ends every exchange still out, inside this call: each fails with CollectionsCancelledError.
    ~CollectionsClient() override;
    CollectionsClient(const CollectionsClient &) = delete;
    CollectionsClient &operator=(const CollectionsClient &) = delete;

    [[nodiscard]] const QUrl &baseAddress() const { return m_base; }

    QCoro::Task<CollectionsIndex> fetchIndex() override;
    QCoro::Task<SignedCollectionVersion> fetchVersion(QString id, std::int64_t version) override;
    QCoro::Task<std::pair<QByteArray, CollectionManifest>> fetchManifest(SignedCollectionVersion version,
                                                                         CollectionVersionRow row) override;
    QCoro::Task<> downloadObjects(CollectionObjectsDownload download) override;

    /// `Collections/objects/sha256/<first two>/<sha256>` under `objectsDir`'s parent layout.
    [[nodiscard]] static QString objectPath(const QString &objectsDir, const QString &sha256);
    /// The lower-case hexadecimal SHA-256 of a file, read in slices with a turn of the event loop
    /// between them. Throws CollectionsReachError when the file cannot be read.
    static QCoro::Task<QString> hashFile(QString path);

private:
    /// The events of a new exchange, ended by the destructor if the exchange is still out then.
    std::shared_ptr<CollectionsHttpEvents> openEvents();
    QCoro::Task<json::object> requestJson(QString path, QString what);
    QCoro::Task<> fetchOne(const CollectionObjectLink &link, QString path, std::int64_t receivedBefore,
                           std::int64_t total, const CollectionObjectsDownload &download);

    QUrl m_base;
    TokenProvider m_tokens;
    CollectionsHttp &m_http;
    Clock &m_clock;
    CollectionsKeySource m_keys;
    std::vector<std::weak_ptr<CollectionsHttpEvents>> m_open;
};
