/*
 * Derives what the deck says about the engine and the mix from the stores, which it only reads.
 * mixTransportFactsOf copies the facts into a plain struct, and mixHealthRowsFor turns that struct
 * into four coloured rows without touching a store. deckMixHealthOf builds a separate summary from
 * the same helpers, so both agree on the audio facts and on what blocks a start. For the audio
 * state, a value in MixStore goes before the one in MixStatus.
 */
#include "services/deck/deck_health.h"

#include "generated/product_copy.h"
#include "kit/json.h"
#include "services/engine_link/failure_copy.h"
#include "state/deck/mix_start_intent.h"
#include "state/library/playlist_store.h"
#include "state/library/readiness_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"

namespace {

bool isTrue(const std::optional<bool> &flag)
{
    return flag.value_or(false);
}

// Not the opposite of isTrue: an unset flag gives false in both. A stream whose open flag is
// missing is therefore not taken for closed.
bool isFalse(const std::optional<bool> &flag)
{
    return flag.has_value() && !*flag;
}

// Empty when neither source has a state.
std::optional<QString> audioStateOf(const MixStore &mix, const MixStatus &status)
{
    return mix.health().audioState ? mix.health().audioState : status.audioState;
}

bool connected(const MixStore &mix)
{
    return mix.wsStatus() == LinkStatus::Connected;
}

// A playing flag with 0 sections does not count; the playback row shows that case as "Nothing to
// play yet".
bool isPlayingAMix(const MixTransportFacts &f)
{
    return isTrue(f.isPlaying) && f.sectionCount != 0;
}

// A count that is not set is passed on as JSON null. Both values are locals because the helper
// takes their addresses.
std::optional<QString> startRefusalSentenceOf(const MixStatus &status)
{
    const json::value ready = status.startRefusalReady ? json::value(*status.startRefusalReady) : json::value();
    const json::value required = status.startRefusalRequired ? json::value(*status.startRefusalRequired)
                                                             : json::value();
    return mixStartRefusalSentence(status.startRefusalError, &ready, &required);
}

} // namespace

// The first match wins: a silent host hides everything else, then an audio dropout, then a bad
// output, and last the engine's own word.
QString mixEngineHealth(const MixStore &mix, const MixStatusStore &store)
{
    const MixStatus &status = store.status();
    if (status.statusUnavailable)
        return QStringLiteral("not responding");
    if (mix.audioReports().audioDropoutActive)
        return QStringLiteral("audio interrupted");
    // A parked engine is exempt, so its closed or dead stream is not reported as a fault. An unset
    // audio state differs from "parked" and is therefore checked.
    const bool outputBad = audioStateOf(mix, status) != QStringLiteral("parked")
                           && (mix.health().audioStreamDead || isTrue(status.streamDead) || isFalse(status.streamOpen)
                               || isTrue(status.audioOutputDegraded));
    // Replaces only "healthy". When the engine already reports something else, that word is kept.
    if (outputBad && mix.health().engineHealth == QStringLiteral("healthy"))
        return QStringLiteral("output unavailable");
    return mix.health().engineHealth;
}

// The two sources can disagree while the engine wakes. If the status still says "parked" and is
// marked unreachable, but MixStore already says "ready", the engine counts as reachable.
bool mixEngineReachable(const MixStore &mix, const MixStatusStore &store)
{
    const MixStatus &status = store.status();
    const bool statusAsleep = status.audioState == QStringLiteral("parked")
                              || status.audioState == QStringLiteral("waking");
    if (statusAsleep && mix.health().audioState == QStringLiteral("ready"))
        return true;
    return status.engineReachable;
}

MixAudioFacts mixAudioFactsOf(const MixStatusStore &store, const MixStore &mix, bool engineOnAnotherComputer)
{
    const MixStatus &status = store.status();
    MixAudioFacts facts;
    facts.statusUnavailable = status.statusUnavailable;
    facts.engineReachable = mixEngineReachable(mix, store);
    facts.connected = connected(mix);
    // A dead stream in MixStore settles it. Otherwise the status decides, and its flag may be
    // unset, which keeps "unknown" apart from "false".
    facts.streamDead = mix.health().audioStreamDead ? std::optional<bool>(true) : status.streamDead;
    facts.streamOpen = status.streamOpen;
    facts.audioOutputDegraded = status.audioOutputDegraded;
    facts.audioState = audioStateOf(mix, status);
    // Taken from the same source as the audio state above, so the seconds belong to the state they
    // are shown with.
    facts.audioWakingSeconds = mix.health().audioState ? mix.health().audioWakingSeconds : status.audioWakingSeconds;
    facts.engineRemote = engineOnAnotherComputer;
    facts.health = mixEngineHealth(mix, store);
    facts.audioCutOut = mix.audioReports().audioDropoutActive;
    return facts;
}

