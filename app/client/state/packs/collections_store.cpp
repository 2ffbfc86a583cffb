/*
 * Tracks one account's packs as slots and drives them through download, host install, upgrade and
 * removal. The slots, the verified index and the highest accepted index version are the shared
 * state; persist() writes them to the account's file and notify() announces changes. load()
 * belongs first, because it restores the version floor that refresh() tests against; reconcile()
 * then corrects the slots from the host's catalog. A refresh ends by replacing or removing packs
 * that hold withdrawn tracks. The long steps are coroutines that can outlive the store, so code
 * after an await must test its QPointer before touching a member.
 */
#include "state/packs/collections_store.h"

#include "kit/clock.h"
#include "kit/digests.h"
#include "kit/log/app_log.h"
#include "kit/log/iso_time.h"
#include "models/packs/collections_errors.h"
#include "models/packs/host_collection_row.h"
#include "state/packs/cancellable_step.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace {

const QString kCollectionsStoreTag = QStringLiteral("collections");
// Used when a saved record or manifest cannot be used, and by reconcile() for a pack the host has
// installed while no slot here counts as installed.
const QString kSavedDetails = QStringLiteral("Couldn't read this pack's saved details. Install it again.");
const QString kStoppedPartway = QStringLiteral("The last install stopped partway. Install it again or remove it.");
const QString kCouldNotRemove = QStringLiteral("Couldn't remove the pack. Try again.");
// Catalog id that reconcile() passes over in both of its scans: it gets no slot and is not removed
// as an old-format pack.
const QString kSampler = QStringLiteral("sampler");

// QSet iterates in no fixed order, so the ids are sorted to give the same saved text for the same
// set.
QStringList sortedList(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

json::array jsonStrings(const QStringList &list)
{
    json::array out;
    for (const auto &s : list)
        out.emplace_back(s.toStdString());
    return out;
}

/// A list of strings, or none with `ok` false when it holds anything else.
QSet<QString> readIdList(const json::object &doc, std::string_view key, bool &ok)
{
    ok = true;
    QSet<QString> out;
    // A missing or null key counts as an empty list and leaves ok true. One element that is not a
    // string rejects the whole list, not just that element.
    const auto *v = doc.if_contains(key);
    if (!v || v->is_null())
        return out;
    if (!v->is_array()) {
        ok = false;
        return {};
    }
    for (const auto &e : v->get_array()) {
        if (!e.is_string()) {
            ok = false;
            return {};
        }
        out.insert(toQString(e.get_string()));
    }
    return out;
}

} // namespace

