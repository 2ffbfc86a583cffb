/*
 * Reads the playlists of a reply in two ways: as records with their origin, and as labels for
 * those that belong to packs. Both take names through nameText, so a label's key matches the name
 * of its record. tidyPackId is independent of the reply and makes an id readable.
 */
#include "models/playlist_records.h"

#include "models/collection_state.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

/// A value as text the way the old client read names: text as is, anything else by its JSON form.
QString nameText(const json::object &entry)
{
    const json::value *name = jsonMember(entry, "name");
    if (!name || name->is_null())
        return {};
    if (name->is_string())
        return toQString(name->get_string());
    // A name of 12 becomes the text "12" and is kept, whereas null gives an empty text, which both
    // callers drop.
    return toQString(encodeJson(*name));
}

} // namespace

std::vector<PlaylistRecord> playlistRecordsFromReply(const json::object &reply)
{
    std::vector<PlaylistRecord> records;
    if (const json::array *playlists = jsonArray(reply, "playlists")) {
        for (const json::value &entry : *playlists) {
            if (!entry.is_object())
                continue;
            const json::object &map = entry.get_object();
            QString name = nameText(map);
            if (name.isEmpty())
                continue;
            records.push_back({std::move(name), jsonQString(map, "origin")});
        }
        // Returns even when no record was added, so an empty `playlists` does not fall back to
        // `playlist_names`.
        return records;
    }
    for (QString &name : replyTextList(reply, "playlist_names"))
        records.push_back({std::move(name), std::nullopt});
    return records;
}

std::map<QString, PackPlaylistLabel> packPlaylistLabelsFromReply(const json::object &reply)
{
    std::map<QString, PackPlaylistLabel> labels;
    const json::array *playlists = jsonArray(reply, "playlists");
    if (!playlists)
        return labels;
    for (const json::value &entry : *playlists) {
        if (!entry.is_object())
            continue;
        const json::object &map = entry.get_object();
        if (jsonString(map, "origin") != std::optional<std::string_view>("collection"))
            continue;
        const QString name = nameText(map);
        if (name.isEmpty())
            continue;
        // The whole label is replaced, so a later entry without a display name also clears the one
        // set before.
        labels[name] = PackPlaylistLabel{jsonQString(map, "collection_id"), jsonQString(map, "collection_pool"),
                                         jsonQString(map, "display_name")};
    }
    return labels;
}

QString tidyPackId(const QString &id)
{
    static const QRegularExpression kSeparators(QStringLiteral("[-_\\s]+"));
    QStringList words;
    for (QString piece : id.split(kSeparators, Qt::SkipEmptyParts)) {
        // SkipEmptyParts guarantees a first character here. Only that one is changed: "my--bigMIX"
        // gives "My BigMIX".
        piece[0] = piece[0].toUpper();
        words.append(piece);
    }
    return words.isEmpty() ? id : words.join(u' ');
}
