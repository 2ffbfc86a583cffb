/*
 * Works out how a mix start should proceed and be worded: what is already open, whether the vocals
 * are thin, which lists and which kind of request to send, and what the reply means. The functions
 * keep no state between calls and work from their arguments; applySelection is the one that
 * writes, awaiting the playlist store one lane at a time. The thin-vocals check has two stages: a
 * known song count may settle it, otherwise the query is sent and its reply read here.
 */
#include "state/mix/mix_launch.h"

#include "generated/product_copy.h"
#include "kit/log/app_log.h"
#include "state/library/playlist_store.h"
#include "state/mix/mix_status_store.h"

#include <algorithm>

using namespace std::chrono_literals;

std::optional<QString> mixNameOrNull(const MixStatusStore *status)
{
    return status ? status->status().mixName : std::nullopt;
}

std::optional<bool> mixIsPlayingOrNull(const MixStatusStore *status)
{
    return status ? status->status().isPlaying : std::nullopt;
}

std::optional<bool> mixHasTimelineOrNull(const MixStatusStore *status)
{
    if (!status)
        return std::nullopt;
    return status->status().compsegCount >= 1;
}

std::optional<bool> mixRunningOrNull(const MixStatusStore *status)
{
    if (!status)
        return std::nullopt;
    return status->status().mixRunning;
}

// With running true and the timeline unknown, both hasTimeline and live become true. With running
// false and a known timeline, live depends on playing, and an unknown playing flag counts as not
// playing.
OpenMixFacts openMixFacts(std::optional<bool> running, std::optional<bool> hasTimeline, std::optional<bool> playing)
{
    OpenMixFacts facts;
    facts.running = running.value_or(false);
    facts.hasTimeline = hasTimeline.value_or(facts.running);
    facts.live = facts.running || (facts.hasTimeline && playing.value_or(false));
    return facts;
}

bool thinVocalsCheckRuns(const QStringList &mainPlaylists, const std::optional<QStringList> &vocals)
{
    return mainPlaylists.size() == 1 && !vocals;
}

// A playlist of 4 songs cannot hold 5 usable ones, so it is thin without asking. With 5 or 40
// songs the usable share is still unknown, so the result is none rather than false.
std::optional<bool> thinFromSongCount(std::optional<std::int64_t> songCount)
{
    if (songCount && *songCount < 5)
        return true;
    return std::nullopt;
}

// The two unknown policies differ on purpose: a song not known to be mix-ready is left out, while
// one not known to be non-lyrical still counts as a possible vocal.
ClipQuery thinVocalsQuery(const QString &playlist)
{
    return ClipQuery({QStringLiteral("identity")}, QueryScope::playlist(playlist),
                     QueryPredicate::allOf({
                         QueryPredicate::is(QStringLiteral("is_mix_ready"), true, UnknownPolicy::Exclude),
                         QueryPredicate::is(QStringLiteral("is_non_lyrical"), false, UnknownPolicy::Include),
                     }),
                     {}, QueryPage::of(0)); // only the total is wanted, not the rows
}

// A failed or unreadable reply gives false, so thinness is claimed solely on a count that was
// really read.
bool thinFromQueryReply(const json::object &reply)
{
    if (jsonString(reply, "status") != "ok")
        return false;
    const json::value *total = jsonMember(reply, "total_matched");
    if (!total || !total->is_int64())
        return false;
    return total->get_int64() < 5;
}

// An explicit list wins even when it is empty and even over widen; a list that is absent is what
// lets the other two rules apply.
QStringList vocalsToSend(const QStringList &mainPlaylists, const std::optional<QStringList> &vocals, bool widen)
{
    if (vocals)
        return *vocals;
    if (widen)
        return {};
    return mainPlaylists;
}

MixRequestKind mixRequestFor(bool hasSeed, bool live)
{
    // A seed decides the kind before live is looked at, so a seeded request is a rebuild even when
    // nothing is open.
    if (hasSeed)
        return MixRequestKind::RebuildMixWithSeed;
    return live ? MixRequestKind::RebuildMix : MixRequestKind::StartMix;
}

