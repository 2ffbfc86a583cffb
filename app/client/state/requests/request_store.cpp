/*
 * Loads the song requests of the main and vocals lanes into title-sorted lists and moves songs
 * between them when a request is toggled. loadAll() lets one load run at a time: runLoadAll()
 * drives loadAllOnce(), which reads the combined reply with readSection() or falls back to
 * legacyLoad(), then sorts the lanes and arms the pool retry. The store can be destroyed or the
 * host can change while a call is awaited, so the coroutines check a QPointer and a host ticket
 * before they touch members again. A push leads back to loadAll() at once while a surface is
 * attached, and otherwise waits in m_stale for the next attach.
 */
#include "state/requests/request_store.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/clip_directory.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <set>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString kRequestStoreTag = QStringLiteral("requests");
const QString kLoadAction = QStringLiteral("load your requests");
// With the delay below this makes 20 waits of 3 seconds, about a minute plus the time the loads
// take.
constexpr int kMaxPoolRetries = 20;
constexpr auto kPoolRetryDelay = 3000ms;

void sortByTitle(std::vector<ClipItem> &items)
{
    // Stable, so songs that compare equal by title keep their incoming order and do not swap
    // places without cause.
    std::stable_sort(items.begin(), items.end(), &ClipItem::byDisplayTitle);
}

/// Takes every song of `fresh` that equals one in `before` from there (both in title order), so a
/// reload where a song or two changed hands the screens lists that share the rest with the lists
/// they show, which they compare without reading texts.
void keepUnchanged(std::vector<ClipItem> &fresh, const std::vector<ClipItem> &before)
{
    // Both lists are walked forwards once, so the cost is linear. With A, C, D before and A, B, C
    // fresh, A is taken over, B stops the old side at C and stays fresh, then C is taken over. An
    // item is replaced only by an equal one, so a missed match loses sharing but never content.
    auto old = before.begin();
    for (ClipItem &item : fresh) {
        while (old != before.end() && ClipItem::byDisplayTitle(*old, item))
            ++old;
        // The remaining fresh songs sort after all the old ones, so none of them can match.
        if (old == before.end())
            return;
        if (*old == item)
            item = *old;
    }
}

/// A list of clip-id texts; absent or null is empty, anything else fails the load.
QStringList idList(const json::object &section, std::string_view key)
{
    const json::value *value = jsonMember(section, key);
    if (!value || value->is_null())
        return {};
    const json::array *list = value->if_array();
    if (!list)
        throw std::runtime_error(std::string(key) + " is not a list (got " + jsonTypeName(*value) + ")");
    QStringList ids;
    for (const json::value &id : *list) {
        // One wrong element fails the whole list, rather than showing a pool with songs silently
        // left out.
        if (!id.is_string())
            throw std::runtime_error(std::string(key) + " holds a " + jsonTypeName(id) + ", not a clip id");
        ids.append(toQString(id.get_string()));
    }
    return ids;
}

/// A list value that may be absent or null; anything else but a list fails the load.
const json::array *optionalList(const json::object &section, std::string_view key)
{
    const json::value *value = jsonMember(section, key);
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_array())
        throw std::runtime_error(std::string(key) + " is not a list (got " + jsonTypeName(*value) + ")");
    return &value->get_array();
}

ClipItem itemOf(const QString &clipId, const std::map<QString, json::object> &directory, bool played,
                std::optional<RequestStatus> status = std::nullopt)
{
    // An id the directory does not list still becomes an item; the null entry tells
    // fromDirectoryEntry() so.
    const auto entry = directory.find(clipId);
    return ClipItem::fromDirectoryEntry(clipId, entry == directory.end() ? nullptr : &entry->second, played,
                                        std::move(status));
}

struct SectionRead
{
    std::vector<ClipItem> songs;
    std::vector<ClipItem> requests;
    bool poolLoaded = true;
};