// The switch has no default, so a compiler can warn when a phase is added without a name.
// install() puts this word into its "is already ..." error.
QString collectionPhaseName(CollectionPhase phase)
{
    switch (phase) {
    case CollectionPhase::Available:
        return QStringLiteral("available");
    case CollectionPhase::Downloading:
        return QStringLiteral("downloading");
    case CollectionPhase::Installing:
        return QStringLiteral("installing");
    case CollectionPhase::Installed:
        return QStringLiteral("installed");
    case CollectionPhase::Removing:
        return QStringLiteral("removing");
    case CollectionPhase::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

// Keeps references to the client and the installer, so both must outlive the store. A blank
// account id, spaces included, throws before the store can be used.
CollectionsStore::CollectionsStore(const QString &accountId, CollectionsService &client,
                                   CollectionsInstaller &installer, const QString &root, Clock &clock,
                                   FreeSpaceProbe freeSpace, CollectionsKeySource keys, QObject *parent)
    : QObject(parent)
    , m_accountId(accountId)
    , m_client(client)
    , m_installer(installer)
    , m_root(root)
    , m_clock(clock)
    , m_freeSpace(std::move(freeSpace))
    , m_keys(std::move(keys))
{
    if (accountId.trimmed().isEmpty())
        throw std::invalid_argument("accountId: demo collections are per account; no account, no store");
    // The first 16 hex digits of the id's SHA-256 name the state file, so accounts get separate
    // files without their ids appearing in the folder. load() also compares this key with the one
    // stored in the file.
    m_accountKey = sha256Hex(QByteArrayView(accountId.toUtf8())).left(16);
}

CollectionsStore::~CollectionsStore()
{
    // The map is emptied before the first fire(), so nothing that runs in response can change it
    // during the loop.
    for (auto &[id, running] : std::exchange(m_cancels, {}))
        running.fire();
}

std::optional<QString> CollectionsStore::installedDigest(const QString &id) const
{
    auto it = m_installedDigests.find(id);
    return it == m_installedDigests.end() ? std::nullopt : std::optional(it->second);
}

// Creates an empty slot when the id is unknown. Use findSlot() where a mere question must not add
// one.
CollectionSlot &CollectionsStore::slot(const QString &id)
{
    auto [it, inserted] = m_slots.try_emplace(id);
    if (inserted)
        it->second.id = id;
    return it->second;
}

const CollectionSlot *CollectionsStore::findSlot(const QString &id) const
{
    auto it = m_slots.find(id);
    return it == m_slots.end() ? nullptr : &it->second;
}

// Lists packs in index order, followed by slots the index does not name. With the index [b, a] and
// slots a and c, the result is b, a, c, and a slot for b is created on the way, which is why this
// method is not const. The pointers lead into m_slots.
std::vector<const CollectionSlot *> CollectionsStore::orderedSlots()
{
    std::vector<const CollectionSlot *> out;
    QSet<QString> listed;
    if (m_index) {
        for (const auto &e : m_index->collections) {
            out.push_back(&slot(e.id));
            listed.insert(e.id);
        }
    }
    for (const auto &[id, s] : m_slots) {
        if (!listed.contains(id))
            out.push_back(&s);
    }
    return out;
}

const CollectionEntry *CollectionsStore::entry(const QString &id) const
{
    return m_index ? m_index->collection(id) : nullptr;
}

// The mark set by refresh() is hidden while the pack is installed, even if the id is still in
// m_new.
bool CollectionsStore::isNewCollection(const QString &id) const
{
    if (!m_new.contains(id))
        return false;
    const auto *s = findSlot(id);
    return !s || s->phase != CollectionPhase::Installed;
}

// True for an installed version 2 when the index's current version is 3. A pack gone from the
// index, or a slot without a version, has no upgrade.
bool CollectionsStore::upgradeAvailable(const QString &id) const
{
    const auto *s = findSlot(id);
    const auto *e = entry(id);
    return s && e && s->phase == CollectionPhase::Installed && s->version && *s->version < e->currentVersion;
}

// Judges by the manifests held in the slots, so a slot without one cannot count. Clip ids are
// lowered before the lookup, which means the index's set must hold lower-case ids.
bool CollectionsStore::withdrawalPending() const
{
    if (!m_index || m_index->withdrawnClipIds.isEmpty())
        return false;
    for (const auto &[id, s] : m_slots) {
        if (!s.manifest)
            continue;
        for (const auto &t : s.manifest->tracks) {
            if (m_index->withdrawnClipIds.contains(t.clipId.toLower()))
                return true;
        }
    }
    return false;
}

QString CollectionsStore::stateFile() const
{
    return m_root + QStringLiteral("/collections_state_") + m_accountKey + QStringLiteral(".json");
}

QString CollectionsStore::collectionsDir() const
{
    return m_root + QStringLiteral("/Collections");
}

QString CollectionsStore::objectsDir() const
{
    return collectionsDir() + QStringLiteral("/objects");
}

QString CollectionsStore::packDir(const QString &id) const
{
    return collectionsDir() + u'/' + id;
}

// For the id "p" and version 3 this is Collections/p/3/manifest.json under the root. Versions sit
// side by side, so an upgrade can still read the old manifest while the new one is in place.
QString CollectionsStore::manifestFile(const QString &id, std::int64_t version) const
{
    return packDir(id) + u'/' + QString::number(version) + QStringLiteral("/manifest.json");
}

// Turns an error into the sentence a slot shows. The handlers with empty bodies (verify, rollback,
// signature) leave the try block and share the last sentence; an error not named here is reported
// as a connection problem.
QString CollectionsStore::describeFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const InsufficientSpaceError &) {
        return QStringLiteral("There isn't enough free space for this pack. Free up space and try again.");
    } catch (const HostCollectionsRefusal &e) {
        return hostRefusalText(e.code());
    } catch (const CollectionsVerifyError &) {
    } catch (const CollectionsRollbackError &) {
    } catch (const CollectionsSignatureError &) {
    } catch (const CollectionsUnconfiguredError &) {
        return QStringLiteral("Packs aren't available right now.");
    } catch (const CollectionsAuthError &) {
        return QStringLiteral("Sign in to download packs.");
    } catch (...) {
        return QStringLiteral("Couldn't download the pack. Check your connection and try again.");
    }
    return QStringLiteral("This download didn't match what Tavolune published and wasn't added. Try again later.");
}

QString CollectionsStore::describeIndexFailure(const std::exception_ptr &error)
{
    const QString sentence = describeFailure(error);
    // Recognises the general case by its text, so this literal must stay identical to the one in
    // describeFailure(). If they drift apart, a failed index load would speak of downloading a
    // pack.
    if (sentence == QStringLiteral("Couldn't download the pack. Check your connection and try again."))
        return QStringLiteral("Couldn't load the packs. Check your connection and try again.");
    return sentence;
}

// Hands the clip ids of the known manifests to the log before emitting, so listeners that write
// log lines run after the log has them. After dispose() it does nothing.
void CollectionsStore::notify()
{
    if (m_disposed)
        return;
    QStringList clipIds;
    for (const auto &[id, s] : m_slots) {
        if (s.manifest)
            clipIds.append(s.manifest->clipIds());
    }
    if (!clipIds.isEmpty())
        AppLog::addCollectionClipIds(clipIds);
    emit changed();
}

// Writes the whole state to a temporary file beside the target, then renames it. Failures are
// logged and not thrown, so the caller goes on with the state in memory.
void CollectionsStore::persist()
{
    QDir().mkpath(m_root);
    json::object installed;
    for (const auto &[id, s] : m_slots) {
        // Slots in another phase are left out. A failed or half-removed pack is therefore absent
        // from the next saved file, and reconcile() brings it back if the host still lists it.
        if (s.phase != CollectionPhase::Installed || !s.version)
            continue;
        json::value digest = nullptr;
        // The digest recorded at install or load comes first, because the index may have stopped
        // listing that version. The index row is the fallback, and null is written when neither
        // knows it.
        if (auto d = installedDigest(id)) {
            digest = d->toStdString();
        } else if (const auto *e = entry(id)) {
            if (const auto *row = e->versionRow(*s.version))
                digest = row->manifestSha256.toStdString();
        }
        installed[id.toStdString()] = json::object{{"version", *s.version}, {"manifest_sha256", digest}};
    }
    json::object doc;
    doc["account"] = m_accountKey.toStdString();
    doc["accepted_index_version"] = m_acceptedIndexVersion ? json::value(*m_acceptedIndexVersion) : json::value();
    doc["index"] = m_index ? json::value(m_index->envelope) : json::value();
    doc["installed"] = std::move(installed);
    doc["seen"] = jsonStrings(sortedList(m_seen));
    doc["new"] = jsonStrings(sortedList(m_new));
    doc["updated_at"] = formatIsoUtc(m_clock.now()).toStdString();
    const QString target = stateFile();
    const QString temporary = target + QStringLiteral(".tmp");
    QFile file(temporary);
    const QByteArray bytes = QByteArray::fromStdString(encodeJson(doc));
    // A short write, a failed flush or a failed fsync returns before the rename, so the old state
    // file stays untouched. The fsync comes first so that the target name cannot point at data not
    // yet written out.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()
        || ::fsync(file.handle()) != 0) {
        AppLog::e(kCollectionsStoreTag, QStringLiteral("could not save the collections state"), file.errorString());
        return;
    }
    file.close();
    // One rename over the old file: a stop at any point leaves either the old or the new state, so
    // the accepted index floor is never lost.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        AppLog::e(kCollectionsStoreTag, QStringLiteral("could not save the collections state"),
                  QStringLiteral("rename failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
}

