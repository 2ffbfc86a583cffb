/*
 * Holds the playlists and the two active lanes, main and vocals, and sends playlist edits and lane
 * switches to the engine. A switch either lands at once or opens an entry in m_rebuilds, which
 * pool_changed frames, status polls or a re-read of the lanes later close. Requests that write
 * state keep a QPointer and a HostTicket and drop their result if the store is gone or the host
 * changed during the wait. m_rebuildEpoch tells late polls and re-reads from current ones. Edits
 * report through m_lastError, lane switches through m_lastActionFailure.
 */
#include "state/library/playlist_store.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"
#include "models/mix/mix_status_records.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

const QString kPlaylistStoreTag = QStringLiteral("playlists");
const QString kTryAgain = QStringLiteral("Try again.");
const QString kMain = QStringLiteral("main");
const QString kVocals = QStringLiteral("vocals");

json::array textArray(const QStringList &list)
{
    json::array out;
    for (const QString &s : list)
        out.emplace_back(s.toStdString());
    return out;
}

QStringList namesOf(const json::object &reply)
{
    QStringList out;
    if (const json::array *names = jsonArray(reply, "playlist_names"))
        for (const json::value &n : *names)
            if (n.is_string())
                out.append(toQString(n.get_string()));
    return out;
}

// Unlike namesOf, keeps a missing array apart from an empty one. None means the frame says nothing
// about the selection, so adoptNamesAndCount leaves the lane as it is; an empty list is a real
// selection that replaces it.
std::optional<QStringList> pushNames(const json::object &frame)
{
    const json::array *names = jsonArray(frame, "playlist_names");
    if (!names)
        return std::nullopt;
    QStringList out;
    for (const json::value &n : *names)
        if (n.is_string())
            out.append(toQString(n.get_string()));
    return out;
}

QString refusalText(const json::object &reply)
{
    const auto code = jsonQString(reply, "code");
    if (code == u"name_taken")
        return QStringLiteral("That name is already used. Pick another name.");
    if (code == u"operator_readonly")
        return QStringLiteral("This playlist comes with Tavolune and can't be changed.");
    if (code == u"last_active_playlist")
        return QStringLiteral("Main songs or Vocals would have no playlist left. Choose another one first.");
    return kTryAgain;
}

} // namespace

// A target of none means the new selection is not known, an empty list means Everything, and
// otherwise the name or the number of names is shown. For "vocals" and three names the text comes
// from poolRebuildVocalsMany(3). A lane other than "vocals" is worded as main.
QString poolRebuildLabel(const QString &lane, const std::optional<QStringList> &target)
{
    const bool vocals = lane == u"vocals";
    if (!target)
        return vocals ? QStringLiteral("Switching the vocals…") : QStringLiteral("Switching the main songs…");
    if (target->isEmpty())
        return vocals ? QStringLiteral("Switching the vocals to Everything…")
                      : QStringLiteral("Switching the main songs to Everything…");
    if (target->size() == 1)
        return vocals ? ProductCopy::poolRebuildVocalsOne(target->front())
                      : ProductCopy::poolRebuildMainOne(target->front());
    const int count = static_cast<int>(target->size());
    return vocals ? ProductCopy::poolRebuildVocalsMany(count) : ProductCopy::poolRebuildMainMany(count);
}

