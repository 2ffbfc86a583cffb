#pragma once

#include <QColor>
#include <QString>

#include <utility>

/// The two cover colours of a playlist (start, end), the same for any letter case and surrounding
/// blanks of its name.
[[nodiscard]] std::pair<QColor, QColor> playlistCoverColors(const QString &name);
/// The first character of the first two words, upper-cased; "♪" for a name without words.
[[nodiscard]] QString playlistCoverInitials(const QString &name);
/// "No songs yet", "1 song" or "{count} songs".
[[nodiscard]] QString playlistSongCountLine(qsizetype count);
