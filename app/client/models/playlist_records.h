#pragma once

#include "kit/json.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

/// One playlist as "list_playlists" names it; a pack's playlists have the origin "collection".
struct PlaylistRecord
{
    QString name;
    std::optional<QString> origin;
    bool operator==(const PlaylistRecord &) const = default;
};

/// How a pack's playlist is labelled.
struct PackPlaylistLabel
{
    std::optional<QString> collectionId;
    std::optional<QString> collectionPool;
    std::optional<QString> displayName;
    bool operator==(const PackPlaylistLabel &) const = default;
};

/// A pack id in words with capital initials ("late-night_mix" → "Late Night Mix"); the id itself
/// when it has no words.
[[nodiscard]] QString tidyPackId(const QString &id);

/// `playlists` (maps; unnamed ones dropped) or else the old `playlist_names` (texts, all kept).
/// Throws `std::runtime_error` when `playlist_names` is not a list or holds something not text.
[[nodiscard]] std::vector<PlaylistRecord> playlistRecordsFromReply(const json::object &reply);
/// The labels of the "collection" playlists by name; a later entry of a name replaces the earlier.
[[nodiscard]] std::map<QString, PackPlaylistLabel> packPlaylistLabelsFromReply(const json::object &reply);
