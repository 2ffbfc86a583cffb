#pragma once

#include "models/connection_class.h"
#include "models/gpu_install_defect.h"
#include "models/link_status.h"
#include "models/mix/cue_state.h"
#include "models/mix/mashup_state.h"
#include "models/mix/mix_content.h"
#include "models/mix/mix_limit_status.h"
#include "models/mix/mix_segment.h"
#include "models/mix/plan_intent.h"
#include "models/tap_refusal.h"
#include "state/host_scope.h"
#include "state/mix/generation_health.h"
#include "state/mix/keyed_timers.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Clock;
class Timer;

/// A mix content or playback map the store could not apply; what was applied before the fault stays.
class MixStoreWireError : public std::runtime_error
{
public:
    explicit MixStoreWireError(MixWireError wireError)
        : std::runtime_error(wireError.text())
        , error(std::move(wireError))
    {}
    MixWireError error;
};

/// Kinds of optimistic vocal edits.
enum class VocalEditKind { Advance, Dismiss, Extend, ExtendStart };
/// "VocalEditKind.advance" and so on.
[[nodiscard]] QString vocalEditKindText(VocalEditKind kind);

struct MixConnectionFacts
{
    LinkStatus wsStatus = LinkStatus::Disconnected;
    QString wsServerAddress;
    ConnectionClass connectionClass = ConnectionClass::Host;
    std::optional<bool> isLoopback;
    std::optional<bool> needsLibraryOnboarding;
    bool needsLibraryOnboardingKnown = false;
    std::optional<QString> eventName;
    bool hostSupportsExtendBackward = false;
    bool hostSupportsCueMode = false;
};

struct MixPlaybackFacts
{
    double currentDownbeat = 0;
    bool hasPosition = false;
    double bpm = 120;
    std::optional<double> targetBpm;
    bool isPlaying = false;
    std::string activeLaneId = std::string(kLaneMain);
    double sampleDownbeat = 0;
    double sampleBpm = 0;
    std::int64_t sampleReceivedAtMs = 0;
    std::int64_t sampleRoundTripMs = 0;
    std::int64_t optimisticLaneUntilMs = 0;
    bool pauseRequested = false;
    double pauseRequestedAtDownbeat = 0;
};

struct MixEngineHealth
{
    QString engineHealth = QStringLiteral("healthy");
    bool audioOutputDegraded = false;
    bool audioStreamDead = false;
    std::optional<QString> audioState;
    std::optional<double> audioWakingSeconds;
    bool playQueued = false;
    std::optional<GpuInstallDefect> gpuInstallDefect;
};

struct MixLibraryFacts
{
    std::optional<int> libraryResumePending;
    bool libraryResumePendingUnknown = false;
    std::optional<QString> libraryResumeDirectory;
    std::optional<int> libraryPrepared;
    std::optional<int> libraryTotal;
    bool libraryProcessing = false;
    bool libraryPaused = false;
    std::optional<QString> libraryPausedCode;
    std::optional<bool> canProcessNow;
    bool operator==(const MixLibraryFacts &) const = default;
};

/// The engine boot and view ordering marks that decide whether a mix view is stale.
struct MixVersionGuards
{
    std::optional<std::string> bootId;
    std::optional<std::int64_t> viewSeq;
    std::optional<std::int64_t> viewCueRev;
};

struct PendingCue
{
    std::optional<std::string> request;
    CueState state = CueState::None;
    bool operator==(const PendingCue &) const = default;
};
struct AnsweredCue
{
    std::optional<std::int64_t> rev;
    CueState state = CueState::None;
    bool operator==(const AnsweredCue &) const = default;
};
struct AnsweredLinesOff
{
    CueLinesOff off;
    std::optional<std::int64_t> rev;
    bool operator==(const AnsweredLinesOff &) const = default;
};

struct MixCueModeFacts
{
    bool cueMode = false;
    bool cueModeKnown = false;
    int cueModeRequestsInFlight = 0;
    bool cueModeBeforeRequests = false;
    std::optional<std::int64_t> cueModeRev;
};

/// Outcomes of tracked gestures; the counters only grow.
struct MixTapRecords
{
    int tapGiveUpCount = 0;
    std::optional<QString> tapGiveUpAction;
    std::optional<QString> tapGiveUpCause;
    std::optional<TapRefusal> tapGiveUpRefusal;
    int expectedRefusalCount = 0;
    std::optional<QString> expectedRefusalAction;
    std::optional<TapRefusal> expectedRefusal;
    std::map<QString, QString> tapHostHolding;
    int tapHostHoldingCount = 0;
    std::optional<QString> tapHostHoldingAction;
};

