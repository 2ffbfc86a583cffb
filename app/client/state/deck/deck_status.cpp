/*
 * Picks the one sentence the deck shows. deckStatusFor walks a fixed precedence from link and
 * engine trouble down to build hints, and the first match wins, so moving a test changes which
 * problem is shown. Each status carries a rank, which deckLineFor uses to settle it against the
 * invitation, mashup and now-playing lines. The functions keep no state and work only from the
 * facts passed in.
 */
#include "state/deck/deck_status.h"

#include "generated/product_copy.h"
#include "state/deck/fact_hash.h"

namespace {

DeckStatus status(const QString &text, DeckStatusTone tone, DeckStatusKind kind,
                  DeckStatusRank rank = DeckStatusRank::First, std::optional<DeckStatusAction> action = std::nullopt)
{
    return DeckStatus{text, tone, kind, rank, QString(), action};
}

// Buttons go to the host alone; others get the sentence without an action.
std::optional<DeckStatusAction> forHost(bool isHost, DeckStatusAction action)
{
    return isHost ? std::optional(action) : std::nullopt;
}

const QString kNotBuildingYet = QStringLiteral("The mix isn't building yet. It starts when Tavolune is ready.");

std::optional<QString> startSentence(const DeckMixHealth &health, const DeckTransportFacts &transport)
{
    if (transport.playingAMix())
        return std::nullopt;
    // A wish to play is pending in two ways: a queued start, or audio that is waking for playback
    // while the first part of the mix is still being built.
    if (transport.startQueued || (transport.wakingToPlay && transport.noMixYet && health.mixRunning))
        return QStringLiteral("Building your mix. It starts playing when enough is built.");
    if (health.mixRunning) {
        if (health.playGaveUp)
            return QStringLiteral("Not enough of the mix is built to play yet. Press Play to try again.");
        if (transport.noMixYet)
            return QStringLiteral("Building your mix. Press Play to start it when enough is built.");
        return std::nullopt;
    }
    // Reached only when no mix is being built, so a refusal stays hidden while generation runs.
    if (health.startRefused)
        return health.startRefusalSentence.value_or(kNotBuildingYet);
    return std::nullopt;
}

std::optional<QString> playPointer(const DeckMixHealth &health, const DeckTransportFacts &transport)
{
    // A running build or a refusal has its own sentence in startSentence, so the pointer is left
    // with an empty deck where neither applies.
    if (!transport.noMixYet || health.mixRunning || health.startRefused)
        return std::nullopt;
    return health.canStartThenPlay ? QStringLiteral("Nothing is built yet. Press Play to build this mix.")
                                   : kNotBuildingYet;
}

std::optional<DeckStatus> audioStatus(const DeckStatusInputs &in, const DeckMixHealth &health)
{
    const MixAudioFacts &audio = health.audio;
    const MixAudioLine line = audio.line();
    // A parked engine that can wake isn't a fault, since Play wakes it, so its line stays out of
    // the status.
    if (!line.ready && !audio.canWakeParked()) {
        return status(
            line.text, line.tone == MixAudioTone::Broken ? DeckStatusTone::Broken : DeckStatusTone::Recovering,
            line.offersReconnect ? DeckStatusKind::AudioOutput : DeckStatusKind::Engine, DeckStatusRank::First,
            line.offersReconnect ? forHost(in.isHost, DeckStatusAction::ReconnectAudio) : std::nullopt);
    }
    // Getting here with canPlay() false means the line was ready but the health word isn't
    // "healthy". The reason is held back when a press would stop something, as stopping doesn't
    // depend on canPlay(). canStartThenPlay answers for both the cancel and the start callback,
    // which exist together.
    if (!audio.canPlay() && !deckPressStops(in.transport, health.canStartThenPlay, health.canStartThenPlay))
        return status(audio.playOffReason(), DeckStatusTone::Recovering, DeckStatusKind::Engine);
    return std::nullopt;
}

} // namespace

