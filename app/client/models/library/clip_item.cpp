#include "models/library/clip_item.h"

#include "kit/display_collation.h"
#include "kit/log/app_log.h"
#include "models/display_identity.h"
#include "models/library/clip_ids.h"

namespace {

const QString kTag = QStringLiteral("library");

QString kindOf(const QString &clipId, const json::object &entry)
{
    const json::value *kind = jsonMember(entry, "clip_kind");
    if (!kind || kind->is_null())
        return QStringLiteral("song");
    const QString text = jsonValueText(*kind);
    if (kind->is_string() && (text == u"song" || text == u"speech"))
        return text;
    AppLog::w(kTag, QStringLiteral("unknown clip_kind in clip_directory"),
              QStringLiteral("clip=%1 kind=%2").arg(clipId, text));
    return QStringLiteral("song");
}

std::optional<QString> detailOf(const QString &clipId, const json::object &entry, std::string_view key)
{
    const json::value *v = jsonMember(entry, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string()) {
        AppLog::w(kTag, QStringLiteral("non-text speech detail in clip_directory"),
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
    QString key = collationKey(title);
    if (key.isEmpty())
        return QChar(0xFFFF) + clipId.toLower();
    return key;
}

} // namespace

ClipItem::ClipItem(QString clipId, QString artist, QString title, QString version, QStringList artists, bool isPlayed)
    : m_clipId(std::move(clipId))
    , m_artist(std::move(artist))
    , m_title(std::move(title))
    , m_version(std::move(version))
    , m_artists(std::move(artists))
    , m_isPlayed(isPlayed)
    , m_sortKey(sortKeyOf(m_title, m_clipId))
    , m_tieKey(m_clipId.toLower())
{}

ClipItem ClipItem::fromClipId(const QString &clipId, bool isPlayed)
{
    FallbackIdentity fallback = fallbackIdentityOf(clipId);
    return ClipItem(clipId, std::move(fallback.artist), std::move(fallback.title), QString(),
                    std::move(fallback.artists), isPlayed);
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
    if (artists.isEmpty())
        artists = fallback.artists;
    ClipItem item(clipId, artist, title.isEmpty() ? fallback.title : title, version, std::move(artists), isPlayed);
    item.m_requestStatus = std::move(requestStatus);
    item.m_clipKind = kind;
    if (item.isSpeech()) {
        item.m_speechSource = detailOf(clipId, *entry, "speech_source");
        item.m_speechDate = detailOf(clipId, *entry, "speech_date");
    }
    return item;
}

ClipItem ClipItem::copyWith(std::optional<RequestStatus> requestStatus) const
{
    ClipItem copy = *this;
    if (requestStatus)
        copy.m_requestStatus = std::move(requestStatus);
    return copy;
}

QString ClipItem::displayTitle() const
{
    return clipLabelOrPlaceholder(m_title, m_clipId);
}

QString ClipItem::proseLabel() const
{
    return clipProseOrPlaceholder(m_title, m_clipId);
}

QString ClipItem::displayArtists() const
{
    return artistLine(m_artists, m_artist);
}

QString ClipItem::displayTitleWithVersion() const
{
    return labelOrPlaceholderWithVersion(m_title, m_version, m_clipId);
}

QString ClipItem::sectionLetter() const
{
    if (m_sortKey.isEmpty())
        return QStringLiteral("~");
    const QChar first = m_sortKey.front().toUpper();
    if (first >= u'0' && first <= u'9')
        return QStringLiteral("#");
    if (first >= u'A' && first <= u'Z')
        return QString(first);
    return QStringLiteral("~");
}

bool ClipItem::byDisplayTitle(const ClipItem &a, const ClipItem &b)
{
    if (const int c = a.m_sortKey.compare(b.m_sortKey); c != 0)
        return c < 0;
    return a.m_tieKey < b.m_tieKey;
}
