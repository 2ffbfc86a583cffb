/*
 * Runs one WebSocket link to an engine host and joins the parts that work on it: broker, tracker,
 * liveness, router and rediscovery share a LinkContext and reach each other through callbacks set
 * in the constructor. connectVia chooses the target, attemptConnect opens a transport, and
 * onHandshakeComplete brings the link up, holding a host session back while a build check is
 * pending. Outgoing frames pass through send, which refuses, queues or writes them; incoming text
 * passes admitInbound and then the router. cleanup ends a connection, and recoverFromDrop
 * schedules the next dial unless the close was requested.
 */
#include "services/engine_link/websocket_service.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/dev_console.h"
#include "services/engine_link/frame_router.h"
#include "services/engine_link/gesture_tracker.h"
#include "services/engine_link/host_rediscovery.h"
#include "services/engine_link/link_context.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/link_liveness.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/request_broker.h"
#include "services/host/host_address.h"
#include "services/host/tcp_phase_probe.h"
#include "services/identity/host_identity.h"
#include "state/engine_event_log_store.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

using namespace engine_link;

namespace {

constexpr LinkStatus kConnected = LinkStatus::Connected;
constexpr LinkStatus kReconnecting = LinkStatus::Reconnecting;

/// Close codes that say a frame broke the protocol: malformed, of a kind not taken, not UTF-8,
/// against policy, or too large.
bool isProtocolViolation(int closeCode)
{
    return closeCode == 1002 || closeCode == 1003 || closeCode == 1007 || closeCode == 1008 || closeCode == 1009;
}
constexpr LinkStatus kDisconnected = LinkStatus::Disconnected;

// Not owned, and null until setInstance is called, so callers of instance() must expect null.
WebSocketService *g_link = nullptr;

/// The GUI application, or null in a process without one (qGuiApp would cast blindly).
QGuiApplication *guiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance());
}

} // namespace

// Lets the host scope reset what this service holds for a host through the same interface as the
// other stores. It keeps a plain reference and is owned by the service it points to.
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