struct MixOverlayLoss
{
    int overlayLossHeldLayers = 0;
    int overlayLossTotal = 0;
    int overlayLossEvents = 0;
    std::optional<int> overlayLossLastNew;
    std::optional<QString> overlayLossReported;
};

struct MixAudioReports
{
    int audioDropoutCount = 0;
    bool audioDropoutActive = false;
    int stemDecodeFailureTotal = 0;
    int stemDecodeEpoch = 0;
};

/// The running mix as this client sees it. The engine link writes every reply and push about the mix
/// into it; screens read it and rebuild on `changed()`, which fires once at the end of an operation.
/// UI thread only; every wait runs on the injected clock.
class MixStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    explicit MixStore(Clock &clock, QObject *parent = nullptr);
    ~MixStore() override;

    // --- readers ---
    [[nodiscard]] const MixConnectionFacts &connection() const { return m_connection; }
    [[nodiscard]] LinkStatus wsStatus() const { return m_connection.wsStatus; }
    [[nodiscard]] const MixPlaybackFacts &playback() const { return m_playback; }
    [[nodiscard]] const MixEngineHealth &health() const { return m_health; }
    [[nodiscard]] const MixLibraryFacts &library() const { return m_library; }
    [[nodiscard]] const MixVersionGuards &guards() const { return m_guards; }
    [[nodiscard]] const MixSegments &segments() const { return m_segments; }
    [[nodiscard]] const std::optional<QString> &mixName() const { return m_mixName; }
    /// The directory entry of a clip id, or null.
    [[nodiscard]] const json::object *clipDirectoryEntry(const std::string &clipId) const;
    [[nodiscard]] std::size_t clipDirectorySize() const { return m_clipDirectory.size(); }
    /// Differs for a clip id whenever its directory entry comes, changes or goes (0 while there is
    /// none): a reader that drew an entry knows from it alone whether to read it again.
    [[nodiscard]] std::uint64_t clipDirectoryStamp(std::string_view clipId) const;
    [[nodiscard]] const std::vector<PlanIntentView> &planIntents() const { return m_planIntents; }
    [[nodiscard]] bool planIntentsHonored() const { return m_planIntentsHonored; }
    /// The host can take back the last edit; false while disconnected.
    [[nodiscard]] bool undoLastAvailable() const { return m_undoLastAvailable; }
    [[nodiscard]] const std::optional<MixLimitStatus> &mixLimit() const { return m_mixLimit; }
    /// Rises whenever a mix content map is applied or the host's data is cleared: readers that keep
    /// what they drew from the sections, names or clip directory know when to read them again.
    [[nodiscard]] std::uint64_t contentSeq() const { return m_contentSeq; }

    [[nodiscard]] const std::map<std::string, std::vector<PendingCue>> &pendingCues() const { return m_pendingCues; }
    [[nodiscard]] const std::map<std::string, AnsweredCue> &answeredCues() const { return m_answeredCues; }
    [[nodiscard]] const std::map<std::string, AnsweredLinesOff> &answeredLinesOff() const { return m_answeredLinesOff; }
    [[nodiscard]] const std::optional<CueAcceptance> &lastCueAcceptance() const { return m_lastCueAcceptance; }
    [[nodiscard]] std::int64_t cueAcceptanceSeq() const { return m_cueAcceptanceSeq; }
    [[nodiscard]] const MixCueModeFacts &cueModeFacts() const { return m_cueMode; }
    [[nodiscard]] bool cueMode() const { return m_cueMode.cueMode; }
    /// The cue state the roll shows for a key: the newest pending ask, else the engine's answer.
    [[nodiscard]] std::optional<CueState> cueOverrideFor(const std::string &key) const;
    [[nodiscard]] std::optional<CueLinesOff> cueLinesOffFor(const std::string &key) const;
    [[nodiscard]] std::set<std::string> cuePendingKeys() const;
    /// The sections with every cue override applied; the very `segments()` list when there is none, and
    /// the very list of the last call while neither the sections nor the cues changed.
    [[nodiscard]] MixSegments cueShownSegments() const;

    [[nodiscard]] const std::map<std::string, VocalEditKind> &pendingVocalEdits() const { return m_pendingVocalEdits; }
    /// Target to kind for the lane's pending edits. Throws `ArgumentError` for an unknown lane.
    [[nodiscard]] std::map<std::string, VocalEditKind> pendingVocalEditsForLane(std::string_view lane) const;
    [[nodiscard]] const std::optional<int> &switchPendingCompseg() const { return m_switchPendingCompseg; }

    [[nodiscard]] const MixTapRecords &taps() const { return m_taps; }
    [[nodiscard]] const MixOverlayLoss &overlayLoss() const { return m_overlayLoss; }
    [[nodiscard]] std::optional<QString> overlayLossAdvisory() const;
    [[nodiscard]] const GenerationBackpressure &backpressure() const { return m_backpressure; }
    [[nodiscard]] bool mainScopeExhausted() const { return m_backpressure.mainScopeExhausted(); }
    [[nodiscard]] const MixAudioReports &audioReports() const { return m_audioReports; }

    [[nodiscard]] const MashupObservabilityState &mashupState() const { return m_mashupState; }
    [[nodiscard]] int mashupStateSeq() const { return m_mashupStateSeq; }
    [[nodiscard]] const std::optional<LiveTransition> &liveTransition() const { return m_liveTransition; }
    [[nodiscard]] const std::optional<QString> &lastCompletedTransitionId() const
    {
        return m_lastCompletedTransitionId;
    }

    // --- engine data (the link calls these) ---
    /// Applies a mix content map unless it is stale (then returns false without notifying). Throws
    /// `MixStoreWireError` at a malformed step, keeping the steps before it and without notifying.
    /// Sections read from the frame's text already take the place of the map's.
    bool updateMixContent(const json::object &content, std::optional<MixWire<MixSegments>> segments = std::nullopt);
    /// Throws `ArgumentError` for an unknown lane (nothing applied) and `MixStoreWireError` for a
    /// lane or tempo of the wrong type.
    void updatePlaybackState(const json::object &playback, std::int64_t receivedAtMs, std::int64_t roundTripMs);
    void setEnginePlaying(bool playing);
    void setWsStatus(LinkStatus status);
    void setWsServerAddress(const QString &address);
    void setIsLoopback(bool value);
    void setCanProcessNow(bool value);
    void setHostSupportsExtendBackward(bool value);
    void setHostSupportsCueMode(bool value);
    void setAudioOutputDegraded(bool value);
    void setAudioStreamDead(bool value);
    void setEventName(const QString &name);
    void setEngineHealth(const QString &health);
    void setTargetBpm(std::optional<double> bpm);
    void setNeedsLibraryOnboarding(bool value);
    void setAudioWakeState(bool playQueued, const QString &state, std::optional<double> wakingSeconds);
    void setGpuInstallDefect(const std::optional<GpuInstallDefect> &defect);
    /// The engine state's `mix_limit` value (null when absent).
    void setMixLimit(const json::value *value);
    void setLibraryResume(const std::optional<QString> &directory, bool paused,
                          const std::optional<QString> &pausedCode, std::optional<int> pending,
                          std::optional<int> prepared, bool processing, std::optional<int> total);
    void applyScanProgress(bool scanning, std::optional<int> remaining);
    void noteMixWorkerDown();
    void setConnectionClass(ConnectionClass connectionClass);
    void resetForNewHost() override;
    void resetEventState();
    void dispose();

    // --- cues ---
    void setCuePending(const CueTarget &target, CueState state, const std::optional<std::string> &requestId);
    void applyCueReply(const CueTarget &target, CueState state, const CueReply &reply,
                       const std::optional<std::string> &bootId, const std::optional<std::string> &requestId,
                       std::optional<std::int64_t> cueRev);
    void clearCuePending(const CueTarget &target, CueState state, const std::optional<std::string> &requestId);
    void setCueMode(bool value);
    void requestCueMode(bool value);
    void applyCueModeReply(bool value, const std::optional<std::string> &bootId, std::optional<std::int64_t> cueRev);
    void revertCueModeRequest(bool asked);
    void applyHostCueMode(bool value);

    // --- other optimistic marks ---
    void setVocalEditPending(std::string_view lane, const std::string &target, VocalEditKind kind);
    void clearVocalEditPending(std::string_view lane, const std::string &target);
    void setSwitchPending(int compsegIndex);
    void clearSwitchPending();
    void setActiveLaneOptimistic(std::string_view lane);
    void revertOptimisticLane();
    void markPauseRequested();
    void clearPauseRequested();
    /// The held-by text of a busy give-up is not kept.
    void recordTapGiveUp(const QString &action, const QString &cause, const std::optional<QString> &heldBy,
                         const std::optional<TapRefusal> &refusal);
    void recordExpectedRefusal(const QString &action, const TapRefusal &refusal);
    void recordTapHostHolding(const QString &requestId, const QString &action);
    void clearTapHostHolding(const QString &requestId);
    void clearAllTapHostHolding();

    // --- health reports ---
    void recordOverlayLoss(int newLayers, const std::optional<json::object> &reasons, int total);
    void recordGenerationBackpressure(const BackpressureReport &report);
    void recordAudioDropout(const QString &kind, std::optional<double> wallSeconds);
    void recordStemDecodeFailure(const std::optional<QString> &clip, std::optional<int> compsegIndex,
                                 const std::optional<QString> &lane, int total);

    // --- mashup and transitions ---
    void setMashupState(MashupObservabilityState state);
    bool applyTransitionStarted(const json::object &map);
    bool applyTransitionCompleted(const json::object &map);
    /// The engine state's `active_transition` value (null when absent).
    void applyEngineStateTransition(const json::value *value);

    static constexpr std::chrono::milliseconds kCuePendingTimeout{15'000};
    static constexpr std::chrono::milliseconds kShortEditTimeout{15'000};
    static constexpr std::chrono::milliseconds kLongEditTimeout{45'000};
    static constexpr std::chrono::milliseconds kSwitchTimeout{15'000};
    static constexpr std::chrono::milliseconds kOverlayLossHold{45'000};
    static constexpr std::int64_t kOptimisticLaneHoldMs = 5'000;

signals:
    void changed();

private:
    void notify() { emit changed(); }
    /// Assigns and notifies when the value differs. A `std::tie` of fields sets them together.
    template<class Field, class Value>
    void setAndNotify(Field &field, Value &&value)
    {
        if (field == value)
            return;
        field = std::forward<Value>(value);
        notify();
    }
    [[noreturn]] static void throwWireError(const MixWireError &error);
    void noteHostBoot(const std::optional<std::string> &bootId);
    void applyClipDirectory(const json::object &sent);
    void clearHostData();
    void clearAllCues();
    void clearAllVocalEdits();
    void cancelSwitch();
    void clearOverlayLoss();
    void dropAnsweredCues(std::optional<std::int64_t> rev);
    bool settleCueRequest(const std::string &key, CueState state, const std::optional<std::string> &requestId);
    bool settleCueRequestOfPieces(const std::optional<std::string> &requestId);
    void recordCueAnswer(const std::string &key, CueState state, std::optional<std::int64_t> rev);
    void recordCueLines(const std::string &key, const CueLinesOff &off, std::optional<std::int64_t> rev);
    [[nodiscard]] const CueLinesOff *shownLinesOff(const std::string &key) const;
    void endOverlayLossHold();
    void reportOverlayLoss();

    Clock &m_clock;
    MixConnectionFacts m_connection;
    MixPlaybackFacts m_playback;
    MixEngineHealth m_health;
    MixLibraryFacts m_library;
    MixVersionGuards m_guards;

    MixSegments m_segments;
    std::optional<QString> m_mixName;
    /// Entries equal to the ones sent before are kept as they are, with their stamp.
    struct KeptClipEntry
    {
        json::object entry;
        std::uint64_t stamp = 0;
    };
    struct ClipIdHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
    };
    std::unordered_map<std::string, KeptClipEntry, ClipIdHash, std::equal_to<>> m_clipDirectory;
    std::uint64_t m_clipStamps = 0;
    std::vector<PlanIntentView> m_planIntents;
    bool m_planIntentsHonored = false;
    bool m_undoLastAvailable = false;
    std::optional<MixLimitStatus> m_mixLimit;
    std::uint64_t m_contentSeq = 0;

    std::map<std::string, std::vector<PendingCue>> m_pendingCues;
    KeyedTimers m_pendingCueTimers;
    std::map<std::string, AnsweredCue> m_answeredCues;
    std::map<std::string, AnsweredLinesOff> m_answeredLinesOff;
    /// The last overlay of the cues on the sections, with what it was made from: readers compare the
    /// list they get by identity, so an unchanged overlay must be the same list.
    struct CueShown
    {
        MixSegments from;
        std::map<std::string, std::vector<PendingCue>> pending;
        std::map<std::string, AnsweredCue> answered;
        std::map<std::string, AnsweredLinesOff> linesOff;
        MixSegments shown;
    };
    mutable std::optional<CueShown> m_cueShown;
    std::optional<CueAcceptance> m_lastCueAcceptance;
    std::int64_t m_cueAcceptanceSeq = 0;
    MixCueModeFacts m_cueMode;

    std::map<std::string, VocalEditKind> m_pendingVocalEdits;
    KeyedTimers m_pendingVocalEditTimers;
    std::optional<int> m_switchPendingCompseg;
    std::unique_ptr<Timer> m_switchTimer;

    MixTapRecords m_taps;
    MixOverlayLoss m_overlayLoss;
    std::unique_ptr<Timer> m_overlayLossTimer;
    GenerationBackpressure m_backpressure;
    MixAudioReports m_audioReports;

    MashupObservabilityState m_mashupState;
    int m_mashupStateSeq = 0;
    std::optional<LiveTransition> m_liveTransition;
    std::optional<QString> m_lastCompletedTransitionId;
};
