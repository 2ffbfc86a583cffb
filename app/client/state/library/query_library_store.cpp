/*
 * Keeps one query and the rows fetched for it, and sends page requests to the host. The public
 * calls and both timers end in fetchPage(), which marks the fetch, waits for the reply and hands
 * it to applyReply() for rows, a warming state or a failure. A serial number lets only the newest
 * fetch write its result, and a host ticket shuts out answers from a previous host. The loading
 * flags tell whether a fetch is running; loadMore() and the catalog refresh hold back while one is
 * set.
 */
#include "state/library/query_library_store.h"

#include "kit/background_release.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"

#include <QPointer>

#include <algorithm>

namespace {

const QString kQueryLibraryStoreTag = QStringLiteral("query-library");
// Rows past this many are freed off the UI thread: a long list takes milliseconds to free.
constexpr std::size_t kRowsFreedInBackground = 1000;

// A missing or null generation gives nullopt, and the page check in applyReply() then has nothing
// to compare and lets the page through.
std::optional<QString> generationOf(const json::object &reply)
{
    const json::value *v = jsonMember(reply, "store_generation");
    if (!v || v->is_null())
        return std::nullopt;
    return jsonValueText(*v);
}

QSet<QString> lowerSet(const QStringList &ids)
{
    QSet<QString> out;
    for (const QString &id : ids)
        out.insert(id.toLower());
    return out;
}

} // namespace

QueryLibraryStore::QueryLibraryStore(HostScope &scope, Clock &clock, Send send, QObject *parent)
    : QObject(parent)
    , m_scope(scope)
    , m_clock(clock)
    , m_send(std::move(send))
    , m_warmingTimer(clock.createTimer())
    , m_catalogTimer(clock.createTimer())
{
    // Made once and only started and stopped, so a timer never dies inside its own timeout.
    m_warmingTimer->setSingleShot(true);
    m_catalogTimer->setSingleShot(true);
    connect(m_warmingTimer.get(), &Timer::timeout, this, &QueryLibraryStore::onWarmingTimeout);
    connect(m_catalogTimer.get(), &Timer::timeout, this, &QueryLibraryStore::runCatalogRefresh);
}

QueryLibraryStore::~QueryLibraryStore() = default;

// Silent once dispose() has run, though a fetch that was already waiting may still get this far.
void QueryLibraryStore::notify()
{
    if (!m_disposed)
        emit changed();
}

// The size that counts is that of the old list: with 1000 rows or more it is moved out whole and
// released elsewhere, while m_rows takes the new rows at once. The lineage moves on even when the
// new rows equal the old.
void QueryLibraryStore::replaceRows(std::vector<QueryClipRow> rows)
{
    ++m_rowsLineage;
    if (m_rows.size() >= kRowsFreedInBackground)
        releaseInBackground(std::make_shared<const std::vector<QueryClipRow>>(std::exchange(m_rows, std::move(rows))));
    else
        m_rows = std::move(rows);
}

// Covers what the list already shows, and at least one page: 250 rows give 250, 30 rows give 100.
// A smaller limit would cut the list short, because a reply at offset 0 replaces the rows.
std::int64_t QueryLibraryStore::inPlaceLimit() const
{
    return std::max<std::int64_t>(static_cast<std::int64_t>(m_rows.size()), kPageSize);
}

