#pragma once

#include <optional>

/// How the library page divides its window.
namespace LibraryPageLayout {

/// The song detail drawer sits beside the lists from this width on.
inline constexpr double kWideWidth = 1600;

[[nodiscard]] bool isWide(double width);
/// Playlists and songs side by side: wider than high and at least 720 wide.
[[nodiscard]] bool sideBySide(double width, double height);
/// In the stacked layout, whether the room goes to the song list: always without an open playlist,
/// else the user's choice, else whether the height is at least 459 × s.
[[nodiscard]] bool libraryGetsTheRoom(bool playlistOpen, std::optional<bool> userChoice, double height,
                                      double textScale);
/// The height cap of the playlist region in the stacked layout.
[[nodiscard]] double regionACap(bool libraryExpanded, bool playlistOpen, std::optional<int> memberCount,
                                double maxHeight, double maxWidth, double textScale);
/// The playlist region shrinks to the open playlist's header.
[[nodiscard]] bool playlistRegionCollapsed(bool playlistOpen, bool libraryExpanded, double cap, double textScale);

} // namespace LibraryPageLayout