// Returns nullopt for "unknown", which callers must keep apart from 0. The status's count is
// preferred; the readiness rollup is used only when that is missing. Each pointer may be null.
std::optional<int> playableSongCount(const PlaylistStore *playlists, const ReadinessStore *readiness,
                                     const MixStatusStore *status)
{
    if (status && status->status().playableCount)
        return status->status().playableCount;
    if (!readiness || !readiness->rollup().mainReady)
        return std::nullopt;
    // A pack's songs are not in the readiness rollup, so its count would undercount what can play.
    if (playlists) {
        for (const QString &name : playlists->playlists()) {
            if (playlists->isPackPlaylist(name))
                return std::nullopt;
        }
    }
    return readiness->rollup().mainReady;
}

// An unknown count compares unequal to 0, so this is true only when a count of exactly 0 is known.
bool mixHasNoPlayableSong(const PlaylistStore *playlists, const ReadinessStore *readiness, const MixStatusStore *status)
{
    if (playlists && playlists->mainPlaysPhoneDemoLibrary())
        return false;
    return playableSongCount(playlists, readiness, status) == 0;
}

// Returns the first reason in a fixed order, or nullopt when none is found. The connection comes
// first, so a broken link is not explained by a missing song. Without a status store its checks
// are skipped, and a warm phase other than "warming" or "failed" does not block.
std::optional<QString> mixReadyBlocker(const MixStore &mix, const PlaylistStore *playlists,
                                       const ReadinessStore *readiness, const MixStatusStore *status)
{
    if (!connected(mix))
        return QStringLiteral("not connected to the host");
    if (status && status->status().statusUnavailable)
        return QStringLiteral("no reply from the host");
    const std::optional<QString> warm = status ? status->status().warmPhase : std::nullopt;
    if (warm == QStringLiteral("warming"))
        return QStringLiteral("Tavolune is starting (the first start can take a few minutes)");
    if (warm == QStringLiteral("failed"))
        return QStringLiteral("Tavolune couldn't finish starting");
    if (mixHasNoPlayableSong(playlists, readiness, status))
        return QStringLiteral("no songs are ready to play");
    return std::nullopt;
}

// Gives nullopt for a connection that is not to a host, and as long as there is neither a status
// nor word that it is unavailable. The caller can then show nothing instead of default values.
std::optional<DeckMixHealth> deckMixHealthOf(const DeckHealthSources &s)
{
    if (!s.mix || !s.status || s.mix->connection().connectionClass != ConnectionClass::Host)
        return std::nullopt;
    const MixStatus &status = s.status->status();
    if (!status.hasStatus && !status.statusUnavailable)
        return std::nullopt;
    DeckMixHealth health;
    health.audio = mixAudioFactsOf(*s.status, *s.mix, s.engineOnAnotherComputer);
    health.canStartThenPlay = s.startIntent != nullptr;
    health.mixRunning = status.mixRunning;
    health.playGaveUp = s.startIntent && s.startIntent->gaveUp();
    health.readyBlocker = mixReadyBlocker(*s.mix, s.playlists, s.readiness, s.status);
    // An error or a message alone is enough to count as refused.
    health.startRefused = status.startRefusalError || status.startRefusalMessage;
    if (health.startRefused) {
        health.startRefusalSentence = startRefusalSentenceOf(status);
    }
    return health;
}

// Replaces the copied flag with hostSilent, which is also true when the link is down. The audio
// line then treats a lost connection like a host that does not reply.
MixAudioFacts MixTransportFacts::audio() const
{
    MixAudioFacts facts = audioFacts;
    facts.statusUnavailable = hostSilent;
    return facts;
}

// Without a mix or status store the result keeps its default values.
MixTransportFacts mixTransportFactsOf(const DeckHealthSources &s)
{
    MixTransportFacts f;
    if (!s.mix || !s.status)
        return f;
    const MixStatus &status = s.status->status();
    f.sectionCount = status.compsegCount;
    f.isPlaying = status.isPlaying;
    f.mixRunning = status.mixRunning;
    f.generating = status.generating;
    f.startQueued = s.startIntent && s.startIntent->running();
    f.gaveUp = s.startIntent && s.startIntent->gaveUp();
    f.hasStartIntent = s.startIntent != nullptr;
    f.readyBlocker = mixReadyBlocker(*s.mix, s.playlists, s.readiness, s.status);
    f.startRefused = status.startRefusalError || status.startRefusalMessage;
    // Wider than statusUnavailable: the last status may look fine although the link has dropped
    // since.
    f.hostSilent = status.statusUnavailable || !connected(*s.mix);
    f.playQueued = s.mix->health().playQueued;
    f.audioFacts = mixAudioFactsOf(*s.status, *s.mix, s.engineOnAnotherComputer);
    return f;
}

