#pragma once

#include "kit/json.h"
#include "models/mix/request_status.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

/// A song as the mix, request and overview screens name it. Immutable and shared: a copy is one
/// count, and copies of one item compare equal without reading their texts, so a long list where a
/// song or two changed compares cheaply. The sort key and section are worked out once when the item
/// is made, so long lists sort and section without folding titles again.
class ClipItem
{
public:
    ClipItem();

    /// From a clip-directory entry (none: from the id alone). Non-text `title` or `version` count as
    /// absent; an unknown `clip_kind` is a song, with a warning.
    [[nodiscard]] static ClipItem fromDirectoryEntry(const QString &clipId, const json::object *entry,
                                                     bool isPlayed = false,
                                                     std::optional<RequestStatus> requestStatus = std::nullopt);
    [[nodiscard]] static ClipItem fromClipId(const QString &clipId, bool isPlayed = false);
    /// The same item with `requestStatus`; none keeps the current one.
    [[nodiscard]] ClipItem copyWith(std::optional<RequestStatus> requestStatus) const;

    [[nodiscard]] const QString &clipId() const { return d->clipId; }
    [[nodiscard]] const QString &artist() const { return d->artist; }
    [[nodiscard]] const QString &title() const { return d->title; }
    [[nodiscard]] const QString &version() const { return d->version; }
    [[nodiscard]] const QStringList &artists() const { return d->artists; }
    [[nodiscard]] bool isPlayed() const { return d->isPlayed; }
    [[nodiscard]] const std::optional<RequestStatus> &requestStatus() const { return d->requestStatus; }
    /// "song" or "speech".
    [[nodiscard]] const QString &clipKind() const { return d->clipKind; }
    [[nodiscard]] bool isSpeech() const { return d->clipKind == u"speech"; }
    [[nodiscard]] const std::optional<QString> &speechSource() const { return d->speechSource; }
    [[nodiscard]] const std::optional<QString> &speechDate() const { return d->speechDate; }

    [[nodiscard]] QString displayTitle() const;
    [[nodiscard]] QString proseLabel() const;
    [[nodiscard]] QString displayArtists() const;
    [[nodiscard]] QString displayTitleWithVersion() const;
    /// The title's collation key; untitled songs get U+FFFF and the lower-cased id, so they sort last.
    [[nodiscard]] const QString &sortKey() const { return d->sortKey; }
    /// "A" to "Z", "#" for a digit, "~" for anything else.
    [[nodiscard]] QString sectionLetter() const;
    /// The section's place in a lettered list: 0 for "#", 1 to 26 for "A" to "Z", 27 for "~".
    [[nodiscard]] int sectionRank() const { return d->sectionRank; }
    /// The letter of a section rank.
    [[nodiscard]] static QString sectionLetterOfRank(int rank);
    static constexpr int kSectionRanks = 28;

    /// The list order of songs: sort keys, ties by the lower-cased clip ids.
    [[nodiscard]] static bool byDisplayTitle(const ClipItem &a, const ClipItem &b);

    /// Equal when every field is; copies of one item are equal without comparing.
    bool operator==(const ClipItem &other) const { return d == other.d || d->sameFields(*other.d); }
    /// Whether `other` is a copy of this very item (equal, and known so without comparing).
    [[nodiscard]] bool isSameItem(const ClipItem &other) const { return d == other.d; }

private:
    struct Data
    {
        QString clipId;
        QString artist;
        QString title;
        QString version;
        QStringList artists;
        bool isPlayed = false;
        std::optional<RequestStatus> requestStatus;
        QString clipKind = QStringLiteral("song");
        std::optional<QString> speechSource;
        std::optional<QString> speechDate;
        QString sortKey;
        /// The lower-cased id that orders songs with equal sort keys.
        QString tieKey;
        int sectionRank = kSectionRanks - 1;

        /// The fields the item was made from (the others follow from them).
        [[nodiscard]] bool sameFields(const Data &o) const;
    };

    explicit ClipItem(std::shared_ptr<Data> data);
    [[nodiscard]] static std::shared_ptr<Data> made(QString clipId, QString artist, QString title, QString version,
                                                    QStringList artists, bool isPlayed);

    std::shared_ptr<const Data> d;
};
