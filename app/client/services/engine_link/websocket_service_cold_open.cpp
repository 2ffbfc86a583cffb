// The cold open of a host: the burst of reads after the handshake, the capability re-probe, the
// update check, the boot-state hydration and the library load.

#include "services/engine_link/websocket_service.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "services/engine_link/frame_router.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_liveness.h"
#include "services/engine_link/link_log.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"

#include <QPointer>

#include <utility>

using namespace engine_link;
using namespace std::chrono_literals;

namespace {

// Asks the engine for its state and feeds the replies into the client's stores. The burst fires a
// series of reads without waiting and arms a timer that repeats the capability read until the mix
// store knows whether onboarding is needed. The update check, boot state and library load await a
// reply instead. Boot state brings several bands at once; those that are ready are applied, and
// the set of names returned is empty when the read fails. After an await the service must still be
// alive, and boot state and library replies must also belong to the current link or host.
constexpr std::chrono::milliseconds kUpdateCheckTimeout = 30s;
constexpr std::chrono::milliseconds kBootStateTimeout = 12s;

// A band without the flag counts as finished; just an explicit true makes it pending.
bool notPending(const json::object &band)
{
    return jsonBool(band, "pending") != true;
}

/// A band shaped like a successful reply that the engine finished computing.
const json::object *readyBand(const json::object &bands, std::string_view name)
{
    const json::object *band = jsonObject(bands, name);
    // {"status": "success", "pending": true} gives null here, and so does a band with no status at
    // all.
    if (!band || jsonString(*band, "status") != std::optional<std::string_view>("success") || !notPending(*band))
        return nullptr;
    // Points into bands, so it is valid only while the reply holding them lives.
    return band;
}

QString failureText(const std::exception_ptr &error)
{
    return q(errorText(error));
}

} // namespace

// ======================= the burst =======================

void WebSocketService::sendHostColdOpenBurst()
{
    // The sends go out back to back and their results are not looked at, so one that reports
    // failure does not hold up the rest.
    send(json::object{{"action", "note_presence"}, {"foreground", true}});
    sendGetMixContent();
    m_liveness->sendTaggedEngineStateRead();
    sendGetEngineCapabilities();
    // Follows the first capability read because the timer covers just the repeats, the first of
    // them one interval later.
    startCapabilityReprobe();
    sendGetPlaylistClipCounts();
    sendGetAudioHealth();
}

bool WebSocketService::needsLibraryOnboardingUnknown() const
{
    const MixStore *mix = m_context->wiring.mixStore;
    // Without a mix store there is nowhere to read the answer from, so it counts as unknown.
    return !mix || !mix->connection().needsLibraryOnboardingKnown;
}

void WebSocketService::startCapabilityReprobe()
{
    // Drops a timer left from an earlier burst, so that two never probe side by side.
    cancelCapabilityReprobe();
    if (!needsLibraryOnboardingUnknown())
        return;
    m_capabilityReprobe = m_context->clock.createTimer();
    // Passing this as the context object ends the connection with the service, so the lambda
    // cannot run on a destroyed one.
    connect(m_capabilityReprobe.get(), &Timer::timeout, this, [this] { reprobeCapabilities(); });
    m_capabilityReprobe->start(kCapabilityReprobeInterval);
}

void WebSocketService::reprobeCapabilities()
{
    // Each tick sends one more read while the answer is unknown. The first tick that finds it
    // known stops the timer instead.
    if (needsLibraryOnboardingUnknown())
        sendGetEngineCapabilities();
    else
        cancelCapabilityReprobe();
}

// ======================= the update check =======================

QCoro::Task<json::object> WebSocketService::requestUpdateCheck()
{
    return sendRequest(json::object{{"action", "get_update_check"}}, kUpdateCheckTimeout);
}

