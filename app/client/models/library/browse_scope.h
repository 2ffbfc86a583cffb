#pragma once

#include <QString>

#include <optional>

/// What a song browser lists: the whole library, or the songs of one playlist.
struct BrowseScope
{
    std::optional<QString> playlist;

    [[nodiscard]] static BrowseScope wholeLibrary() { return {}; }
    [[nodiscard]] static BrowseScope ofPlaylist(QString name) { return {std::move(name)}; }
    bool operator==(const BrowseScope &) const = default;
};
