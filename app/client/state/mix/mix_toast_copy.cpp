/*
 * Turns action names, refusal codes and restore notices into the sentences shown to the user. A
 * tap outcome is chosen by its cause first; a refused tap then joins an action phrase from one
 * table with a reason from another, while lane bed refusals are worded by a second, finer reason.
 * Codes and actions without an entry fall back to general wording, so a message always comes out.
 * Restore notices take their own path and fall back to the text they carry. The tables are built
 * on first use and not changed afterwards.
 */
#include "state/mix/mix_toast_copy.h"

#include "generated/product_copy.h"

#include <map>

namespace {

// The phrases are fragments that ProductCopy places inside a sentence, so they start with a
// lower-case verb and have no full stop. Actions that look alike to the user share a phrase, such
// as both seeks.
const std::map<QString, QString> &actionLabels()
{
    static const std::map<QString, QString> labels{
        {QStringLiteral("transport_play"), QStringLiteral("play")},
        {QStringLiteral("transport_pause"), QStringLiteral("pause")},
        {QStringLiteral("transport_seek_downbeat"), QStringLiteral("jump to another spot")},
        {QStringLiteral("transport_seek_relative"), QStringLiteral("jump to another spot")},
        {QStringLiteral("set_active_lane"), QStringLiteral("switch the vocal")},
        {QStringLiteral("set_vocal_cue"), QStringLiteral("cue that vocal")},
        {QStringLiteral("set_cue_mode"), QStringLiteral("change Cue mode")},
        {QStringLiteral("switch_to_secondary_main"), QStringLiteral("change the main song")},
        {QStringLiteral("set_theme"), QStringLiteral("change the theme")},
        {QStringLiteral("clear_theme"), QStringLiteral("change the theme")},
        {QStringLiteral("new_mix"), QStringLiteral("start a new mix")},
        {QStringLiteral("dismiss_vocal_rect"), QStringLiteral("edit the vocal")},
        {QStringLiteral("extend_vocal_rect"), QStringLiteral("edit the vocal")},
        {QStringLiteral("queue_drop"), QStringLiteral("queue the drop")},
        {QStringLiteral("unqueue_drop"), QStringLiteral("queue the drop")},
    };
    return labels;
}

// Unlike the action phrases these are full sentences with their own punctuation, because
// tapOutcomeMessage can also show one alone. The code lane_bed_unavailable has no entry here,
// since tapRefusalCause handles it before the lookup.
const std::map<QString, QString> &refusalSentences()
{
    static const std::map<QString, QString> sentences{
        {QStringLiteral("mix_complete"), QStringLiteral("This mix is at its length limit. Start a new mix to keep playing.")},
        {QStringLiteral("mix_name_taken"), QStringLiteral("There's already a mix with that name. Choose another name.")},
        {QStringLiteral("mix_name_invalid"), QStringLiteral("That name can't be used for a mix. Try a different name.")},
        {QStringLiteral("mix_open_failed"), QStringLiteral("Couldn't open that mix. The current mix is paused.")},
        {QStringLiteral("secondary_swap_unconfirmed"),
         QStringLiteral("Playback paused because the audio change wasn't confirmed. Press Play to try again.")},
        {QStringLiteral("engine_unavailable"), QStringLiteral("The audio engine didn't respond. Try again in a moment.")},
        {QStringLiteral("backbone_not_ready"),
         QStringLiteral("The audio for this spot is still loading. Try again in a moment.")},
        {QStringLiteral("transport_superseded"), QStringLiteral("A newer playback change replaced it.")},
        {QStringLiteral("superseded_by_newer_seek"), QStringLiteral("A newer playback change replaced it.")},
        {QStringLiteral("mix_changed"), QStringLiteral("The mix changed before the jump finished.")},
        {QStringLiteral("worker_unavailable"), QStringLiteral("Mixing isn't running right now.")},
        {QStringLiteral("collection_not_playing"),
         QStringLiteral("This mix has songs from a pack that's off. Turn the pack on, then try again.")},
        {QStringLiteral("empty_mix"), QStringLiteral("Nothing is built yet. Start a new mix first.")},
        {QStringLiteral("cue_mode_off"), QStringLiteral("Cue mode is off. Turn it on in Settings.")},
        {QStringLiteral("cue_mode_unavailable"), QStringLiteral("This computer can't use Cue mode right now.")},
        {QStringLiteral("unknown_target"), QStringLiteral("That vocal has changed. Try again.")},
        {QStringLiteral("fixed_mix_lane"), QStringLiteral("This mix plays as it was made. Its vocals can't change.")},
    };
    return sentences;
}

// Tries the specific reason first, then the refusal's own message, then a general sentence. An
// unknown reason with the message "Wait" therefore gives "Wait".
QString laneBedSentence(const TapRefusal &refusal)
{
    static const std::map<QString, QString> sentences{
        {QStringLiteral("vocals_here"),
         QStringLiteral("This section of the song has its own vocals and no instrumental to put a mashup over.")},
        {QStringLiteral("vocals_here_elsewhere"),
         QStringLiteral("This section of the song has its own vocals. Try again over an instrumental section.")},
        {QStringLiteral("preparing"), QStringLiteral("This song is still preparing for mashups.")},
        {QStringLiteral("mashups_off"),
         QStringLiteral("Mashups are off. Turn off Mix without mashups in Settings to use them.")},
        {QStringLiteral("host_main_only"), QStringLiteral("This computer can't prepare songs for mashups.")},
    };
    if (refusal.laneBedReason) {
        if (const auto it = sentences.find(*refusal.laneBedReason); it != sentences.end())
            return it->second;
    }
    return refusal.message.value_or(QStringLiteral("This song isn't ready for mashups."));
}

} // namespace

