/*
 * Folds the engine's replies and pushes into the client's picture of the mix and tells readers
 * when it changed. A content view first passes the ordering marks in `m_guards`; if it is not
 * stale, its parts replace the kept ones, and sections in it also settle the optimistic switch and
 * vocal edit marks. Playback reports take a separate path that keeps a timed position sample, and
 * most plain setters notify only on a real difference. Losing the link, changing host and
 * resetting the event each clear a wider part of the state, the last two through `clearHostData`,
 * which leaves the notifying to its callers.
 */
#include "state/mix/mix_store.h"

#include "kit/background_release.h"
#include "kit/clock.h"
#include "kit/log/action_telemetry.h"
#include "kit/log/app_log.h"
#include "models/mix/playback_state.h"

#include <tuple>

namespace {

// One shared list stands for "no sections", so the pointer is not null before the first view and
// two cleared states compare equal by identity.
const MixSegments &emptySegments()
{
    static const MixSegments empty = std::make_shared<const MixSegmentList>();
    return empty;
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
    // Reached only by a value outside the four enumerators, since each case returns.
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
    // A switch the engine does not confirm in time loses its mark here. If the mark is already
    // gone, `setAndNotify` sees no difference and stays silent.
    connect(m_switchTimer.get(), &Timer::timeout, this, [this] { setAndNotify(m_switchPendingCompseg, std::nullopt); });
    m_overlayLossTimer->setSingleShot(true);
    connect(m_overlayLossTimer.get(), &Timer::timeout, this, [this] { endOverlayLossHold(); });
}

// Defined here because the header only forward-declares Timer, and destroying the `unique_ptr`
// members needs the complete type.
MixStore::~MixStore() = default;

// The pointer leads into the map: it is valid until the entry is dropped or the directory cleared,
// and a changed entry is overwritten in place behind it.
const json::object *MixStore::clipDirectoryEntry(const std::string &clipId) const
{
    const auto it = m_clipDirectory.find(clipId);
    return it == m_clipDirectory.end() ? nullptr : &it->second.entry;
}

std::uint64_t MixStore::clipDirectoryStamp(std::string_view clipId) const
{
    const auto it = m_clipDirectory.find(clipId);
    // Stamps are handed out from 1 upwards, so 0 cannot belong to a kept entry.
    return it == m_clipDirectory.end() ? 0 : it->second.stamp;
}

// Treats `sent` as the whole directory: ids that are missing from it or no longer objects go
// first, then the rest is merged. With a at stamp 1 and b at stamp 2, a map holding the same a and
// a new c drops b, leaves a at 1 and gives c stamp 3.
void MixStore::applyClipDirectory(const json::object &sent)
{
    std::erase_if(m_clipDirectory, [&](const auto &kept) {
        const json::value *entry = sent.if_contains(kept.first);
        return !entry || !entry->is_object();
    });
    for (const auto &entry : sent) {
        const json::object *map = entry.value().if_object();
        if (!map)
            continue;
        // A new id skips the equality test on purpose: an empty object would equal the fresh entry
        // and keep stamp 0, which means "no entry".
        auto it = m_clipDirectory.find(std::string_view(entry.key()));
        if (it == m_clipDirectory.end())
            it = m_clipDirectory.emplace(std::string(entry.key()), KeptClipEntry{}).first;
        else if (it->second.entry == *map)
            continue;
        // Copied out of the frame's storage, which dies after routing.
        it->second.entry = json::object(*map, json::storage_ptr());
        // The counter is not reset with the host's data, so an id that goes and comes back gets a
        // stamp no reader has seen.
        it->second.stamp = ++m_clipStamps;
    }
}

void MixStore::noteHostBoot(const std::optional<std::string> &bootId)
{
    if (!bootId || bootId->empty())
        return;
    // The first boot id seen has nothing to differ from and clears nothing. After a change, a kept
    // view mark of 900 would make the new engine's view 1 look stale.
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

void MixStore::throwWireError(const MixWireError &error)
{
    // A lane outside the three is the caller's contract broken, as everywhere a lane is named.
    if (error.kind == MixWireError::Kind::Argument)
        throw ArgumentError("laneId", error.message, error.source);
    throw MixStoreWireError(error);
}

bool MixStore::updateMixContent(const json::object &content, std::optional<MixWire<MixSegments>> segments)
{
    const MixViewOrder order = readMixViewOrder(content);
    // Must come before the comparison below, so that a restarted engine's low numbers are not
    // measured against the old marks.
    noteHostBoot(order.bootId);
    // The view number decides when both sides have one; the cue revision is only a fallback. Equal
    // numbers pass: with 12 kept, 11 is dropped and 12 is applied again.
    if (order.viewSeq && m_guards.viewSeq) {
        if (*order.viewSeq < *m_guards.viewSeq)
            return false;
    } else if (order.cueRev && m_guards.viewCueRev && *order.cueRev < *m_guards.viewCueRev) {
        return false;
    }
    if (order.viewSeq)
        m_guards.viewSeq = order.viewSeq;

    // The frame stops at a malformed key, so applying what it holds keeps exactly the earlier steps.
    MixContentFrame frame = readMixContent(content, std::move(segments), MixDirectoryCopy::Leave);
    // Raised before a possible throw, because the steps ahead of a malformed key are applied and
    // readers must be able to see that.
    ++m_contentSeq;
    if (frame.mixName)
        m_mixName = std::move(frame.mixName);
    // A content view only seeds the position. Once one is known, playback reports move it and a
    // later view cannot pull it back.
    if (frame.currentDownbeat && !m_playback.hasPosition) {
        m_playback.currentDownbeat = *frame.currentDownbeat;
        m_playback.sampleDownbeat = *frame.currentDownbeat;
        m_playback.hasPosition = true;
    }
    if (frame.segments) {
        // Sections equal to the kept ones stay the kept records: readers rebuild only what changed.
        // The records read again where kept ones stand are freed on a worker, as a replaced view is.
        MixSegments read = std::move(*frame.segments);
        MixSegments next = shareUnchangedSections(m_segments, read);
        releaseInBackground(std::move(read));
        if (next != m_segments)
            releaseInBackground(std::exchange(m_segments, std::move(next)));
        // Sections from the engine are the answer the optimistic marks were waiting for, so the
        // marks go even when the sections turn out unchanged. A view without sections leaves them
        // standing.
        cancelSwitch();
        clearAllVocalEdits();
        dropAnsweredCues(order.cueRev);
        // The view's mode is taken only while no request is in flight and its revision is not
        // older than the recorded one. With revision 7 recorded, a view at 6 leaves the mode alone
        // and one at 7 sets it.
        if (frame.cueMode && order.cueRev && m_cueMode.cueModeRequestsInFlight == 0
            && (!m_cueMode.cueModeRev || *order.cueRev >= *m_cueMode.cueModeRev))
            m_cueMode.cueMode = *frame.cueMode;
        m_cueMode.cueModeKnown = true;
    }
    if (frame.planIntentsHonored)
        m_planIntentsHonored = *frame.planIntentsHonored;
    if (frame.undoLastAvailable)
        m_undoLastAvailable = *frame.undoLastAvailable;
    if (frame.planIntents)
        m_planIntents = std::move(*frame.planIntents);
    // Ids missing from the sent directory are dropped, so one from a frame that failed to read is
    // not applied at all.
    if (frame.clipDirectorySent && !frame.error)
        applyClipDirectory(*frame.clipDirectorySent);
    if (frame.error)
        throwWireError(*frame.error);

    notify();
    return true;
}

void MixStore::updatePlaybackState(const json::object &playback, std::int64_t receivedAtMs, std::int64_t roundTripMs)
{
    const PlaybackStateFrame frame = readPlaybackState(playback);
    if (frame.currentDownbeat) {
        m_playback.currentDownbeat = *frame.currentDownbeat;
        m_playback.hasPosition = true;
    }
    // During the hold the lane the user chose wins over the engine's report. With a hold until
    // 6000, a report handled at 6000 is ignored and one at 6001 is taken.
    if (frame.activeLaneId && m_clock.nowMs() > m_playback.optimisticLaneUntilMs)
        m_playback.activeLaneId = *frame.activeLaneId;
    // A tempo of zero or below is ignored and the last usable one stays.
    if (frame.bpm && *frame.bpm > 0)
        m_playback.bpm = *frame.bpm;
    // Thrown ahead of the sample, so a faulty map leaves the sample fields as they were.
    if (frame.error)
        throwWireError(*frame.error);
    // Playback that runs on past the request shows that the pause did not take. For a request at
    // downbeat 40, a position of 42 keeps the mark and 42.5 drops it.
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
    // Either report settles a pause request. The old value is kept because clearing the mark must
    // notify even when the playing flag stays the same.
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
    // Every status other than Connected counts as a lost link, and the notification at the end
    // goes out even for a repeated status.
    m_connection.wsStatus = status;
    if (status != LinkStatus::Connected) {
        // Nothing optimistic survives a lost link: the first view after a reconnect must be accepted.
        cancelSwitch();
        clearAllVocalEdits();
        m_connection.hostSupportsExtendBackward = false;
        m_connection.hostSupportsCueMode = false;
        m_undoLastAvailable = false;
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
    setAndNotify(m_connection.connectionClass, connectionClass);
}

void MixStore::setIsLoopback(bool value)
{
    setAndNotify(m_connection.isLoopback, std::optional<bool>(value));
}

void MixStore::setCanProcessNow(bool value)
{
    setAndNotify(m_library.canProcessNow, std::optional<bool>(value));
}

void MixStore::setHostSupportsExtendBackward(bool value)
{
    setAndNotify(m_connection.hostSupportsExtendBackward, value);
}

void MixStore::setHostSupportsCueMode(bool value)
{
    setAndNotify(m_connection.hostSupportsCueMode, value);
}

void MixStore::setAudioOutputDegraded(bool value)
{
    setAndNotify(m_health.audioOutputDegraded, value);
}

void MixStore::setAudioStreamDead(bool value)
{
    setAndNotify(m_health.audioStreamDead, value);
}

void MixStore::setEventName(const QString &name)
{
    setAndNotify(m_connection.eventName, std::optional<QString>(name));
}

void MixStore::setEngineHealth(const QString &health)
{
    setAndNotify(m_health.engineHealth, health);
}

void MixStore::setTargetBpm(std::optional<double> bpm)
{
    setAndNotify(m_playback.targetBpm, bpm);
}

void MixStore::setNeedsLibraryOnboarding(bool value)
{
    // The first report notifies even when it matches the default.
    auto onboarding = std::tie(m_connection.needsLibraryOnboarding, m_connection.needsLibraryOnboardingKnown);
    setAndNotify(onboarding, std::tuple(std::optional<bool>(value), true));
}

void MixStore::setAudioWakeState(bool playQueued, const QString &state, std::optional<double> wakingSeconds)
{
    auto wake = std::tie(m_health.playQueued, m_health.audioState, m_health.audioWakingSeconds);
    // The inputs are converted before the comparison, so reports that convert to the same three
    // values do not notify.
    setAndNotify(wake, std::tuple(playQueued, audioStateWord(state), audioWakingSeconds(wakingSeconds)));
}

void MixStore::setGpuInstallDefect(const std::optional<GpuInstallDefect> &defect)
{
    // Defects are told apart by signature alone; one that differs elsewhere is not stored.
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
    // Compared with the kept limit before that is replaced below, so a message repeated in report
    // after report is logged once.
    if (next && next->playDisabledMessage && !next->playDisabledMessage->empty()
        && (!m_mixLimit || m_mixLimit->playDisabledMessage != next->playDisabledMessage)) {
        AppLog::i(QStringLiteral("mix_limit"), QStringLiteral("host play_disabled_message (not shown)"),
                  QStringLiteral("reason=%1 message=%2")
                      .arg(QString::fromStdString(next->playDisabledReason.value_or("null")),
                           QString::fromStdString(*next->playDisabledMessage)));
    }
    setAndNotify(m_mixLimit, std::move(next));
}

void MixStore::setLibraryResume(const std::optional<QString> &directory, bool paused,
                                const std::optional<QString> &pausedCode, std::optional<int> pending,
                                std::optional<int> prepared, bool processing, std::optional<int> total)
{
    // Starting from a copy keeps `canProcessNow`, which is not among the parameters, and comparing
    // whole structs gives at most one notification.
    MixLibraryFacts next = m_library;
    next.libraryResumePendingUnknown = !pending;
    next.libraryResumeDirectory = directory;
    next.libraryPaused = paused;
    next.libraryPausedCode = pausedCode;
    next.libraryResumePending = pending;
    next.libraryPrepared = prepared;
    next.libraryProcessing = processing;
    next.libraryTotal = total;
    setAndNotify(m_library, std::move(next));
}

void MixStore::applyScanProgress(bool scanning, std::optional<int> remaining)
{
    // A report without a count keeps the last one: after 12 remaining, a repeat with no count
    // changes nothing and returns. A report of 11 is stored, and the paused marks are cleared with
    // it.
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

// The boot id stays, because without it the next engine restart would go unnoticed in
// `noteHostBoot` and the old answered cues would survive.
void MixStore::noteMixWorkerDown()
{
    // A restarted mix worker numbers its views afresh; the answered cues stay.
    m_guards.viewSeq.reset();
    m_guards.viewCueRev.reset();
    m_cueMode.cueModeRev.reset();
}

void MixStore::clearHostData()
{
    // Only the five facts copied back outlive the reset; the event name and the host's support
    // flags return to their defaults.
    const MixConnectionFacts connection = m_connection;
    m_connection = MixConnectionFacts{};
    m_connection.wsStatus = connection.wsStatus;
    m_connection.wsServerAddress = connection.wsServerAddress;
    m_connection.connectionClass = connection.connectionClass;
    m_connection.isLoopback = connection.isLoopback;
    // The matching known flag is not carried over, so the next host's first report notifies even
    // with the same answer.
    m_connection.needsLibraryOnboarding = connection.needsLibraryOnboarding;

    // Raised rather than reset, so that a reader comparing numbers sees the clearing as a change.
    ++m_contentSeq;
    m_playback = MixPlaybackFacts{};
    m_health = MixEngineHealth{};
    m_library = MixLibraryFacts{};
    m_segments = emptySegments();
    m_mixName.reset();
    m_clipDirectory.clear();
    m_planIntents.clear();
    m_planIntentsHonored = false;
    m_undoLastAvailable = false;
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
    // The total restarts at zero, and the new epoch lets a reader tell that from the old count.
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
    // `clearHostData` would carry these five facts over, so they are put back to their initial
    // values by hand.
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
    // Null receiver and method remove every connection to `changed()`, so nothing the store does
    // later reaches a reader.
    disconnect(this, &MixStore::changed, nullptr, nullptr);
}
