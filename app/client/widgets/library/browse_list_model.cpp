/*
 * Presents the query store's rows as a Qt list model, holding its own clip ids and a display
 * record per row that is built on first use. On each store change it compares ids and lineage to
 * pick the mildest signal that fits: nothing, rows inserted, data changed or a full reset. m_ids
 * and m_records must keep the same length, as a row number indexes both. Paging runs in a circle:
 * fetchMore queues a load, and the store's next change appends the new page.
 */
#include "widgets/library/browse_list_model.h"

#include "kit/background_release.h"
#include "kit/fatal_handler.h"
#include "state/library/query_library_store.h"
#include "widgets/kit/after_frame.h"

BrowseListModel::BrowseListModel(QueryLibraryStore *store, QObject *parent)
    : QAbstractListModel(parent)
{
    setStore(store);
}

void BrowseListModel::setStore(QueryLibraryStore *store)
{
    if (m_store == store)
        return;
    // Done first, so the old store can't call onStoreChanged() on a model that already holds
    // another store's rows.
    disconnect(m_connection);
    beginResetModel();
    m_store = store;
    releaseIds();
    m_records.clear();
    if (store) {
        m_lineage = store->rowsLineage();
        m_ids.reserve(qsizetype(store->rows().size()));
        for (const QueryClipRow &row : store->rows())
            m_ids.append(row.clipId);
        // One empty slot per row; recordAt() fills them when asked.
        m_records.resize(store->rows().size());
        m_connection = connect(store, &QueryLibraryStore::changed, this, &BrowseListModel::onStoreChanged);
    }
    endResetModel();
}

void BrowseListModel::setReadinessOf(ReadinessOf readinessOf)
{
    m_readinessOf = std::move(readinessOf);
    refreshRecords();
}

void BrowseListModel::dropRecords()
{
    // Keeps the slots and frees their contents, so references obtained from recordAt() end here.
    for (auto &record : m_records)
        record.reset();
}

void BrowseListModel::releaseIds()
{
    constexpr qsizetype kFreedInBackground = 1000;
    // A long list is moved out and freed elsewhere, so a reset doesn't wait for thousands of
    // strings. m_ids is empty after either branch.
    if (m_ids.size() >= kFreedInBackground)
        releaseInBackground(std::make_shared<const QStringList>(std::exchange(m_ids, {})));
    else
        m_ids.clear();
}

void BrowseListModel::refreshRecords()
{
    dropRecords();
    // An empty list has no last row to name in the signal.
    if (!m_ids.isEmpty())
        emit dataChanged(index(0), index(int(m_ids.size()) - 1));
}

void BrowseListModel::onStoreChanged()
{
    const std::vector<QueryClipRow> &rows = m_store->rows();
    // Taken from the model's ids, as the store already holds the new rows.
    const qsizetype before = m_ids.size();
    const qsizetype now = qsizetype(rows.size());
    const bool sameLineage = m_store->rowsLineage() == m_lineage;
    m_lineage = m_store->rowsLineage();
    const auto append = [&] {
        // Going from 50 to 80 rows announces 50 to 79; the range is inclusive.
        beginInsertRows({}, int(before), int(now) - 1);
        for (qsizetype i = before; i < now; ++i)
            m_ids.append(rows[size_t(i)].clipId);
        m_records.resize(size_t(now));
        endInsertRows();
    };
    // The rows the model holds are still the store's: at most a page came after them.
    if (sameLineage && now >= before) {
        if (now > before)
            append();
        return;
    }
    // The count must not exceed either list; both callers compare the sizes first.
    const auto sameIdsUpTo = [&](qsizetype count) {
        for (qsizetype i = 0; i < count; ++i)
            if (rows[size_t(i)].clipId != m_ids.at(i))
                return false;
        return true;
    };
    if (now == before && sameIdsUpTo(now)) {
        // Only refresh what changed, so the view keeps its place; rebuild records lazily.
        dropRecords();
        if (now > 0)
            emit dataChanged(index(0), index(int(now) - 1));
        return;
    }
    // An empty model skips this and is reset instead.
    if (now > before && before > 0 && sameIdsUpTo(before)) {
        append();
        return;
    }
    // Reached when rows were removed, reordered or replaced, so nothing can be kept.
    beginResetModel();
    releaseIds();
    m_ids.reserve(now);
    for (const QueryClipRow &row : rows)
        m_ids.append(row.clipId);
    m_records.clear();
    m_records.resize(size_t(now));
    endResetModel();
}

int BrowseListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

QVariant BrowseListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return recordAt(index.row()).title;
    case ClipIdRole:
        return m_ids.at(index.row());
    default:
        return {};
    }
}

const QueryClipRow &BrowseListModel::rowAt(int row) const
{
    return m_store->rows().at(size_t(row));
}

const BrowseRowRecord &BrowseListModel::recordAt(int row) const
{
    // Filled from a const method on first request, so only rows that are asked for cost anything.
    // The reference holds until the records are dropped or the rows are reset.
    std::unique_ptr<const BrowseRowRecord> &slot = m_records.at(size_t(row));
    if (!slot) {
        const QueryClipRow &source = rowAt(row);
        slot = std::make_unique<const BrowseRowRecord>(
            browseRowRecord(source, m_readinessOf ? m_readinessOf(source.clipId) : RowReadinessInputs{}));
    }
    return *slot;
}

int BrowseListModel::rowOf(const QString &clipId) const
{
    // Gives -1 for an unknown id, after a scan of the whole list.
    return int(m_ids.indexOf(clipId));
}

bool BrowseListModel::canFetchMore(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_store)
        return false;
    // An empty store never asks for more, so the first page has to be loaded by other means. With
    // 50 of 120 matches loaded this is true.
    return !m_store->warming() && std::int64_t(m_store->rows().size()) < m_store->totalMatched() &&
           !m_store->rows().empty();
}

void BrowseListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent) || m_fetchQueued)
        return;
    // The view asks while it lays out; the page request goes after that frame.
    m_fetchQueued = true;
    afterFrame(this, [this] {
        // Cleared before the request so a later layout can queue the next one; until then repeated
        // calls collapse into one.
        m_fetchQueued = false;
        if (!m_store)
            return;
        emit moreRequested();
        fireAndForget(m_store->loadMore(), QStringLiteral("library next page"));
    });
}