QCoro::Task<> QueryLibraryStore::setQuery(ClipQuery query)
{
    const std::string identity = query.identityJson();
    const bool same = m_query && m_query->identityJson() == identity;
    // Nothing to do when the same query is on its way or already shown. After a failure, or while
    // warming before a first answer, the same query is sent again, and the warming ladder starts
    // afresh.
    if (same && !m_errorCode && (inFlight() || m_shownQueryIdentity == identity))
        co_return;
    if (!same && m_query && !m_errorCode && !m_rows.empty()) {
        const QueryScope &oldScope = m_query->scope();
        const QueryScope &newScope = query.scope();
        // Puts the new exclude list into the old query. If the identities now match, the exclude
        // list is the only difference, and the rows on show can be thinned at once instead of
        // waiting for the reply.
        const ClipQuery rebuilt = m_query->copyWith(oldScope.withExcludedClipIds(newScope.excludeClipIds));
        if (rebuilt.identityJson() == identity) {
            const QSet<QString> old = lowerSet(oldScope.excludeClipIds);
            QSet<QString> delta;
            for (const QString &id : newScope.excludeClipIds)
                if (!old.contains(id.toLower()))
                    delta.insert(id.toLower());
            // Taken before rows are removed: with 250 rows and 3 newly excluded, the fetch still
            // asks for 250, so the reply can fill the gap. An id taken off the list leaves delta
            // empty, and its row can return only through that fetch.
            const std::int64_t limit = inPlaceLimit();
            m_query = std::move(query);
            if (!delta.isEmpty()) {
                const auto before = m_rows.size();
                std::erase_if(m_rows, [&](const QueryClipRow &r) { return delta.contains(r.clipId.toLower()); });
                const auto dropped = static_cast<std::int64_t>(before - m_rows.size());
                if (dropped > 0) {
                    ++m_rowsLineage;
                    m_totalMatched = std::max<std::int64_t>(0, m_totalMatched - dropped);
                }
            }
            co_await fetchPage({0, limit, true, false});
            co_return;
        }
    }
    // The old rows stay on show until the new reply replaces them.
    m_query = std::move(query);
    co_await fetchPage({0, kPageSize, false, false});
}

QCoro::Task<> QueryLibraryStore::refresh()
{
    if (!m_query)
        co_return;
    co_await fetchPage({0, kPageSize, false, false});
}

QCoro::Task<> QueryLibraryStore::refreshInPlace()
{
    if (!m_query)
        co_return;
    co_await fetchPage({0, inPlaceLimit(), true, false});
}

QCoro::Task<> QueryLibraryStore::loadMore()
{
    // Holds back while a fetch runs, since another one would raise the serial and cause the
    // running answer to be dropped. While warming, the re-ask timer does the asking.
    if (!m_query || m_warming || static_cast<std::int64_t>(m_rows.size()) >= m_totalMatched || inFlight())
        co_return;
    co_await fetchPage({static_cast<std::int64_t>(m_rows.size()), kPageSize, false, false});
}

QCoro::Task<> QueryLibraryStore::fetchPage(Fetch fetch)
{
    const std::int64_t serial = ++m_requestSerial;
    const HostTicket ticket = m_scope.ticket();
    // A re-ask from the warming timer keeps its place on the ladder; any other fetch starts the
    // ladder from the beginning.
    cancelWarming(!fetch.warmingReask);
    // An in-place fetch also clears the other two flags, because a fetch it overtakes returns
    // early and does not clear its own.
    if (fetch.inPlace) {
        m_refreshing = true;
        m_loading = false;
        m_loadingMore = false;
        m_errorCode.reset();
        m_errorMessage.reset();
    } else if (fetch.offset > 0) {
        m_loadingMore = true;
    } else {
        m_loading = true;
        m_refreshing = false;
        m_errorCode.reset();
        m_errorMessage.reset();
    }
    notify();

    // Copied because m_query may be replaced or cleared during the wait, while the reply must be
    // booked under the query that was sent.
    const ClipQuery query = *m_query;
    json::object body = query.copyWith(std::nullopt, std::nullopt, QueryPage::of(fetch.limit, fetch.offset)).toJson();
    QPointer self(this);
    // Made from the answer, not assigned to: an assignment would copy a large reply out of the
    // link's parse memory.
    std::optional<json::object> reply;
    std::exception_ptr failure;
    try {
        reply.emplace(co_await m_send(std::move(body)));
    } catch (...) {
        failure = std::current_exception();
    }
    // A fetch with an outdated serial leaves the flags alone: the newer fetch or clear() that
    // raised the serial has already set them.
    if (!self || !ticket.valid() || serial != m_requestSerial)
        co_return;
    if (failure) {
        recordFailure(QStringLiteral("transport"),
                      QStringLiteral("the library query did not complete: ") + FatalHandler::describe(failure));
        runDeferredCatalogRefresh();
        co_return;
    }
    bool refetched = false;
    applyReply(*reply, fetch.offset, query, refetched);
    // The re-ask that applyReply() started is now the running fetch, so a deferred catalog refresh
    // is left to its end.
    if (refetched)
        co_return;
    runDeferredCatalogRefresh();
}