/// One lane of the request page reply; throws on a value of a type the format does not allow.
SectionRead readSection(const json::value *value, bool withPlayed)
{
    static const json::object empty;
    // A lane that is absent or not an object reads as an empty section, giving empty lists and a
    // loaded pool. `empty` is static so that the reference stays valid.
    const json::object &section = value && value->is_object() ? value->get_object() : empty;
    const QStringList pool = idList(section, "clip_ids");
    // Without withPlayed the set stays empty, so every song of that lane counts as not played.
    const QStringList playedList = withPlayed ? idList(section, "played_ids") : QStringList();
    const std::set<QString> played(playedList.begin(), playedList.end());
    const std::map<QString, json::object> directory = clipDirectoryOf(section);

    std::vector<std::pair<QString, std::optional<RequestStatus>>> requested;
    std::set<QString> requestedIds;
    if (const json::array *requests = optionalList(section, "requests")) {
        for (const json::value &element : *requests) {
            const json::object *entry = element.if_object();
            const auto clipId = entry ? jsonQString(*entry, "clip_id") : std::nullopt;
            // Entries without a clip id are skipped, and insert() reports a repeated id, so the
            // first entry for a song wins.
            if (!clipId || !requestedIds.insert(*clipId).second)
                continue;
            requested.emplace_back(*clipId, RequestStatus::fromJson(*entry));
        }
    }
    if (const json::array *fulfilled = optionalList(section, "fulfilled")) {
        for (const json::value &element : *fulfilled) {
            // Parsed for the checks alone, since the result is dropped. A `fulfilled` value that
            // is not a list has already failed the load above.
            if (const json::object *entry = element.if_object())
                (void)FulfilledRequest::fromJson(*entry);
        }
    }

    SectionRead read;
    // A requested song is left out of the pool list, so no id is in both lists. A pool of a, b, c
    // with requests b and d gives songs a, c and requests b, d; d appears although the pool lacks
    // it.
    for (const QString &id : pool) {
        if (!requestedIds.contains(id))
            read.songs.push_back(itemOf(id, directory, played.contains(id)));
    }
    for (auto &[id, status] : requested)
        read.requests.push_back(itemOf(id, directory, played.contains(id), std::move(status)));
    // Only an explicit false means not loaded; a reply without the field counts as loaded.
    read.poolLoaded = jsonBool(section, "pool_loaded") != false;
    return read;
}

} // namespace