// The edit actions are callable members filled in here, and they go through mutate(). Its flag is
// true where the set of playlists or their names change, so that the list is read again, and false
// where only the songs of one playlist change. After the latter the caller must drop the cached
// members with invalidateMembers().
PlaylistStore::PlaylistStore(HostScope &scope, Clock &clock, PlaylistEngineCalls engine, Preferences *preferences,
                             QObject *parent)
    : QObject(parent)
    , m_scope(scope)
    , m_clock(clock)
    , m_engine(std::move(engine))
    , m_preferences(preferences)
    , m_readmitTimer(clock.createTimer())
{
    m_readmitTimer->setSingleShot(true);
    connect(m_readmitTimer.get(), &Timer::timeout, this, [this] {
        m_readmitLine.reset();
        emit changed();
    });
    createPlaylist = [this](QString name) {
        return mutate(json::object{{"action", "create_user_playlist"}, {"name", name.toStdString()}}, true);
    };
    renamePlaylist = [this](QString name, QString newName) {
        return mutate(json::object{{"action", "rename_user_playlist"},
                                   {"name", name.toStdString()},
                                   {"new_name", newName.toStdString()}},
                      true);
    };
    deletePlaylist = [this](QString name) {
        return mutate(json::object{{"action", "delete_user_playlist"}, {"name", name.toStdString()}}, true);
    };
    reorderPlaylist = [this](QString name, QStringList clipIds) {
        return mutate(json::object{{"action", "reorder_user_playlist"},
                                   {"name", name.toStdString()},
                                   {"clip_ids", textArray(clipIds)}},
                      false);
    };
    updatePlaylistClips = [this](QString name, QStringList clipIds) {
        return mutate(json::object{{"action", "update_user_playlist"},
                                   {"name", name.toStdString()},
                                   {"clip_ids", textArray(clipIds)}},
                      false);
    };
    addClipToPlaylist = [this](QString name, QString clipId) {
        return mutate(json::object{{"action", "add_clip_to_user_playlist"},
                                   {"name", name.toStdString()},
                                   {"clip_id", clipId.toStdString()}},
                      false);
    };
    removeClipFromPlaylist = [this](QString name, QString clipId) {
        return mutate(json::object{{"action", "remove_clip_from_user_playlist"},
                                   {"name", name.toStdString()},
                                   {"clip_id", clipId.toStdString()}},
                      false);
    };
    createSnapshotPlaylist = [this](QString name, QStringList clipIds) {
        return mutate(json::object{{"action", "create_user_playlist_snapshot"},
                                   {"name", name.toStdString()},
                                   {"clip_ids", textArray(clipIds)}},
                      true);
    };
}

PlaylistStore::~PlaylistStore() = default;

// A missing link throws inside the coroutine, so the error surfaces at the caller's co_await and
// takes the same catch path as a failed request.
QCoro::Task<json::object> PlaylistStore::send(json::object request, std::chrono::milliseconds timeout)
{
    if (!m_engine.send)
        throw std::runtime_error("no engine link");
    json::object reply = co_await m_engine.send(std::move(request), timeout);
    co_return reply;
}

QString PlaylistStore::reasonFor(const std::exception_ptr &failure) const
{
    return m_engine.classify ? reasonForCause(m_engine.classify(failure)) : kTryAgain;
}

void PlaylistStore::requestClipCounts()
{
    if (m_engine.sendCountRead) {
        m_engine.sendCountRead();
        return;
    }
    // The store is passed as a parameter, not captured. Parameters are copied into the coroutine
    // frame, while captures would live in the lambda object, which is destroyed at the end of this
    // statement, possibly before the reply comes.
    [](QPointer<PlaylistStore> self) -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            json::object request{{"action", "get_playlist_clip_counts"}};
            (void)co_await self->send(std::move(request));
        } catch (...) {
            // The counts are a courtesy; the next load asks again.
        }
    }(this);
}

// Reads the list and then both lanes, and applies them together at the end, so a failure part-way
// leaves the earlier lists untouched. m_loading is raised only while nothing has been loaded;
// later loads refresh behind the data already shown.
QCoro::Task<> PlaylistStore::loadAll()
{
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    if (!m_loaded) {
        m_loading = true;
        emit changed();
    }
    m_lastError.reset();
    requestClipCounts();
    try {
        json::object listRequest{{"action", "list_playlists"}};
        const json::object list = co_await send(std::move(listRequest));
        if (!self || !ticket.valid())
            co_return;
        const std::vector<PlaylistRecord> records = playlistRecordsFromReply(list);
        const std::map<QString, PackPlaylistLabel> labels = packPlaylistLabelsFromReply(list);
        json::object mainRequest{{"action", "get_active_playlists"}, {"collection", "main"}};
        const json::object main = co_await send(std::move(mainRequest));
        if (!self || !ticket.valid())
            co_return;
        json::object vocalsRequest{{"action", "get_active_playlists"}, {"collection", "vocals"}};
        const json::object vocals = co_await send(std::move(vocalsRequest));
        if (!self || !ticket.valid())
            co_return;
        applyHydration(namesOf(main), namesOf(vocals), records, labels);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self || !ticket.valid())
            co_return;
        m_loading = false;
        AppLog::w(kPlaylistStoreTag, QStringLiteral("playlist load failed"), FatalHandler::describe(failure));
        m_lastError = reasonFor(failure);
        emit changed();
    }
}

