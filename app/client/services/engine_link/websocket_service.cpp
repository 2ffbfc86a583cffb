#include "services/engine_link/websocket_service.h"

#include "kit/fatal_handler.h"
#include "kit/clock.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "services/host/tcp_phase_probe.h"
#include "services/identity/host_identity.h"
#include "kit/log/app_log.h"
#include "kit/log/dev_console.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "models/mix/mashup_state.h"
#include "state/mix/mix_store.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QUrl>

#include <boost/json/monotonic_resource.hpp>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>

using namespace engine_link;
using std::chrono::milliseconds;

namespace {

constexpr LinkStatus kConnected = LinkStatus::Connected;
constexpr LinkStatus kReconnecting = LinkStatus::Reconnecting;
constexpr LinkStatus kDisconnected = LinkStatus::Disconnected;
const QString kTcpAbandoned = QStringLiteral("tcp=unknown (probe abandoned)");

QString q(std::string_view text)
{
    return toQString(text);
}

std::string errorText(const std::exception_ptr &error)
{
    return FatalHandler::describe(error).toStdString();
}

std::string actionOf(const json::object &frame)
{
    return std::string(jsonString(frame, "action").value_or(""));
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// ---- failures ----

[[noreturn]] void failNotConnected()
{
    throw NotConnectedException();
}

std::exception_ptr disconnectedError()
{
    return std::make_exception_ptr(DisconnectedException());
}

[[noreturn]] void failTimedOut()
{
    throw RequestTimeoutException();
}

std::exception_ptr hostChangedError()
{
    return std::make_exception_ptr(HostChangedException::instance());
}

/// The type of an error, for the "tcp=unknown (…)" diagnosis.
QString errorTypeName(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        int status = 0;
        char *demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(e).name());
        std::free(demangled);
        return name;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString urlFor(const HostAddress &address)
{
    return QStringLiteral("ws://") + address.normalized();
}

} // namespace

class WebSocketService::HostStateHeldHere final : public HostScopedStore
{
public:
    explicit HostStateHeldHere(WebSocketService &link)
        : m_link(link)
    {}
    void resetForNewHost() override { m_link.resetHostStateHeldHere(); }

private:
    WebSocketService &m_link;
};

WebSocketService::WebSocketService(Clock &clock, LinkTransportFactory transports, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_transports(std::move(transports))
{
    m_hostStateHeldHere = std::make_unique<HostStateHeldHere>(*this);
    tcpProbe = [](const QString &host, int port) { return probeTcpPhase(host, port); };
}

WebSocketService::~WebSocketService()
{
    m_dying = true;
    if (m_hostScope)
        m_hostScope->removeSource(this);
    m_heartbeatTimer.reset();
    m_handshakeTimer.reset();
    m_reconnectTimer.reset();
    m_livenessTimer.reset();
    m_resumeProbeTimer.reset();
    abandonTcpProbe();
    failAllPending(disconnectedError);
}

namespace {
WebSocketService *g_instance = nullptr;
} // namespace

WebSocketService *WebSocketService::instance()
{
    return g_instance;
}

void WebSocketService::setInstance(WebSocketService *link)
{
    g_instance = link;
}

void WebSocketService::setHostScope(HostScope *scope)
{
    if (m_hostScope)
        m_hostScope->removeSource(this);
    m_hostScope = scope;
    if (m_hostScope) {
        // A scan store that is wired to the link joins this source when it exists.
        m_hostScope->addSource(this, [this] { return std::vector<HostScopedStore *>{m_hostStateHeldHere.get()}; });
    }
}

void WebSocketService::setEngineEventLog(EngineEventLogStore *store, EngineEventLogPersistence *persistence)
{
    m_eventLogStore = store;
    m_eventLogPersistence = persistence;
}

// ======================= requests =======================

QCoro::Task<json::object> WebSocketService::sendRequest(json::object request, milliseconds timeout)
{
    if (!m_channel)
        failNotConnected();
    QPointer<WebSocketService> self(this);
    // Long engine jobs pause the dead-link rules while they run.
    const bool isLong = timeout.count() > kLongRequestMs;
    if (isLong)
        ++m_longRequestsInFlight;
    struct LongRequestMark
    {
        QPointer<WebSocketService> link;
        bool counted;
        ~LongRequestMark()
        {
            if (counted && link && link->m_longRequestsInFlight > 0)
                --link->m_longRequestsInFlight;
        }
    } mark{self, isLong};
    auto first = sendRequestWithBusyRetry(request, timeout);
    co_return co_await withGuestReregisterRetry(std::move(request), timeout, std::move(first));
}

QCoro::Task<json::object> WebSocketService::withGuestReregisterRetry(json::object request, milliseconds timeout,
                                                                     QCoro::Task<json::object> firstReply)
{
    QPointer<WebSocketService> self(this);
    const std::int64_t epoch = hostEpoch();
    json::object reply = co_await std::move(firstReply);
    const std::string action = actionOf(request);
    if (!self || m_dying || !isUnregisteredRefusal(reply) || action == "register_guest" || !onUnregisteredRefusal)
        co_return reply;
    log(LogLevel::Warn, "ws", QStringLiteral("action refused: this connection has no class — re-registering"),
        json::object{{"action", action}});
    auto hook = onUnregisteredRefusal;
    bool registered = false;
    try {
        registered = co_await hook();
    } catch (...) {
        if (self)
            log(LogLevel::Warn, "ws", QStringLiteral("re-registration hook threw"),
                json::string(errorText(std::current_exception())));
        co_return reply;
    }
    if (!self || m_dying || !registered)
        co_return reply;
    if (hostEpoch() != epoch)
        std::rethrow_exception(hostChangedError());
    co_return co_await sendRequestWithBusyRetry(std::move(request), timeout);
}

QCoro::Task<json::object> WebSocketService::sendRequestWithBusyRetry(json::object request, milliseconds timeout)
{
    QPointer<WebSocketService> self(this);
    Clock &clock = m_clock;
    const std::int64_t deadline = clock.nowMs() + timeout.count();
    const std::int64_t busyWindowEnd = clock.nowMs() + kBusyWindowMs;
    const std::int64_t epoch = hostEpoch();
    // Requests that are part of a gesture, or that name themselves, keep one id for every attempt.
    const auto ownId = jsonString(request, "request_id");
    const bool keepId = request.contains("gesture_seq") || ownId.has_value();
    std::string fixedId;
    if (keepId)
        fixedId = ownId ? std::string(*ownId) : m_sequencer.takeRequestId(RequestIdKind::Request);
    std::optional<std::string> heldBy;
    int attempt = 0;
    while (clock.nowMs() < deadline) {
        if (!self || m_dying)
            std::rethrow_exception(disconnectedError());
        ++attempt;
        std::string id = keepId ? fixedId : m_sequencer.takeRequestId(RequestIdKind::Request);
        json::object reply = co_await dispatchOnce(request, std::move(id), deadline - clock.nowMs());
        if (!isRetryableBusyReply(reply))
            co_return reply;
        if (auto held = heldByText(reply))
            heldBy = std::move(held);
        const std::int64_t waitMs = busyRetryWaitMs(reply);
        if (busyGivesUp(attempt, clock.nowMs(), waitMs, busyWindowEnd, deadline))
            throw BusyRejectException(heldBy ? std::optional<QString>(q(*heldBy)) : std::nullopt);
        if (waitMs > 0)
            co_await clock.sleep(milliseconds(waitMs));
        if (!self || m_dying)
            std::rethrow_exception(disconnectedError());
        if (hostEpoch() != epoch)
            std::rethrow_exception(hostChangedError());
    }
    failTimedOut();
}

QCoro::Task<json::object> WebSocketService::dispatchOnce(const json::object &request, std::string id,
                                                         std::int64_t timeLeftMs)
{
    QPointer<WebSocketService> self(this);
    const std::string action = actionOf(request);
    auto pending = std::make_shared<PendingReply>();
    registerPending(id, pending);
    json::object framed = request;
    framed["request_id"] = id;
    if (!send(framed)) {
        removePending(id, pending.get());
        m_chunks.remove(id);
        if (m_handshakeHeld)
            throw HostHandshakeHeldException(action.empty() ? std::nullopt : std::optional<QString>(q(action)));
        log(LogLevel::Warn, "ws",
            QStringLiteral("request could not be sent — failing it now rather than waiting out the deadline"),
            json::object{{"request_id", id}, {"action", action}});
        failNotConnected();
    }
    pending->settleAfter(m_clock, milliseconds(timeLeftMs), ReplyOutcome::timedOut());
    ReplyOutcome &outcome = co_await *pending;
    switch (outcome.kind) {
    case ReplyOutcome::Kind::Reply:
        co_return std::move(outcome.reply);
    case ReplyOutcome::Kind::Failed:
        std::rethrow_exception(outcome.error);
    case ReplyOutcome::Kind::TimedOut:
        break;
    }
    if (self && !m_dying) {
        log(LogLevel::Warn, "ws",
            QStringLiteral("request timed out — a late reply will be dropped by the reply router"),
            json::object{{"request_id", id}, {"action", action}, {"timeout_ms", timeLeftMs}});
        removePending(id, pending.get());
        m_chunks.remove(id);
    }
    failTimedOut();
}

bool WebSocketService::send(const json::object &frame)
{
    const std::string action = actionOf(frame);
    if (m_handshakeHeld) {
        ++m_heldFrameCount;
        log(LogLevel::Info, "ws",
            QStringLiteral("frame held back: ") + q(action)
                + QStringLiteral(" (the engine build check has not passed yet)"));
        return false;
    }
    if (!m_channel)
        return false;
    try {
        const json::object framed = m_sequencer.frame(frame);
        m_channel->sendText(q(encodeJson(framed)));
        return true;
    } catch (...) {
        log(LogLevel::Error, "ws", QStringLiteral("send failed — frame dropped"),
            json::object{{"action", action}, {"error", errorText(std::current_exception())}});
        return false;
    }
}

bool WebSocketService::isConnected() const
{
    return linkStatus() == kConnected;
}

bool WebSocketService::hasPendingCompleter(std::string_view requestId) const
{
    return !requestId.empty() && findPending(requestId) != nullptr;
}

std::int64_t WebSocketService::hostEpoch() const
{
    return (m_hostScope ? m_hostScope->epoch() : 0) + m_linkHostCounter;
}

std::shared_ptr<PendingReply> WebSocketService::findPending(std::string_view id) const
{
    for (const auto &entry : m_pendingRequests) {
        if (entry.id == id)
            return entry.reply;
    }
    return nullptr;
}

void WebSocketService::registerPending(const std::string &id, std::shared_ptr<PendingReply> reply)
{
    removePending(id);
    m_pendingRequests.push_back(PendingEntry{id, std::move(reply)});
}

bool WebSocketService::removePending(std::string_view id, const PendingReply *only)
{
    auto it = std::find_if(m_pendingRequests.begin(), m_pendingRequests.end(),
                           [&](const PendingEntry &e) { return e.id == id && (!only || e.reply.get() == only); });
    if (it == m_pendingRequests.end())
        return false;
    m_pendingRequests.erase(it);
    return true;
}

void WebSocketService::failAllPending(const std::function<std::exception_ptr()> &error)
{
    // Settle after emptying: a waiter resumes at once and may send again.
    auto waiting = std::exchange(m_pendingRequests, {});
    for (auto &entry : waiting)
        entry.reply->settle(ReplyOutcome::failed(error()));
}

// ======================= inbound =======================

void WebSocketService::onTransportText(LinkTransport *from, const QString &text)
{
    if (from != m_channel)
        return;
    m_lastInboundMs = m_clock.nowMs();
    const std::string utf8 = text.toStdString();
    try {
        // The frame's values live in one arena that stays alive as long as any of them is kept.
        auto decoded = decodeInboundFrame(utf8, json::make_shared_resource<json::monotonic_resource>());
        if (!decoded)
            throw std::runtime_error(decoded.error());
        handleMessage(std::move(*decoded));
    } catch (...) {
        dropInboundFrame(errorText(std::current_exception()), frameSnippet(utf8));
    }
}

void WebSocketService::dropInboundFrame(const std::string &error, const std::string &snippet)
{
    const auto n = countDroppedFrame();
    log(LogLevel::Warn, "ws",
        QStringLiteral("dropping malformed/unhandled inbound frame (droppedMessageCount=%1)").arg(n),
        json::object{{"error", error}, {"snippet", snippet}, {"stack", ""}});
}

void WebSocketService::handleMessage(json::object frame)
{
    if (m_handshakeHeld) {
        if (++m_ignoredFrameCount == 1) {
            const auto first = jsonString(frame, "action") ? jsonString(frame, "action") : jsonString(frame, "event");
            log(LogLevel::Info, "ws",
                QStringLiteral("ignoring frames from the engine until the build check passes (first: ")
                    + q(first.value_or("null")) + QStringLiteral(")"));
        }
        return;
    }
    if (const auto installId = jsonString(frame, "host_install_id"); installId && m_hostIdentity) {
        const QString id = q(*installId);
        m_hostIdentity->learn(m_url, id);
        if (m_hostScope && m_hostIdentity->lastLearnedIdFor(m_url) == id)
            m_hostScope->hostStated(m_url, id);
    }
    // Match the waiting request before routing, so that a frame some branch claimed without
    // completing its caller still reaches it.
    std::string countingId;
    std::shared_ptr<PendingReply> waiting;
    if (auto id = countingRequestId(frame)) {
        countingId = std::string(*id);
        waiting = findPending(countingId);
    }
    std::exception_ptr routingError;
    try {
        // A branch that completes the caller moves the frame to it; the backstop below reads the
        // frame only when no branch did.
        routeMessage(frame);
    } catch (...) {
        routingError = std::current_exception();
    }
    if (waiting && findPending(countingId) == waiting) {
        removePending(countingId, waiting.get());
        if (!routingError) {
            log(LogLevel::Debug, "ws",
                QStringLiteral("reply BACKSTOP: request_id=") + q(countingId)
                    + QStringLiteral(
                        " was claimed by a shape/event branch that did not resolve it — completing its caller"));
            waiting->settle(ReplyOutcome::of(std::move(frame)));
        } else {
            log(LogLevel::Warn, "ws",
                QStringLiteral("reply BACKSTOP: request_id=") + q(countingId)
                    + QStringLiteral(" was delivered but routing it threw — failing its caller rather than reporting a "
                                     "half-applied frame as a clean reply"),
                json::object{{"request_id", countingId}, {"error", errorText(routingError)}});
            waiting->settle(
                ReplyOutcome::failed(std::make_exception_ptr(ReplyRoutingException(q(countingId), routingError))));
        }
    }
    if (routingError)
        std::rethrow_exception(routingError);
}

void WebSocketService::routeMessage(json::object &frame)
{
    if (isChunkHeader(frame)) {
        beginChunkedReply(frame);
        return;
    }
    if (auto of = chunkOf(frame)) {
        appendChunk(std::string(*of), frame);
        return;
    }
    // Named events, and the reply shapes other than playback and engine state, join here with the
    // full router.
    if (const auto *playback = jsonObject(frame, "playback")) {
        const auto id = jsonString(frame, "request_id");
        if (!id || !hasPendingCompleter(*id)) {
            applyPlayback(frame, *playback);
            return;
        }
    }
    if (const auto *state = jsonObject(frame, "state")) {
        applyEngineState(frame, *state);
        return;
    }
    if (auto event = jsonString(frame, "event")) {
        const auto id = jsonString(frame, "request_id");
        if (!id || !hasPendingCompleter(*id)) {
            ++m_unhandledPushes;
            log(LogLevel::Debug, "ws",
                QStringLiteral("unhandled server push event=%1 (unhandledPushCount=%2)")
                    .arg(q(*event))
                    .arg(m_unhandledPushes));
        }
        return;
    }
    routePlainReply(frame);
}

void WebSocketService::routePlainReply(json::object &frame)
{
    const auto *rid = frame.if_contains("request_id");
    if (!rid) {
        if (!m_pendingRequests.empty()) {
            auto oldest = std::move(m_pendingRequests.front());
            m_pendingRequests.erase(m_pendingRequests.begin());
            oldest.reply->settle(ReplyOutcome::of(std::move(frame)));
        }
        return;
    }
    const auto id = countingRequestId(frame);
    if (!id) {
        dropStaleReply(frame, rid->is_string() ? std::string(rid->get_string()) : encodeJson(*rid));
        return;
    }
    const std::string key(*id);
    if (auto waiting = findPending(key)) {
        removePending(key, waiting.get());
        waiting->settle(ReplyOutcome::of(std::move(frame)));
        return;
    }
    dropStaleReply(frame, key);
}

std::optional<std::int64_t> WebSocketService::takeHeartbeatStamp(std::string_view id)
{
    auto stamp = std::find_if(m_heartbeatStamps.begin(), m_heartbeatStamps.end(),
                              [&](const auto &s) { return s.first == id; });
    if (stamp == m_heartbeatStamps.end())
        return std::nullopt;
    const std::int64_t sentAt = stamp->second;
    m_heartbeatStamps.erase(stamp);
    return sentAt;
}

std::int64_t WebSocketService::replyLatencyMs(const json::object &frame, std::int64_t nowMs)
{
    const auto id = jsonString(frame, "request_id");
    const auto sentAt = id ? takeHeartbeatStamp(*id) : std::nullopt;
    return sentAt ? nowMs - *sentAt : 0;
}

void WebSocketService::applyPlayback(const json::object &frame, const json::object &playback)
{
    const std::int64_t now = m_clock.nowMs();
    const std::int64_t latency = replyLatencyMs(frame, now);
    if (!m_mixStore)
        return;
    m_mixStore->updatePlaybackState(playback, now, latency);
    if (jsonString(playback, "source") == "local_engine") {
        if (const auto playing = jsonBool(playback, "is_playing"))
            m_mixStore->setEnginePlaying(*playing);
    }
    if (const auto cueMode = jsonBool(playback, "cue_mode"))
        m_mixStore->applyHostCueMode(*cueMode);
}

void WebSocketService::applyEngineState(const json::object &frame, const json::object &state)
{
    if (!m_mixStore)
        return;
    if (const auto audioState = jsonString(state, "audio_state")) {
        m_mixStore->setAudioWakeState(jsonBool(state, "play_queued") == true, q(*audioState),
                                      jsonNumber(state, "audio_waking_seconds"));
    }
    if (const auto playing = jsonBool(state, "is_playing"))
        m_mixStore->setEnginePlaying(*playing);
    if (const auto cueMode = jsonBool(state, "cue_mode"))
        m_mixStore->applyHostCueMode(*cueMode);
    // The engine-state edge check joins here with the mix-status polling.
    if (guestSession && jsonNumber(state, "current_downbeat")) {
        const std::int64_t now = m_clock.nowMs();
        m_mixStore->updatePlaybackState(state, now, replyLatencyMs(frame, now));
    }
    m_mixStore->setMixLimit(state.if_contains("mix_limit"));
    m_mixStore->applyEngineStateTransition(state.if_contains("active_transition"));
    if (state.contains("compseg_index") || state.contains("compseg") || state.contains("active_mashup_refs"))
        m_mixStore->setMashupState(MashupObservabilityState::fromEngineState(state));
}

void WebSocketService::dropStaleReply(const json::object &frame, const std::string &id)
{
    const auto status = jsonString(frame, "status");
    if (status == "success" && takeHeartbeatStamp(id)) {
        log(LogLevel::Debug, "ws", QStringLiteral("stamped read answered with no state (request_id=%1)").arg(q(id)));
        return;
    }
    if (status == "superseded") {
        log(LogLevel::Debug, "ws", QStringLiteral("gesture superseded (request_id=%1) — newer gesture won").arg(q(id)));
        return;
    }
    if (jsonString(frame, "code") == "worker_unavailable") {
        log(LogLevel::Info, "ws",
            QStringLiteral(
                "worker_unavailable (request_id=%1) — engine worker still starting; surfaced via engineStartup")
                .arg(q(id)));
        return;
    }
    const auto n = countDroppedFrame();
    log(LogLevel::Warn, "ws",
        QStringLiteral("reply for unknown/settled request_id=%1 — dropped (droppedMessageCount=%2)").arg(q(id)).arg(n));
}

void WebSocketService::beginChunkedReply(const json::object &frame)
{
    const std::string id(*jsonString(frame, "request_id"));
    const json::value *total = frame.if_contains("total_chunks");
    auto begun = m_chunks.begin(id, total);
    if (!begun.accepted) {
        const auto n = countDroppedFrame();
        log(LogLevel::Warn, "ws",
            QStringLiteral("chunked header for %1 has invalid total_chunks=%2 — dropped (droppedMessageCount=%3)")
                .arg(q(id), q(total ? encodeJson(*total) : std::string("null")))
                .arg(n));
        return;
    }
    log(LogLevel::Debug, "ws",
        QStringLiteral("chunked reply begins rid=%1 chunks=%2").arg(q(id), q(encodeJson(*total))));
    for (const auto &evicted : begun.evicted)
        log(LogLevel::Warn, "ws", QStringLiteral("chunk assembly buffer full — evicting stale ") + q(evicted));
}

void WebSocketService::appendChunk(const std::string &id, const json::object &frame)
{
    using Kind = ChunkAssembler::AppendResult::Kind;
    auto appended = m_chunks.append(id, frame);
    switch (appended.kind) {
    case Kind::Stored:
        return;
    case Kind::UnknownId: {
        const auto n = countDroppedFrame();
        log(LogLevel::Warn, "ws",
            QStringLiteral("chunk for unknown/settled request_id=%1 — dropped (droppedMessageCount=%2)")
                .arg(q(id))
                .arg(n));
        return;
    }
    case Kind::Malformed: {
        const auto n = countDroppedFrame();
        const auto *seq = frame.if_contains("seq");
        log(LogLevel::Warn, "ws",
            QStringLiteral("malformed chunk (rid=%1 seq=%2) — dropped (droppedMessageCount=%3)")
                .arg(q(id), q(seq ? encodeJson(*seq) : std::string("null")))
                .arg(n));
        return;
    }
    case Kind::Complete:
        break;
    }
    log(LogLevel::Debug, "ws",
        QStringLiteral("chunked reply complete rid=%1 bytes=%2").arg(q(id)).arg(appended.text.size()));
    auto decoded = decodeInboundFrame(appended.text, json::make_shared_resource<json::monotonic_resource>());
    if (!decoded) {
        const auto n = countDroppedFrame();
        log(LogLevel::Error, "ws",
            QStringLiteral("reassembled chunked reply for %1 failed to decode — dropped (droppedMessageCount=%2)")
                .arg(q(id))
                .arg(n),
            json::string(decoded.error()));
        return;
    }
    handleMessage(std::move(*decoded));
}

// ======================= dialing =======================

void WebSocketService::connectVia(const HostAddress &target)
{
    // An IPv6 host goes in brackets, in the URL and in the address text alike.
    const QString address = target.normalized();
    if (linkIsAnotherHosts(address))
        endLinkForHostChange(address);
    m_url = urlFor(target);
    m_address = address;
    m_closeRequested = false;
    m_pendingSupersede.reset();
    if (m_hostScope && m_hostScope->dialChangesHost(address))
        publishConnectRetry(ConnectRetryStatus{});
    if (m_hostScope)
        m_hostScope->sessionDials(address);
    if (m_hostIdentity)
        m_hostIdentity->pointAt(address);
    setServerAddress(address);
    if (m_eventLogStore && m_eventLogPersistence)
        fireAndForget(m_eventLogStore->pointAtHost(m_eventLogPersistence, target.host, target.port),
                      QStringLiteral("engine event log reload"));
    if (!m_lifecycleObserverAttached) {
        if (qGuiApp) {
            connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                    &WebSocketService::didChangeAppLifecycleState);
            m_lifecycleObserverAttached = true;
        } else {
            log(LogLevel::Debug, "ws",
                QStringLiteral("lifecycle observer not attached — resume revalidation inactive in this context"));
        }
    }
    armLivenessWatchdog();
    attemptConnect();
}

void WebSocketService::attemptConnect()
{
    cleanup();
    setLinkStatus(kReconnecting);
    m_dialEpoch = m_connectionEpoch;
    m_dialStartMs = m_clock.nowMs();
    DevConsole::print(QStringLiteral("[join] ws connect attempt url=") + m_url + QStringLiteral(" t=")
                      + QDateTime::fromMSecsSinceEpoch(m_clock.nowMs()).toString(Qt::ISODateWithMs));
    log(LogLevel::Info, "join", QStringLiteral("ws connect attempt url=") + m_url);

    std::unique_ptr<LinkTransport> transport = m_transports();
    LinkTransport *raw = transport.get();
    raw->setParent(this);
    connect(raw, &LinkTransport::handshakeDone, this, [this, raw] { onHandshakeDone(raw); });
    connect(raw, &LinkTransport::handshakeFailed, this, [this, raw](const QString &e) { onHandshakeFailed(raw, e); });
    connect(raw, &LinkTransport::textReceived, this, [this, raw](const QString &t) { onTransportText(raw, t); });
    connect(raw, &LinkTransport::nonTextReceived, this, [this, raw](const QString &kind) {
        if (raw != m_channel)
            return;
        m_lastInboundMs = m_clock.nowMs();
        dropInboundFrame("the frame is not text", kind.toStdString());
    });
    connect(raw, &LinkTransport::streamError, this, [this, raw](const QString &error) {
        if (raw != m_channel)
            return;
        log(LogLevel::Warn, "ws", QStringLiteral("transport stream error — recovering"),
            json::string(error.toStdString()));
        recoverFromDrop();
    });
    connect(raw, &LinkTransport::streamEnded, this, [this, raw] {
        if (raw == m_channel)
            recoverFromDrop();
    });
    try {
        raw->open(QUrl(m_url));
    } catch (...) {
        log(LogLevel::Error, "join",
            QStringLiteral("ws connect could not be started url=") + m_url
                + QStringLiteral(" — scheduling a reconnect"),
            json::string(errorText(std::current_exception())));
        transport.reset();
        rollBackUnconfirmedSupersede();
        scheduleReconnect(true);
        return;
    }
    m_channel = transport.release();
    m_handshakeTimer = m_clock.singleShot(kHandshakeLimit);
    connect(m_handshakeTimer.get(), &Timer::timeout, this, [this, raw] { onHandshakeTimeout(raw); });
}

void WebSocketService::onHandshakeDone(LinkTransport *from)
{
    if (from != m_channel)
        return;
    m_handshakeTimer.reset();
    const QString text
        = QStringLiteral("ws handshake complete in %1ms url=%2").arg(m_clock.nowMs() - m_dialStartMs).arg(m_url);
    DevConsole::print(QStringLiteral("[join] ") + text);
    log(LogLevel::Info, "join", text);
    onHandshakeComplete();
}

void WebSocketService::onHandshakeFailed(LinkTransport *from, const QString &error)
{
    if (from != m_channel)
        return;
    m_handshakeTimer.reset();
    log(LogLevel::Warn, "ws", QStringLiteral("channel.ready failed — recovering"), json::string(error.toStdString()));
    if (m_hostIdentity)
        m_hostIdentity->noteAttemptFailed(m_url);
    recoverFromDrop();
}

void WebSocketService::onHandshakeTimeout(LinkTransport *from)
{
    if (from != m_channel)
        return;
    m_handshakeTimer.reset();
    joinLine(QStringLiteral("ws handshake TIMEOUT after %1ms url=%2 — recovering")
                 .arg(m_clock.nowMs() - m_dialStartMs)
                 .arg(m_url),
             true);
    if (m_hostIdentity)
        m_hostIdentity->noteAttemptFailed(m_url);
    const QString timedOut = m_url;
    recoverFromDrop();
    if (m_url != timedOut)
        return; // the recovery rolled back to another address
    auto probe = startTcpProbe(timedOut);
    // The report waits first, so the diagnosis of this address is written before a LAN answer can
    // move the link elsewhere, however soon the answer comes.
    fireAndForget(reportTcpPhase(timedOut, probe), QStringLiteral("TCP phase report"));
    fireAndForget(raceRediscovery(timedOut, probe), QStringLiteral("LAN rediscovery"));
}

void WebSocketService::onHandshakeComplete()
{
    m_reconnectDelayMs = kFirstReconnectDelayMs;
    confirmPendingSupersede();
    publishConnectRetry(ConnectRetryStatus{});
    ++m_connectionEpoch;
    m_handshakeHeld = false;
    m_heldFrameCount = 0;
    m_ignoredFrameCount = 0;
    m_lastInboundMs = m_clock.nowMs();
    setLinkStatus(kConnected);
    if (guestSession) {
        startHeartbeat();
        if (onHostConnected)
            runGuarded(onHostConnected, "onHostConnected");
        if (m_hostScope)
            m_hostScope->hostAnswered();
        return;
    }
    std::optional<QCoro::Task<bool>> verdict;
    if (buildCheckHold) {
        try {
            verdict = buildCheckHold();
        } catch (...) {
            log(LogLevel::Warn, "ws", QStringLiteral("the engine build check could not start; going on without it"),
                json::string(errorText(std::current_exception())));
            verdict.reset();
        }
    }
    if (!verdict) {
        finishHostHandshake();
        return;
    }
    holdHostHandshake(std::move(*verdict));
}

void WebSocketService::holdHostHandshake(QCoro::Task<bool> verdict)
{
    m_handshakeHeld = true;
    m_heldFrameCount = 0;
    m_ignoredFrameCount = 0;
    log(LogLevel::Info, "ws",
        QStringLiteral("host handshake held: nothing is sent until the engine build check passes"));
    fireAndForget(awaitBuildCheckVerdict(std::move(verdict), m_connectionEpoch), QStringLiteral("build check verdict"));
}

QCoro::Task<> WebSocketService::awaitBuildCheckVerdict(QCoro::Task<bool> verdict, std::int64_t epoch)
{
    QPointer<WebSocketService> self(this);
    bool passed = false;
    std::exception_ptr error;
    try {
        passed = co_await std::move(verdict);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || m_dying || m_connectionEpoch != epoch || !m_handshakeHeld)
        co_return; // another connection by now, or the hold already ended
    if (error) {
        log(LogLevel::Warn, "ws", QStringLiteral("the engine build check failed; going on without it"),
            json::string(errorText(error)));
        resumeHeldHostHandshake();
    } else if (passed) {
        resumeHeldHostHandshake();
    } else {
        log(LogLevel::Info, "ws", QStringLiteral("host handshake stays held: the engine is not this app's own build"));
    }
}

bool WebSocketService::resumeHeldHostHandshake()
{
    if (!m_handshakeHeld)
        return false;
    m_handshakeHeld = false;
    log(LogLevel::Info, "ws",
        QStringLiteral("host handshake released; %1 frame(s) were held back and %2 incoming frame(s) were ignored")
            .arg(m_heldFrameCount)
            .arg(m_ignoredFrameCount));
    m_heldFrameCount = 0;
    m_ignoredFrameCount = 0;
    m_lastInboundMs = m_clock.nowMs();
    finishHostHandshake();
    return true;
}

void WebSocketService::finishHostHandshake()
{
    // The cold-open burst goes first, and the update nudge last, once those reads exist.
    startHeartbeat();
    if (onHostConnected)
        runGuarded(onHostConnected, "onHostConnected");
    if (m_hostScope)
        m_hostScope->hostAnswered();
}

// ======================= heartbeat, liveness, reconnect =======================

void WebSocketService::startHeartbeat()
{
    m_heartbeatTimer = m_clock.createTimer();
    connect(m_heartbeatTimer.get(), &Timer::timeout, this, &WebSocketService::sendHeartbeat);
    m_heartbeatTimer->start(kHeartbeatInterval);
}

bool WebSocketService::deadLinkRuleHolds() const
{
    return m_lastInboundMs > 0 && m_longRequestsInFlight == 0 && m_clock.nowMs() - m_lastInboundMs > kDeadLinkMs;
}

void WebSocketService::sendHeartbeat()
{
    if (m_handshakeHeld)
        return;
    maybeLogReliabilityCounters();
    if (deadLinkRuleHolds()) {
        log(LogLevel::Warn, "ws",
            QStringLiteral(
                "dead-link watchdog: no inbound frame for %1ms (> %2 ms) while connected — forcing a reconnect cycle")
                .arg(m_clock.nowMs() - m_lastInboundMs)
                .arg(kDeadLinkMs));
        recoverFromDrop();
        return;
    }
    if (guestSession) {
        sendTaggedEngineStateRead();
        return;
    }
    json::object playback{{"action", "get_playback_state"}, {"request_id", stampHeartbeat()}};
    if (auto stats = dueWireStats())
        playback["wire_stats"] = std::move(*stats);
    send(playback);
    send(json::object{{"action", "get_engine_state"}});
}

std::string WebSocketService::stampHeartbeat()
{
    std::string id = m_sequencer.takeRequestId(RequestIdKind::Heartbeat);
    m_heartbeatStamps.emplace_back(id, m_clock.nowMs());
    while (m_heartbeatStamps.size() > kMaxHeartbeatStamps)
        m_heartbeatStamps.erase(m_heartbeatStamps.begin());
    return id;
}

void WebSocketService::sendTaggedEngineStateRead()
{
    send(json::object{{"action", "get_engine_state"}, {"request_id", stampHeartbeat()}});
}

std::optional<json::object> WebSocketService::dueWireStats()
{
    ++m_beatsSinceWireStats;
    json::object report = wireLossCounters();
    if (m_wireStatsBaseline && *m_wireStatsBaseline == report && m_beatsSinceWireStats < kWireStatsEveryBeats)
        return std::nullopt;
    json::object stats{{"frames", m_sequencer.nextClientSeq()}};
    for (const auto &entry : report)
        stats[entry.key()] = entry.value();
    m_wireStatsBaseline = std::move(report);
    m_beatsSinceWireStats = 0;
    return stats;
}

json::object WebSocketService::wireLossCounters() const
{
    // Tracked gestures raise these once they exist; no loss is put on the wire or the host.
    const std::int64_t unacked = 0;
    return json::object{{"unacked", unacked}, {"wire", 0},         {"host", 0},
                        {"unknown", unacked}, {"busy_dropped", 0}, {"redelivered", 0},
                        {"superseded", 0},    {"gave_up", 0},      {"expected_refusals", 0}};
}

json::object WebSocketService::reliabilityCounters() const
{
    json::object report{{"dropped_frames", m_droppedFrames}, {"unhandled_pushes", m_unhandledPushes}};
    for (const auto &entry : wireLossCounters())
        report[entry.key()] = entry.value();
    return report;
}

void WebSocketService::maybeLogReliabilityCounters()
{
    json::object report = reliabilityCounters();
    const std::int64_t now = m_clock.nowMs();
    if (m_loggedCounters && (*m_loggedCounters == report || now - m_loggedCountersAtMs < kCountersLogEveryMs))
        return;
    log(LogLevel::Info, "ws-stats", QStringLiteral("reliability counters"), report);
    m_loggedCounters = std::move(report);
    m_loggedCountersAtMs = now;
}

void WebSocketService::armLivenessWatchdog()
{
    if (m_livenessTimer)
        return;
    m_livenessTimer = m_clock.createTimer();
    connect(m_livenessTimer.get(), &Timer::timeout, this, &WebSocketService::sweepLiveness);
    m_livenessTimer->start(kLivenessInterval);
}

void WebSocketService::disarmLivenessWatchdog()
{
    m_livenessTimer.reset();
}

void WebSocketService::sweepLiveness()
{
    const bool connected = linkStatus() == kConnected;
    if (connected && !m_channel) {
        log(LogLevel::Error, "ws",
            QStringLiteral("liveness sweep: the app claimed CONNECTED with no transport (intentional_close=%1, "
                           "reconnect_scheduled=%2) — retiring the claim and redialling %3")
                .arg(boolText(m_closeRequested), boolText(m_reconnectTimer != nullptr), m_url));
        m_closeRequested = false;
        setLinkStatus(kReconnecting);
        if (!m_reconnectTimer && !m_url.isEmpty())
            scheduleReconnect(false);
        return;
    }
    if (connected && !m_handshakeHeld && deadLinkRuleHolds()) {
        log(LogLevel::Warn, "ws",
            QStringLiteral("liveness sweep: no inbound frame for %1ms while connected — forcing a reconnect cycle (the "
                           "heartbeat tick did not run)")
                .arg(m_clock.nowMs() - m_lastInboundMs));
        m_closeRequested = false;
        recoverFromDrop();
        return;
    }
    if (!connected && !m_closeRequested && !m_channel && !m_reconnectTimer && !m_url.isEmpty()) {
        log(LogLevel::Warn, "ws",
            QStringLiteral(
                "liveness sweep: no transport and no reconnect scheduled for %1 — re-arming the reconnect loop")
                .arg(m_url));
        scheduleReconnect(false);
    }
}

void WebSocketService::recoverFromDrop()
{
    std::optional<int> closeCode;
    QString closeReason;
    if (m_channel) {
        closeCode = m_channel->closeCode();
        closeReason = m_channel->closeReason();
    }
    cleanup();
    rollBackUnconfirmedSupersede();
    if (onSocketClosed)
        runGuarded([&] { onSocketClosed(closeCode, closeReason); }, "onSocketClosed");
    if (m_closeRequested)
        return;
    const bool dialFailed = m_dialEpoch && *m_dialEpoch == m_connectionEpoch;
    setLinkStatus(kReconnecting);
    scheduleReconnect(dialFailed);
}

void WebSocketService::scheduleReconnect(bool dialFailed)
{
    m_reconnectTimer = m_clock.singleShot(milliseconds(m_reconnectDelayMs));
    connect(m_reconnectTimer.get(), &Timer::timeout, this, &WebSocketService::attemptConnect);
    publishConnectRetry(m_connectRetry.afterRetryScheduled(milliseconds(m_reconnectDelayMs), dialFailed));
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, kMaxReconnectDelayMs);
}

