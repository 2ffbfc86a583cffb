#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

struct QueryClipRow;

/// The library list's own note ("Filters here only change this list…") shows from this height, with
/// no playlist open and nothing narrowing the list (a narrowed list explains itself).
inline constexpr int kLibraryViewNoteMinHeight = 260;
[[nodiscard]] bool libraryViewNoteShown(int regionHeight, bool playlistOpen, bool filtered);

/// The one-line note above the list while a playlist is open: what is listed and whether adding
/// is possible. `lens` is the filter's playlist, if any.
[[nodiscard]] QString addContextNote(const QString &name, bool editable, const std::optional<QString> &lens);

/// How many of the list's first rows "Add the first …" takes.
inline constexpr int kAddTopCount = 25;
/// The clip ids of the first `count` rows, in list order (fewer when fewer are shown).
[[nodiscard]] QStringList firstClipIds(const std::vector<QueryClipRow> &rows, int count = kAddTopCount);

/// The songs a lyrics batch retries: the loaded rows whose lyrics failed, in list order, at most 50.
[[nodiscard]] QStringList lyricsBatchClipIds(const std::vector<QueryClipRow> &rows);
/// "Runs the first 50 of 120. Start it again for the rest." when the batch leaves songs out; none otherwise.
[[nodiscard]] std::optional<QString> lyricsBatchCapNote(qsizetype batch, std::int64_t totalMatched);
/// "Rebuilding lyrics. 3 of 50: Title…"; `current` empty when no song is being retried.
[[nodiscard]] QString lyricsBatchProgressText(int done, bool inProgress, qsizetype total, const QString &current);