void PlaylistStore::applyHydration(const QStringList &mainNames, const QStringList &vocalsNames,
                                   const std::vector<PlaylistRecord> &records,
                                   const std::map<QString, PackPlaylistLabel> &labels)
{
    m_playlists.clear();
    m_origins.clear();
    for (const PlaylistRecord &r : records) {
        m_playlists.append(r.name);
        // Playlists without an origin get no entry, and isMutable() then treats them as read-only.
        if (r.origin)
            m_origins[r.name] = *r.origin;
    }
    m_packLabels = labels;
    if (!isDemoSourced(kMain))
        m_mainSelection = mainNames;
    if (!isDemoSourced(kVocals))
        m_vocalsSelection = vocalsNames;
    m_loaded = true;
    m_loading = false;
    // Until a choice is stored or made, vocals count as following main when both lanes hold the
    // same names in the same order. Once the choice is known, equal lists no longer decide it.
    if (!m_vocalsFollowKnown)
        m_vocalsFollowMain = mainNames == vocalsNames;
    emit changed();
}

void PlaylistStore::setClipCounts(const std::map<QString, std::int64_t> &counts)
{
    m_clipCounts = counts;
    emit changed();
}

std::optional<QStringList> PlaylistStore::cachedMembers(const QString &name) const
{
    const auto it = m_membersCache.find(name);
    return it == m_membersCache.end() ? std::nullopt : std::optional(it->second);
}

void PlaylistStore::setPendingOpenPlaylist(const std::optional<QString> &name)
{
    m_pendingOpenPlaylist = name;
    emit changed();
}

std::optional<QString> PlaylistStore::takePendingOpenPlaylist()
{
    return std::exchange(m_pendingOpenPlaylist, std::nullopt);
}

bool PlaylistStore::isPackPlaylist(const QString &name) const
{
    const auto it = m_origins.find(name);
    return it != m_origins.end() && it->second == u"collection";
}

bool PlaylistStore::isDemoPlaylist(const QString &name) const
{
    const auto it = m_origins.find(name);
    return it != m_origins.end() && it->second == u"demo";
}

// Needs a known origin that is neither operator nor demo, so a name the engine has not listed
// counts as read-only.
bool PlaylistStore::isMutable(const QString &name) const
{
    const auto it = m_origins.find(name);
    return it != m_origins.end() && it->second != u"operator" && it->second != u"demo";
}

// Builds a readable name for a pack playlist from its label and falls back to parts of the raw
// name. With no label, "collection--night_Vocals" loses its 12-character prefix and 7-character
// suffix, leaving "night" and the vocals pool, so the title joins "Vocals" with
// tidyPackId("night").
QString PlaylistStore::displayName(const QString &name) const
{
    if (isDemoPlaylist(name))
        return name + QStringLiteral(" · ");
    if (!isPackPlaylist(name))
        return name;
    const auto labelIt = m_packLabels.find(name);
    const PackPlaylistLabel label = labelIt == m_packLabels.end() ? PackPlaylistLabel{} : labelIt->second;
    QString rest = name.startsWith(QStringLiteral("collection--")) ? name.mid(12) : name;
    std::optional<QString> pool = label.collectionPool;
    // The suffix is cut off even when the label names a pool, but it decides the pool only when
    // the label does not.
    if (rest.endsWith(QStringLiteral("_Default"))) {
        rest.chop(8);
        if (!pool)
            pool = kMain;
    } else if (rest.endsWith(QStringLiteral("_Vocals"))) {
        rest.chop(7);
        if (!pool)
            pool = kVocals;
    }
    QString part = label.displayName.value_or(QString()).trimmed();
    if (part.isEmpty())
        part = tidyPackId(label.collectionId.value_or(rest));
    if (pool == kMain)
        return ProductCopy::mixSourcePackPlaylist(QStringLiteral("Main songs"), part);
    if (pool == kVocals)
        return ProductCopy::mixSourcePackPlaylist(QStringLiteral("Vocals"), part);
    return part;
}

QStringList PlaylistStore::demoSelectionFor() const
{
    const auto it = m_demoSelections.find(kMain);
    return it == m_demoSelections.end() ? QStringList() : it->second;
}

bool PlaylistStore::mainPlaysPhoneDemoLibrary() const
{
    return isDemoSourced(kMain) && !demoSelectionFor().isEmpty();
}