void WebSocketService::publishConnectRetry(ConnectRetryStatus status)
{
    if (status == m_connectRetry)
        return;
    m_connectRetry = status;
    emit connectRetryChanged();
}

void WebSocketService::publishEngineStartup(EngineStartupStatus status)
{
    if (status == m_engineStartup)
        return;
    m_engineStartup = std::move(status);
    emit engineStartupChanged();
}

void WebSocketService::cleanup()
{
    ++m_linkGeneration;
    m_handshakeHeld = false;
    m_heldFrameCount = 0;
    m_ignoredFrameCount = 0;
    publishEngineStartup(m_engineStartup.withWorkerHealth(std::nullopt));
    m_heartbeatTimer.reset();
    m_handshakeTimer.reset();
    abandonTcpProbe();
    m_heartbeatStamps.clear();
    m_lastInboundMs = 0;
    m_chunks.clear();
    m_sequencer.restartConnection();
    m_wireStatsBaseline.reset();
    m_beatsSinceWireStats = 0;
    m_resumeProbeTimer.reset();
    m_lastResumeMs = 0;
    m_lastRevalidateMs = 0;
    m_reconnectTimer.reset();
    if (LinkTransport *old = m_channel) {
        m_channel = nullptr;
        QObject::disconnect(old, nullptr, this, nullptr);
        try {
            old->close();
        } catch (...) {
            log(LogLevel::Debug, "ws", QStringLiteral("cleanup: sink.close() failed"));
        }
        old->deleteLater();
    }
    if (linkStatus() == kConnected)
        setLinkStatus(m_closeRequested ? kDisconnected : kReconnecting);
    failAllPending(disconnectedError);
}