void QueryLibraryStore::applyReply(const json::object &reply, std::int64_t offset, const ClipQuery &query,
                                   bool &refetched)
{
    const auto status = jsonQString(reply, "status");
    // Warming is no failure: rows from an earlier answer stay, the fetch flags drop so that
    // inFlight() is false, and the timer is set for the next try.
    if (status == u"warming") {
        m_loading = m_loadingMore = m_refreshing = false;
        m_warming = true;
        m_coldTiers.clear();
        const json::object *diagnostics = jsonObject(reply, "diagnostics");
        if (diagnostics)
            if (const json::array *tiers = jsonArray(*diagnostics, "cold_tiers"))
                for (const json::value &t : *tiers)
                    m_coldTiers.append(jsonValueText(t));
        if (const auto inScope = jsonInt(reply, "total_in_scope"))
            m_totalInScope = *inScope;
        if (diagnostics)
            m_diagnostics.emplace(*diagnostics, json::storage_ptr());
        m_errorCode.reset();
        m_errorMessage.reset();
        scheduleWarmingReask();
        notify();
        return;
    }
    // A reply with any other status ends the warming, so a later one begins again with the
    // shortest wait.
    cancelWarming(true);
    m_warming = false;
    if (status == u"ok") {
        const json::array *rows = jsonArray(reply, "rows");
        if (!rows) {
            recordFailure(QStringLiteral("malformed_reply"), QStringLiteral("the query reply carried no row list"));
            return;
        }
        const auto generation = generationOf(reply);
        // A new generation between pages may have shifted the order, so appending could repeat or
        // skip rows. The whole range is asked for again: a page at offset 200 turns into one fetch
        // from 0 with limit 300.
        if (offset > 0 && m_storeGeneration && generation && *m_storeGeneration != *generation) {
            AppLog::i(kQueryLibraryStoreTag, QStringLiteral(
                                "store_generation changed mid-page (%1 \u2192 %2) \u2014 re-asking the covered range")
                                .arg(*m_storeGeneration, *generation));
            m_loadingMore = false;
            refetched = true;
            startFetch({0, offset + kPageSize, true, false});
            return;
        }
        std::vector<QueryClipRow> parsed;
        parsed.reserve(rows->size());
        int dropped = 0;
        for (const json::value &entry : *rows) {
            std::optional<QueryClipRow> row;
            // An unusable entry is skipped and counted; the rest of the page is still taken.
            if (entry.is_object())
                row = QueryClipRow::fromWire(entry.get_object());
            if (row)
                parsed.push_back(std::move(*row));
            else
                ++dropped;
        }
        if (dropped > 0)
            AppLog::w(kQueryLibraryStoreTag,
                      QStringLiteral("%1 row(s) in the reply carried no usable clip_id and were dropped").arg(dropped));
        // Offset 0 replaces the list and moves the lineage on; a later page is appended and leaves
        // the lineage as it is.
        if (offset == 0)
            replaceRows(std::move(parsed));
        else
            m_rows.insert(m_rows.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
        if (const auto matched = jsonInt(reply, "total_matched"))
            m_totalMatched = *matched;
        if (const auto inScope = jsonInt(reply, "total_in_scope"))
            m_totalInScope = *inScope;
        if (generation)
            m_storeGeneration = generation;
        // Kept past the reply: copied out of the reply's memory.
        if (const json::object *facets = jsonObject(reply, "facets"))
            m_facets.emplace(*facets, json::storage_ptr());
        else if (offset == 0)
            m_facets.reset();
        if (const json::object *diagnostics = jsonObject(reply, "diagnostics"))
            m_diagnostics.emplace(*diagnostics, json::storage_ptr());
        m_loading = m_loadingMore = m_refreshing = false;
        m_coldTiers.clear();
        m_errorCode.reset();
        m_errorMessage.reset();
        // From now on setQuery() treats this query as answered and skips a repeat.
        m_shownQueryIdentity = query.identityJson();
        notify();
        return;
    }
    if (status == u"ignored") {
        QString message = jsonTrimmedText(reply, "message").value_or(QString());
        if (message.isEmpty())
            message = QStringLiteral("the host ignored the library query for this role (%1)")
                          .arg(jsonQString(reply, "role").value_or(QStringLiteral("unknown")));
        recordFailure(QStringLiteral("ignored"), message);
        return;
    }
    // Any status left over, or none, is a failure. A status of "busy" without a message reads: the
    // host replied "busy". A missing or null code becomes "unexpected_status".
    const json::value *code = jsonMember(reply, "code");
    QString message = jsonTrimmedText(reply, "message").value_or(QString());
    if (message.isEmpty())
        message = QStringLiteral("the host replied ")
                  + (status ? QStringLiteral("\"%1\"").arg(*status) : QStringLiteral("nothing"));
    recordFailure(code && !code->is_null() ? jsonValueText(*code) : QStringLiteral("unexpected_status"), message);
}

void QueryLibraryStore::recordFailure(QString code, QString message)
{
    m_loading = m_loadingMore = m_refreshing = m_warming = false;
    m_errorCode = std::move(code);
    m_errorMessage = std::move(message);
    // The rows stay, but they no longer count as the answer to the query, so setting the same
    // query again sends it.
    m_shownQueryIdentity.reset();
    notify();
}

// Stops the timer in any case; the attempt count and the exhausted state go only when resetLadder
// is set.
void QueryLibraryStore::cancelWarming(bool resetLadder)
{
    m_warmingTimer->stop();
    if (resetLadder) {
        m_warmingAttempts = 0;
        m_warmingExhausted = false;
        m_exhaustionWarned = false;
    }
}

void QueryLibraryStore::scheduleWarmingReask()
{
    if (m_disposed)
        return;
    m_warmingTimer->stop();
    // m_warmingAttempts is the index of the next wait: after 3 attempts it is 4000 ms. The ten
    // waits add up to 55.5 seconds, not counting the fetches; after the tenth re-ask no timer is
    // started, and the warning is logged once per ladder.
    if (m_warmingAttempts >= static_cast<int>(std::size(kWarmingLadder))) {
        m_warmingExhausted = true;
        if (!m_exhaustionWarned) {
            m_exhaustionWarned = true;
            AppLog::w(kQueryLibraryStoreTag, QStringLiteral("still warming after %1 re-ask(s) (tiers: %2) \u2014 stopping; the surface "
                                           "offers Check again")
                                .arg(m_warmingAttempts)
                                .arg(m_coldTiers.join(QStringLiteral(","))));
        }
        return;
    }
    // Ties the timer to this query, so that onWarmingTimeout() does nothing if another query has
    // taken its place.
    m_warmedIdentity = m_query ? m_query->identityJson() : std::string();
    m_warmingTimer->start(kWarmingLadder[m_warmingAttempts]);
}

void QueryLibraryStore::onWarmingTimeout()
{
    if (m_disposed || !m_warming || !m_query || m_query->identityJson() != m_warmedIdentity)
        return;
    // Counted before the fetch, so that another warming reply picks the next, longer wait.
    ++m_warmingAttempts;
    startFetch({0, inPlaceLimit(), true, true});
}

// The lambda gets its data as parameters because a coroutine copies those into its frame; captures
// would be gone with the lambda object once the statement ends.
void QueryLibraryStore::startFetch(Fetch fetch)
{
    // Not awaited: each fetch carries its own serial and host ticket.
    [](QPointer<QueryLibraryStore> self, Fetch f) -> QCoro::Task<> {
        if (self)
            co_await self->fetchPage(f);
    }(this, fetch);
}

void QueryLibraryStore::markCatalogChanged()
{
    // A running timer is not restarted, so a burst of changes leads to one refresh 4 seconds after
    // the first, and steady changes can't put it off.
    if (!m_query || m_catalogTimer->isActive())
        return;
    m_catalogTimer->start(kCatalogDelay);
}

void QueryLibraryStore::runCatalogRefresh()
{
    if (!m_query || m_disposed)
        return;
    // A refresh now would overtake the running fetch, perhaps a page being loaded. The flag has
    // fetchPage() call back here when it is done.
    if (inFlight()) {
        m_catalogRefreshDeferred = true;
        return;
    }
    m_catalogRefreshDeferred = false;
    startFetch({0, inPlaceLimit(), true, false});
}

void QueryLibraryStore::runDeferredCatalogRefresh()
{
    if (m_catalogRefreshDeferred && !inFlight())
        runCatalogRefresh();
}

void QueryLibraryStore::moveRow(qsizetype from, qsizetype to)
{
    const auto count = static_cast<qsizetype>(m_rows.size());
    if (from < 0 || from >= count)
        return;
    // A target outside the list goes to the nearest end, whereas a bad source index was refused
    // above. The target is the row's final index: moving 1 to 3 in A B C D erases B and gives A C
    // D B.
    to = std::clamp<qsizetype>(to, 0, count - 1);
    if (from == to)
        return;
    QueryClipRow row = std::move(m_rows[static_cast<std::size_t>(from)]);
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, std::move(row));
    ++m_rowsLineage;
    notify();
}