// Counts of 10 and 5 give 15. One name without a count makes the answer none, since a partial sum
// would look like a full one. An empty selection also gives none, because it stands for Everything
// and not for zero songs.
std::optional<std::int64_t> PlaylistStore::selectionClipCount(const QStringList &names) const
{
    if (names.isEmpty())
        return std::nullopt;
    std::int64_t sum = 0;
    for (const QString &n : names) {
        const auto it = m_clipCounts.find(n);
        if (it == m_clipCounts.end())
            return std::nullopt;
        sum += it->second;
    }
    return sum;
}

// Busy and Connecting are read as a sign that the request was not carried out. After other causes
// the engine may still be acting on it, so setPlaylists() then waits for a rebuild.
bool PlaylistStore::actionOutcomeUnknown() const
{
    return m_lastActionCause && *m_lastActionCause != FailureCause::Busy
           && *m_lastActionCause != FailureCause::Connecting;
}

void PlaylistStore::clearActionFailure()
{
    m_lastActionFailure.reset();
    m_lastActionCause.reset();
}

void PlaylistStore::restoreActionFailure(std::optional<QString> failure, std::optional<FailureCause> cause)
{
    m_lastActionFailure = std::move(failure);
    m_lastActionCause = cause;
}

// While main is being rebuilt its list may still be the old one, so equality would say nothing
// about the new selection.
bool PlaylistStore::vocalsLaneMatchesMain() const
{
    return !isRebuilding(kMain) && m_vocalsSelection == m_mainSelection;
}

std::optional<QString> PlaylistStore::rebuildLabelFor(const QString &lane) const
{
    const auto it = m_rebuilds.find(lane);
    if (it == m_rebuilds.end())
        return std::nullopt;
    return poolRebuildLabel(lane, it->second.target);
}

std::optional<QString> PlaylistStore::rebuildIdFor(const QString &lane) const
{
    const auto it = m_rebuilds.find(lane);
    return it == m_rebuilds.end() ? std::nullopt : it->second.id;
}

void PlaylistStore::applyDemoSelection(const QString &lane, const QStringList &names)
{
    endRebuild(lane);
    m_demoSelections[lane] = names;
    laneList(lane) = names;
    m_lastActionFailure.reset();
    AppLog::i(kPlaylistStoreTag, QStringLiteral("demo-library selection for %1: %2 (local — never sent to a host)")
                        .arg(lane, names.join(QStringLiteral(", "))));
    emit changed();
}

// Without a classifier the cause is Unexplained, which actionOutcomeUnknown() counts as unknown,
// so a failed switch then opens an inferred rebuild.
void PlaylistStore::recordActionFailure(const QString &label, const std::exception_ptr &failure)
{
    AppLog::w(kPlaylistStoreTag, label + QStringLiteral(" failed"), FatalHandler::describe(failure));
    m_lastActionCause = m_engine.classify ? m_engine.classify(failure) : FailureCause::Unexplained;
    m_lastActionFailure = reasonForCause(*m_lastActionCause);
}