// Moves an unusable state file aside and saves one thing from its text, the accepted index
// version. Packs and seen ids start empty; the file is not rewritten here but by the next
// persist().
void CollectionsStore::quarantine(const QString &rawText)
{
    QString stamp = formatIsoUtc(m_clock.now());
    // Colons from the ISO time are replaced because some file systems refuse them in names.
    stamp.replace(u':', u'-');
    const QString aside = stateFile() + QStringLiteral(".unreadable-") + stamp;
    QFile::rename(stateFile(), aside);
    static const QRegularExpression floorPattern(QStringLiteral(R"("accepted_index_version"\s*:\s*(\d+))"));
    // Takes the highest number found, so the floor can rise here but not fall: matches of 7 and 12
    // give 12. A number too large for 64 bits fails the conversion and is skipped.
    for (auto it = floorPattern.globalMatch(rawText); it.hasNext();) {
        bool ok = false;
        const std::int64_t found = it.next().captured(1).toLongLong(&ok);
        if (ok && (!m_acceptedIndexVersion || found > *m_acceptedIndexVersion))
            m_acceptedIndexVersion = found;
    }
    AppLog::w(kCollectionsStoreTag, QStringLiteral("the collections state was unreadable; set aside as ") + aside,
              QStringLiteral("kept the rollback floor ")
                  + (m_acceptedIndexVersion ? QString::number(*m_acceptedIndexVersion) : QStringLiteral("none")));
}

// Deletes a folder tree, provided it really lies below the pack folder. A path that does not exist
// counts as success.
bool CollectionsStore::removeInsideCollections(const QString &path)
{
    const QString base = QDir(collectionsDir()).canonicalPath();
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    const QString target = info.canonicalFilePath();
    // Both paths are canonical, so symbolic links and ".." are resolved before the comparison. The
    // added slash keeps a sibling such as "Collections-old" from passing as a child, and also
    // rules out the pack folder itself.
    if (base.isEmpty() || !target.startsWith(base + u'/')) {
        AppLog::w(kCollectionsStoreTag, QStringLiteral("refused to delete a folder outside the pack folder"));
        return false;
    }
    return QDir(target).removeRecursively();
}