WebSocketService::WebSocketService(Clock &clock, LinkTransportFactory transports, LinkWiring wiring, QObject *parent)
    : QObject(parent)
    , m_context(std::make_unique<LinkContext>(clock, wiring, hooks))
    , m_transports(std::move(transports))
{
    LinkContext &c = *m_context;
    // These callbacks reach parts that are created further down, such as m_router here and
    // m_liveness in the tracker's. None of them may run before the constructor has built them all.
    m_broker = std::make_unique<RequestBroker>(
        c, c.sequencer,
        BrokerActions{
            .send = [this](const json::object &frame) { return send(frame); },
            .hostEpoch = [this] { return hostEpoch(); },
            .forgetReply = [this](const std::string &id) { m_router->forgetReply(id); },
        });
    m_tracker = std::make_unique<GestureTracker>(c, c.sequencer,
                                                 TrackerActions{
                                                     .send = [this](const json::object &frame) { return send(frame); },
                                                     .status = [this] { return linkStatus(); },
                                                     .revalidate = [this] { m_liveness->revalidate(); },
                                                 });
    m_liveness = std::make_unique<LinkLiveness>(
        c, c.sequencer,
        LivenessActions{
            .send = [this](const json::object &frame) { return send(frame); },
            .status = [this] { return linkStatus(); },
            .setStatus = [this](LinkStatus status) { setLinkStatus(status); },
            .withdrawCloseRequest = [this] { m_context->closeRequested = false; },
            .recoverFromDrop = [this] { recoverFromDrop(); },
            .redial = [this] { attemptConnect(); },
            .longRequestsInFlight = [this] { return m_broker->longRequestsInFlight(); },
            .droppedFrames = [this] { return m_router->droppedFrameCount(); },
            .unhandledPushes = [this] { return m_router->unhandledPushCount(); },
            .wireLossCounters = [this] { return m_tracker->wireLossCounters(); },
            .afterBeat = [this] { maybePollMixStatus(); },
        });
    m_router = std::make_unique<FrameRouter>(
        c, *m_broker, *m_tracker,
        RouterActions{
            .admit = [this](const json::object &frame) { return admitFrame(frame); },
            .takeHeartbeatStamp = [this](std::string_view id) { return m_liveness->takeHeartbeatStamp(id); },
            .send = [this](const json::object &frame) { return send(frame); },
            .noteWorkerUnavailable = [this](const json::object &frame) { noteWorkerUnavailable(frame); },
            .noteMixWorkerHealth = [this](const QString &health) { noteMixWorkerHealth(health); },
            .reportCapabilities = [this](const json::object &frame) { reportCapabilities(frame); },
            .applyAcsWindow = [this](const AcsWindowState &state) { applyAcsWindow(state); },
            .engineStateEdge = [this](const json::object &state) { refreshStatusOnEngineStateEdge(state); },
            .mayReadMixStatus = [this] { return mayReadMixStatus(); },
            .lastMixStatusReadMs = [this] { return m_lastMixStatusReadMs; },
            .readMixStatus = [this] { fireAndForget(readMixStatusQuietly(), QStringLiteral("mix status read")); },
            .readQueuedDrops = [this] { fireAndForget(readQueuedDropsQuietly(), QStringLiteral("queued drops read")); },
            .publishRemotePairing = [this](const json::object &frame) { emit remotePairingEvent(frame); },
            .publishAudioFileRender = [this](const AudioFileRenderEvent &event) { emit audioFileRenderEvent(event); },
            .mixQualityChanged =
                [this](const QString &quality) {
                    if (mixQualityListener)
                        mixQualityListener(quality);
                },
            .scanFinished =
                [this] {
                    // Raised before the signal, so a slot that reads the count sees the new value.
                    ++m_scanFinishedCount;
                    emit scanFinishedCountChanged();
                },
            .pokeMixOverviewRefetch = [this] { pokeMixOverviewRefetch(); },
            .rereadAfterClipOutcome = [this](const json::object &frame) { rereadAfterClipOutcome(frame); },
            .cancelCapabilityReprobe = [this] { cancelCapabilityReprobe(); },
        });
    m_rediscovery = std::make_unique<HostRediscovery>(
        c, RediscoveryActions{
               .connectVia = [this](const HostAddress &address) { connectVia(address); },
               .restoreAddress =
                   [this](const QString &url, const QString &address) {
                       // Changes only the target: nothing is dialled here, and the next
                       // attemptConnect reads the restored url.
                       m_context->url = url;
                       m_context->address = address;
                   },
               .restartBackOff =
                   [this] {
                       m_liveness->cancelReconnect();
                       m_liveness->resetBackOff();
                   },
           });
    connect(m_liveness.get(), &LinkLiveness::connectRetryChanged, this, &WebSocketService::connectRetryChanged);
    hooks.rediscovery.tcpProbe = [](const QString &host, int port) { return probeTcpPhase(host, port); };
    m_hostStateHeldHere = std::make_unique<HostStateHeldHere>(*this);
    if (HostScope *scope = c.wiring.hostScope) {
        // A scan store that is wired to the link joins this source when it exists.
        scope->addSource(this, [this] { return hostScopedHeldHere(); });
    }
}

WebSocketService::~WebSocketService()
{
    // Comes first because closing() in the broker and awaitBuildCheckVerdict read it: whatever
    // resumes during the teardown then stops instead of going on with the link.
    m_context->dying = true;
    if (HostScope *scope = m_context->wiring.hostScope)
        scope->removeSource(this);
    m_liveness->stopTimers();
    m_handshakeTimer.reset();
    m_rediscovery->abandonTcpProbe();
    // Comes last because failing the waiters resumes their callers at once; by now the timers, the
    // probe and the host scope's source are out of the way.
    m_broker->shutDown();
}

WebSocketService *WebSocketService::instance()
{
    return g_link;
}

void WebSocketService::setInstance(WebSocketService *link)
{
    g_link = link;
}

void WebSocketService::setGuestSession(bool guest)
{
    m_context->guestSession = guest;
}

bool WebSocketService::guestSession() const
{
    // onHandshakeComplete reads this flag to choose the start-up path, so a change while connected
    // leaves the current connection's start as it was.
    return m_context->guestSession;
}

// ======================= requests =======================

QCoro::Task<json::object> WebSocketService::sendRequest(json::object request, std::chrono::milliseconds timeout)
{
    return m_broker->sendRequest(std::move(request), timeout);
}

