#pragma once

#include "kit/json.h"

#include <QString>
#include <QStringList>

#include <optional>

struct ClipFeatures;

/// Whole minutes and two-digit seconds of a length in seconds, rounded to the nearest second
/// ("2:05"); empty for a length that is not a finite number.
[[nodiscard]] QString detailMinutes(double seconds);

/// A share from 0 to 1 as a whole percentage ("57%").
[[nodiscard]] QString detailPercent(double share);

/// "Artists - Title (Version)" of a library song, the label alone without artists, the artists
/// alone without a title.
[[nodiscard]] QString residentIdentityLabel(const ClipFeatures &clip);

/// The same line for a song only the paged query knows, from what the detail shows of it.
[[nodiscard]] QString queryIdentityLabel(const std::optional<QString> &title, const std::optional<QString> &version,
                                         const QString &artistLine, const QString &clipId);

/// The metadata dialog's answer: "title" when the trimmed title is not empty, "artists" when a
/// piece is left after splitting at commas, trimming, dropping empty pieces and later exact
/// repeats. Both empty give the empty map, which removes the edits.
[[nodiscard]] json::object metadataEditMap(const QString &titleText, const QString &artistsText);

/// The sentence under the kind switch for a refused "set_clip_kind".
[[nodiscard]] QString clipKindRefusalText(const json::object &reply);

struct QueryClipRow;
enum class TranscribeStatus;

/// What the song detail's lyrics line says, whether it offers "Retry lyrics" and shows the ring.
struct LyricsStatusLine
{
    QString text;
    bool retry = false;
    bool working = false;
    bool operator==(const LyricsStatusLine &) const = default;
};
/// The first rule that holds: a retry in flight or a request this client follows, then the row.
[[nodiscard]] LyricsStatusLine lyricsStatusLine(bool busy, std::optional<TranscribeStatus> request,
                                                const QueryClipRow &row);
