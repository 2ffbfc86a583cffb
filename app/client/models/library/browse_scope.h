#pragma once

#include "models/library/clip_query.h"

#include <QString>
#include <QStringList>

#include <optional>

/// What a song browser lists: the whole library, or the songs of one playlist, less some songs.
struct BrowseScope
{
    std::optional<QString> playlist;
    /// Songs never listed (the open playlist's members while adding to it).
    QStringList excludeClipIds;

    [[nodiscard]] static BrowseScope wholeLibrary() { return {}; }
    [[nodiscard]] static BrowseScope ofPlaylist(QString name) { return {std::move(name), {}}; }
    [[nodiscard]] QueryScope toQueryScope() const
    {
        return playlist ? QueryScope::playlist(*playlist, excludeClipIds) : QueryScope::catalog(excludeClipIds);
    }
    bool operator==(const BrowseScope &) const = default;
};