void WebSocketService::disconnect()
{
    m_closeRequested = true;
    if (m_lifecycleObserverAttached && qGuiApp) {
        QObject::disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                            &WebSocketService::didChangeAppLifecycleState);
    }
    m_lifecycleObserverAttached = false;
    disarmLivenessWatchdog();
    cleanup();
    publishConnectRetry(ConnectRetryStatus{});
    m_reconnectDelayMs = kFirstReconnectDelayMs;
    setLinkStatus(kDisconnected);
    if (m_hostIdentity)
        m_hostIdentity->clearTarget();
}

void WebSocketService::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        onAppResumed();
}

void WebSocketService::onAppResumed()
{
    sweepLiveness();
    if (!m_channel || m_closeRequested)
        return;
    if (!takeTurn(m_lastResumeMs, kResumeDebounceMs))
        return;
    if (m_handshakeHeld)
        return;
    if (!guestSession)
        sendForegroundPresence();
    const std::int64_t inboundBefore = m_lastInboundMs;
    sendHeartbeat();
    m_resumeProbeTimer = m_clock.singleShot(kResumeProbeDelay);
    connect(m_resumeProbeTimer.get(), &Timer::timeout, this, [this, inboundBefore] {
        if (!m_channel || m_closeRequested || m_lastInboundMs == 0 || m_lastInboundMs != inboundBefore)
            return;
        log(LogLevel::Warn, "ws",
            QStringLiteral(
                "resume probe: no reply within %1ms — socket stale after doze; forcing reconnect before first tap")
                .arg(kResumeProbeDelay.count()));
        recoverFromDrop();
    });
}

