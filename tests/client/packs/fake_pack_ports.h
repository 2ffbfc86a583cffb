/*
 * Scripted versions of the ports that the pack stores call: the pack service, the installer and
 * the host's pack verbs. A test sets public fields to choose answers and failures, then reads the
 * recorded calls and counters. Calls that are recorded are recorded before a failure is thrown, so
 * failed attempts count too. Pack content is built by publish and placed in published, and
 * setIndex then signs an index over it; a version added after setIndex is not listed until
 * setIndex runs again.
 */
#pragma once

#include "fake_collections_http.h"
#include "models/packs/host_collection_row.h"
#include "packs_test_util.h"
#include "state/packs/collections_ports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace packs_test {

/// One published pack version: its manifest bytes and objects.
struct PublishedVersion
{
    // Kept as exact bytes, because the index lists their SHA-256 and fetchManifest checks against
    // it.
    QByteArray manifest;
    // Keyed by the SHA-256 of the body in hex.
    std::map<QString, QByteArray> objects;
};

/// Builds a version of `id` with one track per clip id and one object per body.
inline PublishedVersion publish(const char *id, std::int64_t version, const QStringList &clipIds,
                                const std::vector<QByteArray> &bodies)
{
    PublishedVersion v;
    json::array objects;
    for (const auto &b : bodies) {
        // Identical bodies share one entry in this map, yet each gets its own row in the
        // manifest's object list.
        v.objects[sha256Hex(QByteArrayView(b))] = b;
        objects.push_back(json::object{{"sha256", sha256Hex(QByteArrayView(b)).toStdString()}, {"bytes", b.size()}});
    }
    json::object doc = manifestDoc(id, version, std::move(objects));
    json::array tracks;
    for (const auto &clip : clipIds) {
        // Copies the first track of the document and changes only its clip id, so manifestDoc has
        // to supply at least one track. The template is read again on each turn, which is why
        // doc["tracks"] is replaced only after the loop.
        json::object t = doc["tracks"].as_array()[0].as_object();
        t["clip_id"] = clip.toStdString();
        tracks.push_back(std::move(t));
    }
    doc["tracks"] = std::move(tracks);
    v.manifest = QByteArray::fromStdString(encodeJson(doc));
    return v;
}

/// The pack service as the store sees it, over published versions and a signed index.
class FakeCollectionsService final : public CollectionsService
{
public:
    explicit FakeCollectionsService(Ed25519Signer &signer)
        : m_signer(signer)
    {}

    /// Publishes an index of `indexVersion` listing each pack at its current version.
    void setIndex(std::int64_t indexVersion, const std::map<QString, std::int64_t> &current,
                  const QStringList &withdrawn = {})
    {
        json::array rows;
        for (const auto &[id, version] : current) {
            json::array versions;
            // Lists all published versions of the pack, not just the current one. A pack in
            // `current` with nothing published gets an empty array.
            for (const auto &[key, v] : published) {
                if (key.first == id)
                    versions.push_back(versionRow(key.second, sha256Hex(QByteArrayView(v.manifest))));
            }
            json::object row = collectionRow(id.toLatin1().constData(), version, QString(64, u'0'));
            row["versions"] = std::move(versions);
            rows.push_back(std::move(row));
        }
        json::object body = indexBody(indexVersion, std::move(rows));
        json::array ids;
        for (const auto &w : withdrawn)
            ids.push_back(json::string(w.toStdString()));
        // Has to be in the body before the envelope is signed, or the signature would not cover
        // it.
        body["withdrawn_clip_ids"] = std::move(ids);
        // Runs the signed envelope through verifyCollectionsIndex with the same signer's key, so
        // fetchIndex hands out a parsed index and not hand-built data.
        index = verifyCollectionsIndex(envelope(m_signer, body), m_signer.publicKey());
    }

