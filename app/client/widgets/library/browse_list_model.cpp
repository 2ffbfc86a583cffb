#include "widgets/library/browse_list_model.h"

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
    disconnect(m_connection);
    beginResetModel();
    m_store = store;
    m_ids.clear();
    m_records.clear();
    if (store) {
        m_ids.reserve(qsizetype(store->rows().size()));
        for (const QueryClipRow &row : store->rows())
            m_ids.append(row.clipId);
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

void BrowseListModel::refreshRecords()
{
    std::fill(m_records.begin(), m_records.end(), std::nullopt);
    if (!m_ids.isEmpty())
        emit dataChanged(index(0), index(int(m_ids.size()) - 1));
}

void BrowseListModel::onStoreChanged()
{
    const std::vector<QueryClipRow> &rows = m_store->rows();
    const auto sameIdsUpTo = [&](qsizetype count) {
        for (qsizetype i = 0; i < count; ++i)
            if (rows[size_t(i)].clipId != m_ids.at(i))
                return false;
        return true;
    };
    const qsizetype before = m_ids.size();
    const qsizetype now = qsizetype(rows.size());
    if (now == before && sameIdsUpTo(now)) {
        // Only refresh what changed, so the view keeps its place; rebuild records lazily.
        std::fill(m_records.begin(), m_records.end(), std::nullopt);
        if (now > 0)
            emit dataChanged(index(0), index(int(now) - 1));
        return;
    }
    if (now > before && before > 0 && sameIdsUpTo(before)) {
        beginInsertRows({}, int(before), int(now) - 1);
        for (qsizetype i = before; i < now; ++i)
            m_ids.append(rows[size_t(i)].clipId);
        m_records.resize(size_t(now));
        endInsertRows();
        return;
    }
    beginResetModel();
    m_ids.clear();
    m_ids.reserve(now);
    for (const QueryClipRow &row : rows)
        m_ids.append(row.clipId);
    m_records.assign(size_t(now), std::nullopt);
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
    std::optional<BrowseRowRecord> &slot = m_records.at(size_t(row));
    if (!slot) {
        const QueryClipRow &source = rowAt(row);
        slot = browseRowRecord(source, m_readinessOf ? m_readinessOf(source.clipId) : RowReadinessInputs{});
    }
    return *slot;
}

int BrowseListModel::rowOf(const QString &clipId) const
{
    return int(m_ids.indexOf(clipId));
}

bool BrowseListModel::canFetchMore(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_store)
        return false;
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
        m_fetchQueued = false;
        if (!m_store)
            return;
        emit moreRequested();
        fireAndForget(m_store->loadMore(), QStringLiteral("library next page"));
    });
}
