/*
 * Joins two sources about packs: the host's own rows, fetched through HostPackVerbs, and the
 * signed-in account's CollectionsStore with its index and slots. A user of the class calls refresh
 * or a verb, waits for changed() and then reads the state through the getters. Failures of the
 * list and of single packs are kept as texts to read, apart from each other.
 */
#pragma once

#include "models/packs/host_collection_row.h"
#include "state/host_scope.h"
#include "state/packs/collections_store.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <map>
#include <memory>

class Timer;

/// The packs on the host computer with the user's verbs, wrapping the signed-in account's
/// CollectionsStore (owned, disposed with this store). Retries the index after failures and keeps
/// applying withdrawals while any are pending.
class HostCollectionsStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWithdrawalRetry{120'000};
    // m_indexRetryAttempt picks the entry, so the length of the array is also the limit on
    // retries.
    static constexpr std::array<std::chrono::milliseconds, 4> kIndexRetries{
        std::chrono::milliseconds(5'000), std::chrono::milliseconds(30'000), std::chrono::milliseconds(120'000),
        std::chrono::milliseconds(600'000)};

    /// `connectionChanges` is the MixStore (its `changed` tells of connection changes); `connected`
    /// tests the link.
    HostCollectionsStore(QObject *connectionChanges, std::function<bool()> connected, HostScope &scope,
                         HostPackVerbs &verbs, std::unique_ptr<CollectionsStore> collections, Clock &clock,
                         QObject *parent = nullptr);
    // Defined in the .cpp, where Timer is complete, as the unique_ptr members need that to delete
    // it.
    ~HostCollectionsStore() override;

    // Still valid after dispose(), which keeps the object; it is freed with this store.
    [[nodiscard]] CollectionsStore &collections() const { return *m_collections; }
    [[nodiscard]] const std::vector<HostCollectionRow> &rows() const { return m_rows; }
    [[nodiscard]] const std::optional<QString> &listFailure() const { return m_listFailure; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    [[nodiscard]] int indexRetryAttempt() const { return m_indexRetryAttempt; }

    QCoro::Task<> refresh(bool index = true);
    QCoro::Task<> install(QString id);
    QCoro::Task<> setEnabled(QString id, bool enabled);
    QCoro::Task<> uninstall(QString id);
    void cancelInstall(const QString &id);
    [[nodiscard]] bool isBusy(const QString &id) const;
    [[nodiscard]] std::optional<QString> failure(const QString &id) const;
    // Points into m_rows, so the next list answer or resetForNewHost() leaves it dangling; null
    // for an id the host does not list.
    [[nodiscard]] const HostCollectionRow *row(const QString &id) const;
    [[nodiscard]] QStringList collectionIds() const;
    /// "<id>@<version>" of the enabled, installed rows; none until a list answer without failure.
    [[nodiscard]] std::optional<QSet<QString>> playingPacks() const;

    void resetForNewHost() override;
    void dispose();

signals:
    void changed();

private:
    void notify();
    QCoro::Task<> listHost();
    QCoro::Task<> readIndex();
    void scheduleWithdrawalRetry();
    QCoro::Task<> userAction(QString id, std::function<QCoro::Task<>()> action);

private slots:
    void onConnectionChange();

private:
    QPointer<QObject> m_connectionChanges;
    std::function<bool()> m_connected;
    bool m_wasConnected = false;
    // The scope, the verbs and the clock are held by reference and must outlive this store.
    HostScope &m_scope;
    HostPackVerbs &m_verbs;
    std::unique_ptr<CollectionsStore> m_collections;
    Clock &m_clock;
    // Non-null while a retry is armed; readIndex() clears it as it starts.
    std::unique_ptr<Timer> m_indexRetryTimer;
    int m_indexRetryAttempt = 0;
    std::unique_ptr<Timer> m_withdrawalRetryTimer;
    // Sorted by collectionId after a successful list, empty after a failed one.
    std::vector<HostCollectionRow> m_rows;
    std::optional<QString> m_listFailure;
    // Text by pack id, kept until the next action on that id or a new host.
    std::map<QString, QString> m_failures;
    QSet<QString> m_inFlight;
    bool m_loaded = false;
    bool m_disposed = false;
    QMetaObject::Connection m_connectionWatch;
};