// Restores the account's state from disk. Without a file it returns at once and leaves the store
// empty. A damaged part costs just that part where possible: a bad index or pack entry is dropped
// or marked, while a bad document, account key or version floor sends the whole file to
// quarantine().
QCoro::Task<> CollectionsStore::load()
{
    QPointer self(this);
    QFile file(stateFile());
    if (!file.exists())
        co_return;
    QString raw;
    if (file.open(QIODevice::ReadOnly))
        raw = QString::fromUtf8(file.readAll());
    file.close();
    const QByteArray rawBytes = raw.toUtf8();
    auto parsed = parseJson(std::string_view(rawBytes.constData(), static_cast<std::size_t>(rawBytes.size())));
    const json::object *doc = parsed && parsed->is_object() ? &parsed->get_object() : nullptr;
    const json::value *floor = doc ? doc->if_contains("accepted_index_version") : nullptr;
    // A missing or null floor is accepted, since persist() writes null before the first index has
    // been accepted. A floor that is present but not an integer is not, because going on without
    // it would allow older indexes again.
    if (!doc || jsonString(*doc, "account") != std::string_view(m_accountKey.toStdString())
        || (floor && !floor->is_null() && !jsonAsInt(*floor))) {
        quarantine(raw);
        notify();
        co_return;
    }
    if (floor && !floor->is_null())
        m_acceptedIndexVersion = jsonAsInt(*floor);
    for (const auto &[key, name, target] : {std::tuple{"seen", "seen", &m_seen}, std::tuple{"new", "new", &m_new}}) {
        bool ok = true;
        *target = readIdList(*doc, key, ok);
        if (!ok)
            AppLog::w(kCollectionsStoreTag, QStringLiteral("the saved %1 pack ids are not a list of strings; starting with none")
                                .arg(QString::fromLatin1(name)));
    }
    if (const auto *cached = doc->if_contains("index"); cached && !cached->is_null()) {
        try {
            // The cached copy is verified again with the current keys and held to the same floor
            // as a fetched index. If it is rejected, m_index stays empty and the installed packs
            // below still load.
            CollectionsIndex index = verifyCollectionsIndex(*cached, m_keys());
            if (m_acceptedIndexVersion && index.indexVersion < *m_acceptedIndexVersion)
                throw CollectionsRollbackError(QStringLiteral("refusing index_version %1: this account already "
                                                              "accepted index_version %2")
                                                   .arg(index.indexVersion)
                                                   .arg(*m_acceptedIndexVersion));
            m_index = std::move(index);
        } catch (const CollectionsError &e) {
            AppLog::w(kCollectionsStoreTag, QStringLiteral("dropping the cached index"), e.toString());
        }
    }
    std::vector<QString> oldFormat;
    if (const auto *installed = jsonObject(*doc, "installed")) {
        for (const auto &member : *installed) {
            const QString id = toQString(member.key());
            if (!isCollectionId(id)) {
                AppLog::w(kCollectionsStoreTag, QStringLiteral("skipped a saved pack whose id is not a pack id"));
                continue;
            }
            const json::object *saved = member.value().is_object() ? &member.value().get_object() : nullptr;
            CollectionSlot &s = slot(id);
            s.version = saved ? jsonInt(*saved, "version") : std::nullopt;
            // Set before the checks; each failing check below turns the phase to Failed. A pack
            // that stays Installed here has a version and a digest.
            s.phase = CollectionPhase::Installed;
            const auto digest = saved ? jsonString(*saved, "manifest_sha256") : std::nullopt;
            if (digest)
                m_installedDigests[id] = toQString(*digest);
            if (!s.version || !digest) {
                s.phase = CollectionPhase::Failed;
                s.failure = kSavedDetails;
                continue;
            }
            const QString sha = toQString(*digest);
            try {
                // When the index lists this version, its digest must match the saved one. When the
                // index is missing or no longer lists it, the saved digest alone is used for the
                // manifest.
                if (const auto *e = entry(id)) {
                    if (const auto *row = e->versionRow(*s.version); row && row->manifestSha256 != sha)
                        throw CollectionsVerifyError(
                            id + QStringLiteral(" v") + QString::number(*s.version)
                            + QStringLiteral(": the saved manifest sha is not the signed index's"));
                }
                QFile manifest(manifestFile(id, *s.version));
                // A manifest that cannot be opened leaves bytes empty; they still go to
                // fromVerifiedBytes with the saved digest, and the exception it raises decides the
                // outcome.
                QByteArray bytes;
                if (manifest.open(QIODevice::ReadOnly))
                    bytes = manifest.readAll();
                s.manifest = CollectionManifest::fromVerifiedBytes(bytes, sha);
            } catch (const CollectionsOldFormatError &) {
                // Just noted here, because a co_await is not allowed inside a catch handler; the
                // loop at the end does the removal.
                oldFormat.push_back(id);
            } catch (const CollectionsError &e) {
                AppLog::w(kCollectionsStoreTag, QStringLiteral("an installed collection has no verified manifest"),
                          AppLog::redactCollections(e.toString(), {id}, {QString::number(*s.version)}));
                s.phase = CollectionPhase::Failed;
                s.failure = kSavedDetails;
            }
        }
    }
    for (const QString &id : oldFormat) {
        co_await removeOldFormatOnLoad(id);
        if (!self)
            co_return;
    }
    notify();
}

// Uninstalls one old-format pack on the host, then drops its local files and record. If that
// fails, the slot becomes Failed and the local files stay. load() sends the notification
// afterwards.
QCoro::Task<> CollectionsStore::removeOldFormatOnLoad(QString id)
{
    QPointer self(this);
    try {
        const json::object answer = co_await m_installer.uninstall(id);
        if (!self)
            co_return;
        // A partial removal is turned into an exception so that it takes the failure path and the
        // cleanup below does not run.
        if (jsonBool(answer, "partial") == true)
            throw CollectionsError(QStringLiteral("partly removed: ")
                                   + jsonValueText(answer.contains("reason") ? answer.at("reason") : json::value("")));
        removeInsideCollections(packDir(id));
        m_installedDigests.erase(id);
        CollectionSlot &s = slot(id);
        s.phase = CollectionPhase::Available;
        s.version.reset();
        s.manifest.reset();
        s.failure.reset();
        persist();
    } catch (const std::exception &) {
        if (!self)
            co_return;
        AppLog::w(kCollectionsStoreTag, QStringLiteral("an old-format collection could not be removed"),
                  AppLog::redactCollections(failureText(std::current_exception()), {id}));
        CollectionSlot &s = slot(id);
        s.phase = CollectionPhase::Failed;
        s.failure = kSavedDetails;
    }
}

// Fetches the index, accepts it if it is not older than the floor, updates the new-pack marks,
// saves, and then applies withdrawals. A failure is stored for the screens and also rethrown to
// the caller.
QCoro::Task<CollectionsIndex> CollectionsStore::refresh()
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        CollectionsIndex index = co_await m_client.fetchIndex();
        // The coroutine owes its caller an index, so it throws instead of returning. The code
        // after the catch sees the null pointer and rethrows without touching a member.
        if (!self)
            throw CollectionsStateError(QStringLiteral("the session ended"));
        // An equal version passes: with a floor of 5, version 4 is refused while 5 and 6 are
        // accepted.
        if (m_acceptedIndexVersion && index.indexVersion < *m_acceptedIndexVersion)
            throw CollectionsRollbackError(
                QStringLiteral("refusing index_version %1: this account already accepted index_version %2")
                    .arg(index.indexVersion)
                    .arg(*m_acceptedIndexVersion));
        m_index = index;
        m_acceptedIndexVersion = index.indexVersion;
        m_indexFailure.reset();
        m_indexUnavailable = false;
        QSet<QString> ids;
        for (const auto &e : index.collections)
            ids.insert(e.id);
        // With nothing seen before, the first index marks no pack as new; otherwise a fresh
        // account would see the mark on the whole list. Later, seen {a} and an index of {a, b}
        // mark b.
        if (!m_seen.isEmpty()) {
            for (const auto &id : ids) {
                if (!m_seen.contains(id))
                    m_new.insert(id);
            }
            // Ids that left the index lose their mark here but stay in m_seen, so a pack that
            // comes back later is not marked again.
            for (auto it = m_new.begin(); it != m_new.end();)
                it = ids.contains(*it) ? std::next(it) : m_new.erase(it);
        }
        m_seen.unite(ids);
        // Saved before the withdrawals, which may wait on downloads and the host, so the new floor
        // does not depend on how they end.
        persist();
        notify();
        co_await applyWithdrawals();
        // The returned index is the coroutine's own copy, so this works even if the store went
        // away during the withdrawals.
        co_return index;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        AppLog::w(kCollectionsStoreTag, QStringLiteral("index refresh failed"), failureText(failure));
        m_indexFailure = describeIndexFailure(failure);
        try {
            // Separates a service that is not configured from other failures, so that
            // m_indexUnavailable goes back to false when a later failure has a different cause.
            std::rethrow_exception(failure);
        } catch (const CollectionsUnconfiguredError &) {
            m_indexUnavailable = true;
        } catch (...) {
            m_indexUnavailable = false;
        }
        notify();
    }
    std::rethrow_exception(failure);
}

