/*
 * Builds the notes shown around a song list and picks the clip ids for actions on several songs.
 * The functions keep no state and work from their arguments. lyricsBatchClipIds chooses the songs
 * to retry, and lyricsBatchCapNote compares a batch size with the total.
 */
#include "models/library/library_region_texts.h"

#include "models/library/query_clip_row.h"

#include <algorithm>

bool libraryViewNoteShown(int regionHeight, bool playlistOpen, bool filtered)
{
    return regionHeight >= kLibraryViewNoteMinHeight && !playlistOpen && !filtered;
}

QString addContextNote(const QString &name, bool editable, const std::optional<QString> &lens)
{
    const bool sameLens = lens && *lens == name;
    if (editable) {
        if (sameLens)
            return QStringLiteral("Adding to \"%1\". Clear the playlist filter to see songs you can add.").arg(name);
        if (!lens)
            return QStringLiteral("Adding to \"%1\". Songs already on it aren't listed.").arg(name);
        // Passing both names to one arg call fills the placeholders in a single pass, so a
        // playlist name containing "%2" is not itself replaced.
        return QStringLiteral("Adding to \"%1\" from \"%2\". Songs already on \"%1\" aren't listed.").arg(name, *lens);
    }
    if (sameLens)
        return QStringLiteral("You can't edit \"%1\". Clear the playlist filter to see other songs.").arg(name);
    if (!lens)
        return QStringLiteral("\"%1\" comes with Tavolune. You can't edit it.").arg(name);
    return QStringLiteral("You can't edit \"%1\". Showing songs in \"%2\" that aren't on \"%1\".").arg(name, *lens);
}

QStringList firstClipIds(const std::vector<QueryClipRow> &rows, int count)
{
    QStringList ids;
    // Clamping comes before the cast, as a negative count turned into size_t would become huge and
    // select every row.
    const size_t n = std::min(rows.size(), size_t(std::max(count, 0)));
    for (size_t i = 0; i < n; ++i)
        ids << rows[i].clipId;
    return ids;
}

QStringList lyricsBatchClipIds(const std::vector<QueryClipRow> &rows)
{
    constexpr int kBatch = 50;
    QStringList ids;
    for (const QueryClipRow &row : rows) {
        // The limit counts failed songs collected, not rows scanned.
        if (ids.size() >= kBatch)
            break;
        if (row.lyricsStatus == QStringLiteral("failed"))
            ids << row.clipId;
    }
    return ids;
}

std::optional<QString> lyricsBatchCapNote(qsizetype batch, std::int64_t totalMatched)
{
    if (batch >= totalMatched)
        return std::nullopt;
    return QStringLiteral("Runs the first %1 of %2. Start it again for the rest.").arg(batch).arg(totalMatched);
}

QString lyricsBatchProgressText(int done, bool inProgress, qsizetype total, const QString &current)
{
    const QString tail = current.isEmpty() ? QString() : QStringLiteral(": ") + current;
    // The running song is counted, so done = 2 reads as 3. The tail is filled in last because a
    // title containing "%1" would otherwise be altered by a later arg.
    return QStringLiteral("Rebuilding lyrics. %1 of %2%3…").arg(done + (inProgress ? 1 : 0)).arg(total).arg(tail);
}
