// The link's reads and the reports the router feeds: mix-status polling and engine-state edges,
// worker health, capabilities, guest registration, queued drops and the store wiring.

#include "services/engine_link/websocket_service.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_liveness.h"
#include "services/engine_link/link_log.h"
#include "state/host_scope.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"

#include <QPointer>

#include <stdexcept>
#include <utility>

using namespace engine_link;

namespace {

// Wires stores to the link, keeps the mix status current, and handles worker health, capabilities,
// queued drops, guest registration and pairing. Mix status is read on a slow poll or when an
// engine-state report shows a relevant change; both paths go through requestGetMixStatus, which
// passes the reply on to the status, playlist and mix stores. Replies that change shared state are
// applied only while the service exists and is not dying, and for mix status and registration only
// if the link generation is still the one the request was sent under. Host rights hang on that
// same generation.
constexpr int kPollEveryBeats = 3;
// Serves two purposes: the poll skips a beat if a read was issued less than this long ago, and an
// engine-state report may call the status stale only once this time has passed.
constexpr std::int64_t kMixStatusFreshMs = 3'000;

QString orNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

// Keeps an unknown flag apart from a false one in the log text.
QString orNull(const std::optional<bool> &flag)
{
    return flag ? (*flag ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}

} // namespace

// ======================= store wiring =======================

void WebSocketService::setMixOverviewStore(link_neighbours::MixOverviewStore *store)
{
    // Passing null unwires the store and clears the bound flag; no callbacks are handed out then.
    m_context->neighbours.mixOverview = store;
    m_context->mixOverviewBound = store != nullptr;
    if (!store)
        return;
    // The callbacks hold a plain pointer to this service, so it must outlive every call the store
    // makes through them.
    store->bindWebSocketCallbacks(link_neighbours::MixOverviewCallbacks{
        .extendMixForward = [this](std::int64_t segments) { return sendExtendMixForward(segments); },
        .getMixOverview = [this] { return sendGetMixOverview(); },
        .getSegmentrefAlternatives =
            [this](std::int64_t index, QString kind, std::int64_t topN, std::optional<QString> segrefId,
                   std::optional<std::int64_t> segmentrefIndex) {
                return sendGetSegmentrefAlternatives(index, std::move(kind), topN, std::move(segrefId),
                                                     segmentrefIndex);
            },
        .setCompsegSelectedVocals =
            [this](std::int64_t index, std::vector<std::int64_t> mash) {
                return sendSetCompsegSelectedVocals(index, std::move(mash));
            },
        .swapSegmentref = [this](SegmentrefSwap swap) { return sendSwapSegmentref(std::move(swap)); },
    });
}

void WebSocketService::setMixLibraryStore(link_neighbours::MixLibraryStore *store)
{
    m_context->neighbours.mixLibrary = store;
    m_context->mixLibraryBound = store != nullptr;
    if (store)
        store->setListMixesCallback([this] { return requestListMixes(); });
}

void WebSocketService::setPlaylistStore(link_neighbours::PlaylistStore *store)
{
    m_context->neighbours.playlists = store;
    if (store)
        store->setMixRunningCallback(
            [this] { return m_context->wiring.mixStatusStore && m_lastMixRunning.value_or(false); });
}

void WebSocketService::setEligiblePoolStore(link_neighbours::EligiblePoolStore *store)
{
    m_context->neighbours.eligiblePool = store;
}

void WebSocketService::setQueuedDropsStore(link_neighbours::QueuedDropsStore *store)
{
    m_context->neighbours.queuedDrops = store;
}

void WebSocketService::setRegenerateStore(link_neighbours::RegenerateStore *store)
{
    m_context->neighbours.regenerate = store;
}

void WebSocketService::setTranscribeStore(link_neighbours::TranscribeStore *store)
{
    m_context->neighbours.transcribe = store;
}

void WebSocketService::setCatalogProcessingStore(link_neighbours::CatalogProcessingStore *store)
{
    m_context->neighbours.catalogProcessing = store;
}

void WebSocketService::setReadinessStore(link_neighbours::ReadinessStore *store)
{
    m_context->neighbours.readiness = store;
}

void WebSocketService::setQueryLibraryStore(link_neighbours::QueryLibraryStore *store)
{
    m_context->neighbours.queryLibrary = store;
}

void WebSocketService::setLibraryStore(link_neighbours::LibraryStore *store)
{
    m_context->neighbours.library = store;
}

void WebSocketService::setUpdateNudgeStore(link_neighbours::UpdateNudgeStore *store)
{
    m_context->neighbours.updateNudge = store;
}

void WebSocketService::setScanLibraryStore(link_neighbours::ScanLibraryStore *store)
{
    m_context->neighbours.scanLibrary = store;
}

void WebSocketService::clearScanLibraryStore(link_neighbours::ScanLibraryStore *store)
{
    // Clears the slot only if it still holds the caller's store. If A was replaced by B, a late
    // clear from A leaves B wired.
    if (m_context->neighbours.scanLibrary == store)
        m_context->neighbours.scanLibrary = nullptr;
}

link_neighbours::ScanLibraryStore *WebSocketService::scanLibraryStore() const
{
    return m_context->neighbours.scanLibrary;
}

// ======================= mix status =======================

bool WebSocketService::mayReadMixStatus() const
{
    // A session that is not a guest may read; a guest session needs host rights on the current
    // connection. True also means that mixStatusStore is set, which refreshStatusOnEngineStateEdge
    // relies on.
    return m_context->wiring.mixStatusStore && (!m_context->guestSession || hostRightsOnThisConnection());
}

void WebSocketService::maybePollMixStatus()
{
    // The count goes up on every beat, even when reading is not allowed, so beats 3, 6, 9 and so
    // on are the candidates.
    if (++m_pollBeatCount % kPollEveryBeats != 0 || !mayReadMixStatus())
        return;
    // A read from another path counts as well: 2,999 ms after it this beat is skipped, at 3,000 ms
    // it reads.
    if (m_context->clock.nowMs() - m_lastMixStatusReadMs < kMixStatusFreshMs)
        return;
    fireAndForget(readMixStatusQuietly(), QStringLiteral("mix status poll"));
}

// Nobody awaits the polled read, so its exception ends here. By then requestGetMixStatus has
// already marked the status unavailable where that applied.
QCoro::Task<> WebSocketService::readMixStatusQuietly()
{
    try {
        co_await requestGetMixStatus();
    } catch (...) {
        // The next beat reads again.
    }
}

QCoro::Task<json::object> WebSocketService::requestGetMixStatus()
{
    QPointer<WebSocketService> self(this);
    // Stamped before sending, so a read that is pending or has failed also holds back the next
    // poll.
    m_lastMixStatusReadMs = m_context->clock.nowMs();
    std::optional<std::int64_t> issuedAtEpoch;
    // Taken before the await, so reconcileFromServer gets the epoch in force when the question was
    // asked, not the one when the answer came.
    if (auto *playlists = m_context->neighbours.playlists)
        issuedAtEpoch = playlists->rebuildEpoch();
    const std::int64_t generation = m_linkGeneration;
    json::object reply;
    std::exception_ptr failure;
    try {
        json::object request{{"action", "get_mix_status"}};
        reply = co_await sendRequest(std::move(request));
        // If the request left under generation 4 and the link is now at 5, the reply describes an
        // old connection and must not touch the stores. The caller still gets it.
        if (self && !m_context->dying && m_linkGeneration == generation) {
            if (jsonString(reply, "status") != "success") {
                if (MixStatusStore *status = m_context->wiring.mixStatusStore)
                    status->markStatusUnavailable();
            }
            // Stands inside the try so that an exception from a store while applying the reply is
            // treated as a failed reading. For a reply without success it returns at once.
            applyMixStatusReply(reply, issuedAtEpoch);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A wire error of the status store is a failed reading too.
        if (self && !m_context->dying && m_linkGeneration == generation) {
            if (MixStatusStore *status = m_context->wiring.mixStatusStore)
                status->markStatusUnavailable();
        }
        // The caller sees the original exception even when the link has changed and the store was
        // left alone.
        std::rethrow_exception(failure);
    }
    co_return reply;
}

void WebSocketService::applyMixStatusReply(const json::object &reply, std::optional<std::int64_t> issuedAtEpoch)
{
    if (jsonString(reply, "status") != "success")
        return;
    MixStatusStore *status = m_context->wiring.mixStatusStore;
    if (!status)
        return;
    // Must come before the poolFor calls below, which read the pools out of the store this line
    // has just updated.
    status->applyFromWire(reply);
    const json::object *generation = jsonObject(reply, "generation");
    // A reply without a generation object resets the value to unknown instead of keeping the last
    // one.
    m_lastMixRunning = generation ? jsonBool(*generation, "mix_running") : std::nullopt;
    if (auto *playlists = m_context->neighbours.playlists)
        playlists->reconcileFromServer(issuedAtEpoch, status->poolFor(QStringLiteral("main")),
                                       status->poolFor(QStringLiteral("vocals")));
    MixStore *mix = m_context->wiring.mixStore;
    const json::object *audio = jsonObject(reply, "audio");
    if (mix && audio) {
        // A missing stream_dead counts as false, so it clears an earlier true.
        mix->setAudioStreamDead(jsonBool(*audio, "stream_dead") == true);
        // Here a missing key leaves the previous value in place, unlike stream_dead.
        if (audio->contains("audio_output_degraded"))
            mix->setAudioOutputDegraded(jsonBool(*audio, "audio_output_degraded") == true);
    }
}

void WebSocketService::refreshStatusOnEngineStateEdge(const json::object &state)
{
    const EngineStateEdge now{jsonQString(state, "audio_state"), jsonBool(state, "is_playing")};
    // The new state is stored before any early return, so the next report is compared with this
    // one even if no read was allowed now.
    const std::optional<EngineStateEdge> previous = std::exchange(m_lastEngineStateEdge, now);
    if (!mayReadMixStatus())
        return;
    const MixStatusStore *status = m_context->wiring.mixStatusStore;
    const std::optional<QString> &statusAudio = status->status().audioState;
    // Catches a status reading that has fallen behind: the engine says ready while the last
    // reading says parked or waking, and that read was issued at least 3 seconds ago.
    const bool stale = now.audioState == QLatin1String("ready")
                       && (statusAudio == QLatin1String("parked") || statusAudio == QLatin1String("waking"))
                       && m_context->clock.nowMs() - m_lastMixStatusReadMs >= kMixStatusFreshMs;
    // The first report has nothing to be compared with, so it can trigger a read only by showing
    // the status to be stale.
    if (!previous && !stale)
        return;
    // Both values must be known; going from unknown to playing is not an edge.
    const bool playingEdge = previous && previous->isPlaying && now.isPlaying && *previous->isPlaying != *now.isPlaying;
    // Only arriving at ready counts: parked to ready is an edge, ready to parked or unknown to
    // ready is not.
    const bool audioEdge = previous && previous->audioState && *previous->audioState != QLatin1String("ready")
                           && now.audioState == QLatin1String("ready");
    if (!stale && !playingEdge && !audioEdge)
        return;
    linkLog(LogLevel::Info, "ws",
            QStringLiteral("engine state edge (playing %1 to %2, audio %3 to %4, status read says %5): reading mix "
                           "status now")
                .arg(orNull(previous ? previous->isPlaying : std::nullopt), orNull(now.isPlaying),
                     orNull(previous ? previous->audioState : std::nullopt), orNull(now.audioState),
                     orNull(statusAudio)));
    // The playing and audio edges do not wait for the 3-second limit, since the change itself
    // makes the last reading outdated.
    fireAndForget(readMixStatusQuietly(), QStringLiteral("mix status read on an engine-state edge"));
}

// ======================= worker health and capabilities =======================

void WebSocketService::noteWorkerUnavailable(const json::object &frame)
{
    publishEngineStartup(m_engineStartup.afterWorkerUnavailable(frame, m_context->clock.nowMs()));
}

// The mix store is told on every unhealthy report, repeats included, while the startup state is
// published only when the health text changes.
void WebSocketService::noteMixWorkerHealth(const QString &health)
{
    if (health != QLatin1String("healthy")) {
        if (MixStore *mix = m_context->wiring.mixStore)
            mix->noteMixWorkerDown();
    }
    if (m_engineStartup.workerHealth != health)
        publishEngineStartup(m_engineStartup.withWorkerHealth(health));
}

void WebSocketService::reportCapabilities(const json::object &frame)
{
    // A capabilities reply ends a worker start, or else clears the worker-health note.
    publishEngineStartup(m_engineStartup.afterPlaybackState());
    const auto report = EngineCapabilityReport::fromCapabilitiesReply(frame);
    // An unreadable or unchanged report stops here, so the signal and the warning below come once
    // per change. The startup state above has been published in any case.
    if (!report || *report == m_capabilityReport)
        return;
    m_capabilityReport = *report;
    emit capabilityReportChanged();
    if (report->reportsDegradation()) {
        json::array degraded;
        for (const auto &capability : report->degraded)
            degraded.emplace_back(capability.toString().toStdString());
        linkLog(LogLevel::Warn, "ws", QStringLiteral("engine reports DEGRADED capabilities"), std::move(degraded));
    }
}

void WebSocketService::applyAcsWindow(const AcsWindowState &state)
{
    m_acsWindowReport = m_acsWindowReport.applied(state);
    emit acsWindowReportChanged();
}

// ======================= queued drops =======================

QCoro::Task<> WebSocketService::readQueuedDropsQuietly()
{
    try {
        co_await requestGetQueuedDrops();
    } catch (...) {
        // A failed read changes nothing; the next change of the drops reads again.
    }
}

QCoro::Task<json::object> WebSocketService::requestGetQueuedDrops()
{
    QPointer<WebSocketService> self(this);
    json::object request{{"action", "get_queued_drops"}};
    json::object reply = co_await sendRequest(std::move(request));
    // Beyond this point the members are used, so a destroyed or dying service only passes the
    // reply on.
    if (!self || m_context->dying)
        co_return reply;
    auto *store = m_context->neighbours.queuedDrops;
    const json::value *drops = reply.if_contains("queued_drops");
    // The list is replaced only by a successful reply that contains queued_drops. The other two
    // values may be null pointers, and all three point into reply, which lives until the coroutine
    // ends.
    if (store && drops && jsonString(reply, "status") == "success")
        store->replaceFromWire(*drops, reply.if_contains("clip_directory"), reply.if_contains("identity_warming"));
    co_return reply;
}

// ======================= guests =======================

bool WebSocketService::hostRightsOnThisConnection() const
{
    // Rights end with the connection: registered as host on generation 3, this is false once the
    // link reaches 4, until a new registration. An empty value never matches.
    return m_hostRegisteredGeneration == m_linkGeneration;
}

QCoro::Task<RegisterGuestResult> WebSocketService::registerGuest(RegisterGuestRequest request)
{
    // Any one of the three identities is enough. With none, the exception is kept in the task and
    // no frame is sent.
    if (!request.guid && !request.accountSub && !request.pairingId)
        throw std::invalid_argument(
            "register_guest needs an identity: pass guid or accountSub (or a pairingId, which IS the identity)");
    QPointer<WebSocketService> self(this);
    const std::int64_t generation = m_linkGeneration;
    const json::object reply = co_await sendRequest(request.frame());
    // A refusal is an ordinary result, not an exception, and leaves earlier host rights as they
    // were.
    if (jsonString(reply, "status") != "success")
        co_return RegisterGuestResult::refused(reply);
    const auto connectionClass = connectionClassFromWire(jsonQString(reply, "connection_class").value_or(QString()));
    // A class that cannot be mapped must not pass for host or guest. The message shows a string as
    // it is, any other JSON value encoded, and a missing one as null.
    if (!connectionClass)
        throw std::logic_error(
            "register_guest succeeded with unknown connection_class: "
            + (reply.if_contains("connection_class")
                   ? (reply.at("connection_class").is_string() ? std::string(reply.at("connection_class").get_string())
                                                               : encodeJson(reply.at("connection_class")))
                   : std::string("null")));
    // Rights are recorded only if the connection that was registered is still the current one.
    // After a reconnect the result is still returned, but it grants nothing on the new link.
    if (self && !m_context->dying && m_linkGeneration == generation) {
        if (*connectionClass == ConnectionClass::Host) {
            m_hostRegisteredGeneration = generation;
        } else {
            // Registering as something other than host on the same connection takes earlier host
            // rights away.
            m_hostRegisteredGeneration.reset();
            // A guest sees the engine's state without waiting for a beat.
            m_liveness->sendTaggedEngineStateRead();
        }
    }
    co_return RegisterGuestResult::accepted(reply, *connectionClass);
}

QCoro::Task<QString> WebSocketService::getPairChallenge(QString pairingId)
{
    json::object request{{"action", "get_pair_challenge"}, {"pairing_id", pairingId.toStdString()}};
    const json::object reply = co_await sendRequest(std::move(request));
    const auto nonce = jsonQString(reply, "nonce");
    // Success alone is not enough: a missing or empty nonce also leads to the exception below.
    if (jsonString(reply, "status") == "success" && nonce && !nonce->isEmpty())
        co_return *nonce;
    // The code is preferred because it is more specific than the status. Status "error" with code
    // "expired" ends the message in "expired"; with neither it ends in "null".
    const auto why = jsonString(reply, "code") ? jsonString(reply, "code") : jsonString(reply, "status");
    throw std::logic_error("get_pair_challenge did not return a challenge: " + std::string(why.value_or("null")));
}
