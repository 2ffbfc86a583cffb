#pragma once

#include "kit/json.h"
#include "models/mix/request_status.h"

#include <QString>
#include <QStringList>

#include <optional>

/// A song as the mix, request and overview screens name it. Immutable; the sort key is worked out
/// once when the item is made, so long lists sort without folding titles again.
class ClipItem
{
public:
    ClipItem() = default;

    /// From a clip-directory entry (none: from the id alone). Non-text `title` or `version` count as
    /// absent; an unknown `clip_kind` is a song, with a warning.
    [[nodiscard]] static ClipItem fromDirectoryEntry(const QString &clipId, const json::object *entry,
                                                     bool isPlayed = false,
                                                     std::optional<RequestStatus> requestStatus = std::nullopt);
    [[nodiscard]] static ClipItem fromClipId(const QString &clipId, bool isPlayed = false);
    /// The same item with `requestStatus`; none keeps the current one.
    [[nodiscard]] ClipItem copyWith(std::optional<RequestStatus> requestStatus) const;

    [[nodiscard]] const QString &clipId() const { return m_clipId; }
    [[nodiscard]] const QString &artist() const { return m_artist; }
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const QString &version() const { return m_version; }
    [[nodiscard]] const QStringList &artists() const { return m_artists; }
    [[nodiscard]] bool isPlayed() const { return m_isPlayed; }
    [[nodiscard]] const std::optional<RequestStatus> &requestStatus() const { return m_requestStatus; }
    /// "song" or "speech".
    [[nodiscard]] const QString &clipKind() const { return m_clipKind; }
    [[nodiscard]] bool isSpeech() const { return m_clipKind == u"speech"; }
    [[nodiscard]] const std::optional<QString> &speechSource() const { return m_speechSource; }
    [[nodiscard]] const std::optional<QString> &speechDate() const { return m_speechDate; }

    [[nodiscard]] QString displayTitle() const;
    [[nodiscard]] QString proseLabel() const;
    [[nodiscard]] QString displayArtists() const;
    [[nodiscard]] QString displayTitleWithVersion() const;
    /// The title's collation key; untitled songs get U+FFFF and the lower-cased id, so they sort last.
    [[nodiscard]] const QString &sortKey() const { return m_sortKey; }
    /// "A" to "Z", "#" for a digit, "~" for anything else.
    [[nodiscard]] QString sectionLetter() const;

    /// The list order of songs: sort keys, ties by the lower-cased clip ids.
    [[nodiscard]] static bool byDisplayTitle(const ClipItem &a, const ClipItem &b);

    bool operator==(const ClipItem &) const = default;

private:
    ClipItem(QString clipId, QString artist, QString title, QString version, QStringList artists, bool isPlayed);

    QString m_clipId;
    QString m_artist;
    QString m_title;
    QString m_version;
    QStringList m_artists;
    bool m_isPlayed = false;
    std::optional<RequestStatus> m_requestStatus;
    QString m_clipKind = QStringLiteral("song");
    std::optional<QString> m_speechSource;
    std::optional<QString> m_speechDate;
    QString m_sortKey;
    /// The lower-cased id that orders songs with equal sort keys.
    QString m_tieKey;
};