void WebSocketService::sendForegroundPresence()
{
    send(json::object{{"action", "note_presence"}, {"foreground", true}});
}

void WebSocketService::revalidateSocket()
{
    if (!m_channel || m_closeRequested || !takeTurn(m_lastRevalidateMs, kRevalidateDebounceMs))
        return;
    sendHeartbeat();
}

bool WebSocketService::takeTurn(std::int64_t &lastMs, std::int64_t windowMs)
{
    const std::int64_t now = m_clock.nowMs();
    if (lastMs != 0 && now - lastMs < windowMs)
        return false;
    lastMs = now;
    return true;
}

// ======================= handshake time-out diagnosis and rediscovery =======================

std::shared_ptr<OneShot<QString>> WebSocketService::startTcpProbe(const QString &url)
{
    auto probe = std::make_shared<OneShot<QString>>();
    const QUrl parsed(url);
    if (parsed.host().isEmpty()) {
        probe->settle(QStringLiteral("tcp=unprobed (no host in ") + url + QStringLiteral(")"));
        return probe;
    }
    const int port = parsed.port() > 0 ? parsed.port() : kDefaultEnginePort;
    abandonTcpProbe();
    m_probe = probe;
    probe->settleAfter(m_clock, kTcpProbeLimit, TcpPhase::kUnreachable);
    if (tcpProbe)
        fireAndForget(runTcpProbe(probe, parsed.host(), port), QStringLiteral("TCP phase probe"));
    return probe;
}