// Switches one lane. True means the selection was taken, not that it already plays: a deferred
// switch also returns true, and the lane keeps its old list until a swapped frame or a later read
// brings the new one.
QCoro::Task<bool> PlaylistStore::setPlaylists(QStringList names, QString lane)
{
    const auto demo = std::count_if(names.begin(), names.end(), [this](const QString &n) { return isDemoPlaylist(n); });
    // The test for more than zero matters for an empty list, where demo and size are both 0: it
    // must go to the engine as Everything and not pass as all demo.
    if (demo > 0) {
        if (demo == names.size()) {
            applyDemoSelection(lane, names);
            co_return true;
        }
        m_lastActionFailure = QString();
        emit changed();
        co_return false;
    }
    m_demoSelections.erase(lane);
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    // Read before the wait, because a frame arriving meanwhile can replace the count that the gain
    // below is measured from.
    const std::optional<std::int64_t> previousCount = laneCount(lane);
    json::object request{
        {"action", "set_playlists"}, {"playlist_names", textArray(names)}, {"collection", lane.toStdString()}};
    json::object reply;
    std::exception_ptr failure;
    try {
        reply = co_await send(std::move(request), kSetPlaylistsTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !ticket.valid())
        co_return false;
    const QString label = QStringLiteral("set_playlists(%1)").arg(lane);
    if (failure) {
        recordActionFailure(label, failure);
        // A lost reply does not prove a lost switch. The lane is marked as rebuilding without an
        // id, and a later poll or frame can supply the id or close the entry.
        if (actionOutcomeUnknown())
            beginRebuild(lane, std::nullopt, names);
        emit changed();
        co_return false;
    }
    if (jsonQString(reply, "status") != u"success") {
        AppLog::w(kPlaylistStoreTag, label + QStringLiteral(" refused"), reply);
        m_lastActionFailure = kTryAgain;
        emit changed();
        co_return false;
    }
    // `applied` has three states. An explicit false, or no `applied` with `accepted` true, means
    // the switch comes later; a reply with neither field counts as applied now.
    const auto applied = jsonBool(reply, "applied");
    if (applied == false || (!applied && jsonBool(reply, "accepted") == true)) {
        beginRebuild(lane, jsonQString(reply, "rebuild_id"), names);
        emit changed();
        co_return true;
    }
    laneList(lane) = names;
    const auto clipCount = jsonInt(reply, "clip_count");
    if (jsonBool(reply, "acs_readmitted_during_live_mix") == true) {
        // With 120 songs before and 128 now, gained is 8. If a count is missing or the pool
        // shrank, the line is set to 0, which still tells that a readmission took place.
        const std::int64_t gained = clipCount && previousCount ? *clipCount - *previousCount : 0;
        setReadmitLine(gained >= 1 ? gained : 0);
    }
    if (clipCount)
        laneCount(lane) = clipCount;
    emit changed();
    co_return true;
}

// Main goes first and vocals is asked only if it succeeds. If vocals then fails, main stays
// switched and the follow choice is left as it was; nothing is rolled back.
QCoro::Task<bool> PlaylistStore::setMixSelection(QStringList names)
{
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    const bool main = co_await setPlaylists(names, kMain);
    if (!self || !ticket.valid() || !main)
        co_return false;
    const bool vocals = co_await setPlaylists(names, kVocals);
    if (!self || !ticket.valid() || !vocals)
        co_return false;
    persistFollow(true);
    emit changed();
    co_return true;
}

// Vocals gets the same names when it follows main or when forBoth is set. The result is then that
// of the vocals switch, so false can mean that main changed and vocals did not.
QCoro::Task<bool> PlaylistStore::setMainSelection(QStringList names, bool forBoth)
{
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    const bool main = co_await setPlaylists(names, kMain);
    if (!self || !ticket.valid() || !main)
        co_return false;
    if (!m_vocalsFollowMain && !forBoth)
        co_return true;
    const bool vocals = co_await setPlaylists(names, kVocals);
    if (!self || !ticket.valid())
        co_return false;
    if (vocals && !m_vocalsFollowMain) {
        persistFollow(true);
        emit changed();
    }
    co_return vocals;
}

QCoro::Task<bool> PlaylistStore::setVocalsSelection(QStringList names)
{
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    const bool ok = co_await setPlaylists(names, kVocals);
    if (!self || !ticket.valid() || !ok)
        co_return false;
    persistFollow(false);
    co_return true;
}

QCoro::Task<bool> PlaylistStore::setVocalsFollowMain()
{
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    const QStringList names = m_mainSelection;
    const bool ok = co_await setPlaylists(names, kVocals);
    if (!self || !ticket.valid() || !ok)
        co_return false;
    persistFollow(true);
    co_return true;
}

// A stored choice marks the flag as known, which stops applyHydration() from guessing it from the
// two lists. With nothing stored the guess stays in force.
void PlaylistStore::restoreSourcePrefs()
{
    if (!m_preferences)
        return;
    const auto stored = m_preferences->getBool(kFollowKey);
    if (!stored)
        return;
    m_vocalsFollowKnown = true;
    if (*stored != m_vocalsFollowMain) {
        m_vocalsFollowMain = *stored;
        emit changed();
    }
}

void PlaylistStore::persistFollow(bool value)
{
    m_vocalsFollowMain = value;
    m_vocalsFollowKnown = true;
    if (!m_preferences)
        return;
    m_preferences->setBool(kFollowKey, value);
    if (!m_preferences->sync())
        AppLog::w(QStringLiteral("playlist"),
                  QStringLiteral("could not persist tavolune_vocals_follow_main — the vocals-follows-main choice "
                                 "holds for this session only"));
}

// Returns none on failure but an empty list for a playlist with no songs, so test the optional
// before the size. A result stays cached until invalidateMembers() or a host change drops it.
QCoro::Task<std::optional<QStringList>> PlaylistStore::loadMembers(QString name)
{
    if (const auto cached = cachedMembers(name))
        co_return cached;
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    try {
        json::object request{{"action", "get_playlist_clip_ids"}, {"name", name.toStdString()}};
        const json::object reply = co_await send(std::move(request));
        if (!self || !ticket.valid())
            co_return std::nullopt;
        if (jsonQString(reply, "status") != u"success") {
            const QString why = jsonTrimmedText(reply, "message")
                                    .value_or(jsonQString(reply, "status").value_or(QStringLiteral("no status")));
            // Thrown to reach the catch below, so a refusal is logged and recorded the same way as
            // a broken link.
            throw std::runtime_error(QStringLiteral("playlist \"%1\": %2").arg(name, why).toStdString());
        }
        QStringList ids;
        if (const json::array *list = jsonArray(reply, "clip_ids"))
            for (const json::value &id : *list)
                ids.append(jsonValueText(id));
        m_membersCache[name] = ids;
        emit changed();
        co_return ids;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self || !ticket.valid())
            co_return std::nullopt;
        recordActionFailure(QStringLiteral("get_playlist_clip_ids(\"%1\")").arg(name), failure);
        emit changed();
        co_return std::nullopt;
    }
}

