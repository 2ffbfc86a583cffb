/*
 * Judges the host's audio from one set of facts. canPlay decides whether Play can work, and line
 * picks the sentence, tone and Reconnect offer. Both lean on canWakeParked, so a sleeping output
 * that can wake counts as playable rather than broken. line tests its cases in order and the first
 * match wins.
 */
#include "state/deck/mix_audio.h"

#include "state/deck/fact_hash.h"

namespace {

constexpr double kSlowWakeSeconds = 10;

const QString kNoReply = QStringLiteral("No reply from the host. Can't tell if audio is working.");
const QString kLostOutput = QStringLiteral("Lost the audio output. Press Reconnect.");

bool isTrue(const std::optional<bool> &flag)
{
    return flag.value_or(false);
}

// An unknown flag is neither true nor false, so a missing streamOpen isn't taken for a closed
// stream.
bool isFalse(const std::optional<bool> &flag)
{
    return flag.has_value() && !*flag;
}

MixAudioLine recovering(const QString &text)
{
    return {text, MixAudioTone::Recovering, false, false};
}

MixAudioLine brokenWithReconnect(const QString &text)
{
    return {text, MixAudioTone::Broken, false, true};
}

} // namespace

bool MixAudioFacts::outputUnavailable() const
{
    // A closed stream is expected while parked; a dead stream or degraded output counts in any
    // state.
    return isTrue(streamDead) || isTrue(audioOutputDegraded) || (!parked() && isFalse(streamOpen));
}

bool MixAudioFacts::canWakeParked() const
{
    return parked() && connected && !statusUnavailable
           && (health == QStringLiteral("healthy") || health == QStringLiteral("parked"));
}

bool MixAudioFacts::canPlay() const
{
    if (statusUnavailable)
        return false;
    if (health == QStringLiteral("healthy") && audioHealthy())
        return true;
    return canWakeParked();
}

MixAudioLine MixAudioFacts::line() const
{
    if (!connected)
        return recovering(kNoReply);
    if (waking()) {
        // Exactly 10 seconds is not slow yet, and an unknown time counts as 0.
        const bool slow = audioWakingSeconds.value_or(0) > kSlowWakeSeconds;
        if (engineRemote)
            return recovering(slow ? QStringLiteral("Still waking audio on your computer…")
                                   : QStringLiteral("Waking audio on your computer…"));
        return recovering(slow ? QStringLiteral("Still waking audio on this computer…")
                               : QStringLiteral("Waking audio…"));
    }
    if (health == QStringLiteral("restarting"))
        return recovering(QStringLiteral("Audio engine restarting…"));
    if (audioState == QStringLiteral("lost"))
        return brokenWithReconnect(kLostOutput);
    // Comes before the reachability and stream tests, so a parked engine that can wake shows as
    // asleep even when engineReachable is false.
    if (canWakeParked())
        return {QStringLiteral("Audio is asleep. Press Play to wake it."), MixAudioTone::Ok, false, false};
    if (!engineReachable)
        return recovering(QStringLiteral("Can't reach the audio engine."));
    if (!parked()) {
        if (isTrue(streamDead))
            return brokenWithReconnect(kLostOutput);
        if (isTrue(audioOutputDegraded))
            return brokenWithReconnect(QStringLiteral("No audio device found. Plug one in, then press Reconnect."));
        if (isFalse(streamOpen))
            return brokenWithReconnect(QStringLiteral("The audio output isn't open. Press Reconnect."));
    }
    // Comes late, so that a known fault is named before the missing reply.
    if (statusUnavailable)
        return recovering(kNoReply);
    if (audioCutOut)
        return recovering(QStringLiteral("Audio cut out. Waiting for it to come back."));
    return {QStringLiteral("Audio engine ready"), MixAudioTone::Ok, true, false};
}

QString MixAudioFacts::playOffReason() const
{
    // The ready and asleep lines don't say why Play is off, so a fixed sentence replaces them.
    const MixAudioLine shown = line();
    if (shown.ready || canWakeParked())
        return QStringLiteral("The audio engine isn't ready yet");
    return shown.text;
}

std::size_t MixAudioFactsHash::operator()(const MixAudioFacts &f) const
{
    std::size_t seed = 0;
    fact_hash::combine(seed, f.statusUnavailable);
    fact_hash::combine(seed, f.engineReachable);
    fact_hash::combine(seed, f.connected);
    fact_hash::combine(seed, f.streamDead);
    fact_hash::combine(seed, f.streamOpen);
    fact_hash::combine(seed, f.audioOutputDegraded);
    fact_hash::combine(seed, f.audioState);
    // The wake time is compared by operator== as well, so facts that differ only in it count as
    // different.
    fact_hash::combine(seed, f.audioWakingSeconds);
    fact_hash::combine(seed, f.engineRemote);
    fact_hash::combine(seed, f.health);
    fact_hash::combine(seed, f.audioCutOut);
    return seed;
}