// Works on the facts alone. Each chain below stops at its first match, so reordering the branches
// changes what is shown.
HealthRows mixHealthRowsFor(const MixTransportFacts &f)
{
    HealthRows rows;
    rows.ready = f.readyBlocker
                     ? HealthRow{HealthRowColour::Amber, ProductCopy::currentMixCardNotReady(*f.readyBlocker)}
                     : HealthRow{HealthRowColour::Green, QStringLiteral("Ready to mix")};

    const bool playing = isPlayingAMix(f);
    // Once the mix plays, a start still marked as queued no longer matters.
    const bool playQueued = f.startQueued && !playing;
    // The host's own kind of queue: play was asked for, but the audio is still waking.
    const bool hostPlayQueued = f.audioFacts.audioState == QStringLiteral("waking")
                                && (isTrue(f.isPlaying) || f.playQueued);
    // A new queued start or actual playback clears the "gave up" message.
    const bool playGaveUp = f.gaveUp && !playQueued && !playing;
    const QString building = QStringLiteral("Building your mix. It starts playing when enough is built.");
    // Silence comes first because the other facts may be out of date. With a running mix, 0
    // sections, waking audio and a queued play, the second branch says "Building". The "Press
    // Play" text needs a mix that isn't running, no blocker, no refusal and a start intent; if one
    // of these is missing, the last branch applies.
    if (f.hostSilent)
        rows.generation = {HealthRowColour::Amber, QStringLiteral("Can't tell if the mix is building.")};
    else if (playQueued || (hostPlayQueued && f.sectionCount == 0 && f.mixRunning))
        rows.generation = {HealthRowColour::Amber, building, true};
    else if (playGaveUp && f.mixRunning)
        rows.generation = {HealthRowColour::Amber,
                           QStringLiteral("Not enough of the mix is built to play yet. Press Play to try again."),
                           true};
    else if (!f.mixRunning && f.sectionCount == 0 && !f.readyBlocker && !f.startRefused && f.hasStartIntent)
        rows.generation = {HealthRowColour::Grey, QStringLiteral("Nothing is built yet. Press Play to build this mix."),
                           true};
    else if (f.mixRunning)
        rows.generation = {HealthRowColour::Green,
                           f.generating ? QStringLiteral("Building the mix ahead.")
                                        : QStringLiteral("Enough of the mix is built to keep playing."),
                           true};
    else
        rows.generation = {HealthRowColour::Grey,
                           QStringLiteral("The mix isn't building yet. It starts when Tavolune is ready."), true};

    // Calls audio() instead of reading audioFacts, so that a lost link is included.
    const MixAudioFacts audio = f.audio();
    const MixAudioLine line = audio.line();
    // Tones other than Broken and Recovering are shown in green.
    const HealthRowColour audioColour = line.tone == MixAudioTone::Broken       ? HealthRowColour::Red
                                        : line.tone == MixAudioTone::Recovering ? HealthRowColour::Amber
                                                                                : HealthRowColour::Green;
    rows.audio = {audioColour, line.text, false, line.offersReconnect};

    // Tests whether isPlaying is set, not its value. The next branch can dereference it only
    // because of this check.
    if (!f.isPlaying || f.hostSilent)
        rows.playback = {HealthRowColour::Amber, QStringLiteral("Can't tell if it's playing.")};
    else if (*f.isPlaying && f.sectionCount == 0)
        rows.playback = {HealthRowColour::Grey, QStringLiteral("Nothing to play yet")};
    else if (playing && audio.outputUnavailable())
        rows.playback = {HealthRowColour::Red, QStringLiteral("Playing, but no sound is coming out.")};
    else if (playing && audio.audioCutOut)
        rows.playback = {HealthRowColour::Grey, QStringLiteral("Audio interrupted")};
    else if (playing)
        rows.playback = {audio.engineReachable ? HealthRowColour::Green : HealthRowColour::Grey,
                         QStringLiteral("Playing")};
    else
        rows.playback = {HealthRowColour::Grey, QStringLiteral("Paused")};
    return rows;
}

// Fills either the surplus text with its tip or the note, and may leave all of them empty.
GenerationIndicatorText generationIndicatorText(const MixStatus &status, bool noPlayableSong)
{
    GenerationIndicatorText text;
    // Needs both numbers: a surplus of 3 with a target of 5 is passed on as "3/5".
    if (status.mixRunning && status.surplus && status.surplusTarget) {
        text.surplus = ProductCopy::generationSurplusValue(
            QStringLiteral("%1/%2").arg(*status.surplus).arg(*status.surplusTarget));
        text.surplusTip = status.generating ? QStringLiteral("The mix is still building ahead of what's playing.")
                                            : QStringLiteral("The mix has built as far ahead as it needs to.");
        return text;
    }
    // A running mix without those numbers gets no text, so the notes below concern only a mix that
    // is not running.
    if (status.mixRunning)
        return text;
    if (status.warmPhase == QStringLiteral("warming"))
        text.note = QStringLiteral("Tavolune is starting. Mixing begins when it's ready.");
    else if (noPlayableSong)
        text.note = QStringLiteral("No songs are ready yet. Add music.");
    else {
        // The app's own sentence for the refusal is preferred; the status's message stands in when
        // there is none.
        text.note = startRefusalSentenceOf(status);
        if (!text.note)
            text.note = status.startRefusalMessage;
    }
    return text;
}