RequestStore::RequestStore(Clock &clock, HostScope &hostScope, FailureClassifier classify, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_hostScope(hostScope)
    , m_classify(std::move(classify))
    , m_poolRetry(clock)
{}

RequestStore::~RequestStore() = default;

void RequestStore::notify()
{
    if (!m_disposed)
        emit changed();
}

FailureCause RequestStore::causeOf(const std::exception_ptr &failure) const
{
    // Without a classifier no failure counts as NotConfirmed, so a failed toggle is then moved
    // back.
    return m_classify ? m_classify(failure) : FailureCause::Unexplained;
}

// ---- loads ----

QCoro::Task<> RequestStore::loadAll()
{
    // Cleared at the start, not the end, so a push that arrives during the load can mark the lists
    // stale again.
    m_stale = false;
    // The local copy keeps the OneShot alive for this caller after runLoadAll() has dropped the
    // member. Three calls during one load set m_rerun three times but lead to a single further
    // load.
    std::shared_ptr<OneShot<bool>> done = m_inFlight;
    if (done) {
        m_rerun = true;
    } else {
        done = std::make_shared<OneShot<bool>>();
        // Set before the load starts, because runLoadAll() runs at once up to its first wait, and
        // a changed() listener that calls loadAll() from there must find it.
        m_inFlight = done;
        fireAndForget(runLoadAll(done), QStringLiteral("request load"));
    }
    co_await *done;
}

QCoro::Task<> RequestStore::runLoadAll(std::shared_ptr<OneShot<bool>> done)
{
    QPointer<RequestStore> self(this);
    co_await loadAllOnce();
    if (self) {
        // Must come before the rerun: with m_inFlight still set, loadAll() would wait for the very
        // OneShot that this coroutine settles only afterwards.
        m_inFlight.reset();
        if (std::exchange(m_rerun, false))
            co_await loadAll();
    }
    // Reached even when the store is gone, so no waiter hangs. Callers that joined the first load
    // are released only after the rerun too.
    done->settle(true);
}

QCoro::Task<> RequestStore::loadAllOnce()
{
    const HostTicket ticket = m_hostScope.ticket();
    QPointer<RequestStore> self(this);
    // Only a first load shows as loading. A reload leaves the current lists on screen and says
    // nothing until it ends.
    if (!m_loaded) {
        m_loading = true;
        m_loadError.reset();
        notify();
    } else {
        m_loadError.reset();
    }
    std::exception_ptr failure;
    try {
        if (!m_calls.getRequestPageState)
            throw std::runtime_error("get_request_page_state: not wired to the link");
        const json::object reply = co_await m_calls.getRequestPageState();
        // After a host change the reply belongs to the old host, and resetForNewHost() has the say
        // over the state, so nothing is written here.
        if (!self || !ticket.valid())
            co_return;
        // Copied after the wait, so that toggles made meanwhile are included, and before the lanes
        // are overwritten, because keepUnchanged() needs the old items.
        const Lane previousMain = m_main;
        const Lane previousVocals = m_vocals;
        const std::optional<QString> status = jsonQString(reply, "status");
        if (status != QStringLiteral("success")) {
            const std::optional<QString> message = jsonQString(reply, "message");
            // Only an error whose message contains "unknown action" leads to the older calls; any
            // other status but success fails the load.
            if (status == QStringLiteral("error") && message
                && message->contains(QStringLiteral("unknown action"), Qt::CaseInsensitive)) {
                AppLog::i(kRequestStoreTag, QStringLiteral("get_request_page_state unavailable on this server (") + *message
                                    + QStringLiteral(") — falling back to the legacy four-call load"));
                if (!co_await legacyLoad(ticket) || !self)
                    co_return;
            } else {
                throw std::runtime_error("get_request_page_state failed: "
                                         + message.value_or(status.value_or(QString())).toStdString());
            }
        } else {
            const json::value *main = jsonMember(reply, "main");
            const json::value *vocals = jsonMember(reply, "vocals");
            // One lane is enough, and the other then reads as empty. With neither, the reply would
            // wipe both lanes.
            if (!main && !vocals)
                throw std::runtime_error("get_request_page_state failed: the reply names neither lane");
            // Both sections are parsed before either lane is assigned, so a throw in the second
            // leaves the old lists whole.
            SectionRead mainRead = readSection(main, true);
            SectionRead vocalsRead = readSection(vocals, false);
            m_main = {std::move(mainRead.songs), std::move(mainRead.requests), mainRead.poolLoaded};
            m_vocals = {std::move(vocalsRead.songs), std::move(vocalsRead.requests), vocalsRead.poolLoaded};
            ++m_listsGeneration;
        }
        // Sorting comes first, as keepUnchanged() relies on both sides being in title order.
        for (auto [lane, previous] : {std::pair{&m_main, &previousMain}, std::pair{&m_vocals, &previousVocals}}) {
            sortByTitle(lane->songs);
            sortByTitle(lane->requests);
            keepUnchanged(lane->songs, previous->songs);
            keepUnchanged(lane->requests, previous->requests);
        }
        m_loaded = true;
        m_loading = false;
        m_transientError.reset();
        schedulePoolRetryIfNeeded();
        notify();
        co_return;
    } catch (...) {
        // Whatever went wrong, a load ends in an error text, never in its caller.
        failure = std::current_exception();
    }
    // The exception may have arrived after the store was destroyed or the host changed, so this
    // check comes before any member is touched.
    if (!self || !ticket.valid())
        co_return;
    m_loading = false;
    AppLog::w(kRequestStoreTag, QStringLiteral("request page load failed"), FatalHandler::describe(failure));
    const FailureCause cause = causeOf(failure);
    QString text;
    // m_loaded decides both the wording and the slot: a failed first load goes to m_loadError, a
    // failed reload to m_transientError with the old lists kept.
    if (cause == FailureCause::NotConfirmed)
        text = m_loaded ? QStringLiteral("Couldn't refresh your requests.")
                        : QStringLiteral("Couldn't load your requests.");
    else
        text = messageForCause(cause, kLoadAction);
    (m_loaded ? m_transientError : m_loadError) = text;
    notify();
}

QCoro::Task<bool> RequestStore::legacyLoad(HostTicket ticket)
{
    if (!m_calls.getCollectionState || !m_calls.getRequests)
        throw std::runtime_error("the legacy request calls are not wired to the link");
    QPointer<RequestStore> self(this);
    // The four calls run one after another with a check after each. The lanes are assigned only
    // once all have answered, so a failure midway changes nothing.
    const CollectionState main = co_await m_calls.getCollectionState(QStringLiteral("main"));
    if (!self || !ticket.valid())
        co_return false;
    const CollectionState vocals = co_await m_calls.getCollectionState(QStringLiteral("vocals"));
    if (!self || !ticket.valid())
        co_return false;
    const QStringList mainRequested = co_await m_calls.getRequests(QStringLiteral("main"));
    if (!self || !ticket.valid())
        co_return false;
    const QStringList vocalsRequested = co_await m_calls.getRequests(QStringLiteral("vocals"));
    if (!self || !ticket.valid())
        co_return false;

    const auto laneOf = [](const CollectionState &state, const QStringList &requested, bool withPlayed) {
        Lane lane;
        // Here the pool is split by the requested ids, so a requested id outside the pool does not
        // appear, and the items carry no request status.
        for (const QString &id : state.clipIds) {
            const bool played = withPlayed && state.playedIds.contains(id);
            ClipItem item = itemOf(id, state.clipDirectory, played);
            (requested.contains(id) ? lane.requests : lane.songs).push_back(std::move(item));
        }
        lane.poolLoaded = state.poolLoaded;
        return lane;
    };
    m_main = laneOf(main, mainRequested, true);
    m_vocals = laneOf(vocals, vocalsRequested, false);
    ++m_listsGeneration;
    co_return true;
}

void RequestStore::schedulePoolRetryIfNeeded()
{
    // Every successful load comes through here, so cancelling first leaves at most one retry
    // waiting.
    m_poolRetry.cancel();
    if (m_main.poolLoaded && m_vocals.poolLoaded) {
        m_poolRetries = 0;
        return;
    }
    // Counts 0 to 19 arm the timer; at 20 only the warning follows. The count stays at 20, so
    // later loads do not start the retries again until both pools are loaded or the host changes.
    if (m_poolRetries < kMaxPoolRetries) {
        ++m_poolRetries;
        m_poolRetry.start(kPoolRetryDelay, [this] {
            if (!m_disposed)
                fireAndForget(loadAll(), QStringLiteral("request pool re-read"));
        });
        return;
    }
    AppLog::w(kRequestStoreTag, QStringLiteral("a backend pool is still not loaded after ") + QString::number(m_poolRetries)
                        + QStringLiteral(" re-reads — leaving the column marked loading rather than claiming it is "
                                         "empty"));
}

void RequestStore::ensureFreshOnOpen()
{
    // m_loading covers the first load only; during a reload this call still asks loadAll() for one
    // more.
    if (!m_loading)
        fireAndForget(loadAll(), QStringLiteral("request load on open"));
}

// ---- pushes and surfaces ----

void RequestStore::onRequestStateChanged()
{
    // Before the first load there are no lists to refresh.
    if (!m_loaded)
        return;
    if (m_surfaces > 0)
        fireAndForget(loadAll(), QStringLiteral("request load after a push"));
    else
        m_stale = true;
}

void RequestStore::attachSurface()
{
    ++m_surfaces;
    if (!m_stale)
        return;
    // Runs from the event loop, not inside the attach, and is dropped if the store is destroyed
    // first. m_stale is read again because loadAll() clears it: two surfaces attached in one go
    // cause one load.
    QTimer::singleShot(0, this, [this] {
        if (m_stale)
            fireAndForget(loadAll(), QStringLiteral("request load on attach"));
    });
}

void RequestStore::detachSurface()
{
    // Held at 0, so a surplus detach cannot cancel out a later attach.
    m_surfaces = std::max(0, m_surfaces - 1);
}

void RequestStore::recordFulfilledEvent(const QString &lane, const QString &clipId, std::optional<double> fulfilledAt)
{
    // One entry per lane and song, such as "main:abc"; a later event for the same pair replaces
    // the earlier one.
    const QString key = lane + QLatin1Char(':') + clipId;
    m_fulfilled.insert_or_assign(key, RequestFulfilledEvent{lane, clipId, fulfilledAt});
    notify();
}

// ---- toggles ----

QCoro::Task<> RequestStore::toggleRequest(QString clipId, QString lane)
{
    Lane &target = lane == QLatin1String("main") ? m_main : m_vocals;
    // Removes the song from the list and returns a copy, or nothing when it is not there, so the
    // lookup also decides the direction of the toggle.
    const auto take = [&clipId](std::vector<ClipItem> &list) -> std::optional<ClipItem> {
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&clipId](const ClipItem &item) { return item.clipId() == clipId; });
        if (it == list.end())
            return std::nullopt;
        ClipItem item = *it;
        list.erase(it);
        return item;
    };
    bool adding = true;
    std::optional<ClipItem> item = take(target.songs);
    if (item) {
        target.requests.push_back(*item);
        sortByTitle(target.requests);
    } else if ((item = take(target.requests))) {
        adding = false;
        target.songs.push_back(*item);
        sortByTitle(target.songs);
    } else {
        co_return;
    }
    // Listeners see the move before the engine is asked.
    notify();

    const HostTicket ticket = m_hostScope.ticket();
    // Read after the move and before the call, so a difference later means that a load or a host
    // change has replaced the lists.
    const std::int64_t generation = m_listsGeneration;
    QPointer<RequestStore> self(this);
    std::exception_ptr failure;
    try {
        const auto &call = adding ? m_calls.addRequest : m_calls.removeRequest;
        if (!call)
            throw std::runtime_error("song requests are not wired to the link");
        (void)co_await call(clipId, lane);
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    if (!self || !ticket.valid())
        co_return;
    // No reload is needed, as the lists already show the move. Only adding a request counts as the
    // tutorial gesture.
    if (!failure) {
        if (adding && recordTutorialGesture)
            recordTutorialGesture(QStringLiteral("request_toggle"));
        co_return;
    }

    const QString label = item->proseLabel();
    const FailureCause cause = causeOf(failure);
    if (cause == FailureCause::NotConfirmed) {
        // The engine may have taken it: keep the move until the reload says.
        m_transientError = ProductCopy::requestNotConfirmed(label);
        notify();
        fireAndForget(loadAll(), QStringLiteral("request load after an unconfirmed toggle"));
        co_return;
    }
    // In replaced lists the engine's own answer already stands, so nothing is moved back.
    if (generation == m_listsGeneration) {
        std::vector<ClipItem> &movedTo = adding ? target.requests : target.songs;
        std::vector<ClipItem> &cameFrom = adding ? target.songs : target.requests;
        // If the song was toggled again meanwhile it is no longer in movedTo. Then nothing is put
        // back, which would otherwise show it twice.
        if (take(movedTo)) {
            cameFrom.push_back(*item);
            sortByTitle(cameFrom);
        }
    }
    const QString action = adding ? QStringLiteral("add_request") : QStringLiteral("remove_request");
    AppLog::w(kRequestStoreTag, action + QStringLiteral(" failed"),
              clipId + QStringLiteral(": ") + FatalHandler::describe(failure));
    m_transientError = messageForCause(cause, adding ? ProductCopy::requestActionAdd(label)
                                                     : ProductCopy::requestActionRemove(label));
    notify();
}

void RequestStore::clearTransientError()
{
    // Without an error to clear, listeners are not woken.
    if (!m_transientError)
        return;
    m_transientError.reset();
    notify();
}

void RequestStore::resetForNewHost()
{
    // m_inFlight is left alone: a running load drops its reply once its ticket is invalid, and a
    // loadAll() made for the new host meanwhile follows it through m_rerun. m_surfaces stays too,
    // since the screens are still attached.
    m_poolRetry.cancel();
    m_poolRetries = 0;
    m_main = {};
    m_vocals = {};
    // Keeps a toggle still waiting for its answer from moving a song of the old host into the new
    // lists.
    ++m_listsGeneration;
    m_loading = false;
    m_loadError.reset();
    m_transientError.reset();
    m_loaded = false;
    m_rerun = false;
    m_stale = false;
    m_fulfilled.clear();
    notify();
}

void RequestStore::dispose()
{
    // From here on notify() is silent, so work that is still running can finish without reaching
    // listeners.
    m_disposed = true;
    m_poolRetry.cancel();
}
