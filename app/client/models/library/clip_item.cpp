/*
 * Builds the shared, read-only song items that lists show, sort and divide into sections. Both
 * factories end in made(), which works out the sort key, tie key and section rank from title and
 * id; status, kind and speech details are added afterwards, while the data is still writable. Once
 * a ClipItem holds the data it is const, so a change needs a new block, as in copyWith. Directory
 * fields come first, and the identity read from the clip id fills the gaps.
 */
#include "models/library/clip_item.h"

#include "kit/display_collation.h"
#include "kit/log/app_log.h"
#include "models/display_identity.h"
#include "models/library/clip_ids.h"

namespace {

const QString kClipItemTag = QStringLiteral("library");

// An absent or null kind is a song without a warning; only a value that is present and not
// recognised is logged.
QString kindOf(const QString &clipId, const json::object &entry)
{
    const json::value *kind = jsonMember(entry, "clip_kind");
    if (!kind || kind->is_null())
        return QStringLiteral("song");
    const QString text = jsonValueText(*kind);
    // The type is tested too, because jsonValueText also gives a text for values that are not
    // strings.
    if (kind->is_string() && (text == u"song" || text == u"speech"))
        return text;
    AppLog::w(kClipItemTag, QStringLiteral("unknown clip_kind in clip_directory"),
              QStringLiteral("clip=%1 kind=%2").arg(clipId, text));
    return QStringLiteral("song");
}

// A wrong type costs only this detail, not the item. The warning names the clip and the key but
// not the value.
std::optional<QString> detailOf(const QString &clipId, const json::object &entry, std::string_view key)
{
    const json::value *v = jsonMember(entry, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string()) {
        AppLog::w(kClipItemTag, QStringLiteral("non-text speech detail in clip_directory"),
                  QStringLiteral("clip=%1 key=%2").arg(clipId, toQString(key)));
        return std::nullopt;
    }
    QString text = toQString(v->get_string()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString sortKeyOf(const QString &title, const QString &clipId)
{
    // The key is tested rather than the title, so a title that folds to nothing is sorted like a
    // missing one. U+FFFF is the highest UTF-16 unit, which puts such songs at the end.
    QString key = collationKey(title);
    if (key.isEmpty())
        return QChar(0xFFFF) + clipId.toLower();
    return key;
}

// A key starting with "b" gives 1 + 1 = 2. Letters outside A to Z and the U+FFFF of untitled songs
// fall into the last rank, 27.
int sectionRankOf(const QString &sortKey)
{
    if (sortKey.isEmpty())
        return ClipItem::kSectionRanks - 1;
    const QChar first = sortKey.front().toUpper();
    if (first >= u'0' && first <= u'9')
        return 0;
    if (first >= u'A' && first <= u'Z')
        return 1 + (first.unicode() - u'A');
    return ClipItem::kSectionRanks - 1;
}

} // namespace

// `artist` is left out because it follows from the artists and the clip id. A new field that does
// not follow from those compared here must be added, or operator== will miss it.
bool ClipItem::Data::sameFields(const Data &o) const
{
    return isPlayed == o.isPlayed && clipId == o.clipId && title == o.title && version == o.version
           && artists == o.artists && requestStatus == o.requestStatus && clipKind == o.clipKind
           && speechSource == o.speechSource && speechDate == o.speechDate;
}

ClipItem::ClipItem()
{
    // One block serves all default-made items, so they compare equal by pointer, and the accessors
    // have something to dereference.
    static const auto empty = std::make_shared<const Data>();
    d = empty;
}

ClipItem::ClipItem(std::shared_ptr<Data> data)
    : d(std::move(data))
{}

std::shared_ptr<ClipItem::Data> ClipItem::made(QString clipId, QString artist, QString title, QString version,
                                               QStringList artists, bool isPlayed)
{
    auto data = std::make_shared<Data>();
    data->clipId = std::move(clipId);
    data->artist = std::move(artist);
    data->title = std::move(title);
    data->version = std::move(version);
    data->artists = std::move(artists);
    data->isPlayed = isPlayed;
    // Reads from `data`, as the parameters have been moved from by now. The rank in turn needs the
    // finished sort key.
    data->sortKey = sortKeyOf(data->title, data->clipId);
    data->tieKey = data->clipId.toLower();
    data->sectionRank = sectionRankOf(data->sortKey);
    return data;
}

ClipItem ClipItem::fromClipId(const QString &clipId, bool isPlayed)
{
    FallbackIdentity fallback = fallbackIdentityOf(clipId);
    return ClipItem(made(clipId, std::move(fallback.artist), std::move(fallback.title), QString(),
                         std::move(fallback.artists), isPlayed));
}

ClipItem ClipItem::fromDirectoryEntry(const QString &clipId, const json::object *entry, bool isPlayed,
                                      std::optional<RequestStatus> requestStatus)
{
    if (!entry)
        return fromClipId(clipId, isPlayed).copyWith(std::move(requestStatus));
    FallbackIdentity fallback = fallbackIdentityOf(clipId);
    QStringList artists;
    if (const json::array *list = jsonArray(*entry, "artists")) {
        for (const json::value &a : *list)
            artists.append(jsonValueText(a));
    } else {
        artists = fallback.artists;
    }
    const QString title = jsonQString(*entry, "title").value_or(QString()).trimmed();
    const QString version = jsonQString(*entry, "version").value_or(QString()).trimmed();
    const QString kind = kindOf(clipId, *entry);
    const QString artist = artists.isEmpty() ? fallback.artist : artists.front();
    // A list that is present but empty ends up like a missing one.
    if (artists.isEmpty())
        artists = fallback.artists;
    // Title and fallback are both empty for a minted id without a directory title; the item then
    // sorts last and displayTitle shows a placeholder.
    auto data = made(clipId, artist, title.isEmpty() ? fallback.title : title, version, std::move(artists), isPlayed);
    data->requestStatus = std::move(requestStatus);
    data->clipKind = kind;
    // Other kinds keep both details none, even if the entry has them.
    if (kind == u"speech") {
        data->speechSource = detailOf(clipId, *entry, "speech_source");
        data->speechDate = detailOf(clipId, *entry, "speech_date");
    }
    return ClipItem(std::move(data));
}

// Without a status the result shares this item's data. The keys are copied as they are, since the
// status has no part in them.
ClipItem ClipItem::copyWith(std::optional<RequestStatus> requestStatus) const
{
    if (!requestStatus)
        return *this;
    auto data = std::make_shared<Data>(*d);
    data->requestStatus = std::move(requestStatus);
    return ClipItem(std::move(data));
}

QString ClipItem::displayTitle() const
{
    return clipLabelOrPlaceholder(d->title, d->clipId);
}

QString ClipItem::proseLabel() const
{
    return clipProseOrPlaceholder(d->title, d->clipId);
}

QString ClipItem::displayArtists() const
{
    return artistLine(d->artists, d->artist);
}

QString ClipItem::displayTitleWithVersion() const
{
    return labelOrPlaceholderWithVersion(d->title, d->version, d->clipId);
}

QString ClipItem::sectionLetter() const
{
    return sectionLetterOfRank(d->sectionRank);
}

// The reverse of sectionRankOf: rank 3 gives "C". Ranks outside 0 to 26, negative ones included,
// give "~".
QString ClipItem::sectionLetterOfRank(int rank)
{
    if (rank == 0)
        return QStringLiteral("#");
    if (rank >= 1 && rank <= 26)
        return QString(QChar(u'A' + (rank - 1)));
    return QStringLiteral("~");
}

// A strict order, as sorting needs. Items with equal keys whose ids differ only in case count as
// equivalent, so neither comes before the other.
bool ClipItem::byDisplayTitle(const ClipItem &a, const ClipItem &b)
{
    if (const int c = a.d->sortKey.compare(b.d->sortKey); c != 0)
        return c < 0;
    return a.d->tieKey < b.d->tieKey;
}
