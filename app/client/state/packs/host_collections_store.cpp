/*
 * Keeps the list of packs on the host computer current and runs the user's install, enable and
 * uninstall calls. These go through userAction, which marks the id busy, awaits the work, records
 * a failure text and lists the host again before it clears the mark. refresh lists the host and
 * then reads the account's index; the index and pending withdrawals each have a one-shot retry
 * timer. Coroutines here may resume after the store is gone or the host has changed, so after a
 * co_await they check a QPointer to the store and, where it matters, m_disposed or a HostTicket.
 */
#include "state/packs/host_collections_store.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/packs/collections_errors.h"

#include <QTimer>

#include <algorithm>

namespace {

const QString kHostCollectionsStoreTag = QStringLiteral("collections");

} // namespace

HostCollectionsStore::HostCollectionsStore(QObject *connectionChanges, std::function<bool()> connected,
                                           HostScope &scope, HostPackVerbs &verbs,
                                           std::unique_ptr<CollectionsStore> collections, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_connectionChanges(connectionChanges)
    , m_connected(std::move(connected))
    , m_scope(scope)
    , m_verbs(verbs)
    , m_collections(std::move(collections))
    , m_clock(clock)
{
    // The link state is read before the watch is connected, so the first change is compared with
    // the state at construction. Nothing is listed here: with a link that is already up, the rows
    // stay empty until refresh is called.
    m_wasConnected = m_connected && m_connected();
    if (m_connectionChanges) {
        // Any object with a changed() signal: the MixStore in the product.
        m_connectionWatch = connect(m_connectionChanges, SIGNAL(changed()), this, SLOT(onConnectionChange()));
    }
    connect(m_collections.get(), &CollectionsStore::changed, this, &HostCollectionsStore::notify);
}

// Disposes while the members still exist, for an owner that did not do so itself; a second call
// returns at once.
HostCollectionsStore::~HostCollectionsStore()
{
    dispose();
}

void HostCollectionsStore::notify()
{
    if (!m_disposed)
        emit changed();
}

std::optional<QString> HostCollectionsStore::failure(const QString &id) const
{
    auto it = m_failures.find(id);
    return it == m_failures.end() ? std::nullopt : std::optional(it->second);
}

const HostCollectionRow *HostCollectionsStore::row(const QString &id) const
{
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto &r) { return r.collectionId == id; });
    return it == m_rows.end() ? nullptr : &*it;
}

// Unites the host's rows with the index entries, so a pack known to only one side still appears.
// The set drops duplicates and the sort gives a stable order; without an index only the host's ids
// are returned.
QStringList HostCollectionsStore::collectionIds() const
{
    QSet<QString> ids;
    for (const auto &r : m_rows)
        ids.insert(r.collectionId);
    if (const auto &index = m_collections->index()) {
        for (const auto &e : index->collections)
            ids.insert(e.id);
    }
    QStringList out(ids.begin(), ids.end());
    out.sort();
    return out;
}

// Keeps unknown apart from empty: none means there is no usable list, an empty set that the host
// answered and nothing plays. Version 3 of a pack "jazz" gives "jazz@3" and a row without a
// version "jazz@null", so an update changes the set although the id stays.
std::optional<QSet<QString>> HostCollectionsStore::playingPacks() const
{
    if (!m_loaded || m_listFailure)
        return std::nullopt;
    QSet<QString> playing;
    for (const auto &r : m_rows) {
        if (r.state == u"installed" && r.enabled)
            playing.insert(r.collectionId + u'@' + (r.version ? QString::number(*r.version) : QStringLiteral("null")));
    }
    return playing;
}

// Covers both a user action still running here, including its closing list call, and work the
// account's store has under way in the pack's slot.
bool HostCollectionsStore::isBusy(const QString &id) const
{
    if (m_inFlight.contains(id))
        return true;
    const auto *s = m_collections->findSlot(id);
    return s && s->isBusy();
}