// The lists are taken by value so that the coroutine owns them across its suspensions; the store
// is a reference and must outlive the task.
QCoro::Task<SelectionWrite> applySelection(PlaylistStore &store, QStringList mainPlaylists,
                                           std::optional<QStringList> vocalPlaylists, bool widen)
{
    std::optional<QStringList> selection = vocalPlaylists;
    // Widening becomes a present but empty vocals list, which takes the two-step path below
    // instead of copying the main list into both lanes.
    if (!selection && widen)
        selection = QStringList();
    if (!selection) {
        auto both = store.setMixSelection(mainPlaylists);
        co_return co_await std::move(both) ? SelectionWrite::Applied : SelectionWrite::Refused;
    }
    // Copied before the first write, because the rollback needs the selection as it was. Going
    // from main A to main B with vocals C, a vocals failure writes A back; if that write fails
    // too, B stays and the result is MainOnly.
    const QStringList previousMain = store.mainSelection();
    auto main = store.setPlaylists(mainPlaylists, QStringLiteral("main"));
    if (!co_await std::move(main))
        co_return SelectionWrite::Refused;
    auto vocals = store.setVocalsSelection(*selection);
    if (co_await std::move(vocals))
        co_return SelectionWrite::Applied;
    // The main lane already held this list, so there is nothing to roll back. The comparison
    // depends on order: the same playlists in another order are still rolled back.
    if (previousMain == mainPlaylists)
        co_return SelectionWrite::Refused;
    // The snack explains the vocals failure, not the rollback's outcome.
    const std::optional<QString> vocalsFailure = store.lastActionFailure();
    // Both failure details are read before the rollback, since that is another store write that
    // can replace them, and are put back once it has finished.
    const std::optional<FailureCause> vocalsCause = store.lastActionCause();
    auto rollback = store.setPlaylists(previousMain, QStringLiteral("main"));
    const bool rolledBack = co_await std::move(rollback);
    store.restoreActionFailure(vocalsFailure, vocalsCause);
    co_return rolledBack ? SelectionWrite::Refused : SelectionWrite::MainOnly;
}

// Results other than MainOnly get the general failure wording, Applied included, so call this just
// for a write that did not apply.
QString selectionWriteText(SelectionWrite result, const QString &label, const std::optional<QString> &failure)
{
    const QString cause = failure.value_or(QStringLiteral("Try again."));
    if (result == SelectionWrite::MainOnly)
        return ProductCopy::mixLaunchSelectionMainOnly(cause, label);
    return ProductCopy::mixLaunchSelectionFailed(cause, label);
}

// The reading starts as Refused without a notice, and a status other than "success" leaves it so.
// Among started replies one notice is chosen in order: missing vocals, then the seed song, then
// the kept previous mix, then the plain text.
StartReplyReading readStartReply(const json::object &reply, const QString &label,
                                 const std::optional<OpenerSeed> &seed)
{
    StartReplyReading reading;
    if (jsonString(reply, "status") != "success")
        return reading;
    if (jsonBool(reply, "already_running") == true) {
        reading.kind = StartReplyReading::Kind::AlreadyRunning;
        reading.notice = LaunchNotice{ProductCopy::mixLaunchBlendAlreadyRunning(label),
                                      QStringLiteral("mix_blend_snackbar"), 5s};
        return reading;
    }
    reading.kind = StartReplyReading::Kind::Started;
    bool noVocals = false;
    if (const json::array *warnings = jsonArray(reply, "warnings")) {
        // The type is tested first because get_string needs a string value; other entries in the
        // array are passed over.
        noVocals = std::any_of(warnings->begin(), warnings->end(), [](const json::value &w) {
            return w.is_string() && w.get_string() == "no_vocals_available";
        });
    }
    std::optional<QString> previousName;
    // The old name matters just when a new mix was created, and an empty name counts as none, so
    // the text never names a blank mix.
    if (jsonBool(reply, "created_new_mix") == true) {
        if (auto name = jsonQString(reply, "previous_name"); name && !name->isEmpty())
            previousName = name;
    }
    if (noVocals) {
        reading.notice = LaunchNotice{ProductCopy::mixLaunchNoVocals(label),
                                      QStringLiteral("mix_started_no_vocals_snackbar"), 8s};
        return reading;
    }
    QString text;
    if (seed)
        text = ProductCopy::mixLaunchStartedWithSong(label, seed->label);
    else if (previousName)
        text = ProductCopy::mixLaunchStartedKeepsPrevious(label, *previousName);
    else
        text = ProductCopy::mixLaunchStarted(label);
    reading.notice = LaunchNotice{text, QStringLiteral("mix_started_snackbar"), 5s};
    return reading;
}

