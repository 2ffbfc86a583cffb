// What takes the link more than one request: Play once a new mix has material, the rereads after
// a song finished preparing or the mix changed, and the playlists reply.

#include "services/engine_link/websocket_service.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_log.h"

#include <QPointer>

#include <utility>

using namespace engine_link;

namespace {

// All four counts must be there as whole numbers. A frame with three of them, or with a count
// written as 3.0, gives false, and rereadAfterClipOutcome then asks the engine for the counts.
bool carriesManifestCounts(const json::object &frame)
{
    for (const char *key : {"pending", "in_progress", "done", "failed"}) {
        const json::value *v = jsonMember(frame, key);
        if (!v || !(v->is_int64() || v->is_uint64()))
            return false;
    }
    return true;
}

} // namespace

// ======================= play when the mix is ready =======================

QCoro::Task<std::optional<json::object>> WebSocketService::readMixStatusForPlay()
{
    // Straight to the engine: this read updates no store and not the time of the last status read.
    json::object request{{"action", "get_mix_status"}};
    // A failed request becomes an empty result, so playWhenMixReady treats it like a mix that is
    // not ready and asks again after its pause.
    try {
        co_return co_await sendRequest(std::move(request));
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// Polls until the surplus reaches minSurplus, then sends play once and returns what that gives.
// With minSurplus 2, answers of 0, 1 and 2 lead to play on the third. Cancelling, running out of
// time or losing the service ends it with false.
QCoro::Task<bool> WebSocketService::playWhenMixReady(PlayWhenReady options)
{
    // The service can be destroyed while this coroutine is suspended, so self is tested after each
    // wait before a member is touched again.
    QPointer<WebSocketService> self(this);
    Clock &clock = m_context->clock;
    const std::int64_t deadlineMs = clock.nowMs() + options.timeout.count();
    const auto cancelled = [&] { return options.isCancelled && options.isCancelled(); };
    for (;;) {
        if (cancelled())
            co_return false;
        const std::optional<json::object> answer = co_await readMixStatusForPlay();
        if (!self || cancelled())
            co_return false;
        // The deadline is tested once the answer is in, so a ready mix reported too late does not
        // start playing. Started at 1000 ms with a 5000 ms timeout, an answer at 6000 still counts
        // and one at 6001 does not.
        if (clock.nowMs() > deadlineMs)
            co_return false;
        if (answer && jsonString(*answer, "status") == std::optional<std::string_view>("success")) {
            if (const json::object *generation = jsonObject(*answer, "generation")) {
                if (const auto surplus = jsonNumber(*generation, "surplus"); surplus && *surplus >= options.minSurplus)
                    co_return sendTransportPlay();
            }
        }
        // A cancel during this pause is noticed when the loop comes round to its first test.
        co_await clock.sleep(options.pollEvery);
        if (!self)
            co_return false;
    }
}

void WebSocketService::cancelCapabilityReprobe()
{
    m_capabilityReprobe.reset();
}

// ======================= rereads =======================

void WebSocketService::pokeMixOverviewRefetch()
{
    auto *store = m_context->neighbours.mixOverview;
    if (!store || !m_context->mixOverviewBound || store->watcherCount() <= 0)
        return;
    // One reread runs at a time. Three pokes during a running read lead to a single further read,
    // which is needed because the running one may have been answered before the latest change.
    if (m_overviewReread.running) {
        m_overviewReread.again = true;
        return;
    }
    // Set before the coroutine is started, because a QCoro task runs at once up to its first
    // suspension and may already clear the flag by the time the call returns.
    m_overviewReread.running = true;
    fireAndForget(runOverviewRefetch(), QStringLiteral("overview reread"));
}

QCoro::Task<> WebSocketService::runOverviewRefetch()
{
    QPointer<WebSocketService> self(this);
    try {
        co_await m_context->neighbours.mixOverview->requestMixOverview();
    } catch (...) {
        // The store records its own failures.
    }
    if (!self)
        co_return;
    // The running flag has to be down before the next poke, which would otherwise just set "again"
    // and start nothing. Going through the poke also checks again that somebody is still watching.
    m_overviewReread.running = false;
    if (std::exchange(m_overviewReread.again, false))
        pokeMixOverviewRefetch();
}

void WebSocketService::rereadAfterClipOutcome(const json::object &frame)
{
    const auto stage = jsonString(frame, "stage");
    if (stage != std::optional<std::string_view>("completed") && stage != std::optional<std::string_view>("failed")
        && stage != std::optional<std::string_view>("deferred"))
        return;
    // A frame with its own counts spares the catalogue a request.
    if (!carriesManifestCounts(frame)) {
        if (auto *catalog = m_context->neighbours.catalogProcessing)
            catalog->rereadAfterClipOutcome([this] { return requestCatalogProcessingState(); });
    }
    // A failed or deferred song does not trigger a readiness reread.
    if (stage == std::optional<std::string_view>("completed"))
        pokeReadinessReread();
}

void WebSocketService::pokeReadinessReread()
{
    if (!m_context->neighbours.readiness)
        return;
    // Uses the same running and again flags as the overview reread, so a burst of finished songs
    // costs at most one more read after the current one.
    if (m_readinessReread.running) {
        m_readinessReread.again = true;
        return;
    }
    m_readinessReread.running = true;
    fireAndForget(runReadinessReread(), QStringLiteral("readiness reread"));
}

QCoro::Task<> WebSocketService::runReadinessReread()
{
    QPointer<WebSocketService> self(this);
    std::exception_ptr failure;
    try {
        co_await getReadiness();
    } catch (...) {
        // The exception is held until self has been tested, since logging it reads and writes
        // members.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Repeated failures log one warning, as nothing in this function lowers the flag again.
    if (failure && !m_readinessFailureLogged) {
        m_readinessFailureLogged = true;
        linkLog(
            LogLevel::Warn, "ws",
            QStringLiteral("could not re-read the readiness rollup after a song finished. Home keeps the last rollup"),
            json::string(errorText(failure)));
    }
    m_readinessReread.running = false;
    if (std::exchange(m_readinessReread.again, false))
        pokeReadinessReread();
}

// ======================= playlists =======================

std::vector<PlaylistRecord> WebSocketService::parsePlaylistsReply(const json::object &reply)
{
    return playlistRecordsFromReply(reply);
}

std::map<QString, PackPlaylistLabel> WebSocketService::parsePackPlaylistLabels(const json::object &reply)
{
    return packPlaylistLabelsFromReply(reply);
}