    QCoro::Task<CollectionsIndex> fetchIndex() override
    {
        ++indexCalls;
        if (indexFailure)
            std::rethrow_exception(indexFailure);
        // With neither an index nor a failure set, the service behaves as if it could not be
        // reached.
        if (!index)
            throw CollectionsReachError("no index");
        co_return *index;
    }
    QCoro::Task<SignedCollectionVersion> fetchVersion(QString id, std::int64_t version) override
    {
        if (!published.count({id, version}))
            throw CollectionsNotFoundError(id + " is not published");
        co_return SignedCollectionVersion{id, version, QUrl("http://cdn.test/m"), {}, WallTime::max()};
    }
    QCoro::Task<std::pair<QByteArray, CollectionManifest>> fetchManifest(SignedCollectionVersion version,
                                                                         CollectionVersionRow row) override
    {
        // A null gate lets the fetch through at once. Otherwise the coroutine waits here, and
        // tamperManifest and published are read only after the gate settles.
        if (manifestGate)
            co_await *manifestGate;
        QByteArray bytes = published.at({version.id, version.version}).manifest;
        // Swaps one letter for another that takes two bytes in UTF-8, so the bytes no longer match
        // row.manifestSha256. This works only if the manifest contains "Title"; without a match,
        // replace changes nothing.
        if (tamperManifest)
            bytes.replace("Title", "Tītle");
        co_return std::pair{bytes, CollectionManifest::fromVerifiedBytes(bytes, row.manifestSha256)};
    }
    QCoro::Task<> downloadObjects(CollectionObjectsDownload download) override
    {
        ++downloads;
        if (downloadFailure)
            std::rethrow_exception(downloadFailure);
        for (const auto &o : download.objects) {
            // Objects are spread by the first two hex digits: a hash starting with ab12 goes to
            // sha256/ab/ab12... under objectsDir.
            const QString path = download.objectsDir + "/sha256/" + o.sha256.left(2) + "/" + o.sha256;
            // Opening a QFile for writing does not create missing directories.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            for (const auto &[key, v] : published) {
                if (v.objects.count(o.sha256))
                    file.write(v.objects.at(o.sha256));
            }
        }
        co_return;
    }

    std::map<std::pair<QString, std::int64_t>, PublishedVersion> published;
    std::optional<CollectionsIndex> index;
    // While set, every fetchIndex call rethrows it; clearing it lets later calls succeed.
    std::exception_ptr indexFailure;
    std::exception_ptr downloadFailure;
    std::shared_ptr<OneShot<bool>> manifestGate;
    bool tamperManifest = false;
    int indexCalls = 0;
    int downloads = 0;

private:
    // Not owned: the signer must outlive this object, because setIndex signs with it.
    Ed25519Signer &m_signer;
};

/// The host engine's pack catalog, as the installer reports it.
class FakeInstaller final : public CollectionsInstaller
{
public:
    QCoro::Task<CollectionPlan> plan(QString manifestPath, std::optional<QString> previous) override
    {
        planPrevious = previous;
        // Plans from the file on disk, so the caller must have written the manifest before asking.
        QFile file(manifestPath);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        auto parsed = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        CollectionPlan p = parseCollectionPlan(*parsed);
        // Lets a test make the plan disagree with the version in the manifest.
        if (planVersionOverride)
            p.version = *planVersionOverride;
        co_return p;
    }
    QCoro::Task<> install(QString manifestPath, QString sha, QString objectsDir,
                          std::optional<QString> previous) override
    {
        // A missing previous is recorded as a null QString here, while planPrevious keeps the
        // optional.
        installs.push_back({manifestPath, sha, objectsDir, previous.value_or(QString())});
        if (installFailure)
            std::rethrow_exception(installFailure);
        co_return;
    }
    QCoro::Task<json::object> uninstall(QString id) override
    {
        uninstalls.push_back(id);
        if (uninstallFailure)
            std::rethrow_exception(uninstallFailure);
        co_return uninstallAnswer;
    }
    QCoro::Task<std::vector<InstalledCollection>> installed() override
    {
        if (listFailure)
            std::rethrow_exception(listFailure);
        co_return catalog;
    }

    struct Install
    {
        QString manifestPath, sha, objectsDir, previous;
    };
    std::vector<Install> installs;
    std::vector<QString> uninstalls;
    // What installed() reports. install and uninstall leave it alone, so a test that needs the
    // catalog to change must change it itself.
    std::vector<InstalledCollection> catalog;
    json::object uninstallAnswer;
    std::optional<QString> planPrevious;
    std::optional<std::int64_t> planVersionOverride;
    std::exception_ptr installFailure, uninstallFailure, listFailure;
};

/// The host's pack verbs over a scripted listing; `gate`, when set, holds a switch change until it
/// settles.
class FakeHostVerbs final : public HostPackVerbs
{
public:
    QCoro::Task<std::vector<HostCollectionRow>> list() override
    {
        ++lists;
        if (listRefusal)
            throw HostCollectionsRefusal(*listRefusal);
        // Parses the reply anew on each call, so a test can change listReply between calls or
        // script a malformed one.
        co_return parseHostCollectionRows(listReply);
    }
    QCoro::Task<json::object> setEnabled(QString id, bool on) override
    {
        switches.emplace_back(id, on);
        if (gate)
            co_await *gate;
        // Read after the gate, so a test can still choose the refusal while the switch is held.
        if (enableRefusal)
            throw HostCollectionsRefusal(*enableRefusal);
        co_return json::object{};
    }
    QCoro::Task<json::object> uninstall(QString id) override
    {
        uninstalled.push_back(id);
        co_return json::object{};
    }
    // With this default the host lists no packs.
    json::object listReply = json::object{{"collections", json::array{}}};
    std::optional<QString> listRefusal;
    std::optional<QString> enableRefusal;
    std::shared_ptr<OneShot<bool>> gate;
    int lists = 0;
    std::vector<std::pair<QString, bool>> switches;
    std::vector<QString> uninstalled;
};

} // namespace packs_test