// Brings the slots in line with what the host says it has. Old-format packs are uninstalled first,
// then slots and catalog rows are compared in both directions. If a question or a removal fails,
// it is logged and the slots stay as they were.
QCoro::Task<> CollectionsStore::reconcile()
{
    QPointer self(this);
    std::vector<InstalledCollection> catalog;
    try {
        catalog = co_await m_installer.installed();
        if (!self)
            co_return;
        std::vector<QString> old;
        for (const auto &row : catalog) {
            if (row.id != kSampler && row.isOldFormat())
                old.push_back(row.id);
        }
        if (!old.empty()) {
            int removed = 0;
            for (const QString &id : old) {
                const json::object answer = co_await m_installer.uninstall(id);
                if (!self)
                    co_return;
                if (jsonBool(answer, "partial") == true)
                    throw CollectionsError(
                        QStringLiteral("an old-format collection was partly removed: ")
                        + (answer.contains("reason") ? jsonValueText(answer.at("reason")) : QString()));
                ++removed;
            }
            AppLog::i(kCollectionsStoreTag,
                      QStringLiteral("removed %1 collection(s) installed from an old-format manifest").arg(removed));
            // The first list still contains the packs just removed, so the comparison needs a new
            // one.
            catalog = co_await m_installer.installed();
            if (!self)
                co_return;
        }
    } catch (const std::exception &) {
        if (self)
            AppLog::w(kCollectionsStoreTag, QStringLiteral("could not ask the catalog"), failureText(std::current_exception()));
        co_return;
    }
    std::map<QString, InstalledCollection> rows;
    for (auto &row : catalog) {
        if (row.id == kSampler)
            continue;
        if (!isCollectionId(row.id)) {
            AppLog::w(kCollectionsStoreTag, QStringLiteral("skipped a catalog row whose id is not a pack id"));
            continue;
        }
        // emplace keeps the first row when an id appears twice.
        rows.emplace(row.id, row);
    }
    // First direction: slots that claim to be installed must have a row in state "installed" with
    // the same version. Busy slots are left to the install or uninstall that is running on them.
    for (auto &[id, s] : m_slots) {
        if (s.isBusy() || s.phase != CollectionPhase::Installed)
            continue;
        auto it = rows.find(id);
        if (it != rows.end() && it->second.state == QStringLiteral("installed") && it->second.version == s.version)
            continue;
        AppLog::w(kCollectionsStoreTag, QStringLiteral("the catalog says an installed collection is ")
                            + (it == rows.end() ? QStringLiteral("absent") : it->second.state)
                            + QStringLiteral("; correcting"));
        if (it == rows.end()) {
            s.phase = CollectionPhase::Available;
            s.version.reset();
            s.manifest.reset();
            s.failure.reset();
        } else {
            s.phase = CollectionPhase::Failed;
            s.failure = kStoppedPartway;
        }
    }
    // Second direction: a row whose slot is not installed marks that slot Failed. Slots failed by
    // the loop above come through here again and take their final text from the row: a slot at
    // version 3 with a row "installed" at version 2 first gets kStoppedPartway, then
    // kSavedDetails.
    for (const auto &[id, row] : rows) {
        CollectionSlot &s = slot(id);
        if (s.isBusy() || s.phase == CollectionPhase::Installed)
            continue;
        s.phase = CollectionPhase::Failed;
        s.failure = row.state == QStringLiteral("installed") ? kSavedDetails : kStoppedPartway;
    }
    persist();
    notify();
}

// Refuses to change an installed pack while a set runs on this device. The phase stays Installed
// and only the failure text changes, announced before the throw. A pack that is not installed
// passes, and so does every pack when no m_setRunsHere callback is set.
void CollectionsStore::refuseWhileSetRuns(const QString &id)
{
    CollectionSlot &s = slot(id);
    if (s.phase == CollectionPhase::Installed && m_setRunsHere && m_setRunsHere()) {
        s.failure = QStringLiteral("Stop the mix on this device, then try again.");
        notify();
        throw CollectionsSetRunningError(id + QStringLiteral(" is in the set playing on this device"));
    }
}

// Creates the root first, so the probe is asked about a folder that exists.
void CollectionsStore::preflight(std::int64_t downloadBytes)
{
    QDir().mkpath(m_root);
    const std::int64_t free = m_freeSpace(m_root);
    // The download must fit with kHeadroom left over; exactly that much free space is enough. The
    // error carries the needed, free and download sizes.
    if (free < downloadBytes + kHeadroom)
        throw InsufficientSpaceError(downloadBytes + kHeadroom, free, downloadBytes);
}