bool WebSocketService::send(const json::object &frame)
{
    LinkContext &c = *m_context;
    // Tested before the channel, so a held link answers false although its socket is open.
    // dispatchOnce then reads the same flag to report a held handshake rather than a missing
    // connection.
    if (c.handshakeHeld) {
        ++m_heldFrameCount;
        linkLog(LogLevel::Info, "ws",
                QStringLiteral("frame held back: ") + q(actionOf(frame))
                    + QStringLiteral(" (the engine build check has not passed yet)"));
        return false;
    }
    if (!c.channel)
        return false;
    try {
        const json::object framed = c.sequencer.frame(frame);
        if (jsonBool(framed, "accept_chunked") == true) {
            // A waiting caller's reply is known by the broker; this one's is routed by its shape.
            const std::string id(jsonString(framed, "request_id").value_or(""));
            // The broker registers an id before it sends, so an id it does not know belongs to a
            // frame sent outside sendRequest, and the router has to be told to expect its chunks.
            if (!id.empty() && !m_broker->isWaitingFor(id))
                m_router->expectChunkedReply(id);
        }
        QString text = q(encodeJson(framed));
        // The channel exists from the dial on, but takes text only after the handshake. True
        // therefore means accepted, not written: cleanup discards the queue if the socket never
        // opens.
        if (!m_channelOpen) {
            m_preOpenFrames.push_back(std::move(text));
            return true;
        }
        c.channel->sendText(text);
        return true;
    } catch (...) {
        linkLog(LogLevel::Error, "ws", QStringLiteral("send failed — frame dropped"),
                json::object{{"action", actionOf(frame)}, {"error", errorText(std::current_exception())}});
        return false;
    }
}

void WebSocketService::writePreOpenFrames()
{
    std::vector<QString> frames;
    // Swapped into a local list because a send may end the connection, and cleanup clears
    // m_preOpenFrames; the loop must not walk a vector that is being emptied.
    frames.swap(m_preOpenFrames);
    for (const QString &text : frames) {
        if (!m_context->channel)
            return; // the connection ended while these went out: the rest goes with it
        // Caught frame by frame, so one that fails does not keep the later ones from going out.
        try {
            m_context->channel->sendText(text);
        } catch (...) {
            linkLog(LogLevel::Error, "ws", QStringLiteral("send failed — frame dropped"),
                    json::object{{"error", errorText(std::current_exception())}});
        }
    }
}

bool WebSocketService::isConnected() const
{
    return linkStatus() == kConnected;
}

std::optional<LinkConnectionEnds> WebSocketService::connectionEnds() const
{
    // The status can come from the mix store, so the channel is tested as well before it is used.
    if (!isConnected() || !m_context->channel)
        return std::nullopt;
    return m_context->channel->connectionEnds();
}

bool WebSocketService::sendTracked(json::object frame, bool replayable, ActionAckCallback onOutcome)
{
    return m_tracker->sendTracked(std::move(frame), replayable, std::move(onOutcome));
}

std::int64_t WebSocketService::nextGestureSeq()
{
    return m_tracker->nextGestureSeq();
}

bool WebSocketService::hasPendingAck(std::string_view requestId) const
{
    return m_tracker->hasPendingAck(requestId);
}

std::size_t WebSocketService::pendingAckCount() const
{
    return m_tracker->pendingCount();
}

std::size_t WebSocketService::replayOutboxSize() const
{
    return m_tracker->outboxSize();
}

json::object WebSocketService::wireLossCounters() const
{
    return m_tracker->wireLossCounters();
}

bool WebSocketService::hasPendingCompleter(std::string_view requestId) const
{
    return m_broker->isWaitingFor(requestId);
}

std::int64_t WebSocketService::hostEpoch() const
{
    const HostScope *scope = m_context->wiring.hostScope;
    // Adds the scope's epoch to the link's own count, so that a host change noticed by either
    // shows. With 3 and 1 the value is 4; endLinkForHostChange makes it 5, and a busy retry begun
    // at 4 ends with the host-changed error.
    return (scope ? scope->epoch() : 0) + m_linkHostCounter;
}

// ======================= inbound =======================

void WebSocketService::onTransportText(LinkTransport *from, const QString &text)
{
    // Text from a transport that is no longer the current one must neither count as a sign of life
    // nor reach the router.
    if (from != m_context->channel)
        return;
    admitInbound();
    m_router->receiveText(text);
}

void WebSocketService::admitInbound()
{
    // Noted even while the handshake is held: frames that admitFrame will ignore still show that
    // the peer is alive.
    m_liveness->noteInbound();
    // While the build check holds the handshake every send is refused: the held gestures wait for
    // the first frame after the release.
    if (!m_context->handshakeHeld)
        m_tracker->drainReplayQueue();
}

