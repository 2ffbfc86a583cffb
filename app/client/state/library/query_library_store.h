#pragma once

#include "kit/json.h"
#include "models/library/clip_query.h"
#include "models/library/query_clip_row.h"
#include "state/host_scope.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class Timer;

/// Runs one library query at a time and holds what the list shows: rows fetched so far, totals,
/// facets, diagnostics and the state of the fetch. Pages by 100, re-asks on its own while the
/// engine's store warms, refreshes in place after catalog changes and drops answers that a newer
/// fetch or another host made stale.
class QueryLibraryStore : public QObject, public HostScopedStore, public link_neighbours::QueryLibraryStore
{
    Q_OBJECT
public:
    /// Sends a "query_clips" body; bounded by the link's time-out.
    using Send = std::function<QCoro::Task<json::object>(json::object query)>;

    static constexpr std::int64_t kPageSize = 100;
    static constexpr std::chrono::milliseconds kCatalogDelay{4000};
    static constexpr std::chrono::milliseconds kWarmingLadder[] = {
        std::chrono::milliseconds(500),  std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
        std::chrono::milliseconds(4000), std::chrono::milliseconds(8000), std::chrono::milliseconds(8000),
        std::chrono::milliseconds(8000), std::chrono::milliseconds(8000), std::chrono::milliseconds(8000),
        std::chrono::milliseconds(8000)};

    QueryLibraryStore(HostScope &scope, Clock &clock, Send send, QObject *parent = nullptr);
    ~QueryLibraryStore() override;

    QCoro::Task<> setQuery(ClipQuery query);
    QCoro::Task<> refresh();
    QCoro::Task<> refreshInPlace();
    QCoro::Task<> loadMore();
    void markCatalogChanged() override;
    void moveRow(qsizetype from, qsizetype to);
    void removeRow(const QString &clipId);
    [[nodiscard]] std::optional<std::int64_t> excludedByExcludeList() const;
    void clear();
    void resetForNewHost() override { clear(); }
    void dispose();

    [[nodiscard]] const std::vector<QueryClipRow> &rows() const { return m_rows; }
    /// Moves on whenever the rows are replaced, reordered or thinned; a page appended keeps it, so
    /// a reader that saw the rows before can take the new tail alone.
    [[nodiscard]] std::uint64_t rowsLineage() const { return m_rowsLineage; }
    [[nodiscard]] const std::optional<ClipQuery> &query() const { return m_query; }
    [[nodiscard]] std::int64_t totalMatched() const { return m_totalMatched; }
    [[nodiscard]] std::int64_t totalInScope() const { return m_totalInScope; }
    [[nodiscard]] const std::optional<QString> &storeGeneration() const { return m_storeGeneration; }
    [[nodiscard]] const std::optional<json::object> &facets() const { return m_facets; }
    [[nodiscard]] const std::optional<json::object> &diagnostics() const { return m_diagnostics; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }
    [[nodiscard]] bool warming() const { return m_warming; }
    [[nodiscard]] const QStringList &coldTiers() const { return m_coldTiers; }
    [[nodiscard]] int warmingAttempts() const { return m_warmingAttempts; }
    [[nodiscard]] bool warmingExhausted() const { return m_warmingExhausted; }
    [[nodiscard]] const std::optional<QString> &errorCode() const { return m_errorCode; }
    [[nodiscard]] const std::optional<QString> &errorMessage() const { return m_errorMessage; }

signals:
    void changed();

private:
    struct Fetch
    {
        std::int64_t offset = 0;
        std::int64_t limit = kPageSize;
        bool inPlace = false;
        bool warmingReask = false;
    };

    QCoro::Task<> fetchPage(Fetch fetch);
    void applyReply(const json::object &reply, std::int64_t offset, const ClipQuery &query, bool &refetched);
    void recordFailure(QString code, QString message);
    void scheduleWarmingReask();
    void onWarmingTimeout();
    void startFetch(Fetch fetch);
    void cancelWarming(bool resetLadder);
    void runCatalogRefresh();
    void runDeferredCatalogRefresh();
    [[nodiscard]] bool inFlight() const { return m_loading || m_loadingMore || m_refreshing; }
    [[nodiscard]] std::int64_t inPlaceLimit() const;
    void notify();
    /// Replaces the rows; a long list goes away off this thread.
    void replaceRows(std::vector<QueryClipRow> rows);

    HostScope &m_scope;
    Clock &m_clock;
    Send m_send;

    std::vector<QueryClipRow> m_rows;
    std::uint64_t m_rowsLineage = 0;
    std::optional<ClipQuery> m_query;
    std::int64_t m_totalMatched = 0;
    std::int64_t m_totalInScope = 0;
    std::optional<QString> m_storeGeneration;
    std::optional<json::object> m_facets;
    std::optional<json::object> m_diagnostics;
    bool m_loading = false;
    bool m_loadingMore = false;
    bool m_refreshing = false;
    bool m_warming = false;
    QStringList m_coldTiers;
    int m_warmingAttempts = 0;
    bool m_warmingExhausted = false;
    bool m_exhaustionWarned = false;
    std::optional<QString> m_errorCode;
    std::optional<QString> m_errorMessage;
    std::optional<std::string> m_shownQueryIdentity;
    std::int64_t m_requestSerial = 0;
    bool m_catalogRefreshDeferred = false;
    std::string m_warmedIdentity;
    std::unique_ptr<Timer> m_warmingTimer;
    std::unique_ptr<Timer> m_catalogTimer;
    bool m_disposed = false;
};
