/*
 * Builds the texts of the song detail and the edit map of its metadata dialog. The functions keep
 * no state and work only from their arguments. Lengths and shares are first tested for being
 * finite and then go through roundedSaturated, in that order. The refusal and lyrics texts are
 * picked by the first rule that matches, so moving a test changes what people see.
 */
#include "models/library/clip_detail_texts.h"

#include "generated/product_copy.h"
#include "models/display_identity.h"
#include "models/library/clip_features.h"
#include "models/library/clip_ids.h"
#include "models/library/query_clip_row.h"
#include "models/mix/job_records.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

/// Rounds half away from zero and saturates, so a huge engine number never reaches an undefined cast.
std::int64_t roundedSaturated(double value)
{
    // Lies below the int64 limit of about 9.22e18, and the same size is used on both sides, so
    // detailMinutes can negate the result without overflow. NaN fails both comparisons, so callers
    // must rule it out first.
    constexpr double kMost = 9.0e18;
    const double rounded = std::round(value);
    if (rounded >= kMost)
        return std::int64_t(kMost);
    if (rounded <= -kMost)
        return -std::int64_t(kMost);
    return std::int64_t(rounded);
}

} // namespace

QString detailMinutes(double seconds)
{
    if (!std::isfinite(seconds))
        return {};
    // Rounding comes before the split into minutes: 119.6 becomes 120 and gives "2:00", where
    // rounding the seconds alone would give "1:60".
    const std::int64_t whole = roundedSaturated(seconds);
    const bool negative = whole < 0;
    // Division and remainder keep the sign in C++, so it is taken off first: -65 gives "-1:05".
    const std::int64_t magnitude = negative ? -whole : whole;
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 60) + u':'
           + QStringLiteral("%1").arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

QString detailPercent(double share)
{
    if (!std::isfinite(share))
        return {};
    // The share is not limited to 1, so 1.2 gives "120%".
    return QString::number(roundedSaturated(share * 100)) + u'%';
}

QString residentIdentityLabel(const ClipFeatures &clip)
{
    const QString title = clip.displayTitle();
    const QString label = clipLabelOrPlaceholder(titleWithVersion(title, clip.version), clip.clipId);
    return identityLabelOf(clip.displayArtists(), title, label);
}

QString queryIdentityLabel(const std::optional<QString> &title, const std::optional<QString> &version,
                           const QString &artistLine, const QString &clipId)
{
    return identityLabelOf(artistLine, title.value_or(QString()),
                           labelOrPlaceholderWithVersion(title, version, clipId));
}

json::object metadataEditMap(const QString &titleText, const QString &artistsText)
{
    json::object edits;
    const QString title = titleText.trimmed();
    if (!title.isEmpty())
        edits["title"] = title.toStdString();
    QStringList artists;
    for (const QString &piece : artistsText.split(u',')) {
        const QString name = piece.trimmed();
        // The first spelling keeps its place and case matters: "A, a, A,," gives "A" and "a".
        if (!name.isEmpty() && !artists.contains(name, Qt::CaseSensitive))
            artists.append(name);
    }
    // With no names left the key is omitted, not sent as an empty list.
    if (!artists.isEmpty()) {
        json::array list;
        for (const QString &name : artists)
            list.emplace_back(name.toStdString());
        edits["artists"] = std::move(list);
    }
    return edits;
}

QString clipKindRefusalText(const json::object &reply)
{
    // A reply without a code gets an empty one, which matches none of the cases below.
    const QString code = jsonQString(reply, "code").value_or(QString());
    if (code == u"speech_too_long")
        return QStringLiteral("Speech can be at most 64 seconds long, and this is longer. It stays a song.");
    if (code == u"speech_too_short")
        return QStringLiteral("This is too short to be speech. It stays a song.");
    if (code == u"speech_duration_unknown")
        return QStringLiteral("Its length isn't known yet, so it can't be speech yet. Try again when it's ready.");
    const auto *expected = reply.if_contains("expected_refusal");
    const auto message = jsonQString(reply, "message");
    // The host's own message is shown only when the reply marks the refusal as expected with a
    // real true and the message has text. Otherwise the general sentence is used.
    if (expected && expected->is_bool() && expected->get_bool() && message && !message->isEmpty())
        return *message;
    return QStringLiteral("Couldn't change this. Try again.");
}

LyricsStatusLine lyricsStatusLine(bool busy, std::optional<TranscribeStatus> request, const QueryClipRow &row)
{
    const QString failed = QStringLiteral("Couldn't get lyrics for this song.");
    // An empty request equals none of these states, so without a request the row decides.
    if (busy || request == TranscribeStatus::Pending || request == TranscribeStatus::Computing)
        return {QStringLiteral("Getting lyrics…"), false, true};
    if (request == TranscribeStatus::Error)
        return {failed, true, false};
    // Comes before the row, whose status may still say "pending".
    if (request == TranscribeStatus::Completed)
        return {QStringLiteral("Lyrics are ready."), false, false};
    // An unknown value is not true, so it falls through to the lyrics status.
    if (row.isNonLyrical == true)
        return {QStringLiteral("This song is instrumental, with no lyrics."), false, false};
    if (!row.lyricsStatus)
        return {QStringLiteral("Can't tell if this song has lyrics."), false, false};
    const QString &status = *row.lyricsStatus;
    if (status == u"complete")
        return {QStringLiteral("Has lyrics."), false, false};
    if (status == u"pending")
        return {QStringLiteral("Lyrics aren't ready yet."), false, false};
    if (status == u"failed")
        return {failed, true, false};
    // A status without its own sentence is passed into the text, so the raw word is not lost.
    return {ProductCopy::libraryCurationLyricsUnknown(status), false, false};
}
