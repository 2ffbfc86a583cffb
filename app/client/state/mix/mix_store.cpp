#include "state/mix/mix_store.h"

#include "kit/clock.h"
#include "kit/log/app_log.h"
#include "kit/log/action_telemetry.h"

namespace {

const MixSegments &emptySegments()
{
    static const MixSegments empty = std::make_shared<const MixSegmentList>();
    return empty;
}

std::optional<std::string> nonEmptyStdString(const json::object &obj, std::string_view key)
{
    const auto text = jsonString(obj, key);
    if (!text || text->empty())
        return std::nullopt;
    return std::string(*text);
}

[[noreturn]] void throwTypeFailure(std::string_view key, const char *expected, const json::value &found)
{
    throw MixStoreWireError(MixWireError{
        MixWireError::Kind::Type, std::string(key) + " is not " + expected + " (got " + jsonTypeName(found) + ")",
        wireValueText(&found)});
}

template<class T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

QString vocalEditKindText(VocalEditKind kind)
{
    switch (kind) {
    case VocalEditKind::Advance:
        return QStringLiteral("VocalEditKind.advance");
    case VocalEditKind::Dismiss:
        return QStringLiteral("VocalEditKind.dismiss");
    case VocalEditKind::Extend:
        return QStringLiteral("VocalEditKind.extend");
    case VocalEditKind::ExtendStart:
        return QStringLiteral("VocalEditKind.extendStart");
    }
    return {};
}

MixStore::MixStore(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_segments(emptySegments())
    , m_pendingCueTimers(clock)
    , m_pendingVocalEditTimers(clock)
    , m_switchTimer(clock.createTimer())
    , m_overlayLossTimer(clock.createTimer())
{
    m_switchTimer->setSingleShot(true);
    connect(m_switchTimer.get(), &Timer::timeout, this, [this] {
        if (m_switchPendingCompseg) {
            m_switchPendingCompseg.reset();
            notify();
        }
    });
    m_overlayLossTimer->setSingleShot(true);
    connect(m_overlayLossTimer.get(), &Timer::timeout, this, [this] { endOverlayLossHold(); });
}

MixStore::~MixStore() = default;

const json::object *MixStore::clipDirectoryEntry(const std::string &clipId) const
{
    const auto it = m_clipDirectory.find(clipId);
    return it == m_clipDirectory.end() ? nullptr : &it->second;
}

void MixStore::noteHostBoot(const std::optional<std::string> &bootId)
{
    if (!bootId || bootId->empty())
        return;
    if (m_guards.bootId && *m_guards.bootId != *bootId) {
        // A restarted engine numbers its views and cue revisions afresh.
        m_guards.viewSeq.reset();
        m_guards.viewCueRev.reset();
        m_cueMode.cueModeRev.reset();
        m_answeredCues.clear();
        m_answeredLinesOff.clear();
    }
    m_guards.bootId = bootId;
}

bool MixStore::updateMixContent(const json::object &content)
{
    noteHostBoot(nonEmptyStdString(content, "boot_id"));

    const auto viewSeq = jsonInt(content, "view_seq");
    const auto cueRev = jsonInt(content, "cue_rev");
    if (viewSeq && m_guards.viewSeq) {
        if (*viewSeq < *m_guards.viewSeq)
            return false;
    } else if (cueRev && m_guards.viewCueRev && *cueRev < *m_guards.viewCueRev) {
        return false;
    }
    if (viewSeq)
        m_guards.viewSeq = viewSeq;

    if (auto name = jsonQString(content, "mix_name"); name && !name->isEmpty())
        m_mixName = std::move(name);

    if (const auto *downbeat = jsonMember(content, "current_downbeat"); downbeat && !downbeat->is_null()) {
        const auto number = jsonAsNumber(*downbeat);
        if (!number)
            throwTypeFailure("current_downbeat", "a number", *downbeat);
        if (!m_playback.hasPosition) {
            m_playback.currentDownbeat = *number;
            m_playback.sampleDownbeat = *number;
            m_playback.hasPosition = true;
        }
    }

    if (const auto *segments = jsonArray(content, "segments")) {
        auto parsed = parseMixSegments(*segments);
        if (!parsed)
            throw MixStoreWireError(parsed.error());
        m_segments = std::move(*parsed);
        cancelSwitch();
        clearAllVocalEdits();
        dropAnsweredCues(cueRev);
        const auto cueMode = jsonBool(content, "cue_mode");
        if (cueMode && cueRev && m_cueMode.cueModeRequestsInFlight == 0
            && (!m_cueMode.cueModeRev || *cueRev >= *m_cueMode.cueModeRev))
            m_cueMode.cueMode = *cueMode;
        m_cueMode.cueModeKnown = true;
    }

    if (const auto honored = jsonBool(content, "plan_intents_honored"))
        m_planIntentsHonored = *honored;

    if (const auto *intents = jsonArray(content, "plan_intents")) {
        auto parsed = parsePlanIntents(*intents);
        if (!parsed)
            throw MixStoreWireError(parsed.error());
        m_planIntents = std::move(*parsed);
    }

    if (const auto *directory = jsonObject(content, "clip_directory")) {
        std::unordered_map<std::string, json::object> next;
        next.reserve(directory->size());
        for (const auto &entry : *directory) {
            // Copied out of the frame's storage: the frame dies after routing.
            if (const auto *map = entry.value().if_object())
                next.emplace(std::string(entry.key()), json::object(*map, json::storage_ptr()));
        }
        m_clipDirectory = std::move(next);
    }

    notify();
    return true;
}

void MixStore::updatePlaybackState(const json::object &playback, std::int64_t receivedAtMs, std::int64_t roundTripMs)
{
    std::optional<std::string> lane;
    if (const auto *value = jsonMember(playback, "active_lane_id"); value && !value->is_null()) {
        const auto *text = value->if_string();
        if (!text)
            throwTypeFailure("active_lane_id", "a string", *value);
        lane = std::string(canonicalLaneId(std::string_view(*text)));
    }
    if (const auto downbeat = jsonNumber(playback, "current_downbeat")) {
        m_playback.currentDownbeat = *downbeat;
        m_playback.hasPosition = true;
    }
    if (lane && m_clock.nowMs() > m_playback.optimisticLaneUntilMs)
        m_playback.activeLaneId = *lane;
    if (const auto *bpm = jsonMember(playback, "bpm"); bpm && !bpm->is_null()) {
        const auto number = jsonAsNumber(*bpm);
        if (!number)
            throwTypeFailure("bpm", "a number", *bpm);
        if (*number > 0)
            m_playback.bpm = *number;
    }
    if (m_playback.pauseRequested && m_playback.isPlaying
        && m_playback.currentDownbeat - m_playback.pauseRequestedAtDownbeat > 2.0)
        m_playback.pauseRequested = false;
    m_playback.sampleDownbeat = m_playback.currentDownbeat;
    m_playback.sampleBpm = m_playback.bpm;
    m_playback.sampleReceivedAtMs = receivedAtMs;
    m_playback.sampleRoundTripMs = roundTripMs;
    notify();
}

void MixStore::setEnginePlaying(bool playing)
{
    const bool pauseCleared = std::exchange(m_playback.pauseRequested, false);
    if (playing != m_playback.isPlaying) {
        m_playback.isPlaying = playing;
        logActionTelemetry(QStringLiteral("render engine_playing=")
                               + (playing ? QStringLiteral("true") : QStringLiteral("false")),
                           m_clock);
        notify();
    } else if (pauseCleared) {
        notify();
    }
}

void MixStore::setWsStatus(LinkStatus status)
{
    m_connection.wsStatus = status;
    if (status != LinkStatus::Connected) {
        // Nothing optimistic survives a lost link: the first view after a reconnect must be accepted.
        cancelSwitch();
        clearAllVocalEdits();
        m_connection.hostSupportsExtendBackward = false;
        m_connection.hostSupportsCueMode = false;
        clearAllCues();
        m_playback.isPlaying = false;
        m_playback.pauseRequested = false;
        m_health.playQueued = false;
    }
    notify();
}

void MixStore::setWsServerAddress(const QString &address)
{
    m_connection.wsServerAddress = address;
    notify();
}

void MixStore::setConnectionClass(ConnectionClass connectionClass)
{
    if (assign(m_connection.connectionClass, connectionClass))
        notify();
}

void MixStore::setIsLoopback(bool value)
{
    if (assign(m_connection.isLoopback, std::optional<bool>(value)))
        notify();
}

void MixStore::setCanProcessNow(bool value)
{
    if (assign(m_library.canProcessNow, std::optional<bool>(value)))
        notify();
}

void MixStore::setHostSupportsExtendBackward(bool value)
{
    if (assign(m_connection.hostSupportsExtendBackward, value))
        notify();
}

void MixStore::setHostSupportsCueMode(bool value)
{
    if (assign(m_connection.hostSupportsCueMode, value))
        notify();
}

void MixStore::setAudioOutputDegraded(bool value)
{
    if (assign(m_health.audioOutputDegraded, value))
        notify();
}

void MixStore::setAudioStreamDead(bool value)
{
    if (assign(m_health.audioStreamDead, value))
        notify();
}

void MixStore::setEventName(const QString &name)
{
    if (assign(m_connection.eventName, std::optional<QString>(name)))
        notify();
}

void MixStore::setEngineHealth(const QString &health)
{
    if (assign(m_health.engineHealth, health))
        notify();
}

void MixStore::setTargetBpm(std::optional<double> bpm)
{
    if (assign(m_playback.targetBpm, bpm))
        notify();
}

void MixStore::setNeedsLibraryOnboarding(bool value)
{
    const bool changedValue = assign(m_connection.needsLibraryOnboarding, std::optional<bool>(value));
    const bool newlyKnown = !std::exchange(m_connection.needsLibraryOnboardingKnown, true);
    if (changedValue || newlyKnown)
        notify();
}

void MixStore::setAudioWakeState(bool playQueued, const QString &state, std::optional<double> wakingSeconds)
{
    static const QStringList kWords = {QStringLiteral("ready"), QStringLiteral("parked"), QStringLiteral("waking"),
                                       QStringLiteral("lost")};
    const std::optional<QString> word = kWords.contains(state) ? std::optional<QString>(state) : std::nullopt;
    const std::optional<double> seconds = wakingSeconds && *wakingSeconds >= 0 ? wakingSeconds : std::nullopt;
    bool any = assign(m_health.playQueued, playQueued);
    any = assign(m_health.audioState, word) || any;
    any = assign(m_health.audioWakingSeconds, seconds) || any;
    if (any)
        notify();
}

void MixStore::setGpuInstallDefect(const std::optional<GpuInstallDefect> &defect)
{
    const auto signatureOf = [](const std::optional<GpuInstallDefect> &value) {
        return value ? std::optional<QString>(value->signature()) : std::nullopt;
    };
    if (signatureOf(defect) == signatureOf(m_health.gpuInstallDefect))
        return;
    m_health.gpuInstallDefect = defect;
    notify();
}

void MixStore::setMixLimit(const json::value *value)
{
    auto next = MixLimitStatus::fromWire(value);
    if (next == m_mixLimit)
        return;
    if (next && next->playDisabledMessage && !next->playDisabledMessage->empty()
        && (!m_mixLimit || m_mixLimit->playDisabledMessage != next->playDisabledMessage)) {
        AppLog::i(QStringLiteral("mix_limit"), QStringLiteral("host play_disabled_message (not shown)"),
                  QStringLiteral("reason=%1 message=%2")
                      .arg(QString::fromStdString(next->playDisabledReason.value_or("null")),
                           QString::fromStdString(*next->playDisabledMessage)));
    }
    m_mixLimit = std::move(next);
    notify();
}

void MixStore::setLibraryResume(const std::optional<QString> &directory, bool paused,
                                const std::optional<QString> &pausedCode, std::optional<int> pending,
                                std::optional<int> prepared, bool processing, std::optional<int> total)
{
    MixLibraryFacts next = m_library;
    next.libraryResumePendingUnknown = !pending;
    next.libraryResumeDirectory = directory;
    next.libraryPaused = paused;
    next.libraryPausedCode = pausedCode;
    next.libraryResumePending = pending;
    next.libraryPrepared = prepared;
    next.libraryProcessing = processing;
    next.libraryTotal = total;
    if (assign(m_library, next))
        notify();
}

void MixStore::applyScanProgress(bool scanning, std::optional<int> remaining)
{
    const auto effective = remaining ? remaining : m_library.libraryResumePending;
    if (m_library.libraryProcessing == scanning && m_library.libraryResumePending == effective
        && (!remaining || !m_library.libraryResumePendingUnknown))
        return;
    m_library.libraryProcessing = scanning;
    if (remaining) {
        m_library.libraryResumePending = remaining;
        m_library.libraryResumePendingUnknown = false;
        m_library.libraryPaused = false;
        m_library.libraryPausedCode.reset();
    }
    notify();
}

void MixStore::noteMixWorkerDown()
{
    // A restarted mix worker numbers its views afresh; the answered cues stay.
    m_guards.viewSeq.reset();
    m_guards.viewCueRev.reset();
    m_cueMode.cueModeRev.reset();
}

void MixStore::clearHostData()
{
    const MixConnectionFacts connection = m_connection;
    m_connection = MixConnectionFacts{};
    m_connection.wsStatus = connection.wsStatus;
    m_connection.wsServerAddress = connection.wsServerAddress;
    m_connection.connectionClass = connection.connectionClass;
    m_connection.isLoopback = connection.isLoopback;
    m_connection.needsLibraryOnboarding = connection.needsLibraryOnboarding;

    m_playback = MixPlaybackFacts{};
    m_health = MixEngineHealth{};
    m_library = MixLibraryFacts{};
    m_segments = emptySegments();
    m_mixName.reset();
    m_clipDirectory.clear();
    m_planIntents.clear();
    m_planIntentsHonored = false;
    m_mixLimit.reset();

    cancelSwitch();
    clearAllVocalEdits();
    clearAllCues();
    m_cueMode = MixCueModeFacts{};
    clearOverlayLoss();
    m_taps.tapHostHolding.clear();
    clearBackpressureForNewHost(m_backpressure);
    m_audioReports.audioDropoutActive = false;
    m_audioReports.stemDecodeFailureTotal = 0;
    ++m_audioReports.stemDecodeEpoch;

    m_mashupState = MashupObservabilityState{};
    m_liveTransition.reset();
    m_lastCompletedTransitionId.reset();
}

void MixStore::resetForNewHost()
{
    clearHostData();
    notify();
}

void MixStore::resetEventState()
{
    m_connection.wsStatus = LinkStatus::Disconnected;
    m_connection.wsServerAddress.clear();
    m_connection.connectionClass = ConnectionClass::Host;
    m_connection.isLoopback.reset();
    m_connection.needsLibraryOnboarding.reset();
    clearHostData();
    notify();
}

void MixStore::dispose()
{
    cancelSwitch();
    m_overlayLossTimer->stop();
    clearAllVocalEdits();
    clearAllCues();
    disconnect(this, &MixStore::changed, nullptr, nullptr);
}