LaunchNotice blendStartedNotice(const QString &label)
{
    return {ProductCopy::mixLaunchBlendStarted(label), QStringLiteral("mix_blend_snackbar"), 5s};
}

LaunchNotice playTimeoutNotice()
{
    return {QStringLiteral("The mix isn't ready to play yet. Wait a minute, then press play."),
            QStringLiteral("mix_play_timeout_snackbar"), 8s};
}

// A known but empty pool returns the same empty list as an unknown one; the log line is what tells
// the two apart.
QStringList poolRestatementFor(const std::optional<QStringList> &pool, const QString &lane)
{
    if (pool)
        return *pool;
    AppLog::d(QStringLiteral("mix"),
              QStringLiteral("the %1 pool is UNKNOWN on this client — sending the \"leave the pool alone\" empty "
                             "list rather than guessing a selection")
                  .arg(lane));
    return {};
}

QString mixButtonTooltip(const QString &label, const std::optional<QString> &tooltip,
                         const std::optional<OpenerSeed> &seed, std::optional<std::int64_t> songCount)
{
    // An empty playlist outranks the seed and the caller's own tooltip, matching the disabled
    // button. An unknown count does not equal 0, so it falls through to the other texts.
    if (songCount == 0)
        return QStringLiteral("No songs on this playlist yet");
    if (seed)
        return ProductCopy::mixLaunchMixButtonSeedTooltip(label, seed->label);
    if (tooltip)
        return *tooltip;
    return ProductCopy::mixLaunchMixButtonTooltip(label);
}

// Comparing an empty optional with 0 gives unequal, so an unknown count leaves the button enabled
// unless busy is set.
bool mixButtonEnabled(std::optional<std::int64_t> songCount, bool busy)
{
    return songCount != 0 && !busy;
}

QString nowOrBlendTitle(const QString &mixName)
{
    // Trimming first makes a name of blanks fall back to the unnamed title.
    const QString name = mixName.trimmed();
    if (name.isEmpty())
        return QStringLiteral("You already have a mix open");
    return ProductCopy::mixLaunchNowOrBlendTitleNamed(name);
}

QString startFreshSubtitle(const QString &mixName)
{
    const QString name = mixName.trimmed();
    if (name.isEmpty())
        return QStringLiteral("Starts a new mix from this selection. Your current mix stays available.");
    return ProductCopy::mixLaunchNowOrBlendStartFreshNamed(name);
}

QString blendSubtitle(bool playing)
{
    return playing ? QStringLiteral("Keeps playing and updates the selection. The music will shift over the next "
                                    "few minutes.")
                   : QStringLiteral("Keeps this mix and updates the selection. The music will shift over the next "
                                    "few minutes.");
}

QString rebuildFromSongBody(bool hasTimeline, bool startsPlaying)
{
    // Without a timeline there is nothing to discard, so the warning about losing the built part
    // and stopping playback is left out.
    if (hasTimeline) {
        const QString lead = QStringLiteral("Rebuilds the mix from scratch, starting with this song. What's built so "
                                            "far is discarded, and playback stops at the start. ");
        return lead + (startsPlaying ? QStringLiteral("The new mix starts playing when it's ready.")
                                     : QStringLiteral("Press Play when you're ready."));
    }
    return startsPlaying ? QStringLiteral("The mix starts with this song and starts playing when it's ready.")
                         : QStringLiteral("The mix starts with this song. Press Play when you're ready.");
}