// Replaces the rows with the host's answer, or clears them and keeps a text for the user when the
// call fails. It emits nothing, so the caller must notify afterwards.
QCoro::Task<> HostCollectionsStore::listHost()
{
    QPointer self(this);
    // Ties the answer to the host as it was at the call; one that arrives after the ticket lapsed
    // is dropped without touching the rows.
    const HostTicket ticket = m_scope.ticket();
    std::vector<HostCollectionRow> rows;
    std::exception_ptr failure;
    try {
        rows = co_await m_verbs.list();
    } catch (...) {
        failure = std::current_exception();
    }
    // self must be tested first, since m_disposed is read through an object that may no longer
    // exist.
    if (!self || !ticket.valid() || m_disposed)
        co_return;
    if (!failure) {
        std::sort(rows.begin(), rows.end(),
                  [](const auto &a, const auto &b) { return a.collectionId < b.collectionId; });
        QStringList clipIds;
        for (const auto &r : rows) {
            for (const auto &t : r.tracks)
                clipIds.append(t.clipId);
        }
        if (!clipIds.isEmpty())
            AppLog::addCollectionClipIds(clipIds);
        m_rows = std::move(rows);
        m_listFailure.reset();
    } else {
        m_rows.clear();
        try {
            std::rethrow_exception(failure);
        } catch (const HostCollectionsRefusal &e) {
            m_listFailure = hostRefusalText(e.code());
            AppLog::w(kHostCollectionsStoreTag, QStringLiteral("the host refused to list its collections"), e.code());
        } catch (...) {
            m_listFailure = QStringLiteral("Couldn't reach Tavolune on this computer. Try again in a moment.");
            AppLog::w(kHostCollectionsStoreTag, QStringLiteral("the host did not answer the list"), failureTypeName(failure));
        }
    }
    // Set after a failed call too: m_loaded tells that an answer or error came in, m_listFailure
    // which of them it was.
    m_loaded = true;
}

// Failed reads wait 5 s, 30 s, 2 min and 10 min before the next try; a fifth failure in a row arms
// nothing more. Errors from the read are logged and do not reach the caller.
QCoro::Task<> HostCollectionsStore::readIndex()
{
    QPointer self(this);
    m_indexRetryTimer.reset();
    try {
        co_await m_collections->refresh();
        if (self)
            m_indexRetryAttempt = 0;
        co_return;
    } catch (...) {
        if (!self)
            co_return;
        AppLog::w(kHostCollectionsStoreTag, QStringLiteral("the index could not be read"), failureTypeName(std::current_exception()));
    }
    // An overlapping read may have armed the timer already; arming again would replace it and skip
    // a step of the waits.
    if (m_disposed || m_indexRetryTimer || m_indexRetryAttempt >= static_cast<int>(kIndexRetries.size()))
        co_return;
    m_indexRetryTimer = m_clock.singleShot(kIndexRetries[static_cast<std::size_t>(m_indexRetryAttempt)]);
    ++m_indexRetryAttempt;
    connect(m_indexRetryTimer.get(), &Timer::timeout, this, [this] {
        // The timer is dropped on a later turn; this runs inside its signal.
        QTimer::singleShot(0, this, [this] {
            if (m_disposed)
                return;
            // The lambda captures nothing and takes the pointer as a parameter: parameters live on
            // in the coroutine frame, while captures would die with the temporary closure once
            // this statement ends.
            fireAndForget(
                [](QPointer<HostCollectionsStore> store) -> QCoro::Task<> {
                    co_await store->readIndex();
                    if (!store || store->m_disposed)
                        co_return;
                    store->notify();
                    store->scheduleWithdrawalRetry();
                }(this),
                QStringLiteral("pack index retry"));
        });
    });
}

// Arms one timer of 2 min, and only while the account's store reports pending withdrawals. A round
// that succeeds calls this again, so the retries end by themselves once none is pending.
void HostCollectionsStore::scheduleWithdrawalRetry()
{
    if (m_disposed || m_withdrawalRetryTimer || !m_collections->withdrawalPending())
        return;
    m_withdrawalRetryTimer = m_clock.singleShot(kWithdrawalRetry);
    connect(m_withdrawalRetryTimer.get(), &Timer::timeout, this, [this] {
        QTimer::singleShot(0, this, [this] {
            // A non-null timer blocks scheduleWithdrawalRetry, so it is dropped before the round
            // that may need to arm the next one.
            m_withdrawalRetryTimer.reset();
            if (m_disposed)
                return;
            fireAndForget(
                [](QPointer<HostCollectionsStore> store) -> QCoro::Task<> {
                    try {
                        co_await store->m_collections->applyWithdrawals();
                    } catch (...) {
                        co_return; // nothing further until the next refresh
                    }
                    if (!store || store->m_disposed)
                        co_return;
                    co_await store->listHost();
                    if (!store || store->m_disposed)
                        co_return;
                    store->notify();
                    store->scheduleWithdrawalRetry();
                }(this),
                QStringLiteral("pack withdrawal retry"));
        });
    });
}

// listHost keeps its own errors, so a host that fails to answer does not stop the index read.
// Resetting the attempt count makes the retry waits start again at 5 s.
QCoro::Task<> HostCollectionsStore::refresh(bool index)
{
    QPointer self(this);
    co_await listHost();
    if (!self || m_disposed)
        co_return;
    if (index) {
        m_indexRetryAttempt = 0;
        co_await readIndex();
        if (!self || m_disposed)
            co_return;
    }
    notify();
    scheduleWithdrawalRetry();
}