QCoro::Task<> WebSocketService::refreshUpdateNudge()
{
    if (!m_context->neighbours.updateNudge)
        co_return;
    QPointer<WebSocketService> self(this);
    try {
        const json::object reply = co_await requestUpdateCheck();
        // Looked up again, since the nudge tested at the start may have been unwired during the
        // await.
        if (self)
            if (auto *nudge = m_context->neighbours.updateNudge)
                nudge->ingestReply(reply);
    } catch (const std::exception &) {
        // std::exchange sets the flag and returns its old value: the first failure sees false and
        // logs, later ones see true and stay quiet. self is tested first because the flag is a
        // member.
        if (self && !std::exchange(m_updateCheckFailureLogged, true))
            linkLog(LogLevel::Warn, "ws", QStringLiteral("get_update_check unavailable — update nudge stays hidden"),
                    json::string(errorText(std::current_exception())));
    }
}

// ======================= boot state =======================

QCoro::Task<json::object> WebSocketService::requestBootState()
{
    return sendRequest(json::object{{"action", "get_boot_state"}, {"accept_chunked", true}}, kBootStateTimeout);
}

QCoro::Task<std::set<QString>> WebSocketService::hydrateFromBootState()
{
    QPointer<WebSocketService> self(this);
    // Taken before the request and compared after it, so a reply that crosses a relink is not
    // applied. Sent at generation 3 and answered at 4, it yields the empty set.
    const std::int64_t generation = m_linkGeneration;
    std::set<QString> applied;
    json::object reply;
    try {
        reply = co_await requestBootState();
    } catch (const std::exception &) {
        if (self)
            linkLog(LogLevel::Warn, "ws",
                    QStringLiteral("get_boot_state unavailable — full individual cold-open fallback"),
                    json::string(errorText(std::current_exception())));
        co_return applied;
    }
    if (!self || m_linkGeneration != generation)
        co_return applied;
    // A missing status also differs from success and is logged as null.
    if (const auto status = jsonQString(reply, "status"); status != QStringLiteral("success")) {
        linkLog(LogLevel::Info, "ws",
                QStringLiteral("get_boot_state status=") + status.value_or(QStringLiteral("null"))
                    + QStringLiteral(" — full individual cold-open fallback"));
        co_return applied;
    }
    const json::object *nested = jsonObject(reply, "bands");
    // The bands may sit under their own key or at the top level. This reference points into reply,
    // which must therefore stay unchanged while the bands are read.
    const json::object &bands = nested ? *nested : reply;

    QStringList pending;
    // Names that are not strings are kept as their JSON text, so ["playback", 7] becomes playback
    // and 7.
    if (const json::array *names = jsonArray(reply, "pending"))
        for (const json::value &name : *names)
            pending << (name.is_string() ? toQString(name.get_string()) : toQString(encodeJson(name)));
    if (!pending.isEmpty()) {
        m_bootStatePending = pending;
        linkLog(LogLevel::Info, "ws",
                QStringLiteral("get_boot_state came back PARTIAL — refetching only the pending slots individually"),
                json::string(pending.join(QStringLiteral(", ")).toStdString()));
    }

    const LinkNeighbours &n = m_context->neighbours;
    // A throw costs just this band: its name stays out of applied and the hydration goes on with
    // the next.
    if (const json::object *readiness = readyBand(bands, "readiness"); readiness && n.readiness) {
        try {
            n.readiness->ingestReadinessReply(*readiness);
            applied.insert(QStringLiteral("readiness"));
        } catch (...) {
            linkLog(LogLevel::Warn, "ws",
                    QStringLiteral("boot readiness band ingest failed — will fall back to get_readiness"),
                    json::string(errorText(std::current_exception())));
        }
    }
    if (const json::object *status = readyBand(bands, "mix_status")) {
        m_lastMixStatusReadMs = m_context->clock.nowMs();
        applyMixStatusReply(*status, std::nullopt);
        applied.insert(QStringLiteral("mix_status"));
    }
    // No success status is asked for here; the band has to be finished and hold the array. That
    // check also guarantees that at() below finds its key.
    if (const json::object *drops = jsonObject(bands, "queued_drops");
        drops && notPending(*drops) && jsonArray(*drops, "queued_drops")) {
        if (n.queuedDrops)
            n.queuedDrops->replaceFromWire(drops->at("queued_drops"), jsonMember(*drops, "clip_directory"),
                                           jsonMember(*drops, "identity_warming"));
        applied.insert(QStringLiteral("queued_drops"));
    }
    if (const json::object *playback = readyBand(bands, "playback"); playback && jsonObject(*playback, "playback")) {
        // As if the engine had sent it: the router applies it as a playback reply.
        m_router->receiveText(q(encodeJson(*playback)));
    }
    const json::object *playlists = readyBand(bands, "playlists");
    const json::object *activeMain = readyBand(bands, "active_playlists_main");
    const json::object *activeVocals = readyBand(bands, "active_playlists_vocals");
    // All or nothing: if active_playlists_vocals alone is pending, the other two bands go unused
    // as well and playlists stays out of applied.
    if (n.playlists && playlists && activeMain && activeVocals && jsonArray(*activeMain, "playlist_names")
        && jsonArray(*activeVocals, "playlist_names")) {
        try {
            // Parsed before the store is touched, so an unreadable reply throws while the
            // playlists are still unchanged.
            const std::vector<PlaylistRecord> records = parsePlaylistsReply(*playlists);
            // Dereferences the array without a test, relying on the condition above having found
            // playlist_names in both bands.
            const auto activeNames = [](const json::object &band) {
                QStringList out;
                for (const json::value &name : *jsonArray(band, "playlist_names"))
                    out << (name.is_string() ? toQString(name.get_string()) : toQString(encodeJson(name)));
                return out;
            };
            n.playlists->applyHydration(activeNames(*activeMain), activeNames(*activeVocals), records,
                                        parsePackPlaylistLabels(*playlists));
            applied.insert(QStringLiteral("playlists"));
        } catch (...) {
            linkLog(LogLevel::Warn, "ws",
                    QStringLiteral("boot playlists band unreadable — will fall back to list_playlists"),
                    json::string(errorText(std::current_exception())));
        }
    }
    co_return applied;
}