void QueryLibraryStore::removeRow(const QString &clipId)
{
    const QString lower = clipId.toLower();
    // Ids are compared without regard to case, as in setQuery().
    const auto removed = std::erase_if(m_rows, [&](const QueryClipRow &r) { return r.clipId.toLower() == lower; });
    if (removed > 0) {
        ++m_rowsLineage;
        m_totalMatched = std::max<std::int64_t>(0, m_totalMatched - 1);
    }
    notify();
}

std::optional<std::int64_t> QueryLibraryStore::excludedByExcludeList() const
{
    // Read from the last diagnostics received; nullopt means that the host gave no such count,
    // which is not the same as zero.
    if (!m_diagnostics)
        return std::nullopt;
    const json::object *scope = jsonObject(*m_diagnostics, "scope");
    return scope ? jsonInt(*scope, "excluded_by_exclude_list") : std::nullopt;
}

void QueryLibraryStore::clear()
{
    m_warmingTimer->stop();
    m_catalogTimer->stop();
    m_warmingAttempts = 0;
    m_warmingExhausted = false;
    m_exhaustionWarned = false;
    m_catalogRefreshDeferred = false;
    // Outdates a fetch still waiting, so its answer can't refill the emptied store.
    ++m_requestSerial;
    replaceRows({});
    m_query.reset();
    m_shownQueryIdentity.reset();
    m_totalMatched = m_totalInScope = 0;
    m_storeGeneration.reset();
    m_facets.reset();
    m_diagnostics.reset();
    m_coldTiers.clear();
    m_errorCode.reset();
    m_errorMessage.reset();
    m_loading = m_loadingMore = m_refreshing = m_warming = false;
    notify();
}

void QueryLibraryStore::dispose()
{
    // Set for good: it also keeps a late warming reply from starting the timer again.
    m_disposed = true;
    m_warmingTimer->stop();
    m_catalogTimer->stop();
    disconnect(this, &QueryLibraryStore::changed, nullptr, nullptr);
}