bool WebSocketService::admitFrame(const json::object &frame)
{
    const LinkContext &c = *m_context;
    if (c.handshakeHeld) {
        // Only the first ignored frame is logged; the rest are counted, and
        // resumeHeldHostHandshake reports the total.
        if (++m_ignoredFrameCount == 1) {
            const auto first = jsonString(frame, "action") ? jsonString(frame, "action") : jsonString(frame, "event");
            linkLog(LogLevel::Info, "ws",
                    QStringLiteral("ignoring frames from the engine until the build check passes (first: ")
                        + q(first.value_or("null")) + QStringLiteral(")"));
        }
        return false;
    }
    HostIdentity *identity = c.wiring.hostIdentity;
    if (const auto installId = jsonString(frame, "host_install_id"); installId && identity) {
        const QString id = q(*installId);
        identity->learn(c.url, id);
        // The scope hears of the id only if the identity store, asked again after learn, gives
        // back the same id for this url. An id it did not take over goes no further.
        if (c.wiring.hostScope && identity->lastLearnedIdFor(c.url) == id)
            c.wiring.hostScope->hostStated(c.url, id);
    }
    return true;
}

// ======================= dialing =======================

void WebSocketService::connectVia(const HostAddress &target)
{
    LinkContext &c = *m_context;
    // An IPv6 host goes in brackets, in the URL and in the address text alike.
    const QString address = target.normalized();
    // Must come before url and address are overwritten: the comparison and the log line in
    // endLinkForHostChange both need the old values.
    if (linkIsAnotherHosts(address))
        endLinkForHostChange(address);
    c.url = linkUrlFor(target);
    c.address = address;
    // disconnect and endLinkForHostChange leave this set. Still set, it would make recoverFromDrop
    // return without scheduling a reconnect when the new dial fails.
    c.closeRequested = false;
    m_rediscovery->forgetPendingSupersede();
    HostScope *scope = c.wiring.hostScope;
    // A retry status that belongs to the previous host is replaced by an empty one, so it is not
    // shown against the new address.
    if (scope && scope->dialChangesHost(address))
        m_liveness->publishConnectRetry(ConnectRetryStatus{});
    if (scope)
        scope->sessionDials(address);
    if (c.wiring.hostIdentity)
        c.wiring.hostIdentity->pointAt(address);
    setServerAddress(address);
    if (c.wiring.eventLogStore && c.wiring.eventLogPersistence)
        fireAndForget(c.wiring.eventLogStore->pointAtHost(c.wiring.eventLogPersistence, target.host, target.port),
                      QStringLiteral("engine event log reload"));
    // Attached once and kept over later dials until disconnect removes it. A second connect would
    // call onAppResumed twice for one resume.
    if (!m_lifecycleObserverAttached) {
        if (auto *app = guiApplication()) {
            connect(app, &QGuiApplication::applicationStateChanged, this,
                    &WebSocketService::didChangeAppLifecycleState);
            m_lifecycleObserverAttached = true;
        } else {
            linkLog(LogLevel::Debug, "ws",
                    QStringLiteral("lifecycle observer not attached — resume revalidation inactive in this context"));
        }
    }
    m_liveness->armWatchdog();
    attemptConnect();
}

void WebSocketService::attemptConnect()
{
    LinkContext &c = *m_context;
    // Whatever is left of the previous connection goes first, including its channel pointer, since
    // the handlers below tell transports apart by comparing with it.
    cleanup();
    setLinkStatus(kReconnecting);
    // Remembers the count of completed handshakes at the dial. recoverFromDrop compares it later
    // to tell a dial that never opened from a connection that was lost.
    m_dialEpoch = m_connectionEpoch;
    m_dialStartMs = c.clock.nowMs();
    DevConsole::print(QStringLiteral("[join] ws connect attempt url=") + c.url + QStringLiteral(" t=")
                      + QDateTime::fromMSecsSinceEpoch(c.clock.nowMs()).toString(Qt::ISODateWithMs));
    linkLog(LogLevel::Info, "join", QStringLiteral("ws connect attempt url=") + c.url);

    std::unique_ptr<LinkTransport> transport = m_transports();
    LinkTransport *raw = transport.get();
    raw->setParent(this);
    connect(raw, &LinkTransport::handshakeDone, this, [this, raw] { onHandshakeDone(raw); });
    connect(raw, &LinkTransport::handshakeFailed, this, [this, raw](const QString &e) { onHandshakeFailed(raw, e); });
    connect(raw, &LinkTransport::textReceived, this, [this, raw](const QString &t) { onTransportText(raw, t); });
    connect(raw, &LinkTransport::nonTextReceived, this, [this, raw](const QString &kind) {
        if (raw != m_context->channel)
            return;
        admitInbound();
        // A binary or other non-text frame is still a sign of life, so it is noted as inbound
        // above and then handed to the router as a dropped frame with its reason.
        m_router->dropInboundFrame([&] { return std::pair(std::string("the frame is not text"), kind.toStdString()); });
    });
    connect(raw, &LinkTransport::streamError, this, [this, raw](const QString &error) {
        if (raw != m_context->channel)
            return;
        linkLog(LogLevel::Warn, "ws", QStringLiteral("transport stream error — recovering"),
                json::string(error.toStdString()));
        recoverFromDrop();
    });
    connect(raw, &LinkTransport::streamEnded, this, [this, raw] {
        if (raw == m_context->channel)
            recoverFromDrop();
    });
    try {
        raw->open(QUrl(c.url));
    } catch (...) {
        linkLog(LogLevel::Error, "join",
                QStringLiteral("ws connect could not be started url=") + c.url
                    + QStringLiteral(" — scheduling a reconnect"),
                json::string(errorText(std::current_exception())));
        transport.reset();
        // Rolled back before the reconnect is scheduled, so the next dial goes to the restored
        // address. The channel was never set, so there is nothing else of this attempt to clear.
        m_rediscovery->rollBackUnconfirmedSupersede();
        m_liveness->scheduleReconnect(true);
        return;
    }
    // Up to here the unique_ptr owns the transport, so a throwing open() destroys it at once. From
    // now on the QObject parent owns it until cleanup calls deleteLater.
    c.channel = transport.release();
    m_handshakeTimer = c.clock.singleShot(kHandshakeLimit);
    connect(m_handshakeTimer.get(), &Timer::timeout, this, [this, raw] { onHandshakeTimeout(raw); });
}