void PlaylistStore::invalidateMembers(const QString &name)
{
    if (m_membersCache.erase(name) > 0)
        emit changed();
}

// Shared path of the playlist edits. m_lastError is cleared at the start and set on a failed or
// refused request, so a caller can read the reason right after a false result.
QCoro::Task<bool> PlaylistStore::mutate(json::object request, bool reload)
{
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    m_lastError.reset();
    json::object reply;
    try {
        reply = co_await send(std::move(request));
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self || !ticket.valid())
            co_return false;
        AppLog::w(kPlaylistStoreTag, QStringLiteral("playlist mutation failed"), FatalHandler::describe(failure));
        m_lastError = reasonFor(failure);
        emit changed();
        co_return false;
    }
    if (!self || !ticket.valid())
        co_return false;
    if (jsonQString(reply, "status") != u"success") {
        AppLog::w(kPlaylistStoreTag, QStringLiteral("playlist mutation refused"), reply);
        m_lastError = refusalText(reply);
        emit changed();
        co_return false;
    }
    if (reload) {
        co_await loadAll();
        // loadAll() may have set an error of its own. It is cleared because the edit succeeded,
        // and an error left here would read as a failed edit.
        if (self && ticket.valid())
            m_lastError.reset();
    }
    // Stays true even if the reload failed or the host changed during it, since the edit itself
    // was accepted. Callers check their own ticket.
    co_return true;
}

// ---- pool rebuilds ----

void PlaylistStore::beginRebuild(const QString &lane, const std::optional<QString> &id,
                                 const std::optional<QStringList> &target, bool quiet)
{
    // Raised for updates of an open rebuild as well, so a poll issued before this point is seen as
    // stale.
    ++m_rebuildEpoch;
    const bool isNew = !m_rebuilds.contains(lane);
    PoolRebuild &entry = m_rebuilds[lane];
    // A missing id or target keeps what is known, so a frame with less detail does not erase the
    // label.
    if (id)
        entry.id = id;
    if (target)
        entry.target = target;
    if (isNew && !quiet)
        AppLog::d(kPlaylistStoreTag, QStringLiteral("pool rebuild %1 started for %2")
                            .arg(entry.id.value_or(QStringLiteral("(client-inferred)")), lane));
}

void PlaylistStore::setReadmitLine(std::int64_t n)
{
    m_readmitLine = n;
    m_readmitTimer->start(kReadmitHold);
}

void PlaylistStore::adoptNamesAndCount(const QString &lane, const std::optional<QStringList> &names,
                                       std::optional<std::int64_t> count)
{
    if (names)
        laneList(lane) = *names;
    if (count)
        laneCount(lane) = count;
}

