/*
 * Turns the engine's JSON replies to mix edits into sentences for the user. A refusal is reduced
 * to one code, and that code picks the wording: the engine's own message, a fixed sentence from a
 * table, or the caller's fallback. Undo replies take a separate path with their own wording, since
 * the same code can need another sentence there. Where the sentence says little about the cause,
 * the technical lines go along as details; otherwise the details stay empty.
 */
#include "state/mix/edit_refusal_copy.h"

#include "kit/log/app_log.h"
#include "models/reply_details.h"

#include <QStringList>

#include <array>
#include <utility>

namespace {

const QString kEditRefusalCopyTag = QStringLiteral("edit");
const QString kHostOnly = QStringLiteral("Only the host can change the mix.");

/// Codes whose refusal carries the engine's own sentence.
constexpr std::array kOwnMessageCodes = {"replacement_overlaps_lane", "replacement_outside_slot",
                                         "replacement_already_heard", "no_alternative_in_time",
                                         "replacement_not_scheduled"};

// Several codes share a sentence on purpose of what the user can do next, not of what went wrong.
// The size is written out, so a new row needs it raised; a size larger than the rows would leave
// pairs of null pointers at the end.
const std::array<std::pair<const char *, const char *>, 24> kCodeMessages = {{
    {"guest_forbidden", "Only the host can change the mix."},
    {"secondary_swap_unconfirmed",
     "Playback paused because the audio change wasn't confirmed. Press Play to try again."},
    {"mix_unavailable", "There's no mix loaded yet."},
    {"compseg_already_started", "That section is already playing or has played. Pick one that hasn't started."},
    {"compseg_not_future", "That section is already playing or has played. Pick one that hasn't started."},
    {"already_played", "That section has already played."},
    {"compseg_changed", "That section was rebuilt before your change landed. Try again."},
    {"compseg_index_stale", "That section isn't in the mix anymore."},
    {"segref_not_found", "That vocal isn't in the mix anymore."},
    {"rect_not_found", "That vocal isn't in the mix anymore."},
    {"line_target_ambiguous", "Couldn't tell which line that was. Try again on the lyrics."},
    {"line_not_in_unit", "Couldn't tell which line that was. Try again on the lyrics."},
    {"line_not_found", "Couldn't tell which line that was. Try again on the lyrics."},
    {"invalid_line_index", "Couldn't tell which line that was. Try again on the lyrics."},
    {"no_next_line", "That vocal has nothing left to extend."},
    {"extension_unavailable", "That vocal has nothing left to extend."},
    {"new_clip_id_not_in_secondary_mains", "That song isn't an option for this section anymore."},
    {"no_secondary_mains", "There's no other song to switch to in this section."},
    {"no_room_in_window", "That vocal can't play in this section. Pick another one."},
    {"no_alternate_grid", "That vocal can't play in this section. Pick another one."},
    {"invalid_new_segment_index", "That vocal can't play in this section. Pick another one."},
    {"replacement_plays_only_dismissed_lines", "That vocal can't play in this section. Pick another one."},
    {"session_not_found", "These options are no longer available. Regenerate the section to get new ones."},
    {"alternative_not_found", "These options are no longer available. Regenerate the section to get new ones."},
}};

std::optional<QString> tableMessage(const QString &code)
{
    for (const auto &[wire, text] : kCodeMessages) {
        if (code == QLatin1String(wire))
            return QString::fromUtf8(text);
    }
    return std::nullopt;
}

bool carriesOwnMessage(const QString &code)
{
    for (const char *wire : kOwnMessageCodes) {
        if (code == QLatin1String(wire))
            return true;
    }
    return false;
}

QString orEmpty(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

} // namespace

std::optional<QString> editReplyCode(const json::object &reply)
{
    if (auto code = jsonTrimmedText(reply, "code"))
        return code;
    if (auto error = jsonTrimmedText(reply, "error"))
        return error;
    return jsonTrimmedText(reply, "reason");
}

QString editReplyDetails(const json::object &reply)
{
    // The code is resolved here first, so the details name the same code that the wording was
    // chosen by, even when it came from `error` or `reason`.
    return replyDetailLines(editReplyCode(reply), reply);
}

EditRefusal editRefusal(const json::object &reply, const QString &fallback)
{
    const std::optional<QString> code = editReplyCode(reply);
    QStringList said;
    // These two texts serve the log alone; the sentence for the user is chosen separately below.
    for (const auto &part : {jsonTrimmedText(reply, "message"), jsonTrimmedText(reply, "detail")}) {
        if (part)
            said.append(*part);
    }
    // Logged before the wording is chosen, so a refusal shown as a plain sentence still leaves its
    // status and code in the log.
    AppLog::w(kEditRefusalCopyTag,
              QStringLiteral("edit refused: status=") + orEmpty(jsonQString(reply, "status")) + QStringLiteral(" code=")
                  + orEmpty(code),
              said.join(QLatin1Char('\n')));

    if (code) {
        // A code from the own-message list does not go on to the table. If its reply lacks a
        // message, it matches none of the branches below either and ends at the fallback with
        // details. A new code therefore belongs in one list or the other, not in both.
        if (carriesOwnMessage(*code)) {
            if (const auto own = jsonTrimmedText(reply, "message"))
                return {*own, QString()};
        } else if (const auto text = tableMessage(*code)) {
            return {*text, QString()};
        }
        // Kept out of the table because table sentences return empty details, while this one
        // passes them on.
        if (*code == QLatin1String("clip_not_found"))
            return {QStringLiteral("Couldn't load that song. Pick another one."), editReplyDetails(reply)};
        // Here the edit did reach the mix and only the audio may lag behind. The caller's
        // fallback, which says that the edit failed, would mislead.
        if (*code == QLatin1String("reload_failed") || *code == QLatin1String("audio_not_unscheduled"))
            return {QStringLiteral("The mix changed, but this section may still play the old audio."),
                    editReplyDetails(reply)};
    }
    return {fallback, editReplyDetails(reply)};
}

QString editRefusalMessage(const json::object &reply)
{
    // The details are dropped, so this suits callers with room for one line. The fallback is fixed
    // here because the reply answers a read of alternatives and not an edit.
    return editRefusal(reply, QStringLiteral("Couldn't load the alternatives. Try again.")).message;
}

EditRefusal undoLastEditRefusal(const json::object &reply)
{
    const std::optional<QString> status = jsonQString(reply, "status");
    // An ignored undo is answered before the log call, so it leaves no warning. An absent status
    // compares unequal and goes on to the codes.
    if (status == QStringLiteral("ignored"))
        return {kHostOnly, QString()};
    const std::optional<QString> code = editReplyCode(reply);
    AppLog::w(kEditRefusalCopyTag,
              QStringLiteral("undo_last_edit refused: status=") + orEmpty(status) + QStringLiteral(" code=")
                  + orEmpty(code),
              orEmpty(jsonTrimmedText(reply, "message")));
    if (code == QStringLiteral("nothing_to_undo"))
        return {QStringLiteral("Nothing left to undo."), QString()};
    // The table has this code too, with a sentence about no mix being loaded. Undo does not
    // consult the table, so a code added there has no effect here and falls to the general
    // sentence below.
    if (code == QStringLiteral("mix_unavailable"))
        return {QStringLiteral("There's nothing to undo until a mix loads."), QString()};
    if (code == QStringLiteral("guest_forbidden"))
        return {kHostOnly, QString()};
    return {QStringLiteral("Couldn't undo that edit. Try again."), editReplyDetails(reply)};
}

QString undoLastEditMessage(const json::object &reply)
{
    // A reply counts as done only with the exact status "completed"; a missing status is treated
    // as a refusal too.
    if (jsonString(reply, "status") != std::optional<std::string_view>("completed"))
        return undoLastEditRefusal(reply).message;
    // A count that is absent or zero means that nothing was left out of the undo.
    const auto above = [&reply](std::string_view key) {
        const auto count = jsonNumber(reply, key);
        return count && *count > 0;
    };
    // Tested before the kind, since a partial undo must not be confirmed as a whole one: a
    // "dismiss" with `pieces_truncated` at 1 gives this sentence and not "Vocal brought back."
    if (above("pieces_truncated") || above("skipped_already_played"))
        return QStringLiteral("Undid the part that had not played yet.");
    const json::object *undone = jsonObject(reply, "undone");
    // Without an `undone` object or a known kind the undo still succeeded, so the text falls
    // through to the neutral "Undo applied."
    const std::optional<std::string_view> kind = undone ? jsonString(*undone, "kind") : std::nullopt;
    if (kind == std::optional<std::string_view>("dismiss"))
        return QStringLiteral("Vocal brought back.");
    if (kind == std::optional<std::string_view>("dismiss_line"))
        return QStringLiteral("Line brought back.");
    if (kind == std::optional<std::string_view>("extend"))
        return QStringLiteral("Extension undone.");
    if (kind == std::optional<std::string_view>("advance"))
        return QStringLiteral("Switched back to the previous vocal.");
    return QStringLiteral("Undo applied.");
}
