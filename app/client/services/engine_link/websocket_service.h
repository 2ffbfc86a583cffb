#pragma once

#include "services/engine_link/chunk_assembler.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/link_transport.h"
#include "services/engine_link/pending_reply.h"
#include "models/acs_window_state.h"
#include "models/engine_capabilities.h"
#include "models/engine_startup.h"
#include "models/link_status.h"
#include "kit/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Clock;
class EngineEventLogPersistence;
class EngineEventLogStore;
class HostIdentity;
class HostScope;
class MixStore;
class Timer;
struct HostAddress;

/// The client's one link to the audio engine: one WebSocket connection, JSON text frames both ways.
/// It frames and sends requests and waits for their replies (busy retries, the guest re-register
/// retry, deadlines), collects chunked replies, dials and redials with a doubling back-off, keeps the
/// connection alive with a heartbeat and a liveness sweep, holds a host's handshake for the build
/// check, looks for a host that moved on the LAN, and ends an old host's link before it dials another.
/// Everything runs on the UI thread; every time and timer comes from the injected clock.
class WebSocketService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10'000};
    static constexpr std::int64_t kLongRequestMs = 15'000;
    static constexpr std::chrono::milliseconds kHandshakeLimit{15'000};
    static constexpr std::chrono::milliseconds kHeartbeatInterval{2'000};
    static constexpr std::chrono::milliseconds kLivenessInterval{5'000};
    static constexpr std::int64_t kDeadLinkMs = 15'000;
    static constexpr std::int64_t kFirstReconnectDelayMs = 5'000;
    static constexpr std::int64_t kMaxReconnectDelayMs = 60'000;
    static constexpr std::size_t kMaxHeartbeatStamps = 8;
    static constexpr std::chrono::milliseconds kResumeProbeDelay{2'000};
    static constexpr std::int64_t kResumeDebounceMs = 1'000;
    static constexpr std::int64_t kRevalidateDebounceMs = 1'000;
    static constexpr std::chrono::milliseconds kTcpProbeLimit{2'000};
    static constexpr std::chrono::milliseconds kRediscoveryLimit{15'000};
    static constexpr int kWireStatsEveryBeats = 15;
    static constexpr std::int64_t kCountersLogEveryMs = 60'000;

    WebSocketService(Clock &clock, LinkTransportFactory transports, QObject *parent = nullptr);
    ~WebSocketService() override;

    /// The process-wide link the start-up code made, or null before that.
    [[nodiscard]] static WebSocketService *instance();
    static void setInstance(WebSocketService *link);

    // ---- wiring (each may stay unset: what needs it is skipped) ----
    /// Also registers the link's own host-scoped state with the scope.
    void setHostScope(HostScope *scope);
    void setHostIdentity(HostIdentity *identity) { m_hostIdentity = identity; }
    /// The link reads and sets its status there, and names the dialled address.
    void setMixStore(MixStore *store) { m_mixStore = store; }
    void setEngineEventLog(EngineEventLogStore *store, EngineEventLogPersistence *persistence);

    // ---- requests ----
    /// Sends `request` (a map with `action` first) and waits for its reply map. Fails with the link's
    /// typed failures: not connected, disconnected, timed out, busy past the retry budget, held for
    /// the build check, host changed, or the router threw on the reply.
    QCoro::Task<json::object> sendRequest(json::object request,
                                          std::chrono::milliseconds timeout = kDefaultRequestTimeout);
    /// Writes one frame (fire-and-forget when it has no `request_id`); false when it was not written.
    bool send(const json::object &frame);
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool hasPendingCompleter(std::string_view requestId) const;
    /// HostScope's epoch plus the host changes the link made itself.
    [[nodiscard]] std::int64_t hostEpoch() const;

    // ---- connection ----
    /// Points the link at an engine and dials it; never fails to its caller.
    void connectVia(const HostAddress &address);
    /// Closes the link for good (until the next connectVia).
    void disconnect();
    /// Releases a held host handshake and finishes it; false when nothing was held.
    bool resumeHeldHostHandshake();
    /// The app-lifecycle callback; only the return to the foreground acts.
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    /// An out-of-turn heartbeat, for a tracked gesture that went unanswered.
    void revalidateSocket();

    // ---- hooks (each may be empty: an empty hook is skipped) ----
    /// Asked after every host handshake: no value means no hold is needed; a task is the build
    /// check's verdict (true releases the hold, false keeps it, an error releases it).
    std::function<std::optional<QCoro::Task<bool>>()> buildCheckHold;
    std::function<void()> onHostConnected;
    std::function<void(std::optional<int> closeCode, const QString &closeReason)> onSocketClosed;
    /// The guest session's re-registration after an unregistered refusal; true lets the request retry.
    std::function<QCoro::Task<bool>()> onUnregisteredRefusal;
    /// Where the LAN sees a host install now ("host:port"), or none.
    std::function<QCoro::Task<std::optional<QString>>(const QString &installId)> rediscoverHostAddress;
    std::function<void(const QString &address)> onAddressAdopted;
    std::function<void(const QString &address)> onAddressConfirmed;
    /// The TCP-level diagnosis of a host and port (the real probe unless replaced).
    std::function<QCoro::Task<QString>(const QString &host, int port)> tcpProbe;
    /// Set while this link serves a guest session.
    bool guestSession = false;

    // ---- state for reports and tests ----
    [[nodiscard]] const QString &url() const { return m_url; }
    [[nodiscard]] std::int64_t droppedMessageCount() const { return m_droppedFrames; }
    [[nodiscard]] std::int64_t unhandledPushCount() const { return m_unhandledPushes; }
    [[nodiscard]] std::size_t pendingRequestCount() const { return m_pendingRequests.size(); }
    [[nodiscard]] int longRequestsInFlight() const { return m_longRequestsInFlight; }
    [[nodiscard]] bool handshakeHeld() const { return m_handshakeHeld; }
    [[nodiscard]] std::int64_t reconnectDelayMs() const { return m_reconnectDelayMs; }
    [[nodiscard]] bool reconnectScheduled() const { return m_reconnectTimer != nullptr; }
    [[nodiscard]] std::int64_t connectionEpoch() const { return m_connectionEpoch; }
    [[nodiscard]] std::size_t heartbeatStampCount() const { return m_heartbeatStamps.size(); }
    [[nodiscard]] std::size_t openChunkAssemblies() const { return m_chunks.size(); }
    /// As kept in MixStore.
    [[nodiscard]] LinkStatus linkStatus() const;

    // ---- reports ----
    [[nodiscard]] const ConnectRetryStatus &connectRetry() const { return m_connectRetry; }
    [[nodiscard]] const EngineCapabilityReport &capabilityReport() const { return m_capabilityReport; }
    [[nodiscard]] const EngineStartupStatus &engineStartup() const { return m_engineStartup; }
    [[nodiscard]] const AcsWindowReport &acsWindowReport() const { return m_acsWindowReport; }
    void resetAcsWindow();

signals:
    void linkStatusChanged();
    void connectRetryChanged();
    void capabilityReportChanged();
    void engineStartupChanged();
    void acsWindowReportChanged();

private:
    struct PendingEntry
    {
        std::string id;
        std::shared_ptr<engine_link::PendingReply> reply;
    };
    enum class LogLevel { Debug, Info, Warn, Error };

    // requests
    QCoro::Task<json::object> sendRequestWithBusyRetry(json::object request, std::chrono::milliseconds timeout);
    QCoro::Task<json::object> dispatchOnce(const json::object &request, std::string id, std::int64_t timeLeftMs);
    QCoro::Task<json::object> withGuestReregisterRetry(json::object request, std::chrono::milliseconds timeout,
                                                       QCoro::Task<json::object> firstReply);
    std::shared_ptr<engine_link::PendingReply> findPending(std::string_view id) const;
    void registerPending(const std::string &id, std::shared_ptr<engine_link::PendingReply> reply);
    bool removePending(std::string_view id, const engine_link::PendingReply *only = nullptr);
    void failAllPending(const std::function<std::exception_ptr()> &error);

    // inbound
    void onTransportText(LinkTransport *from, const QString &text);
    void dropInboundFrame(const std::string &error, const std::string &snippet);
    void handleMessage(json::object frame);
    void routeMessage(json::object &frame);
    void routePlainReply(json::object &frame);
    void applyPlayback(const json::object &frame, const json::object &playback);
    void applyEngineState(const json::object &frame, const json::object &state);
    void dropStaleReply(const json::object &frame, const std::string &id);
    void beginChunkedReply(const json::object &frame);
    void appendChunk(const std::string &id, const json::object &frame);
    std::int64_t countDroppedFrame() { return ++m_droppedFrames; }

    // dialing
    void attemptConnect();
    void onHandshakeDone(LinkTransport *from);
    void onHandshakeFailed(LinkTransport *from, const QString &error);
    void onHandshakeTimeout(LinkTransport *from);
    void onHandshakeComplete();
    void holdHostHandshake(QCoro::Task<bool> verdict);
    QCoro::Task<> awaitBuildCheckVerdict(QCoro::Task<bool> verdict, std::int64_t epoch);
    void finishHostHandshake();

    // heartbeat, liveness, reconnect
    void startHeartbeat();
    void sendHeartbeat();
    std::string stampHeartbeat();
    void sendTaggedEngineStateRead();
    std::optional<json::object> dueWireStats();
    [[nodiscard]] json::object wireLossCounters() const;
    [[nodiscard]] json::object reliabilityCounters() const;
    void maybeLogReliabilityCounters();
    [[nodiscard]] bool deadLinkRuleHolds() const;
    void sweepLiveness();
    void armLivenessWatchdog();
    void disarmLivenessWatchdog();
    void recoverFromDrop();
    void scheduleReconnect(bool dialFailed);
    void cleanup();
    void onAppResumed();
    void sendForegroundPresence();
    /// True, noting now in `lastMs`, unless the last turn was less than `windowMs` ago.
    bool takeTurn(std::int64_t &lastMs, std::int64_t windowMs);
    void publishConnectRetry(ConnectRetryStatus status);
    void publishEngineStartup(EngineStartupStatus status);

    // handshake time-out diagnosis and rediscovery
    std::shared_ptr<OneShot<QString>> startTcpProbe(const QString &url);
    QCoro::Task<> runTcpProbe(std::shared_ptr<OneShot<QString>> probe, QString host, int port);
    QCoro::Task<> reportTcpPhase(QString url, std::shared_ptr<OneShot<QString>> probe);
    QCoro::Task<> raceRediscovery(QString url, std::shared_ptr<OneShot<QString>> probe);
    void abandonTcpProbe();
    bool rollBackUnconfirmedSupersede();
    void confirmPendingSupersede();
    void joinLine(const QString &text, bool error = false);

    // host change
    [[nodiscard]] bool linkIsAnotherHosts(const QString &address) const;
    void endLinkForHostChange(const QString &newAddress);
    /// The link's own per-host state, reset by the host scope with every other host-scoped store.
    class HostStateHeldHere;
    void resetHostStateHeldHere();

    // neighbours
    void setLinkStatus(LinkStatus status);
    void setServerAddress(const QString &address);
    void log(LogLevel level, const char *tag, const QString &message, json::value detail = nullptr);
    std::optional<std::int64_t> takeHeartbeatStamp(std::string_view id);
    /// Now minus the send time of the frame's stamped read (the stamp is used up); 0 when unstamped.
    std::int64_t replyLatencyMs(const json::object &frame, std::int64_t nowMs);

    Clock &m_clock;
    HostScope *m_hostScope = nullptr;
    HostIdentity *m_hostIdentity = nullptr;
    MixStore *m_mixStore = nullptr;
    EngineEventLogStore *m_eventLogStore = nullptr;
    EngineEventLogPersistence *m_eventLogPersistence = nullptr;
    std::unique_ptr<HostStateHeldHere> m_hostStateHeldHere;
    LinkTransportFactory m_transports;
    QPointer<LinkTransport> m_channel;
    engine_link::FrameSequencer m_sequencer;
    engine_link::ChunkAssembler m_chunks;
    std::vector<PendingEntry> m_pendingRequests; // insertion order
    int m_longRequestsInFlight = 0;
    bool m_handshakeHeld = false;
    int m_heldFrameCount = 0;
    int m_ignoredFrameCount = 0;
    std::int64_t m_linkHostCounter = 0;

    QString m_url;
    QString m_address; // the address text of m_url
    bool m_closeRequested = false;
    std::int64_t m_connectionEpoch = 0;
    std::optional<std::int64_t> m_dialEpoch;
    std::int64_t m_dialStartMs = 0;
    std::int64_t m_linkGeneration = 0;
    std::int64_t m_lastInboundMs = 0;
    std::unique_ptr<Timer> m_handshakeTimer;

    std::unique_ptr<Timer> m_heartbeatTimer;
    std::vector<std::pair<std::string, std::int64_t>> m_heartbeatStamps; // oldest first
    std::unique_ptr<Timer> m_reconnectTimer;
    std::int64_t m_reconnectDelayMs = kFirstReconnectDelayMs;
    std::unique_ptr<Timer> m_livenessTimer;
    bool m_lifecycleObserverAttached = false;
    std::int64_t m_lastResumeMs = 0;
    std::unique_ptr<Timer> m_resumeProbeTimer;
    std::int64_t m_lastRevalidateMs = 0;
    std::optional<json::object> m_wireStatsBaseline;
    int m_beatsSinceWireStats = 0;
    std::optional<json::object> m_loggedCounters;
    std::int64_t m_loggedCountersAtMs = 0;
    ConnectRetryStatus m_connectRetry;
    EngineCapabilityReport m_capabilityReport;
    EngineStartupStatus m_engineStartup;
    AcsWindowReport m_acsWindowReport;

    std::int64_t m_droppedFrames = 0;
    std::int64_t m_unhandledPushes = 0;

    std::shared_ptr<OneShot<QString>> m_probe;
    bool m_rediscoveryInFlight = false;
    struct PendingSupersede
    {
        QString oldUrl;
        QString oldAddress;
        QString newUrl;
        QString newAddress;
    };
    std::optional<PendingSupersede> m_pendingSupersede;

    LinkStatus m_linkStatus = LinkStatus::Disconnected;
    bool m_dying = false;
};
