/*
 * Turns engine replies, exceptions and refusal codes into short sentences for the user, and sends
 * the raw details of some refusals to the log. A reply is read into a ReplyFailure of trimmed
 * optional texts, which refusalReasonFor logs and matches against its caller's table; the mix load
 * and mix start messages read the reply's members directly. A request that ended in an exception
 * is sorted by causeOfFailure and worded by failureReasonFor. Codes are matched exactly, and one
 * without a sentence ends as an absent result, the caller's fallback or a general sentence,
 * depending on the function. Nothing here keeps state between calls.
 */
#include "services/engine_link/failure_copy.h"

#include "generated/product_copy.h"
#include "services/engine_link/link_failures.h"
#include "kit/log/app_log.h"
#include "kit/json.h"

namespace {

/// A member as text: a text as it is, any other value in its JSON form; absent when missing or null.
std::optional<QString> writtenOut(const json::object &obj, std::string_view key)
{
    const json::value *value = jsonMember(obj, key);
    // JSON null counts as missing, so it can't reach a message or a lookup as the text "null".
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_string())
        return toQString(value->get_string());
    // Numbers, booleans, arrays and objects keep their JSON form, so a numeric code 404 becomes
    // "404" and can still match a text key.
    return QString::fromStdString(encodeJson(*value));
}

