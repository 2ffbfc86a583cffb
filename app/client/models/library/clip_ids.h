#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

/// Whether the engine minted `clipId` without a readable name: a lower-case slug, "-" and 12
/// lower-case hex digits, or "ca-" and 32 lower-case hex digits, matching the whole id.
[[nodiscard]] bool isOpaqueMintedId(const QString &clipId);

/// The trimmed label; else the clip id when it is readable; else "…".
[[nodiscard]] QString clipLabelOrPlaceholder(const QString &label, const QString &clipId);
/// As `clipLabelOrPlaceholder`, for running text: "that song" as the last resort.
[[nodiscard]] QString clipProseOrPlaceholder(const QString &label, const QString &clipId);

/// The label of an alternative song in the inspector's previews; with a section index (from 0) a
/// trailing "#<index>" leaves the label and the section is named counting from 1.
[[nodiscard]] QString alternativePreviewLabel(const QString &label, const std::optional<QString> &clipId,
                                              std::optional<std::int64_t> sectionIndex);

/// What a clip id alone says of its song.
struct FallbackIdentity
{
    QString artist;
    QString title;
    QStringList artists;
    bool operator==(const FallbackIdentity &) const = default;
};

/// "Artist - Title" splits at the first " - "; a minted id gives nothing; any other id is a title.
[[nodiscard]] FallbackIdentity fallbackIdentityOf(const QString &clipId);