// Takes id and action by value so that both live in the coroutine frame; the captures of action
// are used after its suspensions and must last until it ends.
QCoro::Task<> HostCollectionsStore::userAction(QString id, std::function<QCoro::Task<>()> action)
{
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    m_inFlight.insert(id);
    m_failures.erase(id);
    notify();
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The text is kept only while the ticket holds, so an error from the former host is not shown
    // against the new one. A cancelled action leaves no text.
    if (failure && ticket.valid()) {
        try {
            std::rethrow_exception(failure);
        } catch (const CollectionsCancelledError &) {
        } catch (const HostCollectionsRefusal &e) {
            m_failures[id] = hostRefusalText(e.code());
            AppLog::w(kHostCollectionsStoreTag, QStringLiteral("the host refused a collection change"), e.code());
        } catch (...) {
            m_failures[id] = CollectionsStore::describeFailure(failure);
            AppLog::w(kHostCollectionsStoreTag, QStringLiteral("a collection change failed"), failureTypeName(failure));
        }
    }
    // Listing before the mark is removed keeps the pack busy until the rows reflect the outcome,
    // after a failure as well.
    if (ticket.valid()) {
        co_await listHost();
        if (!self)
            co_return;
    }
    m_inFlight.remove(id);
    notify();
}

QCoro::Task<> HostCollectionsStore::install(QString id)
{
    QPointer<CollectionsStore> collections(m_collections.get());
    std::function<QCoro::Task<>()> action = [collections, id]() -> QCoro::Task<> {
        if (!collections)
            co_return;
        co_await collections->install(id);
    };
    co_await userAction(id, std::move(action));
}

QCoro::Task<> HostCollectionsStore::setEnabled(QString id, bool enabled)
{
    HostPackVerbs *verbs = &m_verbs;
    std::function<QCoro::Task<>()> action = [verbs, id, enabled]() -> QCoro::Task<> {
        co_await verbs->setEnabled(id, enabled);
    };
    co_await userAction(id, std::move(action));
}

QCoro::Task<> HostCollectionsStore::uninstall(QString id)
{
    QPointer<CollectionsStore> collections(m_collections.get());
    HostPackVerbs *verbs = &m_verbs;
    std::function<QCoro::Task<>()> action = [collections, verbs, id]() -> QCoro::Task<> {
        // The slot is looked up when the action runs. A pack the account's store holds as
        // Installed or Failed is removed through that store; any other, such as one on the host
        // without a slot, goes straight to the host's verb.
        const auto *s = collections ? collections->findSlot(id) : nullptr;
        if (s && (s->phase == CollectionPhase::Installed || s->phase == CollectionPhase::Failed))
            co_await collections->uninstall(id);
        else
            co_await verbs->uninstall(id);
    };
    co_await userAction(id, std::move(action));
}

// Acts on a download only; once the phase is Installing the call does nothing.
void HostCollectionsStore::cancelInstall(const QString &id)
{
    const auto *s = m_collections->findSlot(id);
    if (s && s->phase == CollectionPhase::Downloading)
        m_collections->cancel(id);
}

// The signal can come without a change of the link, so only a step from down to up starts a
// refresh. The index is read again only if the account's store holds a failure for it.
void HostCollectionsStore::onConnectionChange()
{
    const bool now = m_connected && m_connected();
    const bool was = std::exchange(m_wasConnected, now);
    if (!was && now && !m_disposed)
        fireAndForget(refresh(m_collections->indexFailure().has_value()), QStringLiteral("pack list on reconnect"));
}

// Drops what was learned from the former host. m_inFlight stays, as a running userAction removes
// its own mark.
void HostCollectionsStore::resetForNewHost()
{
    m_rows.clear();
    m_listFailure.reset();
    m_failures.clear();
    m_loaded = false;
    notify();
    // With the link already up, onConnectionChange may see no step from down to up, so the list is
    // requested here, on a later turn of the event loop.
    if (m_scope.clearingForNewInstall() && m_connected && m_connected() && !m_disposed) {
        QTimer::singleShot(0, this, [this] {
            if (!m_disposed)
                fireAndForget(refresh(m_collections->indexFailure().has_value()),
                              QStringLiteral("pack list for a new install"));
        });
    }
}

void HostCollectionsStore::dispose()
{
    if (m_disposed)
        return;
    // Set before the inner store is disposed, so that a changed() it emits meanwhile is not passed
    // on and coroutines that resume later stop.
    m_disposed = true;
    m_indexRetryTimer.reset();
    m_withdrawalRetryTimer.reset();
    disconnect(m_connectionWatch);
    m_collections->dispose();
}
