#pragma once

#include "state/packs/collections_ports.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class Clock;

enum class CollectionPhase { Available, Downloading, Installing, Installed, Removing, Failed };

/// "available", "downloading", …
[[nodiscard]] QString collectionPhaseName(CollectionPhase phase);

/// One pack of the account, created on first use in phase available.
struct CollectionSlot
{
    QString id;
    CollectionPhase phase = CollectionPhase::Available;
    std::optional<std::int64_t> version;
    std::optional<CollectionDownloadProgress> progress;
    std::optional<QString> failure;
    std::optional<CollectionManifest> manifest;
    bool withdrawnRemoved = false;

    [[nodiscard]] bool isBusy() const
    {
        return phase == CollectionPhase::Downloading || phase == CollectionPhase::Installing
               || phase == CollectionPhase::Removing;
    }
};

/// The downloadable packs of one signed-in account: the verified index, the rollback floor, the
/// seen and new packs and one slot per pack, kept in a per-account state file under `root`.
/// Packs are downloaded here and installed on the host through the installer. Only ids of the
/// index's pattern are ever used in a path, and every folder removed lies inside `<root>/Collections`.
class CollectionsStore : public QObject
{
    Q_OBJECT
public:
    static constexpr std::int64_t kHeadroom = 268'435'456;

    /// Throws std::invalid_argument for a blank account id.
    CollectionsStore(const QString &accountId, CollectionsService &client, CollectionsInstaller &installer,
                     const QString &root, Clock &clock, FreeSpaceProbe freeSpace,
                     CollectionsKeySource keys = pinnedCollectionsKey, QObject *parent = nullptr);
    ~CollectionsStore() override;

    [[nodiscard]] const QString &accountId() const { return m_accountId; }
    [[nodiscard]] const std::optional<CollectionsIndex> &index() const { return m_index; }
    [[nodiscard]] std::optional<std::int64_t> acceptedIndexVersion() const { return m_acceptedIndexVersion; }
    [[nodiscard]] const std::optional<QString> &indexFailure() const { return m_indexFailure; }
    [[nodiscard]] bool indexUnavailable() const { return m_indexUnavailable; }
    [[nodiscard]] const QSet<QString> &seenIds() const { return m_seen; }
    [[nodiscard]] const QSet<QString> &newIds() const { return m_new; }
    [[nodiscard]] std::optional<QString> installedDigest(const QString &id) const;
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    /// The pack's slot, created when missing.
    CollectionSlot &slot(const QString &id);
    [[nodiscard]] const CollectionSlot *findSlot(const QString &id) const;
    /// The index's packs in index order, then every other slot by id.
    [[nodiscard]] std::vector<const CollectionSlot *> orderedSlots();
    [[nodiscard]] const CollectionEntry *entry(const QString &id) const;
    [[nodiscard]] bool isNewCollection(const QString &id) const;
    [[nodiscard]] bool upgradeAvailable(const QString &id) const;
    [[nodiscard]] bool withdrawalPending() const;

    [[nodiscard]] QString stateFile() const;
    [[nodiscard]] QString objectsDir() const;
    [[nodiscard]] QString manifestFile(const QString &id, std::int64_t version) const;

    [[nodiscard]] static QString describeFailure(const std::exception_ptr &error);
    [[nodiscard]] static QString describeIndexFailure(const std::exception_ptr &error);

    /// Checks whether a set is playing on this device; none on this platform.
    void setSetRunsHere(std::function<bool()> hook) { m_setRunsHere = std::move(hook); }
    /// While connected, whether the host's mix plays; true while not connected.
    void setHostHoldsSet(std::function<bool()> hook) { m_hostHoldsSet = std::move(hook); }

    QCoro::Task<> load();
    QCoro::Task<CollectionsIndex> refresh();
    QCoro::Task<> reconcile();

    /// Installs the index's current version, or updates an installed pack to it.
    QCoro::Task<> install(QString id, bool keepOnHold = false);
    void cancel(const QString &id);
    QCoro::Task<> uninstall(QString id, bool keepOnHold = false);
    /// Throws CollectionsSetRunningError while the pack is in the set playing on this device.
    void refuseWhileSetRuns(const QString &id);
    QCoro::Task<> applyWithdrawals();
    /// Throws InsufficientSpaceError, or CollectionsStateError when the probe fails.
    void preflight(std::int64_t downloadBytes);

    /// Fires every cancel signal and goes quiet.
    void dispose();

signals:
    void changed();

private:
    void notify();
    void persist();
    void quarantine(const QString &rawText);
    bool removeInsideCollections(const QString &path);
    [[nodiscard]] QString collectionsDir() const;
    [[nodiscard]] QString packDir(const QString &id) const;
    QCoro::Task<> removeOldFormatOnLoad(QString id);
    QCoro::Task<bool> withdrawOne(QString id);

    QString m_accountId;
    QString m_accountKey;
    CollectionsService &m_client;
    CollectionsInstaller &m_installer;
    QString m_root;
    Clock &m_clock;
    FreeSpaceProbe m_freeSpace;
    CollectionsKeySource m_keys;

    std::optional<CollectionsIndex> m_index;
    std::optional<std::int64_t> m_acceptedIndexVersion;
    std::map<QString, CollectionSlot> m_slots;
    std::optional<QString> m_indexFailure;
    bool m_indexUnavailable = false;
    QSet<QString> m_seen;
    QSet<QString> m_new;
    std::map<QString, QString> m_installedDigests;
    std::function<bool()> m_setRunsHere;
    std::function<bool()> m_hostHoldsSet;
    bool m_withdrawing = false;
    struct RunningInstall
    {
        CollectionsCancelSignal signal;
        std::shared_ptr<bool> cancelled;
        void fire() const
        {
            if (!*cancelled) {
                *cancelled = true;
                signal->settle(true);
            }
        }
    };
    std::map<QString, RunningInstall> m_cancels;
    bool m_disposed = false;
};