// ======================= the library =======================

QCoro::Task<json::object> WebSocketService::sendGetLibraryWithFeatures()
{
    QPointer<WebSocketService> self(this);
    HostScope *scope = m_context->wiring.hostScope;
    // Both marks are taken before the await. Afterwards the ticket decides whether a failure may
    // be recorded and the epoch whether a reply may be applied, which keeps an earlier host's
    // result out of the current library.
    const std::int64_t epoch = hostEpoch();
    const auto ticket = scope ? std::optional(scope->ticket()) : std::nullopt;
    json::object request{{"action", "get_library_with_features"}, {"limit", 60}, {"accept_chunked", true}};
    json::object reply;
    try {
        reply = co_await sendRequest(std::move(request), 120s);
    } catch (const std::exception &) {
        // With no host scope there is no ticket, and the failure is recorded. The exception
        // reaches the caller in either case.
        if (self && (!ticket || ticket->valid()))
            if (auto *library = m_context->neighbours.library)
                library->recordLoadFailure(failureText(std::current_exception()));
        throw;
    }
    // A reply from an earlier host still goes back to the caller, but no store sees it.
    if (!self || hostEpoch() != epoch)
        co_return reply;
    auto *library = m_context->neighbours.library;
    const auto status = jsonQString(reply, "status");
    if (status == QStringLiteral("success")) {
        const json::value *clips = jsonMember(reply, "clips");
        // A success without clips hands the library a JSON null instead of skipping the
        // replacement.
        if (library)
            library->replaceFromWire(clips ? *clips : json::value(nullptr), jsonInt(reply, "total_in_library"));
        // Fed from the same clips even when no library store is wired. Entries that are not
        // objects are skipped, so an object, a number and another object give two entries.
        if (auto *readiness = m_context->neighbours.readiness; readiness && clips && clips->is_array()) {
            std::vector<json::object> entries;
            for (const json::value &clip : clips->get_array())
                if (clip.is_object())
                    entries.push_back(clip.get_object());
            readiness->ingestLibraryReadiness(entries);
        }
    } else if (library) {
        // An error status does not throw: it is recorded here and the reply returned, so callers
        // must read the status themselves.
        library->recordLoadFailure(QStringLiteral("server returned status ") + status.value_or(QStringLiteral("null")));
    }
    co_return reply;
}
