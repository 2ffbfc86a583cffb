#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class ClipItem;

/// The trimmed, non-empty artists joined by ", "; the fallback as it is when none remain.
[[nodiscard]] QString artistLine(const std::optional<QStringList> &artists, const QString &fallback);
/// "Title (Version)", the trimmed title alone, or empty when the trimmed title is empty.
[[nodiscard]] QString titleWithVersion(const std::optional<QString> &title, const std::optional<QString> &version);
/// `titleWithVersion`, never empty: the readable clip id or "…" stands in.
[[nodiscard]] QString labelOrPlaceholderWithVersion(const std::optional<QString> &title,
                                                    const std::optional<QString> &version, const QString &clipId);
/// "Artists - Title (Version)", or the title or the artists alone when the other is missing.
[[nodiscard]] QString clipIdentityLabel(const ClipItem &clip);
/// The three steps of `clipIdentityLabel` over its parts, for any record that names a song.
[[nodiscard]] QString identityLabelOf(const QString &artistLine, const QString &storedTitle,
                                      const QString &titleWithVersionLabel);