QCoro::Task<> WebSocketService::runTcpProbe(std::shared_ptr<OneShot<QString>> probe, QString host, int port)
{
    auto prober = tcpProbe;
    QString diagnosis;
    try {
        diagnosis = co_await prober(host, port);
    } catch (...) {
        diagnosis = tcpPhaseUnknown(errorTypeName(std::current_exception()));
    }
    probe->settle(diagnosis);
}

void WebSocketService::abandonTcpProbe()
{
    if (auto probe = std::exchange(m_probe, nullptr))
        probe->settle(kTcpAbandoned);
}

QCoro::Task<> WebSocketService::reportTcpPhase(QString url, std::shared_ptr<OneShot<QString>> probe)
{
    QPointer<WebSocketService> self(this);
    const QString diagnosis = co_await *probe;
    if (!self || m_dying)
        co_return;
    if (m_probe == probe)
        m_probe.reset();
    if (m_url == url)
        joinLine(QStringLiteral("ws handshake TIMEOUT diagnosis url=") + url + QStringLiteral(" — ") + diagnosis, true);
}

QCoro::Task<> WebSocketService::raceRediscovery(QString url, std::shared_ptr<OneShot<QString>> probe)
{
    QPointer<WebSocketService> self(this);
    if (!rediscoverHostAddress || guestSession || m_rediscoveryInFlight)
        co_return;
    if (addressIsLoopbackHost(m_address))
        co_return;
    const std::optional<QString> installId = m_hostIdentity ? m_hostIdentity->lastLearnedIdFor(url) : std::nullopt;
    if (!installId) {
        log(LogLevel::Info, "join",
            QStringLiteral("no install id is known for %1 — a LAN answer could not be told apart from someone else's "
                           "host, so the LAN is not asked; staying on %1")
                .arg(url));
        co_return;
    }
    struct Lookup
    {
        enum class Kind { Answer, Failed, TimedOut } kind = Kind::Answer;
        std::optional<QString> answer;
        QString error;
    };
    m_rediscoveryInFlight = true;
    auto lookup = std::make_shared<OneShot<Lookup>>();
    lookup->settleAfter(m_clock, kRediscoveryLimit, Lookup{Lookup::Kind::TimedOut, std::nullopt, {}});
    fireAndForget(
        [](auto hook, QString id, std::shared_ptr<OneShot<Lookup>> out) -> QCoro::Task<> {
            try {
                auto answer = co_await hook(id);
                out->settle(Lookup{Lookup::Kind::Answer, std::move(answer), {}});
            } catch (...) {
                out->settle(
                    Lookup{Lookup::Kind::Failed, std::nullopt, FatalHandler::describe(std::current_exception())});
            }
        }(rediscoverHostAddress, *installId, lookup),
        QStringLiteral("LAN rediscovery"));
    const Lookup outcome = co_await *lookup;
    if (!self || m_dying)
        co_return;
    m_rediscoveryInFlight = false;
    if (outcome.kind == Lookup::Kind::TimedOut) {
        log(LogLevel::Warn, "join",
            QStringLiteral("LAN re-browse did not answer within %1s — abandoning it and staying on %2")
                .arg(kRediscoveryLimit.count() / 1000)
                .arg(url),
            json::string(
                QStringLiteral("TimeoutException after %1s").arg(kRediscoveryLimit.count() / 1000).toStdString()));
        co_return;
    }
    if (outcome.kind == Lookup::Kind::Failed) {
        log(LogLevel::Warn, "join",
            QStringLiteral("LAN re-browse after a handshake timeout failed — staying on ") + url,
            json::string(outcome.error.toStdString()));
        co_return;
    }
    if (!outcome.answer || outcome.answer->trimmed().isEmpty())
        co_return;
    const QString answer = *outcome.answer;
    // The answer is compared and used in its normalised form, so an IPv6 host in brackets or not
    // names the same address.
    const HostAddressResult parsed = parseHostAddress(answer);
    if (parsed.address && urlFor(*parsed.address) == url) {
        log(LogLevel::Info, "join",
            QStringLiteral("the LAN still says %1 — the remembered address is current, the host is just not answering")
                .arg(answer));
        co_return;
    }
    if (!parsed.address) {
        log(LogLevel::Warn, "join", QStringLiteral("LAN re-browse answered with an address this app cannot dial"),
            json::string(answer.toStdString()));
        co_return;
    }
    const QString diagnosis = co_await *probe;
    if (!self || m_dying)
        co_return;
    if (m_closeRequested || m_url != url) {
        log(LogLevel::Info, "join",
            QStringLiteral("dropping a late LAN answer (%1): this connection is no longer the one that asked")
                .arg(answer));
        co_return;
    }
    if (diagnosis == TcpPhase::kEstablished) {
        joinLine(QStringLiteral("NOT superseding %1 with %2: its TCP connect is ESTABLISHED — the host is there, only "
                                "the upgrade is slow")
                     .arg(url, answer));
        co_return;
    }
    const QString newAddress = parsed.address->normalized();
    const QString oldAddress = m_address;
    log(LogLevel::Warn, "join",
        QStringLiteral(
            "remembered address %1 never completed a handshake; the LAN says the host is at %2 — superseding")
            .arg(url, answer));
    DevConsole::print(QStringLiteral("[join] superseding stale address %1 with discovered %2").arg(url, answer));
    m_reconnectTimer.reset();
    m_reconnectDelayMs = kFirstReconnectDelayMs;
    if (onAddressAdopted)
        runGuarded([&] { onAddressAdopted(newAddress); }, "onAddressAdopted");
    if (m_hostIdentity)
        m_hostIdentity->learn(newAddress, *installId);
    connectVia(*parsed.address);
    m_pendingSupersede = PendingSupersede{url, oldAddress, m_url, newAddress};
}