// Moves a lane's rebuild along by phase: rebuilding opens it, swapped adopts the new pool,
// admitted closes the wait for readmitted songs, and superseded or failed close it without taking
// names from the frame. An unlisted phase only updates names and count.
void PlaylistStore::applyPoolChanged(const json::object &frame)
{
    const auto laneText = jsonQString(frame, "collection");
    if (laneText != kMain && laneText != kVocals)
        return;
    const QString lane = *laneText;
    const auto id = jsonQString(frame, "rebuild_id");
    const auto names = pushNames(frame);
    const QString phase = jsonQString(frame, "phase").value_or(QString());
    const auto entryIt = m_rebuilds.find(lane);
    const bool hasEntry = entryIt != m_rebuilds.end();
    const std::optional<QString> entryId = hasEntry ? entryIt->second.id : std::nullopt;

    // Drops a late frame of a replaced rebuild: if the lane waits on r2, a swapped frame for r1
    // must not put r1's names in place. Both ids are needed, so an entry without one accepts the
    // frame. A rebuilding frame passes, since a new id there announces a newer rebuild.
    if (hasEntry && entryId && id && *entryId != *id && phase != u"rebuilding") {
        AppLog::d(kPlaylistStoreTag, QStringLiteral("ignoring stale pool_changed for %1 (rebuild_id=%2, in flight=%3)")
                            .arg(lane, *id, *entryId));
        return;
    }
    const auto count = jsonInt(frame, "new_count");
    if (phase == u"rebuilding") {
        // The old entry is ended before the new one begins, because beginRebuild() keeps an
        // earlier target when the frame has no names, and the label would then show the wrong
        // selection.
        if (hasEntry && id && entryId != id) {
            AppLog::d(kPlaylistStoreTag, QStringLiteral("pool rebuild %1 for %2 superseded in flight by %3 — the lane now waits on "
                                           "the newer rebuild")
                                .arg(entryId.value_or(QStringLiteral("(client-inferred)")), lane, *id));
            endRebuild(lane);
        }
        beginRebuild(lane, id, names);
    } else if (phase == u"swapped") {
        adoptNamesAndCount(lane, names, count);
        const auto pending = jsonBool(frame, "readmit_pending");
        // The frame's own flag wins, even when false. Without it the probe answers, if set, and
        // otherwise no readmission is expected.
        const bool owed = pending ? *pending : (m_readmitProbe ? m_readmitProbe() : false);
        // The new pool is in, but songs are still to be readmitted, so the entry stays open until
        // an admitted frame or a later read closes it.
        if (owed)
            beginRebuild(lane, id, names, true);
        else
            endRebuild(lane);
    } else if (phase == u"admitted") {
        adoptNamesAndCount(lane, names, count);
        if (const json::object *readmit = jsonObject(frame, "readmit"))
            if (const auto admitted = jsonInt(*readmit, "admitted"))
                setReadmitLine(std::max<std::int64_t>(0, *admitted));
        endRebuild(lane);
    } else if (phase == u"superseded") {
        AppLog::d(kPlaylistStoreTag, QStringLiteral("pool rebuild %1 for %2 was superseded by %3 — ending its pending state without "
                                       "adopting what it never applied")
                            .arg(id.value_or(QStringLiteral("(unnamed)")), lane,
                                 jsonQString(frame, "superseded_by").value_or(QStringLiteral("(unnamed)"))));
        endRebuild(lane);
    } else if (phase == u"failed") {
        const json::value *message = jsonMember(frame, "message");
        AppLog::w(kPlaylistStoreTag, QStringLiteral("pool rebuild FAILED for ") + lane,
                  message ? jsonValueText(*message) : QString());
        m_lastActionFailure = kTryAgain;
        endRebuild(lane);
        // Asks the engine what the lanes really hold after the failure. It runs detached because
        // this method is not a coroutine, and the QPointer parameter lives in the coroutine frame.
        [](QPointer<PlaylistStore> self) -> QCoro::Task<> {
            if (self)
                co_await self->reloadActiveLanes();
        }(this);
    } else {
        adoptNamesAndCount(lane, names, count);
    }
    emit changed();
}