// Blank text counts as absent here, so callers need only test for presence: "  busy " gives
// "busy", and "   " gives nothing.
std::optional<QString> trimmedWrittenOut(const json::object &obj, std::string_view key)
{
    QString text = writtenOut(obj, key).value_or(QString()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

// One row of a lookup table. Both pointers must be null-terminated; the code is read as Latin-1,
// the sentence as UTF-8, so only the sentence may hold characters beyond Latin-1.
struct CodeSentence
{
    const char *code;
    const char *sentence;
};

// Scans the rows in order and returns the first exact, case-sensitive match, so a repeated code
// would only use its first row. The sentence is copied into the result, which therefore outlives
// the temporary table passed in.
std::optional<QString> lookup(const QString &code, std::initializer_list<CodeSentence> table)
{
    for (const auto &entry : table)
        if (code == QLatin1String(entry.code))
            return QString::fromUtf8(entry.sentence);
    return std::nullopt;
}

} // namespace

// A null reply gives a failure with all three fields absent, which later words like a refusal
// without a known code.
ReplyFailure ReplyFailure::fromReply(const json::object *reply)
{
    if (!reply)
        return {};
    ReplyFailure failure;
    failure.code = trimmedWrittenOut(*reply, "code");
    failure.status = trimmedWrittenOut(*reply, "status");
    std::optional<QString> first = trimmedWrittenOut(*reply, "message");
    // "error" stands in only when "message" is missing, null or blank. With message " ", error "no
    // space" and detail "drive D", the detail becomes "no space" and "drive D" on two lines.
    if (!first)
        first = trimmedWrittenOut(*reply, "error");
    const QString joined = joinDetails({first, trimmedWrittenOut(*reply, "detail")}).trimmed();
    // The field stays absent instead of becoming an empty text, so its presence means there is
    // something to show.
    if (!joined.isEmpty())
        failure.detail = joined;
    return failure;
}

QString ReplyFailure::details() const
{
    return joinDetails({code ? std::optional<QString>(QStringLiteral("code: ") + *code) : std::nullopt,
                        status ? std::optional<QString>(QStringLiteral("status: ") + *status) : std::nullopt, detail});
}

// Trims only the ends of each part, so line breaks inside one survive. Absent and blank parts
// leave no empty line, and a list with nothing to keep gives an empty text.
QString joinDetails(const QList<std::optional<QString>> &parts)
{
    QStringList kept;
    for (const auto &part : parts) {
        if (!part)
            continue;
        const QString trimmed = part->trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    return kept.join(QLatin1Char('\n'));
}

// The type of the exception decides before the connected flag does: a timeout stays NotConfirmed
// even if the link has dropped since, because the request may still have taken effect.
FailureCause causeOfFailure(const std::exception_ptr &failure, bool connected)
{
    // Rethrowing a null exception_ptr is undefined, so an absent failure skips straight to the
    // connected flag.
    if (failure) {
        try {
            // An exception_ptr can't be inspected directly; rethrowing it lets the catch clauses
            // sort it by type. The final catch-all keeps any other exception from leaving this
            // function.
            std::rethrow_exception(failure);
        } catch (const BusyRejectException &) {
            return FailureCause::Busy;
        } catch (const HostHandshakeHeldException &) {
            return FailureCause::Connecting;
        } catch (const RequestTimeoutException &) {
            return FailureCause::NotConfirmed;
        } catch (...) {
        }
    }
    return connected ? FailureCause::Unexplained : FailureCause::Disconnected;
}

QString failureReasonFor(const std::exception_ptr &failure, bool connected)
{
    switch (causeOfFailure(failure, connected)) {
    case FailureCause::Busy:
        return QStringLiteral("The host is busy. Try again in a moment.");
    case FailureCause::NotConfirmed:
        return QStringLiteral("No reply from the host. Check whether it worked before you try again.");
    case FailureCause::Disconnected:
        return QStringLiteral("Not connected to the host.");
    case FailureCause::Connecting:
        return QStringLiteral("Still connecting to the host.");
    // Unexplained shares the general sentence after the switch, which also ensures that a value
    // without a case still returns text.
    case FailureCause::Unexplained:
        break;
    }
    return QStringLiteral("Try again.");
}

bool connectedFrom(const ConnectedFlagSource &source)
{
    // A provided mix store has the last word: if it answers false, the link isn't asked. Both
    // functions are tested before the call because calling an empty std::function throws.
    if (source.mixStoreConnected)
        return source.mixStoreConnected();
    return source.linkConnected && source.linkConnected();
}

QString refusalReasonFor(const json::object *reply, const QString &tag, const QString &what,
                         const QMap<QString, QString> &codes, const std::optional<QString> &fallback)
{
    const ReplyFailure failure = ReplyFailure::fromReply(reply);
    // Logged before the code is matched, so the code, status and detail reach the log even when
    // the user sees only a general sentence.
    AppLog::w(tag, what + QStringLiteral(" refused"), failure.details());
    if (failure.code && codes.contains(*failure.code))
        return codes.value(*failure.code);
    return fallback.value_or(QStringLiteral("Try again."));
}

// Absent means either success or a failure without its own sentence, so the caller must tell these
// two apart itself.
std::optional<QString> loadMixFailureMessage(const json::object &reply)
{
    if (jsonString(reply, "status") == std::optional<std::string_view>("success"))
        return std::nullopt;
    const auto code = jsonString(reply, "code");
    if (code == std::optional<std::string_view>("collection_not_playing"))
        return QStringLiteral("This mix has songs from a pack that's off. Turn the pack on to open the mix.");
    // This code gets its sentence only when the reply also reports a paused transport, since the
    // sentence says so; otherwise the caller's text applies.
    if (code == std::optional<std::string_view>("mix_open_failed")
        && jsonString(reply, "transport") == std::optional<std::string_view>("paused"))
        return QStringLiteral("Couldn't open that mix. The current mix is paused.");
    return std::nullopt;
}

QString mixStartFailureMessage(const json::object &reply, const QString &fallback)
{
    // Mix start replies carry their refusal code in "error", not "code". The log takes it written
    // out, so a value that isn't text is still recorded.
    const std::optional<QString> error = writtenOut(reply, "error");
    AppLog::w(QStringLiteral("mix"),
              QStringLiteral("mix start refused: code=") + error.value_or(QStringLiteral("null")),
              writtenOut(reply, "message").value_or(QStringLiteral("null")));
    // Checked before the code, so a warming reply asks the user to wait whatever its "error" says.
    if (jsonString(reply, "status") == std::optional<std::string_view>("warming"))
        return QStringLiteral("Tavolune is still getting ready. Wait a moment, then try again.");
    return mixStartRefusalSentence(jsonQString(reply, "error"), jsonMember(reply, "ready"),
                                   jsonMember(reply, "required"))
        .value_or(fallback);
}

std::optional<QString> mixStartRefusalSentence(const std::optional<QString> &code, const json::value *ready,
                                               const json::value *required)
{
    if (!code)
        return std::nullopt;
    if (*code == QStringLiteral("insufficient_library")) {
        const auto readyCount = ready ? jsonAsInt(*ready) : std::nullopt;
        const auto requiredCount = required ? jsonAsInt(*required) : std::nullopt;
        // The sentence needs both counts. With ready 3 and required 10 it is built from "3" and
        // "10"; if either is missing or doesn't convert, the result is absent and
        // mixStartFailureMessage uses its fallback.
        if (!readyCount || !requiredCount)
            return std::nullopt;
        return ProductCopy::mixStartInsufficientLibrary(QString::number(*readyCount), QString::number(*requiredCount));
    }
    return lookup(
        *code,
        {
            {"empty_library", "There are no songs to mix yet. Add music or choose playlists first."},
            {"seed_not_in_pool", "That song isn't in this mix's source. Pick another song."},
            {"seed_not_mix_ready", "That song can't play in mixes right now. Pick another song to start from."},
            {"seed_on_existing_timeline", "This mix is already built. Rebuild it from that song instead."},
            {"seed_not_applied", "The mix was rebuilt, but it doesn't open on the song you picked."},
            {"set_playlists_failed", "Couldn't apply the playlist selection, so the mix didn't start. Try again."},
            {"collection_changing", "A pack is being updated or removed. Start the mix again when it finishes."},
            {"collection_not_playing", "This mix has songs from a pack that's off. Turn the pack on to start it."},
        });
}

QString cloudReanalysisMessage(const std::optional<QString> &code, const QString &fallback)
{
    if (!code)
        return fallback;
    // Shared by six codes whose differences the user can do nothing about, so their wording can't
    // drift apart.
    constexpr const char *cannot = "This song can't be prepared online.";
    return lookup(*code,
                  {
                      {"already_full", "This song already has everything online preparation adds."},
                      {"owes_nothing", "This song already has everything online preparation adds."},
                      {"audio_missing", "This song's audio isn't on this computer. There's nothing to send."},
                      {"legacy_short_clip_unverifiable",
                       "This short song can't be prepared online as it is. Import the file again, then try once more."},
                      {"already_pending", "This song was already sent for online preparation."},
                      {"unknown_clip", cannot},
                      {"runs_full_intake", cannot},
                      {"record_unreadable", cannot},
                      {"metadata_unreadable", cannot},
                      {"owed_elsewhere", cannot},
                      {"stems_not_reusable", cannot},
                      {"submit_error", "Couldn't send it. Try again."},
                      {"submit_no_result", "Couldn't send it. Try again."},
                      {"check_error", "That request didn't go through. Try again."},
                  })
        .value_or(fallback);
}

// The stop reason is decided first, and the fault kind counts only under "separation_unavailable".
// An absent reason with fault "disk_full" therefore gets the general headline, not the disk one.
ScanHaltCopy scanHaltCopy(const std::optional<QString> &faultKind, const QString &remaining,
                          const std::optional<QString> &stoppedReason)
{
    const QString lowDisk = QStringLiteral("This computer is low on disk space.");
    const QString cannotPrepare = QStringLiteral("This computer can't prepare songs for mashups right now.");
    if (stoppedReason == QStringLiteral("disk_exhausted"))
        return {lowDisk, ProductCopy::onboardingHaltedDiskBody(remaining)};
    if (stoppedReason == QStringLiteral("gpu_occupied"))
        return {QStringLiteral("Another app is using the graphics card."),
                ProductCopy::onboardingHaltedGpuBody(remaining)};
    // An absent optional never equals a text, so a missing reason leaves here too. Below this line
    // the reason is known to be "separation_unavailable".
    if (stoppedReason != QStringLiteral("separation_unavailable"))
        return {QStringLiteral("Tavolune stopped preparing your music."),
                ProductCopy::onboardingHaltedGenericBody(remaining)};
    if (faultKind == QStringLiteral("disk_full"))
        return {lowDisk, ProductCopy::onboardingHaltedDiskBody(remaining)};
    if (faultKind == QStringLiteral("runtime_broken"))
        return {cannotPrepare, ProductCopy::onboardingHaltedRepairBody(remaining)};
    if (faultKind == QStringLiteral("model_unavailable"))
        return {cannotPrepare, ProductCopy::onboardingHaltedOfflineBody(remaining)};
    if (faultKind == QStringLiteral("placement_mismatch"))
        return {cannotPrepare, ProductCopy::onboardingHaltedRestartBody(remaining)};
    // An absent or unknown fault kind keeps the headline about this computer but takes the generic
    // body, which names no remedy for a cause that isn't known.
    return {cannotPrepare, ProductCopy::onboardingHaltedGenericBody(remaining)};
}

// Only the code picks the sentence; status and detail are not shown. An absent code ends at the
// same general sentence as an unknown one.
QString previewFailureMessage(const ReplyFailure &failure)
{
    return lookup(failure.code.value_or(QString()),
                  {
                      {"transport_playing", "Pause the mix first, then preview the song."},
                      {"collection_not_playing", "Turn this song's pack on, then preview it."},
                      {"clip_not_found", "Couldn't find this song's audio on the host."},
                      {"preview_decode_failed", "Couldn't read this song's audio, so it can't be previewed."},
                      {"preview_empty", "Couldn't read this song's audio, so it can't be previewed."},
                      {"not_on_device_yet", "Song previews only work when you play on a computer."},
                  })
        .value_or(QStringLiteral("Couldn't preview that song."));
}
