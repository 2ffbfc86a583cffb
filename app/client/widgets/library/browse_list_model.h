#pragma once

#include "models/library/browse_texts.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "state/library/query_library_store.h"

/// The rows of a `QueryLibraryStore` as a list model. A page appended after the rows shown becomes
/// `rowsInserted`, the same rows refreshed in place `dataChanged`, anything else a reset; a change
/// of the store's state alone (loading, totals) leaves the rows be. Display records are made when a
/// row is first painted and kept until the row changes.
class BrowseListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { ClipIdRole = Qt::UserRole + 1 };
    using ReadinessOf = std::function<RowReadinessInputs(const QString &clipId)>;

    explicit BrowseListModel(QueryLibraryStore *store, QObject *parent = nullptr);

    void setStore(QueryLibraryStore *store);
    [[nodiscard]] QueryLibraryStore *store() const { return m_store; }
    /// What the readiness dots follow (posture, missing files); empty: nothing missing, no posture.
    void setReadinessOf(ReadinessOf readinessOf);
    /// Makes every record again and repaints (a posture or missing-file change).
    void refreshRecords();

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    [[nodiscard]] const BrowseRowRecord &recordAt(int row) const;
    [[nodiscard]] const QueryClipRow &rowAt(int row) const;
    [[nodiscard]] int rowOf(const QString &clipId) const;

signals:
    /// The next page was asked for (the footer came into view).
    void moreRequested();

private:
    void onStoreChanged();
    void dropRecords();
    /// Empties the ids; a long list goes away off this thread.
    void releaseIds();

    QPointer<QueryLibraryStore> m_store;
    QMetaObject::Connection m_connection;
    ReadinessOf m_readinessOf;
    QStringList m_ids;
    /// The store's rows lineage the ids were read at.
    std::uint64_t m_lineage = 0;
    /// Made only for rows painted: a slot per row stays one pointer wide on a long list.
    mutable std::vector<std::unique_ptr<const BrowseRowRecord>> m_records;
    bool m_fetchQueued = false;
};