// Does nothing for an id without a running install. The entry stays in the map until install()
// removes it.
void CollectionsStore::cancel(const QString &id)
{
    auto it = m_cancels.find(id);
    if (it != m_cancels.end())
        it->second.fire();
}

// Installs the index's current version, or upgrades to it: links, manifest, plan, space check,
// objects, then the host install. The slot is settled before an error reaches the caller.
// keepOnHold is for withdrawals: a failure that may pass puts the slot back as it was instead of
// marking it Failed.
QCoro::Task<> CollectionsStore::install(QString id, bool keepOnHold)
{
    QPointer self(this);
    {
        CollectionSlot &s = slot(id);
        if (s.isBusy())
            throw CollectionsStateError(id + QStringLiteral(" is already ") + collectionPhaseName(s.phase));
    }
    refuseWhileSetRuns(id);
    if (!isCollectionId(id))
        throw CollectionsNotFoundError(id + QStringLiteral(" is not in the index"));
    // Copied before the slot changes, so a cancel can restore it. Cancelling the retry of a failed
    // pack leads back to Failed with its old text, not to Available.
    const CollectionPhase rememberedPhase = slot(id).phase;
    const std::optional<QString> rememberedFailure = slot(id).failure;
    const std::optional<std::int64_t> oldVersion = slot(id).version;
    // The signal wakes a step that waits, the flag answers a step that polls. Both are shared, so
    // they stay valid for a download that outlives the store.
    auto cancelSignal = std::make_shared<OneShot<bool>>();
    auto cancelled = std::make_shared<bool>(false);
    m_cancels[id] = RunningInstall{cancelSignal, cancelled};
    {
        CollectionSlot &s = slot(id);
        s.failure.reset();
        s.progress.reset();
        s.phase = CollectionPhase::Downloading;
    }
    notify();
    const auto isCancelled = [cancelled] { return *cancelled; };
    std::exception_ptr failure;
    std::int64_t targetVersion = 0;
    try {
        // A local copy, because a refresh during the awaits below may replace m_index. The entry
        // and its row thus come from one index for the whole install.
        CollectionsIndex index;
        if (m_index)
            index = *m_index;
        else
            index = co_await firstOfStepAndCancel(refresh(), cancelSignal);
        // The throw leads to the catch below; with a null pointer, the code after it touches no
        // member and ends without an error.
        if (!self)
            throw CollectionsStateError(QStringLiteral("the session ended before ") + id
                                        + QStringLiteral(" was installed"));
        const CollectionEntry *e = index.collection(id);
        if (!e)
            throw CollectionsNotFoundError(id + QStringLiteral(" is not in the index"));
        const CollectionVersionRow row = e->current();
        targetVersion = row.version;
        SignedCollectionVersion links = co_await firstOfStepAndCancel(m_client.fetchVersion(id, targetVersion),
                                                                      cancelSignal);
        if (!self)
            throw CollectionsStateError(QStringLiteral("the session ended before ") + id
                                        + QStringLiteral(" was installed"));
        auto [bytes, manifest] = co_await firstOfStepAndCancel(m_client.fetchManifest(links, row), cancelSignal);
        if (!self)
            throw CollectionsStateError(QStringLiteral("the session ended before ") + id
                                        + QStringLiteral(" was installed"));
        const QString manifestPath = manifestFile(id, targetVersion);
        // The manifest has to be on disk before planning, because the host's plan and install
        // calls take its path. QSaveFile puts it in place at commit, so a failed write leaves no
        // partial manifest under that name.
        QDir().mkpath(QFileInfo(manifestPath).absolutePath());
        {
            QSaveFile out(manifestPath);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                throw CollectionsStateError(QStringLiteral("could not save the manifest of ") + id
                                            + QStringLiteral(": ") + out.errorString());
        }
        // Passed for a change of version whose old manifest still exists, such as from 2 to 3.
        // Reinstalling the same version, or a first install, passes none.
        std::optional<QString> previous;
        if (oldVersion && *oldVersion != targetVersion && QFileInfo::exists(manifestFile(id, *oldVersion)))
            previous = manifestFile(id, *oldVersion);
        const CollectionPlan plan = co_await firstOfStepAndCancel(m_installer.plan(manifestPath, previous),
                                                                  cancelSignal);
        if (!self)
            throw CollectionsStateError(QStringLiteral("the session ended before ") + id
                                        + QStringLiteral(" was installed"));
        // A plan for another pack or version is refused before an object is downloaded.
        if (plan.collectionId != id || plan.version != targetVersion)
            throw CollectionsWireDataError(QStringLiteral("the plan is for ") + plan.collectionId + QStringLiteral(" v")
                                           + QString::number(plan.version));
        // A plan with nothing to download skips the space check, so a full disk does not block it.
        if (plan.totalBytes > 0)
            preflight(plan.totalBytes);
        const QString objects = objectsDir();
        QPointer<CollectionsStore> weakSelf(this);
        // Built before the await: GCC 12 destroys brace-made temporaries of a co_await twice.
        CollectionObjectsDownload download;
        download.cancel = cancelSignal;
        download.isCancelled = isCancelled;
        download.objectsDir = objects;
        // The callbacks may be called after the store is gone, so they hold a weak pointer and
        // look the slot up by id instead of keeping a reference.
        download.progress = [weakSelf, id](const CollectionDownloadProgress &progress) {
            if (!weakSelf)
                return;
            weakSelf->slot(id).progress = progress;
            weakSelf->notify();
        };
        download.objects = plan.objects;
        download.refreshLinks = [weakSelf, id, targetVersion]() -> QCoro::Task<SignedCollectionVersion> {
            if (!weakSelf)
                throw CollectionsStateError(QStringLiteral("the session ended"));
            co_return co_await weakSelf->m_client.fetchVersion(id, targetVersion);
        };
        download.signedVersion = links;
        // Not wrapped in firstOfStepAndCancel, because the download is given the signal and the
        // flag itself. The flag is tested afterwards for a download that returns normally although
        // a cancel arrived.
        co_await m_client.downloadObjects(std::move(download));
        if (isCancelled())
            throw CollectionsCancelledError(QStringLiteral("the download was cancelled"));
        if (!self || m_disposed)
            throw CollectionsStateError(QStringLiteral("the session ended before ") + id
                                        + QStringLiteral(" was installed"));
        // A cancel has no effect from here on: the host install is awaited directly and the flag
        // is not read again.
        slot(id).phase = CollectionPhase::Installing;
        notify();
        co_await m_installer.install(manifestPath, row.manifestSha256, objects, previous);
        if (!self)
            co_return;
        // The objects are removed after the host install has returned, since that call reads from
        // this folder; an install that throws leaves them in place. The first two hex digits form
        // a subfolder, so a digest starting "ab12" lies under sha256/ab/.
        for (const auto &object : plan.objects) {
            const QString path = objects + QStringLiteral("/sha256/") + object.sha256.left(2) + u'/' + object.sha256;
            if (QFileInfo::exists(path))
                QFile::remove(path);
        }
        // This waits until the host is done, because previous points to a manifest inside the old
        // version's folder.
        if (oldVersion && *oldVersion != targetVersion)
            removeInsideCollections(packDir(id) + u'/' + QString::number(*oldVersion));
        // Version, digest and phase must be set before persist(), which skips a slot that is not
        // Installed or has no version.
        CollectionSlot &s = slot(id);
        s.version = targetVersion;
        s.manifest = manifest;
        m_installedDigests[id] = row.manifestSha256;
        s.progress.reset();
        s.phase = CollectionPhase::Installed;
        m_new.remove(id);
        persist();
        notify();
        AppLog::i(kCollectionsStoreTag, QStringLiteral("installed a collection (%1 tracks)").arg(manifest.tracks.size()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        auto it = m_cancels.find(id);
        // The signal is compared so that this run removes its own entry and not one registered
        // under the same id by another run.
        if (it != m_cancels.end() && it->second.signal == cancelSignal)
            m_cancels.erase(it);
    }
    // Wakes what still waits on the signal; a cancelled one stays cancelled.
    cancelSignal->settle(false);
    // If the store is gone, the error ends here; there is no slot left to settle.
    if (!failure || !self)
        co_return;
    CollectionSlot &s = slot(id);
    bool handled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const CollectionsCancelledError &) {
        AppLog::i(kCollectionsStoreTag, m_disposed ? QStringLiteral("a collection download stopped: the session ended")
                                   : QStringLiteral("a collection download was cancelled"));
        handled = true;
    } catch (...) {
    }
    // A withdrawal that meets a passing problem waits quietly. Lack of space, or an error that
    // says the upgrade cannot finish, marks the slot Failed. withdrawOne() repeats this test on
    // the rethrown error to choose between waiting and uninstalling, so the two must stay alike.
    if (!handled && keepOnHold) {
        bool cannotFinish = false;
        try {
            std::rethrow_exception(failure);
        } catch (const InsufficientSpaceError &) {
            cannotFinish = true;
        } catch (const CollectionsError &e) {
            cannotFinish = e.upgradeCannotFinish();
        } catch (...) {
        }
        if (!cannotFinish) {
            AppLog::i(kCollectionsStoreTag, QStringLiteral("a withdrawal waits: ") + failureTypeName(failure));
            handled = true;
        }
    }
    if (handled) {
        s.phase = rememberedPhase;
        s.failure = rememberedFailure;
        s.progress.reset();
    } else {
        // The old and the current version numbers are collected so that they can be redacted from
        // the log line along with the id.
        QStringList versions;
        if (oldVersion)
            versions.append(QString::number(*oldVersion));
        if (const auto *e = entry(id))
            versions.append(QString::number(e->currentVersion));
        AppLog::w(kCollectionsStoreTag, QStringLiteral("a collection install failed"),
                  AppLog::redactCollections(failureText(failure), {id}, versions));
        // Version and manifest keep their earlier values. withdrawOne() relies on that to see that
        // the withdrawn tracks are still there after a failed upgrade.
        s.phase = CollectionPhase::Failed;
        s.failure = describeFailure(failure);
        s.progress.reset();
    }
    notify();
    std::rethrow_exception(failure);
}

// Removes a pack on the host first and locally afterwards. On failure the earlier phase comes
// back, so an installed pack stays installed; keepOnHold also keeps its earlier failure text when
// playback is what holds the pack.
QCoro::Task<> CollectionsStore::uninstall(QString id, bool keepOnHold)
{
    QPointer self(this);
    if (slot(id).isBusy())
        throw CollectionsStateError(id + QStringLiteral(" is busy"));
    refuseWhileSetRuns(id);
    const CollectionPhase rememberedPhase = slot(id).phase;
    const std::optional<QString> rememberedFailure = slot(id).failure;
    slot(id).phase = CollectionPhase::Removing;
    notify();
    std::exception_ptr failure;
    try {
        // Checked inside the try, so a bad id takes the same failure path and never reaches the
        // code that builds a folder path from it and deletes.
        if (!isCollectionId(id))
            throw CollectionsNotFoundError(u'"' + id + QStringLiteral("\" is not a collection id"));
        const json::object answer = co_await m_installer.uninstall(id);
        // The host may answer normally and still report a partial removal. That counts as a
        // failure, so the local manifest and record are kept.
        if (jsonBool(answer, "partial") == true)
            throw CollectionsError(id + QStringLiteral(" was partly removed: ")
                                   + (answer.contains("reason") ? jsonValueText(answer.at("reason")) : QString()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    CollectionSlot &s = slot(id);
    if (failure) {
        bool held = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CollectionsError &e) {
            held = keepOnHold && e.heldByPlayback();
        } catch (...) {
        }
        s.phase = rememberedPhase;
        if (held) {
            AppLog::i(kCollectionsStoreTag, QStringLiteral("a withdrawal waits for the mix to stop"));
            s.failure = rememberedFailure;
        } else {
            AppLog::w(kCollectionsStoreTag, QStringLiteral("a collection uninstall failed"),
                      AppLog::redactCollections(failureText(failure), {id},
                                                s.version ? QStringList{QString::number(*s.version)} : QStringList{}));
            s.failure = kCouldNotRemove;
        }
        notify();
        std::rethrow_exception(failure);
    }
    // Safe to drop now that the host has let go of the pack. The result is not checked, so a
    // leftover folder does not undo the uninstall.
    removeInsideCollections(packDir(id));
    s.version.reset();
    s.manifest.reset();
    s.failure.reset();
    s.progress.reset();
    m_installedDigests.erase(id);
    s.phase = CollectionPhase::Available;
    persist();
    notify();
}

// Goes through the packs one after another. m_withdrawing keeps a second refresh from starting a
// parallel pass over the same slots; it is cleared on the error path too, or later withdrawals
// would be blocked.
QCoro::Task<> CollectionsStore::applyWithdrawals()
{
    if (!m_index || m_index->withdrawnClipIds.isEmpty() || m_withdrawing)
        co_return;
    QPointer self(this);
    m_withdrawing = true;
    // The ids are copied first, because slots can be added while the loop awaits.
    std::vector<QString> ids;
    for (const auto &[id, s] : m_slots)
        ids.push_back(id);
    try {
        for (const QString &id : ids) {
            co_await withdrawOne(id);
            if (!self)
                co_return;
        }
    } catch (...) {
        if (self)
            m_withdrawing = false;
        throw;
    }
    m_withdrawing = false;
}

// Clears withdrawn tracks from one pack, by upgrade if possible and by uninstall otherwise. False
// means nothing was done or the work has to wait for a later pass; the manifest still holds the
// tracks then, so that pass finds the pack again.
QCoro::Task<bool> CollectionsStore::withdrawOne(QString id)
{
    QPointer self(this);
    const auto holdsWithdrawn = [this, &id] {
        const auto *s = findSlot(id);
        if (!s || !s->manifest || !m_index)
            return false;
        return std::any_of(s->manifest->tracks.begin(), s->manifest->tracks.end(), [this](const CollectionTrack &t) {
            return m_index->withdrawnClipIds.contains(t.clipId.toLower());
        });
    };
    if (m_disposed || slot(id).isBusy() || !holdsWithdrawn())
        co_return false;
    // Tested up front for a set here or on the host, so the pack is not touched and no failure
    // text appears on its slot.
    if ((m_setRunsHere && m_setRunsHere()) || (m_hostHoldsSet && m_hostHoldsSet())) {
        AppLog::i(kCollectionsStoreTag, QStringLiteral("a withdrawal waits for the running set"));
        co_return false;
    }
    const auto *e = entry(id);
    // A pack that is retired or gone from the index has no version to move to, so it goes straight
    // to the uninstall below.
    if (e && !e->isRetired(m_clock.now())) {
        try {
            co_await install(id, true);
        } catch (const std::exception &) {
            if (!self)
                co_return false;
            bool cannotFinish = false;
            try {
                throw;
            } catch (const InsufficientSpaceError &) {
                cannotFinish = true;
            } catch (const CollectionsError &err) {
                cannotFinish = err.upgradeCannotFinish();
            } catch (...) {
            }
            // A passing problem such as a lost connection keeps the pack for a later pass.
            // Otherwise control goes on to the uninstall, even though the install failed.
            if (!cannotFinish)
                co_return false;
        }
        if (!self)
            co_return false;
    }
    // Asked again because the new version may still contain withdrawn tracks, and because a failed
    // upgrade leaves the old manifest in the slot.
    if (holdsWithdrawn()) {
        try {
            co_await uninstall(id, true);
        } catch (const std::exception &) {
            co_return false;
        }
        if (!self)
            co_return false;
    }
    // True after a clean upgrade and also after an uninstall, which clears the manifest. The flag
    // tells the screens why tracks went missing.
    if (!holdsWithdrawn()) {
        AppLog::i(kCollectionsStoreTag, QStringLiteral("removed withdrawn tracks from a collection"));
        slot(id).withdrawnRemoved = true;
        notify();
    }
    co_return true;
}

// Ends the session while the object still exists. m_disposed is set before the cancels fire, so
// installs that stop because of it send no notifications and log the session's end instead of a
// user's cancel. A second call does nothing.
void CollectionsStore::dispose()
{
    if (m_disposed)
        return;
    auto cancels = std::exchange(m_cancels, {});
    m_disposed = true;
    for (auto &[id, running] : cancels)
        running.fire();
    disconnect(this, &CollectionsStore::changed, nullptr, nullptr);
}
