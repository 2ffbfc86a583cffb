/*
 * Words a completion record for people to read. Known wire words map to fixed sentences, and an
 * unknown one falls back to a general phrase such as "Unknown", while wireDetails lists the raw
 * value so that it is still visible. A word added to one of the mappings must therefore be added
 * to the matching test in wireDetails too, or it would be worded and still listed as unrecognised.
 * The hold table and the shortfall helpers serve both sides, which keeps those two in step. The
 * current time and zone come in through CompletionTime, not from the system clock.
 */
#include "models/library/clip_completion_texts.h"

#include "generated/product_copy.h"
#include "models/library/clip_completion.h"
#include "models/mix/saved_mix.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const QString kEmbeddingsMissing = QStringLiteral("embeddings_missing");
const QString kRecordUnreadable = QStringLiteral("record_unreadable");

// Must list the same words that completionSourceWord has a phrase for.
bool isKnownSource(const QString &source)
{
    return source == u"canonical" || source == u"local" || source == u"none";
}

// Text made only of spaces counts as absent.
std::optional<QString> trimmedOrNone(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

/// The code the shortfall is judged by: the given one, else the one older reasons map to.
std::optional<QString> effectiveShortfallCode(const CompletionSteering &steering)
{
    // An empty code is treated like an absent one, so the reason still gets its chance.
    if (steering.shortfallCode && !steering.shortfallCode->isEmpty())
        return steering.shortfallCode;
    const auto reason = trimmedOrNone(steering.shortfallReason);
    return reason ? legacyShortfallCode(*reason) : std::nullopt;
}

// A reason counts even when it maps to no code, so testing effectiveShortfallCode alone would miss
// some shortfalls.
bool hasShortfall(const CompletionSteering &steering)
{
    return (steering.shortfallCode && !steering.shortfallCode->isEmpty()) || trimmedOrNone(steering.shortfallReason);
}

QString clockText(const QDateTime &local)
{
    const int hour = local.time().hour();
    // Hours 0 and 12 both show as 12: 0:07 gives "12:07 AM", 12:07 gives "12:07 PM" and 13:05
    // gives "1:05 PM".
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    return QString::number(twelve) + u':' + QStringLiteral("%1").arg(local.time().minute(), 2, 10, QLatin1Char('0'))
           + (hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

/// Milliseconds of an epoch time in seconds, kept inside what a date can hold.
qint64 epochMs(double seconds)
{
    constexpr double kMost = 8.0e15; // about 250,000 years: far beyond any date the engine sends
    // NaN has to be caught here because clamping would let it through to the cast. It and the
    // infinities become 0, the start of the epoch.
    if (!std::isfinite(seconds))
        return 0;
    // The clamp runs on the double, before the cast. Even a product that overflows to infinity
    // ends at the limit, which fits a qint64.
    const double ms = std::round(seconds * 1000);
    return qint64(std::clamp(ms, -kMost, kMost));
}

} // namespace

// The match is exact and case-sensitive, so "Fresh" would read as "Unknown".
QString completionStemsWord(const QString &state)
{
    if (state == u"fresh")
        return QStringLiteral("Ready");
    if (state == u"stale")
        return QStringLiteral("Out of date");
    if (state == u"missing")
        return QStringLiteral("Not made yet");
    return QStringLiteral("Unknown");
}

// An empty status, as in a record that holds only an error, also ends at "Unknown"; "none" is a
// known word with its own phrase.
QString completionTranscriptWord(const QString &status)
{
    if (status == u"complete")
        return QStringLiteral("Ready");
    if (status == u"failed")
        return QStringLiteral("Couldn't get lyrics");
    if (status == u"pending")
        return QStringLiteral("Getting lyrics");
    if (status == u"none")
        return QStringLiteral("Not needed");
    return QStringLiteral("Unknown");
}

QString completionSourceWord(const QString &source)
{
    if (source == u"canonical")
        return QStringLiteral("Came with the song");
    if (source == u"local")
        return QStringLiteral("Made on this computer");
    if (source == u"none")
        return QStringLiteral("None yet");
    return QStringLiteral("Unknown");
}

QString completionOwedBySentence(const QString &owedBy)
{
    if (owedBy == u"host")
        return QStringLiteral("The rest is waiting on this computer.");
    if (owedBy == u"cloud")
        return QStringLiteral("The rest needs online preparation.");
    if (owedBy == u"none")
        return QStringLiteral("Nothing left to prepare.");
    return QStringLiteral("Can't tell where the rest will be prepared.");
}

namespace {

// Returns none for an unknown reason instead of a general sentence, because wireDetails uses that
// to decide whether to list the raw reason.
std::optional<QString> knownHoldSentence(const QString &reason)
{
    static const std::pair<const char16_t *, const char *> kTable[] = {
        {u"clip_cooling", "Preparing this song failed recently."},
        {u"lyrics_attempt", "Getting this song's lyrics failed recently."},
        {u"redo_attempted", "This computer already tried preparing this song again and got the same result."},
        {u"gpu_redo_backoff", "The graphics card didn't finish this song, and the processor's version stays for now."},
        {u"gave_up", "This song couldn't be prepared after 3 tries."},
        {u"path_limited", "Windows can't store this song's files. Turn on Windows long paths and restart Tavolune."},
        {u"path_unusable",
         "Windows can't store this song's files. Its name is too long, or it ends in a dot or a space."},
    };
    for (const auto &[wire, sentence] : kTable)
        if (reason == QStringView(wire))
            return QString::fromUtf8(sentence);
    return std::nullopt;
}

} // namespace

std::optional<QString> completionHoldReasonSentence(const std::optional<QString> &reason)
{
    if (!reason || reason->isEmpty())
        return std::nullopt;
    if (auto known = knownHoldSentence(*reason))
        return known;
    // The reason is present but not in the table. The song is still held, so the reader gets a
    // general sentence.
    return QStringLiteral("This song is on hold.");
}

std::optional<QString> completionQualityNote(const CompletionStems &stems, bool isSpeech)
{
    // An empty optional equals neither true nor false, so an unknown capability passes both tests
    // and reaches the "Can't tell" notes at the end. Missing stems have no quality to judge and
    // get no note.
    if (stems.capabilityOk == true || stems.state == u"missing")
        return std::nullopt;
    if (stems.capabilityOk == false)
        return isSpeech
                   ? QStringLiteral("This voice is lower quality than this computer can make.")
                   : QStringLiteral("These vocals and instrumental are lower quality than this computer can make.");
    return isSpeech ? QStringLiteral("Can't tell the quality of this voice.")
                    : QStringLiteral("Can't tell the quality of the vocals and instrumental.");
}

QString completionTranscriptValue(const ClipCompletion &completion)
{
    const QString status = completionTranscriptWord(completion.transcript.status);
    // Without a source only the status is shown, which avoids pairing it with "None yet".
    if (completion.transcript.source == u"none")
        return status;
    return ProductCopy::clipCompletionTranscriptWithSource(completionSourceWord(completion.transcript.source), status);
}

std::optional<QString> steeringShortfallSentence(const CompletionSteering &steering)
{
    if (!hasShortfall(steering))
        return std::nullopt;
    const auto code = effectiveShortfallCode(steering);
    // The code can be none here, when only an unmapped reason was given. It then equals neither
    // constant and the general sentence is used.
    if (code == kEmbeddingsMissing)
        return QStringLiteral("This song's analysis came without the data theme matching needs.");
    if (code == kRecordUnreadable)
        return QStringLiteral("Couldn't read what this song's analysis is missing for theme matching.");
    return QStringLiteral("This song's analysis is missing some parts theme matching needs.");
}

QString wallClockStamp(double epochSeconds, const CompletionTime &time)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(epochMs(epochSeconds), time.zone);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(time.nowMs, time.zone);
    const QString clock = clockText(local);
    // Both times are in the same zone, so "today" is the local day. On March 4, 13:05 that day
    // gives "1:05 PM"; seen from another day it gets "3/4" in front.
    if (local.date() == now.date())
        return clock;
    const QString date = QString::number(local.date().month()) + u'/' + QString::number(local.date().day());
    return ProductCopy::clipCompletionStampDated(date, clock);
}

std::optional<QString> notBeforeSentence(const CompletionNotBefore &hold, const CompletionTime &time)
{
    auto sentence = completionHoldReasonSentence(hold.reason);
    // The reason decides whether there is a sentence at all: a time without a reason gives none,
    // and a reason without a time gives the plain sentence.
    if (!sentence || !hold.when)
        return sentence;
    return ProductCopy::clipCompletionNotMovingUntil(*sentence, wallClockStamp(*hold.when, time));
}

// Empty when every word was recognised. It expects a fully read record, because the empty words of
// an error record would be listed as unrecognised.
QString wireDetails(const ClipCompletion &completion)
{
    QStringList lines;
    const CompletionStems &stems = completion.stems;
    const bool stemsMissing = stems.state == u"missing";
    if (stems.state != u"fresh" && stems.state != u"stale" && !stemsMissing)
        lines << QStringLiteral("stems.state: ") + stems.state;
    // Listed under the same conditions as completionQualityNote shows a note: stems that are not
    // missing and not known to be good enough.
    if (stems.capabilityNote && !stems.capabilityNote->isEmpty() && stems.capabilityOk != true && !stemsMissing)
        lines << QStringLiteral("stems.capability_note: ") + *stems.capabilityNote;
    const QString &status = completion.transcript.status;
    if (status != u"complete" && status != u"failed" && status != u"pending" && status != u"none")
        lines << QStringLiteral("transcript.status: ") + status;
    const std::pair<const char *, const QString *> sources[] = {{"transcript.source: ", &completion.transcript.source},
                                                                {"vocal_lines.source: ", &completion.vocalLinesSource},
                                                                {"steering.source: ", &completion.steering.source}};
    for (const auto &[label, source] : sources)
        if (!isKnownSource(*source))
            lines << QString::fromUtf8(label) + *source;
    const CompletionSteering &steering = completion.steering;
    const auto code = effectiveShortfallCode(steering);
    // The two excluded codes have their own sentences. Any other shortfall got the general one, so
    // its code, stages and reason are listed here as they came.
    if (hasShortfall(steering) && code != kEmbeddingsMissing && code != kRecordUnreadable) {
        if (steering.shortfallCode && !steering.shortfallCode->isEmpty())
            lines << QStringLiteral("steering.shortfall_code: ") + *steering.shortfallCode;
        if (!steering.shortfallStages.isEmpty())
            lines << QStringLiteral("steering.shortfall_stages: ")
                         + steering.shortfallStages.join(QStringLiteral(", "));
        if (steering.shortfallReason && !steering.shortfallReason->isEmpty())
            lines << QStringLiteral("steering.shortfall_reason: ") + *steering.shortfallReason;
    }
    if (completion.owedBy != u"host" && completion.owedBy != u"cloud" && completion.owedBy != u"none")
        lines << QStringLiteral("owed_by: ") + completion.owedBy;
    const auto &reason = completion.notBefore.reason;
    // Uses the table lookup and not completionHoldReasonSentence, which has a sentence for unknown
    // reasons too.
    if (reason && !reason->isEmpty() && !knownHoldSentence(*reason))
        lines << QStringLiteral("not_before.reason: ") + *reason;
    return lines.join(u'\n');
}

QString megabytes(std::int64_t bytes)
{
    constexpr double kMiB = 1048576.0;
    // One decimal would show a few bytes as "0.0 MB", so small sizes are raised to 0.1. Zero still
    // gives "0.0 MB", and 1572864 bytes give "1.5 MB".
    if (bytes > 0 && double(bytes) < 0.1 * kMiB)
        return QStringLiteral("0.1 MB");
    return QString::number(double(bytes) / kMiB, 'f', 1) + QStringLiteral(" MB");
}