std::optional<DeckStatus> deckStatusFor(const DeckStatusInputs &in)
{
    // Any word but "connected" ends here, and words other than "reconnecting" show as connecting
    // in the broken tone.
    if (in.connectionStatus != QStringLiteral("connected")) {
        const bool reconnecting = in.connectionStatus == QStringLiteral("reconnecting");
        DeckStatus connecting = status(reconnecting ? QStringLiteral("Reconnecting…") : QStringLiteral("Connecting…"),
                                       reconnecting ? DeckStatusTone::Recovering : DeckStatusTone::Broken,
                                       DeckStatusKind::Connection);
        connecting.detail = in.serverAddress.value_or(QString());
        return connecting;
    }
    if (in.health && in.health->audio.statusUnavailable)
        return status(QStringLiteral("No reply from the host. Can't tell what the mix is doing."),
                      DeckStatusTone::Recovering, DeckStatusKind::Host);
    if (in.engineHealth == QStringLiteral("restarting"))
        return status(QStringLiteral("Audio engine restarting…"), DeckStatusTone::Recovering, DeckStatusKind::Engine);
    if (in.engineHealth == QStringLiteral("degraded"))
        return status(QStringLiteral("Audio engine unavailable"), DeckStatusTone::Broken, DeckStatusKind::Engine);
    if (in.noOutputDevice)
        return status(QStringLiteral("No audio output device"), DeckStatusTone::Broken, DeckStatusKind::AudioOutput,
                      DeckStatusRank::First, forHost(in.isHost, DeckStatusAction::ReconnectAudio));
    if (in.audioCutOut)
        return status(QStringLiteral("Audio cut out. Waiting for it to come back."), DeckStatusTone::Recovering,
                      DeckStatusKind::Engine);
    if (in.workerDown)
        return status(in.workerNote ? ProductCopy::workerStoppedWithNote(*in.workerNote)
                                    : QStringLiteral("Mixing stopped."),
                      DeckStatusTone::Broken, DeckStatusKind::Worker, DeckStatusRank::First,
                      forHost(in.isHost, DeckStatusAction::RestartMixing));
    // "stopped" ranks below a worker that is down, unlike "degraded": with both, the host sees the
    // worker's sentence and its restart button.
    if (in.engineHealth == QStringLiteral("stopped"))
        return status(QStringLiteral("Audio engine unavailable"), DeckStatusTone::Broken, DeckStatusKind::Engine);
    if (in.health) {
        if (auto audio = audioStatus(in, *in.health))
            return audio;
    }
    // Tested before nearLimit, so with both flags set the end is what shows.
    if (in.atLimit) {
        if (in.isHost)
            return status(QStringLiteral("This mix is at its length limit."), DeckStatusTone::Neutral,
                          DeckStatusKind::MixLimit, DeckStatusRank::First, DeckStatusAction::StartNewMix);
        return status(QStringLiteral("This mix is at its length limit. The host can start a new one."),
                      DeckStatusTone::Neutral, DeckStatusKind::MixLimit);
    }
    const bool playing = in.transport.playingAMix();
    // Build sentences apply only while no mix plays. A readiness blocker wins over them, even over
    // a queued start.
    if (in.health && !playing) {
        if (in.health->readyBlocker)
            return status(ProductCopy::currentMixCardNotReady(*in.health->readyBlocker), DeckStatusTone::Recovering,
                          DeckStatusKind::NotReady);
        if (auto sentence = startSentence(*in.health, in.transport))
            return status(*sentence, DeckStatusTone::Neutral, DeckStatusKind::Build);
    }
    // Returns before the capability text is looked at, so that text stays unseen near the limit.
    if (in.nearLimit)
        return status(QStringLiteral("This mix is almost at its length limit."), DeckStatusTone::Neutral,
                      DeckStatusKind::MixLimit, DeckStatusRank::Shares,
                      forHost(in.isHost, DeckStatusAction::StartNewMix));
    // While a mix plays, noMixYet is false, so playPointer gives nothing and a capability text
    // drops to rank Last. With no mix playing, the text skips this block and takes rank OverSong,
    // so it replaces the pointer.
    if (!in.capabilityText || playing) {
        if (in.health) {
            if (auto pointer = playPointer(*in.health, in.transport))
                return status(*pointer, DeckStatusTone::Neutral, DeckStatusKind::Build, DeckStatusRank::OverSong);
        }
        if (!in.capabilityText)
            return std::nullopt;
        return status(*in.capabilityText, DeckStatusTone::Broken, DeckStatusKind::Capability, DeckStatusRank::Last);
    }
    return status(*in.capabilityText, DeckStatusTone::Broken, DeckStatusKind::Capability, DeckStatusRank::OverSong);
}

std::optional<DeckLine> deckLineFor(const std::optional<QString> &invitation, const std::optional<QString> &mashup,
                                    const std::optional<QString> &nowPlaying, const std::optional<DeckStatus> &status)
{
    // Dereferences status, so it may be called only where status is set. A rank match proves that,
    // because an empty rank equals none of the values.
    const auto statusLine = [&status] { return DeckLine{DeckLineKind::Status, status->text, status, std::nullopt}; };
    if (status && status->rank == DeckStatusRank::First)
        return statusLine();

    const std::optional<DeckStatusRank> rank = status ? std::optional(status->rank) : std::nullopt;
    std::optional<DeckSongLine> song;
    if (invitation)
        song = DeckSongLine{DeckLineKind::Invitation, *invitation};
    else if (mashup)
        song = DeckSongLine{DeckLineKind::Mashup, *mashup};
    else if (rank != DeckStatusRank::OverSong && nowPlaying)
        song = DeckSongLine{DeckLineKind::NowPlaying, *nowPlaying};

    if (rank == DeckStatusRank::Shares) {
        DeckLine sharing = statusLine();
        sharing.alternate = song;
        return sharing;
    }
    if (song)
        return DeckLine{song->kind, song->text, std::nullopt, std::nullopt};
    // An over-song status hides the now-playing line; a last one shows only when nothing else does.
    if (rank == DeckStatusRank::OverSong || rank == DeckStatusRank::Last)
        return statusLine();
    return std::nullopt;
}

// Folds in the fields that operator== compares, so equal values hash alike. A new member joins the
// defaulted operator== by itself but not this hash, where leaving it out costs extra collisions.
std::size_t DeckMixHealthHash::operator()(const DeckMixHealth &h) const
{
    std::size_t seed = MixAudioFactsHash{}(h.audio);
    fact_hash::combine(seed, h.canStartThenPlay);
    fact_hash::combine(seed, h.mixRunning);
    fact_hash::combine(seed, h.playGaveUp);
    fact_hash::combine(seed, h.readyBlocker);
    fact_hash::combine(seed, h.startRefused);
    fact_hash::combine(seed, h.startRefusalSentence);
    return seed;
}

std::size_t DeckStatusHash::operator()(const DeckStatus &s) const
{
    std::size_t seed = 0;
    fact_hash::combine(seed, s.text);
    fact_hash::combine(seed, static_cast<int>(s.tone));
    fact_hash::combine(seed, static_cast<int>(s.kind));
    fact_hash::combine(seed, static_cast<int>(s.rank));
    fact_hash::combine(seed, s.detail);
    // The enumerators start at 0, so -1 keeps "no action" apart from ReconnectAudio.
    fact_hash::combine(seed, s.action ? static_cast<int>(*s.action) : -1);
    return seed;
}