bool WebSocketService::rollBackUnconfirmedSupersede()
{
    if (!m_pendingSupersede || m_closeRequested || m_url != m_pendingSupersede->newUrl)
        return false;
    const PendingSupersede s = *std::exchange(m_pendingSupersede, std::nullopt);
    joinLine(QStringLiteral("superseding address ") + s.newAddress
                 + QStringLiteral(" never completed a handshake — rolling back to ") + s.oldAddress
                 + QStringLiteral(" (it was never persisted)"),
             true);
    m_url = s.oldUrl;
    m_address = s.oldAddress;
    if (m_hostScope)
        m_hostScope->sessionRolledBack(s.oldAddress);
    if (m_hostIdentity)
        m_hostIdentity->pointAt(s.oldAddress);
    setServerAddress(s.oldAddress);
    if (onAddressAdopted)
        runGuarded([&] { onAddressAdopted(s.oldAddress); }, "onAddressAdopted");
    return true;
}

void WebSocketService::confirmPendingSupersede()
{
    if (!m_pendingSupersede || m_pendingSupersede->newUrl != m_url)
        return;
    const PendingSupersede s = *std::exchange(m_pendingSupersede, std::nullopt);
    joinLine(QStringLiteral("superseding address ") + s.newAddress
             + QStringLiteral(" completed its handshake — remembering it in place of ") + s.oldAddress);
    if (onAddressConfirmed)
        runGuarded([&] { onAddressConfirmed(s.newAddress); }, "onAddressConfirmed");
}