void WebSocketService::onHandshakeDone(LinkTransport *from)
{
    const LinkContext &c = *m_context;
    if (from != c.channel)
        return;
    // Stopped first: left running, the timer would later find this transport still current and
    // tear down a working connection.
    m_handshakeTimer.reset();
    const QString text
        = QStringLiteral("ws handshake complete in %1ms url=%2").arg(c.clock.nowMs() - m_dialStartMs).arg(c.url);
    DevConsole::print(QStringLiteral("[join] ") + text);
    linkLog(LogLevel::Info, "join", text);
    onHandshakeComplete();
}

void WebSocketService::onHandshakeFailed(LinkTransport *from, const QString &error)
{
    const LinkContext &c = *m_context;
    if (from != c.channel)
        return;
    m_handshakeTimer.reset();
    linkLog(LogLevel::Warn, "ws", QStringLiteral("channel.ready failed — recovering"),
            json::string(error.toStdString()));
    // Has to run before recoverFromDrop, which may roll the url back; the failure would then be
    // charged to an address that was not dialled.
    if (c.wiring.hostIdentity)
        c.wiring.hostIdentity->noteAttemptFailed(c.url);
    recoverFromDrop();
}

void WebSocketService::onHandshakeTimeout(LinkTransport *from)
{
    const LinkContext &c = *m_context;
    if (from != c.channel)
        return;
    m_handshakeTimer.reset();
    joinLine(QStringLiteral("ws handshake TIMEOUT after %1ms url=%2 — recovering")
                 .arg(c.clock.nowMs() - m_dialStartMs)
                 .arg(c.url),
             true);
    if (c.wiring.hostIdentity)
        c.wiring.hostIdentity->noteAttemptFailed(c.url);
    const QString timedOut = c.url;
    recoverFromDrop();
    if (c.url != timedOut)
        return; // the recovery rolled back to another address
    // Started after recoverFromDrop because the cleanup in there abandons a running probe and
    // would end this one as well.
    m_rediscovery->diagnoseHandshakeTimeout(timedOut);
}