QString tapActionLabel(const std::optional<QString> &action)
{
    if (action) {
        if (const auto it = actionLabels().find(*action); it != actionLabels().end())
            return it->second;
    }
    // Covers both a missing action and one without a phrase, and still reads as a verb phrase in
    // the surrounding sentence.
    return QStringLiteral("do that");
}

QString tapRefusalCause(const std::optional<TapRefusal> &refusal)
{
    // The message is used directly only when there is no code. A refusal with an unknown code gets
    // the general sentence below even if it carries a message, so a new code needs an entry in
    // refusalSentences to be explained.
    if (refusal && !refusal->code && refusal->message)
        return *refusal->message;
    if (refusal && refusal->code) {
        // This check must come before the table lookup, which would miss the code and give the
        // general sentence instead of the lane bed reason.
        if (*refusal->code == u"lane_bed_unavailable")
            return laneBedSentence(*refusal);
        if (const auto it = refusalSentences().find(*refusal->code); it != refusalSentences().end())
            return it->second;
    }
    return QStringLiteral("The host didn't accept it.");
}

QString tapOutcomeMessage(const std::optional<QString> &action, const std::optional<QString> &cause,
                          const std::optional<TapRefusal> &refusal)
{
    // Being busy needs neither action nor refusal, so both are ignored here.
    if (cause == QStringLiteral("busy"))
        return QStringLiteral("The host is busy. Try again in a moment.");
    if (cause == QStringLiteral("refused")) {
        // This sentence already says what failed and what state the mix is in, so it is shown
        // without the action phrase around it.
        if (refusal && refusal->code == QStringLiteral("mix_open_failed"))
            return tapRefusalCause(refusal);
        return ProductCopy::tapOutcomeRefused(tapActionLabel(action), tapRefusalCause(refusal));
    }
    // Any other cause, including none at all, is told as a lost tap. An empty optional equals
    // neither string above, so it ends up here.
    return ProductCopy::tapOutcomeLost(tapActionLabel(action));
}

QString mixRestoreMessage(const MixRestoreNotice &notice)
{
    const QString name = QString::fromStdString(notice.mixName);
    // A missing kind becomes an empty string, which matches none of the kinds below and leads to
    // the notice's own message.
    const QString kind = notice.kind ? QString::fromStdString(*notice.kind) : QString();
    // Whether a kept name is present decides between the two wordings; both name the mix.
    if (kind == u"mix_unreadable")
        return notice.keptAs ? ProductCopy::mixRestoreUnreadableKept(QString::fromStdString(*notice.keptAs), name)
                             : ProductCopy::mixRestoreUnreadableNotKept(name);
    if (kind == u"mix_migration_failed")
        return ProductCopy::mixRestoreMigrationFailed(name);
    // The folder is part of the sentence, so without it this kind is passed over and the notice's
    // own message is shown. The missing clip count below works the same way.
    if (kind == u"mix_migration_incomplete" && notice.folder)
        return ProductCopy::mixRestoreMigrationIncomplete(QString::fromStdString(*notice.folder), name);
    if (kind == u"mix_open_failed")
        return ProductCopy::mixRestoreOpenFailed(name);
    if (kind == u"collection_not_playing")
        return ProductCopy::mixRestoreCollectionOff(name);
    if (kind == u"mix_missing_clips" && notice.missingCount)
        return ProductCopy::mixRestoreClipsMissing(*notice.missingCount, name);
    // New kinds can arrive before they have wording here, and the text carried by the notice is
    // then shown unchanged.
    return QString::fromStdString(notice.message);
}

QString mainScopeExhaustedText(bool guest)
{
    // A guest is pointed to the host, while anyone else is told which song choices to change.
    return guest ? QStringLiteral("The mix ran out of songs to play. The host can add more.")
                 : QStringLiteral(
                       "The mix can't continue with your Main songs. Pick more playlists for Main songs, or choose "
                       "Everything.");
}
