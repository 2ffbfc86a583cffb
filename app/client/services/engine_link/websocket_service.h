#pragma once

#include "services/engine_link/link_transport.h"
#include "services/engine_link/link_wiring.h"
#include "models/action_ack_outcome.h"
#include "models/affordance_result.h"
#include "models/collection_state.h"
#include "models/crash_report.h"
#include "models/playlist_records.h"
#include "models/target_bpm_reading.h"
#include "services/engine_link/failure_copy.h"
#include "models/acs_window_state.h"
#include "models/engine_capabilities.h"
#include "models/engine_startup.h"
#include "models/link_status.h"
#include "models/mix/audio_file_render_event.h"
#include "models/register_guest_result.h"
#include "state/link_neighbours.h"
#include "kit/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

class Clock;
class CueTarget;
class HostScopedStore;
class Timer;
struct AcsWindowState;
struct HostAddress;
enum class CueState;

namespace engine_link {
class FrameRouter;
class GestureTracker;
class HostRediscovery;
class LinkLiveness;
class RequestBroker;
struct LinkContext;
} // namespace engine_link

/// The client's one link to the audio engine: one WebSocket connection, JSON text frames both ways.
/// The link owns the connection: it dials and redials, holds a host's handshake for the build check
/// and ends an old host's link before it dials another. It hands the rest to its collaborators: the
/// request broker (replies, deadlines, busy and guest retries), the frame router (inbound frames),
/// liveness (heartbeat, dead-link rule, sweep, reconnect back-off) and host rediscovery (why a
/// handshake timed out, and whether the host moved on the LAN). Everything runs on the UI thread;
/// every time and timer comes from the injected clock.
class WebSocketService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10'000};
    static constexpr std::chrono::milliseconds kHandshakeLimit{15'000};
    static constexpr std::chrono::milliseconds kCapabilityReprobeInterval{10'000};

    /// `wiring` names the neighbours the link reads and writes; each may stay null.
    WebSocketService(Clock &clock, LinkTransportFactory transports, LinkWiring wiring = {}, QObject *parent = nullptr);
    ~WebSocketService() override;

    /// The process-wide link the start-up code made, or null before that.
    [[nodiscard]] static WebSocketService *instance();
    static void setInstance(WebSocketService *link);

    /// The callbacks the link makes (each may stay empty: an empty hook is skipped).
    LinkHooks hooks;

    /// Set while this link serves a guest session.
    void setGuestSession(bool guest);
    [[nodiscard]] bool guestSession() const;

    // ---- requests ----
    /// Sends `request` (a map with `action` first) and waits for its reply map. Fails with the link's
    /// typed failures: not connected, disconnected, timed out, busy past the retry budget, held for
    /// the build check, host changed, or the router threw on the reply.
    QCoro::Task<json::object> sendRequest(json::object request,
                                          std::chrono::milliseconds timeout = kDefaultRequestTimeout);
    /// Writes one frame (fire-and-forget when it has no `request_id`); false when it was not written.
    /// While the connection is still opening the frame waits, in order, for it to open (and, on a
    /// held host connection, for the build check to release it); a drop before that discards it.
    bool send(const json::object &frame);
    [[nodiscard]] bool isConnected() const;
    /// The two ends of the current connection while connected; none otherwise.
    [[nodiscard]] std::optional<LinkConnectionEnds> connectionEnds() const;

    // ---- tracked gestures ----
    /// Writes a gesture at once and settles it by the engine's acknowledgement; `onOutcome` is told
    /// once how it ended. False when it could not be written (then no outcome ever comes).
    bool sendTracked(json::object frame, bool replayable, ActionAckCallback onOutcome = {});
    /// The next `gesture_seq` of this connection, from 1.
    std::int64_t nextGestureSeq();
    [[nodiscard]] bool hasPendingAck(std::string_view requestId) const;
    [[nodiscard]] std::size_t pendingAckCount() const;
    [[nodiscard]] std::size_t replayOutboxSize() const;
    /// `unacked` … `expected_refusals`, as the heartbeat reports them.
    [[nodiscard]] json::object wireLossCounters() const;
    [[nodiscard]] bool hasPendingCompleter(std::string_view requestId) const;
    /// HostScope's epoch plus the host changes the link made itself.
    [[nodiscard]] std::int64_t hostEpoch() const;

    // ---- actions: transport, cues and live edits ----
    // Tracked actions answer whether the frame was written; requests answer the reply map and pass
    // the link's typed failures on, unless said otherwise.
    bool sendTransportPlay();
    /// Also cancels a start-then-play run, even when the frame cannot be written.
    bool sendTransportPause();
    bool sendTransportSeekDownbeat(double downbeat);
    /// A negative offset seeks back.
    bool sendTransportSeekRelative(double offsetDownbeats);
    bool sendSetActiveLane(const QString &lane);
    /// A state of None sends "default" and leaves `on` out. A main part without its uid cannot be sent.
    bool sendSetVocalCue(const CueTarget &target, CueState state, const QString &requestId);
    /// One frame for `target`; on success `target` and every one of `together` wait for its one
    /// acknowledgement in the mix store.
    bool sendCueTap(const CueTarget &target, CueState state, const std::vector<CueTarget> &together);
    bool sendCueTap(const CueTarget &target, CueState state);
    bool sendSetCueMode(bool enabled);
    /// As sendSetCueMode; once written, the mix store shows the mode asked for.
    bool sendCueModeSwitch(bool enabled);
    QCoro::Task<json::object> sendRestoreVocalSegment(std::int64_t compsegIndex, QString clipId,
                                                      std::int64_t segmentIndex);
    QCoro::Task<json::object> sendRejectVocalSegment(std::int64_t compsegIndex, QString clipId,
                                                     std::int64_t segmentIndex);
    QCoro::Task<json::object> requestUndoLastEdit();
    QCoro::Task<json::object> sendAdvanceMashupVocal(std::optional<std::int64_t> compsegIndex,
                                                     std::optional<QString> segrefId, QString lane);
    /// Never fails on the way: no connection or a failed request is transportFailed, an engine that
    /// stayed busy is busy.
    QCoro::Task<AffordanceResult> requestSwitchToSecondaryMain(std::int64_t compsegIndex, std::int64_t secondaryIndex);
    struct VocalRect
    {
        QString lane;
        double startDownbeat = 0;
        double endDownbeat = 0;
        QString clipId;
    };
    QCoro::Task<json::object> requestExtendVocalRect(VocalRect rect, bool backward = false);
    /// The segment reference and the line index go out only together.
    QCoro::Task<json::object> requestDismissVocalRect(VocalRect rect, std::optional<QString> segrefId = std::nullopt,
                                                      std::optional<std::int64_t> lineIndex = std::nullopt);
    QCoro::Task<json::object> sendExtendMixForward(std::int64_t segments);
    QCoro::Task<json::object> sendSetCompsegSelectedVocals(std::int64_t compsegIndex,
                                                           std::vector<std::int64_t> mashIndices);
    using SegmentrefSwap = link_neighbours::SegmentrefSwap;
    QCoro::Task<json::object> sendSwapSegmentref(SegmentrefSwap swap);
    static constexpr std::int64_t kDefaultAlternatives = 10;
    QCoro::Task<json::object> sendGetSegmentrefAlternatives(std::int64_t compsegIndex, QString segmentrefKind,
                                                            std::int64_t topN = kDefaultAlternatives,
                                                            std::optional<QString> segrefId = std::nullopt,
                                                            std::optional<std::int64_t> segmentrefIndex = std::nullopt);
    /// Drives the regeneration store: started, computing under the reply's id, or reset.
    QCoro::Task<json::object> requestRegenerateCompseg(std::int64_t compsegIndex);
    QCoro::Task<json::object> requestApplyCompsegAlternative(QString progressEventId, std::int64_t rngSeed);
    QCoro::Task<json::object> requestKeepOriginalCompseg(QString progressEventId);
    bool requestSetTheme(const QString &description, ActionAckCallback onOutcome = {});
    bool requestClearTheme();

    // ---- actions: mixes, generation and requests ----
    /// The pools to mix from, and what a (re)build may add.
    struct MixRecipe
    {
        QStringList mainPlaylists;
        QStringList vocalPlaylists;
        std::optional<QString> theme = std::nullopt;
        std::optional<QString> seedClipId = std::nullopt;
    };
    QCoro::Task<json::object> requestStartMix(MixRecipe recipe);
    /// A seed is refused before anything is sent (an argument error): that is requestRebuildMixWithSeed.
    QCoro::Task<json::object> requestRebuildMix(MixRecipe recipe);
    QCoro::Task<json::object> requestRebuildMixWithSeed(QString seedClipId, MixRecipe recipe);
    bool requestNewMix(const QString &name);
    QCoro::Task<json::object> requestLoadMix(QString name);
    QCoro::Task<json::object> requestRenameMix(QString name, QString newName);
    QCoro::Task<json::object> requestDuplicateMix(QString name);
    QCoro::Task<json::object> requestDeleteMix(QString name);
    QCoro::Task<json::object> requestListMixes();
    /// The (often chunked) answer goes to the mix store through the router.
    bool sendGetMixContent();
    QCoro::Task<json::object> sendGetMixOverview();
    /// The answer's `state` goes to the mix store through the router.
    bool sendGetEngineState();
    /// The answer goes to the capability report through the router.
    bool sendGetEngineCapabilities();
    /// The requested clip ids of `collection`.
    QCoro::Task<QStringList> getRequests(QString collection);
    QCoro::Task<json::object> getRequestPageState();
    /// The requested clip ids after the change; a refusal fails with RequestRefusedException.
    QCoro::Task<QStringList> addRequest(QString clipId, QString collection);
    QCoro::Task<QStringList> removeRequest(QString clipId, QString collection);
    QCoro::Task<CollectionState> getCollectionState(QString collection);
    /// The last minute of the mix; a saved file is noted in the engine event log.
    QCoro::Task<json::object> requestSaveRecording();
    QCoro::Task<json::object> requestExportSetlist();

    // ---- actions: library, clips and playlists ----
    QCoro::Task<json::object> sendQueryClips(json::object query);
    /// The library with its features, applied to the library store unless the host changed meanwhile.
    QCoro::Task<json::object> sendGetLibraryWithFeatures();
    /// Handed to the readiness store when one is wired (its failure reaches the caller).
    QCoro::Task<json::object> getReadiness();
    /// Drives the scan store wired when the call starts: started, the reply, or a transport failure.
    QCoro::Task<json::object> sendScanAndMatchLibrary(QString directory);
    QCoro::Task<json::object> getScanStatus();
    QCoro::Task<json::object> requestCatalogProcessingState();
    QCoro::Task<json::object> sendStopCatalogProcessing();
    /// The whole library when no clip is given (a longer wait for one clip).
    QCoro::Task<json::object> sendProcessNow(std::optional<QString> clipId = std::nullopt);
    /// An empty list is refused before sending (an argument error).
    QCoro::Task<json::object> sendCloudFullReanalysis(QStringList clipIds, bool confirm);
    QCoro::Task<json::object> sendCloudFullReanalysisCheck(QStringList clipIds);
    QCoro::Task<json::object> sendSetClipKind(QString clipId, QString kind);
    QCoro::Task<json::object> sendSetClipMetadataEdit(QString clipId, json::object metadataEdits);
    QCoro::Task<json::object> sendSetClipTags(QString clipId, QStringList tags);
    QCoro::Task<json::object> sendSetClipHidden(QString clipId, bool hidden);
    QCoro::Task<json::object> sendSetClipRating(QString clipId, json::value rating);
    /// Drives the transcription store wired when the call starts.
    QCoro::Task<json::object> requestTranscribeClip(QString clipId);
    QCoro::Task<json::object> requestPreviewClip(QString clipId);
    QCoro::Task<json::object> requestStopClipPreview();
    QCoro::Task<json::object> listPlaylistsReply();
    /// The active playlists of "main" or "vocals".
    QCoro::Task<QStringList> getActivePlaylists(QString collection);
    QCoro::Task<json::object> setPlaylists(QStringList playlistNames, QString collection);
    /// The counts go to the playlist store through the router.
    bool sendGetPlaylistClipCounts();
    /// A reply other than success fails with a state error naming the playlist.
    QCoro::Task<QStringList> getPlaylistClipIds(QString name);
    QCoro::Task<json::object> requestCreatePlaylist(QString name);
    QCoro::Task<json::object> requestCreatePlaylistSnapshot(QString name, QStringList clipIds);
    QCoro::Task<json::object> requestAddClipToPlaylist(QString name, QString clipId);
    QCoro::Task<json::object> requestRemoveClipFromPlaylist(QString name, QString clipId);
    QCoro::Task<json::object> requestUpdatePlaylist(QString name, QStringList clipIds);
    QCoro::Task<json::object> requestReorderPlaylist(QString name, QStringList clipIds);
    QCoro::Task<json::object> requestRenamePlaylist(QString name, QString newName);
    QCoro::Task<json::object> requestDeletePlaylist(QString name);
    struct ThemedClips
    {
        QString name;
        QString theme;
        QString mode; ///< "main" or "vocals"
        std::int64_t count = 0;
        /// Left out when empty.
        std::optional<QString> sourcePlaylist = std::nullopt;
    };
    QCoro::Task<json::object> requestAddThemedClips(ThemedClips ask);

    // ---- actions: settings and engine operations ----
    // A settings call answers none when the engine did not say "success" or named no value of the
    // setting's type; a failed request goes into `failure` (when given; it must outlive the call)
    // and also answers none.
    QCoro::Task<std::optional<double>> getContentFilterStrength(FailureSlot *failure = nullptr);
    QCoro::Task<std::optional<double>> setContentFilterStrength(double strength, FailureSlot *failure = nullptr);
    QCoro::Task<std::optional<double>> getVariety(FailureSlot *failure = nullptr);
    QCoro::Task<std::optional<double>> setVariety(double variety, FailureSlot *failure = nullptr);
    QCoro::Task<std::optional<bool>> getPreferEnglish(FailureSlot *failure = nullptr);
    QCoro::Task<std::optional<bool>> setPreferEnglish(bool enabled, FailureSlot *failure = nullptr);
    /// Takes no slot: a failure answers none.
    QCoro::Task<std::optional<QString>> getMixQuality();
    QCoro::Task<std::optional<QString>> setMixQuality(QString tier, FailureSlot *failure = nullptr);
    QCoro::Task<std::optional<double>> getMasterGain(FailureSlot *failure = nullptr);
    QCoro::Task<std::optional<double>> setMasterGain(double gainDb, FailureSlot *failure = nullptr);
    QCoro::Task<std::optional<TargetBpmReading>> getTargetBpm(FailureSlot *failure = nullptr);
    /// None sends null: the engine follows the music again.
    QCoro::Task<std::optional<TargetBpmReading>> setTargetBpm(std::optional<double> bpm,
                                                              FailureSlot *failure = nullptr);
    QCoro::Task<json::object> getProcessingPosture();
    struct ProcessingPosture
    {
        std::optional<bool> pinMainOnly = std::nullopt;
        std::optional<bool> idleProcessingEnabled = std::nullopt;
        std::optional<bool> processAllAsap = std::nullopt;
    };
    QCoro::Task<json::object> setProcessingPosture(ProcessingPosture posture);
    /// The `health` map of a success; none otherwise, also when the request fails.
    QCoro::Task<std::optional<json::object>> getAudioHealth();
    /// The audio-health read whose answer the router routes.
    bool sendGetAudioHealth();
    QCoro::Task<std::optional<json::object>> reconnectAudio(FailureSlot *failure = nullptr);
    /// `operation` is "start", "stop" or "restart" (anything else answers none unsent); answers the
    /// reply's `worker` map on success.
    QCoro::Task<std::optional<json::object>> workerOp(QString worker, QString operation,
                                                      FailureSlot *failure = nullptr);
    /// On success the link forgets the mix worker's health it noted.
    QCoro::Task<json::object> requestStartMixWorker();
    /// The fleet's `workers` map on success; none otherwise, also when the request fails.
    QCoro::Task<std::optional<json::object>> getFleetStatus();

    // ---- actions: accounts, guests, pairing and diagnostics ----
    QCoro::Task<json::object> requestAccountStatus();
    QCoro::Task<json::object> requestAccountAccessToken();
    /// The tokens go to the engine only; nothing here logs them.
    QCoro::Task<json::object> requestAccountAdoptSession(QString refreshToken, QString userId);
    QCoro::Task<json::object> requestAccountSignOut();
    /// `fields` follow `action`: none to begin, {"peek": true} or {"restart": true}.
    QCoro::Task<json::object> requestAccountBeginDeviceSignin(json::object fields = {});
    QCoro::Task<json::object> getPairedDevices();
    QCoro::Task<json::object> revokePairings();
    /// The reply on success; none otherwise, also when the request fails.
    QCoro::Task<std::optional<json::object>> getWifiQrPayloads();
    QCoro::Task<json::object> getMediaToken();
    QCoro::Task<json::object> submitFeedback(QString text, std::optional<QString> ref = std::nullopt);
    QCoro::Task<std::vector<CrashReport>> listCrashReports();
    QCoro::Task<json::object> discardCrashReports(QStringList paths);
    QCoro::Task<json::object> uploadDiagnostics(QString zipPath);

    // ---- the cold open ----
    /// The reads that fill the screens after a host handshake, in a fixed order, none awaited; also
    /// starts the capability re-probe.
    void sendHostColdOpenBurst();
    /// Asks the engine for an update and hands the answer to the update nudge; never fails.
    QCoro::Task<> refreshUpdateNudge();
    QCoro::Task<json::object> requestUpdateCheck();
    QCoro::Task<json::object> requestBootState();
    /// Applies the bands of one "get_boot_state" reply and answers those applied ("readiness",
    /// "mix_status", "queued_drops", "playlists"); the caller reads the rest on its own. Never fails.
    QCoro::Task<std::set<QString>> hydrateFromBootState();
    /// The last partial boot-state reply's pending band names.
    [[nodiscard]] const QStringList &bootStatePending() const { return m_bootStatePending; }

    // ---- multi-step requests ----
    struct PlayWhenReady
    {
        /// True once the caller gave up; empty means never.
        std::function<bool()> isCancelled;
        double minSurplus = 3;
        std::chrono::milliseconds pollEvery{1'000};
        std::chrono::milliseconds timeout{90'000};
    };
    /// Polls the mix status until the generation surplus reaches `minSurplus`, then sends Play.
    /// True when Play was written; false when cancelled or past the deadline. A failed read counts
    /// as no answer.
    QCoro::Task<bool> playWhenMixReady(PlayWhenReady options);
    /// (`name`, `origin`) of every playlist. Fails (`std::runtime_error`) only on an old-form
    /// `playlist_names` that is not a list of texts.
    [[nodiscard]] static std::vector<PlaylistRecord> parsePlaylistsReply(const json::object &reply);
    [[nodiscard]] static std::map<QString, PackPlaylistLabel> parsePackPlaylistLabels(const json::object &reply);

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

    // ---- the stores the router writes, handed over by the start-up code ----
    /// Binds the overview to the link: a mix switch clears it and a mix view rereads it.
    void setMixOverviewStore(link_neighbours::MixOverviewStore *store);
    /// Binds the mix library to the link: a mix switch refreshes it.
    void setMixLibraryStore(link_neighbours::MixLibraryStore *store);
    void setPlaylistStore(link_neighbours::PlaylistStore *store);
    void setEligiblePoolStore(link_neighbours::EligiblePoolStore *store);
    void setQueuedDropsStore(link_neighbours::QueuedDropsStore *store);
    void setRegenerateStore(link_neighbours::RegenerateStore *store);
    void setTranscribeStore(link_neighbours::TranscribeStore *store);
    void setCatalogProcessingStore(link_neighbours::CatalogProcessingStore *store);
    void setReadinessStore(link_neighbours::ReadinessStore *store);
    void setQueryLibraryStore(link_neighbours::QueryLibraryStore *store);
    void setLibraryStore(link_neighbours::LibraryStore *store);
    void setUpdateNudgeStore(link_neighbours::UpdateNudgeStore *store);
    /// Wired while the onboarding screen is open; it joins the link's host-scoped stores meanwhile.
    void setScanLibraryStore(link_neighbours::ScanLibraryStore *store);
    /// Forgets the scan store when it is the one given.
    void clearScanLibraryStore(link_neighbours::ScanLibraryStore *store);
    /// The scan store wired now, or null.
    [[nodiscard]] link_neighbours::ScanLibraryStore *scanLibraryStore() const;

    // ---- reads ----
    /// One mix-status reading, applied to the mix status store; a failed or refused reading marks
    /// the status unavailable (unless the connection changed meanwhile).
    QCoro::Task<json::object> requestGetMixStatus();
    /// "get_queued_drops", applied to the queued-drops store when it answers a list.
    QCoro::Task<json::object> requestGetQueuedDrops();

    // ---- guests ----
    /// Registers this connection with the engine. Fails like sendRequest, and with an argument
    /// error before sending when no identity (guid, account or pairing) is given.
    QCoro::Task<RegisterGuestResult> registerGuest(RegisterGuestRequest request);
    /// The one-time challenge a paired device answers.
    QCoro::Task<QString> getPairChallenge(QString pairingId);
    /// A guest registration granted this very connection host rights.
    [[nodiscard]] bool hostRightsOnThisConnection() const;

    // ---- router outputs ----
    /// Finished library scans seen since start.
    [[nodiscard]] std::int64_t scanFinishedCount() const { return m_scanFinishedCount; }
    /// The settings screen's mix-quality section sets it while it is shown; empty otherwise.
    std::function<void(const QString &quality)> mixQualityListener;

    // ---- state for reports and tests ----
    [[nodiscard]] const QString &url() const;
    [[nodiscard]] std::int64_t droppedMessageCount() const;
    [[nodiscard]] std::int64_t unhandledPushCount() const;
    [[nodiscard]] std::size_t pendingRequestCount() const;
    [[nodiscard]] int longRequestsInFlight() const;
    [[nodiscard]] bool handshakeHeld() const;
    [[nodiscard]] std::int64_t reconnectDelayMs() const;
    [[nodiscard]] bool reconnectScheduled() const;
    [[nodiscard]] std::int64_t connectionEpoch() const { return m_connectionEpoch; }
    [[nodiscard]] std::size_t heartbeatStampCount() const;
    [[nodiscard]] std::size_t openChunkAssemblies() const;
    [[nodiscard]] bool capabilityReprobeRunning() const { return m_capabilityReprobe != nullptr; }
    /// As kept in MixStore.
    [[nodiscard]] LinkStatus linkStatus() const;

    // ---- reports ----
    [[nodiscard]] const ConnectRetryStatus &connectRetry() const;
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
    void scanFinishedCountChanged();
    /// One of the four remote-pairing pushes, as it came.
    void remotePairingEvent(const json::object &frame);
    void audioFileRenderEvent(const AudioFileRenderEvent &event);

private:
    // inbound
    void onTransportText(LinkTransport *from, const QString &text);
    /// Every inbound frame, before it is decoded: the receive time, then the replay outbox.
    void admitInbound();
    /// The gate before routing: nothing is routed while the handshake is held; a stated install id
    /// is learned.
    bool admitFrame(const json::object &frame);

    // dialing and the handshake
    void attemptConnect();
    void onHandshakeDone(LinkTransport *from);
    void onHandshakeFailed(LinkTransport *from, const QString &error);
    void onHandshakeTimeout(LinkTransport *from);
    void onHandshakeComplete();
    void holdHostHandshake(QCoro::Task<bool> verdict);
    QCoro::Task<> awaitBuildCheckVerdict(QCoro::Task<bool> verdict, std::int64_t epoch);
    void finishHostHandshake();

    // the end of a connection
    void recoverFromDrop();
    void cleanup();

    // host change
    [[nodiscard]] bool linkIsAnotherHosts(const QString &address) const;
    void endLinkForHostChange(const QString &newAddress);
    /// The link's own per-host state, reset by the host scope with every other host-scoped store.
    class HostStateHeldHere;
    void resetHostStateHeldHere();

    // mix status, engine-state edges and worker health
    [[nodiscard]] bool mayReadMixStatus() const;
    void maybePollMixStatus();
    QCoro::Task<> readMixStatusQuietly();
    QCoro::Task<> readQueuedDropsQuietly();
    void applyMixStatusReply(const json::object &reply, std::optional<std::int64_t> issuedAtEpoch);
    void refreshStatusOnEngineStateEdge(const json::object &state);
    void noteWorkerUnavailable(const json::object &frame);
    void noteMixWorkerHealth(const QString &health);
    void reportCapabilities(const json::object &frame);
    void applyAcsWindow(const AcsWindowState &state);
    std::vector<HostScopedStore *> hostScopedHeldHere();

    // the send forms of the action catalogue
    /// A tracked action with the next `gesture_seq` appended.
    bool sendSequencedGesture(json::object frame, bool replayable = false);
    /// The request; a failure resets the regeneration store before it reaches the caller.
    QCoro::Task<json::object> requestResettingOnFailure(json::object request, std::chrono::milliseconds timeout);
    QCoro::Task<json::object> requestResettingRegeneration(json::object request, std::chrono::milliseconds timeout,
                                                           bool idleOnAnyReply);
    link_neighbours::RegenerateStore *regenerateStore() const;
    template<class T>
    QCoro::Task<std::optional<T>> settingsCall(json::object request, const char *field, FailureSlot *failure);
    QCoro::Task<std::optional<TargetBpmReading>> targetBpmCall(json::object request, FailureSlot *failure);
    /// The request's reply, or none with the failure put into `failure`.
    QCoro::Task<std::optional<json::object>> replyOrSlot(json::object request, std::chrono::milliseconds timeout,
                                                         FailureSlot *failure);
    // the capability re-probe of the cold open: until the engine says whether the library needs onboarding
    void startCapabilityReprobe();
    void reprobeCapabilities();
    [[nodiscard]] bool needsLibraryOnboardingUnknown() const;
    void cancelCapabilityReprobe();
    // the rereads
    void pokeMixOverviewRefetch();
    QCoro::Task<> runOverviewRefetch();
    void rereadAfterClipOutcome(const json::object &frame);
    void pokeReadinessReread();
    QCoro::Task<> runReadinessReread();
    QCoro::Task<std::optional<json::object>> readMixStatusForPlay();
    QCoro::Task<QStringList> changeSongRequest(const char *action, QString clipId, QString collection);

    // neighbours
    void setLinkStatus(LinkStatus status);
    void setServerAddress(const QString &address);
    void publishEngineStartup(EngineStartupStatus status);
    void writePreOpenFrames();

    std::unique_ptr<engine_link::LinkContext> m_context;
    std::unique_ptr<engine_link::RequestBroker> m_broker;
    std::unique_ptr<engine_link::GestureTracker> m_tracker;
    std::unique_ptr<engine_link::LinkLiveness> m_liveness;
    std::unique_ptr<engine_link::FrameRouter> m_router;
    std::unique_ptr<engine_link::HostRediscovery> m_rediscovery;
    std::unique_ptr<HostStateHeldHere> m_hostStateHeldHere;
    LinkTransportFactory m_transports;

    /// Frames written while the connection opens, framed and encoded, oldest first.
    std::vector<QString> m_preOpenFrames;
    bool m_channelOpen = false;
    int m_heldFrameCount = 0;
    int m_ignoredFrameCount = 0;
    std::int64_t m_linkHostCounter = 0;
    std::int64_t m_connectionEpoch = 0;
    std::optional<std::int64_t> m_dialEpoch;
    std::int64_t m_dialStartMs = 0;
    std::unique_ptr<Timer> m_handshakeTimer;
    bool m_lifecycleObserverAttached = false;
    LinkStatus m_linkStatus = LinkStatus::Disconnected;

    /// Raised by every cleanup: an answer that comes back on a later generation is not applied.
    std::int64_t m_linkGeneration = 0;
    std::optional<std::int64_t> m_hostRegisteredGeneration;
    int m_pollBeatCount = 0;
    std::int64_t m_lastMixStatusReadMs = 0;
    struct EngineStateEdge
    {
        std::optional<QString> audioState;
        std::optional<bool> isPlaying;
    };
    std::optional<EngineStateEdge> m_lastEngineStateEdge;
    std::int64_t m_scanFinishedCount = 0;
    /// The `mix_running` of the last mix status applied; none until one said.
    std::optional<bool> m_lastMixRunning;
    struct Coalescing
    {
        bool running = false;
        bool again = false;
    };
    Coalescing m_overviewReread;
    Coalescing m_readinessReread;
    bool m_readinessFailureLogged = false;
    std::unique_ptr<Timer> m_capabilityReprobe;
    bool m_updateCheckFailureLogged = false;
    QStringList m_bootStatePending;

    EngineCapabilityReport m_capabilityReport;
    EngineStartupStatus m_engineStartup;
    AcsWindowReport m_acsWindowReport;
};