void WebSocketService::onHandshakeComplete()
{
    LinkContext &c = *m_context;
    m_liveness->resetBackOff();
    // The address has proved itself, so a later drop no longer rolls back to the earlier one.
    m_rediscovery->confirmPendingSupersede();
    m_liveness->publishConnectRetry(ConnectRetryStatus{});
    // Marks the dial as successful for recoverFromDrop, and makes a build check verdict that still
    // belongs to an earlier connection void.
    ++m_connectionEpoch;
    c.handshakeHeld = false;
    m_channelOpen = true;
    m_heldFrameCount = 0;
    m_ignoredFrameCount = 0;
    m_liveness->noteInbound();
    setLinkStatus(kConnected);
    // A guest link is complete here: it skips the build check, the cold-open burst and the update
    // nudge that a host link goes through.
    if (c.guestSession) {
        writePreOpenFrames();
        m_liveness->startHeartbeat();
        if (hooks.connection.onHostConnected)
            runGuarded(hooks.connection.onHostConnected, "onHostConnected");
        if (c.wiring.hostScope)
            c.wiring.hostScope->hostAnswered();
        return;
    }
    // Stays empty when there is no hook or the hook throws. The handshake then finishes straight
    // away, so a check that cannot start does not block the link.
    std::optional<QCoro::Task<bool>> verdict;
    if (hooks.connection.buildCheckHold) {
        try {
            verdict = hooks.connection.buildCheckHold();
        } catch (...) {
            linkLog(LogLevel::Warn, "ws", QStringLiteral("the engine build check could not start; going on without it"),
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
    // From here send refuses frames and admitFrame ignores them. Frames queued before the socket
    // opened stay in m_preOpenFrames until finishHostHandshake writes them.
    m_context->handshakeHeld = true;
    m_heldFrameCount = 0;
    m_ignoredFrameCount = 0;
    linkLog(LogLevel::Info, "ws",
            QStringLiteral("host handshake held: nothing is sent until the engine build check passes"));
    // The epoch travels with the verdict: if the link drops and reconnects during the check, 5 no
    // longer equals 6 and the late answer is discarded.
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
    // self has to be tested first, since the other conditions read members of a service that may
    // have been destroyed during the wait.
    if (!self || m_context->dying || m_connectionEpoch != epoch || !m_context->handshakeHeld)
        co_return; // another connection by now, or the hold already ended
    if (error) {
        linkLog(LogLevel::Warn, "ws", QStringLiteral("the engine build check failed; going on without it"),
                json::string(errorText(error)));
        // A check that breaks is treated like one that passes; only a clear false keeps the hold,
        // until resumeHeldHostHandshake is called from elsewhere or the connection ends.
        resumeHeldHostHandshake();
    } else if (passed) {
        resumeHeldHostHandshake();
    } else {
        linkLog(LogLevel::Info, "ws",
                QStringLiteral("host handshake stays held: the engine is not this app's own build"));
    }
}

bool WebSocketService::resumeHeldHostHandshake()
{
    if (!m_context->handshakeHeld)
        return false;
    // Cleared before finishHostHandshake, because send refuses everything while it is set and the
    // cold-open burst would be lost.
    m_context->handshakeHeld = false;
    linkLog(LogLevel::Info, "ws",
            QStringLiteral("host handshake released; %1 frame(s) were held back and %2 incoming frame(s) were ignored")
                .arg(m_heldFrameCount)
                .arg(m_ignoredFrameCount));
    m_heldFrameCount = 0;
    m_ignoredFrameCount = 0;
    m_liveness->noteInbound();
    finishHostHandshake();
    return true;
}

void WebSocketService::finishHostHandshake()
{
    // What was written while the socket opened goes first, as it was written.
    writePreOpenFrames();
    sendHostColdOpenBurst();
    m_liveness->startHeartbeat();
    if (hooks.connection.onHostConnected)
        runGuarded(hooks.connection.onHostConnected, "onHostConnected");
    if (HostScope *scope = m_context->wiring.hostScope)
        scope->hostAnswered();
    fireAndForget(refreshUpdateNudge(), QStringLiteral("update nudge"));
}

// ======================= the end of a connection =======================

void WebSocketService::recoverFromDrop()
{
    LinkContext &c = *m_context;
    std::optional<int> closeCode;
    QString closeReason;
    if (c.channel) {
        // Read before cleanup, which lets go of the channel; the hook further down still needs
        // both values.
        closeCode = c.channel->closeCode();
        closeReason = c.channel->closeReason();
    }
    if (closeCode && isProtocolViolation(*closeCode)) {
        // Ended by either side for what came over it: the one trace of why the link went down.
        linkLog(LogLevel::Warn, "ws",
                QStringLiteral("connection dropped for a protocol violation (close code %1: %2)")
                    .arg(*closeCode)
                    .arg(closeReason.isEmpty() ? QStringLiteral("no reason given") : closeReason));
    }
    cleanup();
    // Placed between cleanup and scheduleReconnect: the old connection is closed under its own
    // url, and the next dial uses the restored one.
    m_rediscovery->rollBackUnconfirmedSupersede();
    if (hooks.connection.onSocketClosed)
        runGuarded([&] { hooks.connection.onSocketClosed(closeCode, closeReason); }, "onSocketClosed");
    // The hook has been told of a requested close too, but no redial follows. cleanup has already
    // moved a connected status to disconnected.
    if (c.closeRequested)
        return;
    // True when no handshake completed since the dial. Dialled at 4 and dropped at 4, the dial
    // failed; a completed handshake makes it 5, so a drop after that counts as a lost connection.
    const bool dialFailed = m_dialEpoch && *m_dialEpoch == m_connectionEpoch;
    setLinkStatus(kReconnecting);
    m_liveness->scheduleReconnect(dialFailed);
}

void WebSocketService::cleanup()
{
    LinkContext &c = *m_context;
    c.handshakeHeld = false;
    m_channelOpen = false;
    // Their senders were told true. Those that wait through the broker learn of the loss from
    // failAll at the end.
    m_preOpenFrames.clear();
    m_heldFrameCount = 0;
    m_ignoredFrameCount = 0;
    publishEngineStartup(m_engineStartup.withWorkerHealth(std::nullopt));
    m_liveness->stopHeartbeat();
    cancelCapabilityReprobe();
    m_handshakeTimer.reset();
    m_rediscovery->abandonTcpProbe();
    m_liveness->forgetConnection();
    ++m_linkGeneration;
    m_pollBeatCount = 0;
    m_lastMixStatusReadMs = 0;
    m_lastEngineStateEdge.reset();
    m_router->forgetConnection();
    // Needs closeRequested as it stands now, so callers that end the link on purpose set it before
    // calling cleanup.
    m_tracker->forgetConnection(c.closeRequested);
    c.sequencer.restartConnection();
    if (LinkTransport *old = c.channel) {
        // Cleared and disconnected before close(), so that a signal raised while closing cannot
        // come back through the handlers and start recoverFromDrop a second time.
        c.channel = nullptr;
        QObject::disconnect(old, nullptr, this, nullptr);
        try {
            old->close();
        } catch (...) {
            linkLog(LogLevel::Debug, "ws", QStringLiteral("cleanup: sink.close() failed"));
        }
        // Deferred because cleanup can run inside a signal of this very transport, which must
        // survive until its handler returns.
        old->deleteLater();
    }
    // Touches only a connected status: a dial in progress already shows reconnecting, and repeated
    // cleanups leave a disconnected link as it is.
    if (linkStatus() == kConnected)
        setLinkStatus(c.closeRequested ? kDisconnected : kReconnecting);
    // Comes last because waiters resume at once: one that sends again finds the channel gone and
    // gets NotConnectedException, instead of meeting a half-reset link.
    m_broker->failAll(disconnectedError);
}

void WebSocketService::disconnect()
{
    // Set before cleanup, which reads it to choose between the disconnected and the reconnecting
    // status.
    m_context->closeRequested = true;
    if (auto *app = guiApplication(); m_lifecycleObserverAttached && app) {
        QObject::disconnect(app, &QGuiApplication::applicationStateChanged, this,
                            &WebSocketService::didChangeAppLifecycleState);
    }
    m_lifecycleObserverAttached = false;
    m_liveness->disarmWatchdog();
    cleanup();
    m_liveness->publishConnectRetry(ConnectRetryStatus{});
    m_liveness->resetBackOff();
    // Needed although cleanup sets a status too: that one acts only on a connected link, and a
    // disconnect during a redial would otherwise go on showing reconnecting.
    setLinkStatus(kDisconnected);
    if (HostIdentity *identity = m_context->wiring.hostIdentity)
        identity->clearTarget();
}

void WebSocketService::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        m_liveness->onAppResumed();
}

void WebSocketService::revalidateSocket()
{
    m_liveness->revalidate();
}

// ======================= host change =======================

bool WebSocketService::linkIsAnotherHosts(const QString &address) const
{
    const LinkContext &c = *m_context;
    const HostScope *scope = c.wiring.hostScope;
    if (scope) {
        if (scope->dialChangesHost(address))
            return true;
        // A scope that knows its current host has just said that this dial does not change it, and
        // that answer settles the matter.
        if (scope->currentKey())
            return false;
    }
    if (c.url.isEmpty())
        return false;
    // Without such an answer, the addresses are compared only if the old link still holds
    // something: a channel, waiting requests, pending acknowledgements or frames for replay. An
    // idle link has nothing to end, even when the address differs.
    if (!c.channel && m_broker->waitingCount() == 0 && m_tracker->pendingCount() == 0 && m_tracker->outboxSize() == 0)
        return false;
    return scope ? !scope->sameHost(c.address, address)
                 : normaliseHostAddress(c.address) != normaliseHostAddress(address);
}

std::vector<HostScopedStore *> WebSocketService::hostScopedHeldHere()
{
    std::vector<HostScopedStore *> stores{m_hostStateHeldHere.get()};
    // A scan store wired to the link is reset with the link's own state.
    if (auto *scan = m_context->neighbours.scanLibrary) {
        if (HostScopedStore *scoped = scan->hostScoped())
            stores.push_back(scoped);
    }
    return stores;
}

void WebSocketService::resetHostStateHeldHere()
{
    // Compared with the default so that the signal goes out only when there was a report to
    // withdraw.
    if (!(m_capabilityReport == EngineCapabilityReport{})) {
        m_capabilityReport = EngineCapabilityReport{};
        emit capabilityReportChanged();
    }
    resetAcsWindow();
    publishEngineStartup(EngineStartupStatus{});
    m_tracker->settleForHostChange(false);
}

void WebSocketService::resetAcsWindow()
{
    m_acsWindowReport = AcsWindowReport{};
    emit acsWindowReportChanged();
}

void WebSocketService::endLinkForHostChange(const QString &newAddress)
{
    linkLog(
        LogLevel::Info, "ws",
        QStringLiteral("the session moves to another host: ending the old link, nothing it held goes to the next one"),
        json::string(QStringLiteral("%1 -> %2 (%3 taps pending, %4 held, %5 requests)")
                         .arg(m_context->url, newAddress, QString::number(m_tracker->pendingCount()),
                              QString::number(m_tracker->outboxSize()),
                              QString::number(m_broker->waitingCount()))
                         .toStdString()));
    // Raised before anything is settled, so a coroutine that resumes during the steps below
    // already sees a different hostEpoch.
    ++m_linkHostCounter;
    m_tracker->settleForHostChange(true);
    // Taken now, failed once the old connection is gone: a caller that reacts at once must not
    // reach the old host.
    auto waiting = m_broker->takeAll();
    // Makes cleanup report disconnected rather than reconnecting; connectVia clears it again
    // before it dials the new host.
    m_context->closeRequested = true;
    cleanup();
    // Since the table was emptied beforehand, failAll in cleanup did not reach these callers, and
    // they get the host-changed error instead of the disconnected one.
    for (auto &reply : waiting)
        reply->settle(ReplyOutcome::failed(hostChangedError()));
}

// ======================= state and neighbours =======================

const QString &WebSocketService::url() const
{
    return m_context->url;
}

std::int64_t WebSocketService::droppedMessageCount() const
{
    return m_router->droppedFrameCount();
}

std::int64_t WebSocketService::unhandledPushCount() const
{
    return m_router->unhandledPushCount();
}

std::size_t WebSocketService::pendingRequestCount() const
{
    return m_broker->waitingCount();
}

int WebSocketService::longRequestsInFlight() const
{
    return m_broker->longRequestsInFlight();
}

bool WebSocketService::handshakeHeld() const
{
    return m_context->handshakeHeld;
}

std::int64_t WebSocketService::reconnectDelayMs() const
{
    return m_liveness->reconnectDelayMs();
}

bool WebSocketService::reconnectScheduled() const
{
    return m_liveness->reconnectScheduled();
}

std::size_t WebSocketService::heartbeatStampCount() const
{
    return m_liveness->heartbeatStampCount();
}

std::size_t WebSocketService::openChunkAssemblies() const
{
    return m_router->openChunkAssemblies();
}

const ConnectRetryStatus &WebSocketService::connectRetry() const
{
    return m_liveness->connectRetry();
}

LinkStatus WebSocketService::linkStatus() const
{
    const MixStore *mix = m_context->wiring.mixStore;
    // A wired mix store has the last word on the status; the own field counts only without one.
    return mix ? mix->wsStatus() : m_linkStatus;
}

void WebSocketService::setLinkStatus(LinkStatus status)
{
    // Worked out before either copy is written, since linkStatus reads the very values that change
    // below.
    const bool changed = linkStatus() != status;
    m_linkStatus = status;
    if (MixStore *mix = m_context->wiring.mixStore)
        mix->setWsStatus(status);
    if (changed)
        emit linkStatusChanged();
}

void WebSocketService::setServerAddress(const QString &address)
{
    if (MixStore *mix = m_context->wiring.mixStore)
        mix->setWsServerAddress(address);
}

void WebSocketService::publishEngineStartup(EngineStartupStatus status)
{
    // cleanup publishes on each run, so without this test repeated cleanups would signal a change
    // that did not happen.
    if (status == m_engineStartup)
        return;
    m_engineStartup = std::move(status);
    emit engineStartupChanged();
}
