/*
 * Works out, from plain window measurements, how a page is shared between a playlist region and a
 * song list. The functions keep no state: regionACap turns the open and expanded flags into a
 * height, and playlistRegionCollapsed compares such a height with the same 58 scaled units.
 */
#include "models/library/library_page_layout.h"

#include <algorithm>

namespace LibraryPageLayout {

bool isWide(double width)
{
    return width >= kWideWidth;
}

bool sideBySide(double width, double height)
{
    return width > height && width >= 720;
}

bool libraryGetsTheRoom(bool playlistOpen, std::optional<bool> userChoice, double height, double textScale)
{
    if (!playlistOpen)
        return true;
    if (userChoice)
        return *userChoice;
    return height >= 459 * textScale;
}

double regionACap(bool libraryExpanded, bool playlistOpen, std::optional<int> memberCount, double maxHeight,
                  double maxWidth, double textScale)
{
    const double h = maxHeight;
    const double s = textScale;
    if (!playlistOpen) {
        // Between 30 % and 45 % of the height, aiming to leave X for the songs.
        const double x = maxWidth < 360 ? 280 : 240;
        // At width 400, a height of 1000 gives 450, 400 gives 160 and 300 gives the floor of 90.
        return 0.45 * h < h - x ? 0.45 * h : std::max(h - x, 0.3 * h);
    }
    if (!libraryExpanded)
        return std::max(h - 44 * s, 58 * s);
    if (125 * s > h - 200 * s)
        return 58 * s;
    const double c = std::min(h - 200 * s, 0.55 * h);
    if (!memberCount)
        return c;
    const double base = maxWidth < 600 * s ? 90 : 58;
    double want = s * (base + 67 * std::max(*memberCount, 1));
    // At scale 1 and width 700, two members want 192, while three reach 259 + 56 = 315 and get the
    // extra 56.
    if (want + 56 * s >= 315 * s)
        want += 56 * s;
    return std::min(c, want);
}

bool playlistRegionCollapsed(bool playlistOpen, bool libraryExpanded, double cap, double textScale)
{
    return playlistOpen && libraryExpanded && cap <= 58 * textScale + 0.5;
}

} // namespace LibraryPageLayout