// Corrects the lanes from a status poll when frames were missed. Pass as issuedAtEpoch the value
// m_rebuildEpoch had when the poll was sent.
void PlaylistStore::reconcileFromServer(std::optional<std::int64_t> issuedAtEpoch, const PoolCollectionStatus &main,
                                        const PoolCollectionStatus &vocals)
{
    // With the epoch at 7, a poll sent at 6 is stale. This is worked out once before the loop,
    // since beginRebuild() for main raises the epoch and would make the same poll look stale for
    // vocals. A poll without an epoch never counts as stale.
    const bool stale = issuedAtEpoch && *issuedAtEpoch != m_rebuildEpoch;
    bool changedAny = false;
    const std::pair<QString, const PoolCollectionStatus *> lanes[] = {{kMain, &main}, {kVocals, &vocals}};
    for (const auto &[lane, pool] : lanes) {
        const auto entryIt = m_rebuilds.find(lane);
        if (pool->rebuilding) {
            if (entryIt != m_rebuilds.end()) {
                if (!entryIt->second.id && pool->rebuildId)
                    entryIt->second.id = pool->rebuildId;
            } else {
                beginRebuild(lane, pool->rebuildId, std::nullopt);
                changedAny = true;
            }
            continue;
        }
        if (entryIt != m_rebuilds.end()) {
            // Same id but no longer rebuilding: this poll neither ends the entry nor adopts names,
            // leaving that to a frame or a re-read.
            if (pool->rebuildId && pool->rebuildId == entryIt->second.id)
                continue;
            // The poll may have been sent before this rebuild began; ending the entry on its word
            // would show the switch as finished too early.
            if (stale) {
                AppLog::d(kPlaylistStoreTag, QStringLiteral("ignoring a get_mix_status poll for %1 that predates the in-flight "
                                               "rebuild (%2)")
                                    .arg(lane, entryIt->second.id.value_or(QStringLiteral("client-inferred"))));
                continue;
            }
            endRebuild(lane);
            changedAny = true;
        }
        // Reached only with no rebuild open for the lane. A demo selection is local and must not
        // be overwritten by the engine's names.
        if (pool->playlistNames && !isDemoSourced(lane) && *pool->playlistNames != laneList(lane)) {
            laneList(lane) = *pool->playlistNames;
            changedAny = true;
        }
    }
    if (changedAny) {
        AppLog::d(kPlaylistStoreTag,
                  QStringLiteral("reconciled the active lanes from get_mix_status (the reply channel was behind)"));
        emit changed();
    }
}

// Its own epoch step makes older polls stale and marks this read. If a rebuild begins or another
// re-read starts before both answers are in, the epoch differs and the result is dropped, so it
// cannot end the newer rebuild.
QCoro::Task<> PlaylistStore::reloadActiveLanes()
{
    QPointer self(this);
    const HostTicket ticket = m_scope.ticket();
    const std::int64_t epoch = ++m_rebuildEpoch;
    try {
        json::object mainRequest{{"action", "get_active_playlists"}, {"collection", "main"}};
        const json::object main = co_await send(std::move(mainRequest));
        if (!self || !ticket.valid())
            co_return;
        json::object vocalsRequest{{"action", "get_active_playlists"}, {"collection", "vocals"}};
        const json::object vocals = co_await send(std::move(vocalsRequest));
        if (!self || !ticket.valid() || m_rebuildEpoch != epoch)
            co_return;
        m_mainSelection = namesOf(main);
        m_vocalsSelection = namesOf(vocals);
        endRebuild(kMain);
        endRebuild(kVocals);
        emit changed();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && ticket.valid() && m_rebuildEpoch == epoch)
            AppLog::w(kPlaylistStoreTag, QStringLiteral("re-read of the active lanes failed"), FatalHandler::describe(failure));
    }
}

// Raising the epoch makes polls sent to the previous host stale. Demo selections and the
// vocals-follow choice survive, as neither comes from a host's playlist list.
void PlaylistStore::resetForNewHost()
{
    m_readmitTimer->stop();
    ++m_rebuildEpoch;
    m_rebuilds.clear();
    m_playlists.clear();
    if (!isDemoSourced(kMain))
        m_mainSelection.clear();
    if (!isDemoSourced(kVocals))
        m_vocalsSelection.clear();
    m_loading = m_loaded = false;
    m_lastError.reset();
    m_lastActionFailure.reset();
    m_lastActionCause.reset();
    m_pendingOpenPlaylist.reset();
    m_readmitLine.reset();
    m_mainCount.reset();
    m_vocalsCount.reset();
    m_clipCounts.clear();
    m_membersCache.clear();
    m_origins.clear();
    m_packLabels.clear();
    emit changed();
}

// Stops the pending hold and forgets open rebuilds without a signal; the playlists and cached
// members stay.
void PlaylistStore::dispose()
{
    m_readmitTimer->stop();
    m_rebuilds.clear();
}