void WebSocketService::joinLine(const QString &text, bool error)
{
    DevConsole::print(QStringLiteral("[join] ") + text);
    log(error ? LogLevel::Error : LogLevel::Info, "join", text);
}

// ======================= host change =======================

bool WebSocketService::linkIsAnotherHosts(const QString &address) const
{
    if (m_hostScope) {
        if (m_hostScope->dialChangesHost(address))
            return true;
        if (m_hostScope->currentKey())
            return false;
    }
    if (m_url.isEmpty())
        return false;
    if (!m_channel && m_pendingRequests.empty())
        return false;
    return m_hostScope ? !m_hostScope->sameHost(m_address, address)
                       : normaliseHostAddress(m_address) != normaliseHostAddress(address);
}

void WebSocketService::resetHostStateHeldHere()
{
    if (!(m_capabilityReport == EngineCapabilityReport{})) {
        m_capabilityReport = EngineCapabilityReport{};
        emit capabilityReportChanged();
    }
    resetAcsWindow();
    publishEngineStartup(EngineStartupStatus{});
}

void WebSocketService::resetAcsWindow()
{
    m_acsWindowReport = AcsWindowReport{};
    emit acsWindowReportChanged();
}

void WebSocketService::endLinkForHostChange(const QString &newAddress)
{
    log(LogLevel::Info, "ws",
        QStringLiteral("the session moves to another host: ending the old link, nothing it held goes to the next one"),
        json::string(QStringLiteral("%1 -> %2 (0 taps pending, 0 held, %3 requests)")
                         .arg(m_url, newAddress)
                         .arg(m_pendingRequests.size())
                         .toStdString()));
    ++m_linkHostCounter;
    // Taken now, failed once the old connection is gone: a caller that reacts at once must not
    // reach the old host.
    auto waiting = std::exchange(m_pendingRequests, {});
    m_closeRequested = true;
    cleanup();
    for (auto &entry : waiting)
        entry.reply->settle(ReplyOutcome::failed(hostChangedError()));
}

// ======================= neighbours =======================

LinkStatus WebSocketService::linkStatus() const
{
    return m_mixStore ? m_mixStore->wsStatus() : m_linkStatus;
}

void WebSocketService::setLinkStatus(LinkStatus status)
{
    const bool changed = linkStatus() != status;
    m_linkStatus = status;
    if (m_mixStore)
        m_mixStore->setWsStatus(status);
    if (changed)
        emit linkStatusChanged();
}

void WebSocketService::setServerAddress(const QString &address)
{
    if (m_mixStore)
        m_mixStore->setWsServerAddress(address);
}

void WebSocketService::log(LogLevel level, const char *tag, const QString &message, json::value detail)
{
    static constexpr AppLogLevel kLevels[] = {AppLogLevel::Debug, AppLogLevel::Info, AppLogLevel::Warn,
                                              AppLogLevel::Error};
    AppLog::log(kLevels[static_cast<int>(level)], QLatin1String(tag), message,
                detail.is_null() ? AppLogDetail() : AppLogDetail(detail));
}
